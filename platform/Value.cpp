/*
 * Reads, converts, prints and compares a value built on a variant. The pointer accessors give null
 * unless the value holds exactly the type asked for, and the converting methods build on them to
 * move between booleans, integers and doubles, but not to or from strings. Look-ups by key or
 * index report a miss as null or no value instead of throwing. Printing and comparing switch on
 * the type first and then dereference the matching accessor, recursing into containers.
 */
#include "platform/Value.h"

#include <cmath>
#include <cstdio>

#include "platform/Hex.h"

namespace platform {

// Defined here so the class's type information lives once, in this library.
Object::~Object() = default;

// Containers sit in the variant inside a box, so the accessor unwraps it. The pointer refers into
// this value: it must not be used after the value is destroyed or assigned another type.
const Array* Value::arrayValue() const {
  const auto* box = std::get_if<detail::Box<Array>>(&v_);
  return box ? &box->get() : nullptr;
}
const Dictionary* Value::dictionaryValue() const {
  const auto* box = std::get_if<detail::Box<Dictionary>>(&v_);
  return box ? &box->get() : nullptr;
}
// The non-const form lets a caller edit the container in place. It does not turn another type into
// an array; that gives null.
Array* Value::arrayValue() {
  auto* box = std::get_if<detail::Box<Array>>(&v_);
  return box ? &box->get() : nullptr;
}
Dictionary* Value::dictionaryValue() {
  auto* box = std::get_if<detail::Box<Dictionary>>(&v_);
  return box ? &box->get() : nullptr;
}

const ExchangeDictionary* Value::exchangeDictionaryValue() const {
  const auto* box = std::get_if<detail::Box<ExchangeDictionary>>(&v_);
  return box ? &box->get() : nullptr;
}
ExchangeDictionary* Value::exchangeDictionaryValue() {
  auto* box = std::get_if<detail::Box<ExchangeDictionary>>(&v_);
  return box ? &box->get() : nullptr;
}

// Returns a shared owner rather than a raw pointer, so the object stays alive while the caller
// holds the result, even if this value goes away.
std::shared_ptr<Object> Value::objectValue() const {
  const auto* object = std::get_if<std::shared_ptr<Object>>(&v_);
  return object ? *object : nullptr;
}

std::optional<int64_t> Value::asInteger() const {
  if (const auto* i = integerValue()) return *i;
  if (const auto* b = boolValue()) return *b ? 1 : 0;
  // The fraction is dropped: 2.9 gives 2 and -2.9 gives -2. The lower bound is -2^63, which fits
  // and is included. The upper bound is 2^63, one more than the largest int64_t, so it is
  // excluded. NaN and the infinities give no value.
  if (const auto* d = doubleValue()) {
    // Only values that fit; the conversion of anything else is undefined.
    if (std::isfinite(*d) && *d >= -9.2233720368547758e18 && *d < 9.2233720368547758e18)
      return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (const auto* d = doubleValue()) return *d;
  // Integers beyond 2^53 may be rounded, since a double has 53 bits of precision.
  if (const auto* i = integerValue()) return static_cast<double>(*i);
  if (const auto* b = boolValue()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<bool> Value::asBool() const {
  if (const auto* b = boolValue()) return *b;
  if (const auto* i = integerValue()) return *i != 0;
  // NaN compares unequal to zero, so it reads as true.
  if (const auto* d = doubleValue()) return *d != 0.0;
  return std::nullopt;
}

// Numbers and booleans are not turned into text here; description() does that for display.
std::optional<std::string> Value::asString() const {
  if (const auto* s = stringValue()) return *s;
  return std::nullopt;
}

// A value that is not a dictionary and a key that is absent both give null. The pointer refers
// into the dictionary, so removing that entry invalidates it.
const Value* Value::find(std::string_view key) const {
  const auto* d = dictionaryValue();
  if (d == nullptr) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

const Value* Value::at(size_t index) const {
  const auto* a = arrayValue();
  // The type test comes first because the size can only be read from an array. An index equal to
  // the size is already out of range.
  if (a == nullptr || index >= a->size()) return nullptr;
  return &(*a)[index];
}

namespace {
// Escapes quotes and backslashes only, so a"b becomes "a\"b". Line breaks and other control
// characters pass through unchanged, which means the result is not always valid JSON.
void quote(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
}  // namespace

std::string Value::description() const {
  std::string out;
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return *boolValue() ? "true" : "false";
    case Type::Integer: return std::to_string(*integerValue());
    case Type::Double: {
      char buf[64];
      // Seventeen significant digits are enough to tell any two doubles apart, at the price of
      // long output: 0.1 prints as 0.10000000000000001. A whole number such as 1.0 prints as 1,
      // just like an integer.
      std::snprintf(buf, sizeof buf, "%.17g", *doubleValue());
      return buf;
    }
    case Type::String: quote(out, *stringValue()); return out;
    case Type::Bytes: {
      // The bytes 0x0A, 0xFF print as <0aff>, without quotes, so they differ from a string with
      // the same characters.
      return "<" + toHex(*bytesValue(), HexCase::lower) + ">";
    }
    case Type::Array: {
      out = "[";
      bool first = true;
      for (const auto& v : *arrayValue()) {
        // The separator goes before each element except the first, so an empty array prints as []
        // and there is no trailing comma.
        if (!first) out += ",";
        first = false;
        out += v.description();
      }
      return out + "]";
    }
    case Type::Dictionary: {
      out = "{";
      bool first = true;
      for (const auto& [k, v] : *dictionaryValue()) {
        if (!first) out += ",";
        first = false;
        quote(out, k);
        out += ":";
        out += v.description();
      }
      return out + "}";
    }
    case Type::Object: return "<" + objectValue()->className() + ">";
    case Type::ExchangeDictionary: {
      out = "{";
      bool first = true;
      for (const auto& [k, v] : *exchangeDictionaryValue()) {
        if (!first) out += ",";
        first = false;
        // Text keys are quoted and integer keys are not, which keeps "5" and 5 apart in the
        // output.
        if (const auto* text = std::get_if<std::string>(&k)) {
          quote(out, *text);
        } else {
          out += exchangeKeyText(k);
        }
        out += ":";
        out += v.description();
      }
      return out + "}";
    }
  }
  return out;
}

bool operator==(const Value& a, const Value& b) {
  // Values of different types are never equal, so the integer 1 differs from the double 1.0. This
  // test also ensures that both accessors below return non-null for the same case.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return *a.boolValue() == *b.boolValue();
    case Value::Type::Integer: return *a.integerValue() == *b.integerValue();
    // Plain double comparison: NaN is not equal to itself, and neither is a container that holds
    // one, while 0.0 equals -0.0.
    case Value::Type::Double: return *a.doubleValue() == *b.doubleValue();
    case Value::Type::String: return *a.stringValue() == *b.stringValue();
    case Value::Type::Bytes: return *a.bytesValue() == *b.bytesValue();
    case Value::Type::Array: return *a.arrayValue() == *b.arrayValue();
    case Value::Type::Dictionary: return *a.dictionaryValue() == *b.dictionaryValue();
    // Compares identity, not content: two separate objects with the same state are unequal.
    case Value::Type::Object: return a.objectValue() == b.objectValue();
    case Value::Type::ExchangeDictionary: return *a.exchangeDictionaryValue() == *b.exchangeDictionaryValue();
  }
  return false;
}

// The typed helpers below start from this pointer, which refers into the dictionary passed in.
// That dictionary has to outlive the pointer.
const Value* lookup(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}
std::optional<std::string> stringFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  // A missing key and a value of another type give the same empty result; a caller that must tell
  // them apart uses lookup.
  return v ? v->asString() : std::nullopt;
}
std::optional<int64_t> integerFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  // Follows the conversions of asInteger, so a stored true reads as 1 and a stored "1" gives no
  // value.
  return v ? v->asInteger() : std::nullopt;
}
std::optional<double> doubleFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  return v ? v->asDouble() : std::nullopt;
}
std::optional<bool> boolFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  return v ? v->asBool() : std::nullopt;
}
const Dictionary* dictionaryFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  // Returns a view into the outer dictionary, not a copy, so nested look-ups cost no allocation
  // but depend on the outer one staying unchanged.
  return v ? v->dictionaryValue() : nullptr;
}
const Array* arrayFor(const Dictionary& d, std::string_view key) {
  const Value* v = lookup(d, key);
  return v ? v->arrayValue() : nullptr;
}

// The same look-up for dictionaries whose keys are either text or integers. The key has to hold
// the right alternative: text "5" is not the integer 5.
const Value* lookup(const ExchangeDictionary& d, const ExchangeKey& key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}
std::optional<std::string> stringFor(const ExchangeDictionary& d, const ExchangeKey& key) {
  const Value* v = lookup(d, key);
  return v ? v->asString() : std::nullopt;
}
std::optional<int64_t> integerFor(const ExchangeDictionary& d, const ExchangeKey& key) {
  const Value* v = lookup(d, key);
  return v ? v->asInteger() : std::nullopt;
}
std::optional<bool> boolFor(const ExchangeDictionary& d, const ExchangeKey& key) {
  const Value* v = lookup(d, key);
  return v ? v->asBool() : std::nullopt;
}
const ExchangeDictionary* exchangeDictionaryFor(const ExchangeDictionary& d, const ExchangeKey& key) {
  const Value* v = lookup(d, key);
  return v ? v->exchangeDictionaryValue() : nullptr;
}
// The key's kind is lost: the integer 57 and the text "57" both give "57", so the result cannot be
// turned back into a key without knowing which it was.
std::string exchangeKeyText(const ExchangeKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  return std::to_string(std::get<int64_t>(key));
}

}  // namespace platform
