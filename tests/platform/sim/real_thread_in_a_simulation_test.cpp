// A platform thread started on the real back end, kept while a simulation runs and asked to do work from it: it
// serves every request and runs until cancelled, however the simulation's clock moves meanwhile.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

// The simulation's main thread waits on the kept thread again and again, a simulated thread of its own idle in its
// run loop (the only due event there is its endless spin). Nothing in the simulation is due meanwhile, so its clock
// stays where it is. Were it moved to that spin's far deadline during a wait, the kept thread would read it as its
// own run out and end within a few waits, uncancelled, with every later wait on it `dropped`.
TEST(RealThreadInASimulation, ServesEveryWaitAndKeepsRunning) {
  Thread kept("app.kept");
  kept.start();
  ASSERT_EQ(kept.runLoop().postAndWait([] {}), WaitResult::done);
  {
    sim::Simulation simulation(7);
    Thread idle("sim.idle");
    idle.start();
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(kept.runLoop().postAndWait([] {}), WaitResult::done)
          << "wait " << i << ": the kept thread has " << (kept.isFinished() ? "finished" : "not finished")
          << ", virtual time " << simulation.elapsed().count() << " ns";
    }
    EXPECT_LT(simulation.elapsed(), std::chrono::seconds(1)) << "the simulation's clock ran on while it waited";
  }
  EXPECT_FALSE(kept.isFinished()) << "the kept thread ended uncancelled";
  EXPECT_EQ(kept.runLoop().postAndWait([] {}), WaitResult::done);
}

}  // namespace
}  // namespace platform
