#include "platform/core/ConditionVariable.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/core/Thread.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {
bool waitImpl(std::condition_variable& real, detail::WaitList& waiters, std::unique_lock<Mutex>& lock,
              std::optional<TimePoint> deadline);
}

// Friend access to Mutex internals for the simulated wait.
struct CvAccess {
  static std::mutex& raw(Mutex& m) { return m.m_; }
  static detail::WaitList& waiters(Mutex& m) { return m.waiters_; }
};

namespace {
bool waitImpl(std::condition_variable& real, detail::WaitList& waiters, std::unique_lock<Mutex>& lock,
              std::optional<TimePoint> deadline) {
  Scheduler* s = Scheduler::active();
  if (s == nullptr) {
    // On the real back end a held platform::Mutex is its std::mutex held: wait on that directly, without the
    // extra internal lock a condition_variable_any takes on every wait and notify.
    std::unique_lock<std::mutex> raw(CvAccess::raw(*lock.mutex()), std::adopt_lock);
    struct KeepHeld {
      std::unique_lock<std::mutex>& raw;
      ~KeepHeld() { raw.release(); }  // the caller's unique_lock<Mutex> still owns it
    } keep{raw};
    if (!deadline) {
      real.wait(raw);
      return true;
    }
    const auto steady = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline->time_since_epoch()));
    return real.wait_until(raw, steady) == std::cv_status::no_timeout;
  }
  detail::SimThread* self = Scheduler::self();
  if (self == nullptr) {
    // A foreign OS thread has no place in the schedule: it polls (callers re-check their predicate anyway).
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    lock.lock();
    return !deadline || platform::now() < *deadline;
  }
  Mutex& mu = *lock.mutex();
  std::unique_lock<std::mutex> lk(s->m);
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  if (deadline && *deadline <= s->now()) return false;
  s->registerWait(self, &waiters, deadline);
  // Release the caller's mutex only once we are registered, so a notify between the two cannot be lost.
  CvAccess::raw(mu).unlock();
  s->wakeOne(CvAccess::waiters(mu));
  const detail::WakeReason reason = s->park(lk, self);
  while (!CvAccess::raw(mu).try_lock()) {
    s->registerWait(self, &CvAccess::waiters(mu), std::nullopt);
    s->park(lk, self);
  }
  lk.unlock();
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  return reason != detail::WakeReason::TimedOut;
}
}  // namespace

ConditionVariable::~ConditionVariable() {
  if (detail::ActiveScheduler s; s) s->forget(waiters_);
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) { waitImpl(real_, waiters_, lock, std::nullopt); }

bool ConditionVariable::waitUntil(std::unique_lock<Mutex>& lock, TimePoint deadline) {
  return waitImpl(real_, waiters_, lock, deadline);
}

void ConditionVariable::notifyOne() {
  if (detail::ActiveScheduler s; s) {
    std::lock_guard<std::mutex> lk(s->m);
    s->wakeOne(waiters_);
    return;
  }
  real_.notify_one();
}

void ConditionVariable::notifyAll() {
  if (detail::ActiveScheduler s; s) {
    std::lock_guard<std::mutex> lk(s->m);
    s->wakeAll(waiters_);
    return;
  }
  real_.notify_all();
}

}  // namespace platform
