#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"

#include <algorithm>
#include <array>
#include <optional>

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

// Whether the bytes may begin a frame: STX, or the first bytes of a ReVOdank2 header (either protocol's) so far.
bool mayBeginFrame(std::span<const uint8_t> b) {
  if (b.empty()) return false;
  if (b[0] == kStx) return true;
  if (b[0] != kRevoFirstByte) return false;
  const auto agrees = [&b](std::span<const uint8_t> header) {
    const std::size_t n = std::min(b.size(), header.size());
    return std::equal(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  };
  return agrees(revoHeader()) || agrees(revo1Header());
}

// Whether the bytes begin with a whole frame that passes its checks: a legacy frame's LRC, SUM and ETX, or a
// ReVOdank2 reply's whole header and its CRC-16 (which readers send high byte first).
bool soundFrameAtHead(std::span<const uint8_t> b) {
  if (b.empty()) return false;
  if (b[0] == kStx) {
    const std::size_t n = legacySize(b);
    return n != 0 && n <= b.size() && legacyFrameIsValid(b.first(n));
  }
  if (b.size() < kRevoMinFrame || !std::equal(revoHeader().begin(), revoHeader().end(), b.begin())) return false;
  const std::size_t n = revoSize(b);
  if (n == 0 || n > b.size()) return false;
  const uint16_t crc = crc16(b.first(n - 2));
  return b[n - 2] == (crc >> 8) && b[n - 1] == (crc & 0xFF);
}

// The first offset past the head from which a whole, sound frame lies in the buffer.
std::optional<std::size_t> soundFrameInside(std::span<const uint8_t> b) {
  for (std::size_t k = 1; k < b.size(); ++k) {
    if (startsFrame(b[k]) && soundFrameAtHead(b.subspan(k))) return k;
  }
  return std::nullopt;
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
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  for (;;) {
    // Bytes that begin no frame are none of the reader's (noise ahead of a frame, or behind one in its
    // notification): the next frame starts at the first byte that may begin one.
    std::size_t from = 0;
    while (from < buffer_.size() && !mayBeginFrame(std::span<const uint8_t>(buffer_).subspan(from))) ++from;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(from));
    if (buffer_.empty() || std::ranges::equal(buffer_, kReaderNotice)) {
      buffer_.clear();
      break;
    }
    const std::size_t expected = expectedSize();
    if (expected != 0 && buffer_.size() >= expected) {
      frames.emplace_back(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(expected));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(expected));
      continue;
    }
    // A frame still open across whose bytes a whole frame begins that passes its checks was a false start (a
    // stray STX or a cut head, its length running past the frame): it goes, and the frame is read.
    if (const auto at = soundFrameInside(buffer_)) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(*at));
      continue;
    }
    if (buffer_.size() >= kMaxFrame) buffer_.clear();
    break;
  }
  return frames;
}

}  // namespace morvask::duv
