// Fuzz target: sequences of reader frames into the ZodEzire0 controller after one of its commands went out, on
// virtual time. Frames enter where the jack's decoder hands them to the channel, so the channel checks them and
// records them in its command history as it does for a live reader; the controller's stray-frame and repeat rules
// read that history, and the EMV flow's messages reach their decoders only after a started EMV was acknowledged.
// Fails (besides on crashes and sanitizer reports) when the controller is left with a command that waits for an
// answer with no timer that could end the wait.
//
// Input: byte 0 picks the command sent first; then frames, each [ID, status, length, payload (length bytes),
// pause]. The pause's low four bits are steps of 50 ms of virtual time before the next frame; its bit 7 hands the
// frame straight to the decoder instead (shapes the channel would refuse, such as a short acknowledgement).
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/ByteReader.h"
#include "platform/Console.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Simulation.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_EmvSwOldProtocl_MainController;
using platform::Bytes;

class Sink final : public drennik::ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate {};

constexpr uint8_t kAckId = 0xF1;
constexpr uint8_t kStraightToDecoder = 0x80;

ZazEvezov3_EmvSwOldProtocl_MainController& ctl() { return ZazEvezov3_EmvSwOldProtocl_MainController::sharedController(); }
drennik::CH3_GenericChannelController& channel() { return drennik::CH3_GenericChannelController::sharedController(); }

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

// The frame as the jack's decoder delivers it: [F1, acknowledged ID, status, CRC-8] for an acknowledgement, else
// [ID, status, length (2), data, CRC-8], where the ICC power-on and data-encryption replies end their data with a
// check byte of their own.
Bytes wire(uint8_t id, uint8_t status, Bytes payload) {
  Bytes frame{id};
  if (id == kAckId) {
    payload.resize(2, 0x00);
    frame.insert(frame.end(), payload.begin(), payload.end());
  } else {
    if ((id == 0x27 || id == 0x43) && !payload.empty()) payload.push_back(drennik::CH3_specialCrcCheckByte(payload));
    frame.push_back(status);
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
  }
  frame.push_back(drennik::CH3_crc8(frame));
  return frame;
}

}  // namespace

// The channel runs no worker threads: its posts run on this thread's loop under the simulation's virtual time.
// The end of a signal still in play is reported as the channel reports it.
void settle(platform::sim::Simulation& sim, platform::Duration d) {
  sim.runFor(d);
  for (int n = ctl().signalsInPlay(); n > 0; --n) ctl().onAudioStateChange(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* sim = [] {
    auto* s = new platform::sim::Simulation(11);
    // A plugged jack with recording allowed: commands pass the send gate and the channel plays them (to no
    // reader), recording them in its history. Kept for the process, as the simulation is (the pointer is volatile
    // so that it stays reachable).
    static platform::sim::HeadphoneJack* volatile jack = new platform::sim::HeadphoneJack();
    jack->plug();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    // Without worker threads, but with the frame checker, the command builder and the audio unit in place.
    channel().initAllObject();
    platform::Console::setSink([](const std::string&) {});
    return s;
  }();
  static Sink sink;
  ctl().resetForTesting();
  // The delegate binds the controller to the channel: project code 4 (command history on) and its command table.
  ctl().setDelegate(&sink);
  channel().clearCommandHistory();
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
    if ((pause & kStraightToDecoder) != 0) {
      ctl().ZodEzire0DecodeCommandData({{"cCmdID", static_cast<int>(id)},
                                        {"cResendByte", static_cast<int>(status)},
                                        {"commandPayload", payload}});
    } else {
      const Bytes frame = wire(id, status, payload);
      channel().decodeReceivedChannelData(static_cast<int>(frame.size()), frame);
    }
    settle(*sim, platform::Duration(std::chrono::milliseconds(50 * (pause & 0x0F) + 1)));
  }
  // Queued sends and delayed steps run, their signals end, and the usual first waits (about 1 to 2 s) run out:
  // then nothing may wait without a timer.
  settle(*sim, 2s);
  if (ctl().isCommandWaitingWithoutTimer()) __builtin_trap();
  ctl().setDelegate(static_cast<ZazEvezov3_EmvSwOldProtocl_MainController::Delegate*>(nullptr));
  ctl().resetForTesting();
  platform::RunLoop::main().discardAll();
  return 0;
}
