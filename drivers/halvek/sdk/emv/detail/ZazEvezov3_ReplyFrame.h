#pragma once
// The header of a whole reply payload, read through the bounded cursor: identifier (two bytes), status byte,
// length (two bytes, high first), that many data bytes, then the CRC-8 byte.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/Hex.h"
#include <span>
#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "platform/Hex.h"
#include "platform/Value.h"

namespace drennik::detail {

struct ZazEvezov3_ReplyFrame {
  std::string commandId;     // "0201"
  uint8_t statusByte = 0;    // low nibble: status; bits 6 and 7: battery
  bool lengthFits = false;   // the length field accounts for every byte between the header and the CRC
  platform::Bytes data;      // the data field, empty unless the length fits
  int status() const { return statusByte & 0x0F; }
};

// std::nullopt when the payload is shorter than its five header bytes.
[[nodiscard]] inline std::optional<ZazEvezov3_ReplyFrame> parseReplyFrame(std::span<const uint8_t> payload) {
  CH3_ByteReader r(payload);
  const auto a = r.u8();
  const auto b = r.u8();
  const auto status = r.u8();
  const auto length = r.u16be();
  if (!a || !b || !status || !length) return std::nullopt;
  ZazEvezov3_ReplyFrame frame;
  const uint8_t id[2] = {*a, *b};
  frame.commandId = platform::toHex(id);
  frame.statusByte = *status;
  const auto data = r.take(*length);
  frame.lengthFits = data.has_value() && r.remaining() == 1;
  if (frame.lengthFits) frame.data.assign(data->begin(), data->end());
  return frame;
}

}  // namespace drennik::detail
