// The exchange record: the controller state read off it, and a command that waits only with its time-out.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Exchange.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_OwedAnswers.h"

namespace {

using drennik::ZazEvezov3_Exchange;
using drennik::ZazEvezov3_TimerRecord;
using X = ZazEvezov3_Exchange;

ZazEvezov3_TimerRecord timer(double seconds) {
  ZazEvezov3_TimerRecord t;
  t.TimerDict_maxResendCount = 4;
  t.TimerDict_maxSecondToWait = seconds;
  return t;
}

// A command goes out: it waits (state 2, or 3 printing) only on a running time-out; without one the controller is
// Idle, whatever the command.
TEST(ZazEvezovExchangeRecord, ACommandWaitsOnlyOnItsTimeout) {
  struct Case {
    bool armed, waits, printing;
    int state;
    bool waiting;
  };
  for (const Case c : {Case{true, true, false, X::kWaiting, true}, Case{true, true, true, X::kPrinting, true},
                       Case{true, false, false, X::kIdle, false}, Case{false, true, false, X::kIdle, false},
                       Case{false, true, true, X::kIdle, false}}) {
    X x;
    x.setState(X::kIdle);
    if (c.armed) x.arm(timer(2.0));
    x.sent(c.waits, c.printing);
    EXPECT_EQ(x.state(), c.state);
    EXPECT_EQ(x.isWaiting(), c.waiting);
    EXPECT_EQ(x.armed(), c.armed);
  }
}

// Asking for state 2 or 3 with no time-out running gives that state with no command waiting (a link coming up,
// a reader pairing). With one running, the command waits on it.
TEST(ZazEvezovExchangeRecord, WaitingByNameNeedsARunningTimeout) {
  for (const int state : {X::kWaiting, X::kPrinting}) {
    X x;
    x.setState(state);
    EXPECT_EQ(x.state(), state);
    EXPECT_FALSE(x.isWaiting());
    EXPECT_FALSE(x.armed());
  }

  X y;
  y.setState(X::kUninitialized);
  y.arm(timer(1.0));
  y.setState(X::kWaiting);
  EXPECT_TRUE(y.isWaiting());
  // Going Idle by name keeps the time-out running (it then guards no command).
  y.setState(X::kIdle);
  EXPECT_EQ(y.state(), X::kIdle);
  EXPECT_TRUE(y.armed());
}

// Stopping the time-out ends a wait, unless a frame is being handled: then the wait is held and resumes on the
// same deadline when the frame leaves it alone; a resend queued meanwhile, a new time-out or Idle move it on.
TEST(ZazEvezovExchangeRecord, StoppingTheTimeoutEndsOrHoldsTheWait) {
  const auto waiting = [] {
    X x;
    x.arm(timer(2.0));
    x.sent(true, false);
    return x;
  };
  {
    X x = waiting();
    x.stopTimer(3);
    EXPECT_EQ(x.state(), X::kIdle);
    EXPECT_FALSE(x.armed());
  }
  {
    X x = waiting();
    x.beginFrame();
    x.stopTimer(3);
    EXPECT_EQ(x.state(), X::kWaiting);
    EXPECT_FALSE(x.armed());
    const auto held = x.endFrame();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->sendsLeft, 3);
    EXPECT_DOUBLE_EQ(held->waiting.timer.TimerDict_maxSecondToWait, 2.0);
    EXPECT_TRUE(x.isWaiting());
    EXPECT_TRUE(x.armed());
  }
  {
    X x = waiting();
    x.beginFrame();
    x.stopTimer(3);
    x.queueSend();
    EXPECT_EQ(x.state(), X::kWaiting);
    EXPECT_FALSE(x.endFrame().has_value());
    EXPECT_FALSE(x.armed());
    x.arm(timer(2.0));  // the queued send goes out with its time-out
    EXPECT_TRUE(x.isWaiting());
    // Stopped outside a frame, the wait ends; a send queued afterwards waits only once it arms its time-out.
    x.stopTimer(2);
    x.queueSend();
    EXPECT_EQ(x.state(), X::kIdle);
  }
  {
    X x = waiting();
    x.beginFrame();
    x.stopTimer(3);
    x.setState(X::kIdle);
    EXPECT_FALSE(x.endFrame().has_value());
    EXPECT_EQ(x.state(), X::kIdle);
    EXPECT_FALSE(x.armed());
  }
  {
    // A frame taken in while another is handled: the wait is resolved when the outer frame ends.
    X x = waiting();
    x.beginFrame();
    x.beginFrame();
    x.stopTimer(1);
    EXPECT_FALSE(x.endFrame().has_value());
    EXPECT_TRUE(x.endFrame().has_value());
    EXPECT_TRUE(x.isWaiting());
  }
}

// The record of what the reader owes, by order alone: steps "L<k>" load a command answered by k ("L-" one with no
// answer; "I<k>" one the reader answers at once, whatever it works on, as it does the init handshake), "S" one send of it over a line that may lose it (the jack), "s" one over a link that delivers it, "N"
// the reader refuses that send, "T" its sends run out unanswered (taken as lost), "G" its sends run out unanswered
// over a link that may still bring their answers (its wait 10 s), "X" the controller is reset, "C"
// the link goes down or comes up anew, "w" 11 s pass, "W" 31 s pass, and "<k>=R", "<k>=D", "<k>=-" an
// answer of kind k that must be the result of the command under way, dropped, or owed to nothing. Each case is what the reader does, worked out by hand from its order of sends.
TEST(ZazEvezovOwedAnswers, AnswersGoToTheOldestOwedSendOfTheirKind) {
  using Owed = drennik::ZazEvezov3_OwedAnswers<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"each send owes one answer; the first is the result, one more than sent is dropped",
       {"La", "S", "S", "a=R", "a=D", "a=D"}},
      {"the resend's answer after the same command again goes to the resend (new bytes or not)",
       {"La", "S", "S", "a=R", "La", "S", "a=D", "a=R"}},
      {"the resend's answer after the next command's goes to the resend",
       {"La", "S", "S", "a=R", "Lb", "S", "b=R", "a=D"}},
      {"a refused send owes nothing", {"La", "S", "N", "S", "a=R", "La", "S", "a=R"}},
      {"a lost answer costs the next command of its kind a resend", {"La", "S", "S", "a=R", "La", "S", "a=D", "S", "a=R"}},
      {"a send never answered owes nothing once a later command has its result (a jack reader that missed one send)",
       {"La", "S", "S", "a=R", "Lb", "S", "b=R", "La", "S", "a=R"}},
      {"a resend of an answered command that the link delivered stays owed past another kind's result (a slow card "
       "answering the resend after the next transaction's card wait): the same command's own answer comes after it",
       {"La", "s", "s", "a=R", "Lb", "s", "b=R", "La", "s", "a=D", "a=R"}},
      {"a command never answered owes nothing once a later command has its result, on any link",
       {"La", "s", "Lb", "s", "b=R", "La", "s", "a=R"}},
      {"two reads in a row, each command sent twice and answered once: the second read's answers are its results",
       {"La", "S", "S", "a=R", "Lb", "S", "S", "b=R", "La", "S", "a=R", "Lb", "S", "b=R"}},
      {"a command replaced before its answer takes none", {"La", "S", "S", "Lb", "S", "a=D", "a=D", "b=R", "a=D"}},
      {"a command with no answer of its own ends the wait of the one before", {"La", "S", "L-", "S", "a=D"}},
      {"sends that ran out unanswered are owed nothing", {"La", "S", "S", "S", "S", "T", "La", "S", "a=R"}},
      {"with a later command of its kind run out unanswered, a replaced command's send is owed nothing",
       {"La", "S", "La", "S", "S", "T", "La", "S", "a=R", "a=D"}},
      {"a command of another kind running out leaves an earlier send owed",
       {"La", "S", "Lb", "S", "T", "La", "S", "a=D", "a=R"}},
      {"a late answer of a replaced command's send is dropped while another kind is under way",
       {"La", "S", "La", "S", "T", "Lb", "S", "a=D", "b=R"}},
      {"sends are owed for 30 s", {"La", "S", "S", "a=R", "W", "La", "S", "a=R"}},
      {"an answer of a kind nobody asked for", {"La", "S", "b=-", "a=R"}},
      {"the command under way takes its answer though every send was refused", {"La", "S", "N", "a=R"}},
      {"a command that gave up takes no late answer, on any line", {"La", "S", "S", "G", "a=D"}},
      {"a command that gave up takes no late answer, on any line (delivered)", {"La", "s", "s", "G", "a=D"}},
      {"sends the link delivered stay owed after the give-up: their late answers go to them, not to the next "
       "command of their kind",
       {"La", "s", "s", "s", "s", "G", "La", "s", "a=D", "a=D", "a=D", "a=D", "a=R"}},
      {"so do sends over a line that may lose them: a reader that heard them answers them late, in order",
       {"La", "S", "S", "G", "La", "S", "a=D", "a=D", "a=R"}},
      {"they stay owed past another kind's result (its order says nothing of theirs)",
       {"La", "s", "s", "G", "Lb", "s", "b=R", "La", "s", "a=D", "a=D", "a=R"}},
      {"on the jack, past the init handshake's answer (answered at once, it says nothing of the reader's turn)",
       {"La", "S", "S", "G", "Ib", "S", "b=R", "La", "S", "a=D", "a=D", "a=R"}},
      {"but a result in turn after the give-up says the jack's sends still owed were never heard",
       {"La", "S", "S", "G", "Lb", "S", "b=R", "La", "S", "a=R", "a=D"}},
      {"a reset ends the commands never answered: the next command's answer is its own",
       {"La", "s", "s", "s", "s", "G", "X", "La", "s", "a=R"}},
      {"a reset ends a command still waiting", {"La", "s", "s", "X", "La", "s", "a=R", "a=D"}},
      {"a reset leaves an answered command's delivered resend owed", {"La", "s", "s", "a=R", "X", "La", "s", "a=D", "a=R"}},
      {"a link gone or come up anew leaves nothing owed", {"La", "s", "s", "a=R", "C", "La", "s", "a=R"}},
      {"a command the reader answers at once (a transaction's start) is answered before anything heard after it: "
       "its resend still owed when a later command has its result was never heard (the reader was silent at the "
       "first send and answered the resend), and the next of its kind takes its own answer",
       {"Ia", "s", "s", "a=R", "Lb", "s", "b=R", "Ia", "s", "a=R"}},
      {"until then its resend is owed", {"Ia", "s", "s", "a=R", "Ia", "s", "a=D", "a=R"}},
      {"nor to a command that gave up: a late answer of its that comes anyway is dropped, the next command's is its own",
       {"La", "s", "s", "G", "C", "a=D", "a=D", "Lb", "s", "a=D", "b=R"}},
      {"sends that gave up stay owed past a wait without an answer (a card slower than the time-out)",
       {"La", "s", "s", "G", "w", "La", "s", "a=D", "a=D", "a=R"}},
      {"on the jack too", {"La", "S", "S", "G", "w", "La", "S", "a=D", "a=D", "a=R"}},
      {"two give-ups in a row: both commands' late answers go to them, in order, on the jack too",
       {"La", "S", "S", "G", "La", "S", "S", "G", "La", "S", "a=D", "a=D", "a=D", "a=D", "a=R"}},
      {"after a late answer of a command that gave up, its other sends are owed for less than a wait (the reader "
       "answers what it heard of them in turn): the next command's resend is answered its own",
       {"La", "s", "s", "s", "G", "La", "s", "a=D", "w", "s", "a=R"}},
      {"on the jack too", {"La", "S", "S", "S", "G", "La", "S", "a=D", "w", "S", "a=R"}},
      {"that late answer may have been the next command's first send's: with the next command answered at its "
       "resend, only one of those two sends can still be owed, and the command after it takes its own first answer",
       {"La", "s", "s", "s", "G", "La", "s", "a=D", "w", "s", "a=R", "La", "s", "a=R", "La", "s", "a=R"}},
      {"on the jack too", {"La", "S", "S", "S", "G", "La", "S", "a=D", "w", "S", "a=R", "La", "S", "a=R"}},
      {"with every send of the given-up command answered late, the next command's resend is still owed",
       {"La", "s", "s", "G", "La", "s", "a=D", "a=D", "s", "a=R", "La", "s", "a=D", "a=R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owed owed;
    platform::TimePoint now{};
    for (const std::string& step : c.steps) {
      now += std::chrono::seconds(1);
      if (step[0] == 'L') {
        owed.commandLoaded(step == "L-" ? std::string() : step.substr(1));
      } else if (step[0] == 'I') {
        owed.commandLoaded(step.substr(1), Owed::Turn::AtOnce);
      } else if (step == "S") {
        owed.sent(now);
      } else if (step == "s") {
        owed.sent(now, Owed::Line::Delivers);
      } else if (step == "N") {
        owed.refused();
      } else if (step == "T") {
        owed.timedOut();
      } else if (step == "G") {
        owed.gaveUp(now, std::chrono::seconds(10));
      } else if (step == "X") {
        owed.reset();
      } else if (step == "C") {
        owed.linkChanged();
      } else if (step == "w") {
        now += std::chrono::seconds(11);
      } else if (step == "W") {
        now += std::chrono::seconds(31);
      } else {
        const Owed::Answer expected = step[2] == 'R' ? Owed::Answer::Result
                                      : step[2] == 'D' ? Owed::Answer::Again
                                                       : Owed::Answer::NotOwed;
        EXPECT_EQ(owed.isOwedToAnswered(step.substr(0, 1), now), expected == Owed::Answer::Again) << step;
        EXPECT_EQ(owed.take(step.substr(0, 1), now), expected) << step;
      }
    }
  }
}

}  // namespace
