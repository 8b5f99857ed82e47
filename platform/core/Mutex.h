#pragma once
// Mutexes that cooperate with the simulated scheduler: under a simulation, a platform thread that finds the mutex
// taken hands control back to the scheduler instead of blocking the process. Both are BasicLockable (and
// Lockable), so std::lock_guard / std::unique_lock / std::scoped_lock work.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/core/detail/WaitList.h"

namespace platform {

struct CvAccess;

class Mutex {
 public:
  Mutex() = default;
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend struct CvAccess;
  // Locks without ever throwing the thread-cancellation unwind (used when re-acquiring after a wait).
  void lockNoCancel();
  std::mutex m_;
  detail::WaitList waiters_;
};

// A mutex the owning thread may lock again; each lock needs its own unlock.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  Mutex inner_;  // held for the whole time a thread owns this mutex
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
};

}  // namespace platform
