/*
 * Derives and stores the session token of a reader and runs the payload ciphers that use it. The
 * vendor token and session mode must be in the store before the reader's answer is judged, because
 * handleSessionTokenTlvDict_AllCmdFormat compares the mode with the stored one and derives the
 * session token under the vendor token. A token that passes its check goes back into the store,
 * from which the encrypt and decrypt methods take their key on each call. A "not supported" result
 * takes another path: it is parked and reported later through the main controller, unless a newer
 * judgement or a reset comes first.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

constexpr const char* kEnumValue1 = "kZazEvezov3_Wrapper_EnumValue1";
constexpr const char* kStringData1 = "kZazEvezov3_Wrapper_StringData1";
constexpr const char* kErrorMessage = "errorMessage";
constexpr const char* kCommandDataString = "commandDataString";

constexpr const char* kDF8303_SessionMode = "DF8303";
constexpr const char* kDF826F_EncRandomNumberAndKcv = "DF826F";
constexpr size_t kVendorTokenDigits = 16;
// Two hex digits per byte: 8 bytes of enciphered random number plus 3 bytes of check value make 11
// bytes, so 22 digits.
constexpr size_t kEncRandomNumberAndKcvDigits = 22;
constexpr size_t kRandomNumberBytes = 8;
constexpr size_t kKcvBytes = 3;
constexpr size_t kDesBlock = 8;
// Fixed blocks of the set-up: the check-value block and the session mask.
constexpr uint8_t kCheckBlock[kDesBlock] = {0x5A, 0x1C, 0x93, 0xE0, 0x7B, 0x2D, 0x44, 0xF8};
constexpr uint8_t kSessionMask[kDesBlock] = {0xC2, 0x09, 0x7A, 0xD1, 0xE5, 0x6B, 0x3F, 0x40};
// Command byte of frames that are never enciphered, and the status bit that marks an enciphered payload.
constexpr uint8_t kCommand_Plain = 0xF1;
// Tested as a mask: status 0x41 marks an enciphered payload, 0x01 a plain one.
constexpr uint8_t kStatus_Encrypted = 0x40;

constexpr const char* kMsg_NotSupported = "Firmware do not support session mode.";
constexpr const char* kMsg_ModeMismatch = "Session token mode do not match with current firmware.";
constexpr const char* kMsg_S01 = "Invalid vendorToken (S01)";
constexpr const char* kMsg_S02 = "Invalid vendorToken (S02)";
constexpr const char* kMsg_S03 = "Invalid session (S03).";
constexpr const char* kMsg_W01 = "Invalid session (W01)";
constexpr const char* kMsg_W02 = "Invalid session (W02)";
constexpr const char* kMsg_W03 = "SessionNotInitialized (W03)";
// The only message that is a printf format; getSessionTokenDict fills in the mode, so it must keep
// exactly one %s.
constexpr const char* kMsg_UnsupportedMode = "Please update API to support the session mode of this firmware. (%s)";

const std::string kDeferredReportName = "triggerCallback_onSessionError";

// A key followed by its bitwise complement: the double-length triple-DES keys of the set-up.
Bytes withComplement(const Bytes& half) {
  // Turns 8 bytes into 16, the second half being the inverted first: a leading 5A gives A5 as the
  // ninth byte.
  Bytes key = half;
  for (uint8_t b : half) key.push_back(static_cast<uint8_t>(~b));
  return key;
}

std::string text(const Dictionary& d, const char* key) { return platform::stringFor(d, key).value_or(""); }

// PKCS#7 removal for 8-byte blocks: 1..8 pad bytes, all equal to their count, within the data.
std::optional<Bytes> withoutPkcs7(Bytes plain) {
  if (plain.empty()) return std::nullopt;
  const uint8_t pad = plain.back();
  // The bound against the data size must come before the scan below, which steps back pad bytes
  // from the end.
  if (pad == 0 || pad > kDesBlock || pad > plain.size()) return std::nullopt;
  if (!std::all_of(plain.end() - pad, plain.end(), [pad](uint8_t b) { return b == pad; })) return std::nullopt;
  // A block made only of padding, eight bytes of 08, leaves an empty value, which is distinct from
  // the std::nullopt of bad padding.
  plain.resize(plain.size() - pad);
  return plain;
}

}  // namespace

ZazEvezov3_SessionTokenUtility& ZazEvezov3_SessionTokenUtility::sharedInstance() {
  // Allocated once and never deleted, so the delayed work that captures a raw this cannot outlive
  // the object.
  static ZazEvezov3_SessionTokenUtility* instance = new ZazEvezov3_SessionTokenUtility();
  return *instance;
}

Dictionary ZazEvezov3_SessionTokenUtility::sessionResult(int code, const std::string& message) {
  return {{kEnumValue1, code}, {kStringData1, message}, {kErrorMessage, message}};
}

// Returns a copy, so the lock is released before the caller uses the text.
std::string ZazEvezov3_SessionTokenUtility::read(const char* key) const {
  platform::MutexLock g(mutex_);
  return text(sessionTokenDict_, key);
}
void ZazEvezov3_SessionTokenUtility::write(const char* key, const std::string& value) {
  platform::MutexLock g(mutex_);
  sessionTokenDict_[key] = value;
}

std::string ZazEvezov3_SessionTokenUtility::getCurrentVendorToken(const std::string&) const {
  return read(kVendorTokenKey);
}
void ZazEvezov3_SessionTokenUtility::setCurrentVendorToken(const std::string& token, const std::string&) {
  write(kVendorTokenKey, token);
}
std::string ZazEvezov3_SessionTokenUtility::getCurrentSessionToken(const std::string&) const {
  return read(kSessionTokenKey);
}
void ZazEvezov3_SessionTokenUtility::setCurrentSessionToken(const std::string& token, const std::string&) {
  write(kSessionTokenKey, token);
}
std::string ZazEvezov3_SessionTokenUtility::getCurrentSessionMode(const std::string&) const { return read(kModeKey); }
void ZazEvezov3_SessionTokenUtility::setCurrentSessionMode(const std::string& mode, const std::string&) {
  write(kModeKey, mode);
}
std::string ZazEvezov3_SessionTokenUtility::getSessionTokenTempData(const std::string& key, const std::string&) const {
  return read(key.c_str());
}
// Writes to the same dictionary as the named setters, so passing one of the store keys replaces
// that token or mode.
void ZazEvezov3_SessionTokenUtility::setSessionTokenTempData(const std::string& key, const std::string& value,
                                                             const std::string&) {
  write(key.c_str(), value);
}

Bytes ZazEvezov3_SessionTokenUtility::getCurrentSessionTokenData(const std::string& callFrom) const {
  auto token = platform::fromHex(getCurrentSessionToken(callFrom));
  // A token of any other length counts as none, so the ciphers get either an 8-byte key or an
  // empty one that they check for.
  if (!token || token->size() != kDesBlock) return {};
  return *token;
}

// The stored mode goes too, so it must be set again before the next answer is judged; otherwise a
// reader mode of "00" is compared with "" and judged a mismatch. Work already posted is not
// cancelled here: the raised generation makes it return without reporting.
void ZazEvezov3_SessionTokenUtility::clearSessionTokenData(const std::string&) {
  platform::MutexLock g(mutex_);
  sessionTokenDict_.clear();
  tempSessionErrorDict_.clear();
  ++reportGeneration_;
}

Dictionary ZazEvezov3_SessionTokenUtility::getSessionTokenDict(const std::string& mode,
                                                               const std::string& encRandomNumberAndKcv,
                                                               const std::string& vendorToken) const {
  const auto failure = [](const std::string& message) {
    return Dictionary{{kStringData1, message}, {kErrorMessage, message}};
  };
  if (mode != kSupportedMode) {
    char message[160];
    std::snprintf(message, sizeof message, kMsg_UnsupportedMode, mode.c_str());
    return failure(message);
  }
  const auto encrypted = platform::fromHex(encRandomNumberAndKcv);
  const auto vendor = platform::fromHex(vendorToken);
  // These length checks protect the fixed offsets below: 22 digits guarantee bytes 0 to 7 for the
  // random number and 8 to 10 for the check value.
  if (encRandomNumberAndKcv.size() != kEncRandomNumberAndKcvDigits || vendorToken.size() != kVendorTokenDigits ||
      !encrypted || !vendor) {
    return failure(kMsg_S02);
  }
  // Triple DES, ECB, double-length keys (K1 K2 K1).
  const Bytes vendorKey = withComplement(*vendor);
  const Bytes randomNumber = CH3_Encryption_TripleDES_SC::decrypt(
      Bytes(encrypted->begin(), encrypted->begin() + kRandomNumberBytes), vendorKey);
  if (randomNumber.size() != kRandomNumberBytes) return failure(kMsg_S02);
  // The check value proves the vendor token. The recovered random number, extended by its
  // complement, enciphers a fixed block, and the first 3 bytes must equal those the reader sent. A
  // different vendor token yields a different random number, so the comparison fails with S01.
  const Bytes kcv = CH3_Encryption_TripleDES_SC::encrypt(Bytes(std::begin(kCheckBlock), std::end(kCheckBlock)),
                                                         withComplement(randomNumber));
  if (kcv.size() < kKcvBytes ||
      !std::equal(kcv.begin(), kcv.begin() + kKcvBytes, encrypted->begin() + kRandomNumberBytes)) {
    return failure(kMsg_S01);
  }
  // The session token is the random number XORed with the mask, then enciphered under the vendor
  // key; a first random byte of 5A becomes 98 (5A ^ C2) before enciphering.
  Bytes masked = randomNumber;
  for (size_t i = 0; i < kDesBlock; ++i) masked[i] ^= kSessionMask[i];
  const Bytes sessionToken = CH3_Encryption_TripleDES_SC::encrypt(masked, vendorKey);
  if (sessionToken.size() != kDesBlock) return failure(kMsg_S02);
  // Starts from empty message entries, since callers recognise success by the empty errorMessage.
  Dictionary answer = failure("");
  answer["sessionToken"] = platform::toHex(sessionToken);
  return answer;
}

std::optional<Dictionary> ZazEvezov3_SessionTokenUtility::handleSessionTokenTlvDict_AllCmdFormat(const Dictionary& tlv) {
  const std::string readerMode = text(tlv, kDF8303_SessionMode);
  const std::string encrypted = text(tlv, kDF826F_EncRandomNumberAndKcv);
  Dictionary result;
  // The order decides the outcome: a missing mode and a mismatched one both end as the deferred
  // 251, while a matching mode always gives an immediate result, even when the enciphered number
  // is absent (S03).
  if (readerMode.empty()) {
    result = sessionResult(kSession_NotSupported, kMsg_NotSupported);
  } else if (readerMode != getCurrentSessionMode("handleSessionTokenTlvDict_AllCmdFormat")) {
    result = sessionResult(kSession_NotSupported, kMsg_ModeMismatch);
  } else if (!encrypted.empty()) {
    const Dictionary derived =
        getSessionTokenDict(readerMode, encrypted, getCurrentVendorToken("handleSessionTokenTlvDict_AllCmdFormat"));
    const std::string message = text(derived, kErrorMessage);
    if (message.empty()) {
      // The setter takes mutex_ itself, so it has to run before this method locks it further down.
      setCurrentSessionToken(text(derived, "sessionToken"), "handleSessionTokenTlvDict_AllCmdFormat");
      result = sessionResult(kSession_InvalidSession, "");
    } else {
      result = sessionResult(kSession_InvalidVendorToken, message);
    }
  } else {
    result = sessionResult(kSession_InvalidSession, kMsg_S03);
  }

  platform::RunLoop& loop = platform::RunLoop::current();
  const platform::RunLoopKey key{this, kDeferredReportName};
  // Cancelling by key keeps repeated answers on this loop from piling up reports; the generation
  // raised below also stops one that cancel did not reach.
  loop.cancel(key);
  platform::MutexLock g(mutex_);
  ++reportGeneration_;  // any newer judgement supersedes a deferred report
  if (platform::integerFor(result, kEnumValue1) != kSession_NotSupported) {
    tempSessionErrorDict_.clear();
    return result;
  }
  tempSessionErrorDict_ = std::move(result);
  // Captured by value to tie the work to this judgement: if this one is generation 4 and another
  // answer makes it 5, the work finds 4 != 5 and returns.
  const uint64_t generation = reportGeneration_;
  loop.postAfter(
      platform::fromSeconds(kDeferredReportDelay),
      [this, generation] {
        {
          // The inner scope releases the lock before triggerCallback_onSessionError, which locks
          // the same mutex.
          platform::MutexLock inner(mutex_);
          if (generation != reportGeneration_) return;
        }
        triggerCallback_onSessionError();
      },
      key);
  return std::nullopt;
}

// Takes the parked result out under the lock and calls the controller after releasing it, so a
// handler may call back into this object. Because the result is removed, a second call finds
// nothing and reports nothing.
void ZazEvezov3_SessionTokenUtility::triggerCallback_onSessionError() {
  Dictionary report;
  {
    platform::MutexLock g(mutex_);
    report = std::move(tempSessionErrorDict_);
    tempSessionErrorDict_.clear();
  }
  if (report.empty()) return;
  ZazEvezov3_MainController::sharedController().triggerCallback_onSessionError(report);
}

Bytes ZazEvezov3_SessionTokenUtility::getEncryptedCommandData_OldFormat(const Bytes& plain) const {
  const Bytes key = getCurrentSessionTokenData("getEncryptedCommandData_OldFormat");
  if (key.empty()) return {};
  Bytes data = plain;
  // The check byte covers the plain payload only and goes in before padding, so decryption finds
  // it last once the padding is removed.
  data.push_back(CH3_ChannelUtility::CalculateCrc8(plain));
  // PKCS#7 always pads, a whole block when the data is already aligned.
  const auto pad = static_cast<uint8_t>(kDesBlock - data.size() % kDesBlock);
  data.insert(data.end(), pad, pad);
  return CH3_Encryption_DES_SC::encrypt_CBC(data, key);
}

std::optional<Dictionary> ZazEvezov3_SessionTokenUtility::getDecryptCommandDict_OldFormat(
    uint8_t cCommand, uint8_t cStatusByte, const std::string& commandDataString) const {
  if (cCommand == kCommand_Plain || (cStatusByte & kStatus_Encrypted) == 0) return std::nullopt;
  // Failures past the key check share code 254 with success, so only the message separates them:
  // W02 when the text cannot be deciphered or unpadded, W01 when the check byte does not match.
  const auto failure = [](const std::string& message) {
    Dictionary d = sessionResult(kSession_InvalidSession, message);
    d[kCommandDataString] = "";
    return d;
  };
  const Bytes key = getCurrentSessionTokenData("getDecryptCommandDict_OldFormat");
  if (key.empty()) {
    Dictionary d = sessionResult(kSession_NotInitialized, kMsg_W03);
    d[kCommandDataString] = "";
    return d;
  }
  // Only whole DES blocks can be deciphered, and only well-formed padding is removed.
  const auto cipher = platform::fromHex(commandDataString);
  if (!cipher || cipher->empty() || cipher->size() % kDesBlock != 0) return failure(kMsg_W02);
  const auto plain = withoutPkcs7(CH3_Encryption_DES_SC::decrypt_CBC(*cipher, key));
  if (!plain || plain->empty()) return failure(kMsg_W02);
  // The last byte is the check byte. The emptiness test above keeps size() - 1 from wrapping; a
  // lone check byte gives an empty payload.
  const std::span<const uint8_t> payload(plain->data(), plain->size() - 1);
  if (!CH3_ChannelUtility::isChecksumValid_Crc8(payload, plain->back())) return failure(kMsg_W01);
  Dictionary d = sessionResult(kSession_InvalidSession, "");
  d[kCommandDataString] = platform::toHex(payload);
  return d;
}

// Unlike the OldFormat pair, no check byte is verified or removed here: the caller receives
// everything before the padding.
std::optional<Bytes> ZazEvezov3_SessionTokenUtility::getDecryptCommandData_ZazEvezov(const Bytes& data) const {
  const Bytes key = getCurrentSessionTokenData("getDecryptCommandData_ZazEvezov");
  if (key.empty() || data.empty() || data.size() % kDesBlock != 0) return std::nullopt;
  return withoutPkcs7(CH3_Encryption_DES_SC::decrypt_CBC(data, key));
}

}  // namespace drennik
