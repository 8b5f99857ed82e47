#include "platform/Hex.h"

#include <gtest/gtest.h>

namespace {
using platform::fromHex;
using platform::HexReadOptions;
using Bytes = std::vector<uint8_t>;

TEST(Hex, EncodesBothCases) {
  const Bytes b{0x00, 0x9F, 0xab, 0xFF};
  EXPECT_EQ(platform::toHex(b), "009FABFF");
  EXPECT_EQ(platform::toHex(b, platform::HexCase::lower), "009fabff");
  EXPECT_EQ(platform::toHex(Bytes{}), "");
}

TEST(Hex, DecodesStrictAndLenientText) {
  struct Case {
    const char* text;
    HexReadOptions options;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", {}, Bytes{}},
      {"9f1A", {}, Bytes{0x9F, 0x1A}},
      {"ABC", {}, std::nullopt},
      {"ABC", {.oddLeadingZero = true}, Bytes{0x0A, 0xBC}},
      {" 0A ", {}, std::nullopt},
      {" 0A ", {.trimWhitespace = true}, Bytes{0x0A}},
      {"0G", {}, std::nullopt},
      {"G", {.oddLeadingZero = true}, std::nullopt},
      {"0A 0B", {.trimWhitespace = true}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fromHex(c.text, c.options), c.expected) << c.text;
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(fromHex(platform::toHex(all)), all);
  EXPECT_TRUE(platform::isHexText("0123456789abcdefABCDEF"));
  EXPECT_FALSE(platform::isHexText("12 4"));
}
}  // namespace
