/*
 * Decodes a reply body by parsing it to JSON, walking the wrapper and handing each element of
 * "data" to the caller's callback, so nothing here depends on a record type. What is not a record
 * gathers in RawEnvelope, and makeModel turns that into its result. Decoding errors travel up to
 * the caller, with paging as the exception. The two console functions stand around the decoding:
 * makeModel prints the body before it and describes a failure after it.
 */
#include "gateway_client/core/TelvoraEnvelope.h"

#include <string>

#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "platform/Console.h"
#include "platform/json/Json.h"

using platform::json::Decoder;
using platform::json::DecodingError;
using platform::json::KeyedContainer;

namespace {
// A missing key and an explicit null count alike, so {"errors": null} reads the same as {}.
bool isPresent(const KeyedContainer& c, std::string_view key) {
  const nlohmann::json* member = c.find(key);
  return member != nullptr && !member->is_null();
}

// An absent or null list gives nullopt, while [] gives a vector that is present but empty;
// decodeEnvelope treats that difference differently for its two lists. An element that fails to
// decode throws out of the loop, and the whole list is lost with it.
TelvoraErrors decodeErrorList(const KeyedContainer& c, std::string_view key) {
  if (!isPresent(c, key)) return std::nullopt;
  std::vector<TelvoraError> errors;
  c.nested(key, [&](const Decoder& list) {
    list.forEachElement([&](const Decoder& element) { errors.push_back(decodeTelvoraError(element)); });
  });
  return errors;
}
}  // namespace

TelvoraError decodeTelvoraError(const Decoder& decoder) {
  KeyedContainer c = decoder.container();
  TelvoraError error;
  error.code = c.decodeIfPresentInt64("code");
  error.severity = c.decodeIfPresentInt64("severity");
  error.field = c.decodeIfPresentString("field");
  error.message = c.decodeIfPresentString("msg");
  return error;
}

std::shared_ptr<TelvoraResponseDetailsPage> decodeTelvoraResponseDetailsPage(const Decoder& decoder) {
  KeyedContainer c = decoder.container();
  auto page = std::make_shared<TelvoraResponseDetailsPage>();
  page->current = c.decodeIfPresentInt64("current");
  page->last = c.decodeIfPresentInt64("last");
  return page;
}

std::shared_ptr<TelvoraResponseDetails> decodeTelvoraResponseDetails(const Decoder& decoder) {
  KeyedContainer c = decoder.container();
  auto details = std::make_shared<TelvoraResponseDetails>();
  // Paging is informative only: a page the client cannot read is dropped rather than losing the reply.
  try {
    // Only DecodingError is caught, so any other exception still ends the decoding. The request ID
    // is read outside the try, so an error there is passed on to the caller.
    details->page = c.nested("page", [](const Decoder& d) { return decodeTelvoraResponseDetailsPage(d); });
  } catch (const DecodingError&) {
    details->page = nullptr;
  }
  details->requestID = c.decodeIfPresentString("requestID");
  return details;
}

namespace telvora_core {

RawEnvelope decodeEnvelope(const platform::Bytes& body, const std::function<void(const Decoder&)>& decodeElement) {
  // A body that is not JSON (or nests too deep) is data corrupted.
  const TelvoraJSON document = TelvoraUtilities::parseJSON(body);
  Decoder top(document);
  KeyedContainer wrapper = top.container();
  RawEnvelope raw;
  if (isPresent(wrapper, "response")) {
    // Records only that "response" is there and not null: {"response": {}} sets this flag and
    // leaves hasData false.
    raw.hasResponse = true;
    wrapper.nested("response", [&](const Decoder& responseDecoder) {
      KeyedContainer response = responseDecoder.container();
      if (isPresent(response, "details"))
        raw.details = response.nested("details", [](const Decoder& d) { return decodeTelvoraResponseDetails(d); });
      raw.responseErrors = decodeErrorList(response, "errors");
      // An empty inner list becomes absent here, while the wrapper's list below is kept as
      // decoded. A reply of {"response": {"errors": []}} therefore ends with no error list at all.
      if (raw.responseErrors && raw.responseErrors->empty()) raw.responseErrors.reset();
      if (isPresent(response, "data")) {
        response.nested("data", [&](const Decoder& list) {
          list.forEachElement([&](const Decoder& element) {
            decodeElement(element);
            // Set after an element has been decoded, so "data": [] leaves it false and makeModel
            // reports no models. If the third element throws, the two already collected by the
            // callback are not delivered either, because the exception leaves makeModel's normal
            // path.
            raw.hasData = true;
          });
        });
      }
    });
  }
  raw.wrapperErrors = decodeErrorList(wrapper, "errors");
  return raw;
}

// Called before the decoding starts, so a body that then fails to decode has already been shown.
void printReceivedJSON(const platform::Bytes& body) {
  platform::Console::log("TelvoraFramework: Received JSON <----------==============");
  platform::Console::log(consoleJSONText(body, true));
  platform::Console::log("TelvoraFramework: End JSON      <----------==============");
}

void printDecodingFailure(const std::exception& failure) {
  // Casting the pointer gives null for any other exception type instead of throwing. Such a
  // failure gets one general line and no coding path.
  const auto* error = dynamic_cast<const DecodingError*>(&failure);
  if (error == nullptr) {
    platform::Console::log("TelvoraFramework: DecodingError: Unknown error");
    return;
  }
  const auto& context = error->context();
  switch (error->kind()) {
    case DecodingError::Kind::typeMismatch:
      platform::Console::log(
          boundedConsoleText("TelvoraFramework: DecodingError.typeMismatch: " + context.debugDescription));
      // A type mismatch writes this second line in either case, with "nil" standing for no
      // underlying error, so the number of lines does not vary.
      platform::Console::log(context.underlyingError ? boundedConsoleText("Optional(" + *context.underlyingError + ")")
                                                     : std::string("nil"));
      break;
    case DecodingError::Kind::valueNotFound:
      platform::Console::log(boundedConsoleText("TelvoraFramework: DecodingError.valueNotFound: No value was found "
                                                "for " + error->expectedType() + ", " + context.debugDescription));
      break;
    case DecodingError::Kind::keyNotFound:
      // The key may be absent from the error; an empty name is then printed in its place.
      platform::Console::log(boundedConsoleText("TelvoraFramework: DecodingError.keyNotFound: " +
                                                (error->key() ? error->key()->stringValue : std::string()) +
                                                " was not found, " + context.debugDescription));
      break;
    case DecodingError::Kind::dataCorrupted:
      platform::Console::log(
          boundedConsoleText("TelvoraFramework: DecodingError.dataCorrupted: " + context.debugDescription));
      break;
  }
  // The cases break rather than return so that each kind reaches this call, and the place of the
  // failure follows its description.
  context.printCodingPath();
}

}  // namespace telvora_core
