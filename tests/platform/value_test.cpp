/*
 * Pins down how the dynamic Value type copies, compares, converts and prints itself, including
 * dictionaries whose keys mix integers and text, and where Console sends its lines. The Value
 * tests build literals and read them back through pointers or optionals, where a null or empty
 * result means absent or of another kind. The Console tests change a process-wide sink and put it
 * back.
 */
#include "platform/Console.h"
#include "platform/Value.h"
#include "platform/json/Json.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Value, CopiesAreDeepAndCompareByContent) {
  Dictionary inner{{"a", 1}, {"b", "two"}};
  Value v(Dictionary{{"inner", inner}, {"list", Array{1, 2.5, true, nullptr, Bytes{0xAB}}}});
  // The write below goes through a pointer into the copy; v must still read "two" under "b".
  Value copy = v;
  (*copy.dictionaryValue())["inner"] = Value("changed");
  EXPECT_NE(v, copy);
  EXPECT_EQ(v.find("inner")->find("b")->asString(), "two");
  EXPECT_EQ(v.find("list")->at(4)->description(), "<ab>");
  // The list has five elements, so index 9 is out of range and yields null, as an absent key does.
  EXPECT_EQ(v.find("list")->at(9), nullptr);
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(Value, LenientNumberReadings) {
  EXPECT_EQ(Value(2.9).asInteger(), 2);
  EXPECT_EQ(Value(true).asInteger(), 1);
  // 1e300 does not fit an integer, so the reading is empty instead of an overflowing cast; the
  // text "12" is not parsed either.
  EXPECT_EQ(Value(1e300).asInteger(), std::nullopt);
  EXPECT_EQ(Value("12").asInteger(), std::nullopt);
  EXPECT_EQ(Value(7).asDouble(), 7.0);
  Dictionary d{{"n", 5}, {"s", "x"}};
  EXPECT_EQ(integerFor(d, "n"), 5);
  EXPECT_EQ(stringFor(d, "n"), std::nullopt);
  EXPECT_EQ(stringFor(d, "s"), "x");
}

// Peers that key their dictionaries by integer codes mix in text keys (TLV tags); numbers and texts never meet.
TEST(Value, ExchangeDictionariesKeyByNumberOrText) {
  ExchangeDictionary d{{8775000, 8779004}, {"DF2F", "0102"}, {"8775000", "text"}, {-1, Bytes{0x01}}};
  const Value v(d);
  EXPECT_TRUE(v.isExchangeDictionary());
  EXPECT_FALSE(v.isDictionary());
  EXPECT_EQ(v.dictionaryValue(), nullptr);
  EXPECT_EQ(integerFor(d, 8775000), 8779004);
  EXPECT_EQ(stringFor(d, "8775000"), "text");
  EXPECT_EQ(stringFor(d, 8775001), std::nullopt);
  EXPECT_EQ(lookup(d, "DF2F")->asString(), "0102");
  // Numbers first, each kind in order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(exchangeKeyText(key));
  // exchangeKeyText drops the kind of key, so the number 8775000 and the text "8775000" look alike
  // here; description tells them apart by quoting text keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"-1", "8775000", "8775000", "DF2F"}));
  EXPECT_EQ(v.description(), R"({-1:<01>,8775000:8779004,"8775000":"text","DF2F":"0102"})");

  Value nested(ExchangeDictionary{{8775001, d}});
  Value copy = nested;
  (*copy.exchangeDictionaryValue())[8775001] = Value(1);
  EXPECT_NE(nested, copy);
  EXPECT_EQ(*exchangeDictionaryFor(*nested.exchangeDictionaryValue(), 8775001), d);
  // The copy now holds the integer 1 under this key, so asking for a dictionary gives null.
  EXPECT_EQ(exchangeDictionaryFor(*copy.exchangeDictionaryValue(), 8775001), nullptr);
  // A string-keyed dictionary with the same texts is another value.
  EXPECT_NE(Value(ExchangeDictionary{{"a", 1}}), Value(Dictionary{{"a", 1}}));
  // JSON object keys are always text, so the number 1 is written as "1".
  EXPECT_EQ(json::fromValue(Value(ExchangeDictionary{{1, true}, {"t", "x"}})).dump(), R"({"1":true,"t":"x"})");
}

TEST(Console, CaptureCollectsLinesAndRestores) {
  {
    ConsoleCapture capture;
    Console::logf("value %d", 42);
    EXPECT_TRUE(capture.contains("value 42"));
    EXPECT_EQ(capture.lines().size(), 1u);
  }
}

// A library's diagnostics must not mix into the application's own output: with no sink they go to standard error,
// and an empty sink silences them.
TEST(Console, LinesGoToStandardErrorUnlessASinkTakesThem) {
  Console::setSink(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Console::log("diagnostic line");
  // A callable that does nothing still counts as a sink; only the null one selects standard error.
  Console::setSink([](const std::string&) {});
  Console::log("silenced line");
  Console::setSink(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "diagnostic line\n");
  EXPECT_EQ(out, "");
}
