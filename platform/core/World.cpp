#include "platform/core/World.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/ConditionVariable.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform {

namespace {

// One thread restarts followers at a time, process-wide: two followers restarted by two threads at once could
// each wait for the other (a restart uses other followers).
struct Gate {
  Mutex m;
  ConditionVariable done;
  std::thread::id restarter GUARDED_BY(m);
  int depth GUARDED_BY(m) = 0;
};

// Never destroyed: a thread may follow its world while the process exits.
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

// The followers the calling thread is restarting now, innermost last, each with the stretch whose work the thread
// ran when its restart began.
struct Restarting {
  const std::atomic<uint64_t>* seen;
  uint64_t runningWorld;
};
thread_local std::vector<Restarting> t_restarting;

// A waiting thread looks this often whether it is being stopped: the restart it waits for may be joining it.
constexpr Duration kWaitSlice = std::chrono::milliseconds(10);

}  // namespace

uint64_t worldGeneration() {
  if (detail::Scheduler::active() == nullptr) return 0;
  return detail::latestGeneration();
}

uint64_t currentWorld() { return detail::driverWorld(); }

namespace detail {

bool beginWorldStep(std::atomic<uint64_t>& seen, uint64_t now) {
  for (const auto& r : t_restarting) {
    if (r.seen == &seen) return false;
  }
  // The first use in a new world may wait for another thread's restart, which may want any lock of the drivers'.
  if (t_restarting.empty()) assertNoLockHeld("a driver's first use in a new world");
  Gate& g = gate();
  const auto me = std::this_thread::get_id();
  MutexLock lock(g.m);
  while (g.depth > 0 && g.restarter != me) {
    if (seen.load(std::memory_order_acquire) == now) return false;
    // A thread being stopped goes on rather than hold up whoever stops it.
    if (Thread::currentIsCancelled()) return false;
    (void)g.done.waitFor(lock.native(), kWaitSlice);
  }
  if (seen.load(std::memory_order_acquire) == now) return false;
  g.restarter = me;
  ++g.depth;
  // The restart is the new world's, whichever thread meets the change first: a thread still running work of an
  // ended stretch of the real back end (a late reply it decodes) would otherwise tag what the restart posts (a new
  // central's power-up report, a fresh timer) as that stretch's, and it would be dropped unrun.
  t_restarting.push_back({&seen, exchangeRunningWorld(0)});
  return true;
}

void endWorldStep(std::atomic<uint64_t>& seen, uint64_t now) {
  if (!t_restarting.empty()) {
    (void)exchangeRunningWorld(t_restarting.back().runningWorld);
    t_restarting.pop_back();
  }
  seen.store(now, std::memory_order_release);
  Gate& g = gate();
  {
    MutexLock lock(g.m);
    if (--g.depth == 0) g.restarter = std::thread::id();
  }
  g.done.notifyAll();
}

}  // namespace detail

std::function<void()> inThisWorld(std::function<void()> work) {
  return [world = currentWorld(), work = std::move(work)] {
    if (currentWorld() == world) work();
  };
}

}  // namespace platform
