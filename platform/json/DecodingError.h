#pragma once
// The typed decoding failures of the JSON coding layer: type mismatch, value not found, key not found and data
// corrupted, each with the path of keys that led to it.
#include "platform/PlatformExport.h"
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace platform::json {

// One step of a coding path: an object member (the key type is the record's key set, "CodingKeys") or an array
// element ("_JSONKey", string "Index N", integer N).
struct PLATFORM_EXPORT CodingKey {
  std::string typeName;
  std::string stringValue;
  std::optional<int64_t> intValue;

  static CodingKey member(std::string name, std::string typeName = "CodingKeys");
  static CodingKey index(int64_t i);

  // CodingKeys(stringValue: "id", intValue: nil)
  std::string description() const;
  bool operator==(const CodingKey&) const = default;
};

using CodingPath = std::vector<CodingKey>;

class PLATFORM_EXPORT DecodingError : public std::exception {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  struct Context {
    CodingPath codingPath;
    std::string debugDescription;
    std::optional<std::string> underlyingError;

    // Writes the path to the console: "DecodingError.Context: codingPath:" and one "  [i] = <key>" line per step.
    void printCodingPath() const;
  };

  [[nodiscard]] static DecodingError typeMismatch(std::string expectedType, Context context);
  [[nodiscard]] static DecodingError valueNotFound(std::string expectedType, Context context);
  [[nodiscard]] static DecodingError keyNotFound(CodingKey key, Context context);
  [[nodiscard]] static DecodingError dataCorrupted(Context context);
  ~DecodingError() override;

  Kind kind() const { return kind_; }
  // The type that was expected (type mismatch, value not found); empty otherwise.
  const std::string& expectedType() const { return expectedType_; }
  // The missing key (key not found).
  const std::optional<CodingKey>& key() const { return key_; }
  const Context& context() const { return context_; }
  const CodingPath& codingPath() const { return context_.codingPath; }
  const std::string& debugDescription() const { return context_.debugDescription; }

  // "typeMismatch: <debug description>" and the like.
  const char* what() const noexcept override { return summary_.c_str(); }

 private:
  DecodingError(Kind kind, std::string expectedType, std::optional<CodingKey> key, Context context);

  Kind kind_;
  std::string expectedType_;
  std::optional<CodingKey> key_;
  Context context_;
  std::string summary_;
};

PLATFORM_EXPORT const char* kindName(DecodingError::Kind kind);

}  // namespace platform::json
