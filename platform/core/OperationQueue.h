#pragma once
// An operation queue: runs added operations on worker threads, at most maxConcurrentOperationCount at a time,
// in the order added.
#include "platform/PlatformExport.h"
#include <cstddef>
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

  explicit OperationQueue(std::string name = "OperationQueue");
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
  std::size_t operationCount() const;  // queued + running
  const std::string& name() const { return name_; }

 private:
  void workerLoop();
  void spawnWorkersLocked();
  std::size_t limitLocked() const;

  const std::string name_;
  mutable Mutex mutex_;
  ConditionVariable changed_;
  std::deque<std::function<void()>> queued_;
  std::size_t running_ = 0;
  int maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
  bool shuttingDown_ = false;
  std::vector<std::unique_ptr<Thread>> workers_;
};

}  // namespace platform
