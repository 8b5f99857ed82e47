/*
 * Runs the reader code on simulated time and keeps a log of what it reports. The fixture puts a
 * simulated jack, a simulated reader and the recording delegate around the reader object; a test
 * plugs or connects, then advances the simulation until the awaited event is in the log. Callbacks
 * can come from several threads, so the log is guarded by a mutex and read through copies. A
 * command that blocks has to run on a thread of its own, because the test thread is the one that
 * advances time.
 */
#pragma once
// A recording fake of the device core and a fixture with the audio reader on the simulated headphone jack.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"
#include "tools/corvane/audio/SimRezIdoReader.h"

namespace rezido_test {

using namespace std::chrono_literals;

// Fields a callback does not supply keep their defaults, so an "attach" has code 0 and no data.
// The thread fields tell where the callback ran, not where a test reads it.
struct Event {
  std::string kind;  // "attach", "detach", "connect", "message", "msr", "icc", "data"
  int64_t code = 0;
  std::string text;
  std::optional<platform::Bytes> data;
  bool onMain = false;
  std::string thread;
};

class RecordingDelegate final : public morvask::RezIdo_Delegate {
 public:
  void RezIdo_EventFunctionAttachment() override { add("attach"); }
  void RezIdo_EventFunctionDetachment() override { add("detach"); }
  void RezIdo_EventFunctionConnect(int64_t status) override { add("connect", status); }
  void RezIdo_EventFunctionMessage(const std::string& text) override { add("message", 0, text); }
  void RezIdo_EventFunctionMSR(int64_t code, const std::optional<platform::Bytes>& card) override {
    add("msr", code, {}, card);
  }
  void RezIdo_EventFunctionICC(uint8_t status) override { add("icc", status); }
  void RezIdo_ReceivedData(const platform::Bytes& frame) override { add("data", 0, {}, frame); }

  // Returns a copy, so callers can loop over it while callbacks go on appending.
  std::vector<Event> events() const {
    std::lock_guard<platform::Mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> of(const std::string& kind) const {
    std::vector<Event> out;
    for (const auto& e : events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::vector<int64_t> connectCodes() const {
    std::vector<int64_t> out;
    for (const auto& e : of("connect")) out.push_back(e.code);
    return out;
  }
  bool has(const std::string& kind, int64_t code) const {
    for (const auto& e : of(kind)) {
      if (e.code == code) return true;
    }
    return false;
  }
  bool hasMessage(const std::string& text) const {
    for (const auto& e : of("message")) {
      if (e.text == text) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<platform::Mutex> lock(mutex_);
    events_.clear();
  }

 private:
  // Runs on the thread that delivers the callback, which is why the thread facts are taken here;
  // the lock covers just the append.
  void add(std::string kind, int64_t code = 0, std::string text = {}, std::optional<platform::Bytes> data = {}) {
    Event e;
    e.kind = std::move(kind);
    e.code = code;
    e.text = std::move(text);
    e.data = std::move(data);
    e.onMain = platform::isMainThread();
    e.thread = platform::Thread::currentName();
    std::lock_guard<platform::Mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable platform::Mutex mutex_;
  std::vector<Event> events_;
};

class ReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::Device::current().resetForTesting();
    morvask::RezIdo::resetForTesting();
    jack_ = std::make_unique<platform::sim::HeadphoneJack>();
    // Full volume, because a connection is refused at 0.8 and below.
    platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
    reader_ = std::make_unique<corvane_sim::SimRezIdoReader>(*jack_);
    delegate_ = std::make_shared<RecordingDelegate>();
  }
  void TearDown() override {
    morvask::RezIdo::resetForTesting();
    // Lets work still queued after the reset run while the jack and the reader exist. The reader
    // is then destroyed before the jack it was built on.
    sim_.runFor(10ms);
    reader_.reset();
    jack_.reset();
    platform::app::Device::current().resetForTesting();
  }

  morvask::RezIdo& rezido() { return morvask::RezIdo::start(delegate_); }

  // Plugs a headset and lets the attachment be reported.
  void plug() {
    // Starts the reader object before the headset goes in, so that it is there to report the
    // attachment.
    rezido();
    jack_->plug();
    ASSERT_TRUE(sim_.runUntil([&] { return !delegate_->of("attach").empty(); }, 2s));
  }
  // Plugs and connects; the listening task runs afterwards.
  void connect() {
    plug();
    ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
    ASSERT_TRUE(sim_.runUntil([&] { return delegate_->has("connect", 5); }, 20s));
    sim_.runFor(50ms);
  }
  // Runs `fn` on a platform thread of its own (commands block their caller) until it returns.
  template <typename Fn>
  auto onCaller(Fn fn, std::chrono::seconds limit = 20s) {
    // Shared with the detached thread, which may still write its result after the limit has passed
    // and this function has returned. The optional tells "not finished" from a finished default
    // value.
    auto result = std::make_shared<std::optional<decltype(fn())>>();
    platform::detach([result, fn] { *result = fn(); }, "caller");
    EXPECT_TRUE(sim_.runUntil([&] { return result->has_value(); }, limit));
    // After a time-out the expectation has failed and the caller gets a default-constructed value,
    // so the result type must have one.
    return result->value_or(decltype(fn()){});
  }

  platform::sim::Simulation sim_;
  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  std::unique_ptr<corvane_sim::SimRezIdoReader> reader_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

}  // namespace rezido_test
