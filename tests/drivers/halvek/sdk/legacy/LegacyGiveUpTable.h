#pragma once
// A legacy reader stays silent through every send of a request, the request gives up with its time-out error, and
// the reader's answer comes late or never: before the give-up, right after it, after the next request went out,
// after that request's own answer; once, once more as the reader's own resend, cut after its first part, or as a
// refusal or a busy status in place of an answer. Then the application asks the next request: of the same kind, of
// another kind, after a reset of the controller, or after the link was lost and found again (those two also while
// the silent request still waits for the answer to its last send). Each request ends once: the silent one with its answer if
// it came before the give-up, else with the time-out error alone (or not at all when the reset or the lost link
// ended it); the next with its own answer, never the late one. A reset stays on this side, so the reader may still
// answer what it was sent; a lost link carries nothing sent before it, so after it the next request owes its answer
// to nothing older and takes the answer to its first send. Shared by the DadiDar0 and ZodEzire0 resend tests: one
// table, one loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"

namespace legacy_giveup_test {

using namespace std::chrono_literals;
using legacy_owed_test::Request;

// What the reader does about the silent request.
enum class Late {
  BeforeGiveUp,      // answers after its last send, before its time-out runs out
  AfterGiveUp,       // answers right after the give-up, before the next request
  AfterNextSent,     // answers after the next request went out, before that request's answer
  AfterNextAnswer,   // answers after the next request's own answer (another kind only)
  AgainAsItsResend,  // answers after the next request went out, then sends its last frame again marked as resent
  Cut,               // after the next request went out, only the first part of its answer comes
  Never,             // never answers
  Refuses,           // after the give-up, refuses the last send (it could not read it) instead of answering
  Busy,              // after the give-up, says the command is not available now instead of answering
};

inline const char* nameOf(Late l) {
  switch (l) {
    case Late::BeforeGiveUp: return "answered just before the give-up";
    case Late::AfterGiveUp: return "answered right after the give-up";
    case Late::AfterNextSent: return "answered after the next request went out";
    case Late::AfterNextAnswer: return "answered after the next request's own answer";
    case Late::AgainAsItsResend: return "answered after the next request went out, then that answer resent";
    case Late::Cut: return "the first part of its answer after the next request went out";
    case Late::Never: return "never answered";
    case Late::Refuses: return "refused after the give-up";
    case Late::Busy: return "busy after the give-up";
  }
  return "";
}

inline constexpr Late kLates[] = {Late::BeforeGiveUp, Late::AfterGiveUp,      Late::AfterNextSent,
                                  Late::AfterNextAnswer, Late::AgainAsItsResend, Late::Cut,
                                  Late::Never,        Late::Refuses,          Late::Busy};

// What the application does next.
enum class Next {
  SameKind,
  OtherKind,
  ResetThenSameKind,
  LinkLossThenSameKind,
  ResetWhileWaitingThenSameKind,
  LinkLossWhileWaitingThenSameKind,
};

inline constexpr Next kNexts[] = {Next::SameKind,
                                  Next::OtherKind,
                                  Next::ResetThenSameKind,
                                  Next::LinkLossThenSameKind,
                                  Next::ResetWhileWaitingThenSameKind,
                                  Next::LinkLossWhileWaitingThenSameKind};

[[nodiscard]] constexpr bool isWhileWaiting(Next n) {
  return n == Next::ResetWhileWaitingThenSameKind || n == Next::LinkLossWhileWaitingThenSameKind;
}


inline const char* nameOf(Next n) {
  switch (n) {
    case Next::SameKind: return "the same request next";
    case Next::OtherKind: return "another request next";
    case Next::ResetThenSameKind: return "a reset, then the same request";
    case Next::LinkLossThenSameKind: return "the link lost and found, then the same request";
    case Next::ResetWhileWaitingThenSameKind: return "a reset while it waits, then the same request";
    case Next::LinkLossWhileWaitingThenSameKind: return "the link lost and found while it waits, then the same request";
  }
  return "";
}

// A silent request, how many times it goes out before the give-up, the same request asked again (answered with
// other bytes, so that a late answer given to it shows), and a request of another kind.
template <class Frame>
struct Kind {
  const char* name;
  Request<Frame> request;
  int sends;
  Request<Frame> again;
  Request<Frame> other;
};

// The controller's side of a row: its time-out line, how to reset it, and how the reader's refusal and busy status
// look on the line. The world loses its link and finds it again (`loseAndFindLink`).
template <class Frame>
struct Controller {
  std::string giveUpLine;
  std::function<void()> reset;
  std::function<Frame(uint8_t request, uint8_t status)> ack;
};

inline constexpr uint8_t kRefused = 0xF0;
inline constexpr uint8_t kNotAvailable = 0xF1;

template <class Frame>
std::vector<Frame> markedResent(std::vector<Frame> frames, uint8_t mark) {
  for (Frame& f : frames) f.status = mark;
  return frames;
}

// Runs one row on a fresh world.
template <class World, class Answer, class Frame>
void runRow(World& world, const Kind<Frame>& kind, Late late, Next next, const Controller<Frame>& controller,
            uint8_t resentMark) {
  auto& rsp = *world.responder;
  const Request<Frame>& first = kind.request;
  const Request<Frame>& second = next == Next::OtherKind ? kind.other : kind.again;
  rsp.setAnswer(first.id, Answer{std::nullopt, {}});  // silent: no acknowledgement, no answer
  first.ask();
  std::vector<std::string> expected;
  if (isWhileWaiting(next)) {
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(first.id) == static_cast<std::size_t>(kind.sends); }, 30s));
    world.runFor(300ms);  // it waits for the answer to its last send
    // A reset ends the request at once, with no report. A link that came back may carry the request's last sends,
    // which then give up as usual (a jack pulled out ends it at once, with no report too).
    if (next == Next::ResetWhileWaitingThenSameKind) controller.reset();
    if (next == Next::LinkLossWhileWaitingThenSameKind) {
      ASSERT_TRUE(world.loseAndFindLink());
      world.runUntil([&] { return world.recorder.has(controller.giveUpLine); }, 30s);
    }
    if (world.recorder.has(controller.giveUpLine)) expected.push_back(controller.giveUpLine);
  } else if (late == Late::BeforeGiveUp) {
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(first.id) == static_cast<std::size_t>(kind.sends); }, 30s));
    world.runFor(300ms);  // every wait is most of a second or more: the last has not run out
    rsp.send(first.answer);
    ASSERT_TRUE(world.waitFor(first.line, 5s)) << testing::PrintToString(world.recorder.lines());
    expected.push_back(first.line);
  } else {
    ASSERT_TRUE(world.waitFor(controller.giveUpLine, 30s)) << testing::PrintToString(world.recorder.lines());
    EXPECT_EQ(rsp.countOf(first.id), static_cast<std::size_t>(kind.sends));
    expected.push_back(controller.giveUpLine);
  }
  if (late == Late::AfterGiveUp) rsp.send(first.answer);
  if (late == Late::Refuses || late == Late::Busy) {
    rsp.send({controller.ack(first.id, late == Late::Refuses ? kRefused : kNotAvailable)});
  }
  world.runFor(1s);
  if (next == Next::ResetThenSameKind) controller.reset();
  if (next == Next::LinkLossThenSameKind) {
    ASSERT_TRUE(world.loseAndFindLink());
  }
  world.runFor(500ms);
  if (isWhileWaiting(next)) world.runFor(2s);

  expected.push_back(second.line);
  const std::size_t before = rsp.countOf(second.id);
  const bool afterNextSent = late == Late::AfterNextSent || late == Late::AfterNextAnswer ||
                             late == Late::AgainAsItsResend || late == Late::Cut;
  if (afterNextSent) {
    rsp.setAnswer(second.id, Answer{std::nullopt, {}});
    second.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(second.id) == before + 1; }));
    if (late == Late::AfterNextAnswer) {
      rsp.send(second.answer);
      world.runFor(300ms);
      rsp.send(first.answer);
    } else if (late == Late::Cut) {
      rsp.send({first.answer.front()});
      rsp.send(second.answer);
    } else {
      rsp.send(first.answer);
      // The reader missed this side's acknowledgement of the answer's last frame: it sends that frame again.
      if (late == Late::AgainAsItsResend) rsp.send(markedResent(std::vector<Frame>{first.answer.back()}, resentMark));
      rsp.send(second.answer);
    }
    // From here on the reader answers each send at once.
    rsp.setAnswer(second.id, Answer{0x00, second.answer});
  } else {
    rsp.setAnswer(second.id, Answer{0x00, second.answer});
    second.ask();
  }
  world.runUntil([&] { return world.recorder.lines().size() >= expected.size(); }, 30s);
  world.runFor(3s);
  EXPECT_EQ(world.recorder.lines(), expected);
  // Nothing sent over the lost link is owed: the next request takes the answer to its first send.
  if (next == Next::LinkLossThenSameKind && !afterNextSent) {
    EXPECT_EQ(rsp.countOf(second.id), before + 1) << "the next request was sent again";
  }
}

// Which reader behaviours a next step is tried with. A lost link carries nothing sent before it, so after one the
// reader's late answer can only have come before it; while the request still waits only a silent reader leaves it
// waiting, and after a reset (which the reader never hears) its late answer may still come after the next request.
[[nodiscard]] constexpr bool applies(Late late, Next next, bool answerInParts) {
  if (late == Late::AfterNextAnswer && next != Next::OtherKind) return false;
  if (late == Late::Cut && !answerInParts) return false;
  const bool afterNextSent = late == Late::AfterNextSent || late == Late::AfterNextAnswer ||
                             late == Late::AgainAsItsResend || late == Late::Cut;
  if (next == Next::LinkLossThenSameKind) return !afterNextSent;
  if (next == Next::LinkLossWhileWaitingThenSameKind) return late == Late::Never;
  if (next == Next::ResetWhileWaitingThenSameKind) return late == Late::Never || afterNextSent;
  return true;
}

// Every kind with every reader and every next step; the next request's answer can come before the late one only
// when it is of another kind, and only an answer in parts can be cut.
template <class World, class Answer, class Frame>
void runTable(const std::function<std::unique_ptr<World>()>& connect, const std::vector<Kind<Frame>>& kinds,
              const Controller<Frame>& controller, uint8_t resentMark) {
  for (const Kind<Frame>& kind : kinds) {
    for (const Late late : kLates) {
      for (const Next next : kNexts) {
        if (!applies(late, next, kind.request.answer.size() >= 2)) continue;
        SCOPED_TRACE(std::string(kind.name) + ", " + nameOf(late) + ", " + nameOf(next));
        auto world = connect();
        ASSERT_TRUE(world->connected);
        runRow<World, Answer, Frame>(*world, kind, late, next, controller, resentMark);
      }
    }
  }
}

}  // namespace legacy_giveup_test
