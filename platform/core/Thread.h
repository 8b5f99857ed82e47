#pragma once
// Named platform threads, each with a run loop. A thread made without a body runs its run loop until cancelled
// (the "perform on thread" pattern); a thread with a body runs that function (which may spin runLoop()).
//
// Rule for code that runs on platform threads: block only in platform primitives (Mutex, ConditionVariable,
// ConditionLock, BlockingQueue, RunLoop spins, sleepFor, DispatchQueue::sync, Thread::join). Under a simulation
// these hand control back to the scheduler; a raw std::condition_variable wait or std::this_thread::sleep_for
// would stall the whole simulation.
#include "platform/PlatformExport.h"
#include <functional>
#include <memory>
#include <string>

#include "platform/core/RunLoop.h"

namespace platform {

// Thrown from a blocking platform call in a thread that a simulation is tearing down, to unwind it. Not a
// std::exception on purpose: `catch (const std::exception&)` does not swallow it. Thread entry points catch it.
struct PLATFORM_EXPORT ThreadCancelled {};

class Thread;

namespace detail {
struct ThreadState;
// Joins a thread that has finished (its OS thread is at most returning) and says true; false, at once, for one that
// has not. It waits for nothing, so it may be called with locks held (the lock rule's check is for waits).
PLATFORM_EXPORT bool joinIfFinished(Thread& thread);
// A thread retired for good, kept only for its run loop: its OS thread is let go as it finishes (joined now if it
// has), so no owner need come back to join it. One that finished and was never joined holds its stack, and at exit
// reads as a leaked thread. A later join still waits for it to finish.
PLATFORM_EXPORT void letGoOnceFinished(Thread& thread);
}  // namespace detail

class PLATFORM_EXPORT Thread {
 public:
  // A thread that runs its run loop until cancelled.
  explicit Thread(std::string name);
  // A thread that runs `body` once.
  Thread(std::string name, std::function<void()> body);
  // Cancels and joins (unless joined already).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void start();
  const std::string& name() const;
  RunLoop& runLoop();

  // Asks the thread to stop: sets its cancelled flag and ends its run-loop spins. A body that loops should check
  // Thread::currentIsCancelled().
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  // Waits for the thread to finish (returns at once if it never started).
  void join();

  // The calling thread's name: a platform thread's name, "main" on the main thread, "" elsewhere.
  static std::string currentName();
  static bool currentIsCancelled();

 private:
  friend bool detail::joinIfFinished(Thread& thread);
  friend void detail::letGoOnceFinished(Thread& thread);
  std::shared_ptr<detail::ThreadState> state_;
};

// Runs fn on a new named platform thread that nobody joins (the "detached thread" pattern). The thread has a run
// loop, which fn may spin. Under a simulation it is joined by a later detach once it has finished, or stopped and
// joined when the simulation ends.
PLATFORM_EXPORT void detach(std::function<void()> fn, std::string name = {});

}  // namespace platform
