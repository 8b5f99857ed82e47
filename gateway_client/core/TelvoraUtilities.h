#pragma once
// The gateway client's JSON conventions in one place: decoding a reply's bytes into a record, encoding a record as
// an upload body, the pretty-printed copy of a body for the console, and a dictionary merge.
#include "gateway_client/TelvoraExport.h"
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/Value.h"
#include "platform/json/Decoder.h"
#include "platform/json/Json.h"

class TelvoraBase;

class TELVORA_EXPORT TelvoraUtilities {
 public:
  // Sets target[key] = value for every member of the source (the source wins on shared keys); returns the target.
  template <typename Map>
  static Map& concatDictionaries(Map& target, const Map& source) {
    for (const auto& [key, value] : source) target[key] = value;
    return target;
  }

  // The JSON object or array in `data` as indented text. Bytes that are not a JSON object or array come back as
  // they are, so the console still shows what arrived (an HTML error page, say).
  static std::string prettyPrintJSON(const platform::Bytes& data);

  // Parses reply bytes (nesting capped at 64 levels). A body that is not JSON is a data-corrupted DecodingError
  // whose underlying error says why.
  static nlohmann::json parseJSON(const platform::Bytes& data);

  // Decodes one T (any type constructible from a platform::json::Decoder: the records, the reply envelopes) from
  // JSON bytes. Dates go through TelvoraDateFormatters::customISO8601. Throws platform::json::DecodingError.
  template <typename T>
  static std::shared_ptr<T> decode(const platform::Bytes& data) {
    const nlohmann::json document = parseJSON(data);
    return decode<T>(document);
  }
  template <typename T>
  static std::shared_ptr<T> decodeText(std::string_view text) {
    return decode<T>(platform::Bytes(text.begin(), text.end()));
  }
  template <typename T>
  static std::shared_ptr<T> decode(const nlohmann::json& document) {
    return std::make_shared<T>(platform::json::Decoder(document));
  }

  // The record's upload body: its own keys, pretty-printed, dates as "yyyy-MM-dd HH:mm:ss.SSSS".
  // Throws platform::json::EncodeError when a text is not valid UTF-8.
  static platform::Bytes encode(const TelvoraBase& record);
  static nlohmann::json encodeToJSON(const TelvoraBase& record);
  static platform::Bytes encode(const nlohmann::json& value);
};
