// The simulated back end: virtual time, deterministic interleaving, and every blocking primitive handing control
// back to the scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

// For a test that holds a lock across a sleep on purpose, to see the hand-over under it: the lock rule reports the
// sleep, as in the field, rather than aborting, and the report is kept off the output.
class HoldsALockAcrossASleep {
 public:
  HoldsALockAcrossASleep() {
    // Switched off from construction on, so an instance is declared before the Simulation: it is
    // then destroyed after it, and the rule stays lenient until the simulated threads are gone.
    setLockRuleAborts(false);
    detail::forgetLockRuleReports();
  }
  // Sets the rule back to aborting whatever it was before, so two of these must not overlap: the
  // first destroyed would end the leniency for both.
  ~HoldsALockAcrossASleep() { setLockRuleAborts(true); }
  bool reported() const { return console_.contains("(sleepFor)"); }

 private:
  // A member, so the capture is in place before the constructor's body runs and lasts until after
  // the destructor's.
  ConsoleCapture console_;
};

TEST(Scheduler, SixtySecondDelayedCallFiresAtExactlySixtySecondsInAnInstant) {
  const auto realStart = std::chrono::steady_clock::now();
  Simulation sim(1);
  std::optional<Duration> firedAt;
  std::optional<Duration> workerFiredAt;
  Thread worker("timerThread");
  worker.start();
  mainQueue().asyncAfter(60s, [&] { firedAt = sim.elapsed(); });
  worker.runLoop().postAfter(60s, [&] { workerFiredAt = sim.elapsed(); });

  // Stops one second short of the due time; the run after it ends at exactly 60 s, so work due at
  // the very end of a run must still be part of that run.
  sim.runFor(59s);
  EXPECT_FALSE(firedAt);
  EXPECT_FALSE(workerFiredAt);
  sim.runFor(1s);
  ASSERT_TRUE(firedAt);
  ASSERT_TRUE(workerFiredAt);
  EXPECT_EQ(*firedAt, 60s);
  EXPECT_EQ(*workerFiredAt, 60s);
  EXPECT_EQ(sim.elapsed(), 60s);
  // Measured on the real steady clock, unlike the other times here: a minute of virtual time must
  // cost less than a real second.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
}

// A few threads that post to each other, sleep, contend for a mutex and wait on a queue; returns the trace.
std::vector<std::string> runScenario(uint64_t seed, std::size_t traceLimit = Simulation::kDefaultTraceLimit) {
  Simulation sim(seed);
  sim.setTraceLimit(traceLimit);
  Mutex mutex;
  std::vector<std::string> order;
  BlockingQueue<int> queue;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<Thread>("worker" + std::to_string(i), [&, i] {
      for (int round = 0; round < 5; ++round) {
        {
          std::lock_guard<Mutex> guard(mutex);
          order.push_back(std::to_string(i) + ":" + std::to_string(round));
        }
        // Half the rounds sleep, and by different amounts, so the threads drift apart: worker 0
        // sleeps 10 ms in rounds 0, 2 and 4, worker 3 sleeps 40 ms in rounds 1 and 3.
        if (round % 2 == i % 2) sleepFor(std::chrono::milliseconds(10 * (i + 1)));
        queue.put(i);
        mainQueue().async([&sim, i] { sim.mark("main got " + std::to_string(i)); });
      }
    }));
  }
  for (auto& t : threads) t->start();
  int taken = 0;
  // The predicate also does the consuming: each time it is evaluated it drains what has arrived,
  // until all 4 x 5 = 20 values are taken.
  sim.runUntil([&] {
    while (queue.tryTake()) ++taken;
    return taken == 20;
  });
  // The last value may be taken before the main queue has run the marks posted after it; the extra
  // second lets them into the trace.
  sim.runFor(1s);
  for (auto& t : threads) t->join();
  std::vector<std::string> trace = sim.trace();
  // The result is the trace, then the 20 lock-order lines, then one digest line. The trace-limit
  // test counts back from the end by that layout, so a change here must change its constant of 21
  // too.
  trace.insert(trace.end(), order.begin(), order.end());
  trace.push_back(std::to_string(sim.traceDigest()));
  return trace;
}

TEST(Scheduler, SameSeedGivesTheSameTrace) {
  const auto first = runScenario(42);
  const auto second = runScenario(42);
  EXPECT_EQ(first, second);
  ASSERT_GT(first.size(), 20u);
  // The seed does steer the interleaving.
  bool anyDiffers = false;
  // One differing seed is enough, so the search stops at the first; two seeds may happen to
  // interleave alike.
  for (uint64_t seed = 1; seed < 6 && !anyDiffers; ++seed) anyDiffers = runScenario(seed) != first;
  EXPECT_TRUE(anyDiffers);
}

TEST(Scheduler, TraceLimitKeepsTheFirstLinesAndADigestOfAll) {
  constexpr std::size_t kOrderAndDigest = 21;  // the scenario's 20 order lines and its digest follow the trace
  const auto full = runScenario(42);
  // This counts events only while the scenario stays under the default limit, since a cut trace
  // carries one extra line that sums up the rest.
  const std::size_t events = full.size() - kOrderAndDigest;
  ASSERT_GT(events, 10u);
  // With a limit of 10, ten lines are kept and the summary is at index 10; with 0 nothing is kept
  // and the summary comes first.
  for (const std::size_t limit : {std::size_t{10}, std::size_t{0}}) {
    SCOPED_TRACE(limit);
    const auto limited = runScenario(42, limit);
    ASSERT_EQ(limited.size(), limit + 1 + kOrderAndDigest);
    EXPECT_TRUE(std::equal(limited.begin(), limited.begin() + static_cast<std::ptrdiff_t>(limit), full.begin()));
    EXPECT_EQ(limited[limit], "... " + std::to_string(events - limit) + " more events");
    // Same interleaving, same digest: the limit changes what is kept, never what runs.
    EXPECT_TRUE(std::equal(limited.end() - kOrderAndDigest, limited.end(), full.end() - kOrderAndDigest));
  }
}

TEST(Scheduler, CancelByKeyAndCancelAllForATarget) {
  Simulation sim(2);
  int a = 0, b = 0, other = 0, keyless = 0;
  Thread thread("sendAndDecodeThread");
  thread.start();
  RunLoop& loop = thread.runLoop();
  // The addresses are the identities here. Both values are 0, so a comparison by value would mix
  // the two targets up and the counts below would be wrong.
  const int targetA = 0, targetB = 0;
  loop.postAfter(1s, [&] { ++a; }, {&targetA, "retry"});
  loop.postAfter(2s, [&] { ++a; }, {&targetA, "retry"});
  loop.postAfter(1s, [&] { ++other; }, {&targetA, "probe"});
  loop.postAfter(1s, [&] { ++b; }, {&targetB, "retry"});
  loop.postAfter(1s, [&] { ++b; }, {&targetB, "probe"});
  loop.postAfter(1s, [&] { ++keyless; });

  EXPECT_TRUE(loop.hasPending({&targetA, "retry"}));
  // Two entries share this key and both go; the probe on the same target stays, because both
  // target and name must match.
  EXPECT_EQ(loop.cancel({&targetA, "retry"}), 2u);
  EXPECT_FALSE(loop.hasPending({&targetA, "retry"}));
  // Matches by target alone, so the retry and the probe of this target go together.
  EXPECT_EQ(loop.cancelAll(&targetB), 2u);
  EXPECT_EQ(loop.cancel({}), 0u);  // a keyless entry is never cancelled by key
  sim.runFor(5s);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(keyless, 1);
}

// Work that ran is no longer pending under its key, and only what is left is cancelled; a key can be used again.
TEST(Scheduler, CancelSeesOnlyWorkNotYetRun) {
  Simulation sim(22);
  RunLoop& loop = RunLoop::main();
  const int target = 0;
  int ran = 0;
  loop.postAfter(1s, [&] { ++ran; }, {&target, "retry"});
  loop.postAfter(3s, [&] { ran += 10; }, {&target, "retry"});
  loop.postAfter(1s, [&] { ran += 100; }, {&target, "probe"});
  // The clock is at 2 s: the two entries due at 1 s have run (1 + 100), the one due at 3 s has
  // not.
  sim.runFor(2s);
  EXPECT_EQ(ran, 101);
  EXPECT_FALSE(loop.hasPending({&target, "probe"}));
  EXPECT_TRUE(loop.hasPending({&target, "retry"}));
  EXPECT_EQ(loop.cancelAll(&target), 1u);
  EXPECT_EQ(loop.cancel({&target, "retry"}), 0u);
  // Due at 3 s, the same moment as the entry just cancelled. If that one still ran, the sum at the
  // end would be 1111 instead of 1101.
  loop.postAfter(1s, [&] { ran += 1000; }, {&target, "retry"});
  EXPECT_TRUE(loop.hasPending({&target, "retry"}));
  sim.runFor(2s);
  EXPECT_EQ(ran, 1101);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(Scheduler, CancelFromInsideWorkDueAtTheSameTime) {
  Simulation sim(3);
  int ran = 0;
  const int target = 0;
  // Posted first, so it runs first of the two due at 1 s. The second is already due by then, and
  // cancelling must still reach it.
  mainQueue().asyncAfter(1s, [&] { RunLoop::main().cancelAll(&target); });
  RunLoop::main().postAfter(1s, [&] { ++ran; }, {&target, "later"});
  sim.runFor(2s);
  EXPECT_EQ(ran, 0);
}

TEST(Scheduler, NestedRunUntilInsidePostedWork) {
  Simulation sim(4);
  Thread worker("sendAndDecodeThread");
  worker.start();
  bool reply = false;
  bool sideWorkRan = false;
  std::optional<Duration> spinEnded;
  bool spinResult = false;
  mainQueue().async([&] {
    // Ask the worker, then spin the main loop until its reply lands (as code waiting for a reader reply does).
    worker.runLoop().postAfter(2s, [&] { mainQueue().async([&] { reply = true; }); });
    mainQueue().asyncAfter(1s, [&] { sideWorkRan = true; });
    // The spin serves the main loop from inside a piece of that loop's own work: the side work at
    // 1 s and the reply at 2 s both run while this block is still on the stack. The deadline is an
    // absolute time, 10 s away.
    spinResult = RunLoop::current().runUntil([&] { return reply; }, TimePoint(sim.now() + 10s));
    spinEnded = sim.elapsed();
  });
  // Shorter than the spin's 10 s deadline, so a spin that missed the reply would still be going
  // here and leave its end time unset.
  sim.runFor(3s);
  EXPECT_TRUE(spinResult);
  EXPECT_TRUE(sideWorkRan);
  ASSERT_TRUE(spinEnded);
  EXPECT_EQ(*spinEnded, 2s);
}

TEST(Scheduler, NestedRunUntilGivesUpAtItsDeadline) {
  Simulation sim(5);
  bool result = true;
  std::optional<Duration> endedAt;
  mainQueue().async([&] {
    // A plain duration counts from now. The condition never holds and nothing else is due, so only
    // the deadline can end the spin.
    result = RunLoop::current().runUntil([] { return false; }, 1400ms);
    endedAt = sim.elapsed();
  });
  sim.runFor(5s);
  EXPECT_FALSE(result);
  ASSERT_TRUE(endedAt);
  EXPECT_EQ(*endedAt, 1400ms);
}

TEST(Scheduler, RunUntilSeesStateChangedByAnotherThreadWithoutAPost) {
  Simulation sim(6);
  std::atomic<bool> flag{false};
  Thread worker("worker", [&] {
    sleepFor(750ms);
    // Nothing is posted to the main loop, so the waiting side has to look at its condition again
    // after another thread has run, not only after work of its own.
    flag = true;
  });
  worker.start();
  EXPECT_TRUE(sim.runUntil([&] { return flag.load(); }, 10s));
  EXPECT_EQ(sim.elapsed(), 750ms);
  // Starts at 750 ms, where the first wait ended, and uses up its whole 2 s: 2750 ms.
  EXPECT_FALSE(sim.runUntil([] { return false; }, 2s));
  EXPECT_EQ(sim.elapsed(), 2750ms);
}

TEST(Scheduler, TimedTakeWakesAtItsDeadline) {
  Simulation sim(7);
  BlockingQueue<int> queue;
  std::optional<Duration> emptyAt;
  std::optional<int> second;
  std::optional<Duration> secondAt;
  Thread consumer("consumer", [&] {
    if (!queue.take(1400ms)) emptyAt = sim.elapsed();
    // Begins at 1400 ms, when the first take gave up, so its own deadline is 11.4 s; the put at 3
    // s must wake it long before that.
    second = queue.take(10s);
    secondAt = sim.elapsed();
  });
  consumer.start();
  mainQueue().asyncAfter(3s, [&] { queue.put(7); });
  sim.runFor(5s);
  ASSERT_TRUE(emptyAt);
  EXPECT_EQ(*emptyAt, 1400ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 7);
  EXPECT_EQ(*secondAt, 3s);
}

TEST(Scheduler, EndlessWorkerLoopDoesNotStopTheTestFromFinishing) {
  int polls = 0;
  BlockingQueue<int> queue;  // outlives the threads that wait on it
  std::unique_ptr<Thread> swallowing;  // outlives the simulation, which must stop its thread anyway
  {
    Simulation sim(8);
    // Both flavours: a detached thread and a Thread object that outlives nothing.
    detach(
        [&] {
          for (;;) {
            if (!queue.take(300ms)) ++polls;
          }
        },
        "readerPoll");
    swallowing = std::make_unique<Thread>("swallowing", [&] {
      for (;;) {
        try {
          // The simulation's end reaches the thread through this sleep. If the handler below
          // matched that unwind, the loop would start over and the thread would never finish.
          sleepFor(1s);
        } catch (const std::exception&) {
          // Must not swallow the simulation's unwind.
        }
      }
    });
    swallowing->start();
    sim.runFor(3s);
  }
  // Time-outs at 300 ms, 600 ms and so on up to 3 s make ten, the last exactly at the end of the
  // run. The simulation is gone by now, so no thread is still counting.
  EXPECT_EQ(polls, 10);
  EXPECT_TRUE(swallowing->isFinished());
}

TEST(Scheduler, ManySimulationsOneAfterAnother) {
  for (int i = 0; i < 30; ++i) {
    Simulation sim(static_cast<uint64_t>(i));
    SerialQueue queue("serial");
    int value = 0;
    queue.asyncAfter(10ms, [&] { value = 1; });
    // Still asleep for most of an hour when the simulation ends, so each round also checks that a
    // sleeping thread does not hold up the end or spill into the next round.
    detach([] { sleepFor(1h); }, "sleeper");
    sim.runFor(20ms);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sim.elapsed(), 20ms);
  }
}

TEST(Scheduler, ConditionLockHandsOverByCondition) {
  HoldsALockAcrossASleep onPurpose;
  Simulation sim(9);
  enum { kEmpty = 0, kFull = 1 };
  ConditionLock lock(kEmpty);
  std::vector<int> received;
  int slot = 0;
  Thread producer("producer", [&] {
    for (int i = 1; i <= 3; ++i) {
      // Waits for the lock to be free and its condition to be this value, then holds it. Each side
      // unlocks with the value the other waits for, so the slot is never overwritten before it is
      // read.
      lock.lockWhenCondition(kEmpty);
      sleepFor(100ms);
      slot = i;
      lock.unlockWithCondition(kFull);
    }
  });
  Thread consumer("consumer", [&] {
    for (int i = 0; i < 3; ++i) {
      lock.lockWhenCondition(kFull);
      received.push_back(slot);
      lock.unlockWithCondition(kEmpty);
    }
  });
  producer.start();
  consumer.start();
  sim.runFor(1s);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(lock.condition(), kEmpty);
  EXPECT_TRUE(onPurpose.reported());

  // A timed lock gives up at its deadline when the condition never comes.
  std::optional<bool> got;
  std::optional<Duration> at;
  Thread waiter("waiter", [&] {
    // The consumer left the condition at empty and nobody sets it to full again, so only the
    // deadline can end this wait.
    got = lock.lockWhenCondition(kFull, now() + 2s);
    at = sim.elapsed();
  });
  waiter.start();
  sim.runFor(3s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(*at, 3s);  // started at 1 s
}

TEST(Scheduler, OperationQueueRunsInOrderCancelsQueuedAndWaits) {
  Simulation sim(10);
  std::vector<int> ran;
  {
    OperationQueue queue("ops");
    queue.setMaxConcurrentOperationCount(1);
    for (int i = 0; i < 5; ++i) {
      queue.addOperation([&, i] {
        sleepFor(100ms);
        ran.push_back(i);
      });
    }
    sim.runFor(250ms);  // two done, the third running
    // At 250 ms the third operation is halfway through its sleep. Cancelling drops the two still
    // queued but lets the running one finish, which is why the wait below ends at 300 ms.
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(sim.elapsed(), 300ms);
    EXPECT_EQ(queue.operationCount(), 0u);
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // Concurrent: four sleeps of 1 s finish together.
  OperationQueue pool("pool");
  pool.setMaxConcurrentOperationCount(4);
  std::atomic<int> done{0};
  // The clock already stands at 300 ms, so the pool is timed from here. Run one at a time, the
  // four would take 4 s.
  const TimePoint start = sim.now();
  for (int i = 0; i < 4; ++i) pool.addOperation([&] {
      sleepFor(1s);
      ++done;
    });
  pool.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(sim.now() - start, 1s);
}

TEST(Scheduler, RepeatingAndOneShotTimers) {
  Simulation sim(11);
  // A baseline, so that the checks below count only the timers this test makes.
  const std::size_t timersBefore = Timer::liveCount();
  std::vector<Duration> fires;
  std::shared_ptr<Timer> repeating;
  int oneShot = 0;
  mainQueue().async([&] {
    repeating = Timer::scheduled(1s, true, [&](Timer&) { fires.push_back(sim.elapsed()); });
    // The returned pointer is dropped: the run loop alone keeps the timer alive until it fires.
    // Inside its callback it already counts as invalid.
    Timer::scheduled(2500ms, false, [&](Timer& t) {
      ++oneShot;
      EXPECT_FALSE(t.isValid());
    });
  });
  sim.runFor(3500ms);
  EXPECT_EQ(fires, (std::vector<Duration>{1s, 2s, 3s}));
  EXPECT_EQ(oneShot, 1);
  EXPECT_EQ(Timer::liveCount(), timersBefore + 1);  // the one-shot is gone once it has fired
  ASSERT_TRUE(repeating);
  EXPECT_TRUE(repeating->isValid());
  EXPECT_EQ(repeating->timeInterval(), 1s);
  repeating->invalidate();
  EXPECT_FALSE(repeating->isValid());
  sim.runFor(5s);
  EXPECT_EQ(fires.size(), 3u);
  EXPECT_EQ(oneShot, 1);
  repeating.reset();
  EXPECT_EQ(Timer::liveCount(), timersBefore);  // invalidated: its run loop no longer holds it

  // A timer that stops itself from its callback.
  int count = 0;
  Thread thread("timerThread");
  thread.start();
  // Posted rather than called directly, because a timer is armed on the loop of the thread that
  // schedules it.
  thread.runLoop().post([&] {
    Timer::scheduled(120ms, true, [&](Timer& t) {
      // Fires at 120, 240 and 360 ms after it is made and then stops itself, although the run goes
      // on for 2 s.
      if (++count == 3) t.invalidate();
    });
  });
  sim.runFor(2s);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Timer::liveCount(), timersBefore);
}

TEST(Scheduler, ExternalWorkHoldsVirtualTimeUntilItsPostArrives) {
  Simulation sim(12);
  bool delayedRan = false;
  bool replied = false;
  mainQueue().asyncAfter(1s, [&] { delayedRan = true; });
  auto token = std::make_shared<ExternalWork>();
  std::thread foreign([&replied, token]() mutable {
    std::this_thread::sleep_for(30ms);  // real I/O, off the simulation
    mainQueue().async([&replied] { replied = true; });
    // Must come after the post. Released first, the clock would be free to jump to the delayed
    // work at 1 s before the reply was queued.
    token->release();
  });
  // Drops the main thread's share, leaving the foreign thread's copy as the one that keeps the
  // clock held.
  token.reset();
  EXPECT_TRUE(sim.runUntil([&] { return replied; }, 60s));
  EXPECT_EQ(sim.elapsed(), 0s);
  EXPECT_FALSE(delayedRan);
  foreign.join();
  sim.runFor(1s);
  EXPECT_TRUE(delayedRan);
}

TEST(Scheduler, SerialQueueSyncMutexAndSleepsAdvanceOnlyVirtualTime) {
  HoldsALockAcrossASleep onPurpose;
  Simulation sim(13);
  SerialQueue queue("serial");
  Mutex mutex;
  int counter = 0;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<Thread>("adder" + std::to_string(i), [&] {
      for (int k = 0; k < 50; ++k) {
        std::lock_guard<Mutex> guard(mutex);
        const int read = counter;
        // Sleeps at k = 0, 10, 20, 30 and 40, between reading the counter and writing it back:
        // without the mutex, other threads would read the same value and additions would be lost.
        // The sleeps cannot overlap, so 4 threads x 5 x 1 ms gives 20 ms.
        if (k % 10 == 0) sleepFor(1ms);  // hold the lock across a hand-over
        counter = read + 1;
      }
    }));
    threads.back()->start();
  }
  // No run call is needed: the main thread's join hands control to the scheduler, which moves the
  // clock while the adders work.
  for (auto& t : threads) t->join();
  EXPECT_EQ(counter, 200);
  EXPECT_EQ(sim.elapsed(), 20ms);
  EXPECT_TRUE(onPurpose.reported());

  std::string where;
  EXPECT_EQ(queue.sync([&] { where = Thread::currentName(); }), WaitResult::done);
  EXPECT_EQ(where, "serial");
  EXPECT_TRUE(isMainThread());
  EXPECT_EQ(Thread::currentName(), "main");
  // An exception thrown by the work on the queue's thread comes out of the caller's sync.
  EXPECT_THROW((void)queue.sync([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(Scheduler, SourcesRunOnTheirLoopAndCoalesce) {
  Simulation sim(14);
  Thread thread("streamThread");
  thread.start();
  int calls = 0;
  std::string ranOn;
  auto source = thread.runLoop().addSource([&] {
    ++calls;
    ranOn = Thread::currentName();
  });
  source->signal();
  // Signalled again before the loop has had a chance to run, so both signals are served by one
  // call.
  source->signal();
  sim.runFor(1ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ranOn, "streamThread");
  source->signal();
  sim.runFor(1ms);
  EXPECT_EQ(calls, 2);
  source->invalidate();
  source->signal();
  sim.runFor(1ms);
  EXPECT_EQ(calls, 2);
}

TEST(Scheduler, WallClockFollowsVirtualTime) {
  Simulation sim(15);
  EXPECT_EQ(wallNow(), Simulation::defaultWallTime());
  EXPECT_EQ(now(), TimePoint{});
  const WallTime newYear = WallTime(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
  // Moves only the wall clock. The monotonic clock keeps counting from the simulation's start, as
  // the last check shows with 10 s.
  sim.setWallTime(newYear - 5s);
  sim.runFor(10s);
  EXPECT_EQ(wallNow(), newYear + 5s);
  EXPECT_EQ(Clock::current().now(), TimePoint(10s));
}

TEST(Scheduler, ThreadCancelEndsItsRunLoopAndJoinWaits) {
  Simulation sim(16);
  Thread thread("perform");
  thread.start();
  int ran = 0;
  thread.runLoop().post([&] { ++ran; });
  sim.runFor(1ms);
  EXPECT_TRUE(thread.isExecuting());
  thread.cancel();
  thread.join();
  EXPECT_TRUE(thread.isFinished());
  EXPECT_EQ(ran, 1);

  bool sawCancel = false;
  Thread looping("looping", [&] {
    while (!Thread::currentIsCancelled()) sleepFor(100ms);
    sawCancel = true;
  });
  looping.start();
  sim.runFor(1s);
  // The thread sees this only when its current 100 ms sleep is over, so the join has to let
  // virtual time pass until then.
  looping.cancel();
  looping.join();
  EXPECT_TRUE(sawCancel);
}

TEST(Scheduler, GlobalQueueRunsWorkOffTheMainThread) {
  Simulation sim(17);
  std::atomic<int> done{0};
  std::atomic<bool> onMain{false};
  for (int i = 0; i < 8; ++i) globalQueue().async([&] {
      if (isMainThread()) onMain = true;
      sleepFor(10ms);
      ++done;
    });
  globalQueue().asyncAfter(1s, [&] { ++done; });
  // Eight pieces of 10 ms on four workers take two rounds, 20 ms. The ninth, due at 1 s, is still
  // waiting and runs in the second that follows.
  EXPECT_TRUE(sim.runUntil([&] { return done == 8; }));
  EXPECT_EQ(sim.elapsed(), 20ms);  // four workers
  EXPECT_FALSE(onMain);
  sim.runFor(1s);
  EXPECT_EQ(done.load(), 9);
}

TEST(Scheduler, MutexHeldByAForeignThreadHoldsVirtualTime) {
  Simulation sim(18);
  Mutex mutex;
  std::atomic<bool> held{false};
  // A plain standard thread, unknown to the scheduler, holding a platform mutex for 20 ms of real
  // time.
  std::thread foreign([&] {
    std::lock_guard<Mutex> guard(mutex);
    held = true;
    std::this_thread::sleep_for(20ms);
  });
  while (!held) std::this_thread::yield();
  std::optional<Duration> gotAt;
  Thread locker("locker", [&] {
    std::lock_guard<Mutex> guard(mutex);
    gotAt = sim.elapsed();
  });
  locker.start();
  // The locker is blocked and nothing else is due, so the clock could jump the full second. It
  // must stay at 0 until the foreign thread unlocks, or the locker would record a later time.
  sim.runFor(1s);
  foreign.join();
  ASSERT_TRUE(gotAt);
  EXPECT_EQ(*gotAt, 0s);
}

TEST(SchedulerDeathTest, ADeadlockIsReportedInsteadOfHanging) {
  // This style runs the test binary anew for the child process instead of carrying on from a bare
  // fork, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Simulation sim(19);
        BlockingQueue<int> queue;
        Thread stuck("stuck", [&] { queue.take(); });
        stuck.start();
        stuck.join();
      },
      "deadlock");
}

}  // namespace
}  // namespace platform
