#include "drivers/halvek/sdk/channel/protocol/CH3_C11FrameSearch.h"

#include <algorithm>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace drennik {

namespace {
// Status byte and block byte before the length; the CRC-8 after the payload.
constexpr std::size_t kBeforeLength = 2;
constexpr std::size_t kCrcLength = 1;
// Status byte: bit 7 marks an enciphered payload, bits 0 to 2 are the channel status (0, or the reason of a
// negative acknowledgement). Block byte: the last block index in the high half, the current one in the low half.
constexpr uint8_t kEnciphered = 0x80;
constexpr uint8_t kChannelStatusMask = 0x07;
constexpr unsigned kLastBlockShift = 4;
constexpr uint8_t kCurrentBlockMask = 0x0F;
// A plain command: identifier (2 bytes), status, length (2 bytes, high first), data, CRC-8.
constexpr std::size_t kCommandBeforeLength = 3;
constexpr std::size_t kCommandHead = 5;

// Whether the frame that starts at `at` and whose check byte is at `crcAt` is sound and plausible.
bool goodFrameAt(std::span<const uint8_t> bytes, std::size_t at, std::size_t crcAt) {
  return CH3_crc8(bytes.subspan(at, crcAt - at)) == bytes[crcAt] &&
         CH3_c11FrameIsPlausible(bytes.subspan(at, crcAt + kCrcLength - at));
}
}  // namespace

bool CH3_c11BlockIndexesHold(std::span<const uint8_t> frame) {
  CH3_ByteReader r(frame);
  if (!r.skip(1)) return false;
  const auto block = r.u8();
  return block && (*block & kCurrentBlockMask) <= (*block >> kLastBlockShift);
}

bool CH3_c11FrameIsPlausible(std::span<const uint8_t> frame) {
  if (!CH3_c11BlockIndexesHold(frame)) return false;
  CH3_ByteReader r(frame);
  const auto status = r.u8();
  const auto block = r.u8();
  const auto length = r.u16be();
  if (!status || !block || !length) return false;
  const unsigned lastBlock = *block >> kLastBlockShift;
  if (*length == 0) return true;
  // A channel status other than 0 is an acknowledgement's, which carries no payload.
  if ((*status & kChannelStatusMask) != 0) return false;
  if ((*status & kEnciphered) != 0 || lastBlock > 0) return true;
  const auto payload = r.take(*length);
  if (!payload) return false;
  CH3_ByteReader command(*payload);
  if (!command.skip(kCommandBeforeLength)) return false;
  const auto dataLength = command.u16be();
  if (!dataLength || payload->size() != kCommandHead + *dataLength + kCrcLength) return false;
  return CH3_crc8(payload->first(payload->size() - kCrcLength)) == payload->back();
}

bool CH3_c11FramesRunToEnd(std::span<const uint8_t> bytes, std::size_t at) {
  bool first = true;
  while (at < bytes.size()) {
    CH3_ByteReader r(bytes, at);
    if (!r.skip(kBeforeLength)) return false;
    const auto length = r.u16be();
    if (!length || (first && *length == 0) || !r.skip(*length)) return false;
    const auto crc = r.u8();
    if (!crc) return false;
    if (!goodFrameAt(bytes, at, r.position() - kCrcLength)) return false;
    at = r.position();
    first = false;
  }
  return !first;
}

std::optional<std::size_t> CH3_findC11FramesToEnd(std::span<const uint8_t> bytes, std::size_t from, std::size_t before,
                                                   const std::function<bool(std::size_t)>& mayStart) {
  const std::size_t n = bytes.size();
  if (from >= n) return std::nullopt;
  // framesToEnd[k]: the bytes from k on are whole good frames back to back (true at the end itself). Filled from the
  // end, so the frame after each one is already known; a check byte is only computed where the lengths line up.
  std::vector<char> framesToEnd(n + 1, 0);
  framesToEnd[n] = 1;
  std::optional<std::size_t> first;
  for (std::size_t at = n; at-- > from;) {
    CH3_ByteReader r(bytes, at);
    if (!r.skip(kBeforeLength)) continue;
    const auto length = r.u16be();
    if (!length || !r.skip(*length)) continue;
    const auto crc = r.u8();
    if (!crc || !framesToEnd[r.position()]) continue;
    if (!goodFrameAt(bytes, at, r.position() - kCrcLength)) continue;
    framesToEnd[at] = 1;
    // An empty frame (a channel acknowledgement) tells nothing: five zero bytes make one, and card data is full of
    // zeros. The frames found start with one that carries a payload.
    if (at < before && *length > 0 && (!mayStart || mayStart(at))) first = at;
  }
  return first;
}

std::optional<std::size_t> CH3_findPlausibleC11Frame(std::span<const uint8_t> bytes, std::size_t from,
                                                     std::size_t before) {
  for (std::size_t at = from; at < std::min(before, bytes.size()); ++at) {
    CH3_ByteReader r(bytes, at);
    if (!r.skip(kBeforeLength)) return std::nullopt;
    const auto length = r.u16be();
    if (!length || *length == 0 || !r.skip(*length) || !r.skip(kCrcLength)) continue;
    if (goodFrameAt(bytes, at, r.position() - kCrcLength)) return at;
  }
  return std::nullopt;
}

}  // namespace drennik
