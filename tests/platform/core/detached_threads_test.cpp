// Threads nobody joins, under a long simulation: each one that has finished gives its stack back, as it does on the
// real back end, rather than keeping it until the simulation ends (a jack reader plays every command on such a
// thread, thousands in a day).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The process's memory mappings: a thread's stack and its guard page are two, from its start until it is joined.
int mappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

TEST(DetachedThreads, FinishedOnesUnderASimulationKeepNoStack) {
  sim::Simulation simulation;
  std::atomic<int> ran{0};
  const auto errand = [&] {
    detach(
        [&] {
          sleepFor(10ms);
          ++ran;
        },
        "errand");
    simulation.runFor(20ms);
  };
  for (int i = 0; i < 20; ++i) errand();  // the allocator's and the sanitizers' own bookkeeping settle
  const int before = mappings();
  constexpr int kErrands = 300;
  for (int i = 0; i < kErrands; ++i) errand();
  EXPECT_EQ(ran.load(), 20 + kErrands);
  // Kept stacks would add two mappings an errand; a few come and go with the allocator.
  EXPECT_LT(mappings() - before, kErrands / 10);
}

}  // namespace
}  // namespace platform
