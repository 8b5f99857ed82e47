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
}  // namespace

bool CH3_c11FramesRunToEnd(std::span<const uint8_t> bytes, std::size_t at) {
  bool first = true;
  while (at < bytes.size()) {
    CH3_ByteReader r(bytes, at);
    if (!r.skip(kBeforeLength)) return false;
    const auto length = r.u16be();
    if (!length || (first && *length == 0) || !r.skip(*length)) return false;
    const auto crc = r.u8();
    if (!crc) return false;
    const std::size_t crcAt = r.position() - kCrcLength;
    if (CH3_crc8(bytes.subspan(at, crcAt - at)) != *crc) return false;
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
    const std::size_t crcAt = r.position() - kCrcLength;
    if (CH3_crc8(bytes.subspan(at, crcAt - at)) != *crc) continue;
    framesToEnd[at] = 1;
    // An empty frame (a channel acknowledgement) tells nothing: five zero bytes make one, and card data is full of
    // zeros. The frames found start with one that carries a payload.
    if (at < before && *length > 0 && (!mayStart || mayStart(at))) first = at;
  }
  return first;
}

}  // namespace drennik
