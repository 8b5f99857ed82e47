// The lock rule: a thread that waits on another while holding a platform mutex is stopped at the wait, loudly,
// whether or not this run would have frozen. Real back end (the rule is the same under a simulation).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"

namespace platform {
namespace {

TEST(HeldLocks, EachThreadCountsTheMutexesItHolds) {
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
  ASSERT_TRUE(lockRuleChecksEnabled()) << "the tests run with the lock rule on";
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
  Thread body("body", [&] { ++ran; });
  body.start();
  body.join();
  EXPECT_EQ(ran, 6);
}

using HeldLocksDeathTest = ::testing::Test;

TEST_F(HeldLocksDeathTest, AWaitOnAnotherThreadWithALockHeldAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto waitWithLockHeld = [](auto wait) {
    return [wait] {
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
  EXPECT_DEATH(waitWithLockHeld([] {
                 Thread worker("worker", [] {});
                 worker.start();
                 worker.join();
               })(),
               "lock rule broken: .*Thread::join");
  // Destroying a started thread joins it.
  EXPECT_DEATH(waitWithLockHeld([] {
                 Thread worker("worker");
                 worker.start();
               })(),
               "lock rule broken: .*Thread::join");
}

}  // namespace
}  // namespace platform
