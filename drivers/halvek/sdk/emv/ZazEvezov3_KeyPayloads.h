#pragma once
// Payloads of the key-injection, key-exchange, CA public key and EMV report commands: pure functions from the
// caller's input to the command's TLV bytes, or to the input error to report (nothing is sent then). Every
// hexadecimal input is checked for hex digits as well as length, so a malformed key never reaches the reader.
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DevicePayloads.h"
#include "platform/Value.h"

namespace drennik {

class CAPK;

class DRENNIK_EXPORT ZazEvezov3_KeyPayloads {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  // Command enums.
  static constexpr int kCmd_InjectMasterKey_Data = 141, kCmd_InjectSessionKey = 143, kCmd_InjectWorkingKeys = 145,
                       kCmd_SetTSK = 147, kCmd_SetTKEK = 149, kCmd_SetTCMACK = 151, kCmd_InjectKeyBundle = 153,
                       kCmd_DisableInjectMasterKey = 155, kCmd_InjectMasterKey = 157, kCmd_GetCAPKList = 190,
                       kCmd_GetCAPKDetail = 192, kCmd_FindCAPKLocation = 194, kCmd_UpdateCAPK = 196,
                       kCmd_GetEmvReportList = 198, kCmd_GetEmvReport = 200, kCmd_KeyExchange = 211;

  // ---- session keys ----
  // The command the key dictionary asks for: "data" 143, else any working key 145, else the session-key form 143.
  static int sessionKeyCommand(const Dictionary& keys);
  static bool isSessionKeyForm(const Dictionary& keys);
  // The checks of the session-key form ("encSK", "kcv", "index"), made before the send gate.
  static std::optional<ZazEvezov3_CommandError> checkSessionKeyForm(const Dictionary& keys);
  static ZazEvezov3_Payload injectSessionKey(const Dictionary& keys);

  // ---- master key ----
  // Which of the four input forms "mk" selects.
  enum class MasterKeyForm { Direct, Derived, Data, Prepared };
  static MasterKeyForm masterKeyForm(const Dictionary& input);
  static ZazEvezov3_Payload injectMasterKeyDirect(const Dictionary& input);  // DF8316 = mk
  static ZazEvezov3_Payload injectMasterKeyData(const Dictionary& input);    // DF827D = data
  // The four step texts {"tsk", "tkek", "tcmack", "keyBundle"}: derived from "mk", "kek", "ksn", or checked as the
  // caller prepared them. An error when the input is refused or a derivation comes out empty.
  static std::optional<Dictionary> masterKeySteps(const Dictionary& input, MasterKeyForm form,
                                                  ZazEvezov3_CommandError* error);
  // The bytes of one step text; empty when it is absent or not hexadecimal.
  static Bytes stepBytes(const Dictionary& steps, const char* key);

  // ---- key exchange ----
  static ZazEvezov3_Payload keyExchange(const Dictionary& input);
  // What the older generation gets: the DF827D item of "data", none without it.
  static std::optional<Bytes> keyExchangeLegacyItem(const Dictionary& input);

  // ---- CA public keys and EMV reports ----
  // The first field ("location", "rid", "exponent", "checksum", "size", "index", those present) whose length is
  // wrong or which is not hexadecimal.
  static std::optional<ZazEvezov3_CommandError> checkCapkInput(const Dictionary& fields);
  // SHA-1 over rid, index, modulus and exponent, 40 upper-case digits (EMV Book 2, 6.2 CA public key check
  // value); "" when a field is not hexadecimal.
  static std::string calculateCapkCheckSum(const CAPK& capk);
  static ZazEvezov3_Payload getCAPKList(const std::string& index, bool isUsbMode);
  static ZazEvezov3_Payload getCAPKDetail(const Dictionary& input);
  static ZazEvezov3_Payload findCAPKLocation(const Dictionary& input);
  // Fills an empty checksum into the record (as callers expect), then checks and encodes it.
  static ZazEvezov3_Payload updateCAPK(CAPK& capk);
  static ZazEvezov3_Payload getEmvReport(const std::string& index);
};

}  // namespace drennik
