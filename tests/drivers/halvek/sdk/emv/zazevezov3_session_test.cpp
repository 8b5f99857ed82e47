// Session mode: the token derivation, the old-format payload ciphers and the session reset.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using drennik::ZazEvezov3_SessionTokenUtility;
using platform::Bytes;
using platform::Dictionary;

// Checks the session utility against fixed keys and known ciphertexts, then the controller's
// session reset. Deriving a token is judged by the dictionary it returns; the cipher tests store
// the token themselves, because the old-format calls work under the stored one and not under an
// argument. Utility and controller are shared instances that outlive a test, so the fixtures clear
// the session data before and after each test. Errors come back as codes and messages in a
// dictionary, not as exceptions.
constexpr const char* kVendorToken = "0123456789ABCDEF";
constexpr const char* kDF826F = "3EB3B72576BBBE83CDAF5D";  // random number 1122334455667788 under kVendorToken
constexpr const char* kSessionToken = "C5C988EED60E13F2";

Bytes hex(const std::string& text) { return platform::fromHex(text).value(); }
// A missing key reads as "?", so an expected "" proves that the entry is present and empty, not
// merely absent.
std::string text(const Dictionary& d, const char* key) { return platform::stringFor(d, key).value_or("?"); }
int64_t code(const Dictionary& d) { return platform::integerFor(d, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1); }

class SessionUtility : public ::testing::Test {
 protected:
  void SetUp() override { u().clearSessionTokenData("test"); }
  void TearDown() override { u().clearSessionTokenData("test"); }
  static ZazEvezov3_SessionTokenUtility& u() { return ZazEvezov3_SessionTokenUtility::sharedInstance(); }
  // Enciphers exactly these bytes (the caller supplies check byte and padding).
  static std::string encipherRaw(const Bytes& plain) {
    // The key is the constant, not the stored token, so test ciphertexts can be built before a
    // session is set.
    return platform::toHex(drennik::CH3_Encryption_DES_SC::encrypt_CBC(plain, hex(kSessionToken)));
  }
};

TEST_F(SessionUtility, DerivesTheSessionTokenFromTheReadersAnswer) {
  const Dictionary d = u().getSessionTokenDict("00", kDF826F, kVendorToken);
  EXPECT_EQ(text(d, "sessionToken"), kSessionToken);
  EXPECT_EQ(text(d, "errorMessage"), "");
  EXPECT_EQ(text(d, "kZazEvezov3_Wrapper_StringData1"), "");
}

TEST_F(SessionUtility, RefusesWhatCannotDeriveASession) {
  // S02 answers input of the wrong shape: the reader's answer must have 22 hexadecimal digits and
  // the vendor token 16. S01 answers well-formed input whose check value does not match, as when
  // the last digit D becomes E or the vendor token's first digit changes.
  const struct {
    const char* mode;
    const char* df826f;
    const char* vendor;
    const char* message;
  } cases[] = {
      {"01", kDF826F, kVendorToken, "Please update API to support the session mode of this firmware. (01)"},
      {"00", "3EB3B72576BBBE83CDAF", kVendorToken, "Invalid vendorToken (S02)"},       // 20 digits
      {"00", kDF826F, "0123456789ABCD", "Invalid vendorToken (S02)"},                  // 14 digits
      {"00", "3EB3B72576BBBE83CDAF5G", kVendorToken, "Invalid vendorToken (S02)"},     // not hexadecimal
      {"00", kDF826F, "0123456789ABCDEZ", "Invalid vendorToken (S02)"},
      {"00", "3EB3B72576BBBE83CDAF5E", kVendorToken, "Invalid vendorToken (S01)"},     // check value off
      {"00", kDF826F, "2123456789ABCDEF", "Invalid vendorToken (S01)"},                // another vendor
  };
  for (const auto& c : cases) {
    const Dictionary d = u().getSessionTokenDict(c.mode, c.df826f, c.vendor);
    EXPECT_EQ(text(d, "errorMessage"), c.message) << c.df826f << " " << c.vendor;
    // A refusal leaves the entry out altogether, so a caller can't pick up an empty token by
    // mistake.
    EXPECT_EQ(platform::lookup(d, "sessionToken"), nullptr);
  }
}

TEST_F(SessionUtility, OldFormatEncryptionKnownAnswerAndBack) {
  EXPECT_TRUE(u().getEncryptedCommandData_OldFormat(hex("0102030405")).empty()) << "no session token";
  u().setCurrentSessionToken(kSessionToken, "test");
  // Five data bytes and one check byte make six, so two bytes of 02 fill the eight-byte block.
  const Bytes cipher = u().getEncryptedCommandData_OldFormat(hex("0102030405"));
  EXPECT_EQ(platform::toHex(cipher), "D9ED87158885B09B");
  const auto back = u().getDecryptCommandDict_OldFormat(0x02, 0x40, platform::toHex(cipher));
  ASSERT_TRUE(back.has_value());
  // 254 also comes back for broken payloads further down, so the code alone doesn't show success;
  // the empty error message does.
  EXPECT_EQ(code(*back), 254);
  EXPECT_EQ(text(*back, "errorMessage"), "");
  EXPECT_EQ(text(*back, "commandDataString"), "0102030405");
  // Seven bytes plus the check byte fill a block: a whole block of padding follows.
  EXPECT_EQ(u().getEncryptedCommandData_OldFormat(Bytes(7, 0xAA)).size(), 16u);
  // Even an empty payload gets its check byte, followed by seven bytes of 07, which makes one
  // block and not zero bytes.
  const Bytes empty = u().getEncryptedCommandData_OldFormat({});
  ASSERT_EQ(empty.size(), 8u);
  EXPECT_EQ(text(*u().getDecryptCommandDict_OldFormat(0x02, 0x40, platform::toHex(empty)), "commandDataString"), "");
}

TEST_F(SessionUtility, OldFormatPlainFramesPassThrough) {
  u().setCurrentSessionToken(kSessionToken, "test");
  // Each call changes one argument of the pair 0x02, 0x40 that deciphers above. Session and
  // ciphertext are good, so the missing result can only come from that argument, and it tells the
  // caller to take the frame as it is.
  EXPECT_FALSE(u().getDecryptCommandDict_OldFormat(0xF1, 0x40, "D9ED87158885B09B").has_value());
  EXPECT_FALSE(u().getDecryptCommandDict_OldFormat(0x02, 0x3F, "D9ED87158885B09B").has_value());
}

TEST_F(SessionUtility, OldFormatDecryptionRefusesBrokenPayloads) {
  const auto crcOf = [](const Bytes& b) { return drennik::CH3_ChannelUtility::CalculateCrc8(b); };
  const Bytes payload = hex("0102030405");
  Bytes wrongCrc = payload;
  // Flipping one bit guarantees a wrong check byte, while the two bytes of 02 keep the padding
  // valid: 5 + 1 + 2 = 8. The failure is therefore W01 for the check byte and not W02 for the
  // block structure.
  wrongCrc.push_back(static_cast<uint8_t>(crcOf(payload) ^ 0x01));
  wrongCrc.insert(wrongCrc.end(), 2, 0x02);
  Bytes withCrc = payload;
  withCrc.push_back(crcOf(payload));
  const auto padded = [&](std::initializer_list<uint8_t> tail) {
    Bytes b(withCrc.begin(), withCrc.begin() + static_cast<long>(8 - tail.size()));
    b.insert(b.end(), tail);
    return b;
  };
  const struct {
    std::string data;
    const char* message;
  } cases[] = {
      {encipherRaw(wrongCrc), "Invalid session (W01)"},
      {"", "Invalid session (W02)"},
      {"D9ED87158885B0", "Invalid session (W02)"},          // not whole blocks
      {"D9ED87158885B09", "Invalid session (W02)"},         // odd digit count
      {"D9ED87158885B0ZZ", "Invalid session (W02)"},        // not hexadecimal
      {encipherRaw(padded({0x00})), "Invalid session (W02)"},              // pad count 0
      {encipherRaw(padded({0x09})), "Invalid session (W02)"},              // pad count over a block
      {encipherRaw(padded({0x01, 0x02})), "Invalid session (W02)"},        // pad bytes differ
      {encipherRaw(Bytes(8, 0x08)), "Invalid session (W02)"},              // nothing but padding
  };
  u().setCurrentSessionToken(kSessionToken, "test");
  for (const auto& c : cases) {
    const auto d = u().getDecryptCommandDict_OldFormat(0x02, 0x40, c.data);
    // A broken payload still yields a dictionary; an absent one would make the caller treat the
    // frame as plain.
    ASSERT_TRUE(d.has_value()) << c.data;
    EXPECT_EQ(code(*d), 254) << c.data;
    EXPECT_EQ(text(*d, "errorMessage"), c.message) << c.data;
    EXPECT_EQ(text(*d, "kZazEvezov3_Wrapper_StringData1"), c.message) << c.data;
    EXPECT_EQ(text(*d, "commandDataString"), "") << c.data;
  }
  u().clearSessionTokenData("test");
  // This ciphertext deciphers while the token is stored, so code 252 comes from the cleared
  // session alone. Enciphering without a session reports the same state by an empty result
  // instead.
  const auto none = u().getDecryptCommandDict_OldFormat(0x02, 0x40, "D9ED87158885B09B");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(code(*none), 252);
  EXPECT_EQ(text(*none, "errorMessage"), "SessionNotInitialized (W03)");
  EXPECT_EQ(text(*none, "commandDataString"), "");
}

class SessionController : public ::testing::Test {
 protected:
  void SetUp() override {
    zaz_test::prepareController(&channel_, &recorder_);
    ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");
  }
  void TearDown() override {
    ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");
    // The shared controller outlives the fixture, so it must let go of the recorder before that
    // member is destroyed.
    zaz_test::ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
  }
  zaz_test::TestChannel channel_{false};
  zaz_test::Recorder recorder_;
};

TEST_F(SessionController, ResetEmptiesTheStoreAndReportsWhenAsked) {
  auto& c = zaz_test::ZazEvezov3_MainController::sharedController();
  auto& u = ZazEvezov3_SessionTokenUtility::sharedInstance();
  // Token, mode and vendor token are all filled first, so the checks after the reset show that it
  // empties each of them.
  u.setCurrentVendorToken(kVendorToken, "test");
  u.setCurrentSessionMode("00", "test");
  u.setCurrentSessionToken(kSessionToken, "test");
  EXPECT_TRUE(c.isSessionInitialized());
  c.resetSession(false);
  EXPECT_FALSE(c.isSessionInitialized());
  EXPECT_EQ(u.getCurrentVendorToken("test"), "");
  EXPECT_EQ(u.getCurrentSessionMode("test"), "");
  EXPECT_TRUE(recorder_.named("PS_onSessionReset:").empty());
  u.setCurrentSessionToken(kSessionToken, "test");
  // Without an argument the reset also notifies the delegate. The count of one below belongs to
  // this call, since the silent reset above left no event.
  c.resetSession();
  EXPECT_FALSE(c.isSessionInitialized());
  EXPECT_EQ(recorder_.named("PS_onSessionReset:").size(), 1u);
  EXPECT_FALSE(c.isRequestingSessionToken(false, "test"));
}

}  // namespace
