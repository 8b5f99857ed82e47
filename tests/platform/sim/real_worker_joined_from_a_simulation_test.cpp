// A queue that served the real back end is freed from a simulation begun since, while its worker is still in an
// operation that sleeps and waits with a time-out on the platform clock (a reader's receive loop). The simulation
// holds its clock while it waits for that thread of the real back end, so the worker must not wait for that clock:
// told to stop, it ends, and the free returns.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/core/BlockingQueue.h"
#include "platform/core/Core.h"
#include "platform/core/ExternalWork.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The free takes a few of the worker's rounds (tens of milliseconds); a worker that waits for the held clock never
// ends, and the free with it.
constexpr unsigned kFreeBoundSeconds = 30;

void freeNeverReturned(int) {
  static const char kLine[] = "the free never returned: the worker waits for the clock the simulation holds\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(3);
}

// Frees the queue from the simulation as a driver frees what served an earlier world; says on standard error
// whether the worker's operation had ended by itself when the free returned.
void freeTheRealQueueFromASimulation() {
  auto queue = std::make_unique<OperationQueue>("app.receive");
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<int> roundsInSimulation{0};
  BlockingQueue<int> chunks;
  Mutex startedMutex;
  ConditionVariable started;
  bool running = false;
  queue->addOperation([&] {
    {
      std::lock_guard<Mutex> g(startedMutex);
      running = true;
    }
    started.notifyAll();
    // Polls as a receive loop does: a pause, then a chunk or its time-out.
    while (!stop.load()) {
      sleepFor(20ms);
      (void)chunks.take(300ms);
      if (worldGeneration() != 0) roundsInSimulation.fetch_add(1);
    }
    ended = true;
  });
  {
    std::unique_lock<Mutex> lock(startedMutex);
    started.wait(lock, [&] { return running; });
  }
  sim::Simulation simulation(73);
  // The worker is in a round begun under the simulation once it has finished one there.
  while (roundsInSimulation.load() == 0) sleepFor(10ms);
  stop = true;
  {
    // The clock is held meanwhile.
    ExternalWork hold;
    queue.reset();
  }
  std::fprintf(stderr, "freed; the worker's operation %s\n", ended.load() ? "ended" : "was still running");
}

TEST(RealWorkerJoinedFromASimulation, EndsWhileTheSimulationHoldsItsClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, with an alarm: a free that never returns fails this test instead of hanging the binary.
  EXPECT_EXIT(
      {
        signal(SIGALRM, freeNeverReturned);
        alarm(kFreeBoundSeconds);
        freeTheRealQueueFromASimulation();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "freed; the worker's operation ended");
}

}  // namespace
}  // namespace platform
