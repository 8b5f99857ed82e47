#pragma once
// A noisy stream of the reader's frames through the channel facade's own receive path, on virtual time: C11
// frames (Bluetooth LE, where the reader's writes are known, and the accessory, where they are not) and AABB
// stuffed frames (the EMV controller's replies and the old firmware's one-byte-ID frames, on both links). What
// the facade hands the command layer is read back as the reader's frame (its number), a refusal (a verdict that
// makes the command layer ask again), or a false frame. Shared by the stream fuzz target and the rates test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/core/Mutex.h"
#include "platform/sim/Simulation.h"
#include "tests/support/fuzz/NoisyStream.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace channel_stream {

using namespace std::chrono_literals;
using noisy_stream::Report;
using platform::Bytes;

enum class Setting { C11Ble, C11Accessory, EmvStuffedBle, EmvStuffedAccessory, LegacyStuffedBle, LegacyStuffedAccessory };
inline constexpr int kSettings = 6;

inline const char* nameOf(Setting s) {
  switch (s) {
    case Setting::C11Ble: return "C11, Bluetooth LE";
    case Setting::C11Accessory: return "C11, accessory";
    case Setting::EmvStuffedBle: return "EMV stuffed, Bluetooth LE";
    case Setting::EmvStuffedAccessory: return "EMV stuffed, accessory";
    case Setting::LegacyStuffedBle: return "old frames stuffed, Bluetooth LE";
    case Setting::LegacyStuffedAccessory: return "old frames stuffed, accessory";
  }
  return "?";
}

inline bool isC11(Setting s) { return s == Setting::C11Ble || s == Setting::C11Accessory; }
inline bool onBle(Setting s) {
  return s == Setting::C11Ble || s == Setting::EmvStuffedBle || s == Setting::LegacyStuffedBle;
}

// Project codes of the two framings.
inline constexpr int kProjectC11 = 13;
inline constexpr int kProjectStuffed = 7;
// A reply's identifier, status and data-length field in a C11 payload; the EMV controller's reply command in C05;
// the old firmware's card-data frame, whose data ends in a check byte of its own.
inline constexpr uint8_t kC11ReplyId[] = {0x83, 0x01, 0x00};
inline constexpr uint8_t kEmvReplyCommand = 0x71;
inline constexpr uint8_t kLegacyCardData = 0x27;

// The data every frame carries: DF 59 and its number in two bytes.
inline Bytes numbered(unsigned n) { return {0xDF, 0x59, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

inline Bytes c11Payload(const Bytes& data) {
  Bytes p(std::begin(kC11ReplyId), std::end(kC11ReplyId));
  p.push_back(static_cast<uint8_t>(data.size() >> 8));
  p.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(drennik::CH3_crc8(p));
  return p;
}

// The reader's frame number n on the wire, by the simulated reader's own encoders.
inline Bytes readerFrame(Setting s, unsigned n) {
  using halvek_sim::SimHalvekReader;
  if (isC11(s)) return SimHalvekReader::c11Frame(0x00, 0x00, c11Payload(numbered(n)));
  if (s == Setting::EmvStuffedBle || s == Setting::EmvStuffedAccessory) {
    return SimHalvekReader::stuff(SimHalvekReader::c05Frame(kEmvReplyCommand, 0x00, numbered(n)));
  }
  return SimHalvekReader::stuff(
      SimHalvekReader::c05Frame(kLegacyCardData, 0x00, halvek_sim::dadidar0_replies::withCheckByte(numbered(n))));
}

// The bytes each framing treats apart: frame starts, stuffing's ends and escape.
inline Bytes strayBytes(Setting s) {
  if (isC11(s)) return {0x00, 0x02, 0xFF, 0xAA, 0x4E, 0x51};
  return {0xAA, 0xBB, 0xCC};
}

// The number a reported frame carries, or -1 when it is none of the reader's.
inline int numberOf(const Bytes& data) {
  if (data.size() != 4 || data[0] != 0xDF || data[1] != 0x59) return -1;
  return data[2] << 8 | data[3];
}

class Recorder final : public drennik::CH3_GenericChannelControllerDelegate {
 public:
  explicit Recorder(Setting s) : setting_(s) {}

  void onEvent(int code) override {
    // The validator's verdicts on a frame it cannot take (check byte, length, format): the command layer asks again.
    if (code >= 12 && code <= 14) add({Report::Refusal});
  }
  void onDataReceived(uint8_t cmd, const Bytes& data) override {
    if (isC11(setting_)) return;
    const uint8_t want =
        setting_ == Setting::EmvStuffedBle || setting_ == Setting::EmvStuffedAccessory ? kEmvReplyCommand
                                                                                         : kLegacyCardData;
    const int n = cmd == want ? numberOf(data) : -1;
    add(n < 0 ? Report{Report::False} : Report{Report::Frame, n});
  }
  void onDataReceived(const platform::Dictionary& d) override {
    if (!isC11(setting_)) return;
    if (platform::stringFor(d, "ChannelValidationError")) {
      add({Report::Refusal});
      return;
    }
    const platform::Value* data = platform::lookup(d, "channelData");
    const Bytes* p = data ? data->bytesValue() : nullptr;
    int n = -1;
    if (p && p->size() == 10) {
      const Bytes body(p->begin() + 5, p->end() - 1);
      if (c11Payload(body) == *p) n = numberOf(body);
    }
    add(n < 0 ? Report{Report::False} : Report{Report::Frame, n});
  }

  std::vector<Report> reports() const {
    std::lock_guard<platform::Mutex> g(m_);
    return reports_;
  }

 private:
  void add(Report r) {
    std::lock_guard<platform::Mutex> g(m_);
    reports_.push_back(r);
  }
  Setting setting_;
  mutable platform::Mutex m_;
  std::vector<Report> reports_;
};

// Feeds the stream through the facade and reads back what it reported.
inline std::vector<Report> run(Setting s, const noisy_stream::Stream& stream) {
  platform::sim::Simulation sim{7};
  platform::NotificationCenter::defaultCenter().resetForTesting();
  platform::app::Application::shared().resetForTesting();
  drennik::CH3_GenericChannelController::resetForTesting();
  auto& channel = drennik::CH3_GenericChannelController::sharedController();
  Recorder recorder(s);
  channel.setDelegate(&recorder);
  channel.setHVProjectCode(isC11(s) ? kProjectC11 : kProjectStuffed);
  for (std::size_t i = 0; i < stream.writes.size(); ++i) {
    if (onBle(s)) {
      channel.onBTv4DataReceived(stream.writes[i]);
    } else {
      channel.onBTv2DataReceived(stream.writes[i]);
    }
    // Between the pieces of one answer the link is busy; after it, the reader waits for the host's next command.
    sim.runFor(stream.quietAfter[i] ? 1500ms : 20ms);
  }
  sim.runFor(2s);
  channel.setDelegate(nullptr);
  drennik::CH3_GenericChannelController::tearDownForTesting();
  return recorder.reports();
}

}  // namespace channel_stream
