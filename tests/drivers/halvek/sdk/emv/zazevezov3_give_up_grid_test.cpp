// A command that gives up, on virtual time over Bluetooth LE (a link that delivers every send) and over the audio
// jack (a line that may lose a send unheard, though this reader hears every one): one table over the link, the
// command kind, how the reader answers the first command's sends and when (on time; late before, at and after each
// resend and the give-up; each send answered or only the first; never; a cut answer; a refusal; a busy status) and
// what follows it (the next command of the same kind, another kind, a reset, a link loss and reconnect (the reader
// pulled out of the jack and plugged in again), the last two also while the first command still waits after its
// fourth send).
//
// The scripted reader works its sends one at a time, in the order they came: the first command's first send takes
// the row's time, every other send 50 ms after the reader is free. A reset or a link loss starts it afresh: it
// answers nothing sent before. It writes down which command each answer it builds belongs to; the expected results
// come from that log, never from the controller. Each command must end once, with an answer of its own or an error,
// and no answer may go to another command.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovScriptedReader.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

using Command = NamedCommand;
const Command kReadRecord1{apduCommand("00B2010C00"), "READ RECORD 1"};
const Command kReadRecord2{apduCommand("00B2020C00"), "READ RECORD 2"};
const Command kGetKsn{getKsnCommand(), "getKsn"};
const Command kPowerOn{powerOnCommand(), "powerOnIcc"};

struct Kind {
  Command command, sameKind, otherKind;
};
const Kind kKinds[] = {
    {kReadRecord1, kReadRecord2, kGetKsn},
    {kGetKsn, kGetKsn, kPowerOn},
    {kPowerOn, kPowerOn, kReadRecord1},
};

// How the reader answers the first command, `at` seconds after its first send.
enum class Answer {
  Each,       // its first send at `at`, then each later send in turn
  FirstOnly,  // its first send at `at`; its resends never
  Never,      // none of its sends
  Cut,        // as Each, but the first answer comes cut first and whole 50 ms later
  Refused,    // a channel refusal at `at`; every send after it answered in turn
  Busy,       // a busy status at `at`; nothing else
};
struct Behaviour {
  Answer answer;
  double at;
};
enum class Next { SameKind, OtherKind, Reset, LinkLossAndReconnect, ResetWhileWaiting, LinkLossWhileWaiting };

const char* nameOf(Answer a) {
  switch (a) {
    case Answer::Each: return "each send";
    case Answer::FirstOnly: return "first send only";
    case Answer::Never: return "never";
    case Answer::Cut: return "cut";
    case Answer::Refused: return "refused";
    case Answer::Busy: return "busy";
  }
  return "";
}
const char* nameOf(Next n) {
  switch (n) {
    case Next::SameKind: return "next of its kind";
    case Next::OtherKind: return "another kind";
    case Next::Reset: return "reset then its kind";
    case Next::LinkLossAndReconnect: return "link loss and reconnect then its kind";
    case Next::ResetWhileWaiting: return "reset at 7s then its kind";
    case Next::LinkLossWhileWaiting: return "link loss at 7s and reconnect then its kind";
  }
  return "";
}

// Sends go at 0, 2, 4 and 6 s (a 2 s wait, 4 sends); the give-up comes at 8 s.
const Behaviour kBehaviours[] = {
    {Answer::Each, 0.1},   {Answer::Each, 1.99},  {Answer::Each, 2.0},      {Answer::Each, 2.01},
    {Answer::Each, 7.99},  {Answer::Each, 8.0},   {Answer::Each, 8.01},     {Answer::Each, 8.2},
    {Answer::FirstOnly, 8.2}, {Answer::Never, 0}, {Answer::Cut, 2.0},       {Answer::Cut, 8.2},
    {Answer::Refused, 0.05},  {Answer::Refused, 8.02}, {Answer::Busy, 0.1}, {Answer::Busy, 8.02},
    {Answer::Busy, 8.2},
};

using Row = std::tuple<Link, int, int, Next>;  // link, command kind, behaviour, what follows

class GiveUpGrid : public ScriptedReaderFixture<Row> {
 protected:
  GiveUpGrid() : ScriptedReaderFixture(17) {}

  virtual Link link() const { return std::get<0>(GetParam()); }
  int commMode() const override { return commModeOf(link()); }

  // The answer to send `send` of command `index`, with a value of its own.
  Bytes answerBytes(const std::string& requestId, int index, int send) {
    const TaggedValue v = taggedValue(requestId, hexByte(index) + hexByte(send));
    answersOf[index].insert(v.value);
    return answerCarrying(requestId, v);
  }

  // Delivers `frame` at `when` unless the reader was started afresh before then.
  void deliverAt(platform::TimePoint when, const Bytes& frame) {
    const int life = readerLife;
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    channel->sendAndDecodeRunLoop()->postAfter(delay, [this, life, frame] {
      if (life == readerLife) channel->deliver(frame);
    });
  }

  std::vector<Bytes> onHostFrame(const Bytes& frame) override {
    const auto req = request(frame);
    if (!req || req->isChannelAck || R::isHostAcknowledgement(req->commandId)) return {};
    const platform::TimePoint now = platform::now();
    const int send = ++sends[commandIndex];
    if (commandIndex == 0 && send == 1) firstSentAt = now;
    const platform::TimePoint at = firstSentAt + platform::fromSeconds(behaviour.at);
    const platform::TimePoint inTurn = std::max(now, readerFreeAt) + 50ms;
    if (commandIndex == 1) {
      readerFreeAt = inTurn;
      deliverAt(inTurn, answerBytes(req->commandId, 1, send));
      return {};
    }
    switch (behaviour.answer) {
      case Answer::Never:
        return {};
      case Answer::Busy:
        if (send == 1) {
          deliverAt(at, R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(req->commandId), R::tlvHex("DF59", "8254"), 0x0B)));
        }
        return {};
      case Answer::FirstOnly:
        if (send == 1) deliverAt(at, answerBytes(req->commandId, 0, send));
        return {};
      case Answer::Refused:
        if (send == 1) {
          readerFreeAt = at;
          deliverAt(at, R::channelAck(2, 0, 0));
          return {};
        }
        break;
      case Answer::Each:
      case Answer::Cut:
        if (send == 1) {
          readerFreeAt = at;
          const Bytes whole = answerBytes(req->commandId, 0, send);
          if (behaviour.answer == Answer::Cut) {
            deliverAt(at, Bytes(whole.begin(), whole.begin() + 9));
            readerFreeAt = at + 50ms;
          }
          deliverAt(readerFreeAt, whole);
          return {};
        }
        break;
    }
    const platform::TimePoint turn = std::max(now, readerFreeAt) + 50ms;
    readerFreeAt = turn;
    deliverAt(turn, answerBytes(req->commandId, 0, send));
    return {};
  }

  // The reader is started afresh: nothing it was working on is answered.
  void restartReader() {
    ++readerLife;
    readerFreeAt = platform::now();
  }

  Behaviour behaviour{};
  int commandIndex = 0;
  int readerLife = 0;
  platform::TimePoint firstSentAt{};
  platform::TimePoint readerFreeAt{};
  std::map<int, int> sends;
  std::map<int, std::set<std::string>> answersOf;
};

// What one command ended with, read off the callbacks between two counts.
struct Ending {
  std::vector<std::string> results;
  std::vector<std::string> errors;
};

TEST_P(GiveUpGrid, EachCommandEndsOnceWithItsOwnAnswerOrAnError) {
  const auto [linkKind, kind, behaviourIndex, next] = GetParam();
  behaviour = kBehaviours[behaviourIndex];
  const Command& first = kKinds[kind].command;
  const Command& second = next == Next::OtherKind ? kKinds[kind].otherKind : kKinds[kind].sameKind;

  const auto ended = [&](const Command& c, std::size_t from) {
    Ending e;
    const auto events = recorder.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const std::string name = platform::stringFor(events[i], "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name == c.handler) e.results.push_back(resultOf(c.request, events[i]));
      if (name == "PS_onError:") {
        e.errors.push_back(std::to_string(platform::integerFor(events[i], "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)) +
                           ": " + platform::stringFor(events[i], "kZazEvezov3_Wrapper_StringData1").value_or(""));
      }
    }
    return e;
  };

  const bool whileWaiting = next == Next::ResetWhileWaiting || next == Next::LinkLossWhileWaiting;
  const bool reset = next == Next::Reset || next == Next::ResetWhileWaiting;
  const bool linkLoss = next == Next::LinkLossAndReconnect || next == Next::LinkLossWhileWaiting;
  first.send();
  if (whileWaiting) {
    sim->runFor(7s);
  } else {
    ASSERT_TRUE(sim->runUntil(
        [&] {
          const Ending e = ended(first, 0);
          return !e.results.empty() || !e.errors.empty();
        },
        20s));
    sim->runFor(50ms);
  }
  if (reset) {
    ctl().resetZazEvezovController();
    restartReader();
  }
  if (linkLoss) {
    if (linkKind == Link::Jack) {
      ctl().resetAfterAudioPluggedAndUnplugged();
    } else {
      ctl().PS_onBTv4Disconnected({}, true, "test");
    }
    restartReader();
    sim->runFor(1500ms);
  }
  if (reset || linkLoss) readerKnownAgain();
  const std::size_t secondFrom = recorder.events().size();
  const Ending a = ended(first, 0);
  commandIndex = 1;
  second.send();
  sim->runFor(40s);

  // The first command: one ending, before the second was asked (none when the application reset it, or the link
  // went, while it waited), and its result is an answer to one of its sends.
  const Ending afterwards = ended(first, secondFrom);
  if (whileWaiting) {
    EXPECT_LE(a.results.size() + a.errors.size(), 1u) << ::testing::PrintToString(a.results) << ::testing::PrintToString(a.errors);
  } else {
    EXPECT_EQ(a.results.size() + a.errors.size(), 1u) << ::testing::PrintToString(a.results) << ::testing::PrintToString(a.errors);
  }
  for (const std::string& r : a.results) EXPECT_EQ(answersOf[0].count(r), 1u) << "first command's result " << r;

  // The second command: one ending, its own answer or an error; nothing of the first's comes after it.
  const Ending b = ended(second, secondFrom);
  EXPECT_EQ(b.results.size() + b.errors.size(), 1u) << ::testing::PrintToString(b.results) << ::testing::PrintToString(b.errors);
  for (const std::string& r : b.results) EXPECT_EQ(answersOf[1].count(r), 1u) << "second command's result " << r << " is not its own";
  if (std::string(first.handler) != second.handler) {
    EXPECT_TRUE(afterwards.results.empty());
  }
  // With the reader answering in turn, or started afresh, the second command's answer is its own. Only a reader
  // that left the first command's sends unanswered on the same link, for a command of their kind, costs it its
  // answers (each goes to an older send still owed) and ends it with an error.
  const bool firstLeftSendsOwed = behaviour.answer == Answer::Never || behaviour.answer == Answer::Busy ||
                                  (behaviour.answer == Answer::Refused && behaviour.at > 2.0);
  const bool mayFail = firstLeftSendsOwed && next == Next::SameKind;
  if (!mayFail) {
    EXPECT_EQ(b.results.size(), 1u) << ::testing::PrintToString(b.errors);
  }
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
  const auto [link, kind, behaviourIndex, next] = info.param;
  const Behaviour& b = kBehaviours[behaviourIndex];
  char at[16];
  std::snprintf(at, sizeof at, "%.2f", b.at);
  const std::string name = std::string(link == Link::Jack ? "Jack_" : "") + kKinds[kind].command.name + "_" +
                           nameOf(b.answer) + "_" + at + "s_" + nameOf(next);
  return testName(name);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Link link : {Link::BluetoothLE, Link::Jack}) {
    for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind) {
      for (int b = 0; b < static_cast<int>(std::size(kBehaviours)); ++b) {
        for (const Next n : {Next::SameKind, Next::OtherKind, Next::Reset, Next::LinkLossAndReconnect,
                             Next::ResetWhileWaiting, Next::LinkLossWhileWaiting}) {
          out.emplace_back(link, kind, b, n);
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Emv, GiveUpGrid, testing::ValuesIn(rows()), rowName);

// The give-up forgets the reader's product, so the next command first asks for it again; the reader's late answers
// to the command that gave up, arriving while that init handshake waits for its reply, are dropped: they are no
// unexpected reply that would start the handshake over.
class GiveUpThenInit : public GiveUpGrid {
 protected:
  Link link() const override { return Link::BluetoothLE; }
};
TEST_F(GiveUpThenInit, LateAnswersDuringTheInitHandshakeLeaveItAlone) {
  behaviour = {Answer::Each, 8.2};
  channel->replyDelay = 1s;  // the init reply comes 1 s after its send
  kGetKsn.send();
  ASSERT_TRUE(sim->runUntil([&] { return !recorder.errors().empty(); }, 20s));
  sim->runFor(50ms);
  const std::size_t initsBefore = channel->initPayloads().size();
  commandIndex = 1;
  kGetKsn.send();
  sim->runFor(20s);
  EXPECT_EQ(channel->initPayloads().size(), initsBefore + 1);
  const auto results = recorder.named(kGetKsn.handler);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(answersOf[1].count(resultOf(kKsnRequest, results[0])), 1u);
  EXPECT_EQ(recorder.errors().size(), 1u) << ::testing::PrintToString(recorder.errors());
}

// Over the jack nothing tells a send lost unheard from one the reader is still working on: a command that gave up
// without a single answer leaves its sends owed, and the next command of its kind cannot tell its own first answer
// from a late one of theirs. That costs it a resend, never the other's answer, and never its own result.
class JackGiveUp : public GiveUpGrid {
 protected:
  Link link() const override { return Link::Jack; }
  // What ended each command so far, in order: a result (by the command whose answer it is) or an error.
  std::vector<std::string> endings(const Command& c) {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) {
      const std::string name = platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name == c.handler) {
        const std::string r = resultOf(c.request, e);
        out.push_back(answersOf[1].count(r) != 0 ? "own" : answersOf[0].count(r) != 0 ? "first's" : "other " + r);
      }
      if (name == "PS_onError:") out.push_back("error");
    }
    return out;
  }
  // `c` is sent and gives up with no answer; the reader answers what is sent after it.
  void giveUpUnheard(const Command& c) {
    behaviour = {Answer::Never, 0};
    c.send();
    ASSERT_TRUE(sim->runUntil([&] { return !recorder.errors().empty(); }, 20s));
    sim->runFor(50ms);
    commandIndex = 1;
  }
};

TEST_F(JackGiveUp, SendsNeverHeardCostTheNextCommandOfTheirKindAResendNotItsAnswer) {
  giveUpUnheard(kReadRecord1);
  if (HasFatalFailure()) return;
  kReadRecord2.send();
  sim->runFor(20s);
  EXPECT_EQ(endings(kReadRecord2), (std::vector<std::string>{"error", "own"}));
  EXPECT_EQ(sends[1], 2) << "the first answer taken for a given-up send, the resend's is the result";
}

// The reader answers the commands it heard in turn: once a command sent after the give-up has its result, the
// given-up sends still owed were never heard, and the next command of their kind takes its first answer.
TEST_F(JackGiveUp, SendsNeverHeardAreForgottenOnceALaterCommandIsAnsweredInTurn) {
  giveUpUnheard(kReadRecord1);
  if (HasFatalFailure()) return;
  kGetKsn.send();
  ASSERT_TRUE(sim->runUntil([&] { return !recorder.named(kGetKsn.handler).empty(); }, 20s));
  sim->runFor(50ms);
  const int sendsBefore = sends[1];
  kReadRecord2.send();
  sim->runFor(20s);
  EXPECT_EQ(endings(kGetKsn), (std::vector<std::string>{"error", "own"}));
  EXPECT_EQ(endings(kReadRecord2), (std::vector<std::string>{"error", "own"}));
  EXPECT_EQ(sends[1] - sendsBefore, 1) << "its first answer is its result";
}

// The init handshake a give-up starts may give up too, unheard; the next handshake's first answer then goes to one
// of its sends. It is dropped, and the handshake waits on and asks again: the command behind it still goes.
TEST_F(JackGiveUp, AnInitHandshakeThatGaveUpUnheardLeavesTheNextOneItsResend) {
  bool deaf = true;
  channel->initReader = [&deaf](const Bytes&) {
    if (deaf) return std::vector<Bytes>{};
    return std::vector<Bytes>{productAnswer()};
  };
  behaviour = {Answer::Never, 0};
  kGetKsn.send();
  ASSERT_TRUE(sim->runUntil([&] { return recorder.errors().size() == 1; }, 20s));
  const std::size_t initsBefore = channel->initPayloads().size();
  kGetKsn.send();  // waits for the init handshake, which the reader never hears
  ASSERT_TRUE(sim->runUntil([&] { return recorder.errors().size() == 2; }, 20s)) << channel->initPayloads().size();
  EXPECT_GT(channel->initPayloads().size(), initsBefore + 1);
  deaf = false;
  const std::size_t initsHeard = channel->initPayloads().size();
  commandIndex = 1;
  kGetKsn.send();
  sim->runFor(20s);
  EXPECT_EQ(endings(kGetKsn), (std::vector<std::string>{"error", "error", "own"}));
  EXPECT_EQ(channel->initPayloads().size(), initsHeard + 2) << "the first answer dropped, the resend's taken";
}

}  // namespace
