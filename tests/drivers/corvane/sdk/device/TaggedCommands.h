// Commands the Corvane give-up tables send, each tagged so the scripted reader tells which command of a row it
// hears, and the known answers it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "platform/Value.h"
#include "platform/core/Thread.h"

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

// What one command ended with.
struct Ending {
  uint32_t rc = 0;
  platform::Bytes data;
};

// Command `index` of the row, of kind `c`, asked on a caller thread of its own (a command blocks its caller); the
// ending is there once the command has returned.
inline std::shared_ptr<std::optional<Ending>> askOn(morvask::DUV_Device& device, const Command& c, int index) {
  auto ending = std::make_shared<std::optional<Ending>>();
  platform::detach(
      [&device, c, index, ending] {
        Ending e;
        e.rc = device.sendIDGCommand(c.code, c.sub, platform::Bytes{static_cast<uint8_t>(kCommandTag | index)},
                                     &e.data);
        *ending = e;
      },
      "caller");
  return ending;
}

}  // namespace duv_tagged
