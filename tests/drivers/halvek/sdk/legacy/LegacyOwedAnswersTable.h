#pragma once
// A slow legacy reader answers a request and its resend, each answer a new frame, and the application asks its next
// request before, between or after those answers: each request must get one result, its own. Shared by the
// DadiDar0 and ZodEzire0 resend tests, whose worlds offer the same calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace legacy_owed_test {

using namespace std::chrono_literals;

enum class Timing { BeforeTheResend, Between, AfterTheNextCommand, ResendsAnswerLost };

inline const char* nameOf(Timing t) {
  switch (t) {
    case Timing::BeforeTheResend:
      return "before the resend";
    case Timing::Between:
      return "between";
    case Timing::AfterTheNextCommand:
      return "after the next command";
    case Timing::ResendsAnswerLost:
      return "resend's answer lost";
  }
  return "";
}

inline constexpr Timing kTimings[] = {Timing::BeforeTheResend, Timing::Between, Timing::AfterTheNextCommand,
                                      Timing::ResendsAnswerLost};

// A request, the reader's one-frame answer to it and the callback line that answer gives.
template <class Frame>
struct Request {
  uint8_t id;
  Frame answer;
  std::function<void()> ask;
  std::string line;
};

// Runs one row on a fresh world. The reader answers the first request's sends in order, late; the answer to its
// resend comes before the second request goes out, after it went out (before the second request's own answer), or
// never. The second request is answered once for each of its sends.
template <class World, class Answer, class Frame>
void runRow(World& world, const Request<Frame>& first, const Request<Frame>& second, Timing timing) {
  auto& rsp = *world.responder;
  if (timing == Timing::BeforeTheResend) {
    rsp.setAnswer(first.id, Answer{0x00, {first.answer}});
    first.ask();
    ASSERT_TRUE(world.waitFor(first.line)) << testing::PrintToString(world.recorder.lines());
    world.runFor(2s);
    EXPECT_EQ(rsp.countOf(first.id), 1U);
  } else {
    rsp.setAnswer(first.id, Answer{std::nullopt, {}});  // the reader is slow: both sends go out before an answer
    first.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(first.id) == 2; }));
    rsp.send({first.answer});  // the answer to the first send
    ASSERT_TRUE(world.waitFor(first.line)) << testing::PrintToString(world.recorder.lines());
    if (timing == Timing::Between) {
      rsp.send({first.answer});  // the answer to the resend
      world.runFor(1s);
    }
  }
  const std::size_t before = rsp.countOf(second.id);
  if (timing == Timing::AfterTheNextCommand) {
    rsp.setAnswer(second.id, Answer{std::nullopt, {}});
    second.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(second.id) == before + 1; }));
    rsp.send({first.answer});   // the answer to the first request's resend, still owed
    rsp.send({second.answer});  // then the second request's own
  } else {
    rsp.setAnswer(second.id, Answer{0x00, {second.answer}});
    second.ask();
  }
  world.runUntil([&] { return world.recorder.lines().size() >= 2; }, 10s);
  world.runFor(3s);
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{first.line, second.line}));
}

}  // namespace legacy_owed_test
