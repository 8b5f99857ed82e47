// A command that gives up, on virtual time, with a scripted VU3300 reader on Bluetooth LE and on the headphone
// jack: one table per link over the command kind, how the reader answers the first command's sends and when (on
// time; late before, at and after the resend and the give-up; each send answered or only the first; repeated at
// once, in place of a resend's answer or on top of it; never; cut in two; refused), and what follows it (the next
// command of the same kind, another kind, a link loss and reconnect after the first ended, or while it still waits).
//
// The scripted reader works what it hears one thing at a time, in the order it heard it: the first command's first
// send takes the row's time, everything else (later sends, the jack's pings, the next command) 50 ms after the
// reader is free. A lost link starts it afresh: it answers nothing heard before. Each answer it builds carries data
// of its own, and it writes down which command it answered; the expected results come from that log, never from
// the device object. Each command must end with an answer of its own or an error, and no answer may go to another.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/TaggedCommands.h"

using namespace duv_test;
using corvane_sim::CorvaneLink;
using corvane_sim::CorvaneRequest;
using corvane_sim::SimCorvaneReader;
using corvane_sim::SimRezIdoReader;

namespace {

using namespace duv_tagged;

// A wait shorter than this has the jack's next command follow the first within its quiet interval (4 s from the
// first's play, which its audio reader's own 3 s wait and then this wait take up): no ping goes out ahead of it.
constexpr float kQuietLine = 0.9f;

struct Kind {
  Command command, otherKind;
};
constexpr Kind kKinds[] = {{kFirmware, kSerial}, {kSerial, kKsn}, {kKsn, kFirmware}};

// How the reader answers the first command, `at` seconds after it heard its first send.
enum class Answer {
  Each,       // its first send at `at`, then each later send in turn
  FirstOnly,  // its first send at `at`; a resend never
  Twice,      // its first send at `at` and at once again (30 ms later); a resend never: the copy stands in for it
  Repeated,   // as Each, but the first answer comes twice (the copy 30 ms later): one frame more than the sends
  Never,      // none of its sends
  Cut,        // as Each, but the first answer's first 9 bytes at `at` and its rest 50 ms later
  Refused,    // a refusal (NAK 12 34) at `at`; every later send answered in turn
};
struct Behaviour {
  Answer answer;
  double at;
  // The commands' wait (the exchange's time-out), in seconds.
  float wait = 3.0f;
};
enum class Next { SameKind, OtherKind, Reconnect, ReconnectWhileWaiting };

const char* nameOf(Answer a) {
  switch (a) {
    case Answer::Each: return "each send";
    case Answer::FirstOnly: return "first send only";
    case Answer::Twice: return "twice";
    case Answer::Repeated: return "repeated";
    case Answer::Never: return "never";
    case Answer::Cut: return "cut";
    case Answer::Refused: return "refused";
  }
  return "";
}
const char* nameOf(Next n) {
  switch (n) {
    case Next::SameKind: return "next of its kind";
    case Next::OtherKind: return "another kind";
    case Next::Reconnect: return "link lost and back then its kind";
    case Next::ReconnectWhileWaiting: return "link lost while it waits and back then its kind";
  }
  return "";
}

using Row = std::tuple<int, int, Next>;  // command kind, behaviour, what follows

std::string rowName(const Kind* kinds, const Behaviour* behaviours, const Row& row) {
  const auto [kind, b, next] = row;
  char at[16];
  std::snprintf(at, sizeof at, "%.3f", behaviours[b].at);
  char wait[24] = "";
  if (behaviours[b].wait != 3.0f) std::snprintf(wait, sizeof wait, "wait %.1fs_", behaviours[b].wait);
  const std::string name = std::string(kinds[kind].command.name) + "_" + wait + nameOf(behaviours[b].answer) + "_" +
                           at + "s_" + nameOf(next);
  std::string out;
  for (const char c : name) {
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out;
}

std::vector<Row> rowsOf(size_t behaviours) {
  std::vector<Row> out;
  for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind) {
    for (int b = 0; b < static_cast<int>(behaviours); ++b) {
      for (const Next n : {Next::SameKind, Next::OtherKind, Next::Reconnect, Next::ReconnectWhileWaiting}) {
        out.emplace_back(kind, b, n);
      }
    }
  }
  return out;
}

// The scripted reader and the row's steps, over a link the subclass provides.
class GiveUpGridBase : public JackFixture {
 protected:
  void SetUp() override {
    JackFixture::SetUp();
    later_ = std::make_unique<platform::SerialQueue>("scripted reader");
  }
  void TearDown() override {
    {
      platform::MutexLock lock(mutex_);
      ++readerLife_;
    }
    sim_.runFor(10ms);
    later_.reset();
    JackFixture::TearDown();
  }

  virtual void put(const Bytes& frame) = 0;
  virtual void loseLink() = 0;
  virtual void bringLinkBack() = 0;

  // The reader heard `frame` (a ReVOdank2 request).
  void heard(const Bytes& frame, bool ping) {
    platform::MutexLock lock(mutex_);
    const platform::TimePoint now = platform::now();
    const platform::TimePoint inTurn = std::max(now, readerFreeAt_) + 50ms;
    if (ping) {
      ++pingsHeard_;
      readerFreeAt_ = inTurn;
      deliverAt(inTurn, SimRezIdoReader::revoReply(0x00));
      return;
    }
    if (frame.size() <= kDataAt || (frame[kDataAt] & 0xF0) != kCommandTag) return;
    const int index = frame[kDataAt] & 0x0F;
    const uint8_t code = frame[kCodeAt];
    const int send = ++sends_[index];
    if (index == 0 && send == 1) firstHeardAt_ = now;
    if (index == 1 && send == 1) pingsBeforeSecond_ = pingsHeard_;
    const platform::TimePoint at = firstHeardAt_ + platform::fromSeconds(behaviour_.at);
    if (index == 1) {
      readerFreeAt_ = inTurn;
      deliverAt(inTurn, answerFor(code, 1, send));
      return;
    }
    switch (behaviour_.answer) {
      case Answer::Never:
        return;
      case Answer::FirstOnly:
        if (send == 1) {
          readerFreeAt_ = at;
          deliverAt(at, answerFor(code, 0, send));
        }
        return;
      case Answer::Refused:
        if (send == 1) {
          readerFreeAt_ = at;
          deliverAt(at, SimCorvaneReader::legacyReply({0x15, 0x12, 0x34}));
          return;
        }
        break;
      case Answer::Twice:
      case Answer::Repeated:
        if (send == 1) {
          const Bytes answer = answerFor(code, 0, send);
          deliverAt(at, answer);
          readerFreeAt_ = at + 30ms;
          deliverAt(readerFreeAt_, answer);
          return;
        }
        if (behaviour_.answer == Answer::Twice) return;
        break;
      case Answer::Each:
      case Answer::Cut:
        if (send == 1) {
          readerFreeAt_ = at;
          const Bytes answer = answerFor(code, 0, send);
          if (behaviour_.answer == Answer::Cut) {
            deliverAt(at, Bytes(answer.begin(), answer.begin() + 9));
            readerFreeAt_ = at + 50ms;
            deliverAt(readerFreeAt_, Bytes(answer.begin() + 9, answer.end()));
          } else {
            deliverAt(at, answer);
          }
          return;
        }
        break;
    }
    readerFreeAt_ = inTurn;
    deliverAt(inTurn, answerFor(code, 0, send));
  }

  // The answer to send `send` of command `index`, with data of its own, written down in the reader's log.
  Bytes answerFor(uint8_t code, int index, int send) REQUIRES(mutex_) {
    const Bytes data{static_cast<uint8_t>(kAnswerTag | index), static_cast<uint8_t>(send), code};
    answersOf_[index].insert(data);
    return SimCorvaneReader::revoReply(code, 0x00, data);
  }

  // Sends `frame` at `when` unless the reader was started afresh before then.
  void deliverAt(platform::TimePoint when, const Bytes& frame) REQUIRES(mutex_) {
    const int life = readerLife_;
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    later_->asyncAfter(delay, [this, life, frame] {
      {
        platform::MutexLock lock(mutex_);
        if (life != readerLife_) return;
      }
      put(frame);
    });
  }

  // The reader is started afresh: nothing it heard before is answered.
  void restartReader() {
    platform::MutexLock lock(mutex_);
    ++readerLife_;
    readerFreeAt_ = platform::now();
  }

  void runRow(const Kind* kinds, const Behaviour* behaviours, const Row& row) {
    const auto [kindIndex, behaviourIndex, next] = row;
    {
      platform::MutexLock lock(mutex_);
      behaviour_ = behaviours[behaviourIndex];
    }
    ASSERT_TRUE(device().setCmdTimeOutDuration(behaviours[behaviourIndex].wait));
    const Command& first = kinds[kindIndex].command;
    const Command& second = next == Next::OtherKind ? kinds[kindIndex].otherKind : first;
    auto a = askOn(device(), first, 0);
    if (next == Next::ReconnectWhileWaiting) {
      sim_.runFor(2s);
      loseLink();
      restartReader();
    }
    ASSERT_TRUE(sim_.runUntil([&] { return a->has_value(); }, 30s));
    sim_.runFor(50ms);
    if (next == Next::Reconnect) {
      loseLink();
      restartReader();
    }
    if (next == Next::Reconnect || next == Next::ReconnectWhileWaiting) {
      bringLinkBack();
      if (HasFatalFailure()) return;
    }
    const size_t dispatchedBefore = unsolicited().size();
    {
      platform::MutexLock lock(mutex_);
      pingsAtSecond_ = pingsHeard_;
    }
    auto b = askOn(device(), second, 1);
    ASSERT_TRUE(sim_.runUntil([&] { return b->has_value(); }, 30s));
    sim_.runFor(10s);

    platform::MutexLock lock(mutex_);
    // A short wait has the next command follow the first on a line not yet quiet: nothing goes out between.
    if (behaviour_.wait < kQuietLine && (next == Next::SameKind || next == Next::OtherKind)) {
      EXPECT_EQ(pingsBeforeSecond_, pingsAtSecond_) << "a ping went out ahead of the second command";
    }
    // Each command ends with an answer to one of its own sends, or an error. A loop, not a lambda: the lock
    // analysis does not carry the held lock into a lambda's body.
    const std::pair<const Ending*, int> endings[] = {{&**a, 0}, {&**b, 1}};
    for (const auto& [e, index] : endings) {
      if (e->rc == 0) {
        EXPECT_EQ(answersOf_[index].count(e->data), 1u)
            << "command " << index << " took " << platform::toHex(e->data) << ", none of the answers to its sends";
      }
    }
    // The second command's own answer never goes to the dispatcher as the reader's data.
    const std::vector<Bytes> dispatched = unsolicited();
    for (size_t i = dispatchedBefore; i < dispatched.size(); ++i) {
      const Bytes& d = dispatched[i];
      for (const Bytes& own : answersOf_[1]) {
        EXPECT_EQ(platform::toHex(d).find(platform::toHex(own)), std::string::npos)
            << "the second command's answer went to the dispatcher: " << platform::toHex(d);
      }
    }
    // With the reader answering in turn, or started afresh, the second command's answer is its own. Only a reader
    // that left a send of the first command unanswered on the same link, for a command of its kind, may cost it
    // its answer (it goes to the older send still owed) and end it with an error.
    const bool leftSendsOwed = behaviour_.answer == Answer::Never || behaviour_.answer == Answer::FirstOnly ||
                               behaviour_.answer == Answer::Refused;
    if (!(leftSendsOwed && next == Next::SameKind)) {
      EXPECT_EQ((*b)->rc, 0u) << "the second command failed although the reader answered it";
    }
  }

  std::unique_ptr<platform::SerialQueue> later_;
  platform::Mutex mutex_;
  Behaviour behaviour_ GUARDED_BY(mutex_){};
  int readerLife_ GUARDED_BY(mutex_) = 0;
  platform::TimePoint firstHeardAt_ GUARDED_BY(mutex_){};
  platform::TimePoint readerFreeAt_ GUARDED_BY(mutex_){};
  std::map<int, int> sends_ GUARDED_BY(mutex_);
  int pingsHeard_ GUARDED_BY(mutex_) = 0;
  int pingsAtSecond_ GUARDED_BY(mutex_) = 0;
  int pingsBeforeSecond_ GUARDED_BY(mutex_) = 0;
  std::map<int, std::set<Bytes>> answersOf_ GUARDED_BY(mutex_);
};

// ---- Bluetooth LE: a send heard at 0 s, its one resend at 3.05 s (after a 3 s wait), the give-up at 6.085 s. An
// answer repeated on top of each send's answer after the give-up is one frame more than the sends: nothing on the
// link tells the next command's answer from the one before it, which costs that command a resend. ----

constexpr Behaviour kBleBehaviours[] = {
    {Answer::Each, 0.1},      {Answer::Each, 2.99},  {Answer::Each, 3.05},    {Answer::Each, 3.2},
    {Answer::Each, 6.05},     {Answer::Each, 6.085}, {Answer::Each, 6.2},     {Answer::Each, 7.0},
    {Answer::FirstOnly, 6.2}, {Answer::Never, 0},    {Answer::Twice, 0.1},    {Answer::Twice, 6.2},
    {Answer::Cut, 3.2},       {Answer::Cut, 6.2},    {Answer::Refused, 0.05}, {Answer::Refused, 6.2},
    {Answer::Repeated, 3.2},  {Answer::Repeated, 6.2}, {Answer::Repeated, 7.0},
};

class BleGiveUpGrid : public GiveUpGridBase, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    GiveUpGridBase::SetUp();
    connectBle(8);
    ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
    reader_->setScript([this](const CorvaneRequest& r) -> std::optional<Bytes> {
      if (r.framing == corvane_sim::CorvaneFraming::Revo) heard(r.frame, false);
      return std::nullopt;
    });
  }
  void put(const Bytes& frame) override { reader_->sendUnsolicited(CorvaneLink::Ble, frame); }
  void loseLink() override {
    const size_t before = recorder_->count("disconnected");
    reader_->blePeripheral()->dropLink();
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("disconnected") > before; }, 5s));
  }
  void bringLinkBack() override {
    const size_t before = recorder_->count("connected");
    // The link's loss put the device type back to what it was before the reader was found; the application
    // names the reader's type again and resumes the scan, which reconnects to the reader kept.
    DUV_Device::setDeviceType(8);
    device().resumeScan();
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > before; }, 10s));
  }
};

TEST_P(BleGiveUpGrid, EachCommandEndsWithItsOwnAnswerOrAnError) { runRow(kKinds, kBleBehaviours, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Ble, BleGiveUpGrid, testing::ValuesIn(rowsOf(std::size(kBleBehaviours))),
                         [](const testing::TestParamInfo<Row>& info) {
                           return rowName(kKinds, kBleBehaviours, info.param);
                         });

// ---- Headphone jack: the command heard at 0 s (behind a ping; its sound takes about a second), no resend; the
// audio reader's own wait ends at 2.04 s, the exchange's 3 s later: the give-up at 5.09 s. An answer repeated just
// before the give-up is the answer and its copy; one repeated after it comes, with its copy, before the answer to
// the ping that goes out ahead of the next command. With a 0.3 s wait the give-up is at 2.39 s and the next command
// goes out at 2.45 s, heard at 2.51 s, with nothing ahead of it: a late answer after the give-up, or its copy, comes
// where that command's own answer would, and only an answer in doubt sent again tells them apart. ----

constexpr Behaviour kJackBehaviours[] = {
    {Answer::Each, 0.1},  {Answer::Each, 1.95},   {Answer::Each, 2.1},      {Answer::Each, 5.0},
    {Answer::Each, 5.09}, {Answer::Each, 5.2},    {Answer::Each, 5.6},      {Answer::Each, 7.0},
    {Answer::Never, 0},   {Answer::Twice, 0.1},   {Answer::Twice, 2.1},     {Answer::Twice, 5.0},
    {Answer::Twice, 5.2}, {Answer::Twice, 5.6},
    {Answer::Cut, 2.1},   {Answer::Cut, 5.2},     {Answer::Refused, 0.1},   {Answer::Refused, 5.2},
    {Answer::Each, 0.1, 0.3f},   {Answer::Each, 2.2, 0.3f},  {Answer::Each, 2.39, 0.3f},  {Answer::Each, 2.5, 0.3f},
    {Answer::Each, 2.7, 0.3f},   {Answer::Each, 3.2, 0.3f},  {Answer::Twice, 2.2, 0.3f},  {Answer::Twice, 2.39, 0.3f},
    {Answer::Twice, 2.45, 0.3f}, {Answer::Twice, 2.5, 0.3f}, {Answer::Twice, 2.7, 0.3f}, {Answer::Twice, 3.2, 0.3f},
    {Answer::Never, 0, 0.3f},
};

class JackGiveUpGrid : public GiveUpGridBase, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    GiveUpGridBase::SetUp();
    jackReader_->setSilent(true);
    jackReader_->setHearing([this](const std::string& hex) {
      const Bytes frame = platform::fromHex(hex).value_or(Bytes{});
      heard(frame, hex == SimRezIdoReader::kPing);
    });
    connectAudio(8);
    ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
  }
  void TearDown() override {
    jackReader_->setHearing(nullptr);
    GiveUpGridBase::TearDown();
  }
  void put(const Bytes& frame) override { (void)jackReader_->sendFrame(frame); }
  void loseLink() override {
    jack_->unplug();
    sim_.runFor(500ms);
  }
  void bringLinkBack() override {
    const size_t plugs = recorder_->count("plug");
    const size_t before = recorder_->count("connected");
    jack_->plug();
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > plugs; }, 5s));
    ASSERT_EQ(device().connectToAudioReader(), 0u);
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > before; }, 30s));
    sim_.runFor(100ms);
  }
};

TEST_P(JackGiveUpGrid, EachCommandEndsWithItsOwnAnswerOrAnError) { runRow(kKinds, kJackBehaviours, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Jack, JackGiveUpGrid, testing::ValuesIn(rowsOf(std::size(kJackBehaviours))),
                         [](const testing::TestParamInfo<Row>& info) {
                           return rowName(kKinds, kJackBehaviours, info.param);
                         });

}  // namespace
