/*
 * Runs the reader object against the simulated reader and records what its delegate is told. A
 * test picks a link with one of the connect helpers, which install the recorder through start(),
 * and those that wait for the link run the simulation until the matching event is recorded.
 * Commands block their caller, so they run on a thread of their own while the test thread moves
 * time on. Recorded events and unsolicited blocks are guarded by mutexes and read as copies.
 * Shared objects are reset both before and after a test, so no state passes between tests.
 */
#pragma once
// A recording delegate of the reader object and a fixture with the simulated Corvane reader on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"
#include "tools/corvane/SimCorvaneReader.h"

namespace duv_test {

using namespace std::chrono_literals;
using platform::Bytes;
using morvask::DUV_Device;

// What code holds depends on the kind: 1 or 0 for "plug", the status for "icc", the event number
// for "pinpad", and 0 for the others.
struct Event {
  std::string kind;  // "connected", "disconnected", "plug", "out", "in", "message", "icc", "pinpad", "bypass"
  int64_t code = 0;
  std::string text;
  Bytes data;
  // Taken inside the callback, so a test can check which thread the delegate was called on.
  bool onMain = false;
};

class Recorder : public morvask::DUV_Device_Delegate {
 public:
  void deviceConnected() override { add("connected"); }
  void deviceDisconnected() override { add("disconnected"); }
  void plugStatusChange(bool plugged) override { add("plug", plugged ? 1 : 0); }
  void dataInOutMonitor(const Bytes& data, bool incoming) override { add(incoming ? "in" : "out", 0, {}, data); }
  void deviceMessage(const std::string& message) override { add("message", 0, message); }
  void RezIdo_EventFunctionICC(uint8_t status) override { add("icc", status); }
  void pinpadData(const Bytes& data, const std::optional<Bytes>&, int32_t event) override {
    add("pinpad", event, {}, data);
  }

  // Returns a copy, so callers such as hasMessage can go through it without holding the lock while
  // more events arrive.
  std::vector<Event> of(const std::string& kind) const {
    platform::MutexLock lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::size_t count(const std::string& kind) const { return of(kind).size(); }
  bool hasMessage(const std::string& text) const {
    for (const auto& e : of("message")) {
      if (e.text == text) return true;
    }
    return false;
  }
  // Needed before waiting for a second event of a kind, since the connect helpers wait for a count
  // above zero and an old event would satisfy them at once.
  void clear() {
    platform::MutexLock lock(mutex_);
    events_.clear();
  }

 protected:
  void add(std::string kind, int64_t code = 0, std::string text = {}, Bytes data = {}) {
    Event e{std::move(kind), code, std::move(text), std::move(data), platform::isMainThread()};
    platform::MutexLock lock(mutex_);
    events_.push_back(std::move(e));
  }

 private:
  mutable platform::Mutex mutex_;
  std::vector<Event> events_;
};

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    radio_ = std::make_unique<platform::sim::Radio>();
    reader_ = std::make_unique<corvane_sim::SimCorvaneReader>();
    recorder_ = std::make_shared<Recorder>();
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    // Lets work still queued after the resets run while the reader and the radio exist. The reader
    // goes first because it was attached to the radio by reference.
    sim_.runFor(10ms);
    reader_.reset();
    radio_.reset();
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
  }

  DUV_Device& device() { return DUV_Device::sharedController(); }

  // The reader object with the recorder as delegate and unsolicited blocks collected.
  DUV_Device& start() {
    auto& d = device();
    d.setDelegate(recorder_);
    d.setDataReceivedHookForTesting([this](const Bytes& b) {
      platform::MutexLock lock(unsolicitedMutex_);
      unsolicited_.push_back(b);
    });
    return d;
  }
  std::vector<Bytes> unsolicited() const {
    platform::MutexLock lock(unsolicitedMutex_);
    return unsolicited_;
  }

  void connectBypass(int32_t type) {
    DUV_Device::setDeviceType(type);
    start().assignBypassDelegate(reader_->bypassPeer());
    DUV_Device::bypassOutput(true);
  }
  void connectBle(int type, bool leService = false) {
    reader_->attachBle(*radio_, type, std::nullopt, leService);
    start().enableBLEDeviceSearch(type, std::nullopt);
    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for the
    // failure.
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > 0; }, 10s));
  }
  void connectAccessory(const std::vector<std::string>& suffixes) {
    start();
    reader_->attachAccessory(suffixes);
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > 0; }, 5s));
  }

  // Runs `fn` on a platform thread of its own (commands block their caller) until it returns.
  template <typename Fn>
  auto onCaller(Fn fn, std::chrono::seconds limit = 30s) {
    // Shared with the thread, so a command that returns after the limit still writes into live
    // memory.
    auto result = std::make_shared<std::optional<decltype(fn())>>();
    platform::detach([result, fn] { *result = fn(); }, "caller");
    EXPECT_TRUE(sim_.runUntil([&] { return result->has_value(); }, limit));
    // On a timeout the expectation has already failed and a default value is returned; for
    // exchange that is code 0 with no answer.
    return result->value_or(decltype(fn()){});
  }

  // One exchange on a caller thread: result and answer.
  std::pair<uint32_t, std::optional<Bytes>> exchange(const Bytes& frame) {
    return onCaller([this, frame] {
      std::optional<Bytes> answer;
      const uint32_t r = device().transmitPacket_RT2(frame, &answer);
      return std::make_pair(r, answer);
    });
  }

  // Declared first, so it is built before the simulated devices and destroyed after them.
  platform::sim::Simulation sim_;
  std::unique_ptr<platform::sim::Radio> radio_;
  std::unique_ptr<corvane_sim::SimCorvaneReader> reader_;
  std::shared_ptr<Recorder> recorder_;
  mutable platform::Mutex unsolicitedMutex_;
  std::vector<Bytes> unsolicited_;
};

// The fixture with the simulated headphone jack and the reader's side of it.
class JackFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    jack_ = std::make_unique<platform::sim::HeadphoneJack>();
    platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
    // Points to an object obtained from reader_, so it must not be used once TearDown has reset
    // that.
    jackReader_ = &reader_->attachJack(*jack_);
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    sim_.runFor(10ms);
    // The reader is released before the jack it was attached to; the base TearDown then repeats
    // its resets, which do nothing on an empty pointer.
    reader_.reset();
    jack_.reset();
    DeviceFixture::TearDown();
  }
  // Type `type` bound to the jack, plugged and connected.
  void connectAudio(int32_t type) {
    DUV_Device::setDeviceType(type);
    start();
    jack_->plug();
    // The plug event must have been delivered before the connection is asked for.
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > 0; }, 2s));
    ASSERT_EQ(device().connectToAudioReader(), 0u);
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > 0; }, 30s));
    sim_.runFor(100ms);
  }

  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  corvane_sim::SimRezIdoReader* jackReader_ = nullptr;
};

}  // namespace duv_test
