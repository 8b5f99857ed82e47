/*
 * Turns JSON values into C++ types, or into errors that say where the value stood.
 * Decoder::container() opens an object as a KeyedContainer, whose nested reads call child() for a
 * Decoder one level deeper. The decoders point into the JSON tree and at links on the callers'
 * stack, so both must outlive them. Integer reads go through exactInteger, and the throw functions
 * build the path by walking the links back to the root.
 */
#include "platform/json/Decoder.h"

#include <cmath>
#include <vector>

namespace platform::json {

namespace {
// Links point from the innermost step outwards, so they are collected and then read in reverse:
// id, 2, items becomes items, Index 2, id. The keys are copied into strings, so the path stays
// valid after the links are gone. A null link gives the empty path of the top-level value.
CodingPath materialize(const PathLink* link) {
  std::vector<const PathLink*> links;
  for (; link != nullptr; link = link->parent) links.push_back(link);
  CodingPath path;
  path.reserve(links.size());
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const PathLink* l = *it;
    path.push_back(l->index >= 0 ? CodingKey::index(l->index) : CodingKey::member(std::string(l->key)));
  }
  return path;
}

// For example "Expected to decode String but found a number instead."
std::string mismatchText(std::string_view expectedType, const nlohmann::json& found) {
  return "Expected to decode " + std::string(expectedType) + " but found " + describeJSONType(found) + " instead.";
}

// parse() keeps a number beyond the range of a double as an infinity, which no read takes.
constexpr const char* kBeyondDouble = "Parsed JSON number does not fit in Double.";

std::string notFoundText(std::string_view expectedType) {
  return "Expected " + std::string(expectedType) + " value but found null instead.";
}
}  // namespace

std::optional<int64_t> exactInteger(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      // 9223372036854775807 still passes; 9223372036854775808 would turn negative in the cast, so
      // it has no value here.
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    default:
      return std::nullopt;
  }
}

std::string describeJSONType(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

// No link and depth 0: errors raised at the top-level value carry an empty path.
Decoder::Decoder(const nlohmann::json& value, int maxDepth) : value_(&value), maxDepth_(maxDepth) {}

CodingPath Decoder::codingPath() const { return materialize(link_); }

// Null is singled out first so that it is reported as value-not-found and not as a mismatch. The
// container keeps its own copy of this decoder, so it may outlive the decoder, but not the JSON
// value or the links.
KeyedContainer Decoder::container() const {
  if (!value_->is_object()) {
    if (value_->is_null()) throwValueNotFound("Dictionary<String, Any>");
    throwTypeMismatch("Dictionary<String, Any>");
  }
  return KeyedContainer(*this);
}

std::string Decoder::decodeString() const {
  if (value_->is_string()) return value_->get<std::string>();
  if (value_->is_null()) throwValueNotFound("String");
  throwTypeMismatch("String");
}

// The null test can come second because exactInteger gives nullopt for null. 12.5 and
// 9223372036854775808 end as a type mismatch.
int64_t Decoder::decodeInt64() const {
  if (auto i = exactInteger(*value_)) return *i;
  if (value_->is_null()) throwValueNotFound("Int");
  throwTypeMismatch("Int");
}

bool Decoder::decodeBool() const {
  if (value_->is_boolean()) return value_->get<bool>();
  if (value_->is_null()) throwValueNotFound("Bool");
  throwTypeMismatch("Bool");
}

double Decoder::decodeDouble() const {
  // Integers count as numbers too, so 3 reads as 3.0; one beyond 2^53 may be rounded to the
  // nearest double.
  if (value_->is_number()) {
    const double d = value_->get<double>();
    if (!std::isfinite(d)) throwDataCorrupted(kBeyondDouble);
    return d;
  }
  if (value_->is_null()) throwValueNotFound("Double");
  throwTypeMismatch("Double");
}

void Decoder::throwTypeMismatch(std::string_view expectedType) const {
  throw DecodingError::typeMismatch(std::string(expectedType),
                                    {codingPath(), mismatchText(expectedType, *value_), std::nullopt});
}

void Decoder::throwValueNotFound(std::string_view expectedType) const {
  throw DecodingError::valueNotFound(std::string(expectedType),
                                     {codingPath(), notFoundText(expectedType), std::nullopt});
}

void Decoder::throwDataCorrupted(std::string debugDescription) const {
  throw DecodingError::dataCorrupted({codingPath(), std::move(debugDescription), std::nullopt});
}

// The result stores the address of link, so the link must live as long as the child is used;
// nestedMember and forEachElement keep it in their own frame during the callback.
Decoder Decoder::child(const PathLink& link, const nlohmann::json& value) const {
  Decoder next(value, &link, depth_ + 1, maxDepth_);
  // The child is built before the test so that the error's path includes the step that went too
  // deep. With a limit of 2, depth 2 is accepted and depth 3 throws.
  if (next.depth_ > maxDepth_) {
    next.throwDataCorrupted("Nesting deeper than " + std::to_string(maxDepth_) + " levels.");
  }
  return next;
}

// Stands in for an absent member in nestedMember. It is static because the child decoder keeps a
// pointer to it.
const nlohmann::json& KeyedContainer::nullValue() {
  static const nlohmann::json null;
  return null;
}

// The pointer leads into the JSON tree, so it holds only while the tree lives and is not changed.
// A member that holds null gives a non-null pointer.
const nlohmann::json* KeyedContainer::find(std::string_view key) const {
  const auto& object = decoder_.value();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The temporary link extends the container's path by one member; materialize copies what it needs
// before the link goes away.
CodingPath KeyedContainer::pathWith(std::string_view key) const {
  PathLink link{decoder_.link_, key, -1};
  return materialize(&link);
}

std::optional<std::string> KeyedContainer::decodeIfPresentString(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throwTypeMismatch(key, "String", *v);
  return v->get<std::string>();
}

std::optional<int64_t> KeyedContainer::decodeIfPresentInt64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto i = exactInteger(*v);
  // An empty result here means a value that is no 64-bit integer, such as 12.5. It must throw,
  // because returning it would look like an absent member.
  if (!i) throwTypeMismatch(key, "Int", *v);
  return i;
}

std::optional<bool> KeyedContainer::decodeIfPresentBool(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throwTypeMismatch(key, "Bool", *v);
  return v->get<bool>();
}

std::optional<double> KeyedContainer::decodeIfPresentDouble(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) throwTypeMismatch(key, "Double", *v);
  const double d = v->get<double>();
  // The number is valid JSON but has no finite value, hence data corrupted and not a type
  // mismatch.
  if (!std::isfinite(d)) throwDataCorrupted(key, kBeyondDouble);
  return d;
}

// The order of the tests matters: absence first, as the later ones dereference the pointer, then
// null, which would otherwise be reported as a type mismatch.
std::string KeyedContainer::decodeString(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) throwKeyNotFound(key);
  if (v->is_null()) throwValueNotFound(key, "String");
  if (!v->is_string()) throwTypeMismatch(key, "String", *v);
  return v->get<std::string>();
}

int64_t KeyedContainer::decodeInt64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) throwKeyNotFound(key);
  if (v->is_null()) throwValueNotFound(key, "Int");
  // Null has been dealt with above, so nullopt now means a wrong type, a fraction or a value out
  // of range.
  auto i = exactInteger(*v);
  if (!i) throwTypeMismatch(key, "Int", *v);
  return *i;
}

void KeyedContainer::throwTypeMismatch(std::string_view key, std::string_view expectedType,
                                       const nlohmann::json& found) const {
  throw DecodingError::typeMismatch(std::string(expectedType),
                                    {pathWith(key), mismatchText(expectedType, found), std::nullopt});
}

void KeyedContainer::throwValueNotFound(std::string_view key, std::string_view expectedType) const {
  throw DecodingError::valueNotFound(std::string(expectedType),
                                     {pathWith(key), notFoundText(expectedType), std::nullopt});
}

// The path is that of the enclosing object, not of the member, since the member does not exist;
// the error carries the missing key separately.
void KeyedContainer::throwKeyNotFound(std::string_view key) const {
  CodingKey missing = CodingKey::member(std::string(key));
  // Built before the throw below, which moves the key away.
  std::string text = "No value associated with key " + missing.description() + " (\"" + std::string(key) + "\").";
  throw DecodingError::keyNotFound(std::move(missing), {decoder_.codingPath(), std::move(text), std::nullopt});
}

void KeyedContainer::throwDataCorrupted(std::string_view key, std::string debugDescription) const {
  throw DecodingError::dataCorrupted({pathWith(key), std::move(debugDescription), std::nullopt});
}

}  // namespace platform::json
