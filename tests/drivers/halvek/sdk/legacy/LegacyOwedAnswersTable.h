#pragma once
// A legacy reader answers a request and its resend, and the application asks its next request (the same one again,
// another, the same after a reset, or after the next transaction has started) before, between or after those
// answers: each request must get one result, its own. Shared by the DadiDar0 and ZodEzire0 resend tests, whose
// worlds offer the same calls: one table, one loop. The answers of one kind keep the order of their sends; the next
// request's answer may come before the first one's owed answer only when it is of another kind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace legacy_owed_test {

using namespace std::chrono_literals;

// How the reader answers the first request's sends.
enum class Reader {
  AtOnce,              // before the wait runs out: one send, one answer
  LateBetween,         // both sends answered, the resend's answer before the next request goes out
  LateAfterNext,       // the resend's answer after the next request went out, before that one's answer
  LateNewBytes,        // as LateAfterNext, the card answering the resend anew (another ATR, another R-APDU)
  NextAnsweredFirst,   // the resend's answer after the next request's own answer (another kind only)
  RefusesFirstSend,    // the first send refused (the reader asks for it again), the resend answered at once
  LosesResendsAnswer,  // the resend's answer never comes
  CutsResendsAnswer,   // as LateAfterNext, but only the first part of the resend's answer comes: the rest is lost
};

inline const char* nameOf(Reader r) {
  switch (r) {
    case Reader::AtOnce: return "answered at once";
    case Reader::LateBetween: return "late, the resend's answer before the next request";
    case Reader::LateAfterNext: return "late, the resend's answer after the next request";
    case Reader::LateNewBytes: return "late, the resend answered with new bytes";
    case Reader::NextAnsweredFirst: return "late, the next request answered first";
    case Reader::RefusesFirstSend: return "refuses the first send";
    case Reader::LosesResendsAnswer: return "loses the resend's answer";
    case Reader::CutsResendsAnswer: return "loses all but the first part of the resend's answer";
  }
  return "";
}

// The reader answers the first request's resend only after the next request went out.
inline bool answersTheResendAfterTheNextRequest(Reader r) {
  return r == Reader::LateAfterNext || r == Reader::LateNewBytes || r == Reader::CutsResendsAnswer;
}

inline constexpr Reader kReaders[] = {Reader::AtOnce,        Reader::LateBetween,       Reader::LateAfterNext,
                                      Reader::LateNewBytes,  Reader::NextAnsweredFirst, Reader::RefusesFirstSend,
                                      Reader::LosesResendsAnswer, Reader::CutsResendsAnswer};

// The acknowledgement status with which the reader refuses a send (it could not read it).
inline constexpr uint8_t kRefused = 0xF0;

// A request, the reader's answer to it (one frame, or numbered parts), the answer a card gives when the request is
// sent again (new bytes; empty: the same answer), and the callback line of the first answer.
template <class Frame>
struct Request {
  uint8_t id;
  std::vector<Frame> answer;
  std::function<void()> ask;
  std::string line;
  std::vector<Frame> answerAgain{};
};

template <class Frame>
struct Pair {
  const char* name;
  Request<Frame> first, second;
};

// What the application does between the two requests.
enum class Between {
  Nothing,
  Reset,            // resets the controller
  NextTransaction,  // starts the next transaction, whose card wait the reader answers at once
  PowerOff,         // powers the card off, which the reader answers at once
};

inline const char* nameOf(Between b) {
  switch (b) {
    case Between::Nothing: return "";
    case Between::Reset: return ", reset between";
    case Between::NextTransaction: return ", the next transaction between";
    case Between::PowerOff: return ", power off between";
  }
  return "";
}

// What the application may do between two requests: reset the controller, start the next transaction, power the
// card off.
template <class Frame>
struct Steps {
  std::function<void()> reset;
  Request<Frame> nextTransaction, powerOff;
  // The link may lose a send unheard (the audio jack).
  bool lineMayLose = false;
};

// Runs one row on a fresh world.
template <class World, class Answer, class Frame>
void runRow(World& world, const Request<Frame>& first, const Request<Frame>& second, Reader reader, Between between,
            const Steps<Frame>& steps) {
  auto& rsp = *world.responder;
  const std::vector<Frame>& resendsAnswer = reader == Reader::LateNewBytes && !first.answerAgain.empty()
                                                ? first.answerAgain
                                                : first.answer;
  if (reader == Reader::AtOnce) {
    rsp.setAnswer(first.id, Answer{0x00, first.answer});
    first.ask();
    ASSERT_TRUE(world.waitFor(first.line)) << testing::PrintToString(world.recorder.lines());
    world.runFor(2s);
    EXPECT_EQ(rsp.countOf(first.id), 1U);
  } else if (reader == Reader::RefusesFirstSend) {
    rsp.queueAnswer(first.id, Answer{kRefused, {}});
    rsp.setAnswer(first.id, Answer{0x00, first.answer});
    first.ask();
    ASSERT_TRUE(world.waitFor(first.line)) << testing::PrintToString(world.recorder.lines());
    world.runFor(1s);
    EXPECT_EQ(rsp.countOf(first.id), 2U);
  } else {
    rsp.setAnswer(first.id, Answer{std::nullopt, {}});  // the reader is slow: both sends go out before an answer
    first.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(first.id) == 2; }));
    rsp.send(first.answer);  // the answer to the first send
    ASSERT_TRUE(world.waitFor(first.line)) << testing::PrintToString(world.recorder.lines());
    if (reader == Reader::LateBetween) {
      rsp.send(first.answer);  // the answer to the resend
      world.runFor(1s);
    }
  }
  std::vector<std::string> expected{first.line};
  if (between == Between::Reset) steps.reset();
  if (between == Between::NextTransaction || between == Between::PowerOff) {
    const Request<Frame>& step = between == Between::PowerOff ? steps.powerOff : steps.nextTransaction;
    rsp.setAnswer(step.id, Answer{0x00, step.answer});
    step.ask();
    expected.push_back(step.line);
    ASSERT_TRUE(world.runUntil([&] { return world.recorder.lines().size() >= expected.size(); }))
        << testing::PrintToString(world.recorder.lines());
  }
  expected.push_back(second.line);
  const std::size_t before = rsp.countOf(second.id);
  const bool resendsAnswerLate = reader == Reader::LateAfterNext || reader == Reader::LateNewBytes ||
                                 reader == Reader::NextAnsweredFirst || reader == Reader::CutsResendsAnswer;
  if (resendsAnswerLate) {
    rsp.setAnswer(second.id, Answer{std::nullopt, {}});
    second.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(second.id) == before + 1; }));
    if (reader == Reader::NextAnsweredFirst) {
      rsp.send(second.answer);  // the second request's own answer first
      world.runFor(300ms);
      rsp.send(resendsAnswer);  // then the first request's resend's, still owed
    } else if (reader == Reader::CutsResendsAnswer) {
      rsp.send({resendsAnswer.front()});  // the first part of the resend's answer, the rest lost on the line
      rsp.send(second.answer);            // then the second request's own, whole
    } else {
      rsp.send(resendsAnswer);  // the answer to the first request's resend, still owed
      rsp.send(second.answer);  // then the second request's own
    }
    // From here on the reader answers each send at once (a resend the owed answer cost included).
    rsp.setAnswer(second.id, Answer{0x00, second.answer});
  } else {
    rsp.setAnswer(second.id, Answer{0x00, second.answer});
    second.ask();
  }
  world.runUntil([&] { return world.recorder.lines().size() >= expected.size(); }, 15s);
  world.runFor(3s);
  EXPECT_EQ(world.recorder.lines(), expected);
  // A refused send owes nothing, and the parts of a cut answer end with it: the second request's answer is its
  // own at its first send.
  if (reader == Reader::RefusesFirstSend || reader == Reader::CutsResendsAnswer) {
    EXPECT_EQ(rsp.countOf(second.id), before + 1);
  }
}

// Every pair with every reader (the next request answered first only where it is of another kind), each pair of
// the same request once more after a reset of the controller, and every pair with the next transaction started, or
// the card powered off, between its requests while an answer is still owed. A power off between follows only a
// request of another kind: the reader answers the sends of a kind in order, so it would answer that power off only
// after the first request's owed answer, which these rows send after the second request.
template <class World, class Answer, class Frame>
void runTable(const std::function<std::unique_ptr<World>()>& connect, const std::vector<Pair<Frame>>& pairs,
              const Steps<Frame>& steps) {
  for (const Pair<Frame>& pair : pairs) {
    const bool sameKind = pair.first.id == pair.second.id;
    for (const Reader reader : kReaders) {
      if (reader == Reader::NextAnsweredFirst && sameKind) continue;
      // Only an answer in several parts can be cut.
      if (reader == Reader::CutsResendsAnswer && pair.first.answer.size() < 2) continue;
      for (const Between between : {Between::Nothing, Between::Reset, Between::NextTransaction, Between::PowerOff}) {
        if (between == Between::Reset && (!sameKind || reader == Reader::AtOnce)) continue;
        if (between == Between::NextTransaction && reader == Reader::AtOnce) continue;
        if (between == Between::PowerOff && (reader == Reader::AtOnce || pair.first.id == steps.powerOff.id)) continue;
        // On a line that loses sends, a resend answered only after the power off's result is, in the order of events,
        // the same as a resend the line lost followed by the next request's own answer: nothing tells them apart, and
        // the resend is written off when the power off is answered.
        if (between == Between::PowerOff && steps.lineMayLose && answersTheResendAfterTheNextRequest(reader)) continue;
        SCOPED_TRACE(std::string(pair.name) + ", " + nameOf(reader) + nameOf(between));
        auto world = connect();
        ASSERT_TRUE(world->connected);
        runRow<World, Answer, Frame>(*world, pair.first, pair.second, reader, between, steps);
      }
    }
  }
}

// The same request asked twice and answered alike, the second answer's first copy lost on the line: it reaches this
// side only as the reader's resend (every frame of it marked). The new request and the reader's acknowledgement of
// it lie between the two answers, so the resend repeats nothing this side took last; it is the second answer and
// is decoded.
template <class World, class Answer, class Frame>
void runAnsweredOnlyAsAResend(World& world, const Request<Frame>& request, uint8_t resentMark) {
  auto& rsp = *world.responder;
  rsp.setAnswer(request.id, Answer{0x00, request.answer});
  request.ask();
  ASSERT_TRUE(world.waitFor(request.line)) << testing::PrintToString(world.recorder.lines());
  world.runFor(1s);
  std::vector<Frame> onlyTheResend = request.answer;
  for (Frame& f : onlyTheResend) f.status = resentMark;
  rsp.setAnswer(request.id, Answer{0x00, onlyTheResend});
  request.ask();
  world.runUntil([&] { return world.recorder.lines().size() >= 2; }, 5s);
  world.runFor(1s);
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{request.line, request.line}));
  EXPECT_EQ(rsp.countOf(request.id), 2U);
}

}  // namespace legacy_owed_test
