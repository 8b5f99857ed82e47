#pragma once
// Points in time and the device's date settings (time zone and locale), which tests replace.
#include "platform/PlatformExport.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::dates {

// A point in time to the microsecond. Microseconds rather than the system clock's nanoseconds, so that the dates
// business systems use as "forever" (9999-12-31) fit: the range is some 292,000 years either side of 1970.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// A clock reading as a Date (fractions below the microsecond dropped).
inline Date toDate(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::microseconds>(time);
}

// Seconds since 1970-01-01T00:00:00Z, and back. Values beyond the range of a Date saturate at its ends.
PLATFORM_EXPORT double secondsSince1970(Date date);
PLATFORM_EXPORT Date dateFromSeconds(double seconds);

// The device's current time zone (an IANA identifier such as "America/Sao_Paulo") and locale ("en_US").
// Empty means the process's own settings. Formatters that set no zone or locale of their own follow these.
PLATFORM_EXPORT void setDefaultTimeZone(std::string identifier);
PLATFORM_EXPORT void setDefaultLocale(std::string identifier);
PLATFORM_EXPORT std::string defaultTimeZone();
PLATFORM_EXPORT std::string defaultLocale();
// Changes with every setting, so cached formatters know to rebuild.
PLATFORM_EXPORT uint64_t settingsGeneration();

// Replaces the device settings for a scope (tests); restores the previous ones on destruction.
class PLATFORM_EXPORT ScopedDeviceSettings {
 public:
  explicit ScopedDeviceSettings(std::optional<std::string> timeZone, std::optional<std::string> locale = {});
  ~ScopedDeviceSettings();
  ScopedDeviceSettings(const ScopedDeviceSettings&) = delete;
  ScopedDeviceSettings& operator=(const ScopedDeviceSettings&) = delete;

 private:
  std::string savedTimeZone_;
  std::string savedLocale_;
};

}  // namespace platform::dates
