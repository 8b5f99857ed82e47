// Late answers of the legacy readers around each resend and the give-up, on virtual time, a second set of rows:
// DadiDar0 over Bluetooth LE, the accessory link and the jack, ZodEzire0 on the jack; power on, an APDU and a
// terminal setting read. A silent run of each request first gives the moments its sends went out and it gave up;
// the rows put the reader's answers just before, at and just after those moments, answer one send or every send,
// give up three times in a row, reset, lose the link or power the card off after a give-up, refuse or report busy
// after it, cut an answer and send it whole after, lose a send unheard, and ask the next request at once after a
// give-up. Each request must end once, with its own answer (bytes of its own, so that another's answer shows in its
// line) or the time-out error, and no line may come that no request asked for.
#include <map>
#include <utility>

#include "tests/drivers/halvek/sdk/legacy/LegacyLateAnswerRequests.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Duration;

constexpr uint8_t kRefused = 0xF0;
constexpr uint8_t kNotAvailable = 0xF1;
constexpr uint8_t kAckId = 0xF1;
constexpr auto kNear = 50ms;  // "just before" and "just after" a moment
const std::string kGiveUp = "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse";


enum class Row {
  // The first request's answer to its first send only, around its own resends and its give-up; then the next.
  OneAnswerJustBeforeTheFirstResend,
  OneAnswerAtTheFirstResend,
  OneAnswerJustAfterTheFirstResend,
  OneAnswerJustBeforeTheLastResend,
  OneAnswerJustAfterTheLastResend,
  OneAnswerJustBeforeTheGiveUp,
  OneAnswerAtTheGiveUp,
  OneAnswerJustAfterTheGiveUp,
  // Every send heard so far answered (three answers), just after the second resend; then the next.
  EachSendAnsweredJustAfterTheSecondResend,
  // Two answers just after the give-up, before the next is asked.
  TwoAnswersJustAfterTheGiveUp,
  // Two late answers (to two of its sends) after the next request went out.
  TwoLateAnswersAfterTheNextWentOut,
  ThreeGiveUpsThenAllLateWhileTheFourthWaits,
  ThreeGiveUpsNeverAnsweredThenTheFourth,
  ResetAfterTheGiveUpThenTheNextAnsweredAtOnce,
  LinkLostAndFoundAfterTheGiveUpThenTheNextAnsweredAtOnce,
  ResetAfterTheGiveUpThenLateThenAnotherKind,
  CardPoweredOffAfterTheGiveUpThenLateThenTheNext,
  LinkLostAndFoundThenLateWhileAnotherKindWaits,
  RefusalAfterTheGiveUpThenTheRealAnswerThenTheNext,
  BusyAfterTheGiveUpThenTheRealAnswerThenTheNext,
  BusyThenTheRealAnswerJustBeforeTheNextOnesFirstResend,
  LateJustBeforeTheNextOnesFirstResend,
  LateJustAfterTheNextOnesFirstResend,
  LateCutThenWholeWhileTheNextWaits,      // numbered answers only
  OwnAnswerCutThenWholeToTheResend,       // numbered answers only
  OwnAnswerCutThenWholeUnasked,           // numbered answers only
  NextAskedAtOnceAfterTheGiveUpLateOneSecondIn,
  LateTwoSecondsAfterTheGiveUpNextAskedAtThree,
  FirstSendUnheardTheResendAnsweredThenTheNext,
};
constexpr Row kRows[] = {Row::OneAnswerJustBeforeTheFirstResend,
                         Row::OneAnswerAtTheFirstResend,
                         Row::OneAnswerJustAfterTheFirstResend,
                         Row::OneAnswerJustBeforeTheLastResend,
                         Row::OneAnswerJustAfterTheLastResend,
                         Row::OneAnswerJustBeforeTheGiveUp,
                         Row::OneAnswerAtTheGiveUp,
                         Row::OneAnswerJustAfterTheGiveUp,
                         Row::EachSendAnsweredJustAfterTheSecondResend,
                         Row::TwoAnswersJustAfterTheGiveUp,
                         Row::TwoLateAnswersAfterTheNextWentOut,
                         Row::ThreeGiveUpsThenAllLateWhileTheFourthWaits,
                         Row::ThreeGiveUpsNeverAnsweredThenTheFourth,
                         Row::ResetAfterTheGiveUpThenTheNextAnsweredAtOnce,
                         Row::LinkLostAndFoundAfterTheGiveUpThenTheNextAnsweredAtOnce,
                         Row::ResetAfterTheGiveUpThenLateThenAnotherKind,
                         Row::CardPoweredOffAfterTheGiveUpThenLateThenTheNext,
                         Row::LinkLostAndFoundThenLateWhileAnotherKindWaits,
                         Row::RefusalAfterTheGiveUpThenTheRealAnswerThenTheNext,
                         Row::BusyAfterTheGiveUpThenTheRealAnswerThenTheNext,
                         Row::BusyThenTheRealAnswerJustBeforeTheNextOnesFirstResend,
                         Row::LateJustBeforeTheNextOnesFirstResend,
                         Row::LateJustAfterTheNextOnesFirstResend,
                         Row::LateCutThenWholeWhileTheNextWaits,
                         Row::OwnAnswerCutThenWholeToTheResend,
                         Row::OwnAnswerCutThenWholeUnasked,
                         Row::NextAskedAtOnceAfterTheGiveUpLateOneSecondIn,
                         Row::LateTwoSecondsAfterTheGiveUpNextAskedAtThree,
                         Row::FirstSendUnheardTheResendAnsweredThenTheNext};

const char* nameOf(Row r) {
  switch (r) {
    case Row::OneAnswerJustBeforeTheFirstResend: return "one answer just before the first resend";
    case Row::OneAnswerAtTheFirstResend: return "one answer at the first resend";
    case Row::OneAnswerJustAfterTheFirstResend: return "one answer just after the first resend";
    case Row::OneAnswerJustBeforeTheLastResend: return "one answer just before the last resend";
    case Row::OneAnswerJustAfterTheLastResend: return "one answer just after the last resend";
    case Row::OneAnswerJustBeforeTheGiveUp: return "one answer just before the give up";
    case Row::OneAnswerAtTheGiveUp: return "one answer at the give up";
    case Row::OneAnswerJustAfterTheGiveUp: return "one answer just after the give up";
    case Row::EachSendAnsweredJustAfterTheSecondResend: return "each send answered just after the second resend";
    case Row::TwoAnswersJustAfterTheGiveUp: return "two answers just after the give up";
    case Row::TwoLateAnswersAfterTheNextWentOut: return "two late answers after the next went out";
    case Row::ThreeGiveUpsThenAllLateWhileTheFourthWaits: return "three give ups then all late while the fourth waits";
    case Row::ThreeGiveUpsNeverAnsweredThenTheFourth: return "three give ups never answered then the fourth";
    case Row::ResetAfterTheGiveUpThenTheNextAnsweredAtOnce: return "reset after the give up then the next answered at once";
    case Row::LinkLostAndFoundAfterTheGiveUpThenTheNextAnsweredAtOnce:
      return "link lost and found after the give up then the next answered at once";
    case Row::ResetAfterTheGiveUpThenLateThenAnotherKind: return "reset after the give up then late then another kind";
    case Row::CardPoweredOffAfterTheGiveUpThenLateThenTheNext:
      return "card powered off after the give up then late then the next";
    case Row::LinkLostAndFoundThenLateWhileAnotherKindWaits: return "link lost and found then late while another kind waits";
    case Row::RefusalAfterTheGiveUpThenTheRealAnswerThenTheNext:
      return "refusal after the give up then the real answer then the next";
    case Row::BusyAfterTheGiveUpThenTheRealAnswerThenTheNext: return "busy after the give up then the real answer then the next";
    case Row::BusyThenTheRealAnswerJustBeforeTheNextOnesFirstResend:
      return "busy then the real answer just before the next ones first resend";
    case Row::LateJustBeforeTheNextOnesFirstResend: return "late just before the next ones first resend";
    case Row::LateJustAfterTheNextOnesFirstResend: return "late just after the next ones first resend";
    case Row::LateCutThenWholeWhileTheNextWaits: return "late answer cut then whole while the next waits";
    case Row::OwnAnswerCutThenWholeToTheResend: return "own answer cut then whole to the resend";
    case Row::OwnAnswerCutThenWholeUnasked: return "own answer cut then whole unasked";
    case Row::NextAskedAtOnceAfterTheGiveUpLateOneSecondIn: return "next asked at once after the give up late one second in";
    case Row::LateTwoSecondsAfterTheGiveUpNextAskedAtThree: return "late two seconds after the give up next asked at three";
    case Row::FirstSendUnheardTheResendAnsweredThenTheNext: return "first send unheard the resend answered then the next";
  }
  return "";
}

using legacy_owed_test::Request;
using namespace legacy_late_answer;

// Four requests of one kind, each answered with bytes of its own, and one of another kind.
template <class Frame>
struct Kind {
  const char* name;
  std::vector<Request<Frame>> ofKind;  // four
  Request<Frame> other;
  std::function<void()> powerOff;  // powers the card off
};

// When the sends of a request that is never answered were heard, and when its time-out was reported, from its ask.
struct Timeline {
  std::vector<Duration> sends;
  Duration giveUp{};
};

// One ending of a request: the lines it may be.
using Ending = std::vector<std::string>;



// Runs one row on `world`, a fresh world with a connected reader; `timeline` is the first request's, measured on a
// world of its own; `owed` (where the controller tells) the answers still owed to the request loaded last.
template <class World, class Answer, class Frame>
void runRow(World& world, Row row, const Kind<Frame>& kind, const Timeline& timeline, const std::function<void()>& reset,
            const std::function<std::size_t()>& owed) {
  auto& rsp = *world.responder;
  const Answer silent{std::nullopt, {}};
  const auto answerEach = [&](const Request<Frame>& r) { rsp.setAnswer(r.id, Answer{0x00, r.answer}); };
  const auto giveUp = [&](const Request<Frame>& r, Duration after) {
    rsp.setAnswer(r.id, silent);
    const int before = world.recorder.countOf(kGiveUp);
    r.ask();
    const bool gaveUp = world.runUntil([&] { return world.recorder.countOf(kGiveUp) > before; }, 60s);
    EXPECT_TRUE(gaveUp) << testing::PrintToString(world.recorder.lines());
    world.runFor(after);
    return gaveUp;
  };
  // Asks a silent request and runs until its first send was heard; returns when it was asked.
  const auto askSilently = [&](const Request<Frame>& r) {
    rsp.setAnswer(r.id, silent);
    const std::size_t before = rsp.countOf(r.id);
    const platform::TimePoint asked = platform::now();
    r.ask();
    EXPECT_TRUE(world.runUntil([&] { return rsp.countOf(r.id) == before + 1; }));
    return asked;
  };
  const auto runTo = [&](platform::TimePoint at) {
    const platform::TimePoint now = platform::now();
    if (at > now) world.runFor(at - now);
  };
  const auto status = [&](const Request<Frame>& r, uint8_t s) { rsp.send({Frame{kAckId, {r.id, s}}}); };
  const auto send = [&](const std::vector<Frame>& frames) { rsp.send(frames); };

  const Request<Frame>& a = kind.ofKind[0];
  const Request<Frame>& b = kind.ofKind[1];
  const Request<Frame>& c = kind.ofKind[2];
  const Request<Frame>& d = kind.ofKind[3];
  const std::vector<Duration>& sends = timeline.sends;
  ASSERT_GE(sends.size(), 3U);
  std::vector<Ending> expected;
  const Request<Frame>* last = &b;
  // The next request of the kind, answered at each send, once the first has ended.
  const auto thenTheNext = [&] {
    ASSERT_TRUE(world.runUntil([&] { return !world.recorder.lines().empty(); }, 60s));
    world.runFor(1s);
    answerEach(b);
    b.ask();
    expected.push_back({b.line});
  };
  // The next request after the given-up one, answered at each send, until both have ended; `sentBefore` is how
  // often it had been sent before.
  const auto askTheNextAfterTheGiveUp = [&](std::size_t& sentBefore) {
    answerEach(b);
    sentBefore = rsp.countOf(b.id);
    b.ask();
    expected = {{kGiveUp}, {b.line}};
    ASSERT_TRUE(world.runUntil([&] { return world.recorder.lines().size() >= 2; }, 60s))
        << testing::PrintToString(world.recorder.lines());
    world.runFor(3s);
  };
  // After a new link nothing is owed: the next request is answered at its first send.
  const auto nothingOwed = [&] {
    if (owed) {
      EXPECT_EQ(owed(), 0U) << "answers still owed after the new link";
    }
    std::size_t before = 0;
    askTheNextAfterTheGiveUp(before);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(rsp.countOf(b.id), before + 1) << "the next request was sent again: an answer of its was taken as owed";
  };

  Duration answerAt{};
  Ending first;
  switch (row) {
    case Row::OneAnswerJustBeforeTheFirstResend: answerAt = sends[1] - kNear; first = {a.line}; break;
    case Row::OneAnswerAtTheFirstResend: answerAt = sends[1]; first = {a.line}; break;
    case Row::OneAnswerJustAfterTheFirstResend: answerAt = sends[1] + kNear; first = {a.line}; break;
    case Row::OneAnswerJustBeforeTheLastResend: answerAt = sends.back() - kNear; first = {a.line}; break;
    case Row::OneAnswerJustAfterTheLastResend: answerAt = sends.back() + kNear; first = {a.line}; break;
    case Row::OneAnswerJustBeforeTheGiveUp: answerAt = timeline.giveUp - kNear; first = {a.line, kGiveUp}; break;
    case Row::OneAnswerAtTheGiveUp: answerAt = timeline.giveUp; first = {a.line, kGiveUp}; break;
    case Row::OneAnswerJustAfterTheGiveUp: answerAt = timeline.giveUp + kNear; first = {kGiveUp}; break;
    default: break;
  }

  switch (row) {
    case Row::OneAnswerJustBeforeTheFirstResend:
    case Row::OneAnswerAtTheFirstResend:
    case Row::OneAnswerJustAfterTheFirstResend:
    case Row::OneAnswerJustBeforeTheLastResend:
    case Row::OneAnswerJustAfterTheLastResend:
    case Row::OneAnswerJustBeforeTheGiveUp:
    case Row::OneAnswerAtTheGiveUp:
    case Row::OneAnswerJustAfterTheGiveUp: {
      const platform::TimePoint asked = askSilently(a);
      runTo(asked + answerAt);
      send(a.answer);
      expected.push_back(first);
      thenTheNext();
      break;
    }
    case Row::EachSendAnsweredJustAfterTheSecondResend: {
      const platform::TimePoint asked = askSilently(a);
      runTo(asked + sends[2] + kNear);
      for (int i = 0; i < 3; ++i) send(a.answer);
      expected.push_back({a.line});
      thenTheNext();
      break;
    }
    case Row::TwoAnswersJustAfterTheGiveUp: {
      const platform::TimePoint asked = askSilently(a);
      runTo(asked + timeline.giveUp + kNear);
      send(a.answer);
      send(a.answer);
      expected.push_back({kGiveUp});
      thenTheNext();
      break;
    }
    case Row::TwoLateAnswersAfterTheNextWentOut:
      if (!giveUp(a, 200ms)) return;
      askSilently(b);
      world.runFor(300ms);
      send(a.answer);
      send(a.answer);
      send(b.answer);
      expected = {{kGiveUp}, {b.line}};
      break;
    case Row::ThreeGiveUpsThenAllLateWhileTheFourthWaits:
      if (!giveUp(a, 200ms) || !giveUp(b, 200ms) || !giveUp(c, 200ms)) return;
      askSilently(d);
      world.runFor(300ms);
      send(a.answer);
      send(b.answer);
      send(c.answer);
      send(d.answer);
      expected = {{kGiveUp}, {kGiveUp}, {kGiveUp}, {d.line}};
      last = &d;
      break;
    case Row::ThreeGiveUpsNeverAnsweredThenTheFourth:
      if (!giveUp(a, 200ms) || !giveUp(b, 200ms) || !giveUp(c, 200ms)) return;
      answerEach(d);
      d.ask();
      expected = {{kGiveUp}, {kGiveUp}, {kGiveUp}, {d.line}};
      last = &d;
      break;
    case Row::ResetAfterTheGiveUpThenTheNextAnsweredAtOnce: {
      // The app's controller reset clears this side only: the reader never hears of it and may still answer what
      // it heard before, so the given-up request's sends stay owed (a reset the reader reports, a power-off or a
      // new link is what forgets them). Order then cannot tell the next request's first answer from a late one of
      // the given-up request: the next request ends with its own answer, at its first send or after one more,
      // never with the given-up one's, and never with an error while the reader answers each of its sends.
      if (!giveUp(a, 200ms)) return;
      reset();
      world.runFor(500ms);
      std::size_t before = 0;
      askTheNextAfterTheGiveUp(before);
      if (testing::Test::HasFatalFailure()) return;
      EXPECT_GE(rsp.countOf(b.id), before + 1);
      EXPECT_LE(rsp.countOf(b.id), before + 2) << "the next request was sent more than once again after the reset";
      break;
    }
    case Row::LinkLostAndFoundAfterTheGiveUpThenTheNextAnsweredAtOnce:
      if (!giveUp(a, 200ms)) return;
      ASSERT_TRUE(world.loseAndFindLink());
      world.runFor(500ms);
      nothingOwed();
      break;
    case Row::ResetAfterTheGiveUpThenLateThenAnotherKind:
      if (!giveUp(a, 200ms)) return;
      reset();
      world.runFor(500ms);
      send(a.answer);
      world.runFor(1s);
      answerEach(kind.other);
      kind.other.ask();
      expected = {{kGiveUp}, {kind.other.line}};
      last = &kind.other;
      break;
    case Row::CardPoweredOffAfterTheGiveUpThenLateThenTheNext: {
      // The card powered off, answered at once; the given-up request's answer comes after that.
      if (!giveUp(a, 200ms)) return;
      const Request<Frame> powerOff{0x28, {Frame{0x29, {0x00}}}, [&] { kind.powerOff(); }, "powerOff 1"};
      answerEach(powerOff);
      powerOff.ask();
      ASSERT_TRUE(world.runUntil([&] { return world.recorder.lines().size() >= 2; }, 30s))
          << testing::PrintToString(world.recorder.lines());
      world.runFor(500ms);
      send(a.answer);
      world.runFor(1s);
      answerEach(b);
      b.ask();
      expected = {{kGiveUp}, {powerOff.line}, {b.line}};
      break;
    }
    case Row::LinkLostAndFoundThenLateWhileAnotherKindWaits:
      if (!giveUp(a, 200ms)) return;
      ASSERT_TRUE(world.loseAndFindLink());
      world.runFor(500ms);
      askSilently(kind.other);
      world.runFor(300ms);
      send(a.answer);
      send(kind.other.answer);
      expected = {{kGiveUp}, {kind.other.line}};
      last = &kind.other;
      break;
    case Row::RefusalAfterTheGiveUpThenTheRealAnswerThenTheNext:
    case Row::BusyAfterTheGiveUpThenTheRealAnswerThenTheNext:
      if (!giveUp(a, 200ms)) return;
      status(a, row == Row::RefusalAfterTheGiveUpThenTheRealAnswerThenTheNext ? kRefused : kNotAvailable);
      world.runFor(100ms);
      send(a.answer);
      expected.push_back({kGiveUp});
      thenTheNext();
      break;
    case Row::BusyThenTheRealAnswerJustBeforeTheNextOnesFirstResend: {
      if (!giveUp(a, 200ms)) return;
      const platform::TimePoint asked = askSilently(b);
      runTo(asked + sends[1] - kNear);
      status(a, kNotAvailable);
      send(a.answer);
      send(b.answer);
      expected = {{kGiveUp}, {b.line}};
      break;
    }
    case Row::LateJustBeforeTheNextOnesFirstResend:
    case Row::LateJustAfterTheNextOnesFirstResend: {
      if (!giveUp(a, 200ms)) return;
      const platform::TimePoint asked = askSilently(b);
      runTo(asked + sends[1] + (row == Row::LateJustBeforeTheNextOnesFirstResend ? -kNear : kNear));
      send(a.answer);
      send(b.answer);
      expected = {{kGiveUp}, {b.line}};
      break;
    }
    case Row::LateCutThenWholeWhileTheNextWaits:
      if (!giveUp(a, 200ms)) return;
      askSilently(b);
      world.runFor(300ms);
      send({a.answer.front()});  // the first part only: the rest was lost on the line
      send(a.answer);
      send(b.answer);
      expected = {{kGiveUp}, {b.line}};
      break;
    case Row::OwnAnswerCutThenWholeToTheResend:
      // The rest of a cut answer may cost the request its answer, never give it another's.
      rsp.queueAnswer(a.id, Answer{0x00, {a.answer.front()}});
      answerEach(a);
      a.ask();
      expected.push_back({a.line, kGiveUp});
      thenTheNext();
      break;
    case Row::OwnAnswerCutThenWholeUnasked:
      // The reader sends its answer again, whole, while the request still waits: it is the request's own.
      askSilently(a);
      world.runFor(300ms);
      send({a.answer.front()});
      world.runFor(300ms);
      send(a.answer);
      answerEach(a);  // a resend, should the request pay one, is answered whole
      expected.push_back({a.line});
      thenTheNext();
      break;
    case Row::NextAskedAtOnceAfterTheGiveUpLateOneSecondIn: {
      if (!giveUp(a, 0ms)) return;
      const platform::TimePoint asked = askSilently(b);
      runTo(asked + 1s);
      send(a.answer);
      send(b.answer);
      expected = {{kGiveUp}, {b.line}};
      break;
    }
    case Row::LateTwoSecondsAfterTheGiveUpNextAskedAtThree:
      if (!giveUp(a, 0ms)) return;
      world.runFor(2s);
      send(a.answer);
      world.runFor(1s);
      answerEach(b);
      b.ask();
      expected = {{kGiveUp}, {b.line}};
      break;
    case Row::FirstSendUnheardTheResendAnsweredThenTheNext:
      rsp.queueAnswer(a.id, silent);
      answerEach(a);
      a.ask();
      expected.push_back({a.line});
      thenTheNext();
      break;
  }
  if (testing::Test::HasFatalFailure()) return;
  // From here on the reader answers each send of the last request at once.
  answerEach(*last);
  world.runUntil([&] { return world.recorder.lines().size() >= expected.size(); }, 60s);
  world.runFor(3s);
  const std::vector<std::string> lines = world.recorder.lines();
  bool asExpected = lines.size() == expected.size();
  for (std::size_t i = 0; asExpected && i < lines.size(); ++i) {
    asExpected = std::find(expected[i].begin(), expected[i].end(), lines[i]) != expected[i].end();
  }
  EXPECT_TRUE(asExpected) << "got " << testing::PrintToString(lines) << "\nexpected (each line one of) "
                          << testing::PrintToString(expected);
}

// ---- DadiDar0 on each link ----

namespace dd = dadidar0_test;
using DdFrame = dd::Frame;

const std::vector<std::string> kAtrs = {"3B0102", "3B0203", "3B0304", "3B0405"};
const std::vector<std::string> kRapdus = {"70035A01019000", "70035A02029000", "70035A03039000", "70035A04049000"};
const std::vector<std::string> kSettings = {"0840", "0124", "0826", "0978"};

template <class Frame, class Make>
std::vector<Request<Frame>> four(const std::vector<std::string>& values, Make make) {
  std::vector<Request<Frame>> out;
  for (const std::string& v : values) out.push_back(make(v));
  return out;
}

std::vector<Kind<DdFrame>> dadiDar0Kinds() {
  const auto off = [] { dd::ctl().powerOffIcc(); };
  return {{"power on", four<DdFrame>(kAtrs, dadiDar0PowerOn), dadiDar0ReadSetting("0555"), off},
          {"APDU", four<DdFrame>(kRapdus, dadiDar0Apdu), dadiDar0ReadSetting("0555"), off},
          {"read setting", four<DdFrame>(kSettings, dadiDar0ReadSetting), dadiDar0PowerOn("3B0909"), off}};
}

// ---- ZodEzire0 on the jack ----

namespace zz = zodezire0_test;
using ZzFrame = zz::ZodEzire0LegacyResponder::Frame;
using ZzAnswer = zz::ZodEzire0LegacyResponder::Answer;

std::vector<Kind<ZzFrame>> zodEzire0Kinds() {
  const auto off = [] { zz::ctl().powerOffIcc(); };
  return {{"power on", four<ZzFrame>(kAtrs, zodEzire0PowerOn), zodEzire0ReadSetting("0555"), off},
          {"APDU", four<ZzFrame>(kRapdus, zodEzire0Apdu), zodEzire0ReadSetting("0555"), off},
          {"read setting", four<ZzFrame>(kSettings, zodEzire0ReadSetting), zodEzire0PowerOn("3B0909"), off}};
}

enum class Reader { DadiDar0Ble, DadiDar0Accessory, DadiDar0Jack, ZodEzire0Jack };
constexpr Reader kReaders[] = {Reader::DadiDar0Ble, Reader::DadiDar0Accessory, Reader::DadiDar0Jack, Reader::ZodEzire0Jack};
const char* nameOf(Reader r) {
  switch (r) {
    case Reader::DadiDar0Ble: return "DadiDar0 BluetoothLE";
    case Reader::DadiDar0Accessory: return "DadiDar0 Accessory";
    case Reader::DadiDar0Jack: return "DadiDar0 Jack";
    case Reader::ZodEzire0Jack: return "ZodEzire0 Jack";
  }
  return "";
}
constexpr int kKinds = 3;
const char* const kKindNames[kKinds] = {"power on", "APDU", "read setting"};

halvek_sim::ReaderLink linkOf(Reader r) {
  return r == Reader::DadiDar0Ble         ? halvek_sim::ReaderLink::Ble
         : r == Reader::DadiDar0Accessory ? halvek_sim::ReaderLink::Accessory
                                          : halvek_sim::ReaderLink::Jack;
}

// When a never-answered request of the kind sends and gives up, on a world of its own (virtual time makes it the
// same on every world).
template <class World, class Answer, class Frame>
Timeline measure(World& world, const Request<Frame>& r) {
  auto& rsp = *world.responder;
  rsp.setAnswer(r.id, Answer{std::nullopt, {}});
  const platform::TimePoint asked = platform::now();
  const std::size_t before = rsp.countOf(r.id);
  Timeline t;
  r.ask();
  while (world.recorder.countOf(kGiveUp) == 0) {
    const std::size_t heard = rsp.countOf(r.id);
    if (!world.runUntil([&] { return rsp.countOf(r.id) > heard || world.recorder.countOf(kGiveUp) > 0; }, 60s)) break;
    if (rsp.countOf(r.id) > heard) t.sends.push_back(platform::now() - asked);
  }
  t.giveUp = platform::now() - asked;
  EXPECT_EQ(rsp.countOf(r.id) - before, t.sends.size());
  return t;
}

Timeline timelineOf(Reader reader, int kind) {
  static std::map<std::pair<Reader, int>, Timeline> known;
  const auto key = std::make_pair(reader, kind);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  Timeline t;
  if (reader == Reader::ZodEzire0Jack) {
    zz::ZodEzire0World world;
    EXPECT_TRUE(world.connected);
    t = measure<zz::ZodEzire0World, ZzAnswer, ZzFrame>(world, zodEzire0Kinds()[kind].ofKind[0]);
  } else {
    dd::DadiDar0World world(linkOf(reader));
    EXPECT_TRUE(world.connected);
    t = measure<dd::DadiDar0World, dd::Answer, DdFrame>(world, dadiDar0Kinds()[kind].ofKind[0]);
  }
  known[key] = t;
  return t;
}

struct Param {
  Reader reader;
  int kind;
  Row row;
};

void playRow(const Param& p) {
  const Timeline timeline = timelineOf(p.reader, p.kind);
  if (testing::Test::HasFailure()) return;
  if (p.reader == Reader::ZodEzire0Jack) {
    const auto kinds = zodEzire0Kinds();
    zz::ZodEzire0World world;
    ASSERT_TRUE(world.connected);
    runRow<zz::ZodEzire0World, ZzAnswer, ZzFrame>(
        world, p.row, kinds[p.kind], timeline, [] { zz::ctl().resetZazEvezov3_EmvSwOldProtocl_MainController(); }, {});
    return;
  }
  const auto kinds = dadiDar0Kinds();
  dd::DadiDar0World world(linkOf(p.reader));
  ASSERT_TRUE(world.connected);
  runRow<dd::DadiDar0World, dd::Answer, DdFrame>(
      world, p.row, kinds[p.kind], timeline, [] { dd::ctl().resetZazEvezov3_PPOldProtocl_MainController(); },
      [] { return dd::ctl().answersOwedToCurrentCommand(); });
}

bool isCutRow(Row r) {
  return r == Row::LateCutThenWholeWhileTheNextWaits || r == Row::OwnAnswerCutThenWholeToTheResend ||
         r == Row::OwnAnswerCutThenWholeUnasked;
}
constexpr int kApdu = 1;  // the only kind answered in numbered parts

// Rows that show an open fault: (reader, kind, row); kind -1: every kind.
struct Open {
  Reader reader;
  int kind;
  Row row;
};
const std::vector<Open> kOpen = {};

bool isOpen(const Param& p) {
  for (const Open& o : kOpen) {
    if (o.reader == p.reader && (o.kind < 0 || o.kind == p.kind) && o.row == p.row) return true;
  }
  return false;
}

std::vector<Param> params(bool open) {
  std::vector<Param> out;
  for (const Reader r : kReaders) {
    for (int kind = 0; kind < kKinds; ++kind) {
      for (const Row row : kRows) {
        if (isCutRow(row) && kind != kApdu) continue;
        const Param p{r, kind, row};
        if (isOpen(p) == open) out.push_back(p);
      }
    }
  }
  return out;
}

std::string paramName(const testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  const std::string name = std::string(nameOf(p.reader)) + " " + kKindNames[p.kind] + " " + nameOf(p.row);
  std::string out;
  for (const char ch : name) {
    const char k = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out;
}

class LegacyLateAnswersSecondReview : public testing::TestWithParam<Param> {};
TEST_P(LegacyLateAnswersSecondReview, EachRequestEndsOnceWithItsOwnAnswerOrTheTimeOut) { playRow(GetParam()); }

// The rows that show an open fault: they run only when asked for.
class OpenLegacyLateAnswersSecondReview : public testing::TestWithParam<Param> {};
TEST_P(OpenLegacyLateAnswersSecondReview, DISABLED_EachRequestEndsOnceWithItsOwnAnswerOrTheTimeOut) { playRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyLateAnswersSecondReview, testing::ValuesIn(params(false)), paramName);
INSTANTIATE_TEST_SUITE_P(Legacy, OpenLegacyLateAnswersSecondReview, testing::ValuesIn(params(true)), paramName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenLegacyLateAnswersSecondReview);

}  // namespace
