#include "platform/core/World.h"

#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform {

uint64_t worldGeneration() {
  if (detail::Scheduler::active() == nullptr) return 0;
  return detail::latestGeneration();
}

}  // namespace platform
