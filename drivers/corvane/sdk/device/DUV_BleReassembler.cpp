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

// Bytes a frame beginning at b[0] needs in all; 0 while that is not known yet.
std::size_t sizeAt(std::span<const uint8_t> b) { return b[0] == kStx ? legacySize(b) : revoSize(b); }

// Where the bytes of a frame beginning with "R" stop agreeing with either ReVOdank header; nullopt while they agree.
// A legacy frame has no header of its own to disagree with.
std::optional<std::size_t> headerBreak(std::span<const uint8_t> b) {
  if (b[0] == kStx) return std::nullopt;
  std::size_t agreed = 0;
  for (const auto header : {revoHeader(), revo1Header()}) {
    const auto n = static_cast<std::ptrdiff_t>(std::min(b.size(), header.size()));
    const auto k = static_cast<std::size_t>(std::mismatch(header.begin(), header.begin() + n, b.begin()).first -
                                            header.begin());
    if (k == static_cast<std::size_t>(n)) return std::nullopt;
    agreed = std::max(agreed, k);
  }
  return agreed;
}

// Whether the n bytes at the head are a whole frame that passes its checks: a legacy frame's LRC, SUM and ETX, or a
// ReVOdank2 reply's header and its CRC-16 (which readers send high byte first).
bool soundFrame(std::span<const uint8_t> b, std::size_t n) {
  if (n == 0 || n > b.size()) return false;
  const auto f = b.first(n);
  if (f[0] == kStx) return legacyFrameIsValid(f);
  if (n < kRevoMinFrame || !std::equal(revoHeader().begin(), revoHeader().end(), f.begin())) return false;
  const uint16_t crc = crc16(f.first(n - 2));
  return f[n - 2] == (crc >> 8) && f[n - 1] == (crc & 0xFF);
}

// Whether a frame whose checks can be made begins at the head: legacy, or ReVOdank2 (an old-protocol frame carries
// its CRC low byte first and is left to the command layer).
bool checkable(std::span<const uint8_t> b) {
  return b[0] == kStx || (b.size() >= revoHeader().size() &&
                          std::equal(revoHeader().begin(), revoHeader().end(), b.begin()));
}

// The first offset at or after `from` where a whole frame begins that passes its checks.
std::optional<std::size_t> soundFrameFrom(std::span<const uint8_t> b, std::size_t from) {
  for (std::size_t k = from; k < b.size(); ++k) {
    const auto rest = b.subspan(k);
    if (startsFrame(rest[0]) && soundFrame(rest, sizeAt(rest))) return k;
  }
  return std::nullopt;
}

// Whether the bytes may still grow into a frame: a frame start whose header agrees so far, its size unknown or not
// yet reached.
bool mayStillBeFrame(std::span<const uint8_t> b) {
  if (b.empty() || !startsFrame(b[0]) || headerBreak(b)) return false;
  const std::size_t n = sizeAt(b);
  return n == 0 || b.size() < n;
}

// The first offset in [from, upTo) where a frame begins that passes its checks or may still grow into one; upTo
// where there is none.
std::size_t firstCandidate(std::span<const uint8_t> b, std::size_t from, std::size_t upTo) {
  for (std::size_t k = from; k < upTo; ++k) {
    const auto rest = b.subspan(k);
    if (startsFrame(rest[0]) && (mayStillBeFrame(rest) || soundFrame(rest, sizeAt(rest)))) return k;
  }
  return upTo;
}

}  // namespace

bool foundITP(std::span<const uint8_t> buffer) {
  return buffer.size() >= 3 && buffer.size() == legacySize(buffer);
}

bool foundRevoPacket(std::span<const uint8_t> buffer) {
  if (!buffer.empty() && buffer[0] == kStx && foundITP(buffer)) return true;
  return buffer.size() >= 14 && buffer.size() == revoSize(buffer);
}

bool failsItsChecks(std::span<const uint8_t> buffer) {
  return foundRevoPacket(buffer) && checkable(buffer) && !soundFrame(buffer, buffer.size());
}

std::size_t DUV_BleReassembler::expectedSize() const { return sizeAt(buffer_); }

void DUV_BleReassembler::handOver(std::size_t n, std::vector<platform::Bytes>& frames) {
  const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(n);
  frames.emplace_back(buffer_.begin(), end);
  buffer_.erase(buffer_.begin(), end);
}

std::vector<platform::Bytes> DUV_BleReassembler::feed(std::span<const uint8_t> chunk) {
  std::vector<platform::Bytes> frames;
  // The notice stands alone, whether or not a frame is being assembled.
  if (std::ranges::equal(chunk, kReaderNotice)) return frames;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  for (;;) {
    // Bytes that begin no frame are none of the reader's (noise ahead of a frame, or behind one in its
    // notification).
    const auto start = std::find_if(buffer_.begin(), buffer_.end(), startsFrame);
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.empty() || std::ranges::equal(buffer_, kReaderNotice)) {
      buffer_.clear();
      break;
    }
    const std::span<const uint8_t> b(buffer_);
    if (const auto broken = headerBreak(b)) {
      // The head's header fails: no frame runs on from it. Where a frame begins at that byte, the reader broke
      // the head off (a cut head, or an answer something else broke into): once that frame is whole and passes
      // its checks, the head goes to the command layer as it stands, which refuses it, and the frame is read.
      const auto there = b.subspan(*broken);
      if (mayStillBeFrame(there) && !soundFrameFrom(b, *broken + 1)) break;
      if (soundFrame(there, sizeAt(there))) {
        handOver(*broken, frames);
      } else {
        buffer_.erase(buffer_.begin());
      }
      continue;
    }
    const std::size_t expected = expectedSize();
    if (expected != 0 && buffer_.size() >= expected) {
      if (!checkable(b) || soundFrame(b, expected)) {
        handOver(expected, frames);
        continue;
      }
      // A frame its checks refuse goes to the command layer as it stands, which refuses it; a frame that began
      // inside it (behind a stray STX or a cut head) is read afresh.
      const std::size_t from = firstCandidate(b, 1, expected);
      frames.emplace_back(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(expected));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(from));
      continue;
    }
    // A frame that begins inside a head still open and passes its checks: one frame never begins inside another,
    // so the reader broke the head off (a stray STX, a cut head). The head is refused and the frame read.
    if (const auto inside = soundFrameFrom(b, 1)) {
      handOver(*inside, frames);
      continue;
    }
    if (buffer_.size() >= kMaxFrame) buffer_.clear();
    break;
  }
  return frames;
}

}  // namespace morvask::duv
