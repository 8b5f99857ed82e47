/*
 * Gives callers static entry points for text, check byte and padding work and keeps no state of
 * its own. Text, bit string and padding calls go on to the one shared utility controller, CRC-8
 * calls go straight to the CRC function, and just the special check byte test and the removal of
 * duplicates are worked out here.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/Console.h"

namespace drennik {

namespace {
const CH3_UtilityController& util() { return CH3_UtilityController::sharedController(); }
}  // namespace

bool CH3_ChannelUtility::isValidSubstringRange(int length, int fromIdx, int subLength) {
  return util().isValidSubstringRange(length, fromIdx, subLength);
}
bool CH3_ChannelUtility::isContainString(const std::string& text, const std::string& containString) {
  return util().isContainString(text, containString);
}
int CH3_ChannelUtility::countOccurencesOfString(const std::string& text, const std::string& searchString) {
  return util().countOccurencesOfString(text, searchString);
}
uint8_t CH3_ChannelUtility::convertBitStringToUnsignedChar(const std::string& bits) {
  return util().convertBitStringToUnsignedChar(bits);
}
// The checksum comes apart from the data, not as its last byte. Empty data has CRC-8 0, so it
// matches only a checksum of 0.
bool CH3_ChannelUtility::isChecksumValid_Crc8(std::span<const uint8_t> data, uint8_t cChecksum) {
  return CH3_crc8(data) == cChecksum;
}
uint8_t CH3_ChannelUtility::CalculateCrc8(std::span<const uint8_t> data) { return CH3_crc8(data); }

bool CH3_ChannelUtility::validateSpCrc(std::span<const uint8_t> data) {
  if (data.empty()) return true;
  // A single byte is tested against the check byte of no data: 0x1234 + 0x5678 = 0x68AC, and 0x68
  // ^ 0xAC = 0xC4, so only C4 passes.
  if (CH3_specialCrcCheckByte(data.first(data.size() - 1)) == data.back()) return true;
  platform::Console::log("GALog_CHSF");
  return false;
}

platform::Array CH3_ChannelUtility::getNoDuplicatedValueArray(const platform::Array& values) {
  platform::Array out;
  for (const auto& v : values) {
    // Compares with the elements already kept, so order is preserved: [3, 1, 3] gives [3, 1].
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

std::string CH3_ChannelUtility::appendZeroPadding(const std::string& hex) { return util().appendZeroPadding(hex); }
std::string CH3_ChannelUtility::appendPKCS7Padding(const std::string& hex) { return util().appendPKCS7Padding(hex); }

}  // namespace drennik
