#include "platform/core/Mutex.h"

#include <memory>
#include <vector>

#include "platform/core/HeldLocks.h"
#include "platform/core/Thread.h"
#include "platform/core/detail/Spin.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {
constexpr int kLockSpins = 200;

// The mutexes this foreign OS thread holds, each with the simulation that counted it: unlocking tells that same
// simulation, and only while its door is still open. A thread holds few locks at a time.
struct ForeignHold {
  const Mutex* mutex;
  uint64_t generation;
};
thread_local std::vector<ForeignHold> t_foreignHolds;

uint64_t takeCounted(const Mutex* mutex) {
  auto& holds = t_foreignHolds;
  for (auto it = holds.begin(); it != holds.end(); ++it) {
    if (it->mutex == mutex) {
      const uint64_t generation = it->generation;
      holds.erase(it);
      return generation;
    }
  }
  return 0;
}
}  // namespace

// Takes `m` for a simulated thread: try, else park on `waiters` until an unlock wakes us. Never throws: a lock
// may be taken in a destructor, and a thread the simulation is stopping unwinds at its next wait instead.
struct MutexSim {
  static void lock(Scheduler& s, detail::SimThread* self, Mutex& mutex) {
    std::unique_lock<std::mutex> lk(s.m);
    for (;;) {
      if (mutex.m_.try_lock()) {
        mutex.holder_.store(Mutex::kSimulated, std::memory_order_relaxed);
        return;
      }
      if (!countedHere(s, mutex)) {
        // Taken by a thread that lets go in real time without telling this scheduler: before this simulation
        // began, or counted by one that has ended since. Parking could wait for ever (or see a deadlock that is
        // not one), so try again shortly.
        lk.unlock();
        std::this_thread::yield();
        lk.lock();
        continue;
      }
      s.registerWait(self, &mutex.waiters_, std::nullopt);
      s.park(lk, self);
    }
  }

  // Whether the holder's unlock wakes this scheduler's waiters (s.m held).
  static bool countedHere(const Scheduler& s, const Mutex& mutex) {
    switch (mutex.holder_.load(std::memory_order_relaxed)) {
      case Mutex::kSimulated: return true;
      case Mutex::kForeign: return mutex.foreignGeneration_.load(std::memory_order_relaxed) == s.generation();
      case Mutex::kUncounted: return false;
    }
    return false;
  }
};

Mutex::~Mutex() {
  if (detail::ActiveScheduler s; s) s->forget(waiters_);
}

void Mutex::lockReal() NO_THREAD_SAFETY_ANALYSIS {
  // Platform locks are held for a few instructions (a queue push, a flag): a short spin takes the lock once its
  // holder lets go, where blocking at once would cost both threads a futex call and a context switch.
  if (m_.try_lock()) return;
  for (int i = 0; i < kLockSpins; ++i) {
    detail::cpuRelax();
    if (m_.try_lock()) return;
  }
  m_.lock();
}

bool Mutex::lockForeign() NO_THREAD_SAFETY_ANALYSIS {
  // The pass is held only until the mutex is ours: a thread waiting here gives up when the door closes.
  detail::SimulationPass pass;
  if (!pass) return false;
  std::unique_lock<std::mutex> lk(pass->m);
  do {
    if (m_.try_lock()) {
      foreignGeneration_.store(pass.generation(), std::memory_order_relaxed);
      holder_.store(kForeign, std::memory_order_relaxed);
      pass->foreignBegin();
      t_foreignHolds.push_back(ForeignHold{this, pass.generation()});
      return true;
    }
  } while (pass->awaitUnlock(lk));
  return false;
}

void Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
  if (Scheduler::active() == nullptr) {
    lockReal();
  } else if (auto* self = Scheduler::self()) {
    MutexSim::lock(*self->scheduler, self, *this);
  } else if (!lockForeign()) {
    // A foreign OS thread (libcurl's, a test server's, a worker started before the simulation) waits for real; the
    // scheduler must not move time on while it holds the mutex. Here the simulation is ending: nothing to count.
    lockReal();
  }
  detail::noteLockTaken();
}

void Mutex::lockNoCancel() NO_THREAD_SAFETY_ANALYSIS {
  auto* self = Scheduler::self();
  if (Scheduler::active() == nullptr || self == nullptr) {
    lock();
    return;
  }
  MutexSim::lock(*self->scheduler, self, *this);
  detail::noteLockTaken();
}

bool Mutex::try_lock() NO_THREAD_SAFETY_ANALYSIS {
  if (!tryLockCounted()) return false;
  detail::noteLockTaken();
  return true;
}

bool Mutex::tryLockCounted() NO_THREAD_SAFETY_ANALYSIS {
  if (Scheduler::active() == nullptr) return m_.try_lock();
  if (Scheduler::self() != nullptr) {
    // Only one simulated thread runs at a time, so none can look in between.
    if (!m_.try_lock()) return false;
    holder_.store(kSimulated, std::memory_order_relaxed);
    return true;
  }
  detail::SimulationPass pass;
  if (!pass) return m_.try_lock();
  std::lock_guard<std::mutex> lk(pass->m);
  if (!m_.try_lock()) return false;
  foreignGeneration_.store(pass.generation(), std::memory_order_relaxed);
  holder_.store(kForeign, std::memory_order_relaxed);
  pass->foreignBegin();
  t_foreignHolds.push_back(ForeignHold{this, pass.generation()});
  return true;
}

void Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
  detail::noteLockReleased();
  if (Scheduler::active() == nullptr) {
    // Counted by a simulation that has ended since: nothing to tell.
    if (!t_foreignHolds.empty()) (void)takeCounted(this);
    holder_.store(kUncounted, std::memory_order_relaxed);
    m_.unlock();
    return;
  }
  if (auto* self = Scheduler::self()) {
    Scheduler& s = *self->scheduler;
    std::lock_guard<std::mutex> lk(s.m);
    holder_.store(kUncounted, std::memory_order_relaxed);
    m_.unlock();
    s.wakeOne(waiters_);
    s.noteUnlock();
    return;
  }
  // A foreign thread tells the simulation that counted it, and only that one, that it let go.
  const uint64_t counted = t_foreignHolds.empty() ? 0 : takeCounted(this);
  detail::SimulationPass pass;
  if (!pass) {
    holder_.store(kUncounted, std::memory_order_relaxed);
    m_.unlock();
    return;
  }
  std::lock_guard<std::mutex> lk(pass->m);
  holder_.store(kUncounted, std::memory_order_relaxed);
  m_.unlock();
  if (counted == pass.generation()) pass->foreignEnd();
  pass->wakeOne(waiters_);
  pass->noteUnlock();
}

void RecursiveMutex::lock() NO_THREAD_SAFETY_ANALYSIS {
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_acquire) == me) {
    ++depth_;
    return;
  }
  inner_.lock();
  owner_.store(me, std::memory_order_release);
  depth_ = 1;
}

bool RecursiveMutex::try_lock() NO_THREAD_SAFETY_ANALYSIS {
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_acquire) == me) {
    ++depth_;
    return true;
  }
  if (!inner_.try_lock()) return false;
  owner_.store(me, std::memory_order_release);
  depth_ = 1;
  return true;
}

void RecursiveMutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (--depth_ == 0) {
    owner_.store(std::thread::id{}, std::memory_order_release);
    inner_.unlock();
  }
}

}  // namespace platform
