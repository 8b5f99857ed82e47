#pragma once
// A condition variable over platform::Mutex whose timed waits read the platform clock (virtual time under a
// simulation). Waits may wake spuriously: use the predicate forms or re-check in a loop.
#include "platform/PlatformExport.h"
#include <condition_variable>
#include <mutex>

#include "platform/core/Mutex.h"
#include "platform/core/Time.h"
#include "platform/core/detail/WaitList.h"

namespace platform {

class PLATFORM_EXPORT ConditionVariable {
 public:
  ConditionVariable() = default;
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void wait(std::unique_lock<Mutex>& lock);
  // Returns false when the deadline passed (a time-out), true when woken.
  bool waitUntil(std::unique_lock<Mutex>& lock, TimePoint deadline);
  bool waitFor(std::unique_lock<Mutex>& lock, Duration timeout) { return waitUntil(lock, now() + timeout); }

  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate pred) {
    while (!pred()) wait(lock);
  }
  // Returns pred() as it stands at the end (false: timed out with the predicate still false).
  template <typename Predicate>
  bool waitUntil(std::unique_lock<Mutex>& lock, TimePoint deadline, Predicate pred) {
    while (!pred()) {
      if (!waitUntil(lock, deadline)) return pred();
    }
    return true;
  }
  template <typename Predicate>
  bool waitFor(std::unique_lock<Mutex>& lock, Duration timeout, Predicate pred) {
    return waitUntil(lock, now() + timeout, std::move(pred));
  }

  void notifyOne();
  void notifyAll();

 private:
  std::condition_variable real_;
  detail::WaitList waiters_;
};

}  // namespace platform
