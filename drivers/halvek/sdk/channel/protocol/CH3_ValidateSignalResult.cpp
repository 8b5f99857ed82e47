#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"
#include "platform/Hex.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

// The reader's start-up response, which a C11 link may receive in the middle of other bytes.
constexpr uint8_t kStartUpResponse[] = {0x66, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xBD};

// The keys of a C11 record in the dictionary's own (sorted) order, so a record of the last frame can be refilled
// in place instead of rebuilt: this check runs for every frame a link receives.
enum C11Key {
  kChannelData,
  kChannelDataLength,
  kChannelStatus,
  kCurrentBlockIndex,
  kFirstByte,
  kIsEnabledChannelEncryption,
  kIsResend,
  kMaxBlockIndex,
  kWholeReceivedData,
  kC11KeyCount
};
constexpr std::string_view kC11Keys[kC11KeyCount] = {
    "channelData", "channelDataLength", "channelStatus", "currentBlockIndex", "firstByte",
    "isEnabledChannelEncryption", "isResend", "maxBlockIndex", "wholeReceivedData"};

bool crcMatches(std::span<const uint8_t> frame, size_t crcPos) {
  return crcPos < frame.size() && CH3_crc8(frame.first(crcPos)) == frame[crcPos];
}

bool containsStartUpResponse(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  while (static_cast<size_t>(end - p) >= sizeof kStartUpResponse) {
    const void* hit = std::memchr(p, kStartUpResponse[0], static_cast<size_t>(end - p) - sizeof kStartUpResponse + 1);
    if (hit == nullptr) return false;
    p = static_cast<const uint8_t*>(hit);
    if (std::memcmp(p, kStartUpResponse, sizeof kStartUpResponse) == 0) return true;
    ++p;
  }
  return false;
}

// The entries of `dict` in key order when it holds exactly a C11 record, else nothing.
bool holdsC11Record(platform::Dictionary& dict, platform::Value* (&slots)[kC11KeyCount]) {
  if (dict.size() != kC11KeyCount) return false;
  size_t i = 0;
  for (auto& [key, value] : dict) {
    if (key != kC11Keys[i]) return false;
    slots[i++] = &value;
  }
  return true;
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
  noteReceived(data);
}

void CH3_ValidateSignalResult::noteReceived(std::span<const uint8_t> data) {
  // Both texts are written into their strings' own storage: this runs for every frame.
  currReceivedByteStr.resize(2 * data.size());
  platform::writeHex(data, currReceivedByteStr.data());
  char count[24];
  const auto end = std::to_chars(count, count + sizeof count, data.size()).ptr;
  Debug_ReceivedHexString.assign("[Length: ");
  Debug_ReceivedHexString.append(count, end);
  Debug_ReceivedHexString.append("]:");
  Debug_ReceivedHexString.append(currReceivedByteStr);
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
  // The record dictionary is left alone here so publishC11Record can refill it; every other way out clears it.
  objCmdOrAckValidateStatus_ = 0;
  commandDataResult.clear();
  noteReceived(data);
  if (!checkC11(data, false)) commandDataResultDict.clear();
}

void CH3_ValidateSignalResult::decodeReceivedWholeChannelData_C11(std::span<const uint8_t> data) {
  if (data.empty()) return;
  objCmdOrAckValidateStatus_ = 0;
  commandDataResult.clear();
  noteReceived(data);
  if (!checkC11(data, true)) commandDataResultDict.clear();
}

bool CH3_ValidateSignalResult::checkC11(std::span<const uint8_t> data, bool whole) {
  const bool swiper = (data.size() >= 12 && data[0] == 0xF1 && crcMatches(data, 11)) ||
                      (data.size() >= 15 && data[0] == 0xF2 && crcMatches(data, 14));
  if (swiper) {
    publishRecord({{"SwitchAPI_isSwiperCommand", true}});
    return true;
  }
  // The start-up response counts wherever it begins on a byte.
  if (containsStartUpResponse(data)) {
    publishRecord({{"SwitchAPI_isBT0x66StartUpResponse", true}});
    return true;
  }
  if (isOldCommandProtocolPrefix(data)) {
    if (isValidOldCommandProtocol(data)) {
      publishRecord({{"SwitchAPI_isReceivedOldFirmwareCommand", true},
                     {"SwitchAPI_OldCommandData", Bytes(data.begin(), data.end())}});
      return true;
    }
    return false;
  }
  if (data.size() <= 4) {
    publishRecord({{"ChannelValidationError", "ChannelValidationError_Format"}});
    return true;
  }
  CH3_ByteReader reader(data);
  const uint8_t status = *reader.u8();
  const uint8_t block = *reader.u8();
  const size_t L = *reader.u16be();
  if (L + 4 >= data.size()) {
    // Incomplete. On a link that brings the rest later it is still on its way; a whole reception that falls short
    // was cut, and answering nothing would lose the frame for good: it is refused, and the reader sends it again.
    if (!whole) return false;
    publishRecord({{"ChannelValidationError", "ChannelValidationError_Length"}});
    return true;
  }
  if (!crcMatches(data, L + 4)) {
    publishRecord({{"ChannelValidationError", "ChannelValidationError_Crc"}});
    return true;
  }
  const auto payload = *reader.take(L);

  platform::Value* slots[kC11KeyCount];
  if (!holdsC11Record(commandDataResultDict, slots)) {
    commandDataResultDict.clear();
    for (size_t i = 0; i < kC11KeyCount; ++i) {
      slots[i] = &commandDataResultDict.emplace(std::string(kC11Keys[i]), platform::Value()).first->second;
    }
  }
  // Byte values are reassigned into the vectors already there, so a steady stream of frames allocates nothing.
  auto setBytes = [](platform::Value& slot, std::span<const uint8_t> bytes) {
    if (Bytes* held = slot.bytesValue()) {
      held->assign(bytes.begin(), bytes.end());
    } else {
      slot = Bytes(bytes.begin(), bytes.end());
    }
  };
  *slots[kFirstByte] = static_cast<int>(status);
  *slots[kIsResend] = (status & 0x40) != 0;
  *slots[kIsEnabledChannelEncryption] = (status & 0x80) != 0;
  *slots[kChannelStatus] = static_cast<int>(status & 0x07);
  *slots[kMaxBlockIndex] = static_cast<int>(block >> 4);
  *slots[kCurrentBlockIndex] = static_cast<int>(block & 0x0F);
  *slots[kChannelDataLength] = static_cast<int>(L);
  setBytes(*slots[kChannelData], payload);
  setBytes(*slots[kWholeReceivedData], data);
  TriggerKvo_ValidateFinished(5);
  return true;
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
