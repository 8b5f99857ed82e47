#pragma once
// Frame checksums of the reader link: the CRC-8 that closes every frame, and the 16-bit CRC behind the special
// check byte that two older reply commands carry.
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <cstdint>
#include <span>

namespace drennik {

namespace detail {
constexpr std::array<uint8_t, 256> makeCrc8Table() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int b = 0; b < 8; ++b) r = (r & 0x80) ? ((r << 1) ^ 0x07) : (r << 1);
    t[i] = static_cast<uint8_t>(r & 0xFF);
  }
  return t;
}
constexpr std::array<uint32_t, 256> makeCrc16Table() {
  std::array<uint32_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
    t[i] = r & 0xFFFF;
  }
  return t;
}
}  // namespace detail

// CRC-8, polynomial 0x07 (x^8 + x^2 + x + 1), MSB first: entry i is the CRC of the single byte i.
inline constexpr std::array<uint8_t, 256> CH3_CRC8_CCITT = detail::makeCrc8Table();
// CRC-16, polynomial 0x1021, MSB first, entry i = CRC of byte i in the high byte; upper 16 bits always zero.
inline constexpr std::array<uint32_t, 256> CRC16_CCITT_SP = detail::makeCrc16Table();

// CRC-8 with initial value 0, no reflection, no final XOR (CRC-8/SMBUS). A count below 1, or a null pointer, gives 0.
[[nodiscard]] DRENNIK_EXPORT int CH3_getCRC8_CCITT(const unsigned char* data, int count);
// 16-bit CRC (poly 0x1021) starting from `initial`; callers use the low 16 bits. A count below 1 returns `initial`.
[[nodiscard]] DRENNIK_EXPORT unsigned int CH3_getSpecialCrc(const unsigned char* data, unsigned int initial, int count);

// Span conveniences over the two functions above.
[[nodiscard]] DRENNIK_EXPORT uint8_t CH3_crc8(std::span<const uint8_t> data);
// The special check byte: S = CRC(data, 0x1234) + CRC(data, 0x5678) mod 2^16, then low byte of S XOR high byte.
[[nodiscard]] DRENNIK_EXPORT uint8_t CH3_specialCrcCheckByte(std::span<const uint8_t> data);

}  // namespace drennik
