#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"

#include <algorithm>
#include <optional>

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

constexpr std::string_view kStartUpResponse = "6607003F000003E801BD";

bool crcMatches(std::span<const uint8_t> frame, size_t crcPos) {
  return crcPos < frame.size() && CH3_crc8(frame.first(crcPos)) == frame[crcPos];
}

// The start-up marker counts only where it begins on a byte: an odd offset would straddle two bytes.
bool containsOnByteBoundary(const std::string& hex, std::string_view marker) {
  for (size_t pos = hex.find(marker); pos != std::string::npos; pos = hex.find(marker, pos + 1)) {
    if (pos % 2 == 0) return true;
  }
  return false;
}

}  // namespace

void CH3_ValidateSignalResult::clearTempResult() {
  commandDataResult.clear();
  commandDataResultDict.clear();
}

void CH3_ValidateSignalResult::TriggerKvo_ValidateFinished(int state) {
  if (observer_) observer_(true, objCmdOrAckValidateStatus_);
  objCmdOrAckValidateStatus_ = state;
  if (observer_) observer_(false, state);
}

void CH3_ValidateSignalResult::beginCheck(std::span<const uint8_t> data) {
  objCmdOrAckValidateStatus_ = 0;
  clearTempResult();
  currReceivedByteStr = CH3_bytesToHex(data);
  Debug_ReceivedHexString = "[Length: " + std::to_string(data.size()) + "]:" + currReceivedByteStr;
}

void CH3_ValidateSignalResult::publishRecord(Dictionary record) {
  commandDataResultDict = std::move(record);
  TriggerKvo_ValidateFinished(5);
}

void CH3_ValidateSignalResult::decodeReceivedChannelData_C05(std::span<const uint8_t> data) {
  if (data.empty()) return;
  beginCheck(data);
  checkC05(data, true);
}

void CH3_ValidateSignalResult::decodeReceivedChannelData_C05_WithoutSpecialChecking(int length,
                                                                                    std::span<const uint8_t> data) {
  if (data.empty()) return;
  beginCheck(data);
  const size_t n = length <= 0 ? 0 : std::min(static_cast<size_t>(length), data.size());
  checkC05(data.first(n), false);
}

void CH3_ValidateSignalResult::checkC05(std::span<const uint8_t> frame, bool withSpecialCases) {
  if (frame.empty()) {
    platform::Console::log(withSpecialCases ? "GALog_DLNM_C05_1" : "GALog_DLNM_C05_2_Sp");
    TriggerKvo_ValidateFinished(3);
    return;
  }
  cCmdID = frame[0];
  if (withSpecialCases && cCmdID == 0x66) {  // start-up response: taken whole, unchecked
    commandDataResult.assign(frame.begin(), frame.end());
    TriggerKvo_ValidateFinished(1);
    return;
  }

  Bytes commandData;
  size_t crcPos = 0;
  std::optional<uint8_t> specialCheckByte;
  if (cCmdID == 0xF1) {  // short form: F1, two data bytes, CRC
    if (frame.size() < 4) {
      platform::Console::log(withSpecialCases ? "GALog_DLNM_C05_1" : "GALog_DLNM_C05_2_Sp");
      TriggerKvo_ValidateFinished(3);
      return;
    }
    crcPos = 3;
    commandData.assign(frame.begin() + 1, frame.begin() + 3);
  } else {
    CH3_ByteReader reader(frame, 1);
    const auto status = reader.u8();
    const auto length = reader.u16be();
    if (status) cResendByte = *status;
    if (!length || static_cast<size_t>(*length) + 4 >= frame.size()) {
      if (!withSpecialCases) platform::Console::log("GALog_DLNM_C05_2_Sp");
      TriggerKvo_ValidateFinished(3);
      return;
    }
    const size_t L = *length;
    crcPos = L + 4;
    size_t dataLen = L;
    // Commands 27 and 43 end their data with a special check byte; with no data there is no check byte.
    if (withSpecialCases && (cCmdID == 0x27 || cCmdID == 0x43) && L >= 1) {
      dataLen = L - 1;
      specialCheckByte = frame[3 + L];
    }
    commandData.assign(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(dataLen));
  }

  if (!crcMatches(frame, crcPos)) {
    if (withSpecialCases && frame[0] == 0xAA) return;  // stray bytes of a stuffed frame: dropped silently
    platform::Console::log(withSpecialCases ? "GALog_CHS_C05" : "GALog_CHS_C05_2_Sp");
    TriggerKvo_ValidateFinished(2);
    return;
  }
  if (specialCheckByte && !commandData.empty() && CH3_specialCrcCheckByte(commandData) != *specialCheckByte) {
    platform::Console::log("GALog_CHS_CGC_5");
    TriggerKvo_ValidateFinished(3);
    return;
  }
  commandDataResult = std::move(commandData);
  TriggerKvo_ValidateFinished(1);
}

void CH3_ValidateSignalResult::decodeReceivedChannelData_C11(std::span<const uint8_t> data) {
  if (data.empty()) return;
  beginCheck(data);

  const bool swiper = (data.size() >= 12 && data[0] == 0xF1 && crcMatches(data, 11)) ||
                      (data.size() >= 15 && data[0] == 0xF2 && crcMatches(data, 14));
  if (swiper) {
    publishRecord({{"SwitchAPI_isSwiperCommand", true}});
    return;
  }
  if (containsOnByteBoundary(currReceivedByteStr, kStartUpResponse)) {
    publishRecord({{"SwitchAPI_isBT0x66StartUpResponse", true}});
    return;
  }
  if (isOldCommandProtocolPrefix(data)) {
    if (isValidOldCommandProtocol(data)) {
      publishRecord({{"SwitchAPI_isReceivedOldFirmwareCommand", true},
                     {"SwitchAPI_OldCommandData", Bytes(data.begin(), data.end())}});
    }
    return;
  }
  if (data.size() <= 4) {
    publishRecord({{"ChannelValidationError", "ChannelValidationError_Format"}});
    return;
  }
  CH3_ByteReader reader(data);
  const uint8_t status = *reader.u8();
  const uint8_t block = *reader.u8();
  const size_t L = *reader.u16be();
  if (L + 4 >= data.size()) return;  // incomplete: the rest is still on its way
  if (!crcMatches(data, L + 4)) {
    publishRecord({{"ChannelValidationError", "ChannelValidationError_Crc"}});
    return;
  }
  const auto payload = *reader.take(L);
  publishRecord({
      {"firstByte", static_cast<int>(status)},
      {"isResend", (status & 0x40) != 0},
      {"isEnabledChannelEncryption", (status & 0x80) != 0},
      {"channelStatus", static_cast<int>(status & 0x07)},
      {"maxBlockIndex", static_cast<int>(block >> 4)},
      {"currentBlockIndex", static_cast<int>(block & 0x0F)},
      {"channelDataLength", static_cast<int>(L)},
      {"channelData", Bytes(payload.begin(), payload.end())},
      {"wholeReceivedData", Bytes(data.begin(), data.end())},
  });
}

void CH3_ValidateSignalResult::decodeReceivedChannelData_BT2WithoutCommandProtocol(std::span<const uint8_t> data) {
  publishRecord({{"isSendBT2DataWithoutCommandProtocol", true}, {"BT2Data", Bytes(data.begin(), data.end())}});
}

int CH3_ValidateSignalResult::getExpectedCommandLength_C11(std::span<const uint8_t> data) {
  if (data.size() < 4) return -1;
  return (data[2] * 256 + data[3]) + 5;
}

bool CH3_ValidateSignalResult::isOldCommandProtocolPrefix(std::span<const uint8_t> data) const {
  // 'N' and 'Q' alone mark an old-protocol frame; the two-byte prefixes need their second byte.
  if (data.empty()) return false;
  const uint8_t a = data[0];
  if (a == 0x4E || a == 0x51) return true;
  if (data.size() < 2) return false;
  const uint8_t b = data[1];
  return (a == 0xF1 && b == 0x50) || (a == 0xAA && (b == 0x51 || b == 0xF1));
}

bool CH3_ValidateSignalResult::isValidOldCommandProtocol(std::span<const uint8_t> data) const {
  if (data.empty()) return true;
  const Bytes frame = removeByteStuffing(data);
  if (frame.size() < 4) return false;
  size_t crcPos = 0;
  if (frame[0] == 0xF1) {
    crcPos = 3;
  } else {
    const size_t n = static_cast<size_t>(frame[2]) * 256 + frame[3] + 4;
    if (frame.size() > n) {
      crcPos = n;
    } else if (frame.size() == n && frame[0] == 0x51) {
      crcPos = n - 1;  // 'Q' replies carry their CRC in the last length-counted byte
    } else {
      return false;
    }
  }
  if (!crcMatches(frame, crcPos)) {
    platform::Console::log("GALog_CHS_CGC_11");
    return false;
  }
  return true;
}

Bytes CH3_ValidateSignalResult::removeByteStuffing(std::span<const uint8_t> data) const {
  if (data.empty() || data[0] != 0xAA) return Bytes(data.begin(), data.end());
  Bytes out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == 0xCC && i + 1 < data.size() && (data[i + 1] == 0xCC || data[i + 1] == 0xBB || data[i + 1] == 0xAA)) {
      out.push_back(data[++i]);
    } else {
      out.push_back(data[i]);
    }
  }
  if (out.size() >= 4) return Bytes(out.begin() + 1, out.end() - 1);
  return out;
}

}  // namespace drennik
