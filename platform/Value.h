#pragma once
// A small dynamically typed value for the string-keyed dictionaries and arrays that cross layers (card data,
// transaction dictionaries, callback wrappers, decoded JSON). Value semantics throughout: copying a Value copies
// its contents.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

using Bytes = std::vector<uint8_t>;

class Value;

// A record that travels by reference (a CA public key, a peripheral, an accessory, an application-supplied object):
// copies of a Value holding it share the one object. Readers ask for the class they expect (Value::objectAs<T>),
// which answers nullptr for any other class.
class PLATFORM_EXPORT Object {
 public:
  virtual ~Object();
  // The record's class name, for descriptions and diagnostics.
  virtual std::string className() const = 0;
};

using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
// A key of an exchange dictionary: a number or a text. Peers outside the system (an application-supplied library)
// key their dictionaries by integer codes and mix in text keys (TLV tags) where they carry reader data.
using ExchangeKey = std::variant<int64_t, std::string>;
// Numbers sort before texts; each kind in its natural order.
using ExchangeDictionary = std::map<ExchangeKey, Value>;

namespace detail {
// Deep-copying owner of a heap value, so Value can hold containers of itself inside a std::variant.
template <typename T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& get() { return *ptr_; }
  const T& get() const { return *ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};
}  // namespace detail

class PLATFORM_EXPORT Value {
 public:
  enum class Type { Null, Bool, Integer, Double, String, Bytes, Array, Dictionary, Object, ExchangeDictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s == nullptr ? "" : s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Array a) : v_(detail::Box<Array>(std::move(a))) {}
  Value(Dictionary d) : v_(detail::Box<Dictionary>(std::move(d))) {}
  Value(ExchangeDictionary d) : v_(detail::Box<ExchangeDictionary>(std::move(d))) {}
  // A null pointer gives the null value.
  template <typename T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
  Value(std::shared_ptr<T> object) {
    if (object) v_ = std::shared_ptr<Object>(std::move(object));
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInteger() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isObject() const { return type() == Type::Object; }
  bool isExchangeDictionary() const { return type() == Type::ExchangeDictionary; }

  // Typed access: nullptr when the value holds another type.
  const bool* boolValue() const { return std::get_if<bool>(&v_); }
  const int64_t* integerValue() const { return std::get_if<int64_t>(&v_); }
  const double* doubleValue() const { return std::get_if<double>(&v_); }
  const std::string* stringValue() const { return std::get_if<std::string>(&v_); }
  const Bytes* bytesValue() const { return std::get_if<Bytes>(&v_); }
  Bytes* bytesValue() { return std::get_if<Bytes>(&v_); }
  const Array* arrayValue() const;
  const Dictionary* dictionaryValue() const;
  Array* arrayValue();
  Dictionary* dictionaryValue();
  const ExchangeDictionary* exchangeDictionaryValue() const;
  ExchangeDictionary* exchangeDictionaryValue();
  // The shared object, or nullptr; objectAs<T> also checks its class (nullptr when it is not a T).
  std::shared_ptr<Object> objectValue() const;
  template <typename T>
  std::shared_ptr<T> objectAs() const {
    return std::dynamic_pointer_cast<T>(objectValue());
  }
  template <typename T>
  bool isKindOfClass() const {
    return objectAs<T>() != nullptr;
  }

  // Lenient readings in the way a number object answers (bool, integer or double alike); nullopt otherwise.
  [[nodiscard]] std::optional<int64_t> asInteger() const;
  [[nodiscard]] std::optional<double> asDouble() const;
  [[nodiscard]] std::optional<bool> asBool() const;
  // The string, or nullopt when the value is not a string.
  [[nodiscard]] std::optional<std::string> asString() const;

  // Dictionary lookup: nullptr when this is not a dictionary or the key is absent.
  const Value* find(std::string_view key) const;
  // Array element: nullptr when this is not an array or the index is out of range.
  const Value* at(size_t index) const;

  // Debug text, JSON-like, bytes as <hex>, objects as <ClassName>.
  std::string description() const;

  // Objects are equal when they are the same object.
  friend PLATFORM_EXPORT bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, detail::Box<Array>, detail::Box<Dictionary>,
               std::shared_ptr<Object>, detail::Box<ExchangeDictionary>>
      v_;
};

// Convenience lookups on dictionaries, in the spirit of `dict[key] as? String`.
PLATFORM_EXPORT const Value* lookup(const Dictionary& d, std::string_view key);
[[nodiscard]] PLATFORM_EXPORT std::optional<std::string> stringFor(const Dictionary& d, std::string_view key);
[[nodiscard]] PLATFORM_EXPORT std::optional<int64_t> integerFor(const Dictionary& d, std::string_view key);
[[nodiscard]] PLATFORM_EXPORT std::optional<double> doubleFor(const Dictionary& d, std::string_view key);
[[nodiscard]] PLATFORM_EXPORT std::optional<bool> boolFor(const Dictionary& d, std::string_view key);
PLATFORM_EXPORT const Dictionary* dictionaryFor(const Dictionary& d, std::string_view key);
PLATFORM_EXPORT const Array* arrayFor(const Dictionary& d, std::string_view key);

// The same lookups on exchange dictionaries (`lookup(d, 8775000)`, `stringFor(d, "DF2F")`).
PLATFORM_EXPORT const Value* lookup(const ExchangeDictionary& d, const ExchangeKey& key);
[[nodiscard]] PLATFORM_EXPORT std::optional<std::string> stringFor(const ExchangeDictionary& d, const ExchangeKey& key);
[[nodiscard]] PLATFORM_EXPORT std::optional<int64_t> integerFor(const ExchangeDictionary& d, const ExchangeKey& key);
[[nodiscard]] PLATFORM_EXPORT std::optional<bool> boolFor(const ExchangeDictionary& d, const ExchangeKey& key);
PLATFORM_EXPORT const ExchangeDictionary* exchangeDictionaryFor(const ExchangeDictionary& d, const ExchangeKey& key);
// The key as text: decimal digits for a number (JSON object keys, descriptions).
PLATFORM_EXPORT std::string exchangeKeyText(const ExchangeKey& key);

}  // namespace platform
