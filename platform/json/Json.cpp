#include "platform/json/Json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform::json {

namespace {

// The JSON library's error id for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

// The whole value of a JSON number's text ("12.0", "1e2", "-92233720368547758.08e2") when it has one that fits a
// signed 64-bit integer; nullopt for a fraction ("12.5", "12.0000000000000001", "1e-400") or a value out of range
// ("-9223372036854775809"). The text is a number the lexer accepted: -?int(.digits)?([eE][+-]?digits)?
std::optional<int64_t> wholeValueOfNumberText(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  // Powers of ten past this say nothing more: the mantissa's own digits shift the exponent by at most its length,
  // so with a non-zero digit the value stays at least 10^20 (outside the range) or a fraction.
  const int64_t exponentCap = static_cast<int64_t>(mantissa.size()) + 20;
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool down = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (const char c : digits) {
      const int digit = c - '0';
      exponent = exponent > (exponentCap - digit) / 10 ? exponentCap : exponent * 10 + digit;
    }
    if (down) exponent = -exponent;
  }
  if (const size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
    exponent -= static_cast<int64_t>(mantissa.size() - dot - 1);
  }
  // The significant digits run from the first non-zero digit to the last; zeros after them raise the exponent.
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  const size_t last = mantissa.find_last_of("123456789");
  for (size_t i = last + 1; i < mantissa.size(); ++i) exponent += mantissa[i] != '.' ? 1 : 0;
  if (exponent < 0) return std::nullopt;  // the last non-zero digit stands after the point
  // Accumulated as a negative number so that -2^63 fits; every step checks for overflow.
  int64_t value = 0;
  auto push = [&value](int digit) {
    if (value < (INT64_MIN + digit) / 10) return false;
    value = value * 10 - digit;
    return true;
  };
  for (size_t i = first; i <= last; ++i) {
    if (mantissa[i] != '.' && !push(mantissa[i] - '0')) return std::nullopt;
  }
  for (int64_t i = 0; i < exponent; ++i) {
    if (!push(0)) return std::nullopt;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// True for text in the JSON number grammar (RFC 8259 section 6): -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberText(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The signed infinity for the text of a number whose magnitude lies beyond the largest double ("1e400", a
// 400-digit integer); nullopt for every other number, those that round to zero included.
std::optional<double> overflowOfNumberText(std::string_view t) {
  double value = 0;
  const auto [end, status] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (status != std::errc::result_out_of_range) return std::nullopt;
  // Out of range both ways: overflow when the first significant digit stands before the point after the exponent.
  const bool negative = t.front() == '-';
  const size_t e = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(negative ? 1 : 0, e == std::string_view::npos ? e : e - (negative ? 1 : 0));
  const size_t first = mantissa.find_first_of("123456789");
  const size_t dot = std::min(mantissa.find('.'), mantissa.size());
  if (first == std::string_view::npos) return std::nullopt;
  const int64_t cap = static_cast<int64_t>(t.size()) + 400;
  int64_t magnitude = first < dot ? static_cast<int64_t>(dot - first - 1) : -static_cast<int64_t>(first - dot);
  if (e != std::string_view::npos) {
    std::string_view exponent = t.substr(e + 1);
    const bool down = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    int64_t power = 0;
    for (const char c : exponent) power = std::min(power * 10 + (c - '0'), cap);
    magnitude += down ? -power : power;
  }
  if (magnitude <= 0) return std::nullopt;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// The numbers of a JSON text that lie beyond the range of a double, by their place among its numbers, each with
// its signed infinity; the text comes back with each such number blanked to "0" and spaces, so that offsets stay.
// Only a text that is valid JSON parses after this, and in one its numbers are exactly its runs of number
// characters outside strings.
struct Overflows {
  std::string text;
  std::vector<std::pair<size_t, double>> numbers;  // (place among the numbers, value), in order
};

Overflows blankOverflowingNumbers(std::string_view text) {
  Overflows out{std::string(text), {}};
  const size_t n = text.size();
  size_t place = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      // Skip the string: it ends at the first quote not escaped by a backslash.
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < n && std::strchr("0123456789+-.eE", text[end]) != nullptr && text[end] != '\0') ++end;
    const std::string_view token = text.substr(i, end - i);
    if (isNumberText(token)) {
      if (const auto infinity = overflowOfNumberText(token)) {
        out.numbers.emplace_back(place, *infinity);
        out.text.replace(i, token.size(), "0" + std::string(token.size() - 1, ' '));
      }
    }
    ++place;
    i = end - 1;
  }
  return out;
}

// Builds the tree from the parser's events, as the JSON library's own builder does, with one difference: a number
// written with a fraction or an exponent, or an integer too long for 64 bits, reaches it as the nearest double
// together with its text, and it is the text that decides whether the number is an integer. So every number whose
// text has a whole value within the signed 64-bit range is stored as an integer, exactly, and a double in the tree
// is a number whose text has none: -9223372036854775809 stays a double although the double nearest it is -2^63.
//
// A number beyond the range of a double is valid JSON all the same; the library's parser refuses it, so such a text
// is parsed again with those numbers blanked, and each becomes a signed infinity in the tree: no integer or double
// read takes it, so it fails only a field that reads it, and a member that nobody reads is harmless.
class TreeBuilder {
 public:
  explicit TreeBuilder(nlohmann::json& root, const std::vector<std::pair<size_t, double>>* overflows = nullptr)
      : root_(root), overflows_(overflows) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(nlohmann::json::number_integer_t value) { return overflowed() || put(value) != nullptr; }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return overflowed() || put(value) != nullptr; }
  bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
    if (overflowed()) return true;
    if (const auto whole = wholeValueOfNumberText(text)) return put(*whole) != nullptr;
    return put(value) != nullptr;
  }
  bool string(std::string& value) { return put(std::move(value)) != nullptr; }
  bool binary(nlohmann::json::binary_t& value) { return put(std::move(value)) != nullptr; }
  bool start_object(std::size_t) {
    open_.push_back(put(nlohmann::json::value_t::object));
    return true;
  }
  bool key(std::string& name) {
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(put(nlohmann::json::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  template <typename V>
  nlohmann::json* put(V&& value) {
    if (open_.empty()) {
      root_ = nlohmann::json(std::forward<V>(value));
      return &root_;
    }
    nlohmann::json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<nlohmann::json::array_t&>();
      elements.emplace_back(std::forward<V>(value));
      return &elements.back();
    }
    *member_ = nlohmann::json(std::forward<V>(value));
    return member_;
  }

  // Counts the number just read; when it is one of the blanked ones, stores its infinity instead.
  bool overflowed() {
    const size_t place = numbers_++;
    if (overflows_ == nullptr || next_ == overflows_->size() || (*overflows_)[next_].first != place) return false;
    put((*overflows_)[next_++].second);
    return true;
  }

  nlohmann::json& root_;
  const std::vector<std::pair<size_t, double>>* overflows_;
  size_t numbers_ = 0;  // numbers read so far
  size_t next_ = 0;     // the next entry of overflows_
  std::vector<nlohmann::json*> open_;  // the arrays and objects being filled, innermost last
  nlohmann::json* member_ = nullptr;   // the member of the innermost object whose value comes next
};

}  // namespace

int nestingDepth(std::string_view text, int stopAbove, size_t* offset) {
  const char* const p = text.data();
  const size_t n = text.size();
  int depth = 0;
  int deepest = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case '"': {
        // Skip the string: its end is the first quote after an even run of backslashes (RFC 8259 section 7).
        // An unterminated string runs to the end of the text.
        size_t from = i + 1;
        for (;;) {
          const void* quote = from < n ? std::memchr(p + from, '"', n - from) : nullptr;
          if (quote == nullptr) {
            i = n;
            break;
          }
          const size_t k = static_cast<size_t>(static_cast<const char*>(quote) - p);
          size_t run = 0;
          while (k - run > i + 1 && p[k - run - 1] == '\\') ++run;
          from = k + 1;
          if (run % 2 == 0) {
            i = k;
            break;
          }
        }
        break;
      }
      case '[':
      case '{':
        ++depth;
        if (depth > deepest) {
          deepest = depth;
          if (deepest > stopAbove) {
            if (offset != nullptr) *offset = i;
            return deepest;
          }
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  if (offset != nullptr) *offset = n;
  return deepest;
}

nlohmann::json parse(std::string_view text, int maxDepth) {
  // A JSON text never holds a NUL byte (RFC 8259: it is no whitespace, and strings escape it), but the parser
  // takes one for the end of its input and would accept "123" from "123\0<html>...".
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw ParseError("malformed JSON: NUL byte at offset " + std::to_string(nul), nul);
  }
  // The depth is checked on the raw text first, so a hostile document never reaches the parser's stack or the
  // recursive destruction of a deep tree.
  size_t where = 0;
  if (nestingDepth(text, maxDepth, &where) > maxDepth) {
    throw ParseError(
        "JSON nested deeper than " + std::to_string(maxDepth) + " levels at offset " + std::to_string(where), where);
  }
  try {
    nlohmann::json root;
    TreeBuilder builder(root);
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    return root;
  } catch (const nlohmann::json::parse_error& e) {
    throw ParseError(std::string("malformed JSON: ") + e.what(), e.byte > 0 ? e.byte - 1 : 0);
  } catch (const nlohmann::json::out_of_range& e) {
    if (e.id != kNumberOverflow) throw ParseError(std::string("malformed JSON: ") + e.what(), 0);
  } catch (const nlohmann::json::exception& e) {
    throw ParseError(std::string("malformed JSON: ") + e.what(), 0);
  }
  // A number beyond the range of a double ("1e400"): the library refuses it as out of range, though it is JSON.
  const Overflows blanked = blankOverflowingNumbers(text);
  try {
    nlohmann::json root;
    TreeBuilder builder(root, &blanked.numbers);
    nlohmann::json::sax_parse(blanked.text.begin(), blanked.text.end(), &builder);
    return root;
  } catch (const nlohmann::json::parse_error& e) {
    throw ParseError(std::string("malformed JSON: ") + e.what(), e.byte > 0 ? e.byte - 1 : 0);
  } catch (const nlohmann::json::exception& e) {
    throw ParseError(std::string("malformed JSON: ") + e.what(), 0);
  }
}

nlohmann::json parse(const Bytes& bytes, int maxDepth) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxDepth);
}

std::optional<nlohmann::json> tryParse(std::string_view text, std::string* error, int maxDepth) {
  try {
    return parse(text, maxDepth);
  } catch (const ParseError& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

std::string dump(const nlohmann::json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error& e) {
    throw EncodeError(std::string("value cannot be written as JSON: ") + e.what());
  }
}

namespace {
std::string base64(const Bytes& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}
}  // namespace

Value toValue(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return Value();
    case T::boolean:
      return Value(value.get<bool>());
    case T::number_integer:
      return Value(static_cast<long long>(value.get<int64_t>()));
    case T::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
      return Value(static_cast<double>(u));
    }
    case T::number_float:
      return Value(value.get<double>());
    case T::string:
      return Value(value.get<std::string>());
    case T::binary: {
      const auto& bin = value.get_binary();
      return Value(Bytes(bin.begin(), bin.end()));
    }
    case T::array: {
      Array array;
      array.reserve(value.size());
      for (const auto& element : value) array.push_back(toValue(element));
      return Value(std::move(array));
    }
    case T::object: {
      Dictionary dictionary;
      for (const auto& [key, element] : value.items()) dictionary.emplace(key, toValue(element));
      return Value(std::move(dictionary));
    }
  }
  return Value();
}

nlohmann::json fromValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Bool:
      return *value.boolValue();
    case Value::Type::Integer:
      return *value.integerValue();
    case Value::Type::Double:
      return *value.doubleValue();
    case Value::Type::String:
      return *value.stringValue();
    case Value::Type::Bytes:
      return base64(*value.bytesValue());
    case Value::Type::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : *value.arrayValue()) array.push_back(fromValue(element));
      return array;
    }
    case Value::Type::Dictionary: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, element] : *value.dictionaryValue()) object[key] = fromValue(element);
      return object;
    }
    case Value::Type::Object:  // a live object has no JSON form
      return nullptr;
    case Value::Type::ExchangeDictionary: {
      // JSON keys are texts: numbers are written in decimal.
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, element] : *value.exchangeDictionaryValue()) object[exchangeKeyText(key)] = fromValue(element);
      return object;
    }
  }
  return nullptr;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
ParseError::~ParseError() = default;
EncodeError::~EncodeError() = default;

}  // namespace platform::json
