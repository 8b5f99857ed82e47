#pragma once
#include <atomic>
// Internal: what belongs to one back end: the real process, or the simulations. The main run loop and the global
// queue of the real process live for the whole process. Simulations, one after another, use one context in turn:
// it is emptied when each ends (pending work dropped, the global queue's threads stopped), so nothing queued leaks
// from one test into the next; it is never freed, since a thread foreign to the simulation may still hold on to its
// main loop (its posts are then dropped at the door).
#include <memory>

#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace platform::detail {

struct Context {
  explicit Context(bool simulated);
  ~Context();
  // Drops pending work and stops the global queue's threads.
  void empty();
  // The real back end's: a stretch of it has ended (see endRealStretch()).
  void endStretch();
  // The real back end's, as the process exits: its main loop is never spun again, so what is queued there, or
  // posted from now on, is dropped (a wait on it says `dropped`).
  void closeAtExit();
  // Whether the process's exit has closed the main loop.
  std::atomic<bool> closedAtExit{false};
  // The real back end's: threads spinning its main loop in runMainLoop() now.
  std::atomic<int> hosts{0};
  RunLoop mainLoop;
  Mutex globalMutex;
  std::unique_ptr<DispatchQueue> global;
};

// The live simulation's context, else the process's.
Context& context();
// The real back end's.
Context& processContext();
// The context of the simulations.
Context& simulationContext();
// Empties the simulations' context as one ends (on its main thread, after its door has closed).
void resetSimulationContext();
// A stretch of the real back end has ended (a simulation has begun, or ended, or a simulated device was installed
// on the real back end): what it left queued on the real main loop and global queue is dropped, so a wait on it says
// `dropped` at once and none of it runs in a later world. Called after the step.
void endRealStretch();

}  // namespace platform::detail
