#pragma once
// Turns Bluetooth LE notifications into whole reader frames. A frame starts with the first byte of a ReVOdank2
// header ("R") or with STX; a whole frame is handed over as soon as the buffer holds it (ReVOdank2: 16 + the
// declared length; legacy: 6 + the declared length) and the bytes behind it start the next one. Bytes that begin
// no frame are dropped. A head whose header fails, or inside which a whole frame passing its checks begins, was
// broken off: it is handed over as it stands (its checks refuse it) and the frame is read. A frame whose checks
// fail is handed over too, and a frame that began inside it is read afresh. A head waits for the rest of its bytes
// however late they come. The reader's 4-byte notice 02 01 6B 4C is no frame and is dropped. Not thread-safe: its
// owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

// Whether the buffer is exactly one whole legacy frame (declared length + 6).
[[nodiscard]] MORVASK_EXPORT bool foundITP(std::span<const uint8_t> buffer);
// Whether the buffer is exactly one whole frame: a legacy one, or a ReVOdank2 one (declared length + 16).
[[nodiscard]] MORVASK_EXPORT bool foundRevoPacket(std::span<const uint8_t> buffer);
// Whether the buffer is one whole frame whose checks can be made and fail (a legacy frame's LRC, SUM or ETX, a
// ReVOdank2 reply's CRC-16): a frame the reassembly hands over as it stands, which answers nothing.
[[nodiscard]] MORVASK_EXPORT bool failsItsChecks(std::span<const uint8_t> buffer);

class MORVASK_EXPORT DUV_BleReassembler {
 public:
  // The most a frame can declare: a ReVOdank2 frame with 65535 data bytes.
  static constexpr std::size_t kMaxFrame = 16 + 0xFFFF;

  // Appends a notification; returns the whole frames it completed, in order.
  [[nodiscard]] std::vector<platform::Bytes> feed(std::span<const uint8_t> chunk);
  void clear() { buffer_.clear(); }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // Bytes a frame beginning with the buffer's bytes needs in all; 0 while that is not known yet.
  std::size_t expectedSize() const;
  // Moves the buffer's first n bytes into `frames`.
  void handOver(std::size_t n, std::vector<platform::Bytes>& frames);
  platform::Bytes buffer_;
};

}  // namespace morvask::duv
