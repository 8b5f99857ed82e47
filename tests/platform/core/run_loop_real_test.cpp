// The real back end: OS threads, the steady clock. Short by design; the behaviour in time is covered under the
// simulation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/Core.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RealBackEnd, PostsFromForeignThreadsRunInOrderOnTheLoopThread) {
  Thread thread("worker");
  thread.start();
  std::vector<int> seen;
  std::atomic<int> count{0};
  std::atomic<bool> wrongThread{false};
  std::thread foreign([&] {
    for (int i = 0; i < 100; ++i) thread.runLoop().post([&, i] {
        if (Thread::currentName() != "worker") wrongThread = true;
        seen.push_back(i);
        ++count;
      });
  });
  foreign.join();
  SerialQueue queue("checker");
  while (count.load() < 100) ASSERT_EQ(queue.sync([] {}), WaitResult::done);  // waits through the platform, not a raw sleep
  thread.cancel();
  thread.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(wrongThread);
}

TEST(RealBackEnd, SerialQueueSyncAndAsyncKeepOrder) {
  SerialQueue queue("serial");
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) queue.async([&, i] { order.push_back(i); });
  ASSERT_EQ(queue.sync([&] { order.push_back(10); }), WaitResult::done);
  ASSERT_EQ(order.size(), 11u);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(order[i], i);
}

TEST(RealBackEnd, BlockingQueueHandsOverAndTimesOut) {
  BlockingQueue<int> queue;
  Thread producer("producer", [&] {
    for (int i = 0; i < 50; ++i) queue.put(i);
  });
  producer.start();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(queue.take(), i);
  producer.join();
  const TimePoint start = now();
  EXPECT_FALSE(queue.take(2ms));
  EXPECT_GE(now() - start, 2ms);
}

TEST(RealBackEnd, OperationQueueWaitsForEverything) {
  OperationQueue queue("ops");
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) queue.addOperation([&] { ++done; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(done.load(), 20);
}

TEST(RealBackEnd, ConditionLockAndRecursiveMutex) {
  ConditionLock lock(0);
  int value = 0;
  Thread setter("setter", [&] {
    lock.lockWhenCondition(0);
    value = 5;
    lock.unlockWithCondition(1);
  });
  setter.start();
  lock.lockWhenCondition(1);
  EXPECT_EQ(value, 5);
  lock.unlock();
  setter.join();
  EXPECT_FALSE(lock.lockWhenCondition(7, now() + 1ms));

  RecursiveMutex mutex;
  std::lock_guard<RecursiveMutex> outer(mutex);
  std::lock_guard<RecursiveMutex> inner(mutex);
  std::atomic<bool> otherGotIt{true};
  std::thread other([&] { otherGotIt = mutex.try_lock(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
}

TEST(RealBackEnd, MainQueueDrainsOnTheMainThreadAndRunMainLoopStops) {
  EXPECT_TRUE(isMainThread());
  std::thread foreign([] {
    EXPECT_FALSE(isMainThread());
    mainQueue().async([] { EXPECT_TRUE(isMainThread()); });
  });
  foreign.join();
  EXPECT_EQ(drainMainQueue(), 1u);
  EXPECT_TRUE(RunLoop::main().isCurrent());

  // sync on the main queue from another thread runs the work on the main thread.
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> syncReturned{false};
  std::thread waiter([&] {
    EXPECT_EQ(mainQueue().sync([&] { ranOnMain = isMainThread(); }), WaitResult::done);
    syncReturned = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return syncReturned.load(); }, 10s));
  waiter.join();
  EXPECT_TRUE(ranOnMain);

  int ticks = 0;
  auto timer = Timer::scheduled(1ms, true, [&](Timer& t) {
    if (++ticks == 3) {
      t.invalidate();
      stopMainLoop();
    }
  }, RunLoop::main());
  runMainLoop();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->isValid());
}

// A loop that has just gone idle spins for a moment before it sleeps: a post, a stop or a cancel that comes at any
// point of that spin, or just as it ends, must still reach it. The rounds sweep the moment of the stop and of the
// cancel across the spin and past its end; a lost wake-up hangs the test.
TEST(RealBackEnd, HandOffsStopsAndCancelsNeverMissAnIdleLoop) {
  const auto busyWait = [](std::chrono::nanoseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  for (int round = 0; round < 600; ++round) {
    const auto delay = std::chrono::nanoseconds(250 * (round % 60));  // 0 to 15 µs
    std::atomic<int> ran{0};
    {
      Thread worker("spinning");
      worker.start();
      for (int i = 0; i < 4; ++i) {
        worker.runLoop().post([&ran] { ran.fetch_add(1); });
        EXPECT_EQ(worker.runLoop().postAndWait([] {}), WaitResult::done);
        busyWait(delay);
      }
      // Destruction cancels and joins the thread, whatever state its loop is in.
    }
    EXPECT_EQ(ran.load(), 4);
    Thread spinner("stopped");
    spinner.start();
    std::atomic<bool> running{false};
    spinner.runLoop().post([&] {
      running = true;
      RunLoop::current().run();  // a nested spin: ends on stop()
      running = false;
    });
    while (!running) std::this_thread::yield();
    busyWait(delay);
    spinner.runLoop().stop();
    while (running) std::this_thread::yield();
  }
}

TEST(RealBackEnd, CallOnceRunsOnce) {
  OnceFlag flag;
  std::atomic<int> calls{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<Thread>("t", [&] { callOnce(flag, [&] { ++calls; }); }));
    threads.back()->start();
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace platform
