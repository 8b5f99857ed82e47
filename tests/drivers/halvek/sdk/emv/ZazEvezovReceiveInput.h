#pragma once
// Arbitrary frames from the reader into the protocol controller's receive path, while a command waits for its
// reply; shared by the receive fuzz target and the tests that replay what it found. Input: chunks of
// [flags][block byte][length][channel data]. Flags: low 3 bits channel status, 0x40 resend, 0x80 encrypted,
// 0x20 "fix the payload CRC" (so that the checks past the CRC are reached), 0x10 "send a new command first".
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace zaz_test {

// Feeds `data` to a freshly prepared controller over the inline `channel`. False as soon as the controller is in
// a state it must never be in: outside the four states, or waiting for a reply with no timer to end the wait (the
// pairing step of the init exchange, "5003"/"5007", excepted: the link itself ends that one).
inline bool feedReceiveInput(const uint8_t* data, size_t size, TestChannel& channel, Recorder& recorder) {
  prepareController(&channel, &recorder);
  auto& c = ZazEvezov3_MainController::sharedController();
  c.sendFinalConfirmResult(true);
  bool sound = true;
  size_t pos = 0;
  while (pos + 3 <= size && sound) {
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
    if (state < 0 || state > 3) sound = false;
    auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
    const auto& received = scratch.commandHistoryArray_Received;
    const int64_t lastReceived = received.empty() ? 0 : received.back().asInteger().value_or(0);
    if (state == ZazEvezov3_MainController::kState_WaitingForResponse && lastReceived != 6 && lastReceived != 7 &&
        !scratch.exchange.armed()) {
      sound = false;
    }
  }
  c.setDelegate(nullptr);
  recorder.clear();
  channel.clearSent();
  return sound;
}

}  // namespace zaz_test
