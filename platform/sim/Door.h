#pragma once
// Internal: the one way in for threads that are not the live simulation's own (an application's worker, a driver's
// thread started before the simulation, libcurl's, a test server's). Such a thread touches the scheduler only while
// it holds a SimulationPass; ending a simulation closes the door and waits for the passes out before anything is
// freed, so no foreign thread can reach freed memory, and none ever owns (or frees) a simulation's state. A pass
// is short: it is held for one post, one lock count or one look at the clock, never across a wait on the
// simulation.
#include <cstdint>

namespace platform::detail {

class Scheduler;

class SimulationPass {
 public:
  // The live simulation, if its door is open.
  SimulationPass();
  // That simulation only (0: whichever is live), if its door is still open.
  explicit SimulationPass(uint64_t generation);
  ~SimulationPass();
  SimulationPass(const SimulationPass&) = delete;
  SimulationPass& operator=(const SimulationPass&) = delete;

  explicit operator bool() const { return s_ != nullptr; }
  Scheduler* operator->() const { return s_; }
  Scheduler& operator*() const { return *s_; }
  // Which simulation (each one gets a new number; 0 for none).
  uint64_t generation() const { return generation_; }

 private:
  Scheduler* s_ = nullptr;
  uint64_t generation_ = 0;
};

// Opens the door to `s` (before it is published as the live simulation); returns its generation.
uint64_t openDoor(Scheduler& s);
// Closes the door: from now on a pass to `s` is refused; returns once every pass still held has been given back.
void closeDoor(Scheduler& s);
// The generation of the simulation opened last (its door may have closed since), else 0.
uint64_t latestGeneration();
// The simulation a thread foreign to the simulations belongs to: the first one it reached (binding it now if a
// simulation is live and it has none yet), else 0 (the thread has met no simulation: the real back end). Once bound,
// everything the thread posts goes to that simulation or is dropped, never to a later one or the real back end.
uint64_t foreignGeneration();
// Work posted to simulation `generation` (0: to no open one) after its door closed was dropped: says so on the
// console, once per simulation.
void reportDroppedPost(uint64_t generation);

}  // namespace platform::detail
