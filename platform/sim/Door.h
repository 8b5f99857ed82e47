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
// The simulation a thread foreign to the simulations reaches now: the live one (its door may be closing, and the post
// then dropped), else 0 (no simulation runs: the real back end). Looked up at each post, never kept: a thread that
// outlives one simulation posts into the next, or to the real back end between them.
uint64_t foreignGeneration();
// Which world the process is in, one number per step: even while simulation n is live (2n), odd on the real back
// end after simulation n has ended (2n + 1; 1 before any). Each step between worlds changes it, back to the real
// back end included; read without a lock.
uint64_t worldStep();
// What a driver's singleton follows (currentWorld()): changes with every step of worldStep(), and also when a
// simulated device is installed on the real back end (beginRealStretch()). Odd on the real back end, even in a
// simulation.
uint64_t driverWorld();
// A simulated device (a radio) is installed on the real back end: what a driver kept from the stretch before
// (a central on the previous radio, which died with it) belongs to a world that has gone, so drivers start afresh
// at their next use, as at a simulation's start or end, and what the stretch before left queued (the real main
// loop's work, a serial queue's, a timer) is dropped. Does nothing while a simulation is live.
void beginRealStretch();
// The simulation opened last is live (called once it is published): the process steps into it.
void enterWorld();
// The live simulation is ending (its threads are stopped, its door closed): the process steps back to the real
// back end.
void leaveWorld();
// Work posted to simulation `generation` (0: to no open one) after its door closed was dropped: says so on the
// console, once per simulation.
void reportDroppedPost(uint64_t generation);

}  // namespace platform::detail
