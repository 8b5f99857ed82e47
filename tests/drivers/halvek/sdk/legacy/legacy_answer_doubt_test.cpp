// The legacy answer record after a given-up request's late answer, while the next request of its kind waits: the
// next answer of the kind is in doubt (the given-up request's second answer looks like the waiting one's own), the
// waiting request does not take it, and takes the answer that comes after its next send went out. The doubt lasts
// no longer than a send is owed. Times are made up here, on a fixed origin: the record reads no clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/halvek/sdk/legacy/LegacyRepeatRule.h"

namespace {

using namespace std::chrono_literals;
using drennik::legacy_repeat::AnswerRecord;
using Answer = AnswerRecord::Answer;
using Line = AnswerRecord::Line;

constexpr uint8_t kPowerOn = 0x27;
constexpr uint8_t kSetting = 0x49;
constexpr int kGivenUpSends = 8;

// What happens after the late answer, in order.
enum class Step {
  AnswerOfTheKind,   // the reader sends an answer of the waiting request's kind
  AnswerOfAnother,   // the reader sends an answer of another kind
  WaitingSends,      // the waiting request goes out once more
  PastTheBound,      // time passes beyond the longest a send is owed
};

const char* nameOf(Answer a) {
  switch (a) {
    case Answer::NotOwed: return "not owed";
    case Answer::Result: return "result";
    case Answer::Again: return "dropped";
  }
  return "";
}

struct Case {
  const char* name;
  Line line;
  std::vector<Step> steps;
  std::vector<std::string> expected;  // one per answer step
};

// A power on gives up unanswered (all its sends went out), the next power on goes out once, and a late answer of
// the given-up one comes, whole.
struct Fixture {
  AnswerRecord record;
  platform::TimePoint t{};

  explicit Fixture(Line line) {
    record.commandLoaded(kPowerOn);
    for (int i = 0; i < kGivenUpSends; ++i) record.sent(tick(1s), line);
    record.gaveUp();
    record.commandLoaded(kPowerOn);
    record.sent(tick(200ms), line);
    EXPECT_EQ(record.take(kPowerOn, tick(300ms)), Answer::Again) << "the late answer is the given-up request's";
  }
  platform::TimePoint tick(platform::Duration d) { return t += d; }
};

TEST(LegacyAnswerDoubt, TheNextAnswerOfTheKindWaitsForASendAfterTheLateOne) {
  const std::vector<Case> cases = {
      {"in doubt, then taken after the resend", Line::Delivers,
       {Step::AnswerOfTheKind, Step::WaitingSends, Step::AnswerOfTheKind},
       {"dropped", "result"}},
      {"on the jack too", Line::MayLose,
       {Step::AnswerOfTheKind, Step::WaitingSends, Step::AnswerOfTheKind},
       {"dropped", "result"}},
      {"every answer before the resend is in doubt", Line::Delivers,
       {Step::AnswerOfTheKind, Step::AnswerOfTheKind, Step::WaitingSends, Step::AnswerOfTheKind},
       {"dropped", "dropped", "result"}},
      {"an answer of another kind leaves the doubt", Line::Delivers,
       {Step::AnswerOfAnother, Step::AnswerOfTheKind, Step::WaitingSends, Step::AnswerOfTheKind},
       {"not owed", "dropped", "result"}},
      {"the doubt ends with the bound of an owed send", Line::Delivers,
       {Step::PastTheBound, Step::AnswerOfTheKind},
       {"result"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.line);
    std::vector<std::string> got;
    for (const Step s : c.steps) {
      switch (s) {
        case Step::AnswerOfTheKind: got.push_back(nameOf(f.record.take(kPowerOn, f.tick(10ms)))); break;
        case Step::AnswerOfAnother: got.push_back(nameOf(f.record.take(kSetting, f.tick(10ms)))); break;
        case Step::WaitingSends: f.record.sent(f.tick(1s), c.line); break;
        case Step::PastTheBound: f.tick(AnswerRecord::kOwedFor + 1s); break;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

// An answer in doubt stands for one of two sends, the given-up request's or the waiting one's: once the resend is
// answered nothing more is owed, so the next request of the kind takes its own first answer.
TEST(LegacyAnswerDoubt, NothingOwedOnceTheResendIsAnswered) {
  Fixture f(Line::Delivers);
  EXPECT_EQ(f.record.take(kPowerOn, f.tick(10ms)), Answer::Again);
  f.record.sent(f.tick(1s), Line::Delivers);
  EXPECT_EQ(f.record.take(kPowerOn, f.tick(10ms)), Answer::Result);
  EXPECT_EQ(f.record.owedToCurrent(), 0U);
  f.record.commandLoaded(kPowerOn);
  f.record.sent(f.tick(1s), Line::Delivers);
  EXPECT_EQ(f.record.take(kPowerOn, f.tick(10ms)), Answer::Result);
}

// A new request loaded while the doubt stands is not in doubt: the doubt was the waiting request's.
TEST(LegacyAnswerDoubt, ANewRequestEndsTheDoubt) {
  Fixture f(Line::Delivers);
  f.record.commandLoaded(kPowerOn);
  f.record.sent(f.tick(200ms), Line::Delivers);
  EXPECT_EQ(f.record.owedToCurrent(), 1U);
  // The first owed send of the kind is the replaced request's: the answer goes to it, by order.
  EXPECT_EQ(f.record.take(kPowerOn, f.tick(10ms)), Answer::Again);
  EXPECT_EQ(f.record.take(kPowerOn, f.tick(10ms)), Answer::Result);
}

}  // namespace
