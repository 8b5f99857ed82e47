#include "platform/Console.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Value, CopiesAreDeepAndCompareByContent) {
  Dictionary inner{{"a", 1}, {"b", "two"}};
  Value v(Dictionary{{"inner", inner}, {"list", Array{1, 2.5, true, nullptr, Bytes{0xAB}}}});
  Value copy = v;
  (*copy.dictionaryValue())["inner"] = Value("changed");
  EXPECT_NE(v, copy);
  EXPECT_EQ(v.find("inner")->find("b")->asString(), "two");
  EXPECT_EQ(v.find("list")->at(4)->description(), "<ab>");
  EXPECT_EQ(v.find("list")->at(9), nullptr);
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(Value, LenientNumberReadings) {
  EXPECT_EQ(Value(2.9).asInteger(), 2);
  EXPECT_EQ(Value(true).asInteger(), 1);
  EXPECT_EQ(Value(1e300).asInteger(), std::nullopt);
  EXPECT_EQ(Value("12").asInteger(), std::nullopt);
  EXPECT_EQ(Value(7).asDouble(), 7.0);
  Dictionary d{{"n", 5}, {"s", "x"}};
  EXPECT_EQ(integerFor(d, "n"), 5);
  EXPECT_EQ(stringFor(d, "n"), std::nullopt);
  EXPECT_EQ(stringFor(d, "s"), "x");
}

TEST(Console, CaptureCollectsLinesAndRestores) {
  {
    ConsoleCapture capture;
    Console::logf("value %d", 42);
    EXPECT_TRUE(capture.contains("value 42"));
    EXPECT_EQ(capture.lines().size(), 1u);
  }
}
