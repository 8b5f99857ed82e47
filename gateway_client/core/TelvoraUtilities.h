#pragma once
// The gateway client's JSON conventions in one place: decoding a reply's bytes into a record, encoding a record as
// an upload body, the pretty-printed copy of a body for the console, and a dictionary merge.
#include "gateway_client/TelvoraExport.h"
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "gateway_client/core/TelvoraJSON.h"
#include "platform/Value.h"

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
  // whose underlying error says why. (TelvoraJSON is defined in gateway_client/core/detail/TelvoraJSONValue.h.)
  static TelvoraJSON parseJSON(const platform::Bytes& data);

  // Decodes one T (any type constructible from a platform::json::Decoder: the records, the reply envelopes) from
  // JSON bytes. Dates go through TelvoraDateFormatters::customISO8601. Throws platform::json::DecodingError.
  template <typename T>
  static std::shared_ptr<T> decode(const platform::Bytes& data) {
    std::shared_ptr<T> decoded;
    decodeDocument(data,
                   [&decoded](const platform::json::Decoder& decoder) { decoded = std::make_shared<T>(decoder); });
    return decoded;
  }
  template <typename T>
  static std::shared_ptr<T> decodeText(std::string_view text) {
    return decode<T>(platform::Bytes(text.begin(), text.end()));
  }
  // The same from a parsed document (a TelvoraJSON); needs the decoder's definition (platform/json/Decoder.h).
  template <typename T, typename Document>
  static std::shared_ptr<T> decode(const Document& document) {
    using Decoder = std::conditional_t<sizeof(Document) != 0, platform::json::Decoder, Document>;
    return std::make_shared<T>(Decoder(document));
  }

  // The record's upload body: its own keys, pretty-printed, dates as "yyyy-MM-dd HH:mm:ss.SSSS".
  // Throws platform::json::EncodeError when a text is not valid UTF-8.
  static platform::Bytes encode(const TelvoraBase& record);
  static TelvoraJSON encodeToJSON(const TelvoraBase& record);
  static platform::Bytes encode(const TelvoraJSON& value);

 private:
  // Parses `data` (as parseJSON) and calls `read` with a decoder on the whole document.
  static void decodeDocument(const platform::Bytes& data,
                             const std::function<void(const platform::json::Decoder&)>& read);
};
