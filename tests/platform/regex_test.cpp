/*
 * Checks the regex wrapper's matching, replacement, UTF-16 ranges and error reporting on small
 * literal inputs.
 */
#include "platform/regex/Regex.h"

#include <gtest/gtest.h>

using namespace platform::regex;

TEST(Regex, UnicodePunctuationClass) {
  const Regex punctuation("\\p{Po}");
  // "!", "¿" and the ideographic full stop are Po; "-" is Pd and "$" is Sc.
  EXPECT_EQ(punctuation.numberOfMatches("Hi! ¿Qué? 。-$"), 4u);
  EXPECT_EQ(punctuation.replaceAll("a.b,c-d", ""), "abc-d");
}

TEST(Regex, RangesAreInUTF16Units) {
  const Regex digits("([0-9]+)(x)?");
  auto m = digits.firstMatch("😀é123");  // the emoji is two UTF-16 units
  ASSERT_TRUE(m);
  // Two units for the emoji plus one for é put the first digit at 3; UTF-8 bytes would give 6.
  EXPECT_EQ(m->range.location, 3u);
  EXPECT_EQ(m->range.length, 3u);
  EXPECT_EQ(m->text, "123");
  // Groups leave out the whole match, and the unmatched optional (x) still keeps its empty slot.
  ASSERT_EQ(m->groups.size(), 2u);
  EXPECT_FALSE(m->groups[1]);
}

TEST(Regex, WholeMatchOptionsAndBadPatterns) {
  EXPECT_TRUE(Regex("[a-f0-9]+", Regex::caseInsensitive).matchesWhole("DEADbeef"));
  EXPECT_FALSE(Regex("[a-f0-9]+").matchesWhole("DEADbeef"));
  EXPECT_TRUE(Regex("b").search("abc"));
  EXPECT_EQ(Regex("(\\w+)@").replaceAll("joe@x", "<$1>"), "<joe>x");
  std::string error;
  // make reports a bad pattern through its result and error text, whereas the constructor throws.
  EXPECT_FALSE(Regex::make("(unclosed", Regex::none, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_THROW(Regex("[z-a]"), RegexError);
}
