/*
 * Pins the checksum and text helpers of the channel protocol to fixed answers and to a plain
 * reference computation. The CRC-8 tests run the pointer-and-count form beside the span form, so
 * the two cannot drift apart unnoticed. The special CRC is tested first as a 16-bit register under
 * several initial values, then folded into the one check byte that validateSpCrc looks for at the
 * end of a frame. The tests share just the constant check bytes and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"

using namespace drennik;
using platform::Bytes;

namespace {
const std::string kCheck = "123456789";
const Bytes kCheckBytes(kCheck.begin(), kCheck.end());
}  // namespace

TEST(Crc8, TableAndKnownAnswers) {
  const uint8_t head[] = {0x00, 0x07, 0x0E, 0x09, 0x1C, 0x1B, 0x12, 0x15};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CH3_CRC8_CCITT[static_cast<size_t>(i)], head[i]);
  EXPECT_EQ(CH3_getCRC8_CCITT(kCheckBytes.data(), 9), 0xF4);
  EXPECT_EQ(CH3_crc8(kCheckBytes), 0xF4);
  const uint8_t one = 0x01;
  // From a zero register, one byte 01 selects table entry 1, hence 07.
  EXPECT_EQ(CH3_getCRC8_CCITT(&one, 1), 0x07);
  EXPECT_EQ(CH3_crc8(CH3_hexToBytes("100000020102")), 0x53);  // C05 body
}

// The eight-bytes-at-a-time path and its byte-at-a-time tail agree with one table step per byte, at every length
// around the eight-byte boundary.
TEST(Crc8, EveryLengthMatchesTheBytewiseDefinition) {
  Bytes data;
  // The cast wraps modulo 256, for instance 270 becomes 14 at i = 7. With 41 bytes the lengths run
  // through five whole groups of eight and a tail of one.
  for (int i = 0; i < 41; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11));
  for (size_t n = 0; n <= data.size(); ++n) {
    uint8_t reg = 0;
    for (size_t i = 0; i < n; ++i) reg = CH3_CRC8_CCITT[reg ^ data[i]];
    EXPECT_EQ(CH3_crc8(std::span<const uint8_t>(data.data(), n)), reg) << n;
    EXPECT_EQ(CH3_getCRC8_CCITT(data.data(), static_cast<int>(n)), reg) << n;
  }
}

TEST(Crc8, EmptyOrNegativeCountIsZero) {
  EXPECT_EQ(CH3_getCRC8_CCITT(kCheckBytes.data(), 0), 0);
  EXPECT_EQ(CH3_getCRC8_CCITT(kCheckBytes.data(), -5), 0);
  EXPECT_EQ(CH3_getCRC8_CCITT(nullptr, 3), 0);
  EXPECT_EQ(CH3_crc8({}), 0);
}

TEST(SpecialCrc, KnownAnswersAndCheckByte) {
  EXPECT_EQ(CRC16_CCITT_SP[1], 0x1021u);
  EXPECT_EQ(CRC16_CCITT_SP[3], 0x3063u);
  EXPECT_EQ(CH3_getSpecialCrc(kCheckBytes.data(), 0x0000, 9) & 0xFFFF, 0x31C3u);  // CRC-16/XMODEM
  EXPECT_EQ(CH3_getSpecialCrc(kCheckBytes.data(), 0xFFFF, 9) & 0xFFFF, 0x29B1u);  // CRC-16/CCITT-FALSE
  EXPECT_EQ(CH3_getSpecialCrc(kCheckBytes.data(), 0x1234, 9) & 0xFFFF, 0xEDEBu);
  EXPECT_EQ(CH3_getSpecialCrc(kCheckBytes.data(), 0x5678, 9) & 0xFFFF, 0xC9BAu);
  // The two sums above add up to EDEB + C9BA = 1B7A5; without the carry, B7 ^ A5 = 12.
  EXPECT_EQ(CH3_specialCrcCheckByte(kCheckBytes), 0x12);
  // No bytes: the initial values pass through, S = 0x68AC.
  EXPECT_EQ(CH3_getSpecialCrc(kCheckBytes.data(), 0x1234, 0), 0x1234u);
  // Folded the same way, 68 ^ AC = C4, so no data does not mean a zero check byte.
  EXPECT_EQ(CH3_specialCrcCheckByte({}), 0xC4);
}

TEST(ChannelUtility, ValidateSpCrc) {
  Bytes framed = kCheckBytes;
  framed.push_back(0x12);
  EXPECT_TRUE(CH3_ChannelUtility::validateSpCrc(framed));
  EXPECT_TRUE(CH3_ChannelUtility::validateSpCrc({}));
  framed.back() = 0x13;
  platform::ConsoleCapture capture;
  EXPECT_FALSE(CH3_ChannelUtility::validateSpCrc(framed));
  EXPECT_TRUE(capture.contains("GALog_CHSF"));
}

TEST(ChannelUtility, HelperEdges) {
  // A range may end exactly at the length (4 + 6 = 10), but its start must lie below it, even for
  // zero characters.
  EXPECT_TRUE(CH3_ChannelUtility::isValidSubstringRange(10, 4, 6));
  EXPECT_FALSE(CH3_ChannelUtility::isValidSubstringRange(10, 4, 7));
  EXPECT_FALSE(CH3_ChannelUtility::isValidSubstringRange(10, 10, 0));
  EXPECT_EQ(CH3_ChannelUtility::countOccurencesOfString("ABABAB", ""), 0);
  // Matches do not overlap: AAAA holds two, not three.
  EXPECT_EQ(CH3_ChannelUtility::countOccurencesOfString("AAAA", "AA"), 2);
  EXPECT_FALSE(CH3_ChannelUtility::isContainString("ABC", ""));
  EXPECT_EQ(CH3_ChannelUtility::convertBitStringToUnsignedChar("10000001"), 0x81);
  EXPECT_EQ(CH3_ChannelUtility::convertBitStringToUnsignedChar("1"), 0x80);  // short input: missing bits clear
  EXPECT_TRUE(CH3_ChannelUtility::isChecksumValid_Crc8(CH3_hexToBytes("100000020102"), 0x53));
  // The padding works on hex text in blocks of 8 bytes, and input that is already whole gains a
  // further block.
  EXPECT_EQ(CH3_ChannelUtility::appendZeroPadding("0102030405060708"), "01020304050607080000000000000000");
  EXPECT_EQ(CH3_ChannelUtility::appendZeroPadding("0102030405"), "0102030405000000");
  EXPECT_EQ(CH3_ChannelUtility::appendPKCS7Padding("010203040506"), "0102030405060202");
  EXPECT_EQ(CH3_ChannelUtility::appendPKCS7Padding("0102030405060708"), "01020304050607080808080808080808");
  // The first occurrence stays in its place, and numbers and strings mix.
  const platform::Array values{1, "a", 1, "b", "a"};
  EXPECT_EQ(CH3_ChannelUtility::getNoDuplicatedValueArray(values), (platform::Array{1, "a", "b"}));
}
