#include "drivers/halvek/sdk/channel/protocol/CH3_C11FrameSearch.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace drennik {

namespace {
// Status byte, block byte and the two length bytes before the payload; the CRC-8 after it.
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kCrcLength = 1;
}  // namespace

std::optional<std::size_t> CH3_findWholeC11Frame(std::span<const uint8_t> bytes, const CH3_C11FrameSearch& search) {
  const std::size_t end = std::min(search.before, bytes.size());
  for (std::size_t at = search.from; at < end; ++at) {
    CH3_ByteReader r(bytes, at);
    if (!r.skip(2)) return std::nullopt;  // no header starts here or later
    const auto length = r.u16be();
    if (!length) return std::nullopt;
    const std::size_t whole = kHeaderLength + *length + kCrcLength;
    if (whole > kCH3_LongestSearchedC11Frame || at + whole <= search.examined) continue;
    const auto payload = r.take(*length);
    const auto crc = r.u8();
    if (!payload || !crc) continue;  // not whole yet
    if (CH3_crc8(bytes.subspan(at, whole - kCrcLength)) == *crc) return at;
  }
  return std::nullopt;
}

}  // namespace drennik
