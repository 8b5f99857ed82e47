#pragma once
// Internal: what belongs to one back end instance — the real process, or one Simulation: the main run loop and the
// global queue. Each simulation starts with fresh ones, so nothing queued leaks from one test into the next.
#include <memory>

#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace platform::detail {

struct Context {
  RunLoop mainLoop;
  Mutex globalMutex;
  std::unique_ptr<DispatchQueue> global;
  ~Context();
};

// The live simulation's context, else the process's.
Context& context();

}  // namespace platform::detail
