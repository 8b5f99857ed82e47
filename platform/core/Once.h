#pragma once
// One-time initialisation. A function-local static is fine as long as its initialiser never blocks in a platform
// primitive; callOnce is for initialisers that may (a concurrent caller waits on a platform condition, which the
// simulated scheduler understands, instead of inside the C++ runtime). The initialiser runs with no lock of the
// flag's held, so it may wait on other threads (a sync, a join) under the lock rule.
#include "platform/PlatformExport.h"
#include <mutex>
#include <utility>

#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"

namespace platform {

class PLATFORM_EXPORT OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  template <typename F>
  friend void callOnce(OnceFlag& flag, F&& fn);
  enum class State { kNotRun, kRunning, kDone };
  Mutex mutex_;
  ConditionVariable settled_;  // the run in progress ended (done, or threw)
  State state_ = State::kNotRun;
};

// Runs fn exactly once per flag; a concurrent caller returns once that run is done. An exception leaves the flag
// unset (the next caller, or one that was waiting, tries again). fn must not call callOnce on its own flag.
template <typename F>
void callOnce(OnceFlag& flag, F&& fn) {
  {
    std::unique_lock<Mutex> lock(flag.mutex_);
    flag.settled_.wait(lock, [&] { return flag.state_ != OnceFlag::State::kRunning; });
    if (flag.state_ == OnceFlag::State::kDone) return;
    flag.state_ = OnceFlag::State::kRunning;
  }
  struct Settle {
    OnceFlag& flag;
    OnceFlag::State outcome = OnceFlag::State::kNotRun;
    ~Settle() {
      try {
        std::lock_guard<Mutex> lock(flag.mutex_);
        flag.state_ = outcome;
      } catch (...) {
        // A simulation unwinding this thread: its waiters are unwound with it.
        return;
      }
      flag.settled_.notifyAll();
    }
  } settle{flag};
  std::forward<F>(fn)();
  settle.outcome = OnceFlag::State::kDone;
}

}  // namespace platform
