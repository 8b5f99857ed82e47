#pragma once
// Session mode of a HALVEK reader: the store (vendor token, session token, session mode), the derivation and check
// of the session token from the reader's answer to the init command, the judging of that answer (with the deferred
// "not supported" report), and the payload ciphers under the session token.
//
// Session result dictionaries carry "kZazEvezov3_Wrapper_EnumValue1" (251..254), "kZazEvezov3_Wrapper_StringData1"
// and "errorMessage" (the same text; empty means success) and, for decryption, "commandDataString".
//
// One lock guards the store and the deferred report together, so a report scheduled for an older answer never
// fires after a newer answer or a reset.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_SessionTokenUtility {
 public:
  // Session result codes.
  static constexpr int kSession_NotSupported = 251;
  static constexpr int kSession_NotInitialized = 252;
  static constexpr int kSession_InvalidVendorToken = 253;
  static constexpr int kSession_InvalidSession = 254;  // with an empty message: success
  // Store keys.
  static constexpr const char* kVendorTokenKey = "kZazEvezov3_SessionToken_VendorTokenHexString";
  static constexpr const char* kSessionTokenKey = "kZazEvezov3_SessionToken_SessionTokenHexString";
  static constexpr const char* kModeKey = "kZazEvezov3_SessionToken_ModeHexString";
  // The only session mode this SDK speaks.
  static constexpr const char* kSupportedMode = "00";
  // Delay of the "not supported" report, so repeated answers within it give one report.
  static constexpr double kDeferredReportDelay = 1.2;

  static ZazEvezov3_SessionTokenUtility& sharedInstance();

  // ---- store (callFrom names the caller for diagnostics only) ----
  std::string getCurrentVendorToken(const std::string& callFrom) const;
  void setCurrentVendorToken(const std::string& token, const std::string& callFrom);
  std::string getCurrentSessionToken(const std::string& callFrom) const;
  void setCurrentSessionToken(const std::string& token, const std::string& callFrom);
  std::string getCurrentSessionMode(const std::string& callFrom) const;
  void setCurrentSessionMode(const std::string& mode, const std::string& callFrom);
  // The session token as 8 bytes; empty when there is none (or it is not hexadecimal).
  [[nodiscard]] platform::Bytes getCurrentSessionTokenData(const std::string& callFrom) const;
  // Generic read (empty text when absent) and write of a store key.
  std::string getSessionTokenTempData(const std::string& key, const std::string& callFrom) const;
  void setSessionTokenTempData(const std::string& key, const std::string& value, const std::string& callFrom);
  // Empties the store and drops any deferred report.
  void clearSessionTokenData(const std::string& callFrom);
  bool isSessionInitialized() const { return !getCurrentSessionToken("isSessionInitialized").empty(); }

  // ---- derivation and judging ----
  // {"sessionToken" (on success), "kZazEvezov3_Wrapper_StringData1", "errorMessage"}.
  [[nodiscard]] platform::Dictionary getSessionTokenDict(const std::string& mode, const std::string& encRandomNumberAndKcv,
                                                         const std::string& vendorToken) const;
  // Judges the reader's answer to the init command (its decoded TLV items): a session result, or std::nullopt
  // when a "not supported" result was deferred.
  [[nodiscard]] std::optional<platform::Dictionary> handleSessionTokenTlvDict_AllCmdFormat(const platform::Dictionary& tlv);
  // Reports the deferred result, if it is still the latest (run by the delayed work; callable by tests).
  void triggerCallback_onSessionError();

  // ---- payload ciphers under the current session token ----
  // CRC-8 appended, PKCS#7 padded, single DES CBC with a zero vector. Empty without a session token.
  [[nodiscard]] platform::Bytes getEncryptedCommandData_OldFormat(const platform::Bytes& plain) const;
  // std::nullopt when the frame is not enciphered (command F1, or status without bit 40); otherwise a session
  // result with "commandDataString" (the plain payload without its check byte, or "" on failure).
  [[nodiscard]] std::optional<platform::Dictionary> getDecryptCommandDict_OldFormat(uint8_t cCommand, uint8_t cStatusByte,
                                                                                    const std::string& commandDataString) const;
  // Single DES, CBC, zero vector, under the 8-byte session token, PKCS#7 padding removed. std::nullopt when the
  // bytes cannot be deciphered (no token, not whole blocks, bad padding).
  [[nodiscard]] std::optional<platform::Bytes> getDecryptCommandData_ZazEvezov(const platform::Bytes& data) const;

  // A session result dictionary.
  [[nodiscard]] static platform::Dictionary sessionResult(int code, const std::string& message);

 private:
  ZazEvezov3_SessionTokenUtility() = default;
  std::string read(const char* key) const EXCLUDES(mutex_);
  void write(const char* key, const std::string& value) EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  platform::Dictionary sessionTokenDict_ GUARDED_BY(mutex_);
  platform::Dictionary tempSessionErrorDict_ GUARDED_BY(mutex_);
  // Bumped by every judgement and every reset: a deferred report fires only for the generation it was made in.
  uint64_t reportGeneration_ GUARDED_BY(mutex_) = 0;
};

}  // namespace drennik
