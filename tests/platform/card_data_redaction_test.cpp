// The shared card data masking rules: which keys hold clear card data, TLV text, values at any depth, and the
// further key names a library adds to the rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/CardDataRedaction.h"

namespace {

using platform::Array;
using platform::Bytes;
using platform::CardDataRedaction;
using platform::Dictionary;
using platform::Value;

TEST(CardDataRedaction, ClearCardKeys) {
  const CardDataRedaction rules;
  for (const char* key : {"5A", "5a", "57", "56", "5F20", "5f24", "9F1F", "9F20", "9f6b", "pan", "PAN",
                          "cardholderName", "expiryDate", "expiry", "track1", "Track2Data", "track3"}) {
    EXPECT_TRUE(rules.isClearCardKey(key)) << key;
  }
  for (const char* key : {"encTrack1", "ENCtrack2", "maskedPAN", "ksn", "9F02", "70", "5F2A", "", "cardNumber",
                          "panSequence", "expiryYear"}) {
    EXPECT_FALSE(rules.isClearCardKey(key)) << key;
  }
}

TEST(CardDataRedaction, ExtraClearNames) {
  const CardDataRedaction plain;
  const CardDataRedaction withNumber({"cardNumber"});
  // Compared case-insensitively, whatever case the name was given in.
  for (const char* key : {"cardNumber", "CARDNUMBER", "cardnumber"}) {
    EXPECT_TRUE(withNumber.isClearCardKey(key)) << key;
    EXPECT_FALSE(plain.isClearCardKey(key)) << key;
  }
  // The common names stay masked and other names stay readable.
  EXPECT_TRUE(withNumber.isClearCardKey("pan"));
  EXPECT_TRUE(withNumber.isClearCardKey("5A"));
  EXPECT_FALSE(withNumber.isClearCardKey("cardNumberMasked"));
  EXPECT_EQ(withNumber.valueText("cardNumber", "4761739001010119"), CardDataRedaction::kMask);
  EXPECT_EQ(plain.valueText("cardNumber", "4761739001010119"), "4761739001010119");
  // Nested under another key as well.
  const std::string text = withNumber.valueText("card", Dictionary{{"cardNumber", "4761739001010119"}});
  EXPECT_EQ(text.find("4761739001010119"), std::string::npos) << text;
}

TEST(CardDataRedaction, HoldsTLV) {
  for (const char* key : {"70", "77", "BF0C", "bf0c", "tlv", "cardTLV", "E1", "FF8101"}) {
    EXPECT_TRUE(CardDataRedaction::holdsTLV(key)) << key;
  }
  // Primitive tags, a multi-byte tag whose first byte says no more bytes follow, names, over-long tags.
  for (const char* key : {"5A", "9F02", "7001", "data", "", "zz", "FF81818101"}) {
    EXPECT_FALSE(CardDataRedaction::holdsTLV(key)) << key;
  }
}

TEST(CardDataRedaction, TlvText) {
  const CardDataRedaction rules;
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"5A084761739001010119", "5A08****************"},
      // Inside a template, beside a value that stays; lower-case hex keeps its case.
      {"77115F24032512319F02060000000010005A00", "77115F2403******9F02060000000010005A00"},
      {"5a0147", "5a01**"},
      // Templates inside templates.
      {"7007770557034761AA", "700777055703******"},
      {"9F2701809F3602001A", "9F2701809F3602001A"},
      {"", ""},
      // Not TLV (bad hex, odd length, a length running past the end): not printed at all.
      {"5A08476173", "<10 characters, not TLV>"},
      {"zz", "<2 characters, not TLV>"},
      {"5A0", "<3 characters, not TLV>"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules.redactTLV(c.in), c.out) << c.in;

  // The extra names only ever match names, never a tag.
  EXPECT_EQ(CardDataRedaction({"cardNumber"}).redactTLV("9F02010A"), "9F02010A");
}

TEST(CardDataRedaction, TlvNestingTooDeep) {
  const CardDataRedaction rules;
  // A PAN under 20 nested 70 templates: more nesting than is printed.
  std::string tlv = "5A0147";
  for (int i = 0; i < 20; ++i) {
    const size_t len = tlv.size() / 2;
    const char digits[] = "0123456789ABCDEF";
    tlv = std::string("70") + digits[len >> 4] + digits[len & 0xF] + tlv;
  }
  const std::string shown = rules.redactTLV(tlv);
  EXPECT_EQ(shown, "<" + std::to_string(tlv.size()) + " characters, not TLV>");
}

TEST(CardDataRedaction, ValuesAtAnyDepth) {
  const CardDataRedaction rules;
  const Dictionary cardData{{"5A", "4761739001010119"},
                            {"cardholderName", "A CARDHOLDER"},
                            {"track2", "4761739001010119=2512"},
                            {"encTrack2", "0123ABCD"},
                            {"maskedPAN", "476173XXXXXX0119"},
                            {"tlv", "5A084761739001010119"},
                            {"70", Array{"5A0147", "9F020100"}},
                            {"amount", Value(int64_t{1000})},
                            {"items", Array{Dictionary{{"57", "4761"}}}}};
  const Dictionary out = rules.redact(cardData);
  EXPECT_EQ(out.at("5A"), Value(CardDataRedaction::kMask));
  EXPECT_EQ(out.at("cardholderName"), Value(CardDataRedaction::kMask));
  EXPECT_EQ(out.at("track2"), Value(CardDataRedaction::kMask));
  EXPECT_EQ(out.at("encTrack2"), Value("0123ABCD"));
  EXPECT_EQ(out.at("maskedPAN"), Value("476173XXXXXX0119"));
  EXPECT_EQ(out.at("tlv"), Value("5A08****************"));
  // Each item of a list under a template tag is TLV text of its own.
  EXPECT_EQ(out.at("70"), Value(Array{"5A01**", "9F020100"}));
  EXPECT_EQ(out.at("amount"), Value(int64_t{1000}));
  EXPECT_EQ(out.at("items"), Value(Array{Dictionary{{"57", CardDataRedaction::kMask}}}));

  // A plain value that is TLV with card data in it is starred; one without card data or not TLV stays as it is.
  EXPECT_EQ(rules.valueText("data", "5A0147"), "5A01**");
  EXPECT_EQ(rules.valueText("data", "9F020100"), "9F020100");
  EXPECT_EQ(rules.valueText("note", "hello"), "hello");
  // Bytes are shown as starred hex only when something was masked, and kept as bytes otherwise.
  EXPECT_EQ(rules.redactValue("data", Bytes{0x5A, 0x01, 0x47}), Value("5A01**"));
  EXPECT_EQ(rules.redactValue("data", Bytes{0x9F, 0x02, 0x01, 0x00}), Value(Bytes{0x9F, 0x02, 0x01, 0x00}));
  // Non-string values are shown by their description.
  EXPECT_EQ(rules.valueText("amount", Value(int64_t{1000})), Value(int64_t{1000}).description());
}

TEST(CardDataRedaction, ValuesNestedTooDeep) {
  const CardDataRedaction rules;
  Value deep = "harmless";
  for (int i = 0; i < 40; ++i) deep = Dictionary{{"inner", deep}};
  const std::string text = rules.valueText("outer", deep);
  EXPECT_EQ(text.find("harmless"), std::string::npos) << text;
  EXPECT_NE(text.find(CardDataRedaction::kMask), std::string::npos) << text;
}

}  // namespace
