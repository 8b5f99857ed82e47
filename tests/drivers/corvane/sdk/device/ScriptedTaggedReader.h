// The scripted reader (TaggedReaderLink.h) of the late-answer tables whose replies start their clock at a command's
// first heard send or at the link's return, and whose commands marked "in turn" it answers as soon as it is free.
// Each answer carries data of its own, written down with the command it belongs to, so a table takes its expected
// endings from that log, never from the device.
#pragma once

#include <set>
#include <vector>

#include "tests/drivers/corvane/sdk/device/TaggedReaderLink.h"

namespace duv_tagged {

// A reply's anchor when its clock starts at the link's return.
constexpr int kLinkBack = -1;

// `Reply` says what the reader sends for a command: `of` (the command, by its index among the row's asks), `anchor`
// (the command whose first heard send starts the clock, or kLinkBack), `after` (seconds on that clock), `send` (a
// table's own kinds of reply; each has `Answers`: the answer to send `which`, or with 0 to each send heard so far,
// 50 ms apart) and `which`.
template <class Reply>
class ScriptedTaggedReader : public TaggedReaderLink {
 protected:
  virtual const std::vector<Reply>& replies() const = 0;
  // Sends a reply of the table's own kind other than `Answers`; `heardSends` sends of its command were heard, and
  // `last` is the send it answers.
  virtual void playOther(const Reply& r, platform::TimePoint now, int heardSends, int last) REQUIRES(mutex_) = 0;

  // A command answered in turn is answered 50 ms after the reader is free of everything scheduled before it; a
  // command's first heard send starts the clock of the replies anchored on it.
  void heardTagged(int index, int send, platform::TimePoint now) override REQUIRES(mutex_) {
    using namespace std::chrono_literals;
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

  std::set<int> inTurn_;  // filled before the first ask, read only after
};

}  // namespace duv_tagged
