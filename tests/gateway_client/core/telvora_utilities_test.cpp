/*
 * Checks the conversions the gateway client relies on: dates in both directions, merging
 * dictionaries, pretty-printing, and the errors raised for bad input. The date tests first fix the
 * device's zone and locale, because texts without an offset are read in the device zone and
 * uploads are written in it. Parsed dates are compared as seconds since 1970 or written out again
 * as upload text.
 */
#include <gtest/gtest.h>

#include <map>

#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "platform/Console.h"
#include "platform/dates/Date.h"
#include "platform/json/DecodingError.h"

using platform::dates::Date;
using platform::dates::ScopedDeviceSettings;

namespace {
Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }
}  // namespace

TEST(TelvoraDateFormatters, TheFourFormsInOrder) {
  // The settings last as long as this object, so it needs a name and has to stay in scope for the
  // entire test.
  ScopedDeviceSettings device("America/New_York");
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"2019-03-04T10:11:12.250Z", 1551694272.25},  // iso8601
      {"2019-03-04T10:11:12+01:00", 1551690672.0},  // iso8601noFS
      {"2019-03-04 10:11:12.2500", 1551712272.25},  // dateWithFS, device zone (UTC-5)
      {"2019-03-04 10:11:12.5", 1551712272.5},
      {"2019-03-04 10:11:12", 1551712272.0},  // dateNoFS
      {"2019-03-04", std::nullopt},
      {"04/03/2019 10:11", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = TelvoraDateFormatters::parseGatewayDate(c.text);
    if (!c.seconds) {
      EXPECT_FALSE(d) << c.text;
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_DOUBLE_EQ(platform::dates::secondsSince1970(*d), *c.seconds) << c.text;
    }
  }
  // The two ISO forms do not overlap: the first insists on a fraction of a second, and the other
  // takes the text without one. The gateway parser has to try both.
  EXPECT_TRUE(TelvoraDateFormatters::iso8601("2019-03-04T10:11:12.250Z"));
  EXPECT_FALSE(TelvoraDateFormatters::iso8601("2019-03-04T10:11:12Z"));
  EXPECT_TRUE(TelvoraDateFormatters::iso8601noFS("2019-03-04T10:11:12Z"));
}

TEST(TelvoraDateFormatters, StrategyErrors) {
  using Kind = platform::json::DecodingError::Kind;
  // Returns the error itself, so that a check can look at its kind, text and context. An empty
  // result means that the value decoded, which is what the last check relies on.
  auto kind = [](const nlohmann::json& value) -> std::optional<platform::json::DecodingError> {
    try {
      TelvoraDateFormatters::customISO8601(platform::json::Decoder(value));
    } catch (const platform::json::DecodingError& e) {
      return e;
    }
    return std::nullopt;
  };
  EXPECT_EQ(kind(1551694272)->kind(), Kind::typeMismatch);
  EXPECT_EQ(kind(nullptr)->kind(), Kind::valueNotFound);
  auto e = kind("2019-13-45 nonsense");
  EXPECT_EQ(e->kind(), Kind::dataCorrupted);
  // The rejected text is repeated in the message, so a log shows which value the gateway sent.
  EXPECT_EQ(e->debugDescription(), "Invalid date: 2019-13-45 nonsense");
  EXPECT_FALSE(e->context().underlyingError);
  EXPECT_FALSE(kind("2019-03-04T10:11:12Z"));
}

TEST(TelvoraDateFormatters, UploadFormHasFourTruncatedFractionDigitsInTheDeviceZone) {
  {
    // The inner block ends the first device settings before the second ones begin.
    ScopedDeviceSettings device("UTC", "ar_EG");  // a locale with its own digits
    // The fraction is cut to milliseconds and then padded to four digits, so 999999 microseconds
    // become 9990. Rounding would carry into the next second and write 13.0000.
    EXPECT_EQ(TelvoraDateFormatters::uploadText(at(1551694272) + std::chrono::microseconds(999999)),
              "2019-03-04 10:11:12.9990");
  }
  ScopedDeviceSettings device("Asia/Kolkata", "th_TH@calendar=buddhist");
  // Kolkata is 5:30 ahead of UTC, so 10:11:12 is written as 15:41:12. The year stays Gregorian
  // despite the Buddhist calendar in the locale.
  EXPECT_EQ(TelvoraDateFormatters::uploadText(at(1551694272)), "2019-03-04 15:41:12.0000");
}

TEST(TelvoraDateFormatters, LongFractionsReadAsTheFractionTheyAreAndWriteBackTruncated) {
  ScopedDeviceSettings device("UTC");
  // Twenty nines lie closer to 1 than a double can tell apart, so a parser going through floating
  // point would land on second 13. The long runs of zeros check that digits beyond any integer's
  // range still leave .25 intact.
  const std::string nines(20, '9');
  struct Case {
    std::string text;
    const char* upload;
  } cases[] = {
      {"2019-03-04 10:11:12." + nines, "2019-03-04 10:11:12.9990"},                 // dateWithFS
      {"2019-03-04T10:11:12." + nines + "Z", "2019-03-04 10:11:12.9990"},           // iso8601
      {"2019-03-04T10:11:12." + nines + "+01:00", "2019-03-04 09:11:12.9990"},      // iso8601, own offset
      {"2019-03-04 10:11:12.0010" + nines, "2019-03-04 10:11:12.0010"},
      {"2019-03-04 10:11:12.25" + std::string(100, '0'), "2019-03-04 10:11:12.2500"},
      {"2019-03-04T10:11:12.25" + std::string(100, '0') + "Z", "2019-03-04 10:11:12.2500"},
  };
  for (const auto& c : cases) {
    const auto date = TelvoraDateFormatters::parseGatewayDate(c.text);
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(TelvoraDateFormatters::uploadText(*date), c.upload) << c.text;
  }
}

TEST(TelvoraDateFormatters, ParsingIgnoresTheLocalesCalendarAndDigits) {
  // A Buddhist-calendar locale would read "2019" as a Buddhist-era year (1476 CE), and an Arabic one expects its
  // own digits; gateway dates are Gregorian with ASCII digits whatever the device prefers.
  for (const char* locale : {"en_US", "th_TH@calendar=buddhist", "ar_EG", "ja_JP@calendar=japanese"}) {
    SCOPED_TRACE(locale);
    ScopedDeviceSettings device("UTC", locale);
    EXPECT_EQ(TelvoraDateFormatters::parsePattern("2019-03-04 10:11:12", "yyyy-MM-dd HH:mm:ss"), at(1551694272));
    // A pattern without a time gives midnight in the device zone, here UTC, which is 36672 seconds
    // before 10:11:12 on the same day.
    EXPECT_EQ(TelvoraDateFormatters::parsePattern("2019-03-04", "yyyy-MM-dd"), at(1551657600));
    EXPECT_EQ(TelvoraDateFormatters::parseGatewayDate("2019-03-04 10:11:12.5000"),
              at(1551694272) + std::chrono::milliseconds(500));
    EXPECT_EQ(TelvoraDateFormatters::uploadText(at(1551694272)), "2019-03-04 10:11:12.0000");
  }
}

TEST(TelvoraDateFormatters, PatternDatesAreStrict) {
  ScopedDeviceSettings device("UTC");
  // The pattern has to match the entire text: a "T", a missing time, an extra fraction or a
  // trailing space each make it fail. February 30 is refused and does not roll over into March.
  for (const char* text : {"2019-03-04T10:11:12Z", "2019-03-04", "2019-03-04 10:11:12.5",
                           "2019-03-04 10:11:12 ", "2019-02-30 10:11:12", ""}) {
    EXPECT_FALSE(TelvoraDateFormatters::parsePattern(text, "yyyy-MM-dd HH:mm:ss")) << text;
  }
}

TEST(TelvoraUtilities, ConcatDictionariesSourceWins) {
  std::map<std::string, std::string> target{{"a", "1"}, {"b", "2"}};
  TelvoraUtilities::concatDictionaries(target, {{"b", "3"}, {"c", "4"}});
  EXPECT_EQ(target, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  // The function changes its first argument in place and also returns the result. The copy is
  // needed because comparing the target with itself would prove nothing.
  const auto before = target;
  EXPECT_EQ(TelvoraUtilities::concatDictionaries(target, {}), before);
}

TEST(TelvoraUtilities, PrettyPrint) {
  EXPECT_EQ(TelvoraUtilities::prettyPrintJSON(bytes(R"({"a":[1,2]})")), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  // A body that does not parse comes back unchanged, so an HTML error page can still be printed.
  EXPECT_EQ(TelvoraUtilities::prettyPrintJSON(bytes("<html>oops</html>")), "<html>oops</html>");
  EXPECT_EQ(TelvoraUtilities::prettyPrintJSON(bytes("\"bare\"")), "\"bare\"");
}

TEST(TelvoraUtilities, PrintCodingPathListsEveryStep) {
  const platform::json::DecodingError::Context context{
      {platform::json::CodingKey::member("response"), platform::json::CodingKey::index(0)}, "x", std::nullopt};
  platform::ConsoleCapture capture;
  context.printCodingPath();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DecodingError.Context: codingPath:",
                                                       R"(  [0] = CodingKeys(stringValue: "response", intValue: nil))",
                                                       R"(  [1] = _JSONKey(stringValue: "Index 0", intValue: 0))"}));
  // The three lines captured so far must go first, or the count below would include them. An empty
  // path prints the heading alone.
  capture.clear();
  platform::json::DecodingError::Context{}.printCodingPath();
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(TelvoraUtilities, NonJSONBodyIsDataCorrupted) {
  try {
    TelvoraUtilities::parseJSON(bytes("<html>"));
    // Reached when parseJSON returns without throwing, which would otherwise let the test pass
    // unnoticed.
    FAIL();
  } catch (const platform::json::DecodingError& e) {
    EXPECT_EQ(e.kind(), platform::json::DecodingError::Kind::dataCorrupted);
    // The text fails before any key is entered, so there is no path to report.
    EXPECT_TRUE(e.codingPath().empty());
  }
}
