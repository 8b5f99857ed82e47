// A VU3300 reader on Bluetooth LE or the headphone jack whose answers a late-answer table scripts: it hears each
// tagged send (TaggedCommands.h) and tells the test, which schedules what the reader says and when. Each answer
// carries data of its own, written down with the command it belongs to, so a table takes its expected endings from
// that log, never from the device.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"
#include "tests/drivers/corvane/sdk/device/TaggedCommands.h"

namespace duv_tagged {

enum class Link { BluetoothLE, Jack };
// Which links a row runs on.
constexpr int kBle = 1, kJack = 2;
// A reply's anchor when its clock starts at the link's return.
constexpr int kLinkBack = -1;

// `Reply` says what the reader sends for a command: `of` (the command, by its index among the row's asks), `anchor`
// (the command whose first heard send starts the clock, or kLinkBack), `after` (seconds on that clock), `send` (a
// table's own kinds of reply; each has `Answers`: the answer to send `which`, or with 0 to each send heard so far,
// 50 ms apart) and `which`.
template <class Reply>
class ScriptedTaggedReader : public duv_test::JackFixture {
 protected:
  using Bytes = platform::Bytes;

  virtual Link link() const = 0;
  virtual const std::vector<Reply>& replies() const = 0;
  // Sends a reply of the table's own kind other than `Answers`; `heardSends` sends of its command were heard, and
  // `last` is the send it answers.
  virtual void playOther(const Reply& r, platform::TimePoint now, int heardSends, int last) REQUIRES(mutex_) = 0;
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

  // The reader heard `frame` (a ping on the jack when `ping`). A ping, and a command answered in turn, are answered
  // 50 ms after the reader is free of everything scheduled before them; a command's first heard send starts the
  // clock of the replies anchored on it.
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
    const int send = ++sends_[index];
    if (send == 1) {
      for (const Reply& r : replies()) {
        if (r.anchor != index) continue;
        const platform::TimePoint at = now + platform::fromSeconds(r.after);
        readerFreeAt_ = std::max(readerFreeAt_, at + 200ms);
        later_->asyncAfter(platform::fromSeconds(r.after), [this, r] { play(r); });
      }
    }
    if (inTurn_.count(index) != 0) {
      readerFreeAt_ = std::max(now, readerFreeAt_) + 50ms;
      deliverAt(readerFreeAt_, answerFor(index, send));
    }
  }

  void play(const Reply& r) {
    using namespace std::chrono_literals;
    platform::MutexLock lock(mutex_);
    if (stopped_) return;
    const platform::TimePoint now = platform::now();
    const int heardSends = sends_[r.of];
    const int last = r.which == 0 ? heardSends : r.which;
    if (r.send != decltype(r.send)::Answers) {
      playOther(r, now, heardSends, last);
    } else if (r.which != 0) {
      deliverAt(now, answerFor(r.of, r.which));
    } else {
      for (int s = 1; s <= heardSends; ++s) deliverAt(now + 50ms * (s - 1), answerFor(r.of, s));
    }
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

  void loseLink() {
    using namespace std::chrono_literals;
    if (link() == Link::BluetoothLE) {
      const size_t before = recorder_->count("disconnected");
      reader_->blePeripheral()->dropLink();
      ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("disconnected") > before; }, 5s));
    } else {
      jack_->unplug();
      sim_.runFor(500ms);
    }
  }
  // Connects again on the same link and waits for it to be up.
  void reconnect() {
    using namespace std::chrono_literals;
    const size_t before = recorder_->count("connected");
    if (link() == Link::BluetoothLE) {
      morvask::DUV_Device::setDeviceType(8);
      device().resumeScan();
    } else {
      const size_t plugs = recorder_->count("plug");
      jack_->plug();
      ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > plugs; }, 5s));
      ASSERT_EQ(device().connectToAudioReader(), 0u);
    }
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > before; }, 30s));
  }
  // Connects again, then starts the clock of the replies anchored on the link's return.
  void bringLinkBack() {
    reconnect();
    for (const Reply& r : replies()) {
      if (r.anchor == kLinkBack) later_->asyncAfter(platform::fromSeconds(r.after), [this, r] { play(r); });
    }
  }

  std::unique_ptr<platform::SerialQueue> later_;
  platform::Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  platform::TimePoint readerFreeAt_ GUARDED_BY(mutex_){};
  std::map<int, int> sends_ GUARDED_BY(mutex_);
  std::map<int, uint8_t> codes_ GUARDED_BY(mutex_);
  std::set<int> inTurn_;  // filled before the first ask, read only after
  std::map<Bytes, int> owner_ GUARDED_BY(mutex_);
};

}  // namespace duv_tagged
