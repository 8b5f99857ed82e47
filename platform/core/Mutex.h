#pragma once
// Mutexes that cooperate with the simulated scheduler: under a simulation, a platform thread that finds the mutex
// taken hands control back to the scheduler instead of blocking the process. Both are BasicLockable (and
// Lockable), so std::lock_guard / std::unique_lock / std::scoped_lock work; MutexLock is the scoped form clang's
// thread-safety analysis follows, for code whose state is marked GUARDED_BY.
#include "platform/PlatformExport.h"
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/detail/WaitList.h"

namespace platform {

struct CvAccess;
struct MutexSim;

class CAPABILITY("mutex") PLATFORM_EXPORT Mutex {
 public:
  Mutex() = default;
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE();
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true);
  void unlock() RELEASE();

 private:
  friend struct CvAccess;
  friend struct MutexSim;
  // Who holds the mutex, as far as a simulation knows: kUncounted also covers a holder that took it on the real
  // back end (before the simulation began) and lets go without telling the scheduler.
  enum Holder : uint8_t { kUncounted, kSimulated, kForeign };
  // Re-acquires the mutex after a condition wait (as lock() does, neither ever unwinds).
  void lockNoCancel();
  void lockReal();
  // A thread foreign to the live simulation: takes the mutex and is counted as its holder in one step, so no
  // simulated thread sees it taken and uncounted. False when the simulation's door closed first.
  [[nodiscard]] bool lockForeign();
  // try_lock less the per-thread count of held locks.
  [[nodiscard]] bool tryLockCounted();
  std::mutex m_;
  std::atomic<Holder> holder_{kUncounted};
  // With kForeign: the simulation that counted the holder (only its scheduler hears the unlock).
  std::atomic<uint64_t> foreignGeneration_{0};
  detail::WaitList waiters_;
};

// A mutex the owning thread may lock again; each lock needs its own unlock.
class CAPABILITY("mutex") PLATFORM_EXPORT RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ACQUIRE();
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true);
  void unlock() RELEASE();

 private:
  Mutex inner_;  // held for the whole time a thread owns this mutex
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
};

// Holds a mutex for a scope (std::lock_guard / std::unique_lock carry no annotations). unlock() and lock() let a
// scope drop the mutex around a call that must run without it; native() hands the held lock to a
// ConditionVariable wait, which gives it back held.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& mutex) ACQUIRE(mutex) : lock_(mutex) {}
  ~ScopedLock() RELEASE() {}
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  std::unique_lock<Lockable>& native() { return lock_; }

 private:
  std::unique_lock<Lockable> lock_;
};

using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;

}  // namespace platform
