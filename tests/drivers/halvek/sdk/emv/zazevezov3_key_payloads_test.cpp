// Master-key injection values, and the payloads and input checks of the key and CA public key commands.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_InjectMasterKeyUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyPayloads.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace {

using drennik::CAPK;
using drennik::ZazEvezov3_InjectMasterKeyUtility;
using P = drennik::ZazEvezov3_KeyPayloads;
using platform::Bytes;
using platform::Dictionary;
namespace crypto = platform::crypto;

// Also the key for the RFC 4493 vector in KnownAnswers, so changing it breaks that published tag
// as well as the wrapped-key and bundle values.
constexpr const char* kKek = "2B7E151628AED2A6ABF7158809CF4F3C";
constexpr const char* kTsk = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kTkek = "101112131415161718191A1B1C1D1E1F";
constexpr const char* kTcmack = "202122232425262728292A2B2C2D2E2F";
constexpr const char* kMk = "00112233445566778899AABBCCDDEEFF";
// Ten bytes, shorter than the 16-byte slot the bundle reserves, so the tests can see both the
// length byte and the zero padding.
constexpr const char* kKsn = "0102030405060708090A";

const ZazEvezov3_InjectMasterKeyUtility& u() { return ZazEvezov3_InjectMasterKeyUtility::sharedInstance(); }
// Unwraps the decoded value outright, so pass it valid hex only; malformed strings in the tables
// below go straight to the code under test instead.
Bytes hex(const std::string& t) { return platform::fromHex(t).value(); }
// Decrypts independently of the utility, so a test can look inside a wrapped key or bundle. The
// caller picks the mode: ECB for a transport key wrapped under the KEK, no option for the bundle
// and the master key within it.
Bytes aesDecrypt(uint32_t mode, const std::string& key, const Bytes& data) {
  return crypto::cipher(crypto::Operation::Decrypt, crypto::Algorithm::AES, mode, hex(key), {}, data).output;
}
// A missing entry reads as "?", one character long, so the length checks fail on it instead of
// passing an absent key.
std::string hexOf(const P::Dictionary& d, const char* key) { return platform::stringFor(d, key).value_or("?"); }

// Fixed inputs pin the exact output. The wrapped TSK is 38 digits: 32 for the encrypted 16-byte
// key and 6 for a 3-byte check value.
TEST(InjectMasterKeyUtility, KnownAnswers) {
  EXPECT_EQ(u().getEncKeyForInjectMasterKey(kKek, kTsk), "508CB22FC09DCCF0A869480481FE199065109A");
  const std::string bundle = u().getKeyBundle(kMk, kKsn, kTsk, kTkek, kTcmack);
  // Stops here on a short bundle, because substr(128) throws when the string has fewer than 128
  // characters. The 136 digits are 64 encrypted bytes (128 digits) and a 4-byte tail (8 digits).
  ASSERT_EQ(bundle.size(), 136u);
  EXPECT_EQ(bundle.substr(0, 16), "B90000CD6D7D31CE");
  EXPECT_EQ(bundle.substr(128), "A5F6A419");
  EXPECT_EQ(u().getKekFromUID("0102030405060708090A0B0C", "0123456789ABCDEFFEDCBA9876543210"),
            "007BA2BB8332A6B4BD690BA87941AC78");
  // RFC 4493, example 4 (64 bytes), and its 40-byte example (not four blocks: no tag).
  const std::string rfcMessage =
      "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
      "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710";
  EXPECT_EQ(u().getCMAC_AES(rfcMessage, kKek), "51F0BEBF7E3B9D92FC49741779363CFE");
  // The first 96 digits are 48 bytes, three full blocks. Being a multiple of the block size is
  // therefore not enough to get a tag: the result is an empty string.
  EXPECT_EQ(u().getCMAC_AES(rfcMessage.substr(0, 96), kKek), "");
}

// Undoes the two layers of encryption in turn: the outer 64 bytes with the TSK, then the 32-byte
// key field inside with the TKEK. The offsets below are the layout a change to getKeyBundle has to
// keep.
TEST(InjectMasterKeyUtility, BundleCarriesTheKsnWithItsLength) {
  const Bytes bundle = hex(u().getKeyBundle(kMk, kKsn, kTsk, kTkek, kTcmack));
  const Bytes plain = aesDecrypt(crypto::kOptionNone, kTsk, Bytes(bundle.begin(), bundle.begin() + 64));
  ASSERT_EQ(plain.size(), 64u);
  EXPECT_EQ(plain[0], 0x00);
  EXPECT_EQ(plain[1], 16);
  // The KSN's length in bytes: 20 digits make 10, or 0x0A. It tells the real KSN from the zeros
  // that fill its slot at offsets 35 to 50.
  EXPECT_EQ(plain[34], 0x0A);
  EXPECT_EQ(platform::toHex({plain.data() + 35, 16}), std::string(kKsn) + "000000000000");
  EXPECT_EQ(platform::toHex({plain.data() + 2, 32}).size(), 64u);
  // A 16-byte master key is padded with 16 zero bytes to fill the 32-byte field before it is
  // encrypted, so the padding shows only after this second decryption.
  EXPECT_EQ(aesDecrypt(crypto::kOptionNone, kTkek, Bytes(plain.begin() + 2, plain.begin() + 34)),
            hex(std::string(kMk) + std::string(32, '0')));
  EXPECT_EQ(platform::toHex({plain.data() + 54, 10}), std::string(20, '0'));
  // No room for a KSN over 16 bytes or a key over 32: nothing rather than a shifted layout.
  EXPECT_EQ(u().getKeyBundle(kMk, std::string(34, '1'), kTsk, kTkek, kTcmack), "");
  // A two-byte TCMACK also yields an empty string, not a bundle with a bad tail.
  EXPECT_EQ(u().getKeyBundle(kMk, kKsn, kTsk, kTkek, "0011"), "");
}

// The transport keys differ from call to call, so no constant can be expected. Each wrapped value
// is checked against itself: decrypt its first 32 digits with the KEK, wrap the recovered key
// again, and all 38 digits must come back, check value included.
TEST(InjectMasterKeyUtility, FreshTransportKeysEachCallEachWithItsCheckValue) {
  const Dictionary input{{"mk", kMk}, {"kek", kKek}, {"ksn", kKsn}};
  const Dictionary a = u().getInjectMasterKeyEncInput(input);
  const Dictionary b = u().getInjectMasterKeyEncInput(input);
  for (const char* key : {"tsk", "tkek", "tcmack"}) {
    const std::string value = hexOf(a, key);
    ASSERT_EQ(value.size(), 38u) << key;
    EXPECT_NE(value, hexOf(b, key)) << key;
    const Bytes transportKey = aesDecrypt(crypto::kOptionECBMode, kKek, hex(value.substr(0, 32)));
    EXPECT_EQ(u().getEncKeyForInjectMasterKey(kKek, platform::toHex(transportKey)), value) << key;
  }
  EXPECT_EQ(hexOf(a, "keyBundle").size(), 136u);
  // The same master key, KEK and KSN went into both calls; the bundle still differs because the
  // new transport keys encrypt it.
  EXPECT_NE(hexOf(a, "keyBundle"), hexOf(b, "keyBundle"));
}

// Folds both outcomes into one string, "code: message" for a refusal and hex for a payload, so one
// table column can hold either. A successful empty payload gives "".
std::string payloadHex(const drennik::ZazEvezov3_Payload& p) {
  return p.error ? std::to_string(p.error->code) + ": " + p.error->message : platform::toHex(p.bytes);
}

// When several forms are present, "data" wins over the separate keys and they are left out of the
// payload. The separate keys go out in a fixed order, PIN before MAC, whatever order the input
// names them in.
TEST(KeyPayloads, SessionKeyFormsAndPrecedence) {
  const struct {
    Dictionary keys;
    // 143 goes with "data" and with the encSK form, 145 with the separately encrypted keys.
    int cmd;
    // The index is written as its decimal digits, not as a binary value: 12 becomes the byte 0x12,
    // not 0x0C. That leaves room for 0 to 99, so 100 and -1 are out of range, while 0 is a valid
    // index and not a missing one.
    std::string payload;
  } cases[] = {
      {{{"data", "AABB"}, {"encPinKey", "11"}}, 143, "DF827D02AABB"},
      {{{"encMacKey", "33"}, {"encPinKey", "11"}}, 145, "DF82540111DF82560133"},
      {{{"encSK", "A1A2"}, {"kcv", "B1"}, {"index", 12}}, 143, "DF470112DF4A02A1A2DF4B01B1"},
      {{{"encSK", "A1A2"}, {"kcv", "B1"}, {"index", 0}}, 143, "DF470100DF4A02A1A2DF4B01B1"},
      {{{"encPinKey", "1"}}, 145, "54: Invalid hex string format of encPinKey"},
      {{{"encDataKey", "1Z"}}, 145, "54: Invalid hex string format of encDataKey"},
      {{{"data", "XY"}}, 143, "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid data."},
      {{{"encSK", "A1A"}, {"kcv", "B1"}, {"index", 1}}, 143, "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid encSK."},
      {{{"encSK", "A1"}, {"kcv", "G1"}, {"index", 1}}, 143, "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid kcv."},
      {{{"encSK", "A1"}, {"kcv", "B1"}}, 143, "51: ErrorType_InvalidInput: Index cannot be null."},
      {{{"encSK", "A1"}, {"kcv", "B1"}, {"index", 100}}, 143,
       "53: ErrorType_InvalidInput_InputValueOutOfRange: Invalid index."},
      {{{"encSK", "A1"}, {"kcv", "B1"}, {"index", -1}}, 143,
       "53: ErrorType_InvalidInput_InputValueOutOfRange: Invalid index."},
  };
  for (const auto& c : cases) {
    // The command number depends on which keys are present, not on whether their values are valid,
    // so the refused rows have one too.
    EXPECT_EQ(P::sessionKeyCommand(c.keys), c.cmd) << c.payload;
    EXPECT_EQ(payloadHex(P::injectSessionKey(c.keys)), c.payload);
  }
}

// The length of "mk" takes part in the choice: 40 digits select Direct even with "data" present,
// 32 select Derived, and 36 select Prepared, or Data when "data" is there.
TEST(KeyPayloads, MasterKeyForms) {
  EXPECT_EQ(P::masterKeyForm({{"mk", std::string(40, 'A')}, {"data", "00"}}), P::MasterKeyForm::Direct);
  EXPECT_EQ(P::masterKeyForm({{"mk", kMk}}), P::MasterKeyForm::Derived);
  EXPECT_EQ(P::masterKeyForm({{"mk", std::string(36, 'A')}}), P::MasterKeyForm::Prepared);
  EXPECT_EQ(P::masterKeyForm({{"mk", std::string(36, 'A')}, {"data", "01"}}), P::MasterKeyForm::Data);
  // 38 digits are 19 bytes, hence the length byte 0x13.
  EXPECT_EQ(payloadHex(P::injectMasterKeyDirect({{"mk", std::string(38, 'A')}})),
            "DF831613" + std::string(38, 'A'));
  // The same length as the accepted value above, so only the final non-hex digit can cause the
  // refusal.
  EXPECT_EQ(payloadHex(P::injectMasterKeyDirect({{"mk", std::string(37, 'A') + "G"}})),
            "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid mk.");
  EXPECT_EQ(payloadHex(P::injectMasterKeyData({{"data", ""}})),
            "54: ErrorType_InvalidInput_InvalidDataFormat: data cannot be empty.");
  EXPECT_EQ(payloadHex(P::injectMasterKeyData({{"data", "0102"}})), "DF827D020102");

  const Dictionary prepared{{"tsk", "01"}, {"tkek", "02"}, {"tcmack", "03"}, {"keyBundle", "04"}};
  const struct {
    Dictionary input;
    P::MasterKeyForm form;
    std::string error;
  } refused[] = {
      {{{"mk", kMk}, {"ksn", kKsn}}, P::MasterKeyForm::Derived, "54: ErrorType_InvalidInput_InvalidDataFormat: Missing kek."},
      {{{"mk", kMk}, {"kek", kKek}}, P::MasterKeyForm::Derived, "54: ErrorType_InvalidInput_InvalidDataFormat: Missing ksn."},
      {{{"mk", kMk}, {"kek", std::string(30, 'A')}, {"ksn", kKsn}}, P::MasterKeyForm::Derived,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid kek."},
      {{{"mk", kMk}, {"kek", std::string(31, 'A') + "Z"}, {"ksn", kKsn}}, P::MasterKeyForm::Derived,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid kek."},
      {{{"mk", kMk}, {"kek", kKek}, {"ksn", std::string(34, '0')}}, P::MasterKeyForm::Derived,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid ksn."},
      {{{"mk", std::string(31, '0') + "X"}, {"kek", kKek}, {"ksn", kKsn}}, P::MasterKeyForm::Derived,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid mk."},
      {{{"tsk", "01"}, {"tkek", "02"}, {"tcmack", "03"}}, P::MasterKeyForm::Prepared,
       "51: ErrorType_InvalidInput: Invalid input (injectMasterKey 01)."},
      {{{"tsk", "01"}, {"tkek", ""}, {"tcmack", "03"}, {"keyBundle", "04"}}, P::MasterKeyForm::Prepared,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Missing tkek."},
      {{{"tsk", "01"}, {"tkek", "02"}, {"tcmack", "0Q"}, {"keyBundle", "04"}}, P::MasterKeyForm::Prepared,
       "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid tcmack."},
  };
  for (const auto& c : refused) {
    // Declared inside the loop, so an error left by an earlier row cannot satisfy a later one.
    drennik::ZazEvezov3_CommandError error;
    // A refusal comes back in two parts, an empty result and the filled-in error. In the Prepared
    // rows an absent keyBundle is refused as invalid input (51), but a tkek that is present and
    // empty is reported as missing (54).
    EXPECT_FALSE(P::masterKeySteps(c.input, c.form, &error).has_value()) << c.error;
    EXPECT_EQ(std::to_string(error.code) + ": " + error.message, c.error);
  }
  drennik::ZazEvezov3_CommandError error;
  // Values already prepared by the caller pass through unchanged; nothing is derived or added.
  EXPECT_EQ(P::masterKeySteps(prepared, P::MasterKeyForm::Prepared, &error), prepared);
  const auto derived = P::masterKeySteps({{"mk", kMk}, {"kek", kKek}, {"ksn", kKsn}}, P::MasterKeyForm::Derived, &error);
  ASSERT_TRUE(derived.has_value());
  // Only the length can be compared, since the transport keys behind the bundle are new on each
  // call.
  EXPECT_EQ(hexOf(*derived, "keyBundle").size(), 136u);
}

// Builds a new record on each call, because updateCAPK writes into the one it is given. The
// checksum stays empty so that the update has to fill it in.
std::shared_ptr<CAPK> validCapk() {
  auto capk = std::make_shared<CAPK>();
  capk->location = "05";
  capk->rid = "A000000003";
  capk->index = "92";
  capk->size = "00B0";
  capk->modulus = "C1D2E3F4";
  capk->exponent = "03";
  return capk;
}

// Only the fields present are checked: an exponent alone passes. A value with a non-hex digit gets
// the same message as one of the wrong length, as "0G" shows.
TEST(KeyPayloads, CapkChecks) {
  const struct {
    Dictionary fields;
    std::string error;
  } cases[] = {
      {{{"exponent", "03"}}, ""},
      {{{"exponent", "010001"}}, ""},
      {{{"exponent", "0003"}}, "51: ErrorType_InvalidInput: Invalid exponent length. Valid length is 1 or 3 bytes hex string."},
      {{{"exponent", "0G"}}, "51: ErrorType_InvalidInput: Invalid exponent length. Valid length is 1 or 3 bytes hex string."},
      {{{"rid", "A0000000"}}, "51: ErrorType_InvalidInput: Invalid rid length. Valid length is 5 byte hex string."},
      {{{"location", "0X"}}, "51: ErrorType_InvalidInput: Invalid location length. Valid length is 1 byte hex string."},
      {{{"checksum", "00"}}, "51: ErrorType_InvalidInput: Invalid checksum length. Valid length is 20 byte hex string."},
      {{{"size", "0100"}, {"index", "1"}}, "51: ErrorType_InvalidInput: Invalid index length. Valid length is 1 byte hex string."},
  };
  for (const auto& c : cases) {
    const auto e = P::checkCapkInput(c.fields);
    EXPECT_EQ(e ? std::to_string(e->code) + ": " + e->message : "", c.error);
  }
}

TEST(KeyPayloads, UpdateCapkFillsTheChecksumAndRefusesAnotherCase) {
  auto capk = validCapk();
  const auto sent = P::updateCAPK(*capk);
  // The message dereferences the error, which works because gtest evaluates the streamed text only
  // when the assertion fails.
  ASSERT_FALSE(sent.error) << sent.error->message;
  const std::string expected =
      platform::toHex(crypto::sha1(hex(capk->rid + capk->index + capk->modulus + capk->exponent)));
  // The SHA-1 covers rid, index, modulus and exponent in that order, in upper-case hex, and is
  // stored in the caller's record as well as sent.
  EXPECT_EQ(capk->checksum, expected);
  // The fields go out in this fixed order, with the index last. The 14 before the checksum is
  // hexadecimal for SHA-1's 20 bytes.
  EXPECT_EQ(platform::toHex(sent.bytes), "DF824A0105DF824B05A000000003DF824D0103DF824E04C1D2E3F4DF824F14" + expected +
                                             "DF825002" + "00B0" + "9F220192");
  auto lower = validCapk();
  lower->checksum = platform::toHex(crypto::sha1(hex(lower->rid + lower->index + lower->modulus + lower->exponent)),
                                    platform::HexCase::lower);
  // The same digest in lower case is refused: the checksum is compared as text, so a caller
  // supplying one must use upper case.
  EXPECT_EQ(payloadHex(P::updateCAPK(*lower)), "51: ErrorType_InvalidInput: Invalid checksum value.");
  // A new record gets its checksum (of nothing), then fails on its first empty field.
  CAPK empty;
  EXPECT_EQ(payloadHex(P::updateCAPK(empty)),
            "51: ErrorType_InvalidInput: Invalid location length. Valid length is 1 byte hex string.");
  // The checksum is written before the fields are checked, so even a refused update leaves the
  // caller's record changed.
  EXPECT_EQ(empty.checksum, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// Each required field is left out in turn and must be named in the refusal. An empty list payload
// is a valid request, not an error.
TEST(KeyPayloads, CapkRequests) {
  EXPECT_EQ(payloadHex(P::getCAPKList("00", false)), "");
  EXPECT_EQ(payloadHex(P::getCAPKList("19", true)), "DF824A0119");
  EXPECT_EQ(payloadHex(P::getCAPKDetail({})), "51: ErrorType_InvalidInput: Invalid location input.");
  EXPECT_EQ(payloadHex(P::getCAPKDetail({{"location", "0A"}})), "DF824A010A");
  EXPECT_EQ(payloadHex(P::findCAPKLocation({{"index", "92"}})), "51: ErrorType_InvalidInput: Invalid rid input.");
  EXPECT_EQ(payloadHex(P::findCAPKLocation({{"rid", "A000000003"}})), "51: ErrorType_InvalidInput: Invalid index input.");
  EXPECT_EQ(payloadHex(P::findCAPKLocation({{"rid", "A000000003"}, {"index", "92"}})), "DF824B05A0000000039F220192");
  EXPECT_EQ(payloadHex(P::getEmvReport("03")), "DF240103");
  EXPECT_EQ(payloadHex(P::keyExchange({})), "51: ErrorType_InvalidInput: Invalid data input.");
  EXPECT_EQ(payloadHex(P::keyExchange({{"data", "0A0B"}})), "DF827D020A0B");
}

}  // namespace
