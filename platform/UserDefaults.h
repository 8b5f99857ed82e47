#pragma once
// User defaults: a process-wide string-keyed store of small values. In memory; when the host names a file with
// persistTo(), the store is loaded from it (if present) and written back after every change, as JSON.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

class PLATFORM_EXPORT UserDefaults {
 public:
  UserDefaults() = default;
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  static UserDefaults& standard();

  void setBool(const std::string& key, bool value);
  void setInteger(const std::string& key, int64_t value);
  void setDouble(const std::string& key, double value);
  void setString(const std::string& key, const std::string& value);
  void setValue(const std::string& key, const Value& value);
  void remove(const std::string& key);

  // The platform's defaults for missing keys: false, 0, 0.0; a stored number converts to the others.
  bool boolForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  // std::nullopt when missing or not a string.
  [[nodiscard]] std::optional<std::string> stringForKey(const std::string& key) const;
  [[nodiscard]] std::optional<Value> valueForKey(const std::string& key) const;
  bool contains(const std::string& key) const;
  Dictionary dictionaryRepresentation() const;

  // Loads the file if it exists (a damaged file is logged and ignored), then writes every change to it.
  // An empty path stops persisting. Returns false when the file exists but could not be read.
  [[nodiscard]] bool persistTo(const std::string& path);
  // Forgets every value and stops persisting.
  void resetForTesting();

 private:
  void saveLocked() const REQUIRES(mutex_);
  mutable Mutex mutex_;
  Dictionary values_ GUARDED_BY(mutex_);
  std::string path_ GUARDED_BY(mutex_);
};

}  // namespace platform
