// The lock rule: a thread that waits on another while holding a platform mutex is stopped at the wait, loudly,
// whether or not this run would have frozen (this binary, like every test binary of the tree but
// lock_rule_field_default_test, aborts on it; the installed libraries only report it, see tests/install). Real back
// end, but for a simulated thread's sleep and a foreign thread's sleep, which can only freeze under a simulation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

// A recursive mutex taken twice and a lock taken by a try inside an assertion are beyond the compiler's lock
// checks: the counting is checked here at run time instead.
void countHeldLocks() NO_THREAD_SAFETY_ANALYSIS {
  Mutex a;
  RecursiveMutex r;
  EXPECT_EQ(heldLockCount(), 0);
  {
    MutexLock la(a);
    EXPECT_EQ(heldLockCount(), 1);
    RecursiveMutexLock l1(r);
    RecursiveMutexLock l2(r);  // a recursive mutex held twice is one lock held
    EXPECT_EQ(heldLockCount(), 2);
    // Another thread holds nothing of ours.
    int other = -1;
    std::thread t([&] { other = heldLockCount(); });
    t.join();
    EXPECT_EQ(other, 0);
  }
  EXPECT_EQ(heldLockCount(), 0);
  ASSERT_TRUE(a.try_lock());
  EXPECT_EQ(heldLockCount(), 1);
  a.unlock();
  {
    MutexLock la(a);
    std::thread t([&] {
      EXPECT_FALSE(a.try_lock());  // a failed try takes nothing
      EXPECT_EQ(heldLockCount(), 0);
    });
    t.join();
  }
  EXPECT_EQ(heldLockCount(), 0);
}

TEST(HeldLocks, EachThreadCountsTheMutexesItHolds) { countHeldLocks(); }

TEST(HeldLocks, ATakenConditionLockCountsAsHeld) {
  ConditionLock condition(0);
  condition.lock();
  EXPECT_EQ(heldLockCount(), 1);
  condition.unlockWithCondition(1);
  EXPECT_EQ(heldLockCount(), 0);
  ASSERT_TRUE(condition.lockWhenCondition(1, now() + std::chrono::seconds(1)));
  EXPECT_EQ(heldLockCount(), 1);
  condition.unlock();
  ASSERT_TRUE(condition.tryLock());
  EXPECT_EQ(heldLockCount(), 1);
  condition.unlock();
  EXPECT_EQ(heldLockCount(), 0);
}

TEST(HeldLocks, AConditionWaitKeepsTheCount) {
  Mutex m;
  ConditionVariable cv;
  bool ready = false;
  Thread notifier("notifier", [&] {
    MutexLock l(m);
    ready = true;
    cv.notifyAll();
  });
  std::unique_lock<Mutex> lock(m);
  notifier.start();
  cv.wait(lock, [&] { return ready; });
  EXPECT_EQ(heldLockCount(), 1);
  lock.unlock();
  EXPECT_EQ(heldLockCount(), 0);
  notifier.join();
}

TEST(HeldLocks, WaitsWithoutALockHeldPass) {
  ASSERT_TRUE(lockRuleAborts()) << "the tests run with a broken lock rule aborting";
  Thread worker("worker");
  worker.start();
  int ran = 0;
  EXPECT_EQ(worker.runLoop().postAndWait([&] { ++ran; }), WaitResult::done);
  SerialQueue queue("queue");
  EXPECT_EQ(queue.sync([&] { ++ran; }), WaitResult::done);
  OperationQueue operations;
  operations.addOperation([&] { ++ran; });
  operations.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(globalQueue().sync([&] { ++ran; }), WaitResult::done);
  worker.cancel();
  worker.join();
  // A thread may join itself (it returns at once) with a lock held: nothing is waited for.
  Mutex m;
  Thread* selfPointer = nullptr;
  Thread self("self", [&] {
    MutexLock l(m);
    selfPointer->join();
    ++ran;
  });
  selfPointer = &self;
  self.start();
  self.join();
  // A pass over what is due now waits for nothing, so it may run under a lock.
  {
    MutexLock l(m);
    (void)RunLoop::current().runOnce(platform::now());
  }
  Thread body("body", [&] { ++ran; });
  body.start();
  body.join();
  // A one-time initialiser may wait on other threads: callOnce holds no lock of its own while it runs.
  OnceFlag once;
  callOnce(once, [&] {
    EXPECT_EQ(globalQueue().sync([&] { ++ran; }), WaitResult::done);
    Thread helper("helper", [&] { ++ran; });
    helper.start();
    helper.join();
  });
  callOnce(once, [&] { ran += 100; });
  // Timed waits end by themselves: a lock may be held across them.
  {
    MutexLock l(m);
    BlockingQueue<int> queue;
    EXPECT_EQ(queue.take(std::chrono::milliseconds(1)), std::nullopt);
    ConditionLock condition(0);
    EXPECT_FALSE(condition.lockWhenCondition(1, now() + std::chrono::milliseconds(1)));
    ++ran;
  }
  EXPECT_EQ(ran, 9);
}

TEST(HeldLocks, ConcurrentCallOnceCallersWaitForTheOneRun) {
  OnceFlag once;
  Mutex m;
  ConditionVariable cv;
  bool entered = false;  // guarded by m
  bool release = false;  // guarded by m
  int runs = 0;
  Thread first("first", [&] {
    callOnce(once, [&] {
      std::unique_lock<Mutex> l(m);
      entered = true;
      cv.notifyAll();
      cv.wait(l, [&] { return release; });
      ++runs;
    });
  });
  first.start();
  {
    std::unique_lock<Mutex> l(m);
    cv.wait(l, [&] { return entered; });
  }
  bool secondReturned = false;
  Thread second("second", [&] {
    callOnce(once, [&] { ++runs; });
    MutexLock l(m);
    secondReturned = true;
  });
  second.start();
  {
    MutexLock l(m);
    EXPECT_FALSE(secondReturned);
    release = true;
  }
  cv.notifyAll();
  first.join();
  second.join();
  EXPECT_TRUE(secondReturned);
  EXPECT_EQ(runs, 1);
  // An initialiser that throws leaves the flag for the next caller.
  OnceFlag retried;
  EXPECT_THROW(callOnce(retried, [] { throw std::runtime_error("first try"); }), std::runtime_error);
  callOnce(retried, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

using HeldLocksDeathTest = ::testing::Test;

// A death test's child that never reaches its abort (a broken check lets the wait go on, and the wait never ends) is
// ended by an alarm instead: its death then says nothing of the rule, so the test fails within seconds rather than
// hang until CTest gives up on it.
constexpr unsigned kDeathBoundSeconds = 30;
void failFastIfItHangs() { alarm(kDeathBoundSeconds); }

TEST_F(HeldLocksDeathTest, AWaitOnAnotherThreadWithALockHeldAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto waitWithLockHeld = [](auto wait) {
    return [wait] {
      failFastIfItHangs();
      Mutex m;
      MutexLock l(m);
      wait();
    };
  };
  EXPECT_DEATH(waitWithLockHeld([] {
                 Thread worker("worker");
                 worker.start();
                 (void)worker.runLoop().postAndWait([] {});
               })(),
               "lock rule broken: .*RunLoop::postAndWait");
  EXPECT_DEATH(waitWithLockHeld([] {
                 SerialQueue queue("queue");
                 (void)queue.sync([] {});
               })(),
               "lock rule broken: .*RunLoop::postAndWait");
  EXPECT_DEATH(waitWithLockHeld([] {
                 OperationQueue operations;
                 operations.waitUntilAllOperationsAreFinished();
               })(),
               "OperationQueue::waitUntilAllOperationsAreFinished");
  EXPECT_DEATH(waitWithLockHeld([] { (void)globalQueue().sync([] {}); })(), "lock rule broken: .*DispatchQueue::sync");
  // A join is refused whether or not the thread has ended already: the next run it may not have.
  EXPECT_DEATH(
      [] {
        failFastIfItHangs();
        Thread worker("worker", [] {
          Mutex m;
          MutexLock l(m);
          sleepFor(std::chrono::milliseconds(1));
        });
        worker.start();
        worker.join();
      }(),
      "lock rule broken: thread \"worker\" .*sleepFor");
  EXPECT_DEATH(
      [] {
        failFastIfItHangs();
        sim::Simulation simulation;
        Thread worker("simulated", [] {
          Mutex m;
          MutexLock l(m);
          sleepUntil(now() + std::chrono::seconds(1));
        });
        worker.start();
        simulation.runFor(std::chrono::seconds(2));
      }(),
      "lock rule broken: .*sleepFor");
  // A condition wait gives back only the lock it is kept under: the notifier may want the other one.
  EXPECT_DEATH(waitWithLockHeld([] {
                 Mutex inner;
                 ConditionVariable cv;
                 bool notified = false;
                 std::unique_lock<Mutex> l(inner);
                 // It takes only the given-back lock, so this wait would end; the next run's notifier may not.
                 Thread notifier("notifier", [&] {
                   MutexLock n(inner);
                   notified = true;
                   cv.notifyAll();
                 });
                 notifier.start();
                 cv.wait(l, [&] { return notified; });
               })(),
               "lock rule broken: .*ConditionVariable::wait");
  // The first use of a driver's object in a new world may wait for another thread that is restarting it.
  EXPECT_DEATH(
      [] {
        failFastIfItHangs();
        std::atomic<uint64_t> seen{currentWorld()};
        sim::Simulation simulation;
        Mutex m;
        MutexLock l(m);
        followWorld(seen, [] {});
      }(),
      "lock rule broken: .*a driver's first use in a new world");
  // A thread foreign to a simulation holding a platform mutex stops virtual time: its sleep would never end.
  EXPECT_DEATH(
      [] {
        failFastIfItHangs();
        sim::Simulation simulation;
        std::thread foreign([] {
          Mutex m;
          MutexLock l(m);
          sleepFor(std::chrono::seconds(1));
        });
        foreign.join();
      }(),
      "lock rule broken: .*sleepFor");
}

// In the field every place that breaks the rule is reported once, through the console (an application's log), and
// the waits go on: a harmless wait reported first must not hide a later one elsewhere.
TEST(HeldLocks, WithAbortingOffEachPlaceIsReportedOnceThroughTheConsoleAndTheWaitGoesOn) {
  ASSERT_TRUE(lockRuleAborts());
  setLockRuleAborts(false);
  detail::forgetLockRuleReports();
  struct Restore {
    ~Restore() { setLockRuleAborts(true); }
  } restore;
  ::testing::internal::CaptureStderr();
  int ran = 0;
  std::vector<std::string> lines;
  {
    ConsoleCapture console;
    SerialQueue queue("queue");
    Mutex m;
    MutexLock l(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(globalQueue().sync([&] { ++ran; }), WaitResult::done);  // one place
    EXPECT_EQ(queue.sync([&] { ++ran; }), WaitResult::done);
    sleepFor(std::chrono::microseconds(1));
    Mutex inner;
    ConditionVariable cv;
    bool notified = false;
    std::unique_lock<Mutex> innerLock(inner);
    Thread notifier("notifier", [&] {
      MutexLock n(inner);
      notified = true;
      cv.notifyAll();
    });
    notifier.start();
    cv.wait(innerLock, [&] { return notified; });
    innerLock.unlock();
    notifier.join();
    ++ran;
    lines = console.lines();
  }
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(stderrText.find("lock rule broken"), std::string::npos) << stderrText;
  const std::vector<std::string> waits = {"DispatchQueue::sync (global)", "RunLoop::postAndWait", "sleepFor",
                                          "ConditionVariable::wait", "Thread::join"};
  ASSERT_EQ(lines.size(), waits.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_NE(lines[i].find("lock rule broken: thread"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("(" + waits[i] + ")"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(", at "), std::string::npos) << lines[i];
  }
}

// Each a place of its own: a wait on the global queue.
template <int N>
[[gnu::noinline]] void syncAtPlace() {
  (void)globalQueue().sync([] {});
}

template <int... N>
void syncAtEachPlace(std::integer_sequence<int, N...>) {
  (syncAtPlace<N>(), ...);
}

// The places reported are bounded: past the limit one line says more went unreported, and then nothing more is said.
TEST(HeldLocks, ThePlacesReportedAreBounded) {
  setLockRuleAborts(false);
  detail::forgetLockRuleReports();
  struct Restore {
    ~Restore() { setLockRuleAborts(true); }
  } restore;
  ConsoleCapture console;
  Mutex m;
  MutexLock l(m);
  syncAtEachPlace(std::make_integer_sequence<int, kLockRuleReportLimit + 5>());
  syncAtEachPlace(std::make_integer_sequence<int, kLockRuleReportLimit + 5>());
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLockRuleReportLimit + 1));
  EXPECT_NE(lines.back().find("more than 64 places"), std::string::npos) << lines.back();
}

// A sink that itself waits under the caller's locks is not reported again from inside the report.
TEST(HeldLocks, ASinkThatWaitsDoesNotReportItself) {
  setLockRuleAborts(false);
  detail::forgetLockRuleReports();
  struct Restore {
    ~Restore() {
      Console::setSink(nullptr);
      setLockRuleAborts(true);
    }
  } restore;
  int said = 0;
  Console::setSink([&](const std::string&) {
    ++said;
    (void)globalQueue().sync([] {});
  });
  Mutex m;
  MutexLock l(m);
  int ran = 0;
  EXPECT_EQ(globalQueue().sync([&] { ++ran; }), WaitResult::done);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace platform
