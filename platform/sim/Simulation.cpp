#include "platform/sim/Simulation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/RunLoop.h"
#include "platform/core/detail/Context.h"
#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform::sim {

namespace {
// Read by the simulation's own threads and the thread that made it.
std::atomic<Simulation*> g_current{nullptr};
// Read from any thread (a foreign one asking which simulation it is in): a copy, as the simulation itself may be
// freed at any moment under such a thread.
std::mutex g_seedMutex;
std::optional<uint64_t> g_seed;

void setCurrentSeed(std::optional<uint64_t> seed) {
  std::lock_guard<std::mutex> lk(g_seedMutex);
  g_seed = seed;
}
}  // namespace

Simulation::Simulation(uint64_t seed) : seed_(seed), scheduler_(std::make_shared<detail::Scheduler>(seed)) {
  if (detail::Scheduler::active() != nullptr) {
    std::fprintf(stderr, "simulation: only one simulation may be alive at a time\n");
    std::abort();
  }
  scheduler_->setWallTime(defaultWallTime());
  scheduler_->activate();
  g_current = this;
  setCurrentSeed(seed_);
  // The stretch of the real back end before this simulation has ended: what it left queued goes (a wait on it
  // hears `dropped` now, not when the real back end is next used).
  detail::endRealStretch();
}

Simulation::~Simulation() {
  scheduler_->shutdown();
  // Threads foreign to the simulation are shut out before anything is emptied or freed: from here on their posts
  // are dropped, their locks no longer count, and none of them is still inside.
  detail::closeDoor(*scheduler_);
  // Threads started from outside while the first round was stopping the others.
  scheduler_->shutdown();
  // The global queue and the main run loop's pending work go while this thread still counts as the simulation's
  // main thread.
  detail::resetSimulationContext();
  scheduler_->deactivate();
  setCurrentSeed(std::nullopt);
  g_current = nullptr;
  // What reached the real back end's queues while this simulation ran belongs to no stretch of it.
  detail::endRealStretch();
}

void Simulation::runFor(Duration d) {
  RunLoop::main().runUntil(scheduler_->now() + d);
  scheduler_->settle();
}

bool Simulation::runUntil(const std::function<bool()>& pred, Duration limit) {
  return RunLoop::main().runUntil(pred, scheduler_->now() + limit);
}

TimePoint Simulation::now() const { return scheduler_->now(); }

Duration Simulation::elapsed() const { return scheduler_->now().time_since_epoch(); }

WallTime Simulation::wallNow() const { return scheduler_->wallNow(); }

void Simulation::setWallTime(WallTime t) { scheduler_->setWallTime(t); }

std::vector<std::string> Simulation::trace() const { return scheduler_->trace(); }

uint64_t Simulation::traceDigest() const { return scheduler_->traceDigest(); }

void Simulation::mark(const std::string& note) { scheduler_->mark(note); }

void Simulation::setTraceLimit(std::size_t lines) { scheduler_->setTraceLimit(lines); }

Simulation* Simulation::current() { return g_current.load(std::memory_order_acquire); }

std::optional<uint64_t> Simulation::currentSeed() {
  std::lock_guard<std::mutex> lk(g_seedMutex);
  return g_seed;
}

WallTime Simulation::defaultWallTime() {
  // 2025-01-01T00:00:00Z
  return WallTime(std::chrono::seconds(1735689600));
}

}  // namespace platform::sim
