#include "gateway_client/model/TelvoraCoding.h"

namespace telvora_coding {

using platform::json::KeyedContainer;

std::optional<int64_t> decimalTextValue(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    return -value;
  }
  return value;
}

std::string invalidRawValueText(std::string_view typeName, int64_t raw) {
  return "Cannot initialize " + std::string(typeName) + " from invalid Int value " + std::to_string(raw);
}

std::optional<std::string> readText(const KeyedContainer& c, std::string_view key) {
  return c.decodeIfPresentString(key);
}

std::optional<int64_t> readInteger(const KeyedContainer& c, std::string_view key) {
  return c.decodeIfPresentInt64(key);
}

std::optional<bool> readFlag(const KeyedContainer& c, std::string_view key) {
  const auto i = c.decodeIfPresentInt64(key);
  if (!i) return std::nullopt;
  return *i > 0;
}

std::optional<int64_t> readLenientInteger(const KeyedContainer& c, std::string_view key) {
  const nlohmann::json* v = c.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (auto i = platform::json::exactInteger(*v)) return i;
  if (!v->is_string()) c.throwTypeMismatch(key, "String", *v);
  return decimalTextValue(v->get_ref<const std::string&>());
}

std::optional<std::string> readTextOrNumber(const KeyedContainer& c, std::string_view key) {
  const nlohmann::json* v = c.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (auto i = platform::json::exactInteger(*v)) return std::to_string(*i);
  c.throwTypeMismatch(key, "Int", *v);
}

std::optional<platform::dates::Date> readGatewayDate(const KeyedContainer& c, std::string_view key) {
  const nlohmann::json* v = c.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return c.nestedMember(key, v,
                        [](const platform::json::Decoder& d) { return TelvoraDateFormatters::customISO8601(d); });
}

std::optional<platform::dates::Date> readPatternDate(const KeyedContainer& c, std::string_view key,
                                                     std::string_view pattern) {
  const auto text = c.decodeIfPresentString(key);
  if (!text) return std::nullopt;
  return TelvoraDateFormatters::parsePattern(*text, pattern);
}

}  // namespace telvora_coding
