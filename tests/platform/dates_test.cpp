/*
 * Checks the date formatter, the format and parse helpers and the ISO 8601 functions against known
 * instants, written as seconds since 1970 and turned into dates by at(). Tests that depend on a
 * zone or locale hold a ScopedDeviceSettings for as long as they need it, so the machine's own
 * settings do not decide the result. Parsing yields an optional, where no value means the text was
 * refused. The last test compares two ways of reading the same text instead of using fixed
 * answers.
 */
#include <gtest/gtest.h>

#include "platform/dates/DateFormatter.h"
#include "platform/dates/ISO8601.h"

using namespace platform::dates;
using namespace std::chrono;

namespace {
Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
}  // namespace

// "yy" is the calendar year and "YY" the year that the week belongs to. US weeks start on Sunday
// and week 1 is the one holding January 1, so the last days of December can already count to the
// next year.
TEST(Dates, WeekYearAndCalendarYearDifferAroundNewYear) {
  ScopedDeviceSettings device("UTC", "en_US");
  struct Case {
    int64_t epoch;
    const char* yy;
    const char* YY;
  } cases[] = {
      {1546214400, "18", "19"},  // Mon 2018-12-31: already in week 1 of 2019
      {1546300800, "19", "19"},  // Tue 2019-01-01
      {1514678400, "17", "18"},  // Sun 2017-12-31: first day of week 1 of 2018
      {1560000000, "19", "19"},  // mid-year
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(at(c.epoch), "yy"), c.yy) << c.epoch;
    EXPECT_EQ(format(at(c.epoch), "YY"), c.YY) << c.epoch;
  }
  // Week rules are the locale's: under ISO weeks (Monday first, four days minimum) Fri 2021-01-01 still belongs
  // to the last week of 2020, while US weeks put it in week 1 of 2021.
  EXPECT_EQ(format(at(1609459200), "YYYY"), "2021");
  // Laid over the first settings, which are still alive; the two are destroyed in reverse order.
  ScopedDeviceSettings iso("UTC", "en_GB");
  // The ISO week of that Friday runs from Monday December 28 to Sunday January 3. Three of its
  // days lie in 2021, one short of the four needed, so it stays with 2020.
  EXPECT_EQ(format(at(1609459200), "YYYY"), "2020");
  EXPECT_EQ(format(at(1609459200), "yyyy"), "2021");
}

TEST(Dates, CompactWallTimeFollowsTheInjectedZone) {
  // The pattern has no fraction, so the 999 ms must vanish and not round the seconds up to 01.
  const Date t = at(1546300800) + milliseconds(999);  // 2019-01-01T00:00:00.999Z
  {
    ScopedDeviceSettings device("UTC");
    EXPECT_EQ(format(t, "yyMMddHHmmss"), "190101000000");
  }
  {
    ScopedDeviceSettings device("America/New_York");
    // New York is five hours behind in winter: midnight UTC is 19:00 on the day before, which
    // changes the year, month and day as well.
    EXPECT_EQ(format(t, "yyMMddHHmmss"), "181231190000");
  }
}

TEST(Dates, FractionsAreTruncatedNeverRoundedUp) {
  ScopedDeviceSettings device("UTC");
  const Date t = at(1546300799) + microseconds(999999);
  // The value is cut to milliseconds and the fourth S is filled with a zero, hence 9990. Rounding
  // up would carry through to 2019-01-01.
  EXPECT_EQ(format(t, "yyyy-MM-dd HH:mm:ss.SSSS"), "2018-12-31 23:59:59.9990");
}

TEST(Dates, AsciiDigitsAndGregorianWhateverTheLocale) {
  ScopedDeviceSettings device("UTC", "ar_EG@calendar=islamic");
  // The format() helper keeps to ASCII digits and the Gregorian calendar, while a plain
  // DateFormatter, below, follows the locale.
  EXPECT_EQ(format(at(1546300800), "yyyy-MM-dd"), "2019-01-01");
  DateFormatter native("yyyy");
  EXPECT_NE(native.string(at(1546300800)), "2019");  // the locale's own digits and calendar
}

TEST(Dates, ParsingIsWholeTextAndStrictUnlessLenient) {
  ScopedDeviceSettings device("UTC", "en_US");
  DateFormatter f("yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(f.date("2019-03-04 10:11:12"), at(1551694272));
  EXPECT_FALSE(f.date("2019-03-04T10:11:12Z"));
  EXPECT_FALSE(f.date("2019-03-04"));
  EXPECT_FALSE(f.date("2019-03-04 10:11:12 trailing"));
  EXPECT_FALSE(f.date("2019-13-04 10:11:12"));
  // Changes the existing formatter for the calls that follow, so the text it has just refused is
  // now read.
  f.setLenient(true);
  EXPECT_TRUE(f.date("2019-13-04 10:11:12"));  // rolls into 2020
}

TEST(Dates, LongDigitRunsAreRefusedNotHandedToTheParser) {
  ScopedDeviceSettings device("UTC");
  for (bool lenient : {false, true}) {
    DateFormatter f("yyyy-MM-dd HH:mm:ss.SSSS");
    // Sixty zeros after the 12 add nothing to the value: .12 is 120 ms however long it is written.
    f.setLenient(lenient);
    // A long fraction is read, not refused: its digits past the millisecond are dropped before ICU sees them.
    EXPECT_EQ(f.date("2019-03-04 10:11:12.12" + std::string(60, '0')), at(1551694272) + milliseconds(120));
    EXPECT_FALSE(f.date("2019-03-04 10:11:12.1,000,000,000,000,000,000,000,000,000,000,000,000,000"));
    EXPECT_FALSE(f.date(std::string(50, '9') + "-03-04 10:11:12.1234"));
    // The same formatter still reads ordinary text after its refusals.
    EXPECT_TRUE(f.date("2019-03-04 10:11:12.1234"));
  }
}

TEST(Dates, AFractionOfAnyLengthIsTruncatedToTheMillisecondNeverCarried) {
  struct Case {
    const char* pattern;
    std::string text;
    std::optional<int64_t> millis;  // after 2019-03-04 10:11:12 UTC
  } cases[] = {
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.99999999999999999999", 999},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.9999999999", 999},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.12345", 123},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.000999999999999999999999999999999999999", 0},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12." + std::string(300, '9'), 999},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.5", 500},
      {"yyyy-MM-dd HH:mm:ss.S", "2019-03-04 10:11:12.98765432109876543210", 987},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.", std::nullopt},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.999x", std::nullopt},
  };
  ScopedDeviceSettings device("UTC");
  // Each row must give the same answer under the four combinations. Leniency does not rescue a
  // point without digits or a trailing letter.
  for (const bool lenient : {false, true}) {
    for (const bool gregorianASCII : {false, true}) {
      for (const auto& c : cases) {
        DateFormatter f{c.pattern};
        f.setLenient(lenient);
        f.setGregorianASCII(gregorianASCII);
        const auto expected =
            c.millis ? std::optional<Date>(at(1551694272) + milliseconds(*c.millis)) : std::nullopt;
        EXPECT_EQ(f.date(c.text), expected) << c.text << " lenient " << lenient << " ascii " << gregorianASCII;
      }
    }
  }
}

TEST(Dates, DateOnlyOnADayWithoutMidnightIsTheFirstInstantOfTheDay) {
  ScopedDeviceSettings device("America/Sao_Paulo");
  DateFormatter f("yyyy-MM-dd");
  // The day starts at 01:00 -02, which is 03:00 UTC. The next expected value is 82,800 seconds
  // later, so this day has 23 hours.
  EXPECT_EQ(f.date("2018-11-04"), at(1541300400));  // clocks went from 00:00 to 01:00 (-02)
  EXPECT_EQ(f.date("2018-11-05"), at(1541383200));  // ordinary day: 00:00 -02
  // The formatter's own zone takes precedence over the device's.
  f.setTimeZone("UTC");
  EXPECT_EQ(f.date("2018-11-04"), at(1541289600));
}

TEST(Dates, FarDatesFitOrAreRefused) {
  ScopedDeviceSettings device("UTC");
  const auto forever = parse("9999-12-31 23:59:59", "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(forever);
  // Whole seconds of this size are exact in a double, so comparing for equality is sound.
  EXPECT_EQ(secondsSince1970(*forever), 253402300799.0);
  EXPECT_EQ(format(*forever, "yyyy-MM-dd"), "9999-12-31");
  DateFormatter lenient("yyyy-MM-dd");
  lenient.setLenient(true);
  EXPECT_FALSE(lenient.date("999999999-01-01"));  // beyond the range of a Date: no value, no overflow
  // Seconds that do not fit are held at the limit, unlike the parser, which refuses them.
  EXPECT_EQ(dateFromSeconds(1e300), Date::max());
  EXPECT_EQ(format(std::chrono::system_clock::time_point(std::chrono::seconds(1546300800)), "yyMMddHHmmss"),
            "190101000000");
}

TEST(Dates, PatternsWithAZoneReadTheTextsOwnOffset) {
  ScopedDeviceSettings device("Asia/Tokyo");
  DateFormatter f("yyyy-MM-dd HH:mm:ssXXX");
  // 10:11:12 at +01:00 is 09:11:12 UTC, 3,600 seconds before the instant used elsewhere in these
  // tests. Read in the device's zone it would have been 32,400 seconds before.
  EXPECT_EQ(f.date("2019-03-04 10:11:12+01:00"), at(1551690672));
}

TEST(ISO8601, StrictForms) {
  struct Case {
    const char* text;
    // The flag is a demand and not a permission: with true the text must have a fraction, with
    // false it must not.
    bool fractional;
    std::optional<int64_t> millis;
  } cases[] = {
      {"2019-03-04T10:11:12Z", false, 1551694272000},
      {"2019-03-04T10:11:12+01:00", false, 1551690672000},
      {"2019-03-04T10:11:12-0130", false, 1551699672000},
      {"2019-03-04T10:11:12.345Z", true, 1551694272345},
      {"2019-03-04T10:11:12.345Z", false, std::nullopt},
      {"2019-03-04T10:11:12Z", true, std::nullopt},
      {"2019-03-04 10:11:12Z", false, std::nullopt},
      {"2019-02-30T10:11:12Z", false, std::nullopt},
      {"2019-03-04T24:00:00Z", false, std::nullopt},
      {"2019-03-04T10:11:12", false, std::nullopt},
      {"2019-03-04T10:11:12Zx", false, std::nullopt},
      {"", false, std::nullopt},
      {"9999-12-31T23:59:59.999999999Z", true, 253402300799999},
  };
  for (const auto& c : cases) {
    auto d = parseISO8601(c.text, c.fractional);
    if (!c.millis) {
      EXPECT_FALSE(d) << c.text;
    } else {
      ASSERT_TRUE(d) << c.text;
      // Digits past the millisecond are dropped: nine nines after the point give 999 ms and do not
      // reach the year 10000.
      EXPECT_EQ(duration_cast<milliseconds>(d->time_since_epoch()).count(), *c.millis) << c.text;
    }
  }
  EXPECT_EQ(formatISO8601(at(1551694272) + microseconds(345999), true), "2019-03-04T10:11:12.345Z");
}

// Fixed-width numeric patterns are read without ICU's parser when the text has exactly their shape; every answer
// must be the one ICU gives (a formatter without the Gregorian/ASCII setting always goes through ICU).
TEST(Dates, FixedWidthTextsReadAsICUReadsThem) {
  // The zones bring different troubles: none in UTC, skipped and repeated hours in New York, a day
  // without midnight in Sao Paulo, and a half-hour offset in Kolkata.
  const char* zones[] = {"UTC", "America/New_York", "America/Sao_Paulo", "Asia/Kolkata"};
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.1234"},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.9999"},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.0005"},
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-04 10:11:12.12"},    // fewer digits: ICU's own reading
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-02-29 10:11:12.1234"},  // no such day
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-03-10 02:30:00.0000"},  // skipped in New York
      {"yyyy-MM-dd HH:mm:ss.SSSS", "2019-11-03 01:30:00.0000"},  // repeated in New York
      {"yyyy-MM-dd HH:mm:ss", "2020-02-29 23:59:59"},
      {"yyyy-MM-dd HH:mm:ss", "2020-02-29 24:00:00"},
      {"yyyy-MM-dd HH:mm:ss", "2020-02-29 23:59:59 "},
      {"yyyy-MM-dd HH:mm:ss", "1500-06-01 12:00:00"},  // Julian calendar in ICU
      {"yyyy-MM-dd", "2018-11-04"},                    // no local midnight in Sao Paulo
      {"yyyy-MM-dd", "2018-1-04"},
  };
  for (const char* zone : zones) {
    // This locale writes ASCII digits and Gregorian dates by itself, so the two formatters below
    // may differ in route but not in meaning.
    ScopedDeviceSettings device(zone, "en_US_POSIX");
    for (const bool lenient : {false, true}) {
      for (const auto& c : cases) {
        DateFormatter fast{c.pattern};
        fast.setGregorianASCII(true);
        fast.setLenient(lenient);
        DateFormatter icu{c.pattern};
        icu.setLenient(lenient);
        // Compares the optionals, so a text that one formatter refuses must be refused by the
        // other too.
        EXPECT_EQ(fast.date(c.text), icu.date(c.text)) << zone << " " << c.text << " lenient " << lenient;
      }
    }
  }
}
