/*
 * Checks the DES, triple DES and AES wrappers by known answers and by identities between modes and
 * key forms. Where no fixed ciphertext is given, one call is compared with another that must give
 * the same result, for example CBC against a single-block call on XORed input. Refused keys,
 * vectors and lengths come back as empty data rather than as an error, so callers have to look at
 * the size.
 */
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_AES.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Bytes;

namespace {
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }
const Bytes kK1 = bytes("0123456789ABCDEF");
const Bytes kK2 = bytes("23456789ABCDEF01");
const Bytes kBlock = bytes("0123456789ABCDEF");
// The first argument is taken by value, so the shared constants stay unchanged when they are
// joined.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(CipherWrappers, DesKnownAnswerAndKeyUse) {
  EXPECT_EQ(CH3_bytesToHex(CH3_Encryption_DES_SC::encrypt(kBlock, bytes("133457799BBCDFF1"))), "85E813540F0AB405");
  // A 16-byte key: only its first 8 bytes count.
  EXPECT_EQ(CH3_Encryption_DES_SC::encrypt(kBlock, cat(kK1, kK2)), CH3_Encryption_DES_SC::encrypt(kBlock, kK1));
  // One CBC block under the zero vector equals ECB.
  EXPECT_EQ(CH3_Encryption_DES_SC::encrypt_CBC(kBlock, kK1), CH3_Encryption_DES_SC::encrypt(kBlock, kK1));
  // Two equal blocks make the chaining count: the second is XORed with the first ciphertext block
  // before it is enciphered.
  const Bytes two = cat(kBlock, kBlock);
  EXPECT_EQ(CH3_Encryption_DES_SC::decrypt_CBC(CH3_Encryption_DES_SC::encrypt_CBC(two, kK1), kK1), two);
  EXPECT_EQ(CH3_Encryption_DES_SC::encrypt_CBC(two, kK1, std::nullopt), CH3_Encryption_DES_SC::encrypt_CBC(two, kK1));
}

TEST(CipherWrappers, TripleDesKeyForms) {
  const Bytes k16 = cat(kK1, kK2);
  // A 16-byte key K1 K2 acts as K1 K2 K1.
  EXPECT_EQ(CH3_Encryption_TripleDES_SC::encrypt(kBlock, k16), CH3_Encryption_TripleDES_SC::encrypt(kBlock, cat(k16, kK1)));
  // From 18 bytes CheckKey keeps the first 16 and fills the third key with zeros; the odd 00 11 is
  // dropped.
  EXPECT_EQ(CH3_Encryption_TripleDES_SC::CheckKey(bytes("00112233445566778899AABBCCDDEEFF0011")),
            bytes("00112233445566778899AABBCCDDEEFF0000000000000000"));
  // K1 = K2 = K3 with a vector: single DES CBC under K1.
  const Bytes iv = bytes("1122334455667788");
  // Triple DES enciphers, deciphers and enciphers again, so with equal keys the first two steps
  // cancel out and one DES remains.
  const Bytes k111 = cat(cat(kK1, kK1), kK1);
  EXPECT_EQ(CH3_Encryption_TripleDES_SC::encrypt_CBC(cat(kBlock, kBlock), k111, iv),
            CH3_Encryption_DES_SC::encrypt_CBC(cat(kBlock, kBlock), kK1, iv));
  const Bytes k3 = cat(k16, bytes("456789ABCDEF0123"));
  const Bytes withIv = CH3_Encryption_TripleDES_SC::encrypt_CBC(kBlock, k3, iv);
  // CBC XORs the vector into the first block before enciphering, so doing it by hand must match
  // the plain call.
  Bytes xored = kBlock;
  for (size_t i = 0; i < 8; ++i) xored[i] ^= iv[i];
  EXPECT_EQ(withIv, CH3_Encryption_TripleDES_SC::encrypt(xored, k3));
}

TEST(CipherWrappers, AesAndKeyLengthLog) {
  const Bytes key = bytes("000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(CH3_bytesToHex(CH3_Encryption_AES::encrypt(bytes("00112233445566778899AABBCCDDEEFF"), key)),
            "69C4E0D86A7B0430D8CDB78070B4C55A");
  platform::ConsoleCapture capture;
  // 20 bytes is no AES key length; 16, 24 and 32 are.
  EXPECT_TRUE(CH3_Encryption_AES::encrypt(Bytes(16, 0), Bytes(20, 1)).empty());
  EXPECT_TRUE(capture.contains("AES key length error"));
  const Bytes iv(16, 0x42);
  // A zero block XORed with the vector is the vector itself, so CBC reduces to enciphering the
  // vector.
  EXPECT_EQ(CH3_Encryption_AES::encrypt_CBC(Bytes(16, 0), key, iv), CH3_Encryption_AES::encrypt(iv, key));
}

TEST(CipherWrappers, RefusedInputsGiveEmptyData) {
  struct Case {
    const char* name;
    Bytes out;
  };
  // The calls run while the table is being filled; the loop below just inspects their results.
  const Case cases[] = {
      {"DesKeyUnder8", CH3_Encryption_DES_SC::encrypt(kBlock, bytes("01020304050607"))},
      {"DesEmptyKey", CH3_Encryption_DES_SC::decrypt_CBC(kBlock, {})},
      {"TdesKeyUnder16", CH3_Encryption_TripleDES_SC::encrypt(kBlock, bytes("0123456789ABCDEF01"))},
      {"TdesCbcIvKeyUnder16", CH3_Encryption_TripleDES_SC::encrypt_CBC(kBlock, kK1, std::nullopt)},
      {"Misaligned", CH3_Encryption_DES_SC::encrypt(bytes("01020304"), kK1)},
      {"ShortIv", CH3_Encryption_DES_SC::encrypt_CBC(kBlock, kK1, bytes("0102"))},
      {"AesMisaligned", CH3_Encryption_AES::decrypt(Bytes(15, 0), Bytes(16, 0))},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.out.empty()) << c.name;
  // Empty input gives empty output even under a good key, so an empty result alone does not prove
  // a refusal.
  EXPECT_TRUE(CH3_Encryption_DES_SC::encrypt({}, kK1).empty());
}
