#pragma once
// Replies of a DadiDar reader on the old firmware to device and maintenance commands, built for the legacy
// responder's scripts: device information, APDU answers with their check byte, answers in numbered parts, the
// printer's per-block answers, and replies in the mapping-byte format.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Value.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder.h"

namespace halvek_sim::dadidar0_replies {

using Frame = DadiDar0LegacyResponder::Frame;
using Answer = DadiDar0LegacyResponder::Answer;

constexpr uint8_t kDeviceInfoId = 0x09;
constexpr uint8_t kApduReplyId = 0x79;
constexpr uint8_t kOtaOrKeyReplyId = 0x91;
constexpr uint8_t kReceiptRequestId = 0x59;
constexpr uint8_t kPrintAnswerId = 0x5F;
constexpr uint8_t kPrintEndId = 0x5B;

// The fixed-layout device information: 12 bytes always, then what is given. The length-prefixed fields are written
// from byte 17, so they need the product identifier and the coprocessor version before them.
struct DeviceInfo {
  uint8_t trackCode = 0x7B;
  uint8_t hardware[2] = {1, 0};
  uint8_t bootloader[2] = {2, 1};
  uint8_t mainProcessor[2] = {3, 58};
  bool usb = false;
  bool charging = false;
  uint16_t battery = 0x3E80;
  std::optional<platform::Bytes> productID;    // 2 bytes
  std::optional<platform::Bytes> coprocessor;  // 3 bytes
  std::vector<platform::Bytes> lengthPrefixed;  // PIN KSN, EMV KSN, track KSN, a field not used, TLV
};
[[nodiscard]] platform::Bytes deviceInfo(const DeviceInfo& info);

// The payload of a 0x27 or 0x43 reply: the data and its special check byte, which the link layer checks and strips.
[[nodiscard]] platform::Bytes withCheckByte(const platform::Bytes& data);

// [length field (2 bytes), APDU, check byte]: what the joined 0x79 blocks carry.
[[nodiscard]] platform::Bytes apduReply(uint16_t lengthField, const platform::Bytes& apdu);

// The printer's answer to block `number` of `total`: its acknowledgement, then 0x5F [total, number, status].
[[nodiscard]] Answer printAnswer(uint8_t total, uint8_t number, uint8_t status);

// A mapping-byte reply: header (number of bitmap bytes), bitmap, the present fields. Each field is absent
// (nullopt), fixed (bytes as given) or variable (a length byte first).
struct MappingField {
  std::optional<platform::Bytes> value;
  bool variable = false;
};
[[nodiscard]] platform::Bytes mappingByteReply(const std::vector<MappingField>& fields, bool requireAck = false);

}  // namespace halvek_sim::dadidar0_replies
