#pragma once
// JSON text in and out, on nlohmann-json: a parser that refuses hostile nesting before it builds anything, a
// serialiser that reports text it cannot write instead of crashing, and conversion to and from platform::Value.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform::json {

// Deepest nesting of arrays and objects that parse() accepts by default.
inline constexpr int kMaxDepth = 64;

// Malformed JSON, or JSON nested deeper than the limit.
class PLATFORM_EXPORT ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& message, size_t offset) : std::runtime_error(message), offset_(offset) {}
  ~ParseError() override;
  // Byte offset at which the problem was found.
  size_t offset() const { return offset_; }

 private:
  size_t offset_;
};

// A value the serialiser refuses (a string that is not valid UTF-8).
class PLATFORM_EXPORT EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~EncodeError() override;
};

// Parses one JSON document (any top-level value); the whole text must be that one document. Throws ParseError.
PLATFORM_EXPORT nlohmann::json parse(std::string_view text, int maxDepth = kMaxDepth);
PLATFORM_EXPORT nlohmann::json parse(const Bytes& bytes, int maxDepth = kMaxDepth);

// The same without exceptions: the value, or nullopt with the reason in *error.
[[nodiscard]] PLATFORM_EXPORT std::optional<nlohmann::json> tryParse(std::string_view text, std::string* error = nullptr, int maxDepth = kMaxDepth);

// Deepest array/object nesting of a JSON text, counted without parsing it (strings are skipped); stops counting
// once `stopAbove` is exceeded. *offset receives where that happened.
PLATFORM_EXPORT int nestingDepth(std::string_view text, int stopAbove, size_t* offset = nullptr);

// Serialises a value; indent < 0 gives the compact form. Throws EncodeError for invalid UTF-8.
PLATFORM_EXPORT std::string dump(const nlohmann::json& value, int indent = -1);

// Conversion to and from the platform's dynamic value. Numbers: integers that fit int64 stay integers, everything
// else becomes a double. Bytes have no JSON form of their own and are written as Base64 text.
PLATFORM_EXPORT Value toValue(const nlohmann::json& value);
PLATFORM_EXPORT nlohmann::json fromValue(const Value& value);

}  // namespace platform::json
