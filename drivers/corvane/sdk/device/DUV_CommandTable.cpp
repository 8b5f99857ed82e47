/*
 * Runs one table-described reader command: the row is looked up by name, its checks run in the
 * order of their letters, the body is framed for the current device type and sent, and a read's
 * answer is measured against the row's size rule. The first failed check ends the path before
 * anything is framed or sent, and its code is the result. No state is kept here; type, link and
 * pending event are asked of the device at each call.
 */
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"

#include <cstdlib>

#include "drivers/corvane/sdk/device/DUV_Device.h"

namespace morvask::duv {

const CommandRow& rowOf(std::span<const CommandRow> table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return row;
  }
  std::abort();
}

uint32_t checkRow(DUV_Device& device, const CommandRow& row, bool argumentOk) {
  for (char check : row.checks) {
    switch (check) {
      case 'T': {
        const int32_t type = device.getCurrentDevice();
        // The range test comes first because shifting 1u by a negative count or by 32 and more is
        // undefined. Type 3 against kRezIdoTypes (hex 18) gives 8, so it passes.
        if (type < 0 || type > 31 || !(row.types & (1u << type))) return kRcNotAvailable;
        break;
      }
      case 'C':
        if (!device.anyConnected()) return kRcDisconnected;
        break;
      case 'A':
        if (!argumentOk) return kRcInvalidParameter;
        break;
      case 'B':
        if (const uint32_t busy = device.inEvent()) return busy;
        break;
      default:
        break;
    }
  }
  return kRcSuccess;
}

uint32_t sendRow(DUV_Device& device, const CommandRow& row, std::span<const uint8_t> value, bool argumentOk,
                 std::optional<platform::Bytes>* answer, std::optional<platform::Bytes> body) {
  if (const uint32_t refused = checkRow(device, row, argumentOk)) return refused;
  // Only the first bodySize of the array's six bytes go out, so its zero filling is never sent.
  platform::Bytes bytes = body ? std::move(*body) : platform::Bytes(row.body.begin(), row.body.begin() + row.bodySize);
  bytes.insert(bytes.end(), value.begin(), value.end());
  std::optional<platform::Bytes> reply;
  const uint32_t result = device.transmitPacket_RT2(device.preparePacket(bytes), &reply);
  // The command has already been sent here; `answer` stays untouched.
  if (row.noWaitCode && DUV_Device::isBlockingDisabled()) return kRcNoWait;
  if (answer) *answer = std::move(reply);
  return result;
}

bool answerFits(const CommandRow& row, const std::optional<platform::Bytes>& answer) {
  // A missing answer counts as 0 bytes but still fails every rule, even Exactly 0.
  const size_t n = answer ? answer->size() : 0;
  switch (row.answer) {
    case AnswerSize::Exactly: return answer && n == row.answerSize;
    case AnswerSize::AtLeast: return answer && n >= row.answerSize;
    case AnswerSize::Any: return answer.has_value();
  }
  return false;
}

}  // namespace morvask::duv
