// Late answers around each resend and the give-up, on virtual time, with a scripted VU3300 reader on Bluetooth LE
// and on the headphone jack: a second set of rows. The first command's answer just before, at and just after its
// resend and its give-up; three give-ups in a row; a link lost and back; the card powered off, or the
// reader rebooted, between a give-up and its late answer; an answer sent twice, on time and late; a non-zero status
// after the give-up followed by the real answer; answers cut after 5 and 12 bytes followed by the whole one; the
// next command asked within a few seconds of a give-up; a first send the reader never heard; and another
// sub-command of the same code, whose answer carries the same code, waiting while the given-up one's late answer
// comes.
//
// Each row is a list of steps the application takes (ask a command on a caller thread of its own, lose the link,
// bring it back, power the card off, reboot the reader), each after the last command ended or after a time of its
// own, and a list of what the reader sends for a command, counted from the moment it heard the first send of a
// command. The scripted reader works one thing at a time: a command marked "in turn", an untagged command (the card
// power-off, the reboot), and the jack's pings, are answered 50 ms after the reader is free of everything scheduled
// before them. Each answer carries data of its own, written down by the reader with the command it belongs to; the
// expected endings come from that log, never from the device. No command's answer may reach the dispatcher as the
// reader's own data.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>

#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/ScriptedTaggedReader.h"

using namespace duv_test;
using corvane_sim::SimCorvaneReader;

namespace {

using namespace duv_tagged;

enum class Expect { Own, Error, OwnOrError };

// Another sub-command of the serial code: its answer carries the same code as the serial command's.
constexpr Command kSerialOther{0x12, 0x03, "serial 03"};

enum class Op { Ask, LoseLink, BringLinkBack, PowerOffCard, Reboot };
struct Step {
  Op op;
  double delay;          // seconds to wait first: after the last asked command ended, or after the last step
  bool afterEnd = true;  // wait for the last asked command to end before the delay
  const Command* command = nullptr;
  bool inTurn = false;
  Expect expect = Expect::OwnOrError;
};
Step ask(const Command& c, double delay, Expect e, bool inTurn = false) {
  return {Op::Ask, delay, true, &c, inTurn, e};
}

enum class Send {
  Answers,     // the answer to send `which`, or with 0 to each send heard so far, 50 ms apart
  Twice,       // the answer to send `which` (0: the latest) twice, 30 ms apart
  Status,      // a reply of the command's code with a non-zero status and no data
  CutAnswers,  // the answer to its latest send cut after `cut` bytes (the rest never comes), then as Answers 50 ms later
};
struct Reply {
  int of;      // the command (its index among the row's asks) the reply belongs to
  int anchor;  // the command whose first heard send starts the clock, or kLinkBack: the link's return
  double after;
  Send send;
  int which = 0;
  std::size_t cut = 9;
};

struct Row {
  const char* name;
  int links;  // kBle | kJack
  std::vector<Step> steps;
  std::vector<Reply> replies;
  int failsOn = 0;  // links on which the row shows an open fault and runs disabled
  // Links on which an answer of a command that no longer waits reaches the dispatcher as the reader's data: there
  // the row checks only the last command's answers, and runs in full disabled.
  int strayOn = 0;
};

// The reader's status for a command it cannot carry out now.
constexpr uint8_t kBusyStatus = 0x0A;

// Bluetooth LE: a send heard at 0 s, its one resend at 3.05 s, the give-up at 6.085 s. Headphone jack: the command
// heard about a second after its ask (behind a ping), no resend, the give-up 5.09 s after it was heard. "Just
// before" and "just after" are 0.1 s off. A reader answers in the order it heard: on the jack a late answer still
// to come holds up the next command's ping, so the jack rows time it from the command that gave up.
const Row kRows[] = {
    // The first send's answer around the resend: the command still waits, so it is its own.
    {"answer just before the resend then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Own), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 2.95, Send::Answers, 1}}},
    {"answer at the resend then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Own), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 3.05, Send::Answers, 1}}},
    {"answer just after the resend then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Own), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 3.15, Send::Answers, 1}}},
    {"both sends answered just after the resend then the next of its kind",
     kBle,
     {ask(kKsn, 0, Expect::Own), ask(kKsn, 1.0, Expect::Own, true)},
     {{0, 0, 3.15, Send::Answers}}},
    {"answer just before the give up then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::OwnOrError), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 5.985, Send::Answers, 2}}},
    {"answer at the give up then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::OwnOrError), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 6.085, Send::Answers, 2}}},
    {"answer just after the give up then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 6.185, Send::Answers, 2}}},
    {"both sends answered just after the give up then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 6.185, Send::Answers}}},
    {"answer just before the give up then the next of its kind",
     kJack,
     {ask(kFirmware, 0, Expect::OwnOrError), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 4.99, Send::Answers}}},
    {"answer at the give up then the next of its kind",
     kJack,
     {ask(kFirmware, 0, Expect::OwnOrError), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 5.09, Send::Answers}}},
    {"answer just after the give up then the next of its kind",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 5.19, Send::Answers}}},
    {"three give ups in a row then all answered late while the next of their kind waits",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Error), ask(kSerial, 0.1, Expect::Error),
      ask(kSerial, 0.1, Expect::Own, true)},
     {{0, 3, 0.2, Send::Answers}, {1, 3, 0.4, Send::Answers}, {2, 3, 0.6, Send::Answers}}},
    {"three give ups in a row then all answered late while the next of their kind waits",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Error), ask(kSerial, 0.1, Expect::Error),
      ask(kSerial, 0.1, Expect::Own, true)},
     {{0, 2, 5.35, Send::Answers}, {1, 2, 5.5, Send::Answers}, {2, 2, 5.65, Send::Answers}}},
    {"three give ups of three kinds then all answered late while the first kind waits",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kKsn, 0.1, Expect::Error), ask(kFirmware, 0.1, Expect::Error),
      ask(kSerial, 0.1, Expect::Own, true)},
     {{0, 3, 0.2, Send::Answers}, {1, 3, 0.4, Send::Answers}, {2, 3, 0.6, Send::Answers}}},
    // Writes lost on the air: nothing of the three comes, ever.
    {"three give ups never answered then the next of their kind",
     kBle | kJack,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 0.1, Expect::Error), ask(kKsn, 0.1, Expect::Error),
      ask(kKsn, 0.1, Expect::Own, true)},
     {}},
    // A link lost and back leaves nothing owed, so order gives the late answer to no send; its code is one the
    // reader only ever sends as an answer, and with no command of it waiting it is no one's, never the reader's data.
    {"give up then link lost and back then its late answer then the next of its kind",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Error), {Op::LoseLink, 0.2}, {Op::BringLinkBack, 0.5, false},
      ask(kSerial, 2.0, Expect::Own, true)},
     {{0, kLinkBack, 0.5, Send::Answers}}},
    {"give up then link lost and back then the next of its kind",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Error), {Op::LoseLink, 0.2}, {Op::BringLinkBack, 0.5, false},
      ask(kSerial, 1.0, Expect::Own, true)},
     {}},
    {"give up then the card powered off then its late answer then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Error), {Op::PowerOffCard, 0.2}, ask(kSerial, 2.0, Expect::Own, true)},
     {{0, 0, 7.0, Send::Answers}}},
    {"give up then the reader rebooted then its late answer then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Error), {Op::Reboot, 0.2}, ask(kSerial, 2.0, Expect::Own, true)},
     {{0, 0, 10.0, Send::Answers}}},
    // On the jack the reader answers in order: the late answer comes while the power-off is asked, behind its ping.
    {"give up then the card power off asked then its late answer then the next of its kind",
     kJack,
     {ask(kSerial, 0, Expect::Error), {Op::PowerOffCard, 0.2}, ask(kSerial, 2.0, Expect::Own, true)},
     {{0, 0, 5.4, Send::Answers}}},
    {"answered on time twice then the next of its kind",
     kBle | kJack,
     {ask(kFirmware, 0, Expect::Own), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 0.5, Send::Twice}}},
    // Order cannot tell the late answer's copy from the next command's answer: it may cost a send more.
    {"answered late twice while the next of its kind waits",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::Twice, 1}}},
    {"answered late twice then the next of its kind",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 6.4, Send::Twice, 1}}},
    {"busy status after the give up then the real answer then the next of its kind",
     kBle | kJack,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 2.0, Expect::Own, true)},
     {{0, 0, 6.3, Send::Status}, {0, 0, 6.5, Send::Answers, 1}}},
    {"busy status after the give up then the real answer while the next of its kind waits",
     kBle,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::Status}, {0, 1, 0.4, Send::Answers, 2}}},
    {"busy status after the give up then the real answer while another kind waits",
     kBle,
     {ask(kKsn, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::Status}, {0, 1, 0.4, Send::Answers, 2}}},
    {"late answer cut after 5 bytes then whole while the next of its kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::CutAnswers, 0, 5}}},
    {"late answer cut after 12 bytes then whole while the next of its kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::CutAnswers, 0, 12}}},
    {"late answer cut after 5 bytes then whole then the next of its kind",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 5.4, Send::CutAnswers, 0, 5}}},
    {"own answer cut after 5 bytes then whole",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Own), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 0.2, Send::CutAnswers, 0, 5}}},
    {"own answer cut after 12 bytes then whole",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Own), ask(kSerial, 1.0, Expect::Own, true)},
     {{0, 0, 0.2, Send::CutAnswers, 0, 12}}},
    {"next of its kind asked 0 5 s after the give up then its late answers",
     kBle,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 0.5, Expect::Own, true)},
     {{0, 1, 0.3, Send::Answers}}},
    {"another kind asked 2 s after the give up then its late answers",
     kBle,
     {ask(kKsn, 0, Expect::Error), ask(kSerial, 2.0, Expect::Own, true)},
     {{0, 1, 0.3, Send::Answers}}},
    // The reader never heard the first send: only the resend is answered.
    {"first send unheard the resend answered then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::Own), ask(kFirmware, 1.0, Expect::Own, true)},
     {{0, 0, 3.2, Send::Answers, 2}}},
    {"first send unheard the resend answered late then the next of its kind",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Own, true)},
     {{0, 1, 0.3, Send::Answers, 2}}},
    // Replies name the code alone: the serial command's late answer carries the code of the other sub-command.
    {"give up then another sub command of its code waits while its late answers come",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerialOther, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::Answers}}},
    {"give up then another sub command of its code waits while its late answers come",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerialOther, 0.1, Expect::Own, true)},
     {{0, 0, 5.35, Send::Answers}}},
};

// The link, the row, and whether every command's answers are held off the dispatcher (else the last one's).
using Param = std::tuple<Link, int, bool>;

class LateAnswerSecondReview : public ScriptedTaggedReader<Reply>, public ::testing::WithParamInterface<Param> {
 protected:
  Link link() const override { return std::get<0>(GetParam()); }
  const Row& row() const { return kRows[std::get<1>(GetParam())]; }
  const std::vector<Reply>& replies() const override { return row().replies; }

  void heardUntagged(const Bytes& frame, platform::TimePoint now) override REQUIRES(mutex_) {
    if (!answerUntagged_ || frame.size() <= kCodeAt) return;
    // The card power-off or the reboot: answered in turn, with no data.
    readerFreeAt_ = std::max(now, readerFreeAt_) + 50ms;
    deliverAt(readerFreeAt_, SimCorvaneReader::revoReply(frame[kCodeAt], 0x00));
  }

  void playOther(const Reply& r, platform::TimePoint now, int heardSends, int last) override REQUIRES(mutex_) {
    switch (r.send) {
      case Send::Answers:
        return;
      case Send::Twice:
        for (int i = 0; i < 2; ++i) deliverAt(now + 30ms * i, answerFor(r.of, last));
        return;
      case Send::Status:
        deliverAt(now, SimCorvaneReader::revoReply(codes_[r.of], kBusyStatus));
        return;
      case Send::CutAnswers: {
        const Bytes whole = answerFor(r.of, last);
        deliverAt(now, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(r.cut, whole.size()))));
        for (int s = 1; s <= heardSends; ++s) deliverAt(now + 50ms * s, answerFor(r.of, s));
        return;
      }
    }
  }

  // Powers the card off, or reboots the reader, on a caller thread of its own and waits for it to return.
  void untagged(Op op) {
    {
      platform::MutexLock lock(mutex_);
      answerUntagged_ = true;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::detach(
        [this, done, op] {
          std::string response;
          if (op == Op::Reboot) {
            (void)device().rebootDevice();
          } else {
            (void)device().powerOffICC(&response);
          }
          done->store(true);
        },
        "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return done->load(); }, 30s));
    platform::MutexLock lock(mutex_);
    answerUntagged_ = false;
  }

  void playRow();

  bool answerUntagged_ GUARDED_BY(mutex_) = false;
};

void LateAnswerSecondReview::playRow() {
  const Row& r = row();
  std::vector<const Step*> asks;
  for (const Step& s : r.steps) {
    if (s.op == Op::Ask) {
      if (s.inTurn) inTurn_.insert(static_cast<int>(asks.size()));
      asks.push_back(&s);
    }
  }
  std::vector<std::shared_ptr<std::optional<Ending>>> endings;
  for (const Step& s : r.steps) {
    if (s.afterEnd && !endings.empty()) {
      auto last = endings.back();
      ASSERT_TRUE(sim_.runUntil([&] { return last->has_value(); }, 30s));
    }
    sim_.runFor(platform::fromSeconds(s.delay));
    switch (s.op) {
      case Op::Ask:
        endings.push_back(askOn(device(), *s.command, static_cast<int>(endings.size())));
        break;
      case Op::LoseLink:
        loseLink();
        break;
      case Op::BringLinkBack:
        bringLinkBack();
        break;
      case Op::PowerOffCard:
      case Op::Reboot:
        untagged(s.op);
        break;
    }
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(sim_.runUntil([&] { return endings.back()->has_value(); }, 30s));
  sim_.runFor(10s);

  platform::MutexLock lock(mutex_);
  for (size_t i = 0; i < endings.size(); ++i) {
    const Ending& e = **endings[i];
    const auto owner = owner_.find(e.data);
    const std::string got = e.rc != 0 ? "error " + std::to_string(e.rc)
                            : owner == owner_.end()
                                ? "data " + platform::toHex(e.data)
                                : std::string(asks[owner->second]->command->name) + " #" + std::to_string(owner->second) +
                                      "'s answer";
    const bool own = e.rc == 0 && owner != owner_.end() && owner->second == static_cast<int>(i);
    SCOPED_TRACE("command #" + std::to_string(i) + " (" + asks[i]->command->name + ") ended with " + got);
    switch (asks[i]->expect) {
      case Expect::Own: EXPECT_TRUE(own); break;
      case Expect::Error: EXPECT_NE(e.rc, 0u); break;
      case Expect::OwnOrError: EXPECT_TRUE(own || e.rc != 0); break;
    }
  }
  // No command's answer reaches the dispatcher as the reader's data.
  const bool every = std::get<2>(GetParam());
  const int lastAsked = static_cast<int>(asks.size()) - 1;
  for (const Bytes& d : unsolicited()) {
    for (const auto& [data, index] : owner_) {
      if (!every && index != lastAsked) continue;
      EXPECT_EQ(platform::toHex(d).find(platform::toHex(data)), std::string::npos)
          << asks[index]->command->name << " #" << index << "'s answer went to the dispatcher: " << platform::toHex(d);
    }
  }
}

TEST_P(LateAnswerSecondReview, EachCommandEndsWithItsOwnAnswerOrAnError) { playRow(); }

// The rows that show an open fault: they run only when asked for.
class OpenLateAnswerSecondReview : public LateAnswerSecondReview {};
TEST_P(OpenLateAnswerSecondReview, DISABLED_EachCommandEndsWithItsOwnAnswerOrAnError) { playRow(); }

std::vector<Param> params(bool open) {
  std::vector<Param> out;
  forEachRowOnItsLinks(kRows, [&](Link link, int i) {
    const bool fails = (kRows[i].failsOn & bitOf(link)) != 0;
    const bool stray = (kRows[i].strayOn & bitOf(link)) != 0;
    if (!open && !fails) out.emplace_back(link, i, !stray);
    if (open && (fails || stray)) out.emplace_back(link, i, true);
  });
  return out;
}

std::string testName(const ::testing::TestParamInfo<Param>& info) {
  const Row& row = kRows[std::get<1>(info.param)];
  // A row open only for its dispatcher check is named for it.
  const bool strayOnly = std::get<2>(info.param) && (row.strayOn & bitOf(std::get<0>(info.param))) != 0;
  return rowTestName(std::get<0>(info.param),
                     std::string(row.name) + (strayOnly ? " answers kept off the dispatcher" : ""));
}

INSTANTIATE_TEST_SUITE_P(Device, LateAnswerSecondReview, ::testing::ValuesIn(params(false)), testName);
INSTANTIATE_TEST_SUITE_P(Device, OpenLateAnswerSecondReview, ::testing::ValuesIn(params(true)), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenLateAnswerSecondReview);

}  // namespace
