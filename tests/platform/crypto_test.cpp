/*
 * Checks the ciphers, SHA-1, AES-CMAC and random bytes of platform::crypto against published
 * answers, and against each other where two calls must agree. Vectors are written as hex text:
 * hex() turns them into bytes for the call, and toHex() turns the output back so that a mismatch
 * prints legibly. The tables run the same checks over many rows, each named by a trace. The last
 * test sets a random seed that outlasts the call, and clears it again.
 */
#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/HexFixtures.h"

namespace crypto = platform::crypto;
using crypto::Algorithm;
using crypto::Operation;
using crypto::Status;
using platform::Bytes;

namespace {

Bytes hex(const std::string& s) { return test_support::hexBytes(s); }
// Results are compared as text, so the digits must come out upper-case and without separators, as
// the expected strings are written.
std::string toHex(const Bytes& b) { return test_support::hexText(b); }

// One row serves both directions under the same key, IV and options. No row asks for padding, so
// plain must be whole blocks: 8 bytes for DES and Triple DES, 16 for AES.
struct Kat {
  const char* name;
  Algorithm algorithm;
  // Bit flags. CBC is what remains when the ECB flag is absent, as the last row shows with
  // kOptionNone.
  uint32_t options;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipherText;
};

// FIPS 46-3 / SP 800-67 / FIPS-197 appendix C / SP 800-38A appendix F.
const Kat kKats[] = {
    {"DES", Algorithm::DES, crypto::kOptionECBMode, "133457799BBCDFF1", "", "0123456789ABCDEF", "85E813540F0AB405"},
    {"TDES2KeyWithEqualHalvesIsDES", Algorithm::TripleDES, crypto::kOptionECBMode,
     "133457799BBCDFF1133457799BBCDFF1", "", "0123456789ABCDEF", "85E813540F0AB405"},
    {"TDES3Key", Algorithm::TripleDES, crypto::kOptionECBMode,
     "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "", "54686520717566636B2062726F776E20666F78206A756D70",
     "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
    {"AES128", Algorithm::AES, crypto::kOptionECBMode, "000102030405060708090A0B0C0D0E0F", "",
     "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"AES192", Algorithm::AES, crypto::kOptionECBMode, "000102030405060708090A0B0C0D0E0F1011121314151617", "",
     "00112233445566778899AABBCCDDEEFF", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
    {"AES256", Algorithm::AES, crypto::kOptionECBMode,
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "", "00112233445566778899AABBCCDDEEFF",
     "8EA2B7CA516745BFEAFC49904B496089"},
    {"AES128ECB_SP800_38A", Algorithm::AES, crypto::kOptionECBMode, "2B7E151628AED2A6ABF7158809CF4F3C", "",
     "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51",
     "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"},
    {"AES128CBC_SP800_38A", Algorithm::AES, crypto::kOptionNone, "2B7E151628AED2A6ABF7158809CF4F3C",
     "000102030405060708090A0B0C0D0E0F", "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51",
     "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"},
};

}  // namespace

TEST(Cipher, KnownAnswersBothWays) {
  for (const Kat& k : kKats) {
    SCOPED_TRACE(k.name);
    auto enc = crypto::cipher(Operation::Encrypt, k.algorithm, k.options, hex(k.key), hex(k.iv), hex(k.plain));
    // An ASSERT leaves the whole test, so a row that fails here also keeps the later rows from
    // running; a failed EXPECT goes on to the next.
    ASSERT_EQ(enc.status, Status::Success);
    EXPECT_EQ(toHex(enc.output), k.cipherText);
    // Decrypts the table's text and not enc.output, so that a mistake made alike in both
    // directions cannot cancel itself out.
    auto dec = crypto::cipher(Operation::Decrypt, k.algorithm, k.options, hex(k.key), hex(k.iv), hex(k.cipherText));
    ASSERT_EQ(dec.status, Status::Success);
    EXPECT_EQ(toHex(dec.output), k.plain);
  }
}

TEST(Cipher, CbcWithEmptyIvUsesZeroVector) {
  // One CBC block under a zero vector is the ECB block.
  const Bytes key = hex("133457799BBCDFF1");
  // The input is exactly one 8-byte block, so CBC works without padding, and the key and text are
  // those of the DES row above. XOR with zeros leaves the block as it is, hence the same answer.
  auto cbc = crypto::cipher(Operation::Encrypt, Algorithm::DES, crypto::kOptionNone, key, {}, hex("0123456789ABCDEF"));
  ASSERT_TRUE(cbc.ok());
  EXPECT_EQ(toHex(cbc.output), "85E813540F0AB405");
}

TEST(Cipher, TwoKeyTripleDesEqualsK1K2K1) {
  const Bytes k16 = hex("0123456789ABCDEF23456789ABCDEF01");
  // The 16-byte key followed by its own first 8 bytes, which spells out K1 K2 K1.
  const Bytes k24 = hex("0123456789ABCDEF23456789ABCDEF010123456789ABCDEF");
  const Bytes data = hex("5468652071756663");
  auto a = crypto::cipher(Operation::Encrypt, Algorithm::TripleDES, crypto::kOptionECBMode, k16, {}, data);
  auto b = crypto::cipher(Operation::Encrypt, Algorithm::TripleDES, crypto::kOptionECBMode, k24, {}, data);
  // Failed calls return empty outputs, and two of those would compare equal; one success has to be
  // established first.
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.output, b.output);
}

TEST(Cipher, Pkcs7PaddingRoundTripsAndChecksPads) {
  const Bytes key = hex("2B7E151628AED2A6ABF7158809CF4F3C");
  const uint32_t opts = crypto::kOptionECBMode | crypto::kOptionPKCS7Padding;
  // Lengths on both sides of the block edge, with the empty input and an exact block among them.
  for (size_t len : {0u, 1u, 15u, 16u, 17u}) {
    SCOPED_TRACE(len);
    Bytes data(len, 0x5A);
    auto enc = crypto::cipher(Operation::Encrypt, Algorithm::AES, opts, key, {}, data);
    ASSERT_TRUE(enc.ok());
    // Padding adds 1 to 16 bytes, so a whole block gains another full one: 15 bytes become 16, 16
    // become 32, 17 become 32, and none become 16.
    EXPECT_EQ(enc.output.size(), (len / 16 + 1) * 16);
    auto dec = crypto::cipher(Operation::Decrypt, Algorithm::AES, opts, key, {}, enc.output);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(dec.output, data);
  }
  // A block whose last byte is not a valid pad count.
  auto raw = crypto::cipher(Operation::Encrypt, Algorithm::AES, crypto::kOptionECBMode, key, {}, Bytes(16, 0x00));
  // Encrypted without padding and decrypted with it, the block ends in 0x00, while PKCS#7 counts
  // run from 1 to 16. The key is the same, so the pad check alone can refuse it.
  auto bad = crypto::cipher(Operation::Decrypt, Algorithm::AES, opts, key, {}, raw.output);
  EXPECT_EQ(bad.status, Status::DecodeError);
  EXPECT_TRUE(bad.output.empty());
}

TEST(Cipher, ParameterAndAlignmentErrors) {
  // Rows give lengths and not contents, since the status here depends on sizes and options; the
  // loop fills the buffers with constant bytes.
  struct Case {
    const char* name;
    Algorithm algorithm;
    uint32_t options;
    size_t keyLen;
    size_t ivLen;
    size_t inputLen;
    Status expected;
  };
  // Each refused row breaks one rule. DES takes 8 key bytes, Triple DES 16 or 24, AES 16, 24 or
  // 32, so 20 fits neither of the last two. An IV length of 0 means none was given, whereas 8 is
  // too short for AES. Empty input is zero whole blocks and passes.
  const Case cases[] = {
      {"DesShortKey", Algorithm::DES, crypto::kOptionECBMode, 7, 0, 8, Status::ParamError},
      {"DesLongKey", Algorithm::DES, crypto::kOptionECBMode, 16, 0, 8, Status::ParamError},
      {"TdesShortKey", Algorithm::TripleDES, crypto::kOptionECBMode, 15, 0, 8, Status::ParamError},
      {"TdesOddKey", Algorithm::TripleDES, crypto::kOptionECBMode, 20, 0, 8, Status::ParamError},
      {"AesBadKey", Algorithm::AES, crypto::kOptionECBMode, 20, 0, 16, Status::ParamError},
      {"ShortIv", Algorithm::AES, crypto::kOptionNone, 16, 8, 16, Status::ParamError},
      {"UnknownOption", Algorithm::AES, 0x80, 16, 0, 16, Status::ParamError},
      {"MisalignedNoPad", Algorithm::DES, crypto::kOptionECBMode, 8, 0, 9, Status::AlignmentError},
      {"MisalignedAes", Algorithm::AES, crypto::kOptionNone, 16, 0, 17, Status::AlignmentError},
      {"EmptyNoPadIsFine", Algorithm::AES, crypto::kOptionECBMode, 16, 0, 0, Status::Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = crypto::cipher(Operation::Encrypt, c.algorithm, c.options, Bytes(c.keyLen, 0x11), Bytes(c.ivLen, 0),
                            Bytes(c.inputLen, 0x22));
    EXPECT_EQ(r.status, c.expected);
    if (c.expected != Status::Success) {
      // A refusal must not hand back a partial result.
      EXPECT_TRUE(r.output.empty());
    }
  }
  // Padding excuses an odd length when encrypting only. Ciphertext is whole blocks by nature, so
  // 15 bytes are refused even with the padding option set.
  auto misalignedDecrypt = crypto::cipher(Operation::Decrypt, Algorithm::AES,
                                          crypto::kOptionPKCS7Padding | crypto::kOptionECBMode, Bytes(16, 1), {},
                                          Bytes(15, 0));
  EXPECT_EQ(misalignedDecrypt.status, Status::AlignmentError);
}

TEST(Cipher, OutputCapacityIsHonoured) {
  const Bytes key(16, 0x01);
  // The last argument caps the output in bytes. Sixteen bytes plus a full block of padding need
  // 32, so 16 is too small and 32 is an exact fit.
  auto small = crypto::cipher(Operation::Encrypt, Algorithm::AES, crypto::kOptionPKCS7Padding, key, {}, Bytes(16, 0), 16);
  EXPECT_EQ(small.status, Status::BufferTooSmall);
  EXPECT_TRUE(small.output.empty());
  auto fits = crypto::cipher(Operation::Encrypt, Algorithm::AES, crypto::kOptionPKCS7Padding, key, {}, Bytes(16, 0), 32);
  EXPECT_EQ(fits.status, Status::Success);
}

TEST(Sha1, KnownAnswers) {
  const std::string abc = "abc";
  // Built from the string's iterators, which leave out the terminating zero; hashing that byte too
  // would change the digest.
  EXPECT_EQ(toHex(crypto::sha1(Bytes(abc.begin(), abc.end()))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(toHex(crypto::sha1({})), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(AesCmac, Rfc4493Examples) {
  const Bytes key = hex("2B7E151628AED2A6ABF7158809CF4F3C");
  const Bytes msg = hex(
      "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E5130C81C46A35CE411E5FBC1191A0A52EF"
      "F69F2445DF4F9B17AD2B417BE66C3710");
  // Prefixes of one message. CMAC finishes a whole last block and a partial one differently: 16
  // and 64 end on a block edge, 40 leaves 8 bytes over, and 0 counts as partial.
  const struct {
    size_t len;
    const char* mac;
  } examples[] = {{0, "BB1D6929E95937287FA37D129B756746"},
                  {16, "070A16B46B4D4144F79BDD9DD04A287C"},
                  {40, "DFA66747DE9AE63030CA32611497C827"},
                  {64, "51F0BEBF7E3B9D92FC49741779363CFE"}};
  for (const auto& e : examples) {
    SCOPED_TRACE(e.len);
    EXPECT_EQ(toHex(crypto::aesCmac(key, std::span<const uint8_t>(msg.data(), e.len))), e.mac);
  }
  // The function returns bare bytes with no status, so an unusable key shows as an empty result.
  EXPECT_TRUE(crypto::aesCmac(Bytes(15, 0), msg).empty());
}

TEST(RandomBytes, SeedMakesSequenceRepeatable) {
  crypto::setRandomSeedForTesting(42);
  // 37 is no multiple of 4, 8 or 16, so a part-used last word or block has to repeat as well.
  const Bytes a = crypto::randomBytes(37);
  crypto::setRandomSeedForTesting(42);
  const Bytes b = crypto::randomBytes(37);
  crypto::setRandomSeedForTesting(43);
  const Bytes c = crypto::randomBytes(37);
  // Cleared before the checks, so the fixed seed does not carry over into later tests of the same
  // process.
  crypto::setRandomSeedForTesting(std::nullopt);
  EXPECT_EQ(a.size(), 37u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(crypto::randomBytes(0).empty());
  // Two unseeded draws of 256 bits; a chance match is too rare to matter.
  EXPECT_NE(crypto::randomBytes(32), crypto::randomBytes(32));
}
