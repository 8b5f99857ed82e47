#pragma once
// A lock with an integer condition, in the shape of the platform's condition lock: a thread can take the lock only
// when the condition has a given value, and sets the value as it releases it. The thread that took it lets it go;
// while it holds it, it counts as a held lock under the lock rule (platform/core/HeldLocks.h), so it must not wait
// on another thread meanwhile.
#include "platform/PlatformExport.h"
#include <optional>

#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"

namespace platform {

class PLATFORM_EXPORT ConditionLock {
 public:
  explicit ConditionLock(int condition = 0) : condition_(condition) {}
  ConditionLock(const ConditionLock&) = delete;
  ConditionLock& operator=(const ConditionLock&) = delete;

  int condition() const EXCLUDES(mutex_);

  void lock() EXCLUDES(mutex_);
  bool tryLock() EXCLUDES(mutex_);
  void unlock() EXCLUDES(mutex_);
  // Blocks until the lock is free and the condition equals `condition`, then takes the lock.
  void lockWhenCondition(int condition) EXCLUDES(mutex_);
  // As above but gives up at `before`; returns whether the lock was taken.
  bool lockWhenCondition(int condition, TimePoint before) EXCLUDES(mutex_);
  bool lockBeforeDate(TimePoint before) EXCLUDES(mutex_);
  // Releases the lock and sets the condition, waking threads waiting for it.
  void unlockWithCondition(int condition) EXCLUDES(mutex_);

 private:
  // Waits for the lock to be free (and, with `condition`, for that condition) until `before`; takes it.
  bool takeWhen(std::optional<int> condition, std::optional<TimePoint> before) EXCLUDES(mutex_);

  // mutex_ guards the lock's own state; the lock a caller takes is locked_, held across calls.
  mutable Mutex mutex_;
  ConditionVariable changed_;
  bool locked_ GUARDED_BY(mutex_) = false;
  int condition_ GUARDED_BY(mutex_);
};

}  // namespace platform
