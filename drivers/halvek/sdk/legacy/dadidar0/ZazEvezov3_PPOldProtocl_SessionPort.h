#pragma once
// What the DadiDar0 controller needs of the session store: the current tokens, the old-format cipher of frames sent
// and received over Bluetooth LE and USB, the completion of a session set-up, and the current controller's "session
// token requested" mark. One small interface so that tests can script it; the shipped one is sharedPort().
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_SessionPort {
 public:
  virtual ~ZazEvezov3_PPOldProtocl_SessionPort() = default;
  // Hexadecimal text; empty when none is set up.
  [[nodiscard]] virtual std::string getCurrentSessionToken(const std::string& callFrom) = 0;
  [[nodiscard]] virtual std::string getCurrentVendorToken(const std::string& callFrom) = 0;
  // The payload with its CRC-8 appended, PKCS#7-padded and enciphered with single DES CBC under the session token.
  [[nodiscard]] virtual platform::Bytes getEncryptedCommandData_OldFormat(const platform::Bytes& payload) = 0;
  // std::nullopt for a frame that is not enciphered (ID 0xF1, or bit 0x40 of the status byte clear); otherwise
  // {"errorMessage": "" on success, "commandDataString": the plain payload as hexadecimal text, and on failure
  // "kZazEvezov3_Wrapper_EnumValue1" / "kZazEvezov3_Wrapper_StringData1" with the session error}.
  [[nodiscard]] virtual std::optional<platform::Dictionary> getDecryptCommandDict_OldFormat(
      uint8_t commandId, uint8_t statusByte, const std::string& commandDataString) = 0;
  // Completes a session set-up from the reader's TLV tags; a non-empty "errorMessage" on failure; std::nullopt
  // when the store reports the outcome itself later.
  [[nodiscard]] virtual std::optional<platform::Dictionary> handleSessionTokenTlvDict_AllCmdFormat(
      const platform::Dictionary& tlv) = 0;
  // Whether the current controller asked for a session token; with `remove` the mark is cleared as well.
  [[nodiscard]] virtual bool isRequestingSessionToken(bool remove, const std::string& callFrom) = 0;

  // The shipped port (session store of the current controller).
  static ZazEvezov3_PPOldProtocl_SessionPort& sharedPort();
  // Replaces the port in use (tests); nullptr restores the shipped one.
  static void setPortForTesting(ZazEvezov3_PPOldProtocl_SessionPort* port);
  static ZazEvezov3_PPOldProtocl_SessionPort& current();
};

}  // namespace drennik
