#include "platform/core/ConditionVariable.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/core/HeldLocks.h"
#include "platform/core/Thread.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

// Friend access to Mutex internals for the simulated wait.
struct CvAccess {
  static std::mutex& raw(Mutex& m) { return m.m_; }
  static void releaseSimulated(Mutex& m) { m.holder_.store(Mutex::kUncounted, std::memory_order_relaxed); }
  static detail::WaitList& waiters(Mutex& m) { return m.waiters_; }
  static void relock(Mutex& m) { m.lockNoCancel(); }
};

namespace {

// Threads foreign to a simulation cannot park in its schedule: they sleep here, and every notify under a simulation
// wakes them to look again (callers re-check their predicate anyway). Never destroyed: threads may wait at exit.
struct ForeignWaiters {
  std::mutex m;
  std::condition_variable cv;
  uint64_t notifies = 0;
  std::atomic<int> waiting{0};
};
ForeignWaiters& foreignWaiters() {
  static ForeignWaiters* waiters = new ForeignWaiters;
  return *waiters;
}

void wakeForeignWaiters() {
  ForeignWaiters& w = foreignWaiters();
  if (w.waiting.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard<std::mutex> lk(w.m);
    ++w.notifies;
  }
  w.cv.notify_all();
}

// The longest a foreign waiter sleeps before it looks at the (virtual) clock again.
constexpr std::chrono::microseconds kForeignTimedPoll{200};
constexpr std::chrono::milliseconds kForeignPoll{20};

bool waitForeign(std::unique_lock<Mutex>& lock, std::optional<TimePoint> deadline) {
  ForeignWaiters& w = foreignWaiters();
  w.waiting.fetch_add(1, std::memory_order_acq_rel);
  uint64_t seen = 0;
  {
    std::lock_guard<std::mutex> lk(w.m);
    seen = w.notifies;
  }
  // Counted as waiting and the notify count read before the mutex goes: a notify after the change it announces
  // cannot be missed.
  lock.unlock();
  {
    std::unique_lock<std::mutex> lk(w.m);
    w.cv.wait_for(lk, deadline ? std::chrono::duration_cast<std::chrono::nanoseconds>(kForeignTimedPoll)
                               : std::chrono::duration_cast<std::chrono::nanoseconds>(kForeignPoll),
                  [&] { return w.notifies != seen; });
  }
  w.waiting.fetch_sub(1, std::memory_order_acq_rel);
  lock.lock();
  // A thread of the real back end being stopped, perhaps by a simulated thread that holds the clock until it has
  // ended: a wait with a time-out is over after one look (the mutex was let go meanwhile, for whoever stops it).
  if (deadline && detail::realThreadBeingStopped()) return false;
  return !deadline || platform::now() < *deadline;
}

bool waitImpl(std::condition_variable& real, detail::WaitList& waiters, std::unique_lock<Mutex>& lock,
              std::optional<TimePoint> deadline) {
  if (Scheduler::active() == nullptr) {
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
  if (self == nullptr) return waitForeign(lock, deadline);
  Scheduler* s = self->scheduler;
  Mutex& mu = *lock.mutex();
  std::unique_lock<std::mutex> lk(s->m);
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  if (deadline && *deadline <= s->now()) return false;
  s->registerWait(self, &waiters, deadline);
  // Release the caller's mutex only once we are registered, so a notify between the two cannot be lost.
  CvAccess::releaseSimulated(mu);
  CvAccess::raw(mu).unlock();
  detail::noteLockReleased();  // the relock below counts it again
  s->wakeOne(CvAccess::waiters(mu));
  s->noteUnlock();
  const detail::WakeReason reason = s->park(lk, self);
  lk.unlock();
  CvAccess::relock(mu);
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  return reason != detail::WakeReason::TimedOut;
}
}  // namespace

ConditionVariable::~ConditionVariable() {
  if (detail::ActiveScheduler s; s) s->forget(waiters_);
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // The wait gives back the one lock it is kept under; the notifier may want any other one held here.
  assertNoLockHeld("ConditionVariable::wait", 1);
  waitImpl(real_, waiters_, lock, std::nullopt);
}

bool ConditionVariable::waitUntil(std::unique_lock<Mutex>& lock, TimePoint deadline) {
  return waitImpl(real_, waiters_, lock, deadline);
}

// Under a simulation a notify reaches every kind of waiter: the simulated ones, foreign ones looking in, and a
// thread that went to sleep on the real back end before the simulation began.
void ConditionVariable::notifyOne() {
  if (detail::ActiveScheduler s; s) {
    {
      std::lock_guard<std::mutex> lk(s->m);
      s->wakeOne(waiters_);
    }
    wakeForeignWaiters();
  }
  real_.notify_one();
}

void ConditionVariable::notifyAll() {
  if (detail::ActiveScheduler s; s) {
    {
      std::lock_guard<std::mutex> lk(s->m);
      s->wakeAll(waiters_);
    }
    wakeForeignWaiters();
  }
  real_.notify_all();
}

}  // namespace platform
