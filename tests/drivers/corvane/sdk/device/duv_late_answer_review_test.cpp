// Late answers around a give-up, on virtual time, with a scripted VU3300 reader on Bluetooth LE and on the
// headphone jack: rows the give-up grid leaves out (two give-ups in a row, a link lost and back between a give-up
// and its late answer, an answer sent three times, a refusal after the give-up followed by the real answer, the
// next jack command asked within 4 s of a give-up while the late answer is still to come).
//
// Each row is a list of steps the application takes (ask a command on a caller thread of its own, lose the link,
// bring it back), each after the last command ended or after a time of its own, and a list of what the reader sends
// for a command, counted from the moment it heard the first send of a command (the same one or another). The
// scripted reader works one thing at a time: a command marked "in turn", and the jack's pings, are answered 50 ms
// after the reader is free of everything scheduled before them. Each answer carries data of its own, written down
// by the reader with the command it belongs to; the expected endings come from that log, never from the device.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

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

enum class Op { Ask, LoseLink, BringLinkBack };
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
  Answers,     // the answer to send `send`, or with 0 to each send heard so far, 50 ms apart
  Thrice,      // the answer to send `send` (0: the latest) three times, 30 ms apart
  Refusal,     // a NAK
  CutAnswers,  // the answer to its latest send cut after 9 bytes (the rest never comes), then as Answers 50 ms later
  Head,        // the first 9 bytes of the answer to its latest send, alone
};
struct Reply {
  int of;      // the command (its index among the row's asks) the reply belongs to
  int anchor;  // the command whose first heard send starts the clock, or kLinkBack: the link's return
  double after;
  Send send;
  int which = 0;
};

struct Row {
  const char* name;
  int links;  // kBle | kJack
  std::vector<Step> steps;
  std::vector<Reply> replies;
};

// Bluetooth LE: a send heard at 0 s, its one resend at 3.05 s, the give-up at 6.085 s. Headphone jack: the command
// heard about a second after its ask (behind a ping), no resend, the give-up 5.09 s after it was heard. A reader
// answers in the order it heard: on the jack a late answer still to come holds up the next command's ping, so the
// jack rows time it from the command that gave up, never from the one after it.
const Row kRows[] = {
    {"two give ups in a row then both answered late then the next of their kind",
     kBle | kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Error), ask(kFirmware, 2.0, Expect::Own, true)},
     {{0, 1, 6.3, Send::Answers}, {1, 1, 6.6, Send::Answers}}},
    // The first command's sends are past their own bound when its answers come, but the second's are still owed,
    // and the reader answers in order: the third command must not take the second's late answer for its own. Its
    // own answer comes next after a late answer of its kind, which the reader may have repeated: nothing on the
    // link tells that copy from the answer, so the command is sent once more, and the reader answers each send.
    {"two give ups in a row then both answered late while the next of their kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Error), ask(kFirmware, 0.1, Expect::Own, true)},
     {{0, 2, 0.2, Send::Answers}, {1, 2, 0.5, Send::Answers}}},
    {"two give ups in a row then both answered late while the next of their kind waits",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::Error), ask(kFirmware, 0.1, Expect::Own)},
     {{0, 1, 5.35, Send::Answers}, {1, 1, 5.6, Send::Answers}, {2, 2, 0.5, Send::Answers}}},
    {"two give ups of two kinds then both answered late while a third kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Error), ask(kKsn, 0.1, Expect::Own)},
     {{0, 2, 0.2, Send::Answers}, {1, 2, 0.5, Send::Answers}, {2, 2, 0.8, Send::Answers}}},
    {"two give ups of two kinds then both answered late while a third kind waits",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Error), ask(kKsn, 0.1, Expect::Own)},
     {{0, 1, 5.35, Send::Answers}, {1, 1, 5.6, Send::Answers}, {2, 2, 0.5, Send::Answers}}},
    // A send the reader never heard (a write lost on the air) cannot be told from one it is still working on:
    // it may cost the next command of its kind its answer, never the one after that.
    {"never answered then two of its kind answered in turn",
     kBle | kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::OwnOrError, true),
      ask(kFirmware, 0.1, Expect::Own, true)},
     {}},
    {"give up then link lost and back then its late answer then the next of its kind",
     kBle,
     {ask(kSerial, 0, Expect::Error), {Op::LoseLink, 0.2}, {Op::BringLinkBack, 0.5, false},
      ask(kSerial, 2.0, Expect::Own, true)},
     {{0, kLinkBack, 0.5, Send::Answers, 2}}},
    {"give up then link lost and back then its late answer while another kind waits",
     kBle,
     {ask(kSerial, 0, Expect::Error), {Op::LoseLink, 0.2}, {Op::BringLinkBack, 0.5, false},
      ask(kKsn, 0.5, Expect::Own)},
     {{0, 1, 0.2, Send::Answers, 2}, {1, 1, 0.6, Send::Answers}}},
    {"each send answered late the last three times then the next of its kind",
     kBle | kJack,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 2.0, Expect::Own, true)},
     {{0, 0, 6.3, Send::Answers}, {0, 0, 6.6, Send::Thrice}}},
    // The reader says its answer to the first send again after its answer to the second: a frame that differs
    // from the last late answer may still be a repeat, and nothing on the link names the send it answers.
    {"each send answered late then the first answer again while the next of its kind waits",
     kBle,
     {ask(kKsn, 0, Expect::Error), ask(kKsn, 0.1, Expect::Own, true)},
     {{0, 1, 0.2, Send::Answers}, {0, 1, 0.4, Send::Answers, 1}}},
    {"answered on time three times then the next of its kind",
     kBle | kJack,
     {ask(kKsn, 0, Expect::Own), ask(kKsn, 1.0, Expect::Own, true)},
     {{0, 0, 0.5, Send::Thrice}}},
    {"refusal after the give up then the real answer then the next of its kind",
     kBle | kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 2.0, Expect::Own, true)},
     {{0, 0, 6.3, Send::Refusal}, {0, 0, 6.5, Send::Answers, 1}}},
    // The first send refused, the resend answered.
    {"refusal after the give up then the real answer while the next of its kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kFirmware, 0.1, Expect::OwnOrError)},
     {{0, 1, 0.2, Send::Refusal}, {0, 1, 0.4, Send::Answers, 2}, {1, 1, 0.7, Send::Answers}}},
    // The refusal of the given-up firmware command's first send must not end the serial command.
    {"refusal after the give up then the real answer while another kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 1, 0.2, Send::Refusal}, {0, 1, 0.4, Send::Answers, 2}, {1, 1, 0.7, Send::Answers}}},
    {"refusal after the give up then the real answer while another kind waits",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 0, 5.4, Send::Refusal}, {0, 0, 5.6, Send::Answers, 1}, {1, 1, 0.5, Send::Answers}}},
    // The given-up command's cut answer head answers no send: it neither ends the serial command nor takes the
    // place of an owed firmware send.
    {"late answer cut then whole while another kind waits",
     kBle,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 1, 0.2, Send::CutAnswers}, {1, 1, 0.7, Send::Answers}}},
    {"late answer cut then whole while another kind waits",
     kJack,
     {ask(kFirmware, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 0, 5.4, Send::CutAnswers}, {1, 1, 0.5, Send::Answers}}},
    {"late answers land in the next of its kinds first wait",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 1, 1.5, Send::Answers}, {1, 1, 3.5, Send::Answers}}},
    // The given-up command's late answers come after its own bound, at the next serial command's resend, while
    // that command's sends are owed: they are the older command's, and the next one's answer comes after them.
    {"late answers land on the next of its kinds resend",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 1, 3.05, Send::Answers}, {1, 1, 3.5, Send::Answers}}},
    {"late answers land just after the next of its kinds resend",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Own)},
     {{0, 1, 3.15, Send::Answers}, {1, 1, 3.5, Send::Answers}}},
    {"late answers land on the next of its kinds give up",
     kBle,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.1, Expect::Error)},
     {{0, 1, 6.085, Send::Answers}}},
    // A lone 9-byte answer head, broken off by the whole answer: the head never came whole and answers no send.
    {"a lone answer head then the whole answer",
     kBle | kJack,
     {ask(kSerial, 0, Expect::Own)},
     {{0, 0, 0.2, Send::Head}, {0, 0, 0.4, Send::Answers}}},
    {"next of its kind asked 0.5 s after the give up while the late answer is still to come",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 0.5, Expect::Own)},
     {{0, 0, 5.89, Send::Answers}, {1, 1, 0.5, Send::Answers}}},
    {"next of its kind asked 2 s after the give up while the late answer is still to come",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 2.0, Expect::Own)},
     {{0, 0, 7.39, Send::Answers}, {1, 1, 0.5, Send::Answers}}},
    {"next of its kind asked 3 9 s after the give up while the late answer is still to come",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 3.9, Expect::Own)},
     {{0, 0, 9.29, Send::Answers}, {1, 1, 0.5, Send::Answers}}},
    {"another kind asked 1 s after the give up while the late answer is still to come",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kKsn, 1.0, Expect::Own)},
     {{0, 0, 6.39, Send::Answers}, {1, 1, 0.5, Send::Answers}}},
    {"next of its kind asked 1 s after the give up then the late answer thrice",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 1.0, Expect::Own)},
     {{0, 0, 6.39, Send::Thrice, 1}, {1, 1, 0.5, Send::Answers}}},
    {"next of its kind asked 1 s after the give up then a refusal and the late answer",
     kJack,
     {ask(kSerial, 0, Expect::Error), ask(kSerial, 1.0, Expect::OwnOrError)},
     {{0, 0, 6.3, Send::Refusal}, {0, 0, 6.45, Send::Answers, 1}, {1, 1, 0.5, Send::Answers}}},
};

using Param = std::tuple<Link, int>;

class LateAnswerReview : public ScriptedTaggedReader<Reply>, public ::testing::WithParamInterface<Param> {
 protected:
  Link link() const override { return std::get<0>(GetParam()); }
  const Row& row() const { return kRows[std::get<1>(GetParam())]; }
  const std::vector<Reply>& replies() const override { return row().replies; }

  void playOther(const Reply& r, platform::TimePoint now, int heardSends, int last) override REQUIRES(mutex_) {
    switch (r.send) {
      case Send::Answers:
        return;
      case Send::Thrice:
        for (int i = 0; i < 3; ++i) deliverAt(now + 30ms * i, answerFor(r.of, last));
        return;
      case Send::Refusal:
        deliverAt(now, SimCorvaneReader::legacyReply({0x15, 0x12, 0x34}));
        return;
      case Send::Head: {
        const Bytes whole = answerFor(r.of, last);
        deliverAt(now, Bytes(whole.begin(), whole.begin() + 9));
        return;
      }
      case Send::CutAnswers: {
        const Bytes whole = answerFor(r.of, last);
        deliverAt(now, Bytes(whole.begin(), whole.begin() + 9));
        for (int s = 1; s <= heardSends; ++s) deliverAt(now + 50ms * s, answerFor(r.of, s));
        return;
      }
    }
  }

  void playRow();
};

void LateAnswerReview::playRow() {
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
  // The last command's answers never reach the dispatcher as the reader's data.
  const int lastAsked = static_cast<int>(asks.size()) - 1;
  for (const Bytes& d : unsolicited()) {
    for (const auto& [data, index] : owner_) {
      if (index != lastAsked) continue;
      EXPECT_EQ(platform::toHex(d).find(platform::toHex(data)), std::string::npos)
          << asks[index]->command->name << " #" << index << "'s answer went to the dispatcher: " << platform::toHex(d);
    }
  }
}

TEST_P(LateAnswerReview, EachCommandEndsWithItsOwnAnswerOrAnError) { playRow(); }

std::vector<Param> params() {
  std::vector<Param> out;
  forEachRowOnItsLinks(kRows, [&](Link link, int i) { out.emplace_back(link, i); });
  return out;
}

std::string testName(const ::testing::TestParamInfo<Param>& info) {
  return rowTestName(std::get<0>(info.param), kRows[std::get<1>(info.param)].name);
}

INSTANTIATE_TEST_SUITE_P(Device, LateAnswerReview, ::testing::ValuesIn(params()), testName);

}  // namespace
