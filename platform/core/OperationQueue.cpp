#include "platform/core/OperationQueue.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/Console.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/detail/CurrentThread.h"

namespace platform {

namespace {
constexpr std::size_t kDefaultWorkers = 4;
}

OperationQueue::OperationQueue(std::string name) : name_(std::move(name)) {}

OperationQueue::~OperationQueue() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::unique_ptr<Thread>> workers;
  {
    std::lock_guard<Mutex> guard(mutex_);
    shuttingDown_ = true;
    dropped.swap(queued_);
    workers.swap(workers_);
  }
  changed_.notifyAll();
  workers.clear();  // joins them
}

std::size_t OperationQueue::limitLocked() const {
  return maxConcurrent_ > 0 ? static_cast<std::size_t>(maxConcurrent_) : kDefaultWorkers;
}

void OperationQueue::spawnWorkersLocked() {
  const std::size_t wanted = std::min(limitLocked(), queued_.size() + running_);
  while (workers_.size() < wanted) {
    auto worker = std::make_unique<Thread>(name_ + " worker " + std::to_string(workers_.size() + 1),
                                           [this] { workerLoop(); });
    worker->start();
    workers_.push_back(std::move(worker));
  }
}

void OperationQueue::addOperation(std::function<void()> op) {
  {
    std::lock_guard<Mutex> guard(mutex_);
    if (shuttingDown_) return;
    queued_.push_back(std::move(op));
    spawnWorkersLocked();
  }
  changed_.notifyAll();
}

void OperationQueue::workerLoop() {
  std::unique_lock<Mutex> lock(mutex_);
  for (;;) {
    // A worker told to stop takes no further operation: a queue kept full from outside would keep it from ever
    // blocking, and so from ever stopping.
    detail::unwindIfStopping();
    changed_.wait(lock, [&] { return shuttingDown_ || (!queued_.empty() && running_ < limitLocked()); });
    if (shuttingDown_) return;
    std::function<void()> op = std::move(queued_.front());
    queued_.pop_front();
    ++running_;
    lock.unlock();
    try {
      op();
    } catch (const ThreadCancelled&) {
      op = nullptr;
      lock.lock();
      --running_;
      lock.unlock();
      changed_.notifyAll();
      throw;
    } catch (const std::exception& e) {
      Console::logf("%s: operation ended by an exception: %s", name_.c_str(), e.what());
    } catch (...) {
      Console::logf("%s: operation ended by an exception", name_.c_str());
    }
    op = nullptr;
    lock.lock();
    --running_;
    changed_.notifyAll();
  }
}

void OperationQueue::cancelAllOperations() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<Mutex> guard(mutex_);
    dropped.swap(queued_);
  }
  changed_.notifyAll();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  assertNoLockHeld("OperationQueue::waitUntilAllOperationsAreFinished");
  std::unique_lock<Mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queued_.empty() && running_ == 0; });
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard<Mutex> guard(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard<Mutex> guard(mutex_);
    maxConcurrent_ = count;
    spawnWorkersLocked();
  }
  changed_.notifyAll();
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<Mutex> guard(mutex_);
  return queued_.size() + running_;
}

}  // namespace platform
