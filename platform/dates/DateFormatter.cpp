#include "platform/dates/DateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

namespace platform::dates {

namespace {

icu::TimeZone* makeZone(const std::optional<std::string>& own) {
  const std::string id = own ? *own : defaultTimeZone();
  if (id.empty()) return icu::TimeZone::createDefault();
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id));
}

icu::Locale makeLocale(const std::optional<std::string>& own, bool gregorianASCII) {
  const std::string id = own ? *own : defaultLocale();
  icu::Locale locale = id.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(id.c_str());
  if (gregorianASCII) {
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    status = U_ZERO_ERROR;
    locale.setKeywordValue("numbers", "latn", status);
  }
  return locale;
}

// Zone fields (z, Z, O, v, V, X, x) outside quoted literals: the text then carries its own offset.
bool patternHasZone(const std::string& pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && (c == 'z' || c == 'Z' || c == 'O' || c == 'v' || c == 'V' || c == 'X' || c == 'x')) {
      return true;
    }
  }
  return false;
}

UDate toUDate(Date date) {
  using namespace std::chrono;
  // Floor to whole milliseconds: a time just before a second boundary must not round up into the next second.
  return static_cast<double>(floor<milliseconds>(date.time_since_epoch()).count());
}

// nullopt for instants beyond the range of a Date (ICU reaches far further).
std::optional<Date> fromUDate(UDate ms) {
  using namespace std::chrono;
  const double micros = std::floor(ms) * 1000.0;
  if (!(micros < 9223372036854775808.0) || micros < -9223372036854775808.0) return std::nullopt;
  return Date(microseconds(static_cast<int64_t>(micros)));
}

// ICU's date parser divides by a power of ten sized by the digits it reads and faults (SIGFPE) on runs of some 35
// digits or more. No date needs that many, so texts with a long run of digits, counted across the separators a
// number parser might skip, are refused before ICU sees them.
constexpr int kMaxDigitRun = 24;

bool hasOverlongDigitRun(const icu::UnicodeString& text) {
  int run = 0;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (u_isdigit(c)) {
      if (++run > kMaxDigitRun) return true;
    } else if (c == ',' || c == '.' || c == '\'' || c == ' ' || c == 0x00A0 || c == 0x2009 || c == 0x202F ||
               c == 0x066B || c == 0x066C) {
      continue;
    } else {
      run = 0;
    }
  }
  return false;
}

}  // namespace

struct DateFormatter::Impl {
  std::string pattern;
  bool lenient = false;
  std::optional<std::string> timeZone;
  std::optional<std::string> locale;
  bool gregorianASCII = false;

  // Built on demand; rebuilt after a setting or the device settings change.
  uint64_t builtFor = 0;
  std::unique_ptr<icu::SimpleDateFormat> zoned;
  std::unique_ptr<icu::SimpleDateFormat> utc;  // parses wall-clock fields without daylight-saving gaps
  std::unique_ptr<icu::Calendar> wallClock;    // turns those fields into an instant in the zone

  void invalidate() { builtFor = 0; }

  bool build() {
    const uint64_t generation = settingsGeneration();
    if (zoned && builtFor == generation) return true;
    zoned.reset();
    utc.reset();
    wallClock.reset();
    const icu::Locale loc = makeLocale(locale, gregorianASCII);
    const icu::UnicodeString icuPattern = icu::UnicodeString::fromUTF8(pattern);
    UErrorCode status = U_ZERO_ERROR;
    auto z = std::make_unique<icu::SimpleDateFormat>(icuPattern, loc, status);
    auto u = std::make_unique<icu::SimpleDateFormat>(icuPattern, loc, status);
    if (U_FAILURE(status)) return false;
    z->adoptTimeZone(makeZone(timeZone));
    z->setLenient(lenient);
    u->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    u->setLenient(lenient);
    std::unique_ptr<icu::Calendar> cal(new icu::GregorianCalendar(makeZone(timeZone), loc, status));
    if (U_FAILURE(status)) return false;
    cal->setLenient(true);
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    zoned = std::move(z);
    utc = std::move(u);
    wallClock = std::move(cal);
    builtFor = generation;
    return true;
  }
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}
DateFormatter::DateFormatter(std::string pattern) : DateFormatter() { impl_->pattern = std::move(pattern); }
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

void DateFormatter::setDateFormat(std::string pattern) {
  impl_->pattern = std::move(pattern);
  impl_->invalidate();
}
const std::string& DateFormatter::dateFormat() const { return impl_->pattern; }
void DateFormatter::setLenient(bool lenient) {
  impl_->lenient = lenient;
  impl_->invalidate();
}
void DateFormatter::setTimeZone(std::optional<std::string> identifier) {
  impl_->timeZone = std::move(identifier);
  impl_->invalidate();
}
void DateFormatter::setLocale(std::optional<std::string> identifier) {
  impl_->locale = std::move(identifier);
  impl_->invalidate();
}
void DateFormatter::setGregorianASCII(bool on) {
  impl_->gregorianASCII = on;
  impl_->invalidate();
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
  if (!impl_->build()) return std::nullopt;
  if (text.size() > 256) return std::nullopt;  // no date pattern yields text this long
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (hasOverlongDigitRun(input)) return std::nullopt;
  if (patternHasZone(impl_->pattern)) {
    icu::ParsePosition position(0);
    const UDate parsed = impl_->zoned->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return fromUDate(parsed);
  }
  // Read the wall-clock fields in UTC, where every wall time exists, then place them in the zone.
  icu::ParsePosition position(0);
  const UDate wall = impl_->utc->parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar fields(icu::TimeZone::getGMT()->clone(), status);
  fields.setTime(wall, status);
  icu::Calendar& cal = *impl_->wallClock;
  cal.clear();
  cal.set(UCAL_EXTENDED_YEAR, fields.get(UCAL_EXTENDED_YEAR, status));
  cal.set(UCAL_MONTH, fields.get(UCAL_MONTH, status));
  cal.set(UCAL_DATE, fields.get(UCAL_DATE, status));
  cal.set(UCAL_HOUR_OF_DAY, fields.get(UCAL_HOUR_OF_DAY, status));
  cal.set(UCAL_MINUTE, fields.get(UCAL_MINUTE, status));
  cal.set(UCAL_SECOND, fields.get(UCAL_SECOND, status));
  cal.set(UCAL_MILLISECOND, fields.get(UCAL_MILLISECOND, status));
  const UDate instant = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(instant);
}

std::string DateFormatter::string(Date date) const {
  if (!impl_->build()) return {};
  icu::UnicodeString out;
  impl_->zoned->format(toUDate(date), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string format(std::chrono::system_clock::time_point time, std::string_view pattern) {
  return format(toDate(time), pattern);
}

std::string format(Date date, std::string_view pattern) {
  DateFormatter formatter{std::string(pattern)};
  formatter.setGregorianASCII(true);
  return formatter.string(date);
}

std::optional<Date> parse(std::string_view text, std::string_view pattern) {
  DateFormatter formatter{std::string(pattern)};
  formatter.setGregorianASCII(true);
  return formatter.date(text);
}

}  // namespace platform::dates
