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

// The mutexes this foreign OS thread holds under a simulation, each with the scheduler that counted it; unlocking
// tells that same scheduler, even when its simulation has ended since. A thread holds few locks at a time.
struct ForeignHold {
  const Mutex* mutex;
  std::shared_ptr<Scheduler> counted;
};
thread_local std::vector<ForeignHold> t_foreignHolds;

void countForeign(const Mutex* mutex, std::shared_ptr<Scheduler> s) {
  if (!s) return;
  {
    std::lock_guard<std::mutex> lk(s->m);
    s->foreignBegin();
  }
  t_foreignHolds.push_back(ForeignHold{mutex, std::move(s)});
}

std::shared_ptr<Scheduler> takeCounted(const Mutex* mutex) {
  auto& holds = t_foreignHolds;
  for (auto it = holds.begin(); it != holds.end(); ++it) {
    if (it->mutex == mutex) {
      std::shared_ptr<Scheduler> counted = std::move(it->counted);
      holds.erase(it);
      return counted;
    }
  }
  return nullptr;
}

// Takes `m` for a simulated thread: try, else park on `waiters` until an unlock wakes us. With `cancellable`, a
// thread the simulation is stopping unwinds instead of waiting.
void simLock(Scheduler& s, detail::SimThread* self, std::mutex& m, detail::WaitList& waiters, bool cancellable) {
  std::unique_lock<std::mutex> lk(s.m);
  while (!m.try_lock()) {
    if (cancellable && Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
    s.registerWait(self, &waiters, std::nullopt);
    s.park(lk, self);
  }
}
}  // namespace

Mutex::~Mutex() {
  if (detail::ActiveScheduler s; s) s->forget(waiters_);
}

void Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
  Scheduler* s = Scheduler::active();
  if (s == nullptr) {
    // Platform locks are held for a few instructions (a queue push, a flag): a short spin takes the lock once its
    // holder lets go, where blocking at once would cost both threads a futex call and a context switch.
    bool taken = m_.try_lock();
    for (int i = 0; !taken && i < kLockSpins; ++i) {
      detail::cpuRelax();
      taken = m_.try_lock();
    }
    if (!taken) m_.lock();
    detail::noteLockTaken();
    return;
  }
  if (auto* self = Scheduler::self()) {
    simLock(*s, self, m_, waiters_, true);
    detail::noteLockTaken();
    return;
  }
  // A foreign OS thread (libcurl's, a test server's, a worker started before the simulation) waits for real; the
  // scheduler must not move time on while it holds the mutex. The simulation may end while the thread waits, so it
  // holds a share of the scheduler rather than a bare pointer.
  std::shared_ptr<Scheduler> shared = Scheduler::activeShared();
  m_.lock();
  countForeign(this, std::move(shared));
  detail::noteLockTaken();
}

void Mutex::lockNoCancel() NO_THREAD_SAFETY_ANALYSIS {
  Scheduler* s = Scheduler::active();
  auto* self = Scheduler::self();
  if (s == nullptr || self == nullptr) {
    lock();
    return;
  }
  simLock(*s, self, m_, waiters_, false);
  detail::noteLockTaken();
}

bool Mutex::try_lock() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_.try_lock()) return false;
  if (Scheduler::active() != nullptr && Scheduler::self() == nullptr) countForeign(this, Scheduler::activeShared());
  detail::noteLockTaken();
  return true;
}

void Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
  detail::noteLockReleased();
  Scheduler* s = Scheduler::active();
  if (s != nullptr && Scheduler::self() != nullptr) {
    std::lock_guard<std::mutex> lk(s->m);
    m_.unlock();
    s->wakeOne(waiters_);
    return;
  }
  // A foreign thread: it tells the scheduler it counted on that it let go, even when that simulation has ended
  // since (then the live one, if any, never counted it).
  std::shared_ptr<Scheduler> counted = t_foreignHolds.empty() ? nullptr : takeCounted(this);
  std::shared_ptr<Scheduler> live = s != nullptr ? Scheduler::activeShared() : nullptr;
  if (counted && counted != live) {
    std::lock_guard<std::mutex> lk(counted->m);
    counted->foreignEnd();
  }
  if (!live) {
    m_.unlock();
    return;
  }
  std::lock_guard<std::mutex> lk(live->m);
  m_.unlock();
  if (counted == live) live->foreignEnd();
  live->wakeOne(waiters_);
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
