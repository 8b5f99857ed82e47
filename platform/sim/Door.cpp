#include "platform/sim/Door.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Console.h"
#include "platform/core/detail/Context.h"
#include "platform/sim/Scheduler.h"

namespace platform::detail {

namespace {
struct Door {
  std::mutex m;
  std::condition_variable drained;
  Scheduler* open = nullptr;  // the simulation whose door is open
  uint64_t generation = 0;    // of the last simulation opened
  int inside = 0;             // passes held
  uint64_t reported = 0;      // the last simulation whose dropped work was reported
};

// Never destroyed: foreign threads may knock while the process exits.
Door& door() {
  static Door* d = new Door;
  return *d;
}

// The pass this thread holds: a nested one (a post that takes a lock) reuses it, so one operation sees one
// simulation throughout, even if the door starts closing halfway.
struct HeldPass {
  Scheduler* s = nullptr;
  uint64_t generation = 0;
  int depth = 0;
};
thread_local HeldPass t_held;

// See worldStep() and driverWorld(): written under the door's lock, read without it.
std::atomic<uint64_t> g_worldStep{1};
std::atomic<uint64_t> g_driverWorld{1};
}  // namespace

uint64_t foreignGeneration() {
  const uint64_t step = worldStep();
  return step % 2 == 0 ? step / 2 : 0;
}

uint64_t worldStep() { return g_worldStep.load(std::memory_order_acquire); }

uint64_t driverWorld() { return g_driverWorld.load(std::memory_order_acquire); }

void enterWorld() {
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  g_worldStep.store(2 * d.generation, std::memory_order_release);
  // Odd (real) to even (simulated).
  g_driverWorld.fetch_add(1, std::memory_order_acq_rel);
}

void leaveWorld() {
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  g_worldStep.store(2 * d.generation + 1, std::memory_order_release);
  g_driverWorld.fetch_add(1, std::memory_order_acq_rel);
}

void beginRealStretch() {
  {
    Door& d = door();
    std::lock_guard<std::mutex> lk(d.m);
    // Inside a simulation the device belongs to it, and the simulation's start was the step already.
    if (g_worldStep.load(std::memory_order_relaxed) % 2 == 0) return;
    g_driverWorld.fetch_add(2, std::memory_order_acq_rel);
  }
  endRealStretch();
}

SimulationPass::SimulationPass() : SimulationPass(0) {}

SimulationPass::SimulationPass(uint64_t generation) {
  if (t_held.depth > 0) {
    if (generation != 0 && generation != t_held.generation) return;
    s_ = t_held.s;
    generation_ = t_held.generation;
    ++t_held.depth;
    return;
  }
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  if (d.open == nullptr || (generation != 0 && generation != d.generation)) return;
  ++d.inside;
  s_ = d.open;
  generation_ = d.generation;
  t_held = HeldPass{s_, generation_, 1};
}

SimulationPass::~SimulationPass() {
  if (s_ == nullptr || --t_held.depth > 0) return;
  t_held = HeldPass{};
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  if (--d.inside == 0) d.drained.notify_all();
}

uint64_t openDoor(Scheduler& s) {
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  d.open = &s;
  return ++d.generation;
}

void closeDoor(Scheduler& s) {
  Door& d = door();
  {
    std::lock_guard<std::mutex> lk(d.m);
    if (d.open == &s) d.open = nullptr;
  }
  // A foreign thread waiting inside for a mutex gives up its pass and waits outside.
  s.closeToForeignThreads();
  std::unique_lock<std::mutex> lk(d.m);
  d.drained.wait(lk, [&] { return d.inside == 0; });
}

uint64_t latestGeneration() {
  Door& d = door();
  std::lock_guard<std::mutex> lk(d.m);
  return d.generation;
}

void reportDroppedPost(uint64_t generation) {
  Door& d = door();
  {
    std::lock_guard<std::mutex> lk(d.m);
    if (generation == 0) generation = d.generation;
    if (generation <= d.reported) return;
    d.reported = generation;
  }
  Console::logf("simulation %llu has ended: work posted to it from another thread is dropped",
                static_cast<unsigned long long>(generation));
}

}  // namespace platform::detail
