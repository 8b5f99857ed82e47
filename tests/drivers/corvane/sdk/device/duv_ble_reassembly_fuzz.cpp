// Arbitrary notifications into the Bluetooth LE reassembly: the input is cut into notifications by its own
// length bytes. Every frame handed over must be one whole frame, and the buffer stays within one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"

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
      if (!duv::foundRevoPacket(frame)) std::abort();
    }
    if (reassembler.buffered() >= duv::DUV_BleReassembler::kMaxFrame) std::abort();
  }
  return 0;
}
