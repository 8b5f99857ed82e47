#pragma once
// The world an application's test runs in, so that what it keeps across tests can tell one world from the next.
#include <cstdint>

#include "platform/sim/Simulation.h"

namespace app_tests {

// A world on real threads, with no simulation running.
constexpr uint64_t kReal = 0;

// The world the calling code runs in: the live simulation's seed, or kReal on real threads.
inline uint64_t here() { return platform::sim::Simulation::currentSeed().value_or(kReal); }

}  // namespace app_tests
