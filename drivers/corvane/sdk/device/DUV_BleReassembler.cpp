#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"

#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/ByteReader.h"

namespace morvask::duv {

namespace {

constexpr std::array<uint8_t, 4> kReaderNotice{0x02, 0x01, 0x6B, 0x4C};
constexpr uint8_t kRevoFirstByte = 'R';

bool startsFrame(uint8_t b) { return b == kRevoFirstByte || b == kStx; }

std::size_t legacySize(std::span<const uint8_t> b) {
  platform::ByteReader r(b, 1);
  const auto lo = r.u8();
  const auto hi = r.u8();
  if (!lo || !hi) return 0;
  return (static_cast<std::size_t>(*hi) << 8 | *lo) + kLegacyEnvelope;
}

std::size_t revoSize(std::span<const uint8_t> b) {
  platform::ByteReader r(b, 12);
  const auto n = r.u16be();
  return n ? *n + kRevoMinFrame : 0;
}

}  // namespace

bool foundITP(std::span<const uint8_t> buffer) {
  return buffer.size() >= 3 && buffer.size() == legacySize(buffer);
}

bool foundRevoPacket(std::span<const uint8_t> buffer) {
  if (!buffer.empty() && buffer[0] == kStx && foundITP(buffer)) return true;
  return buffer.size() >= 14 && buffer.size() == revoSize(buffer);
}

std::size_t DUV_BleReassembler::expectedSize() const {
  return buffer_[0] == kStx ? legacySize(buffer_) : revoSize(buffer_);
}

std::vector<platform::Bytes> DUV_BleReassembler::feed(std::span<const uint8_t> chunk) {
  std::vector<platform::Bytes> frames;
  // The notice stands alone, whether or not a frame is being assembled.
  if (std::ranges::equal(chunk, kReaderNotice)) return frames;
  std::span<const uint8_t> rest = chunk;
  while (!rest.empty()) {
    if (buffer_.empty() && !startsFrame(rest[0])) break;  // no frame starts here: dropped
    const std::size_t expected = buffer_.empty() ? 0 : expectedSize();
    std::size_t want = rest.size();
    if (expected != 0) want = std::min(want, expected - buffer_.size());
    buffer_.insert(buffer_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(want));
    rest = rest.subspan(want);
    if (std::ranges::equal(buffer_, kReaderNotice)) {
      buffer_.clear();
      continue;
    }
    const std::size_t now = expectedSize();
    if (now != 0 && buffer_.size() > now) {
      // The size became known only with these bytes: what lies beyond it starts the next frame.
      const auto extra = buffer_.size() - now;
      rest = chunk.subspan(chunk.size() - rest.size() - extra);
      buffer_.resize(now);
    }
    if (now != 0 && buffer_.size() == now) {
      frames.push_back(std::move(buffer_));
      buffer_.clear();
    } else if (buffer_.size() >= kMaxFrame) {
      buffer_.clear();
    }
  }
  return frames;
}

}  // namespace morvask::duv
