// Clear card data kept out of console lines: TLV text, dictionaries and lists at any depth.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/facade/HVLogRedaction.h"

namespace {

using drennik::HVLogRedaction;
using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(HVLogRedaction, TlvText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"5A084761739001010119", "5A08****************"},
      // Inside a template, beside a value that stays.
      {"77115F24032512319F02060000000010005A00", "77115F2403******9F02060000000010005A00"},
      {"9F2701809F3602001A", "9F2701809F3602001A"},
      {"", ""},
      // Not TLV (bad hex, a length running past the end): not printed at all.
      {"5A08476173", "<10 characters, not TLV>"},
      {"zz", "<2 characters, not TLV>"},
  };
  for (const Case& c : cases) EXPECT_EQ(HVLogRedaction::redactTLV(c.in), c.out) << c.in;
}

TEST(HVLogRedaction, ValuesUnderKeys) {
  const Dictionary cardData{{"5A", "4761739001010119"},
                            {"cardholderName", "A CARDHOLDER"},
                            {"track2", "4761739001010119=2512"},
                            {"encTrack2", "0123ABCD"},
                            {"maskedPAN", "476173XXXXXX0119"},
                            {"tlv", "5A084761739001010119"},
                            {"items", Array{Dictionary{{"57", "4761"}}}}};
  const std::string text = HVLogRedaction::valueText("cardData", cardData);
  EXPECT_EQ(text.find("4761739001010119"), std::string::npos) << text;
  EXPECT_EQ(text.find("A CARDHOLDER"), std::string::npos) << text;
  EXPECT_NE(text.find("0123ABCD"), std::string::npos) << text;
  EXPECT_NE(text.find("476173XXXXXX0119"), std::string::npos) << text;
  EXPECT_EQ(HVLogRedaction::valueText("cardNumber", "4761739001010119"), HVLogRedaction::kMask);
  EXPECT_EQ(HVLogRedaction::valueText("5f20", Value("A CARDHOLDER")), HVLogRedaction::kMask);
  EXPECT_EQ(HVLogRedaction::valueText("ksn", "FFFF9876543210E00001"), "FFFF9876543210E00001");
  // Bytes holding TLV with a PAN are shown as starred hex.
  EXPECT_EQ(HVLogRedaction::valueText("data", platform::Bytes{0x5A, 0x01, 0x47}), "5A01**");
}

}  // namespace
