// AES against the published known answers (FIPS-197 Appendix C, NIST SP 800-38A F.1-F.5), against the platform
// cipher on random keys and data, and the mode, counter and length-block rules.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "drivers/corvane/sdk/crypto/AesCipher.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace morvask {
namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

// Drives one AES class through single blocks, whole-buffer modes, its counter step and its string
// routines, comparing the results with fixed vectors or with the platform cipher. An AesCipher
// object holds the round keys, IV and counter: makeRoundKey comes first, then setIV or setCounter
// for the modes that need them, then the data calls. Those calls report refusal through their
// return value, and the tests also check that a refused call leaves the output buffer as it was.
// The string routines add a final block that records how much of the last data block is used.
Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }
// Lower case matches the spelling of the expected strings below, which are compared as text.
std::string lower(std::span<const uint8_t> b) { return platform::toHex(b, platform::HexCase::lower); }

TEST(AesCipher, Fips197AppendixC) {
  struct Vector {
    const char* key;
    const char* cipher;
    int rounds;
  };
  const Vector vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  // The round count is the key length in 32-bit words plus 6: 16 bytes are 4 words and give 10
  // rounds, 24 bytes give 12, and 32 bytes give 14.
  for (const auto& v : vectors) {
    AesCipher aes;
    aes.makeRoundKey(hex(v.key));
    EXPECT_EQ(aes.getRounds(), v.rounds);
    EXPECT_EQ(aes.getKeyLength(), static_cast<int>(hex(v.key).size()));
    std::array<uint8_t, 16> block{};
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    aes.encryptBlock(std::span<const uint8_t, 16>(plain.data(), 16), block);
    EXPECT_EQ(lower(block), v.cipher);
    // Input and output are the same array here, so decryptBlock must not depend on the input
    // surviving while it writes.
    aes.decryptBlock(block, block);
    EXPECT_EQ(lower(block), "00112233445566778899aabbccddeeff");
  }
}

// NIST SP 800-38A, AES-128 examples: the key, the four plaintext blocks, IV and counter block.
constexpr const char* kKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* kIv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

TEST(AesCipher, Sp800_38aModesBothWays) {
  struct Vector {
    int mode;
    const char* cipher;
  };
  const Vector vectors[] = {
      {AesCipher::kModeECB,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {AesCipher::kModeCBC,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {AesCipher::kModeCFB,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {AesCipher::kModeOFB,
       "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed8259740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
  };
  AesCipher aes;
  aes.makeRoundKey(hex(kKey));
  aes.setIV(hex(kIv));
  const Bytes plain = hex(kPlain);
  // The IV is set once before the loop, yet each mode that uses it has to start from it in both
  // directions. The data calls must therefore work on a copy of the chaining state and leave the
  // stored IV unchanged.
  for (const auto& v : vectors) {
    Bytes out(plain.size());
    ASSERT_TRUE(aes.encryptMultiBlock(plain, out, v.mode)) << v.mode;
    EXPECT_EQ(lower(out), v.cipher) << v.mode;
    // In CBC, decrypting a block needs the previous ciphertext block, so an in-place call has to
    // save each one before overwriting it with plaintext.
    ASSERT_TRUE(aes.decrypt(out, out, v.mode));  // in place
    EXPECT_EQ(out, plain) << v.mode;
  }
}

// The published example counts up from the last byte of the counter block, while this class counts
// up from byte 0. The two agree on the first block alone, where nothing has been added yet, so
// later blocks are checked against a keystream built here.
TEST(AesCipher, CtrFirstBlockAsPublishedThenByteZeroCountsUp) {
  AesCipher aes;
  aes.makeRoundKey(hex(kKey));
  aes.setCounter(hex(kCounter));
  const Bytes plain = hex(kPlain);
  Bytes out(plain.size());
  ASSERT_TRUE(aes.encryptMultiBlock(plain, out, AesCipher::kModeCTR));
  EXPECT_EQ(lower(std::span(out).first(16)), "874d6191b620e3261bef6864990db6ce");
  // Later blocks: the counter block with byte 0 as its least significant byte, one more per block.
  Bytes counter = hex(kCounter);
  // Byte 0 starts at F0 and becomes F1, F2 and F3 for blocks 1 to 3, so no carry into byte 1
  // happens in this test.
  for (size_t block = 1; block < 4; ++block) {
    ++counter[0];
    // Encrypting the counter block in ECB mode yields the keystream for one block, which is then
    // XORed with the plaintext.
    auto stream = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::AES, crypto::kOptionECBMode,
                                 hex(kKey), {}, counter);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[16 * block + i], plain[16 * block + i] ^ stream.output[i]);
  }
  // No setCounter comes between the two calls, so this passes only if encryption left the stored
  // counter at its starting value.
  ASSERT_TRUE(aes.decrypt(out, out, AesCipher::kModeCTR));
  EXPECT_EQ(out, plain);
}

TEST(AesCipher, AgreesWithThePlatformCipherOnRandomKeysAndData) {
  std::mt19937_64 rng(197);
  const auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  for (size_t keySize : {16u, 24u, 32u}) {
    for (int i = 0; i < 50; ++i) {
      const Bytes key = randomBytes(keySize), iv = randomBytes(16), data = randomBytes(16 * 4);
      AesCipher aes;
      aes.makeRoundKey(key);
      aes.setIV(iv);
      Bytes own(data.size());
      ASSERT_TRUE(aes.encryptMultiBlock(data, own, AesCipher::kModeCBC));
      // The lengths must match too, which shows that the platform call adds no padding block to
      // these 64 bytes.
      auto ref = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::AES, crypto::kOptionNone, key, iv,
                                data);
      ASSERT_TRUE(ref.ok());
      EXPECT_EQ(own, ref.output);
      // The random data serves as ciphertext here: any 16 bytes are a valid AES block, so
      // decryption is tested without relying on this class's own encryption.
      ASSERT_TRUE(aes.decrypt(data, own, AesCipher::kModeECB));
      ref = crypto::cipher(crypto::Operation::Decrypt, crypto::Algorithm::AES, crypto::kOptionECBMode, key, {}, data);
      EXPECT_EQ(own, ref.output);
    }
  }
}

TEST(AesCipher, WritesNothingWithoutWholeBlocksKeyOrIv) {
  AesCipher aes;
  // The 0xEE fill is a marker: a refused call that wrote anything would show up in the comparison
  // after the refusals.
  Bytes data(32, 0x11), out(32, 0xEE);
  EXPECT_FALSE(aes.encryptMultiBlock(data, out, AesCipher::kModeECB)) << "no key";
  aes.makeRoundKey(hex(kKey));
  EXPECT_FALSE(aes.decrypt(Bytes(20, 1), out, AesCipher::kModeECB)) << "length 20";
  EXPECT_FALSE(aes.decrypt(Bytes(), out, AesCipher::kModeECB)) << "length 0";
  EXPECT_FALSE(aes.decrypt(data, out, AesCipher::kModeCBC)) << "no IV";
  EXPECT_FALSE(aes.decrypt(data, out, AesCipher::kModeCTR)) << "no counter";
  EXPECT_FALSE(aes.decrypt(data, out, 5)) << "unknown mode";
  EXPECT_FALSE(aes.decrypt(data, std::span(out).first(16), AesCipher::kModeECB)) << "short output";
  EXPECT_EQ(out, Bytes(32, 0xEE));

  // AES keys are 16, 24 or 32 bytes long, so 20 bytes cannot set up a schedule.
  aes.makeRoundKey(Bytes(20, 0));  // keeps the previous key
  EXPECT_EQ(aes.getKeyLength(), 16);
  aes.setIV(hex(kIv));
  // An empty span removes the IV, which brings back the refusal that CBC gives before an IV is
  // set.
  aes.setIV({});
  EXPECT_FALSE(aes.decrypt(data, out, AesCipher::kModeCBC)) << "IV cleared";
}

TEST(AesCipher, IncrementWrapsToZero) {
  std::array<uint8_t, 16> block{};
  block.fill(0xFF);
  // The return value is 0 when the whole block wraps to zeros and 1 otherwise.
  EXPECT_EQ(AesCipher::incrCounter(block), 0);
  EXPECT_EQ(block, (std::array<uint8_t, 16>{}));
  // The block is all zeros after the wrap, so it now reads FF 01 00 and so on. Adding one turns
  // byte 0 into 00 and carries into byte 1, which becomes 02.
  block[0] = 0xFF;
  block[1] = 0x01;
  EXPECT_EQ(AesCipher::incrCounter(block), 1);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 2);
}

TEST(AesCipher, StringRoutinesAddAndRemoveTheLengthBlock) {
  AesCipher aes;
  aes.makeRoundKey(hex(kKey));
  aes.setIV(hex(kIv));
  // The sizes sit on both sides of a block boundary: 15 and 17 leave a partly filled last block,
  // while 16 fills it exactly.
  for (size_t n : {1u, 5u, 15u, 16u, 17u, 100u}) {
    Bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i + 1);
    const Bytes cipher = aes.encryptString(plain, AesCipher::kModeCBC);
    ASSERT_EQ(cipher.size(), AesCipher::calculateCipherLen(n) + 16) << n;
    Bytes clear(cipher.size());
    ASSERT_TRUE(aes.decrypt(cipher, clear, AesCipher::kModeCBC));
    // The first byte of the length block counts the bytes used in the last data block, from 1 to
    // 16. For n = 17 it is 1, and for n = 16 it is 16, not 0.
    EXPECT_EQ(clear[clear.size() - 16], n % 16 == 0 ? 16 : n % 16) << n;
    Bytes out(cipher.size());
    ASSERT_EQ(aes.decryptString(cipher, out, AesCipher::kModeCBC), static_cast<int>(n)) << n;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), plain);
  }
}

TEST(AesCipher, DecryptStringRefusesMalformedInput) {
  AesCipher aes;
  aes.makeRoundKey(hex(kKey));
  Bytes out(64, 0xEE);
  // The shortest valid input is one data block plus the length block, 32 bytes in all.
  EXPECT_EQ(aes.decryptString(Bytes(16, 0), out, AesCipher::kModeECB), -1) << "under 32 bytes";
  EXPECT_EQ(aes.decryptString(Bytes(40, 0), out, AesCipher::kModeECB), -1) << "not whole blocks";
  EXPECT_EQ(aes.decryptString(Bytes(48, 0), std::span(out).first(32), AesCipher::kModeECB), -1) << "short output";
  // A length block above 16.
  Bytes block(32, 0);
  // Byte 16 is the first byte of the second block, which is the length block of a two-block
  // message. A count of 17 cannot fit in a 16-byte data block.
  block[16] = 17;
  Bytes cipher(32);
  ASSERT_TRUE(aes.encryptMultiBlock(block, cipher, AesCipher::kModeECB));
  EXPECT_EQ(aes.decryptString(cipher, out, AesCipher::kModeECB), -1);
  // The marker bytes are still there, so the length block is checked before any clear text reaches
  // the caller's buffer.
  EXPECT_EQ(out, Bytes(64, 0xEE));
}

}  // namespace
}  // namespace morvask
