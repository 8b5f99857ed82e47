/*
 * Builds the decoding errors and the text forms of their paths. The four factories are the way to
 * create an error, as the constructor is private, and each fills in only the fields its kind uses.
 * The constructor composes the summary that what() returns, and CodingKey::description() supplies
 * the key text for the console listing.
 */
#include "platform/json/DecodingError.h"

#include "platform/Console.h"

namespace platform::json {

CodingKey CodingKey::member(std::string name, std::string typeName) {
  return CodingKey{std::move(typeName), std::move(name), std::nullopt};
}

// An index is kept both as text and as a number: 3 gives "Index 3" and 3, described as
// _JSONKey(stringValue: "Index 3", intValue: 3).
CodingKey CodingKey::index(int64_t i) { return CodingKey{"_JSONKey", "Index " + std::to_string(i), i}; }

std::string CodingKey::description() const {
  return typeName + "(stringValue: \"" + stringValue +
         "\", intValue: " + (intValue ? std::to_string(*intValue) : std::string("nil")) + ")";
}

void DecodingError::Context::printCodingPath() const {
  Console::log("DecodingError.Context: codingPath:");
  for (size_t i = 0; i < codingPath.size(); ++i) {
    Console::log("  [" + std::to_string(i) + "] = " + codingPath[i].description());
  }
}

const char* kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::typeMismatch:
      return "typeMismatch";
    case DecodingError::Kind::valueNotFound:
      return "valueNotFound";
    case DecodingError::Kind::keyNotFound:
      return "keyNotFound";
    case DecodingError::Kind::dataCorrupted:
      return "dataCorrupted";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "unknown";
}

DecodingError::DecodingError(Kind kind, std::string expectedType, std::optional<CodingKey> key, Context context)
    : kind_(kind), expectedType_(std::move(expectedType)), key_(std::move(key)), context_(std::move(context)) {
  // Reads the members, because the parameters have been moved from by now. Composing the text here
  // lets the noexcept what() return a pointer without allocating; it stays valid while the error
  // lives unchanged.
  summary_ = std::string(kindName(kind_)) + ": " + context_.debugDescription;
}

DecodingError DecodingError::typeMismatch(std::string expectedType, Context context) {
  return DecodingError(Kind::typeMismatch, std::move(expectedType), std::nullopt, std::move(context));
}
DecodingError DecodingError::valueNotFound(std::string expectedType, Context context) {
  return DecodingError(Kind::valueNotFound, std::move(expectedType), std::nullopt, std::move(context));
}
// The one kind that carries a key; the expected type stays empty.
DecodingError DecodingError::keyNotFound(CodingKey key, Context context) {
  return DecodingError(Kind::keyNotFound, {}, std::move(key), std::move(context));
}
DecodingError DecodingError::dataCorrupted(Context context) {
  return DecodingError(Kind::dataCorrupted, {}, std::nullopt, std::move(context));
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
DecodingError::~DecodingError() = default;

}  // namespace platform::json
