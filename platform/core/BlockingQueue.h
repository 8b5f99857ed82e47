#pragma once
// A thread-safe FIFO whose take() blocks until an element arrives (or a time-out passes). Blocking goes through the
// platform primitives, so under a simulation a waiting thread hands control back and a timed take wakes exactly at
// its virtual deadline.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/ConditionVariable.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"

namespace platform {

template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  void put(T value) EXCLUDES(mutex_) {
    {
      MutexLock guard(mutex_);
      items_.push_back(std::move(value));
    }
    nonEmpty_.notifyOne();
  }

  // Waits without limit for the next element. Only another thread's put ends the wait: that thread may want a lock
  // held here, so none may be.
  T take() EXCLUDES(mutex_) {
    assertNoLockHeld("BlockingQueue::take");
    MutexLock lock(mutex_);
    while (items_.empty()) nonEmpty_.wait(lock.native());
    return popFront();
  }

  // Waits at most `timeout`; std::nullopt when nothing arrived in time.
  [[nodiscard]] std::optional<T> take(Duration timeout) EXCLUDES(mutex_) {
    const TimePoint deadline = now() + timeout;
    MutexLock lock(mutex_);
    while (items_.empty()) {
      if (!nonEmpty_.waitUntil(lock.native(), deadline) && items_.empty()) return std::nullopt;
    }
    return popFront();
  }

  // Takes the next element if there is one, without waiting.
  [[nodiscard]] std::optional<T> tryTake() EXCLUDES(mutex_) {
    MutexLock guard(mutex_);
    if (items_.empty()) return std::nullopt;
    return popFront();
  }

  std::size_t size() const EXCLUDES(mutex_) {
    MutexLock guard(mutex_);
    return items_.size();
  }
  bool empty() const { return size() == 0; }

  void clear() EXCLUDES(mutex_) {
    MutexLock guard(mutex_);
    items_.clear();
  }

 private:
  T popFront() REQUIRES(mutex_) {
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  mutable Mutex mutex_;
  ConditionVariable nonEmpty_;
  std::deque<T> items_ GUARDED_BY(mutex_);
};

}  // namespace platform
