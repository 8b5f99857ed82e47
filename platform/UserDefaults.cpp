/*
 * Stores values by key under one mutex and, once a path is set, mirrors them to a JSON file. The
 * typed setters go through setValue, which saves the whole store before it releases the mutex, so
 * the file follows the order of the changes. The typed getters look up the key and convert what
 * they find, falling back to a fixed default. Loading merges the file into memory through
 * fromJson, and saving goes the other way through toJson.
 */
#include "platform/UserDefaults.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Console.h"
#include "platform/Hex.h"

namespace platform {

namespace {

using nlohmann::json;

// Bytes have no JSON form of their own: they are stored as {"$data": "<hex>"}.
constexpr const char* kDataKey = "$data";


// Recurses through arrays and dictionaries, so nested bytes get the same wrapper as top-level
// ones. The accessors are dereferenced without a check because the switch has already fixed the
// type.
json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return *v.boolValue();
    case Value::Type::Integer: return *v.integerValue();
    case Value::Type::Double: return *v.doubleValue();
    case Value::Type::String: return *v.stringValue();
    case Value::Type::Bytes: return json{{kDataKey, toHex(*v.bytesValue(), HexCase::lower)}};
    case Value::Type::Array: {
      json a = json::array();
      for (const Value& e : *v.arrayValue()) a.push_back(toJson(e));
      return a;
    }
    case Value::Type::Dictionary: {
      json o = json::object();
      for (const auto& [k, e] : *v.dictionaryValue()) o[k] = toJson(e);
      return o;
    }
    case Value::Type::Object: return nullptr;  // live objects are not persisted
    case Value::Type::ExchangeDictionary: {
      json o = json::object();
      // JSON keys are text, so an integer key 57 is written as "57". The result reads back as a
      // plain Dictionary, not as an ExchangeDictionary.
      for (const auto& [k, e] : *v.exchangeDictionaryValue()) o[exchangeKeyText(k)] = toJson(e);
      return o;
    }
  }
  return nullptr;
}

Value fromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<int64_t>());
    // The parser reports integers without a minus sign as unsigned, so a stored 5 comes back
    // through this case and a stored -5 through the one above.
    case json::value_t::number_unsigned: return Value(static_cast<int64_t>(j.get<uint64_t>()));
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array: {
      Array a;
      for (const json& e : j) a.push_back(fromJson(e));
      return Value(std::move(a));
    }
    case json::value_t::object: {
      // Only an object whose single member is the marker with a string counts as bytes: {"$data":
      // "0aff"} gives 0x0A, 0xFF. If the string is not valid hex, the object is kept as an
      // ordinary dictionary.
      if (j.size() == 1 && j.contains(kDataKey) && j[kDataKey].is_string()) {
        if (auto bytes = fromHex(j[kDataKey].get<std::string>())) return Value(std::move(*bytes));
      }
      Dictionary d;
      for (const auto& [k, e] : j.items()) d.emplace(k, fromJson(e));
      return Value(std::move(d));
    }
    default: return Value();
  }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static auto* defaults = new UserDefaults;  // never destroyed: a driver's threads may still use it during exit
  return *defaults;
}

void UserDefaults::setBool(const std::string& key, bool value) { setValue(key, Value(value)); }
void UserDefaults::setInteger(const std::string& key, int64_t value) { setValue(key, Value(value)); }
void UserDefaults::setDouble(const std::string& key, double value) { setValue(key, Value(value)); }
void UserDefaults::setString(const std::string& key, const std::string& value) { setValue(key, Value(value)); }

// Saves even when the new value equals the old one, so each call costs a full write of the file
// while a path is set.
void UserDefaults::setValue(const std::string& key, const Value& value) {
  MutexLock guard(mutex_);
  values_[key] = value;
  saveLocked();
}

void UserDefaults::remove(const std::string& key) {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  // A missing key changes nothing, so the file is not rewritten.
  if (it == values_.end()) return;
  values_.erase(it);
  saveLocked();
}

// Numbers are true when they are not zero. Strings are compared with a fixed list and case
// matters: "yes" is true, while "Yes" and "2" are false. Bytes and containers read as false.
bool UserDefaults::boolForKey(const std::string& key) const {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  const Value& v = it->second;
  if (const bool* b = v.boolValue()) return *b;
  if (const int64_t* i = v.integerValue()) return *i != 0;
  if (const double* d = v.doubleValue()) return *d != 0.0;
  if (const std::string* s = v.stringValue()) return *s == "YES" || *s == "yes" || *s == "true" || *s == "1";
  return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  const Value& v = it->second;
  if (const int64_t* i = v.integerValue()) return *i;
  if (const bool* b = v.boolValue()) return *b ? 1 : 0;
  // Drops the fraction, so 7.9 reads as 7.
  if (const double* d = v.doubleValue()) return static_cast<int64_t>(*d);
  if (const std::string* s = v.stringValue()) {
    // stoll reads a leading number and ignores what follows, so "12abc" gives 12. It throws when
    // there is no number or when it does not fit, and both cases become 0.
    try {
      return static_cast<int64_t>(std::stoll(*s));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return 0.0;
  const Value& v = it->second;
  if (const double* d = v.doubleValue()) return *d;
  if (const int64_t* i = v.integerValue()) return static_cast<double>(*i);
  if (const bool* b = v.boolValue()) return *b ? 1.0 : 0.0;
  if (const std::string* s = v.stringValue()) {
    // Same rule as for integers: "2.5x" gives 2.5, and text without a leading number gives 0.0.
    try {
      return std::stod(*s);
    } catch (...) {
      return 0.0;
    }
  }
  return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Unlike the numeric getters this one does not convert: a stored 5 gives no value rather than
  // "5".
  if (const std::string* s = it->second.stringValue()) return *s;
  return std::nullopt;
}

std::optional<Value> UserDefaults::valueForKey(const std::string& key) const {
  MutexLock guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::contains(const std::string& key) const {
  MutexLock guard(mutex_);
  return values_.find(key) != values_.end();
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  MutexLock guard(mutex_);
  return values_;
}

bool UserDefaults::persistTo(const std::string& path) {
  MutexLock guard(mutex_);
  // Set before the file is read, so persisting is on whatever the outcome below. After a damaged
  // file the next change replaces it with the values held in memory.
  path_ = path;
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // nothing stored yet
  std::stringstream text;
  text << in.rdbuf();
  // The last argument turns exceptions off: bad input yields a discarded value, which is tested
  // next.
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Console::log("UserDefaults: ignoring an unreadable defaults file");
    return false;
  }
  // Merges rather than replaces: a key in the file overwrites the one in memory, and other keys in
  // memory stay. Nothing is written back until the next change.
  for (const auto& [k, e] : j.items()) values_[k] = fromJson(e);
  return true;
}

// Clears memory and the path without saving, so an existing file keeps its contents.
void UserDefaults::resetForTesting() {
  MutexLock guard(mutex_);
  values_.clear();
  path_.clear();
}

// The caller must hold the mutex. Failures are logged and not reported to the setter, and the
// value in memory stays changed. Logging under this mutex fixes the lock order: the store first,
// then the console.
void UserDefaults::saveLocked() const {
  if (path_.empty()) return;
  json o = json::object();
  for (const auto& [k, v] : values_) o[k] = toJson(v);
  // Write beside the file and rename over it, so a crash mid-write never leaves a truncated store.
  const std::string tmp = path_ + ".tmp";
  {
    // The inner scope ends the stream's life, which flushes and closes the temporary file before
    // it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      Console::log("UserDefaults: cannot write the defaults file");
      return;
    }
    out << o.dump(2);
    if (!out) {
      Console::log("UserDefaults: cannot write the defaults file");
      return;
    }
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) Console::log("UserDefaults: cannot replace the defaults file");
}

}  // namespace platform
