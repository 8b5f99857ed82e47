#pragma once
// Stateless helpers the channel facade offers its callers: range and substring checks, the CRC-8 and special
// check byte tests of received bytes, and the two padding forms used before encryption.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <span>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_ChannelUtility {
 public:
  [[nodiscard]] static bool isValidSubstringRange(int length, int fromIdx, int subLength);
  [[nodiscard]] static bool isContainString(const std::string& text, const std::string& containString);
  [[nodiscard]] static int countOccurencesOfString(const std::string& text, const std::string& searchString);
  [[nodiscard]] static uint8_t convertBitStringToUnsignedChar(const std::string& bits);
  [[nodiscard]] static bool isChecksumValid_Crc8(std::span<const uint8_t> data, uint8_t cChecksum);
  [[nodiscard]] static uint8_t CalculateCrc8(std::span<const uint8_t> data);
  // Empty data is valid; otherwise the last byte must be the special check byte of the bytes before it
  // (mismatch logs "GALog_CHSF").
  [[nodiscard]] static bool validateSpCrc(std::span<const uint8_t> data);
  // Distinct elements, first occurrence kept.
  [[nodiscard]] static platform::Array getNoDuplicatedValueArray(const platform::Array& values);
  [[nodiscard]] static std::string appendZeroPadding(const std::string& hex);
  [[nodiscard]] static std::string appendPKCS7Padding(const std::string& hex);
};

}  // namespace drennik
