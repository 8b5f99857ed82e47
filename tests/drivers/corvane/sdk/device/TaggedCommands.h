// Commands the Corvane give-up tables send, each tagged so the scripted reader tells which command of a row it
// hears, and the known answers it gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duv_tagged {

// A ReVOdank2 request as heard: "ReVOdank2" 00, code, sub-command, big-endian length, data, CRC.
constexpr std::size_t kCodeAt = 10;
constexpr std::size_t kDataAt = 14;
// The data byte that tells the reader which command of the row it hears: the first, or the one after it.
constexpr uint8_t kCommandTag = 0xC0;
constexpr uint8_t kAnswerTag = 0xA0;

struct Command {
  uint8_t code, sub;
  const char* name;
};
constexpr Command kFirmware{0x29, 0x00, "firmware"};
constexpr Command kSerial{0x12, 0x01, "serial"};
constexpr Command kKsn{0x81, 0x0B, "ksn"};

}  // namespace duv_tagged
