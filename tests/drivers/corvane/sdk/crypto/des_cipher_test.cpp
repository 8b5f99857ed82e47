// DES and two-key triple DES against the published known answers (FIPS 46-3 worked example, NIST SP 800-17
// tables), against the platform cipher on random keys and data, and the CBC and initial-key rules.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "drivers/corvane/sdk/crypto/DesCipher.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace morvask {
namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

// Checks the DES routines in layers: single blocks, multi-block ECB and CBC, then the hex helpers
// and the initial-key derivation built for DUKPT. The block and CBC calls work in place on the
// caller's buffer and return false when the data, key or IV is too short. Their leading number
// selects the cipher, 0 for DES with an 8-byte key and 1 for two-key triple DES with 16 bytes.
// Because results overwrite the input, the tests start again from a copy of the plaintext before
// each independent comparison.
Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }
std::string hexOf(std::span<const uint8_t> b) { return platform::toHex(b); }

// The fields are hex text; key and data are 8 bytes each, and the upper-case spelling matches what
// hexOf produces.
struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 46-3 worked example, and rows of the NIST SP 800-17 known-answer tables: variable plaintext, variable
// key, permutation operation and substitution table tests.
constexpr DesVector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
};

TEST(DesCipher, PublishedKnownAnswersBothWaysAndAsEdeWithEqualHalves) {
  for (const auto& v : kDesVectors) {
    SCOPED_TRACE(v.key + std::string(" ") + v.plain);
    const Bytes key = hex(v.key);
    Bytes block = hex(v.plain);
    ASSERT_TRUE(single_des_enc(block, key));
    EXPECT_EQ(hexOf(block), v.cipher);
    ASSERT_TRUE(single_des_dec(block, key));
    EXPECT_EQ(hexOf(block), v.plain);

    // Triple DES encrypts, decrypts and encrypts again. With equal halves the first two steps
    // cancel, so the result must equal single DES and the same table serves both.
    Bytes doubled = key;
    doubled.insert(doubled.end(), key.begin(), key.end());
    Bytes ede = hex(v.plain);
    ASSERT_TRUE(triple_des_enc(ede, doubled));
    EXPECT_EQ(hexOf(ede), v.cipher);
    ASSERT_TRUE(DEA_decryption(1, ede, doubled));
    EXPECT_EQ(hexOf(ede), v.plain);
  }
}

TEST(DesCipher, AgreesWithThePlatformCipherOnRandomKeysAndData) {
  std::mt19937_64 rng(46);
  const auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  for (int i = 0; i < 200; ++i) {
    const Bytes key8 = randomBytes(8), key16 = randomBytes(16), iv = randomBytes(8), data = randomBytes(8 * 5);

    Bytes own = data;
    // The key schedule is built once and applied to five separate blocks, which is why the
    // reference uses ECB mode.
    ASSERT_TRUE(des_enc(des_key(std::span<const uint8_t, 8>(key8.data(), 8)), own, 5));
    auto ref = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::DES, crypto::kOptionECBMode, key8, {},
                              data);
    ASSERT_TRUE(ref.ok());
    EXPECT_EQ(own, ref.output);

    own = data;
    ASSERT_TRUE(des_cbc_encryption(1, own, key16, iv, 5));
    ref = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, crypto::kOptionNone, key16, iv,
                         data);
    ASSERT_TRUE(ref.ok());
    EXPECT_EQ(own, ref.output);
    // Decryption runs on the ciphertext just produced, in the same buffer, so each ciphertext
    // block must be kept until the next one has been chained with it.
    ASSERT_TRUE(des_cbc_decryption(1, own, key16, iv, 5));
    EXPECT_EQ(own, data);

    own = data;
    // Random data stands in for ciphertext, so single-DES CBC decryption is compared with the
    // platform without first using the encryption under test.
    ASSERT_TRUE(des_cbc_decryption(0, own, key8, iv, 5));
    ref = crypto::cipher(crypto::Operation::Decrypt, crypto::Algorithm::DES, crypto::kOptionNone, key8, iv, data);
    EXPECT_EQ(own, ref.output);
  }
}

TEST(DesCipher, CbcOfOneBlockIsOneOperationOnBlockXorIvAndZeroBlocksIsNothing) {
  const Bytes key = hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes iv = hex("1122334455667788");
  Bytes block = hex("0000000000000000");
  ASSERT_TRUE(des_cbc_encryption(1, block, key, iv, 1));
  // The plaintext block is all zeros, so XOR with the IV leaves the IV itself. One triple-DES
  // operation on the IV must then give the CBC result.
  Bytes expected = iv;
  ASSERT_TRUE(triple_des_enc(expected, key));
  EXPECT_EQ(block, expected);

  Bytes untouched = hex("0102030405060708");
  // Zero blocks counts as success, not as an error, and the buffer stays as it was.
  EXPECT_TRUE(des_cbc_encryption(1, untouched, key, iv, 0));
  EXPECT_TRUE(des_cbc_decryption(1, untouched, key, iv, 0));
  EXPECT_EQ(hexOf(untouched), "0102030405060708");
}

TEST(DesCipher, RefusesBuffersShorterThanTheyWouldRead) {
  const Bytes key16 = hex("0123456789ABCDEFFEDCBA9876543210");
  Bytes data(16, 0x55);
  // Three blocks need 24 bytes and the buffer has 16, so the call refuses before it touches the
  // first two blocks.
  EXPECT_FALSE(des_cbc_encryption(1, data, key16, hex("0011223344556677"), 3));
  // Selector 1 needs both key halves, and 8 bytes supply one.
  EXPECT_FALSE(des_cbc_decryption(1, data, hex("0123456789ABCDEF"), hex("0011223344556677"), 1));  // short key
  EXPECT_FALSE(des_cbc_encryption(0, data, key16, hex("00112233"), 1));                            // short IV
  Bytes shortBlock(7, 0);
  EXPECT_FALSE(triple_des_enc(shortBlock, key16));
  EXPECT_EQ(data, Bytes(16, 0x55));

  std::array<uint8_t, 2> out{};
  // The last argument counts output bytes, so 2 needs four hex digits and "ABC" has one too few.
  EXPECT_FALSE(AtoH("ABC", out, 2));
  EXPECT_TRUE(AtoH("ABCD", out, 2));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
}

TEST(DesCipher, HexHelpers) {
  // The first character becomes the high four bits and the second the low four, and both letter
  // cases are accepted.
  EXPECT_EQ(asctohex('0', 'f'), 0x0F);
  EXPECT_EQ(asctohex('A', 'B'), 0xAB);
  EXPECT_EQ(asctohex('a', '9'), 0xA9);
  std::array<char, 4> text{};
  // Two bytes fill the four characters exactly, with no terminator, so the string below is built
  // with an explicit length.
  ASSERT_TRUE(Hex_Ascii(hex("0AF1"), text));
  EXPECT_EQ(std::string(text.data(), 4), "0AF1");
  // Three bytes would need six characters, more than the array holds.
  EXPECT_FALSE(Hex_Ascii(hex("0AF1FF"), text));
}

// ANSI X9.24-1 test key: base derivation key and key serial number of the standard's examples.
constexpr const char* kTestBdk = "0123456789ABCDEFFEDCBA9876543210";

TEST(DesCipher, InitialKeyOfThePublishedTestKeyIgnoresTheCounterBits) {
  const Bytes bdk = hex(kTestBdk);
  // These serial numbers differ only in the low five bits of byte 7, which belong to the counter.
  // Masking FF with E0 gives E0, so all three lead to the same initial key.
  for (const char* ksn : {"FFFF9876543210E0", "FFFF9876543210E1", "FFFF9876543210FF"}) {
    std::array<uint8_t, 16> ik{};
    ASSERT_EQ(GetIK(hex(ksn), bdk, ik, kInitialKeyDouble), 1);
    EXPECT_EQ(hexOf(ik), "6AC292FAA1315B4D858AB3A3D7D5933A") << ksn;
  }
  std::array<uint8_t, 16> left{};
  // The single-length form yields the left half of the double-length key, and the other 8 bytes of
  // the array remain zero.
  ASSERT_EQ(GetIK(hex("FFFF9876543210E0"), bdk, left, kInitialKeySingle), 1);
  EXPECT_EQ(hexOf(std::span(left).first(8)), "6AC292FAA1315B4D");
  EXPECT_EQ(hexOf(std::span(left).last(8)), "0000000000000000");
  // GetIK returns 1 on success and 0 for a key type it does not accept, as here.
  EXPECT_EQ(GetIK(hex("FFFF9876543210E0"), bdk, left, 1), 0);
}

}  // namespace
}  // namespace morvask
