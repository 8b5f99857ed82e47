#include "platform/core/ConditionLock.h"

#include <mutex>

namespace platform {

int ConditionLock::condition() const {
  std::lock_guard<Mutex> guard(mutex_);
  return condition_;
}

void ConditionLock::lock() {
  std::unique_lock<Mutex> l(mutex_);
  changed_.wait(l, [&] { return !locked_; });
  locked_ = true;
}

bool ConditionLock::tryLock() {
  std::lock_guard<Mutex> guard(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

bool ConditionLock::lockBeforeDate(TimePoint before) {
  std::unique_lock<Mutex> l(mutex_);
  if (!changed_.waitUntil(l, before, [&] { return !locked_; })) return false;
  locked_ = true;
  return true;
}

void ConditionLock::unlock() {
  {
    std::lock_guard<Mutex> guard(mutex_);
    locked_ = false;
  }
  changed_.notifyAll();
}

void ConditionLock::lockWhenCondition(int condition) {
  std::unique_lock<Mutex> l(mutex_);
  changed_.wait(l, [&] { return !locked_ && condition_ == condition; });
  locked_ = true;
}

bool ConditionLock::lockWhenCondition(int condition, TimePoint before) {
  std::unique_lock<Mutex> l(mutex_);
  if (!changed_.waitUntil(l, before, [&] { return !locked_ && condition_ == condition; })) return false;
  locked_ = true;
  return true;
}

void ConditionLock::unlockWithCondition(int condition) {
  {
    std::lock_guard<Mutex> guard(mutex_);
    locked_ = false;
    condition_ = condition;
  }
  changed_.notifyAll();
}

}  // namespace platform
