// Fuzz target: sequences of reader frames into the ZodEzire0 controller's decoder after one of its commands went
// out, on virtual time. Fails (besides on crashes and sanitizer reports) when the
// controller is left with a command that waits for an answer with no timer that could end the wait.
//
// Input: byte 0 picks the command sent first; then frames, each [ID, status, length, payload (length bytes),
// pause], the pause (low four bits) in steps of 50 ms of virtual time before the next frame.
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/ByteReader.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/Console.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Simulation.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_EmvSwOldProtocl_MainController;
using platform::Bytes;

ZazEvezov3_EmvSwOldProtocl_MainController& ctl() { return ZazEvezov3_EmvSwOldProtocl_MainController::sharedController(); }

void sendFirst(uint8_t which) {
  switch (which % 10) {
    case 1: ctl().checkCard(); break;
    case 2: ctl().startEmv(37); break;
    case 3: ctl().startEmvWithData({{"terminalTime", "241231235959"}}); break;
    case 4: ctl().getDeviceInfo(); break;
    case 5: ctl().isDeviceHere(); break;
    case 6: ctl().getEmvCardData(); break;
    case 7: ctl().encryptData(std::string(600, 'A')); break;
    case 8:
      ctl().virarBatchExchangeApdu(
          {{"a", platform::Array{platform::Value("01"), platform::Value("00"), platform::Value("AA")}},
           {"b", platform::Array{platform::Value("02"), platform::Value("00"), platform::Value("BB")}}});
      break;
    case 9: (void)ctl().isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"); break;
    default: break;
  }
}

}  // namespace

// The channel runs no worker threads and plays nothing: its posts run on this thread's loop under the simulation's
// virtual time, and the end of each signal handed to it is reported as the channel reports it.
void settle(platform::sim::Simulation& sim, platform::Duration d) {
  sim.runFor(d);
  for (int n = ctl().signalsInPlay(); n > 0; --n) ctl().onAudioStateChange(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* sim = [] {
    auto* s = new platform::sim::Simulation(11);
    // A jack backend with recording allowed, so that commands pass the send gate; nothing is plugged, so no wave
    // is rendered (the controller has no delegate, so the channel's reports of that go nowhere).
    // Kept for the process, as the simulation is (the pointer is volatile so that it stays reachable).
    static platform::sim::HeadphoneJack* volatile jack = new platform::sim::HeadphoneJack();
    (void)jack;
    drennik::CH3_GenericChannelController::tearDownForTesting();
    platform::Console::setSink([](const std::string&) {});
    return s;
  }();
  ctl().resetForTesting();
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("fuzz", 1);

  platform::ByteReader in({data, size});
  sendFirst(in.u8().value_or(0));
  settle(*sim, 200ms);
  int frames = 0;
  while (!in.atEnd() && frames++ < 6) {
    const uint8_t id = in.u8().value_or(0);
    const uint8_t status = in.u8().value_or(0);
    const uint8_t length = in.u8().value_or(0);
    const auto span = in.takeUpTo(length);
    const Bytes payload(span.begin(), span.end());
    const uint8_t pause = in.u8().value_or(0);
    ctl().ZodEzire0DecodeCommandData({{"cCmdID", static_cast<int>(id)},
                                      {"cResendByte", static_cast<int>(status)},
                                      {"commandPayload", payload}});
    settle(*sim, platform::Duration(std::chrono::milliseconds(50 * (pause & 0x0F) + 1)));
  }
  // Queued sends and delayed steps run, their signals end, and the usual first waits (about 1 to 2 s) run out:
  // then nothing may wait without a timer.
  settle(*sim, 2s);
  if (ctl().isCommandWaitingWithoutTimer()) __builtin_trap();
  ctl().resetForTesting();
  platform::RunLoop::main().discardAll();
  return 0;
}
