#include "platform/dates/DateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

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

// A pattern made only of fixed-width numeric fields (yyyy MM dd HH mm ss S...) and punctuation, such as
// "yyyy-MM-dd HH:mm:ss.SSSS". Text of exactly that shape with in-range fields is read by hand: it is what ICU's
// parser would read, without its cost. Anything else goes to ICU.
struct FixedShape {
  struct Step {
    char field = 0;  // 'y', 'M', 'd', 'H', 'm', 's', 'S', or 0 for a literal
    int width = 0;
    char literal = 0;
  };
  std::vector<Step> steps;

  static std::optional<FixedShape> of(const std::string& pattern) {
    static constexpr std::string_view kFields = "yMdHmsS";
    static constexpr std::string_view kLiterals = "-: .,/";
    FixedShape shape;
    for (size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      if (kFields.find(c) != std::string_view::npos) {
        const bool fits = c == 'y' ? run == 4 : c == 'S' ? run <= 9 : run == 2;
        if (!fits) return std::nullopt;
        shape.steps.push_back({c, static_cast<int>(run), 0});
      } else if (kLiterals.find(c) != std::string_view::npos) {
        for (size_t k = 0; k < run; ++k) shape.steps.push_back({0, 0, c});
      } else {
        return std::nullopt;
      }
      i += run;
    }
    return shape;
  }

  struct Fields {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  };

  // The fields of `text`, or nullopt when it is not exactly this shape or a field is out of range.
  std::optional<Fields> read(std::string_view text) const {
    Fields f;
    size_t pos = 0;
    for (const Step& step : steps) {
      if (step.field == 0) {
        if (pos >= text.size() || text[pos] != step.literal) return std::nullopt;
        ++pos;
        continue;
      }
      if (pos + static_cast<size_t>(step.width) > text.size()) return std::nullopt;
      int value = 0;
      for (int k = 0; k < step.width; ++k) {
        const char c = text[pos + static_cast<size_t>(k)];
        if (c < '0' || c > '9') return std::nullopt;
        // Fractions keep their first three digits: ICU reads fractions of a second to the millisecond.
        if (step.field != 'S' || k < 3) value = value * 10 + (c - '0');
      }
      pos += static_cast<size_t>(step.width);
      switch (step.field) {
        case 'y': f.year = value; break;
        case 'M': f.month = value; break;
        case 'd': f.day = value; break;
        case 'H': f.hour = value; break;
        case 'm': f.minute = value; break;
        case 's': f.second = value; break;
        default:
          for (int k = step.width; k < 3; ++k) value *= 10;
          f.millisecond = value;
          break;
      }
    }
    if (pos != text.size()) return std::nullopt;
    using namespace std::chrono;
    // The Gregorian calendar only (ICU switches to the Julian one before October 1582).
    const year_month_day ymd{std::chrono::year{f.year}, std::chrono::month{static_cast<unsigned>(f.month)},
                             std::chrono::day{static_cast<unsigned>(f.day)}};
    if (f.year < 1600 || !ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    return f;
  }
};

// A fraction of a second that ends the pattern ("ss.SSSS"): the literal before it and how many of its digits a
// parse needs. ICU reads such a fraction as one number and divides it by a power of ten sized by its digit count,
// which overflows from ten digits on (a 20-digit fraction gave another instant), while a Date read through a
// pattern keeps milliseconds only. So the digits past the pattern's width (and past the millisecond) are dropped
// before the text is read: truncated, never carried into the next second.
struct TrailingFraction {
  char separator = 0;
  size_t keep = 0;

  static std::optional<TrailingFraction> of(const std::string& pattern) {
    size_t start = pattern.size();
    while (start > 0 && pattern[start - 1] == 'S') --start;
    const size_t width = pattern.size() - start;
    if (width == 0 || start == 0) return std::nullopt;
    const char separator = pattern[start - 1];
    const bool quoted = std::count(pattern.begin(), pattern.end(), '\'') % 2 != 0;
    if (quoted || separator == '\'' || std::isalpha(static_cast<unsigned char>(separator))) return std::nullopt;
    return TrailingFraction{separator, std::clamp<size_t>(width, 3, 9)};
  }

  std::string_view cut(std::string_view text) const {
    size_t start = text.size();
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == 0 || text[start - 1] != separator || text.size() - start <= keep) return text;
    return text.substr(0, start + keep);
  }
};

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
  std::optional<FixedShape> shape;             // with gregorianASCII, for patterns of fixed-width numbers only
  std::optional<TrailingFraction> fraction;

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
    shape = gregorianASCII && !patternHasZone(pattern) ? FixedShape::of(pattern) : std::nullopt;
    fraction = TrailingFraction::of(pattern);
    builtFor = generation;
    return true;
  }

  // Places wall-clock fields in the zone (a skipped wall time means the next valid instant).
  std::optional<Date> place(int32_t extendedYear, int32_t month0, int32_t day, int32_t hour, int32_t minute,
                            int32_t second, int32_t millisecond) {
    icu::Calendar& cal = *wallClock;
    cal.clear();
    cal.set(UCAL_EXTENDED_YEAR, extendedYear);
    cal.set(UCAL_MONTH, month0);
    cal.set(UCAL_DATE, day);
    cal.set(UCAL_HOUR_OF_DAY, hour);
    cal.set(UCAL_MINUTE, minute);
    cal.set(UCAL_SECOND, second);
    cal.set(UCAL_MILLISECOND, millisecond);
    UErrorCode status = U_ZERO_ERROR;
    const UDate instant = cal.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(instant);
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
  if (impl_->fraction) text = impl_->fraction->cut(text);
  if (text.size() > 256) return std::nullopt;  // no date pattern yields text this long
  if (impl_->shape) {
    if (const auto f = impl_->shape->read(text)) {
      return impl_->place(f->year, f->month - 1, f->day, f->hour, f->minute, f->second, f->millisecond);
    }
  }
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
  const int32_t year = fields.get(UCAL_EXTENDED_YEAR, status);
  const int32_t month = fields.get(UCAL_MONTH, status);
  const int32_t day = fields.get(UCAL_DATE, status);
  const int32_t hour = fields.get(UCAL_HOUR_OF_DAY, status);
  const int32_t minute = fields.get(UCAL_MINUTE, status);
  const int32_t second = fields.get(UCAL_SECOND, status);
  const int32_t millisecond = fields.get(UCAL_MILLISECOND, status);
  if (U_FAILURE(status)) return std::nullopt;
  return impl_->place(year, month, day, hour, minute, second, millisecond);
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
