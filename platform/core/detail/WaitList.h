#pragma once
// Internal: the simulated threads parked on one primitive. Only the simulated scheduler touches it, under its lock.
#include <vector>

namespace platform::detail {

struct SimThread;

struct WaitList {
  std::vector<SimThread*> waiters;
};

}  // namespace platform::detail
