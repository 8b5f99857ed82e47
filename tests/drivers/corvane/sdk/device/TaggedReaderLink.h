// A VU3300 reader on Bluetooth LE or the headphone jack that a late-answer table scripts: it answers the jack's pings
// itself, tells the table of each tagged send it hears (TaggedCommands.h), and says what the table schedules, when.
// Each answer carries data of its own, written down with the command it belongs to, so a table takes its expected
// endings from that log, never from the device.
#pragma once

#include <algorithm>
#include <map>
#include <memory>

#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"
#include "tests/drivers/corvane/sdk/device/TaggedCommands.h"
#include "tests/drivers/corvane/sdk/device/TaggedRowLinks.h"

namespace duv_tagged {

class TaggedReaderLink : public duv_test::JackFixture {
 protected:
  using Bytes = platform::Bytes;

  virtual Link link() const = 0;
  // The reader heard send `send` (1: the first) of the row's command `index`, at `now`.
  virtual void heardTagged(int index, int send, platform::TimePoint now) REQUIRES(mutex_) = 0;
  // The reader heard a send no table command is tagged in (the card power-off, the reboot).
  virtual void heardUntagged(const Bytes& frame, platform::TimePoint now) REQUIRES(mutex_) {
    (void)frame;
    (void)now;
  }

  void SetUp() override {
    JackFixture::SetUp();
    later_ = std::make_unique<platform::SerialQueue>("scripted reader");
    if (link() == Link::BluetoothLE) {
      connectBle(8);
      ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
      reader_->setScript([this](const corvane_sim::CorvaneRequest& r) -> std::optional<Bytes> {
        if (r.framing == corvane_sim::CorvaneFraming::Revo) heard(r.frame, false);
        return std::nullopt;
      });
    } else {
      jackReader_->setSilent(true);
      jackReader_->setHearing([this](const std::string& hex) {
        heard(platform::fromHex(hex).value_or(Bytes{}), hex == corvane_sim::SimRezIdoReader::kPing);
      });
      connectAudio(8);
      ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
    }
  }
  void TearDown() override {
    if (link() == Link::Jack) jackReader_->setHearing(nullptr);
    {
      platform::MutexLock lock(mutex_);
      stopped_ = true;
    }
    sim_.runFor(std::chrono::milliseconds(10));
    later_.reset();
    JackFixture::TearDown();
  }

  // The reader heard `frame` (a ping on the jack when `ping`). A ping is answered 50 ms after the reader is free of
  // everything scheduled before it.
  void heard(const Bytes& frame, bool ping) {
    using namespace std::chrono_literals;
    platform::MutexLock lock(mutex_);
    const platform::TimePoint now = platform::now();
    if (ping) {
      readerFreeAt_ = std::max(now, readerFreeAt_) + 50ms;
      deliverAt(readerFreeAt_, corvane_sim::SimRezIdoReader::revoReply(0x00));
      return;
    }
    if (frame.size() <= kDataAt || (frame[kDataAt] & 0xF0) != kCommandTag) {
      heardUntagged(frame, now);
      return;
    }
    const int index = frame[kDataAt] & 0x0F;
    codes_[index] = frame[kCodeAt];
    heardTagged(index, ++sends_[index], now);
  }

  void put(const Bytes& frame) {
    if (link() == Link::BluetoothLE) {
      reader_->sendUnsolicited(corvane_sim::CorvaneLink::Ble, frame);
    } else {
      (void)jackReader_->sendFrame(frame);
    }
  }

  // The answer to send `send` of command `index`, written down as that command's.
  Bytes answerFor(int index, int send) REQUIRES(mutex_) {
    const uint8_t code = codes_[index];
    const Bytes data{static_cast<uint8_t>(kAnswerTag | index), static_cast<uint8_t>(send), code};
    owner_[data] = index;
    return corvane_sim::SimCorvaneReader::revoReply(code, 0x00, data);
  }

  void deliverAt(platform::TimePoint when, const Bytes& frame) REQUIRES(mutex_) {
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    later_->asyncAfter(delay, [this, frame] {
      {
        platform::MutexLock lock(mutex_);
        if (stopped_) return;
      }
      put(frame);
    });
  }

  std::unique_ptr<platform::SerialQueue> later_;
  platform::Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  platform::TimePoint readerFreeAt_ GUARDED_BY(mutex_){};
  std::map<int, int> sends_ GUARDED_BY(mutex_);
  std::map<int, uint8_t> codes_ GUARDED_BY(mutex_);
  std::map<Bytes, int> owner_ GUARDED_BY(mutex_);
};

}  // namespace duv_tagged
