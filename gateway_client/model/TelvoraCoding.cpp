/*
 * Turns single JSON members into optional C++ values: text, whole numbers, flags and dates. Every
 * read function gives nullopt for a missing or null member before it looks at the type. After that
 * a wrong JSON type is an error reported through the container with the key, while text that is no
 * valid number gives nullopt in readLenientInteger. readFlag builds on readInteger, and
 * readLenientInteger on decimalTextValue.
 */
#include "gateway_client/model/detail/TelvoraCoding.h"

namespace telvora_coding {

using platform::json::KeyedContainer;

std::optional<int64_t> decimalTextValue(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text and a lone sign have no digits, so they are no number rather than 0.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checked before the multiplication, as signed overflow is undefined. With value
    // -922337203685477580, digit 8 passes and gives exactly INT64_MIN, while digit 9 makes the
    // bound -922337203685477579 and is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused although
    // "-9223372036854775808" is accepted.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
  }
  return value;
}

std::string invalidRawValueText(std::string_view typeName, int64_t raw) {
  return "Cannot initialize " + std::string(typeName) + " from invalid Int value " + std::to_string(raw);
}

std::optional<std::string> readText(const KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) c.throwTypeMismatch(key, "String", *v);
  return v->get<std::string>();
}

std::optional<int64_t> readInteger(const KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto i = platform::json::exactInteger(*v);
  if (!i) c.throwTypeMismatch(key, "Int", *v);
  return i;
}

std::optional<bool> readFlag(const KeyedContainer& c, std::string_view key, Member v) {
  const auto i = readInteger(c, key, v);
  if (!i) return std::nullopt;
  // Zero and negative numbers both read as false: 1 and 2 give true, 0 and -1 give false.
  return *i > 0;
}

std::optional<int64_t> readLenientInteger(const KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (auto i = platform::json::exactInteger(*v)) return i;
  if (!v->is_string()) c.throwTypeMismatch(key, "String", *v);
  // Text is parsed whole: "-5" gives -5, but "5h" gives nullopt and does not throw.
  return decimalTextValue(v->get_ref<const std::string&>());
}

std::optional<std::string> readTextOrNumber(const KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (auto i = platform::json::exactInteger(*v)) return std::to_string(*i);
  // No return follows, so this function relies on throwTypeMismatch never returning.
  c.throwTypeMismatch(key, "Int", *v);
}

std::optional<platform::dates::Date> readGatewayDate(const KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The text is read in place; the nested decoder, which reports the error at the member's path, only when it fails.
  if (v->is_string()) {
    if (auto date = TelvoraDateFormatters::parseGatewayDate(v->get_ref<const std::string&>())) return date;
  }
  return c.nestedMember(key, v,
                        [](const platform::json::Decoder& d) { return TelvoraDateFormatters::customISO8601(d); });
}

std::optional<platform::dates::Date> readPatternDate(const KeyedContainer& c, std::string_view key, Member v,
                                                     std::string_view pattern) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) c.throwTypeMismatch(key, "String", *v);
  return TelvoraDateFormatters::parsePattern(v->get_ref<const std::string&>(), pattern);
}

}  // namespace telvora_coding
