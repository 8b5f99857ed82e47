// Fuzz target: arbitrary frames from the reader into the protocol controller's receive path, while a command is
// waiting for its reply. Input: chunks of [flags][block byte][length][channel data]. Flags: low 3 bits channel
// status, 0x40 resend, 0x80 encrypted, 0x20 "fix the payload CRC" (so that the checks past the CRC are reached),
// 0x10 "send a new command first".
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

zaz_test::TestChannel& channel() {
  static zaz_test::TestChannel* c = new zaz_test::TestChannel(false);
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_MainController;
  static zaz_test::Recorder recorder;
  zaz_test::prepareController(&channel(), &recorder);
  auto& c = ZazEvezov3_MainController::sharedController();
  c.sendFinalConfirmResult(true);

  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t flags = data[pos];
    const uint8_t block = data[pos + 1];
    const size_t length = std::min<size_t>(data[pos + 2], size - pos - 3);
    platform::Bytes payload(data + pos + 3, data + pos + 3 + length);
    pos += 3 + length;
    if ((flags & 0x20) != 0 && payload.size() >= 2) {
      payload.back() = drennik::CH3_crc8(std::span<const uint8_t>(payload).first(payload.size() - 1));
    }
    if ((flags & 0x10) != 0) {
      c.updateControllerState("fuzz", ZazEvezov3_MainController::kState_Idle);
      c.startEmvWithData({{"checkCardTimeout", 30}});
    }
    const platform::Dictionary dict{{"isResend", (flags & 0x40) != 0},
                                    {"isEnabledChannelEncryption", (flags & 0x80) != 0},
                                    {"channelStatus", static_cast<int>(flags & 0x07)},
                                    {"maxBlockIndex", static_cast<int>(block >> 4)},
                                    {"currentBlockIndex", static_cast<int>(block & 0x0F)},
                                    {"channelDataLength", static_cast<int>(payload.size())},
                                    {"channelData", payload},
                                    {"wholeReceivedData", payload}};
    c.onDataReceived(dict);
    const int state = c.getZazEvezovState();
    if (state < 0 || state > 3) __builtin_trap();
    // Whatever the reader sent, a controller that waits for a reply has a timer to end the wait; the one wait
    // without a timer is the pairing step of the init exchange ("5003"/"5007"), which the link itself ends.
    auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
    const auto& received = scratch.commandHistoryArray_Received;
    const int64_t lastReceived = received.empty() ? 0 : received.back().asInteger().value_or(0);
    if (state == ZazEvezov3_MainController::kState_WaitingForResponse && lastReceived != 6 && lastReceived != 7 &&
        !scratch.timerInfoDict.TimerDict_maxSecondToWait) {
      __builtin_trap();
    }
  }
  c.setDelegate(nullptr);
  recorder.clear();
  channel().clearSent();
  return 0;
}
