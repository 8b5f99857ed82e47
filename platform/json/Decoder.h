#pragma once
// The typed decoding layer over parsed JSON: a Decoder stands on one value and knows the path of keys that led to
// it; reads check the JSON type and throw DecodingError (type mismatch, value not found, key not found, data
// corrupted) with that path. Nesting is bounded so that a hostile document cannot exhaust the stack.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"

namespace platform::json {

// A JSON number with a whole value that fits a signed 64-bit integer: int64, or unsigned up to INT64_MAX. parse()
// stores every number whose text has such a value as one of those ("12.0" and "1e2" included), so a double is a
// number whose text has none, even when the double nearest to it is whole ("-9223372036854775809" is -2^63 as a
// double): a double is never an integer. Anything else (booleans included) has no integer value either.
[[nodiscard]] PLATFORM_EXPORT std::optional<int64_t> exactInteger(const nlohmann::json& value);

// "a string", "a number", "null", ... for error texts.
PLATFORM_EXPORT std::string describeJSONType(const nlohmann::json& value);

// One step of the path under decoding. Links live on the stack of the decoding functions and are turned into a
// CodingPath only when an error is reported.
struct PathLink {
  const PathLink* parent = nullptr;
  std::string_view key;  // member name; must stay valid while decoding (keys come from static tables)
  int64_t index = -1;    // element index, or -1 for a member
};

class KeyedContainer;

class PLATFORM_EXPORT Decoder {
 public:
  // A decoder over a top-level value. The value must outlive the decoder.
  explicit Decoder(const nlohmann::json& value, int maxDepth = kMaxDepth);

  const nlohmann::json& value() const { return *value_; }
  bool isNull() const { return value_->is_null(); }
  int depth() const { return depth_; }
  int maxDepth() const { return maxDepth_; }
  CodingPath codingPath() const;

  // The value as a keyed object; anything else is a type mismatch.
  KeyedContainer container() const;

  // Single-value reads. Null is value-not-found, another JSON type a type mismatch.
  std::string decodeString() const;
  int64_t decodeInt64() const;
  bool decodeBool() const;
  double decodeDouble() const;

  // Calls f(const Decoder&) for every element of an array (anything else is a type mismatch).
  template <typename F>
  void forEachElement(F&& f) const;

  // Errors at this decoder's path.
  [[noreturn]] void throwTypeMismatch(std::string_view expectedType) const;
  [[noreturn]] void throwValueNotFound(std::string_view expectedType) const;
  [[noreturn]] void throwDataCorrupted(std::string debugDescription) const;

  // A decoder one level down. Throws data corrupted past the depth limit.
  Decoder child(const PathLink& link, const nlohmann::json& value) const;

 private:
  Decoder(const nlohmann::json& value, const PathLink* link, int depth, int maxDepth)
      : value_(&value), link_(link), depth_(depth), maxDepth_(maxDepth) {}

  const nlohmann::json* value_;
  const PathLink* link_ = nullptr;
  int depth_ = 0;
  int maxDepth_ = kMaxDepth;

  friend class KeyedContainer;
};

// Reads of the members of one JSON object. A member that is missing and one that holds null are told apart only by
// the required reads (key not found versus value not found).
class PLATFORM_EXPORT KeyedContainer {
 public:
  const Decoder& decoder() const { return decoder_; }
  const nlohmann::json& object() const { return decoder_.value(); }

  // The member, or nullptr when the key is absent.
  const nlohmann::json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Optional reads: absent or null give nullopt; another JSON type is a type mismatch.
  [[nodiscard]] std::optional<std::string> decodeIfPresentString(std::string_view key) const;
  [[nodiscard]] std::optional<int64_t> decodeIfPresentInt64(std::string_view key) const;
  [[nodiscard]] std::optional<bool> decodeIfPresentBool(std::string_view key) const;
  [[nodiscard]] std::optional<double> decodeIfPresentDouble(std::string_view key) const;

  // Required reads: absent is key-not-found, null value-not-found, another type a type mismatch.
  std::string decodeString(std::string_view key) const;
  int64_t decodeInt64(std::string_view key) const;

  // Calls f(const Decoder&) with a decoder on the member (a null value when the key is absent) and returns its
  // result. The key must stay valid during the call.
  template <typename F>
  decltype(auto) nested(std::string_view key, F&& f) const {
    return nestedMember(key, find(key), std::forward<F>(f));
  }
  // The same over a member already found with find(key) (nullptr: absent), so the key is searched once.
  template <typename F>
  decltype(auto) nestedMember(std::string_view key, const nlohmann::json* member, F&& f) const {
    PathLink link{decoder_.link_, key, -1};
    return std::forward<F>(f)(decoder_.child(link, member != nullptr ? *member : nullValue()));
  }

  // Errors at the path of a member.
  [[noreturn]] void throwTypeMismatch(std::string_view key, std::string_view expectedType,
                                      const nlohmann::json& found) const;
  [[noreturn]] void throwValueNotFound(std::string_view key, std::string_view expectedType) const;
  [[noreturn]] void throwKeyNotFound(std::string_view key) const;
  [[noreturn]] void throwDataCorrupted(std::string_view key, std::string debugDescription) const;

 private:
  explicit KeyedContainer(const Decoder& decoder) : decoder_(decoder) {}
  CodingPath pathWith(std::string_view key) const;
  static const nlohmann::json& nullValue();

  Decoder decoder_;
  friend class Decoder;
};

template <typename F>
void Decoder::forEachElement(F&& f) const {
  if (!value_->is_array()) throwTypeMismatch("Array<Any>");
  int64_t i = 0;
  for (const auto& element : *value_) {
    PathLink link{link_, {}, i++};
    f(child(link, element));
  }
}

}  // namespace platform::json
