// A queue that served the real back end is freed from a simulation begun since, while its worker is still in an
// operation that sleeps and waits with a time-out on the platform clock (a reader's receive loop). The simulation
// holds its clock while it waits for that thread of the real back end, so the worker must not wait for that clock:
// told to stop, it ends, and the free returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/core/BlockingQueue.h"
#include "platform/core/Core.h"
#include "platform/core/ExternalWork.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RealWorkerJoinedFromASimulation, EndsWhileTheSimulationHoldsItsClock) {
  auto queue = std::make_unique<OperationQueue>("app.receive");
  std::atomic<bool> stop{false};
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
  });
  {
    std::unique_lock<Mutex> lock(startedMutex);
    started.wait(lock, [&] { return running; });
  }
  {
    sim::Simulation simulation(73);
    // The worker is in a round begun under the simulation once it has finished one there.
    while (roundsInSimulation.load() == 0) sleepFor(10ms);
    stop = true;
    // As a driver frees what served an earlier world: the clock is held meanwhile.
    ExternalWork hold;
    queue.reset();
  }
  EXPECT_TRUE(stop.load());
}

}  // namespace
}  // namespace platform
