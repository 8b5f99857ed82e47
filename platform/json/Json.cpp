#include "platform/json/Json.h"

#include <cstring>
#include <string>

namespace platform::json {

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
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    throw ParseError(std::string("malformed JSON: ") + e.what(), e.byte > 0 ? e.byte - 1 : 0);
  } catch (const nlohmann::json::exception& e) {
    // Numbers beyond the range of a double ("1e400") are refused as out of range rather than as a parse error.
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
