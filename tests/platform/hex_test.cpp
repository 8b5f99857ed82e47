/*
 * Checks hex encoding and decoding against written answers, against digits built by a plain loop,
 * and by a round trip through both.
 */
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

// Long inputs are encoded sixteen bytes at a time and the rest one by one: every split agrees with the digits.
TEST(Hex, EncodesEveryLengthAndByteInBothCases) {
  // Seventeen full groups of sixteen and one byte over. The step of 7 is odd, so the first 256
  // entries take each byte value once.
  Bytes all(256 + 17);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  // Tries each length up to 40, which covers the remainders around the first groups, then strides
  // on to 272.
  for (size_t n = 0; n <= all.size(); n += (n < 40 ? 1 : 29)) {
    std::string upper, lower;
    for (size_t i = 0; i < n; ++i) {
      upper += "0123456789ABCDEF"[all[i] >> 4];
      upper += "0123456789ABCDEF"[all[i] & 15];
      lower += "0123456789abcdef"[all[i] >> 4];
      lower += "0123456789abcdef"[all[i] & 15];
    }
    const std::span<const uint8_t> part(all.data(), n);
    EXPECT_EQ(platform::toHex(part), upper) << n;
    EXPECT_EQ(platform::toHex(part, platform::HexCase::lower), lower) << n;
  }
}

TEST(Hex, DecodesStrictAndLenientText) {
  struct Case {
    const char* text;
    HexReadOptions options;
    std::optional<Bytes> expected;
  };
  // An odd count is refused unless a leading zero is allowed, when ABC reads as 0A BC. Trimming
  // touches the ends alone, so a space in the middle is still refused.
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
