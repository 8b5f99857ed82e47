/*
 * Reads and writes internet timestamps by hand, independent of locale and device time zone.
 * Parsing moves one position through the text from left to right, with small helpers that advance
 * it only on success, then checks the field ranges and converts local time to UTC. Formatting goes
 * the other way, splitting an instant into a UTC day and a time of day.
 */
#include "platform/dates/ISO8601.h"

#include <chrono>
#include <cstdio>

namespace platform::dates {

namespace {

// Reads exactly n ASCII digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure both pos and out keep their old values; callers use at most four digits, so value
  // cannot overflow.
  if (pos + n > s.size()) return false;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  out = value;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view s, bool fractionalSeconds) {
  using namespace std::chrono;
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day) || !expect(s, pos, 'T') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  microseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    if (!fractionalSeconds) return std::nullopt;
    ++pos;
    const size_t start = pos;
    int64_t micros = 0;
    // Weight of the first fraction digit in microseconds: ".345" gives 300000 + 40000 + 5000 =
    // 345000.
    int64_t scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      micros += (s[pos] - '0') * scale;  // digits past the microsecond are dropped (scale reaches 0)
      scale /= 10;
      ++pos;
    }
    // A point with no digit after it, as in "12.Z", is refused.
    if (pos == start) return std::nullopt;
    fraction = microseconds(micros);
  } else if (fractionalSeconds) {
    return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh)) return std::nullopt;
    // The colon is optional, so "+0100" and "+01:00" both give 60 minutes.
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (!digits(s, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // Digits alone don't make a date: ok() refuses 2019-02-29, and a leap second written as 60 is
  // refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto local = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
  // The offset is how far local time is ahead of UTC, so it is subtracted: 10:11:12+01:00 is
  // 09:11:12Z.
  const auto instant = local - minutes{offsetMinutes};
  return Date(duration_cast<microseconds>(instant.time_since_epoch()) + fraction);
}

std::string formatISO8601(Date date, bool fractionalSeconds) {
  using namespace std::chrono;
  // Floor, not truncation towards zero, keeps the time of day non-negative before 1970: one
  // microsecond before the epoch prints as 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(date.time_since_epoch());
  const auto dayPoint = floor<days>(sys_time<milliseconds>(ms));
  const year_month_day ymd{dayPoint};
  const hh_mm_ss<milliseconds> time{ms - dayPoint.time_since_epoch()};
  char buffer[40];
  if (fractionalSeconds) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
  }
  return buffer;
}

}  // namespace platform::dates
