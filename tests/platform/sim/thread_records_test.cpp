// A long simulation starts threads all along (a reader's tasks, a recorder per read, an errand per sound): the
// scheduler keeps a record of each only until it has been joined, so what it holds does not grow with every thread
// ever started, while the trace still names every thread it mentions and a thread may be joined again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Core.h"
#include "platform/sim/Scheduler.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

constexpr int kThreads = 300;

std::size_t records() { return detail::Scheduler::active()->threadRecords(); }

TEST(ThreadRecords, AJoinedThreadLeavesNoRecordBehind) {
  Simulation sim(3);
  sim.setTraceLimit(0);
  for (int i = 0; i < kThreads; ++i) {
    Thread worker("worker", [] { sleepFor(1ms); });
    worker.start();
    worker.join();
    // Joined again (and by its destructor): its own share of the record keeps such calls harmless.
    worker.join();
  }
  // Only the main thread's record is left: one, whatever the number of threads started and joined.
  EXPECT_EQ(records(), 1u);

  // Threads joined as they finish, as a run loop's owner polls them.
  std::vector<std::unique_ptr<Thread>> polled;
  for (int i = 0; i < kThreads; ++i) {
    polled.push_back(std::make_unique<Thread>("polled", [] { sleepFor(1ms); }));
    polled.back()->start();
  }
  sim.runFor(10ms);
  for (auto& t : polled) EXPECT_TRUE(detail::joinIfFinished(*t));
  EXPECT_EQ(records(), 1u);
}

TEST(ThreadRecords, DetachedThreadsAreForgottenAsLaterOnesStart) {
  Simulation sim(5);
  sim.setTraceLimit(0);
  int ran = 0;
  for (int i = 0; i < kThreads; ++i) {
    detach([&ran] { ++ran; }, "errand");
    sim.runFor(1ms);
  }
  EXPECT_EQ(ran, kThreads);
  // Each detach joins those finished before it: the main thread and at most the last errand.
  EXPECT_LE(records(), 2u);
}

TEST(ThreadRecords, TheTraceNamesAThreadAfterItsRecordIsGone) {
  Simulation sim(9);
  {
    Thread worker("briefWorker", [] { sleepFor(1ms); });
    worker.start();
    worker.join();
  }
  ASSERT_EQ(records(), 1u);
  // Thread 0 is the main thread; the worker is the first started, so its id is 1.
  const std::vector<std::string> trace = sim.trace();
  bool named = false;
  for (const auto& line : trace) named = named || line.find("create briefWorker#1") != std::string::npos;
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace platform
