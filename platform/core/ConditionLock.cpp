/*
 * Keeps a lock that outlasts single calls as a flag and an integer, both guarded by a briefly held
 * mutex. Blocking and timed acquisitions go through takeWhen; releases clear the flag, then wake
 * waiters to look again.
 */
#include "platform/core/ConditionLock.h"

#include "platform/core/HeldLocks.h"

namespace platform {

int ConditionLock::condition() const {
  MutexLock guard(mutex_);
  return condition_;
}

bool ConditionLock::takeWhen(std::optional<int> condition, std::optional<TimePoint> before) {
  // Without a time limit only another thread's unlock ends the wait: that thread may want a lock held here.
  if (!before) assertNoLockHeld("ConditionLock::lock");
  MutexLock l(mutex_);
  while (locked_ || (condition && condition_ != *condition)) {
    if (!before) {
      changed_.wait(l.native());
    } else if (!changed_.waitUntil(l.native(), *before) && (locked_ || (condition && condition_ != *condition))) {
      // Reached only if the lock is still unavailable after the time-out; one that came free at
      // the deadline is taken.
      return false;
    }
  }
  locked_ = true;
  detail::noteLockTaken();
  return true;
}

void ConditionLock::lock() { (void)takeWhen(std::nullopt, std::nullopt); }

bool ConditionLock::tryLock() {
  MutexLock guard(mutex_);
  if (locked_) return false;
  locked_ = true;
  detail::noteLockTaken();
  return true;
}

bool ConditionLock::lockBeforeDate(TimePoint before) { return takeWhen(std::nullopt, before); }

void ConditionLock::unlock() {
  {
    MutexLock guard(mutex_);
    locked_ = false;
    detail::noteLockReleased();
  }
  // Waiters may want different conditions: waking just one could pick a thread that must wait on.
  changed_.notifyAll();
}

void ConditionLock::lockWhenCondition(int condition) { (void)takeWhen(condition, std::nullopt); }

bool ConditionLock::lockWhenCondition(int condition, TimePoint before) { return takeWhen(condition, before); }

void ConditionLock::unlockWithCondition(int condition) {
  {
    MutexLock guard(mutex_);
    locked_ = false;
    detail::noteLockReleased();
    // Set under the same guard that frees the lock, so no waiter sees it free with the old
    // condition.
    condition_ = condition;
  }
  changed_.notifyAll();
}

}  // namespace platform
