// The reply checks and the routing of decoded frames on arbitrary frames. The first byte picks the mode and what
// the link is busy with; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/TaskBase1.h"
#include "platform/core/DispatchQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvask;
  using namespace morvask::rezido;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const platform::Bytes frame(data + 1, data + size);

  if (auto legacy = CheckLegacyResponse(frame); legacy && legacy->size() + kPackageOverhead != frame.size()) {
    __builtin_trap();
  }
  if (auto vm = CheckCMD_Response_VM(frame); vm && vm->size() + 15 > frame.size()) __builtin_trap();
  (void)CheckCMD_LoadKey_Response(frame);
  (void)comn_GetErrorString(frame);
  (void)DealResult({control & 1, frame}, control >> 4);

  RezIdo::isVU3300(control & 0x10);
  RezIdo::isKeyLoad(control & 0x20);
  RezIdo::isVuzOdu(control & 0x40);
  RezIdo& reader = RezIdo::sharedController();
  reader.setRunningTask(control & 0x07);
  reader.commandState().reset_for_CMD();
  reader.commandState().setPending(control & 0x08);
  reader.setPinging(control & 0x80);
  TaskConnect1 task(reader);
  task.CheckAllReceivedData(frame);
  (void)reader.commandState().result();
  platform::drainMainQueue();
  return 0;
}
