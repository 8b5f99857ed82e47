// Arbitrary notifications into the Bluetooth LE reassembly: the input is cut into notifications by its own
// length bytes. Every frame handed over begins as a frame does and is one whole frame by its declared length, or
// a head broken off that the frame checks refuse; the buffer stays within one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"

namespace {

// Whether the frame checks refuse the bytes: a legacy frame's length, LRC, SUM and ETX, or a ReVOdank2 reply's
// header, length and CRC-16 (high byte first).
bool refusedByChecks(const std::vector<uint8_t>& f) {
  namespace duv = morvask::duv;
  if (f[0] == duv::kStx) return !duv::legacyFrameIsValid(f);
  if (f.size() < duv::kRevoMinFrame || !std::equal(duv::revoHeader().begin(), duv::revoHeader().end(), f.begin())) {
    return true;
  }
  const uint16_t crc = duv::crc16(std::span<const uint8_t>(f).first(f.size() - 2));
  return f[f.size() - 2] != (crc >> 8) || f[f.size() - 1] != (crc & 0xFF) || !duv::foundRevoPacket(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  duv::DUV_BleReassembler reassembler;
  std::span<const uint8_t> rest(data, size);
  while (!rest.empty()) {
    // One length byte, then that many bytes (or what is left) as one notification.
    const size_t n = rest[0] == 0 ? 1 : rest[0];
    rest = rest.subspan(1);
    const auto chunk = rest.first(n < rest.size() ? n : rest.size());
    rest = rest.subspan(chunk.size());
    for (const auto& frame : reassembler.feed(chunk)) {
      if (frame.empty() || (frame[0] != duv::kStx && frame[0] != 'R')) std::abort();
      if (!duv::foundRevoPacket(frame) && !refusedByChecks(frame)) std::abort();
    }
    if (reassembler.buffered() >= duv::DUV_BleReassembler::kMaxFrame) std::abort();
  }
  return 0;
}
