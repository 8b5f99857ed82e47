// The exchange record: the controller state read off it, and a command that waits only with its time-out.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Exchange.h"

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

}  // namespace
