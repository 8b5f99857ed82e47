#pragma once
// Pattern-based formatting and parsing of dates with Unicode (UTS #35) patterns on ICU: "yyyy" is the calendar
// year and "YYYY" the week-based year, "SSSS" fractions of a second, and so on. A formatter with no time zone or
// locale of its own follows the device settings of platform::dates (Date.h), which tests can replace.
// A formatter is used by one thread at a time.
#include "platform/PlatformExport.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dates/Date.h"

namespace platform::dates {

class PLATFORM_EXPORT DateFormatter {
 public:
  DateFormatter();
  explicit DateFormatter(std::string pattern);
  ~DateFormatter();
  DateFormatter(DateFormatter&&) noexcept;
  DateFormatter& operator=(DateFormatter&&) noexcept;
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  void setDateFormat(std::string pattern);
  const std::string& dateFormat() const;
  // Lenient parsing lets out-of-range fields roll over; off by default.
  void setLenient(bool lenient);
  // nullopt: the device's current zone / locale.
  void setTimeZone(std::optional<std::string> identifier);
  void setLocale(std::optional<std::string> identifier);
  // Gregorian calendar and ASCII digits whatever the locale prefers (off by default).
  void setGregorianASCII(bool on);

  // The date the whole text denotes, or nullopt when it does not match the pattern. A wall-clock time that the
  // zone skips (a daylight-saving gap) means the first valid instant after it, so a date-only text on a day
  // without a local midnight gives the first instant of that day. A fraction of a second that ends the pattern
  // takes any number of digits and is read to the millisecond, truncated.
  [[nodiscard]] std::optional<Date> date(std::string_view text) const;
  // The date as text. Fractions of a second beyond the millisecond are truncated, never rounded up.
  std::string string(Date date) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off conveniences in the device's zone and locale, Gregorian calendar and ASCII digits
// (for example format(now, "yyMMddHHmmss")).
PLATFORM_EXPORT std::string format(Date date, std::string_view pattern);
PLATFORM_EXPORT std::string format(std::chrono::system_clock::time_point time, std::string_view pattern);
[[nodiscard]] PLATFORM_EXPORT std::optional<Date> parse(std::string_view text, std::string_view pattern);

}  // namespace platform::dates
