#pragma once
// A lock with an integer condition, in the shape of the platform's condition lock: a thread can take the lock only
// when the condition has a given value, and sets the value as it releases it.
#include "platform/PlatformExport.h"
#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/Time.h"

namespace platform {

class PLATFORM_EXPORT ConditionLock {
 public:
  explicit ConditionLock(int condition = 0) : condition_(condition) {}
  ConditionLock(const ConditionLock&) = delete;
  ConditionLock& operator=(const ConditionLock&) = delete;

  int condition() const;

  void lock();
  bool tryLock();
  void unlock();
  // Blocks until the lock is free and the condition equals `condition`, then takes the lock.
  void lockWhenCondition(int condition);
  // As above but gives up at `before`; returns whether the lock was taken.
  bool lockWhenCondition(int condition, TimePoint before);
  bool lockBeforeDate(TimePoint before);
  // Releases the lock and sets the condition, waking threads waiting for it.
  void unlockWithCondition(int condition);

 private:
  mutable Mutex mutex_;
  ConditionVariable changed_;
  bool locked_ = false;
  int condition_;
};

}  // namespace platform
