#pragma once
// Which world the process runs in: 0 on the real back end, else the number of the live simulation (each one gets a
// new number). A process-wide object that keeps threads or run loops of one world starts afresh when it changes:
// those of an ended simulation have been stopped with it.
#include <atomic>
#include <cstdint>

#include "platform/PlatformExport.h"

namespace platform {

PLATFORM_EXPORT uint64_t worldGeneration();

// Calls `restart` when the world has changed since `seen` last looked and the world left was a simulation (once per
// change, by the first caller to see it). Threads started on the real back end outlive a simulation and go on
// serving; those of a simulation ended with it.
template <typename Restart>
void followWorld(std::atomic<uint64_t>& seen, Restart restart) {
  uint64_t was = seen.load(std::memory_order_acquire);
  const uint64_t now = worldGeneration();
  if (was != now && seen.compare_exchange_strong(was, now, std::memory_order_acq_rel) && was != 0) restart();
}

}  // namespace platform
