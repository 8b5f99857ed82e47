// The event thread: start and stop with their handshakes, the run loop that never runs dry, and stop from the
// thread itself; under the simulation and on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "drivers/corvane/sdk/EventThreadStarter.h"
#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"
#include "platform/sim/Simulation.h"

namespace morvask {
namespace {

using namespace std::chrono_literals;

TEST(EventThread, StartAndStopUnderTheSimulation) {
  platform::sim::Simulation sim(107);
  EventThreadStarter starter;
  EXPECT_FALSE(starter.isRunning());
  starter.stop();  // nothing to stop
  EXPECT_FALSE(starter.isRunning());

  starter.start();
  ASSERT_TRUE(starter.isRunning());
  ASSERT_NE(starter.runloop(), nullptr);
  EXPECT_EQ(starter.runloop(), starter.thread()->getRunloop());
  EXPECT_EQ(starter.runloop(), &starter.thread()->threadRunLoop());
  platform::RunLoop* const loop = starter.runloop();
  EventHandlingThread* const thread = starter.thread();
  starter.start();  // already running: nothing changes
  EXPECT_EQ(starter.thread(), thread);

  // With no stream scheduled, the distant timer keeps the loop alive: work still runs much later.
  EXPECT_GE(loop->pendingCount(), 1u);
  sim.runFor(std::chrono::hours(24));
  std::atomic<bool> ran{false};
  std::string ranOn;
  loop->post([&] {
    ranOn = platform::Thread::currentName();
    ran = true;
  });
  ASSERT_TRUE(sim.runUntil([&] { return ran.load(); }, 1s));
  EXPECT_EQ(ranOn, "Event Handling Thread");

  starter.stop();
  EXPECT_FALSE(starter.isRunning());
  EXPECT_EQ(starter.runloop(), nullptr);
  ASSERT_NE(starter.thread(), nullptr) << "the finished thread is kept until the next start";
  EXPECT_TRUE(starter.thread()->isFinished());

  starter.start();  // a stopped starter starts again with a new thread
  EXPECT_TRUE(starter.isRunning());
  starter.stop();
}

TEST(EventThread, StopOnTheEventThreadReturnsInsteadOfWaitingForItself) {
  platform::sim::Simulation sim(108);
  EventThreadStarter starter;
  starter.start();
  std::atomic<bool> returned{false};
  starter.runloop()->post([&] {
    starter.stop();
    returned = true;
  });
  ASSERT_TRUE(sim.runUntil([&] { return returned.load() && starter.thread()->isFinished(); }, 1s));
  EXPECT_FALSE(starter.isRunning());
  starter.start();  // another thread may start it again afterwards
  EXPECT_TRUE(starter.isRunning());
  starter.stop();
}

// Real threads: the handshakes hold when the OS schedules the threads.
TEST(EventThreadReal, RepeatedStartStopWithWorkPostedFromOtherThreads) {
  EventThreadStarter starter;
  for (int round = 0; round < 20; ++round) {
    starter.start();
    ASSERT_NE(starter.runloop(), nullptr);
    std::atomic<int> ran{0};
    platform::Thread poster("poster", [&] {
      for (int i = 0; i < 50; ++i) starter.runloop()->post([&] { ++ran; });
    });
    poster.start();
    poster.join();
    ASSERT_EQ(starter.runloop()->postAndWait([] {}), platform::WaitResult::done);  // FIFO: everything posted before has run
    EXPECT_EQ(ran.load(), 50);
    starter.stop();
    EXPECT_TRUE(starter.thread()->isFinished());
  }
}

// A stream event handled on the event thread may wait on another thread (a sync to the main queue, as the SDK's
// notices do): the event thread holds no lock while its loop runs (this binary aborts on a wait under one).
TEST(EventThreadReal, WorkOnTheEventThreadMayWaitOnAnotherThread) {
  EventThreadStarter starter;
  starter.start();
  ASSERT_NE(starter.runloop(), nullptr);
  platform::SerialQueue other("other");
  int ran = 0;
  ASSERT_EQ(starter.runloop()->postAndWait([&] {
    EXPECT_EQ(platform::heldLockCount(), 0);
    EXPECT_EQ(other.sync([&] { ++ran; }), platform::WaitResult::done);
  }),
            platform::WaitResult::done);
  EXPECT_EQ(ran, 1);
  starter.stop();
  EXPECT_TRUE(starter.thread()->isFinished());
}

TEST(EventThreadReal, StopFromTheEventThreadAndDestroyWhileRunning) {
  {
    EventThreadStarter starter;
    starter.start();
    ASSERT_EQ(starter.runloop()->postAndWait([&] { starter.stop(); }), platform::WaitResult::done);
    EXPECT_FALSE(starter.isRunning());
    starter.thread()->join();
    EXPECT_TRUE(starter.thread()->isFinished());
  }
  {
    EventThreadStarter running;  // the destructor stops it
    running.start();
  }
}

}  // namespace
}  // namespace morvask
