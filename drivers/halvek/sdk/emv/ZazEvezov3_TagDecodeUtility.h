#pragma once
// The reader's device-information reply as the named dictionary the application receives (versions, identifiers,
// key serial numbers, battery voltage and charge, charging and USB state, supported tracks and NFC, serial number,
// tamper status), and the reader's serial number, HALVEK identifier and encryption-method bits on their own.
// Input is a tag dictionary ({tag hex: value hex}, upper case). Stateless; every operation is static.
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_TagDecodeUtility {
 public:
  using Dictionary = platform::Dictionary;

  // Value formats of decodeTagData.
  static constexpr int kTagFormat_Hex = 0;
  static constexpr int kTagFormat_Ascii = 1;

  static ZazEvezov3_TagDecodeUtility& sharedInstance();

  // The device-information keys of the tags present; empty for an empty dictionary.
  [[nodiscard]] static Dictionary decodeDeviceInfoTlv(const Dictionary& tlv);
  // Charge in percent, as decimal text, of a battery voltage text ("3.700" -> "42"); "0" for text that is not a
  // number.
  [[nodiscard]] static std::string batteryVoltageToPercentage(const std::string& voltage);
  // Battery voltage of the raw D9 reading, "%.3f" in volts ("4335" -> "3.700").
  [[nodiscard]] static std::string batteryVoltageFromRawReading(const std::string& rawHex);
  // The tag's value: "" when absent, ASCII for kTagFormat_Ascii, as is otherwise.
  [[nodiscard]] static std::string decodeTagData(const Dictionary& tlv, const std::string& tagID, int tagFormat);
  // ASCII of DF834F in upper case; "" without it.
  [[nodiscard]] static std::string decodeTagData_bID(const Dictionary& tlv);
  // DF826E without its zero bytes, as upper-case ASCII; "" without it.
  [[nodiscard]] static std::string decodeTagData_serialNumber(const Dictionary& tlv);
  // The six encryption-method fields of a bit text of at least 12 characters "0" and "1"; empty for anything else.
  [[nodiscard]] static Dictionary getEncryptionMethodDict(const std::string& bits);

 private:
  ZazEvezov3_TagDecodeUtility() = default;
};

}  // namespace drennik
