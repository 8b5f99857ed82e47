// The key-load frames of an audio-jack reader, the encryption-mode command and the answer checks.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvane/sdk/crypto/Base64.h"
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"
#include "platform/Hex.h"

namespace morvask {
namespace {

using platform::Bytes;

// Loads an initial key and KSN as a pair, takes the three command frames made from it and unpacks
// them to check their contents. ready_KEY_KSN_ForInject has to succeed before the getData calls
// return a value, and the pair it stores is shared by all instances. A key or KSN frame wraps a
// binary payload in Base64, with one check byte inside the payload and another at the end of the
// frame. The mode command and the answer checks are static and need no pair.
Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }
std::string hexOf(std::span<const uint8_t> b) { return platform::toHex(b); }

// This is the double-length initial key that GetIK derives in des_cipher_test.cpp for the first 8
// bytes of the KSN below.
constexpr const char* kInitialKey = "6AC292FAA1315B4D858AB3A3D7D5933A";
// Every counter bit set, the five of byte 7 included, so the KSN frame shows that they are cleared.
constexpr const char* kKsn = "FFFF9876543210FFFFFF";

// The payload inside a frame: 02 "FF", Base64, CR LF 03, check byte.
Bytes payloadOf(const Bytes& frame) {
  // Sixty-four bytes hold the largest payload used here, the 37 bytes of the key frame.
  Bytes out(64);
  const std::string text(frame.begin() + 3, frame.end() - 4);
  const int n = from64tobits(out, text, 0);
  // A failed decode returns -1 and becomes an empty payload, so the caller's size or content check
  // fails instead of reading leftover zeros.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

uint8_t xorOf(std::span<const uint8_t> b) {
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  return x;
}

TEST(DukptKeyLoad, FramesOfAReadyPair) {
  DUV_DUKPT_Lib2 lib;
  ASSERT_TRUE(lib.ready_KEY_KSN_ForInject(hex(kInitialKey), hex(kKsn)));
  EXPECT_EQ(hexOf(lib.getData_CMD1().value()), "1910348E410F205903995B2E7F175E");

  const Bytes ksnFrame = lib.getData_CMD2().value();
  // The 21 payload bytes make 28 Base64 characters; with 3 bytes in front and 4 behind, the frame
  // is 35 bytes long.
  ASSERT_EQ(ksnFrame.size(), 35u);
  EXPECT_EQ(hexOf(std::span(ksnFrame).first(3)), "024646");
  EXPECT_EQ(hexOf(std::span(ksnFrame).subspan(31, 3)), "0D0A03");
  // XOR with 02 cancels the frame's leading 02, so the check byte covers everything between that
  // byte and itself.
  EXPECT_EQ(ksnFrame.back(), xorOf(std::span(ksnFrame).first(34)) ^ 0x02);
  // The first 8 KSN bytes with the counter bits of byte 7 cleared, as upper-case hex text; bytes 8 and 9 not sent.
  const Bytes ksnPayload = payloadOf(ksnFrame);
  ASSERT_EQ(ksnPayload.size(), 21u);
  // The third byte counts what follows it up to the check byte: 0x11 is 17, the byte 32 plus 16
  // hex characters. In the key payload 0x21 is 33, for 32 characters.
  EXPECT_EQ(hexOf(std::span(ksnPayload).first(4)), "FF0A1132");
  EXPECT_EQ(std::string(ksnPayload.begin() + 4, ksnPayload.end() - 1), "FFFF9876543210E0");
  EXPECT_EQ(ksnPayload.back(), xorOf(std::span(ksnPayload).first(20)));

  const Bytes keyFrame = lib.getData_CMD3().value();
  ASSERT_EQ(keyFrame.size(), 59u);
  EXPECT_EQ(keyFrame.back(), xorOf(std::span(keyFrame).first(58)) ^ 0x02);
  const Bytes keyPayload = payloadOf(keyFrame);
  ASSERT_EQ(keyPayload.size(), 37u);
  EXPECT_EQ(hexOf(std::span(keyPayload).first(4)), "FF0A2133");
  EXPECT_EQ(std::string(keyPayload.begin() + 4, keyPayload.end() - 1), kInitialKey);

  // The status frame as the payload rules build it.
  EXPECT_EQ(hexOf(payloadOf(getStatusData().value())), "FF130102EF");
}

TEST(DukptKeyLoad, ARefusedPairCancelsAnEarlierOneForEveryInstance) {
  DUV_DUKPT_Lib2 first, second;
  ASSERT_TRUE(first.ready_KEY_KSN_ForInject(hex(kInitialKey), hex(kKsn)));
  EXPECT_TRUE(second.getData_CMD3().has_value()) << "the pair is shared";
  const Bytes key = hex(kInitialKey);
  // Fifteen bytes are one short of a double-length key. The refusal also drops the stored pair, so
  // an old key cannot be sent after a failed load.
  EXPECT_FALSE(second.ready_KEY_KSN_ForInject(std::span(key).first(15), hex(kKsn)));
  EXPECT_FALSE(first.getData_CMD1());
  EXPECT_FALSE(first.getData_CMD2());
  EXPECT_FALSE(first.getData_CMD3());
  // A KSN of 9 bytes is refused as well, even with a good key.
  EXPECT_FALSE(first.ready_KEY_KSN_ForInject(hex(kInitialKey), hex("FFFF9876543210E000")));
}

TEST(DukptKeyLoad, FrameBuildersByModeAndSize) {
  const Bytes eight = hex("0123456789ABCDEF");
  EXPECT_EQ(hexOf(payloadOf(getKSNData(2, eight).value())).substr(0, 8), "FF0A110A");
  EXPECT_EQ(hexOf(payloadOf(getInjectData(2, eight).value())).substr(0, 8), "FF0A110B");
  EXPECT_EQ(hexOf(payloadOf(getInjectData(1, eight).value())).substr(0, 8), "FF0A1133");
  EXPECT_FALSE(getKSNData(3, eight));
  EXPECT_FALSE(getKSNData(1, hex("0123")));
  EXPECT_FALSE(getInjectData(1, hex("0123456789")));
  // The second argument is the starting value of an XOR: 04 ^ 01 ^ 02 = 07.
  EXPECT_EQ(getsCRC(hex("0102"), 0x04), 0x07);
}

TEST(DukptKeyLoad, EncryptionModeCommandAndAnswers) {
  // The bytes 00 04 give the length of 53 4C 01 31, where 31 is the digit 1 as text. The XOR of 60
  // through 31 is 4B, and 03 closes the command; for mode 2 the digit is 32 and the check becomes
  // 48.
  EXPECT_EQ(hexOf(DUV_DUKPT_Lib2::getEnterEncryptionModeCMD(1).value()), "600004534C01314B03");
  EXPECT_EQ(hexOf(DUV_DUKPT_Lib2::getEnterEncryptionModeCMD(2).value()), "600004534C01324803");
  EXPECT_FALSE(DUV_DUKPT_Lib2::getEnterEncryptionModeCMD(0));
  EXPECT_TRUE(DUV_DUKPT_Lib2::CheckResponse_EnterEncryptionModeCMD(hex("6000029000")));
  // The answer ends after 90, so the two-byte status 90 00 is incomplete.
  EXPECT_FALSE(DUV_DUKPT_Lib2::CheckResponse_EnterEncryptionModeCMD(hex("60000290")));
  EXPECT_FALSE(DUV_DUKPT_Lib2::CheckResponse_EnterEncryptionModeCMD(hex("6000026A82")));
  EXPECT_TRUE(DUV_DUKPT_Lib2::CheckResponse_ForLoadKeyCMD(hex("06024646")));
  // Extra bytes after 06 02 46 46 are allowed, whereas a shorter answer or another first byte is
  // refused.
  EXPECT_TRUE(DUV_DUKPT_Lib2::CheckResponse_CMD2(hex("0602464641")));
  EXPECT_FALSE(DUV_DUKPT_Lib2::CheckResponse_CMD1(hex("060246")));
  EXPECT_FALSE(DUV_DUKPT_Lib2::CheckResponse_CMD3(hex("15024646")));
}

}  // namespace
}  // namespace morvask
