#pragma once
// One-time initialisation. A function-local static is fine as long as its initialiser never blocks in a platform
// primitive; callOnce is for initialisers that may (a concurrent caller waits through the platform mutex, which the
// simulated scheduler understands, instead of inside the C++ runtime).
#include "platform/PlatformExport.h"
#include <mutex>
#include <utility>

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
  Mutex mutex_;
  bool done_ = false;
};

// Runs fn exactly once per flag; an exception leaves the flag unset (the next caller tries again).
template <typename F>
void callOnce(OnceFlag& flag, F&& fn) {
  std::lock_guard<Mutex> guard(flag.mutex_);
  if (flag.done_) return;
  std::forward<F>(fn)();
  flag.done_ = true;
}

}  // namespace platform
