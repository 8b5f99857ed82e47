#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace drennik {

int CH3_getCRC8_CCITT(const unsigned char* data, int count) {
  if (data == nullptr || count < 1) return 0;
  uint8_t reg = 0;
  for (int i = 0; i < count; ++i) reg = CH3_CRC8_CCITT[reg ^ data[i]];
  return reg;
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

uint8_t CH3_crc8(std::span<const uint8_t> data) {
  uint8_t reg = 0;
  for (uint8_t b : data) reg = CH3_CRC8_CCITT[reg ^ b];
  return reg;
}

uint8_t CH3_specialCrcCheckByte(std::span<const uint8_t> data) {
  const uint32_t s = (specialCrc16(data, 0x1234) + specialCrc16(data, 0x5678)) & 0xFFFF;
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

}  // namespace drennik
