// Console lines of the HALVEK driver never show clear card data: by key, by tag, nested, and inside TLV text.
#include <gtest/gtest.h>

#include "drivers/halvek/adapter/DrennikLogRedaction.h"

namespace {

using drennik::DrennikLogRedaction;
using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(DrennikLogRedaction, ClearCardKeysAreMaskedOthersKept) {
  // The spellings mix cases on purpose of coverage: "9f6b" beside "9F20", "track2" beside
  // "Track1Data". Each must count as clear.
  for (const char* key : {"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20", "9f6b", "track2", "Track1Data", "pan",
                          "fullPAN", "cardholderName", "expiryDate"}) {
    EXPECT_TRUE(DrennikLogRedaction::isClearCardKey(key)) << key;
  }
  // These look much like the keys above: "encTrack1" contains "Track1" and "maskedPAN" ends like
  // "fullPAN", so a bare substring match on either would fail here.
  for (const char* key : {"encTrack1", "encTrack2Eq", "encOnlineMessage", "onlineMessageKsn", "maskedPAN", "9F39"}) {
    EXPECT_FALSE(DrennikLogRedaction::isClearCardKey(key)) << key;
  }
}

TEST(DrennikLogRedaction, ValuesAreMaskedWhereverTheySit) {
  // Tag 5A, length 08, then eight bytes written as 16 hex digits.
  const std::string pan = "5A084111111111111111";
  struct Case {
    const char* name;
    std::string key;
    Value value;
    std::string shown;
  };
  // In TLV text only the clear tag's value is starred, one star per hex digit, so 9F27 with its 01
  // and 80 stays readable. "5A0841" promises eight bytes but holds one, so just its length, 6, is
  // shown.
  const std::vector<Case> cases = {
      {"clear tag", "5A", Value("4111111111111111"), "<redacted>"},
      {"template as text", "70", Value(pan + "9F270180"), "5A08****************9F270180"},
      {"TLV text under any key", "onlineTLV", Value(pan), "5A08****************"},
      {"TLV text that is not TLV", "tlv", Value("5A0841"), "<6 characters, not TLV>"},
      {"plain value", "9F12", Value("VISA CREDIT"), "VISA CREDIT"},
      {"nested", "card", Value(Dictionary{{"list", Array{Dictionary{{"5F20", "DOE/JANE"}}}}}),
       R"({"list":[{"5F20":"<redacted>"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(DrennikLogRedaction::valueText(c.key, c.value), c.shown) << c.name;

  const std::string whole = DrennikLogRedaction::describe(
      Value(Dictionary{{"cardData", Dictionary{{"track2", ";4111111111111111=2512"}, {"maskedPAN", "411111XXXX1111"}}},
                       {"tlv", pan}}));
  // Both track2 and the TLV text carry these digits, so one search covers the two paths.
  EXPECT_EQ(whole.find("4111111111111111"), std::string::npos) << whole;
  EXPECT_NE(whole.find("411111XXXX1111"), std::string::npos) << whole;
}

}  // namespace
