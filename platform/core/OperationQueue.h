#pragma once
// An operation queue: runs added operations on worker threads, at most maxConcurrentOperationCount at a time,
// in the order added.
//
// Usable from any thread and across simulations: its workers are threads of the world live when it is used (the
// simulation running, or the real back end). At the first use after a step between worlds, the operations still
// queued from the world left are dropped: they never run in another world. Its workers are let go and new ones
// started, unless both worlds are the real back end's (the simulations between them never used the queue).
// A queue made to serve the real back end only never steps into a simulation: what is added to it while one runs
// is dropped.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"

namespace platform {

class PLATFORM_EXPORT OperationQueue {
 public:
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;  // a small pool (4 workers)
  // Which worlds the queue follows: every one (an application's queue kept across tests), or only the real back
  // end (a queue of the process's own, whose workers must never be a simulation's threads).
  enum class Serves { everyWorld, realBackEndOnly };

  explicit OperationQueue(std::string name = "OperationQueue", Serves serves = Serves::everyWorld);
  // Drops queued operations and waits for the running ones.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::function<void()> op);
  // Drops the operations that have not started; running ones finish.
  void cancelAllOperations();
  // Blocks until no operation is queued or running.
  void waitUntilAllOperationsAreFinished();

  int maxConcurrentOperationCount() const;
  void setMaxConcurrentOperationCount(int count);
  std::size_t operationCount() const;  // queued + running, in the world live now
  const std::string& name() const { return name_; }

 private:
  using Operations = std::deque<std::function<void()>>;
  // What a step between worlds leaves behind, let go outside the lock.
  struct LeftBehind {
    Operations operations;
    std::vector<std::unique_ptr<Thread>> workers;
  };
  void workerLoop(uint64_t crew);
  void spawnWorkersLocked();
  std::size_t limitLocked() const;
  // Whether the world has changed since the workers were started (mutex_ held).
  bool staleLocked() const;
  // On a step between worlds: the state of the world left goes (mutex_ held). Its workers of a simulation have
  // finished with it; those of the real back end finish their operation and leave.
  // Returns whether the queue serves the world live now: a queue serving the real back end only makes no step into
  // a simulation, and false there.
  [[nodiscard]] bool followWorldLocked(LeftBehind& left);
  // Lets go of what followWorldLocked() left (mutex_ not held); joins only workers that have finished.
  void release(LeftBehind& left);

  const std::string name_;
  const Serves serves_;
  mutable Mutex mutex_;
  ConditionVariable changed_;
  Operations queued_;
  std::size_t running_ = 0;
  int maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
  bool shuttingDown_ = false;
  std::vector<std::unique_ptr<Thread>> workers_;
  uint64_t world_ = 0;  // the world step the queue and counts belong to (0: none yet)
  uint64_t crew_ = 0;   // the workers started for it; a worker of another crew leaves
  // Workers of an earlier world still running an operation: joined once finished, or when the queue goes.
  std::vector<std::unique_ptr<Thread>> retired_;
};

}  // namespace platform
