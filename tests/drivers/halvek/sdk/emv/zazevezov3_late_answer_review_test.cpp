// Late answers around a give-up, on virtual time over Bluetooth LE and the audio jack: rows the give-up grid leaves
// out (two give-ups in a row, a reset or a link loss between a give-up and its late answer, one answer sent three
// times, a refusal or a busy status after the give-up followed by the real answer, a power off among them, answers
// landing on the next command's resends and give-up).
//
// Each row is a script on one clock. The test asks commands, resets the controller or loses the link at fixed
// times; the scripted reader answers what the row says, at a time counted from a command's first send, and answers
// every send of a command marked "in turn" 50 ms after it. Sends go every 2 s, four of them, and a command gives up
// 8 s after its first send; a command asked after a give-up first waits for the init handshake (answered at once).
// Every answer carries a value of its own and the reader writes down whose it is, so a result shows which command's
// answer it was. What ended each command is read off the callbacks between its ask and the next: each command must
// end once, with its own answer or an error, and a row says which where the reader left it no choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovScriptedReader.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

struct Ask {
  const NamedCommand* command;
  double at;            // seconds from the row's start
  bool inTurn = false;  // the reader answers each of its sends 50 ms after hearing it
  Expect expect = Expect::OwnOrError;
};

// What the reader sends for a command `after` seconds past that command's first send.
enum class Send {
  EachSend,     // one answer per send heard so far, 50 ms apart
  LastThrice,   // the answer to its latest send, three times, 30 ms apart
  Refusal,      // a channel refusal
  Busy,         // a busy status
  CutThenEach,  // the first 9 bytes of an answer, then EachSend 50 ms later
};
struct Reply {
  int command;  // index into the row's asks
  double after;
  Send send;
};

// What the test does at a time of its own.
enum class Act { Reset, LinkLossAndBack };
struct Action {
  double at;
  Act act;
};

struct Row {
  const char* name;
  std::vector<Ask> asks;
  std::vector<Reply> replies;
  std::vector<Action> actions;
  bool jackToo = true;
};

// Sends of the first command: 0, 2, 4, 6 s; give-up 8 s. A command asked at 8.05 s sends first at about 8.1 s
// (after the init handshake), resends at about 10.1, 12.1, 14.1 and gives up at about 16.1 s.
const Row kRows[] = {
    {"two give ups in a row then both answered late then the next of their kind",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Error}, {&kRecord3, 17.0, true, Expect::Own}},
     {{0, 16.3, Send::EachSend}, {1, 8.6, Send::EachSend}},
     {}},
    // READ RECORD 3 must not take the late answer to READ RECORD 2's first send.
    {"two give ups in a row then both answered late while the next of their kind waits",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Error}, {&kRecord3, 16.3, false, Expect::Own}},
     {{0, 16.5, Send::EachSend}, {1, 8.6, Send::EachSend}, {2, 1.2, Send::EachSend}},
     {}},
    {"two give ups of two kinds then both answered late while a third kind waits",
     {{&kRecord1, 0, false, Expect::Error}, {&kKsn, 8.05, false, Expect::Error}, {&kPowerOn, 16.3, true, Expect::Own}},
     {{0, 16.5, Send::EachSend}, {1, 8.6, Send::EachSend}},
     {}},
    {"give up then reset then its late answers then the next of its kind",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 10.0, true, Expect::Own}},
     {{0, 9.0, Send::EachSend}},
     {{8.5, Act::Reset}}},
    {"give up then reset then its late answers then another kind",
     {{&kKsn, 0, false, Expect::Error}, {&kPowerOn, 10.0, true, Expect::Own}},
     {{0, 9.0, Send::EachSend}},
     {{8.5, Act::Reset}}},
    {"give up then reset then another kind while its late answers come",
     {{&kRecord1, 0, false, Expect::Error}, {&kPowerOn, 8.8, true, Expect::Own}},
     {{0, 9.0, Send::EachSend}},
     {{8.5, Act::Reset}}},
    // A late answer after the reconnect is no READ RECORD 1 result after its error.
    {"give up then link loss and reconnect then its late answers then the next of its kind",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 11.0, true, Expect::Own}},
     {{0, 10.3, Send::EachSend}},
     {{8.5, Act::LinkLossAndBack}},
     false},
    // A late getKsn answer after the reconnect is no getKsn result after its error.
    {"give up then link loss and reconnect then its late answers while another kind waits",
     {{&kKsn, 0, false, Expect::Error}, {&kRecord2, 10.2, true, Expect::Own}},
     {{0, 10.3, Send::EachSend}},
     {{8.5, Act::LinkLossAndBack}},
     false},
    {"each send answered late the last three times then the next of its kind",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 9.0, true, Expect::Own}},
     {{0, 8.1, Send::EachSend}, {0, 8.4, Send::LastThrice}},
     {}},
    {"each send answered late the last three times while another kind waits",
     {{&kRecord1, 0, false, Expect::Error}, {&kKsn, 8.05, true, Expect::Own}},
     {{0, 8.1, Send::EachSend}, {0, 8.4, Send::LastThrice}},
     {}},
    {"answered on time three times then the next of its kind",
     {{&kKsn, 0, false, Expect::Own}, {&kKsn, 2.0, true, Expect::Own}},
     {{0, 0.5, Send::LastThrice}},
     {}},
    {"refusal after the give up then the real answers then the next of its kind",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 9.0, true, Expect::Own}},
     {{0, 8.1, Send::Refusal}, {0, 8.3, Send::EachSend}},
     {}},
    {"refusal after the give up then the real answers while the next of its kind waits",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Own}},
     {{0, 8.2, Send::Refusal}, {0, 8.4, Send::EachSend}, {1, 0.8, Send::EachSend}},
     {}},
    {"busy after the give up then the real answers then the next of its kind",
     {{&kPowerOn, 0, false, Expect::Error}, {&kPowerOn, 9.0, true, Expect::Own}},
     {{0, 8.1, Send::Busy}, {0, 8.3, Send::EachSend}},
     {}},
    {"busy after the give up then the real answers while another kind waits",
     {{&kKsn, 0, false, Expect::Error}, {&kRecord1, 8.05, true, Expect::Own}},
     {{0, 8.2, Send::Busy}, {0, 8.4, Send::EachSend}},
     {}},
    {"busy after the give up while the next of its kind waits",
     {{&kKsn, 0, false, Expect::Error}, {&kKsn, 8.05, false, Expect::OwnOrError}},
     {{0, 8.15, Send::Busy}, {1, 0.3, Send::EachSend}},
     {}},
    {"power off waits while the apdu that gave up is answered late",
     {{&kRecord1, 0, false, Expect::Error}, {&kPowerOff, 8.05, true, Expect::Own}},
     {{0, 8.2, Send::EachSend}},
     {}},
    {"power off gives up then is answered late while the apdu waits",
     {{&kPowerOff, 0, false, Expect::Error}, {&kRecord1, 8.05, true, Expect::Own}},
     {{0, 8.2, Send::EachSend}},
     {}},
    {"late answers land in the next commands first wait",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Own}},
     {{0, 9.5, Send::EachSend}, {1, 2.6, Send::EachSend}},
     {}},
    // READ RECORD 1's late answers after READ RECORD 2's resend are not its result.
    {"late answers land just after the next commands first resend",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Own}},
     {{0, 10.15, Send::EachSend}, {1, 2.6, Send::EachSend}},
     {}},
    // READ RECORD 1's late answers at READ RECORD 2's first resend are not its result.
    {"late answers land on the next commands first resend",
     {{&kRecord1, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Own}},
     {{0, 10.1, Send::EachSend}, {1, 2.6, Send::EachSend}},
     {}},
    {"late answers land on the next commands give up",
     {{&kKsn, 0, false, Expect::Error}, {&kRecord2, 8.05, false, Expect::Error}},
     {{0, 16.1, Send::EachSend}},
     {}},
    {"late answer cut then whole while another kind waits",
     {{&kRecord1, 0, false, Expect::Error}, {&kPowerOn, 8.05, true, Expect::Own}},
     {{0, 8.2, Send::CutThenEach}},
     {}},
};

using Param = std::tuple<Link, int>;

class LateAnswerReview : public LinkRowFixture {
 protected:
  LateAnswerReview() : LinkRowFixture(29) {}
  const Row& row() const { return kRows[rowIndex()]; }

  Bytes answerBytes(int index, int send) { return taggedAnswer(row().asks[index].command->request, index, send); }

  void deliverAt(platform::TimePoint when, const Bytes& frame) {
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    channel->sendAndDecodeRunLoop()->postAfter(delay, [this, frame] { channel->deliver(frame); });
  }

  void play(const Reply& r) {
    const int index = r.command;
    const int heard = sends[index];
    const platform::TimePoint now = platform::now();
    const std::string request = row().asks[index].command->request;
    switch (r.send) {
      case Send::EachSend:
        for (int s = 1; s <= heard; ++s) deliverAt(now + 50ms * (s - 1), answerBytes(index, s));
        return;
      case Send::LastThrice:
        for (int i = 0; i < 3; ++i) deliverAt(now + 30ms * i, answerBytes(index, heard));
        return;
      case Send::Refusal:
        deliverAt(now, R::channelAck(2, 0, 0));
        return;
      case Send::Busy:
        deliverAt(now, R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(request), R::tlvHex("DF59", request), 0x0B)));
        return;
      case Send::CutThenEach: {
        const Bytes whole = answerBytes(index, heard);
        deliverAt(now, Bytes(whole.begin(), whole.begin() + 9));
        for (int s = 1; s <= heard; ++s) deliverAt(now + 50ms * s, answerBytes(index, s));
        return;
      }
    }
  }

  void heardSend(int index, int send) override {
    if (send == 1) {
      for (const Reply& r : row().replies) {
        if (r.command != index) continue;
        channel->sendAndDecodeRunLoop()->postAfter(platform::fromSeconds(r.after), [this, r] { play(r); });
      }
    }
    if (row().asks[index].inTurn) deliverAt(platform::now() + 50ms, answerBytes(index, send));
  }

  void act(Act a) {
    if (a == Act::Reset) {
      ctl().resetZazEvezovController();
    } else if (commMode() == 1) {
      ctl().resetAfterAudioPluggedAndUnplugged();
    } else {
      ctl().PS_onBTv4Disconnected({}, true, "test");
    }
    if (a == Act::LinkLossAndBack) sim->runFor(1500ms);
    readerKnownAgain();
  }

  // What ended command `index`: the events from its ask to the next ask, each named.
  std::vector<std::string> endings(int index, const std::vector<platform::Dictionary>& events,
                                   const std::vector<std::size_t>& askedAt) {
    std::vector<std::string> out;
    const std::size_t from = askedAt[index];
    const std::size_t to = index + 1 < static_cast<int>(askedAt.size()) ? askedAt[index + 1] : events.size();
    const NamedCommand& own = *row().asks[index].command;
    for (std::size_t i = from; i < to; ++i) {
      const std::string name = platform::stringFor(events[i], "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name == "PS_onError:") {
        out.push_back("error " + std::to_string(platform::integerFor(events[i], "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)));
        continue;
      }
      for (const Ask& a : row().asks) {
        if (name != a.command->handler) continue;
        const std::string value = resultOf(a.command->request, events[i]);
        const auto owner = answerOwner.find(value);
        if (name == own.handler && (value.empty() || (owner != answerOwner.end() && owner->second == index))) {
          out.push_back("own");
        } else {
          out.push_back(name + " with " +
                        (owner == answerOwner.end() ? value : row().asks[owner->second].command->name + std::string("'s answer")));
        }
        break;
      }
    }
    return out;
  }

  void playRow();
};

void LateAnswerReview::playRow() {
  const Row& r = row();
  struct Step {
    double at;
    int ask;  // an index into the asks, or -1 for an action
    Act act;
  };
  std::vector<Step> steps;
  for (int i = 0; i < static_cast<int>(r.asks.size()); ++i) steps.push_back({r.asks[i].at, i, Act::Reset});
  for (const Action& a : r.actions) steps.push_back({a.at, -1, a.act});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });

  const platform::TimePoint start = platform::now();
  std::vector<std::size_t> askedAt;
  for (const Step& s : steps) {
    const auto wait = start + platform::fromSeconds(s.at) - platform::now();
    if (wait > platform::Duration::zero()) sim->runFor(wait);
    if (s.ask < 0) {
      act(s.act);
      continue;
    }
    askedAt.push_back(recorder.events().size());
    current = s.ask;
    r.asks[s.ask].command->send();
  }
  sim->runFor(40s);

  const auto events = recorder.events();
  for (int i = 0; i < static_cast<int>(r.asks.size()); ++i) {
    const std::vector<std::string> e = endings(i, events, askedAt);
    SCOPED_TRACE(std::string("command ") + std::to_string(i) + " (" + r.asks[i].command->name + ") ended with " +
                 ::testing::PrintToString(e));
    expectEnding(r.asks[i].expect, e);
    if (HasFatalFailure()) return;
  }
}

TEST_P(LateAnswerReview, EachCommandEndsOnceWithItsOwnAnswerOrAnError) { playRow(); }

std::vector<Param> params() {
  std::vector<Param> out;
  for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
    for (const Link link : {Link::BluetoothLE, Link::Jack}) {
      if (link == Link::Jack && !kRows[i].jackToo) continue;
      out.emplace_back(link, i);
    }
  }
  return out;
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
  return testName(std::string(std::get<0>(info.param) == Link::Jack ? "Jack_" : "Ble_") + kRows[std::get<1>(info.param)].name);
}

INSTANTIATE_TEST_SUITE_P(Emv, LateAnswerReview, ::testing::ValuesIn(params()), paramName);

}  // namespace
