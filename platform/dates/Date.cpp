/*
 * Converts between Date and seconds since 1970, and keeps one process-wide time zone and locale
 * behind a mutex. Each setter stores its value and advances a counter under that lock, and code
 * that caches by the counter compares it to notice a change. A scoped object saves both values,
 * then restores them through the same setters.
 */
#include "platform/dates/Date.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace platform::dates {

namespace {
struct Settings {
  std::mutex mutex;
  std::string timeZone;
  std::string locale;
  // Starts at 1, so a cache can use 0 to mean "not built yet".
  std::atomic<uint64_t> generation{1};
};
Settings& settings() {
  static Settings s;
  return s;
}
}  // namespace

double secondsSince1970(Date date) {
  using namespace std::chrono;
  return duration<double>(date.time_since_epoch()).count();
}

Date dateFromSeconds(double seconds) {
  using namespace std::chrono;
  // Floor rounds towards the past on both sides of 1970: -0.0000015 s becomes -2 microseconds.
  const double micros = std::floor(seconds * 1e6);
  // 2^63 is exact as a double; anything at or beyond it (or NaN) does not fit.
  if (!(micros < 9223372036854775808.0)) return Date::max();
  if (micros < -9223372036854775808.0) return Date::min();
  return Date(microseconds(static_cast<int64_t>(micros)));
}

void setDefaultTimeZone(std::string identifier) {
  std::lock_guard lock(settings().mutex);
  settings().timeZone = std::move(identifier);
  settings().generation++;
}

void setDefaultLocale(std::string identifier) {
  std::lock_guard lock(settings().mutex);
  settings().locale = std::move(identifier);
  settings().generation++;
}

std::string defaultTimeZone() {
  std::lock_guard lock(settings().mutex);
  return settings().timeZone;
}

std::string defaultLocale() {
  std::lock_guard lock(settings().mutex);
  return settings().locale;
}

uint64_t settingsGeneration() { return settings().generation.load(); }

ScopedDeviceSettings::ScopedDeviceSettings(std::optional<std::string> timeZone, std::optional<std::string> locale)
    : savedTimeZone_(defaultTimeZone()), savedLocale_(defaultLocale()) {
  if (timeZone) setDefaultTimeZone(*timeZone);
  if (locale) setDefaultLocale(*locale);
}

ScopedDeviceSettings::~ScopedDeviceSettings() {
  // Restoring also advances the counter, so nested scopes must end in reverse order.
  setDefaultTimeZone(savedTimeZone_);
  setDefaultLocale(savedLocale_);
}

}  // namespace platform::dates
