#pragma once
// The stateless data helpers of the ZodEzire0 controller: the format-61 card-data block ("FID 61": FF, 61, a
// two-byte length, the value, a CRC-8 over 61..value) and its EMV and track layouts, the device-information
// (0x09) and key-serial-number (0x2B) replies, the battery curve and the twelve-digit amount text. Every decoder
// reads through one bounded cursor; short input yields what fits, never a read past the end.
#include <optional>
#include <span>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_CardData {
 public:
  static constexpr const char* kInvalidFID61 = "Invalid FID 61 checksum";

  // The value bytes (hex) of a checked FID 61 block; the input unchanged when it is no FID 61 block (shorter than
  // 10 characters or not starting "FF61"); kInvalidFID61 when it is cut short or fails its CRC-8.
  [[nodiscard]] static std::string validateFormat61(const std::string& text);
  // The fields of an FID 61 EMV block (std::nullopt under 10 bytes or for non-hex text).
  [[nodiscard]] static std::optional<platform::Dictionary> decodeFID61_EMV(const std::string& hex);
  // The fields of an FID 61 track block (std::nullopt under 9 bytes or for non-hex text).
  [[nodiscard]] static std::optional<platform::Dictionary> decodeFID61_Track(const std::string& hex);

  // Device information of a 0x09 payload of at least 12 bytes (std::nullopt when shorter).
  [[nodiscard]] static std::optional<platform::Dictionary> decodeDeviceInfo(std::span<const uint8_t> payload);
  // "pinKsn", "trackKsn", "emvKsn", "uid", "csn" of a 0x2B payload of at least 42 bytes (empty when shorter).
  [[nodiscard]] static platform::Dictionary decodeKsn(std::span<const uint8_t> payload);
  // A PIN key serial number of the reader's test range (888888...) is reported under the EMV key's prefix.
  [[nodiscard]] static std::string rewritePinKsn(const std::string& pinKsn, const std::string& emvKsn);

  // "%d" percent of a voltage text on the reader's battery curve (0 to 100).
  [[nodiscard]] static std::string batteryVoltageToPercentage(const std::string& voltage);
  // The amount in minor units of the currency (ISO 4217 numeric code), twelve digits with leading zeros.
  [[nodiscard]] static std::string appendLeadingZeroForSetAmount(double amount, int64_t currencyCode);
};

}  // namespace drennik
