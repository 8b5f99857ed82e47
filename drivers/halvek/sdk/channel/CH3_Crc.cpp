/*
 * Computes table-driven checksums over byte buffers: an 8-bit CRC, and a 16-bit CRC with a
 * caller-chosen start value, which the check byte runs twice and folds into eight bits.
 */
#include "drivers/halvek/sdk/channel/CH3_Crc.h"

#include <limits>

namespace drennik {

int CH3_getCRC8_CCITT(const unsigned char* data, int count) {
  if (data == nullptr || count < 1) return 0;
  uint8_t reg = 0;
  for (int i = 0; i < count; ++i) reg = CH3_CRC8_CCITT[reg ^ data[i]];
  return reg;
}

unsigned int CH3_getSpecialCrc(const unsigned char* data, unsigned int initial, int count) {
  if (data == nullptr || count < 1) return initial;
  // Kept at 16 bits throughout: the same low 16 bits as a wider register.
  uint32_t reg = initial & 0xFFFF;
  for (int i = 0; i < count; ++i) reg = (CRC16_CCITT_SP[((reg >> 8) & 0xFF) ^ data[i]] ^ (reg << 8)) & 0xFFFF;
  return reg;
}

namespace {
int clampCount(size_t n) {
  return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                    : static_cast<int>(n);
}
}  // namespace

uint8_t CH3_crc8(std::span<const uint8_t> data) {
  uint8_t reg = 0;
  for (uint8_t b : data) reg = CH3_CRC8_CCITT[reg ^ b];
  return reg;
}

// Adds the CRCs from two start values modulo 65536, then XORs the high byte into the low one.
// Empty data leaves both start values unchanged: 0x1234 + 0x5678 = 0x68AC, and 0x68 ^ 0xAC gives
// 0xC4.
uint8_t CH3_specialCrcCheckByte(std::span<const uint8_t> data) {
  const int n = clampCount(data.size());
  const unsigned a = CH3_getSpecialCrc(data.data(), 0x1234, n) & 0xFFFF;
  const unsigned b = CH3_getSpecialCrc(data.data(), 0x5678, n) & 0xFFFF;
  const unsigned s = (a + b) & 0xFFFF;
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

}  // namespace drennik
