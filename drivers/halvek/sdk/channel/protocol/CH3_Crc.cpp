#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

#include <utility>

namespace drennik {

namespace {
// Slicing by sixteen: entry [k][i] is the CRC of byte i followed by k zero bytes. The register is one byte wide, so
// sixteen input bytes fold into it through independent look-ups instead of a chain of sixteen.
constexpr size_t kSlices = 16;
constexpr std::array<std::array<uint8_t, 256>, kSlices> makeSlicedCrc8Tables() {
  std::array<std::array<uint8_t, 256>, kSlices> t{};
  t[0] = CH3_CRC8_CCITT;
  for (size_t k = 1; k < kSlices; ++k) {
    for (size_t i = 0; i < 256; ++i) t[k][i] = CH3_CRC8_CCITT[t[k - 1][i]];
  }
  return t;
}
constexpr auto kCrc8Sliced = makeSlicedCrc8Tables();

// One block of kSlices bytes, written out so the look-ups are independent loads. Only the first depends on the
// register, so it is folded in last and the chain from block to block stays one load and one XOR long.
template <size_t... K>
inline uint8_t foldSlice(uint8_t reg, const uint8_t* p, std::index_sequence<K...>) {
  const uint8_t rest = static_cast<uint8_t>((kCrc8Sliced[kSlices - 2 - K][p[K + 1]] ^ ...));
  return static_cast<uint8_t>(kCrc8Sliced[kSlices - 1][reg ^ p[0]] ^ rest);
}

uint8_t crc8(const uint8_t* p, size_t n) {
  uint8_t reg = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices) reg = foldSlice(reg, p, std::make_index_sequence<kSlices - 1>{});
  for (; n > 0; --n) reg = CH3_CRC8_CCITT[reg ^ *p++];
  return reg;
}
}  // namespace

int CH3_getCRC8_CCITT(const unsigned char* data, int count) {
  if (data == nullptr || count < 1) return 0;
  return crc8(data, static_cast<size_t>(count));
}

namespace {
// Kept at 16 bits throughout: the same low 16 bits as a wider register.
uint32_t specialCrc16(std::span<const uint8_t> data, uint32_t initial) {
  uint32_t reg = initial & 0xFFFF;
  for (uint8_t b : data) reg = (CRC16_CCITT_SP[((reg >> 8) & 0xFF) ^ b] ^ (reg << 8)) & 0xFFFF;
  return reg;
}
}  // namespace

unsigned int CH3_getSpecialCrc(const unsigned char* data, unsigned int initial, int count) {
  if (data == nullptr || count < 1) return initial;
  return specialCrc16(std::span<const uint8_t>(data, static_cast<size_t>(count)), initial);
}

uint8_t CH3_crc8(std::span<const uint8_t> data) { return crc8(data.data(), data.size()); }

uint8_t CH3_specialCrcCheckByte(std::span<const uint8_t> data) {
  const uint32_t s = (specialCrc16(data, 0x1234) + specialCrc16(data, 0x5678)) & 0xFFFF;
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

}  // namespace drennik
