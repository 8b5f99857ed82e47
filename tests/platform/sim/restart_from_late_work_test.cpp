// A driver kept across worlds restarts at its first use in a new world, on whichever thread gets there first. That
// may be a thread of the real back end still running a piece of work of the stretch that has just ended (a late
// reply it decodes as a simulation begins): what the restart sets going (a new central's power-up report, a fresh
// timer) is the new world's all the same, and runs there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "platform/core/Core.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The longest (real) time a step below may take before it is called lost.
constexpr auto kPatience = 20s;
// The restart's delayed report, as a central's power-up report comes a moment after the central is made.
constexpr Duration kReportDelay = 500ms;

// What the restart set going, and what ran of it.
struct Restarted {
  std::atomic<bool> restarted{false};
  std::atomic<int> posted{0};
  std::atomic<int> delayed{0};
  std::atomic<uint64_t> ranIn{0};
};

// Serves the simulation's main queue until `done` holds in real time; false if it never does.
bool spinUntil(sim::Simulation& simulation, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    simulation.runFor(1ms);
    std::this_thread::yield();
  }
  return true;
}

TEST(RestartFromLateWork, WhatTheRestartPostsRunsInTheNewWorld) {
  // Kept across worlds, as a driver keeps its queue and its thread.
  SerialQueue queue("driver.queue");
  Thread late("late.worker");
  late.start();
  std::atomic<uint64_t> seen{currentWorld()};
  auto state = std::make_shared<Restarted>();

  // The real stretch's work: it is still running when the simulation begins, and is the first to use the driver.
  std::promise<void> running;
  std::promise<void> simulationBegun;
  std::shared_future<void> begun = simulationBegun.get_future().share();
  late.runLoop().post([&queue, &seen, state, begun, &running] {
    running.set_value();
    if (begun.wait_for(kPatience) != std::future_status::ready) return;
    followWorld(seen, [&queue, state] {
      queue.async([state] {
        state->ranIn.store(currentWorld());
        state->posted.fetch_add(1);
      });
      queue.asyncAfter(kReportDelay, [state] { state->delayed.fetch_add(1); });
    });
    state->restarted.store(true);
  });
  ASSERT_EQ(running.get_future().wait_for(kPatience), std::future_status::ready);

  sim::Simulation simulation(7);
  const uint64_t world = currentWorld();
  simulationBegun.set_value();
  ASSERT_TRUE(spinUntil(simulation, [&] { return state->restarted.load(); })) << "the late work never restarted";
  EXPECT_TRUE(simulation.runUntil([&] { return state->posted.load() == 1 && state->delayed.load() == 1; }, 5s))
      << "posted: " << state->posted.load() << ", delayed: " << state->delayed.load();
  EXPECT_EQ(state->ranIn.load(), world);
  EXPECT_EQ(seen.load(), world);
}

}  // namespace
}  // namespace platform
