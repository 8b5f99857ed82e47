/*
 * Turns reply bytes into JSON documents for decoding, and records into indented upload bytes.
 * Decoding passes through parseJSON, which reports malformed input as a DecodingError, while
 * prettyPrintJSON falls back to the original text for it.
 */
#include "gateway_client/core/TelvoraUtilities.h"

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"

namespace {
std::string_view asText(const platform::Bytes& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}
}  // namespace

std::string TelvoraUtilities::prettyPrintJSON(const platform::Bytes& data) {
  std::string error;
  const auto parsed = platform::json::tryParse(asText(data), &error);
  // A bare value such as 42 parses but is neither object nor array, so it too is returned
  // unchanged.
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::string(asText(data));
  try {
    return platform::json::dump(*parsed, 2);
  } catch (const platform::json::EncodeError&) {
    return std::string(asText(data));
  }
}

TelvoraJSON TelvoraUtilities::parseJSON(const platform::Bytes& data) {
  try {
    return platform::json::parse(data);
  } catch (const platform::json::ParseError& e) {
    // Translating the parser's error lets callers of decode catch one type for bad syntax and bad
    // content alike.
    throw platform::json::DecodingError::dataCorrupted(
        {{}, "The given data was not valid JSON.", std::string(e.what())});
  }
}

void TelvoraUtilities::decodeDocument(const platform::Bytes& data,
                                      const std::function<void(const platform::json::Decoder&)>& read) {
  const TelvoraJSON document = parseJSON(data);
  read(platform::json::Decoder(document));
}

TelvoraJSON TelvoraUtilities::encodeToJSON(const TelvoraBase& record) {
  // Starting from an empty object, not the default null, makes a record that writes no key come
  // out as {}.
  TelvoraJSON object = nlohmann::json::object();
  record.encode(object);
  return object;
}

platform::Bytes TelvoraUtilities::encode(const TelvoraBase& record) { return encode(encodeToJSON(record)); }

platform::Bytes TelvoraUtilities::encode(const TelvoraJSON& value) {
  const std::string text = platform::json::dump(value, 2);
  return platform::Bytes(text.begin(), text.end());
}
