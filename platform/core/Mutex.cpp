#include "platform/core/Mutex.h"

#include "platform/core/Thread.h"
#include "platform/core/detail/Spin.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {
constexpr int kLockSpins = 200;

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
  if (Scheduler* s = Scheduler::active()) s->forget(waiters_);
}

void Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
  Scheduler* s = Scheduler::active();
  if (s == nullptr) {
    // Platform locks are held for a few instructions (a queue push, a flag): a short spin takes the lock once its
    // holder lets go, where blocking at once would cost both threads a futex call and a context switch.
    if (m_.try_lock()) return;
    for (int i = 0; i < kLockSpins; ++i) {
      detail::cpuRelax();
      if (m_.try_lock()) return;
    }
    m_.lock();
    return;
  }
  if (auto* self = Scheduler::self()) {
    simLock(*s, self, m_, waiters_, true);
    return;
  }
  // A foreign OS thread (libcurl's, a test server's) waits for real; the scheduler must not move time on while it
  // holds the mutex.
  m_.lock();
  std::lock_guard<std::mutex> lk(s->m);
  s->foreignBegin();
}

void Mutex::lockNoCancel() NO_THREAD_SAFETY_ANALYSIS {
  Scheduler* s = Scheduler::active();
  auto* self = Scheduler::self();
  if (s == nullptr || self == nullptr) {
    lock();
    return;
  }
  simLock(*s, self, m_, waiters_, false);
}

bool Mutex::try_lock() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_.try_lock()) return false;
  Scheduler* s = Scheduler::active();
  if (s != nullptr && Scheduler::self() == nullptr) {
    std::lock_guard<std::mutex> lk(s->m);
    s->foreignBegin();
  }
  return true;
}

void Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
  Scheduler* s = Scheduler::active();
  if (s == nullptr) {
    m_.unlock();
    return;
  }
  std::lock_guard<std::mutex> lk(s->m);
  m_.unlock();
  if (Scheduler::self() == nullptr) s->foreignEnd();
  s->wakeOne(waiters_);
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
