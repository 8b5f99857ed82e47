#pragma once
// The exchange of the EMV configuration commands, shared by the ReVOdank2 and legacy forms: the refusals in
// their order, one repeat when a read gets no reply at all, and the reply's fields. Internal to the device core.
#include <cstdint>
#include <optional>

#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "platform/Value.h"

namespace morvask {
class DUV_Device;
}

namespace morvask::duv {

inline constexpr TypeSet kEmvConfigRevoTypes = typeSet({8, 9, 14, 15, 16});
inline constexpr TypeSet kEmvConfigLegacyTypes = typeSet({0, 1, 2});
inline constexpr uint32_t kRcNoData = 0xEE60;

struct ConfigReply {
  uint32_t result = 0;
  std::optional<platform::Bytes> answer;
  bool noWait = false;  // blocking off: the reply goes to the dispatcher
};

// Type, connection, argument, then the pending event; 0 when all pass.
[[nodiscard]] uint32_t refuseConfig(DUV_Device& d, TypeSet types, bool argumentOk);
// A ReVOdank2 command (60-sub); with `repeat`, a first attempt without any reply is made once more.
[[nodiscard]] ConfigReply revoConfig(DUV_Device& d, uint8_t sub, const std::optional<platform::Bytes>& data,
                                     bool repeat = false);
// A legacy body through the legacy frame.
[[nodiscard]] ConfigReply legacyConfig(DUV_Device& d, const platform::Bytes& body, bool repeat = false);
// A ReVOdank2 status: EE00 + the reader's status for a failure other than FF03, the exchange's own codes as they are.
[[nodiscard]] uint32_t revoStatusCode(uint32_t result);

}  // namespace morvask::duv
