// Fuzz target: the DadiDar0 device-information decoder on arbitrary bytes, then the same bytes as the payload of a
// device or maintenance reply into the controller's decoder.
//
// Input: byte 0 picks the reply ID (and the command in flight, for the 0x90 answers); the rest is the payload.
// Fails (besides on crashes and sanitizer reports) when a decoded device information lacks a key every reply has.
#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_DeviceReplies.h"
#include "platform/core/RunLoop.h"

namespace {

using drennik::ZazEvezov3_PPOldProtocl_MainController;
using platform::Bytes;

class Sink final : public drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate {};

ZazEvezov3_PPOldProtocl_MainController& ctl() { return ZazEvezov3_PPOldProtocl_MainController::sharedController(); }

constexpr std::array<uint8_t, 20> kReplyIds = {0x09, 0x27, 0x29, 0x43, 0x47, 0x49, 0x4E, 0x59, 0x5B, 0x5F,
                                               0x65, 0x67, 0x69, 0x6B, 0x6D, 0x6F, 0x79, 0x91, 0xA1, 0xA3};

void drain() {
  while (platform::RunLoop::main().runOnce(platform::now()) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink* sink = [] {
    drennik::CH3_GenericChannelController::tearDownForTesting();
    return new Sink();
  }();
  if (size == 0) return 0;
  const Bytes payload(data + 1, data + size);
  if (const auto info = drennik::ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(payload)) {
    for (const char* key : {"firmwareVersion", "batteryLevel", "batteryPercentage", "productID", "pinKsn"}) {
      if (platform::lookup(*info, key) == nullptr) __builtin_trap();
    }
  }

  ctl().resetForTesting();
  ctl().setDelegate(sink);
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("fuzz", 4);
  switch (data[0] >> 6) {
    case 1: ctl().dadiDar0Ota("0A"); break;
    case 2: ctl().injectSessionKey({{"encSK", "0011"}, {"kcv", "22"}}); break;
    case 3: ctl().PP0_sendPrintData(Bytes(300, 0x41)); break;
    default: break;
  }
  drain();
  const uint8_t id = kReplyIds[(data[0] & 0x3F) % kReplyIds.size()];
  ctl().DadiDar0DecodeCommandData({{"cCmdID", static_cast<int>(id)}, {"cResendByte", 0}, {"commandPayload", payload}});
  drain();
  ctl().resetForTesting();
  platform::RunLoop::main().discardAll();
  return 0;
}
