#pragma once
// The gateway's reply envelope:
//   { "response": { "data": [records], "details": { "requestID", "page": { "current", "last" } },
//                   "errors": [errors] },
//     "errors": [errors] }
// decoded into (records, details, errors). The records are decoded by the entity type's own decoder.
#include "gateway_client/TelvoraExport.h"
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraJSON.h"
#include "gateway_client/core/TelvoraResponseDetails.h"
#include "platform/Value.h"

// The inner envelope. Empty "data" and "errors" lists are made absent.
template <typename Element>
class TelvoraResponse {
 public:
  std::optional<std::vector<Element>> data;
  std::shared_ptr<TelvoraResponseDetails> details;
  TelvoraErrors errors;
};

// The outer envelope. An empty top-level "errors" list stays an empty list.
template <typename Element>
class TelvoraWrapper {
 public:
  std::optional<TelvoraResponse<Element>> response;
  TelvoraErrors errors;
};

// Decoders of the envelope's parts; each throws platform::json::DecodingError.
TELVORA_EXPORT TelvoraError decodeTelvoraError(const platform::json::Decoder& decoder);
TELVORA_EXPORT std::shared_ptr<TelvoraResponseDetailsPage> decodeTelvoraResponseDetailsPage(const platform::json::Decoder& decoder);
TELVORA_EXPORT std::shared_ptr<TelvoraResponseDetails> decodeTelvoraResponseDetails(const platform::json::Decoder& decoder);

namespace telvora_core {
// The envelope with its records left to `decodeElement`, which is called once per element of "data" (in order) and
// keeps what it decodes. Throws platform::json::DecodingError, or ParseError for bytes that are not JSON.
struct TELVORA_EXPORT RawEnvelope {
  bool hasResponse = false;
  bool hasData = false;  // "data" present and not empty
  std::shared_ptr<TelvoraResponseDetails> details;
  TelvoraErrors responseErrors;
  TelvoraErrors wrapperErrors;
};
TELVORA_EXPORT RawEnvelope decodeEnvelope(const platform::Bytes& body,
                           const std::function<void(const platform::json::Decoder&)>& decodeElement);

// Writes the received body (secrets masked) between the two marker lines.
TELVORA_EXPORT void printReceivedJSON(const platform::Bytes& body);
// Writes the console lines that describe a failed decoding.
TELVORA_EXPORT void printDecodingFailure(const std::exception& failure);
}  // namespace telvora_core

// What a reply decodes to: the records, the reply's details and its error records. A reply that cannot be decoded
// gives no records, no details and one local error, "Response could not be decoded", so that it is never mistaken
// for an empty success.
template <typename Model>
struct TelvoraModelResult {
  std::optional<std::vector<std::shared_ptr<Model>>> models;
  std::shared_ptr<TelvoraResponseDetails> details;
  TelvoraErrors errors;
};

// Decodes a reply body for the entity type Model: writes it to the console, then decodes the envelope, each element
// of "data" through `decodeModel`. Never throws.
template <typename Model>
TelvoraModelResult<Model> makeModel(
    const platform::Bytes& data,
    const std::function<std::shared_ptr<Model>(const platform::json::Decoder&)>& decodeModel) {
  telvora_core::printReceivedJSON(data);
  std::vector<std::shared_ptr<Model>> models;
  try {
    auto raw = telvora_core::decodeEnvelope(data, [&](const platform::json::Decoder& element) {
      models.push_back(decodeModel(element));
    });
    TelvoraModelResult<Model> result;
    if (raw.hasData) result.models = std::move(models);
    result.details = raw.details;
    result.errors = raw.wrapperErrors ? raw.wrapperErrors : raw.responseErrors;
    return result;
  } catch (const std::exception& failure) {
    telvora_core::printDecodingFailure(failure);
    TelvoraModelResult<Model> result;
    result.errors = std::vector<TelvoraError>{TelvoraError::local(std::nullopt, kTelvoraMessageUndecodable)};
    return result;
  }
}

// The same with the entity type's own decoder.
template <typename Model>
TelvoraModelResult<Model> makeModel(const platform::Bytes& data) {
  return makeModel<Model>(data, [](const platform::json::Decoder& decoder) { return std::make_shared<Model>(decoder); });
}
