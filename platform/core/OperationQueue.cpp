#include "platform/core/OperationQueue.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/Console.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/World.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform {

namespace {
constexpr std::size_t kDefaultWorkers = 4;
// How often a thread foreign to the live simulation, waiting for the queue, looks whether that simulation has
// ended (its end wakes no waiter): the wait itself polls on real time.
constexpr Duration kForeignWorldPoll = std::chrono::milliseconds(1);
}  // namespace

OperationQueue::OperationQueue(std::string name, Serves serves) : name_(std::move(name)), serves_(serves) {}

OperationQueue::~OperationQueue() {
  Operations dropped;
  std::vector<std::unique_ptr<Thread>> workers;
  {
    std::lock_guard<Mutex> guard(mutex_);
    shuttingDown_ = true;
    dropped.swap(queued_);
    workers.swap(workers_);
    for (auto& w : retired_) workers.push_back(std::move(w));
    retired_.clear();
  }
  changed_.notifyAll();
  workers.clear();  // joins them
}

std::size_t OperationQueue::limitLocked() const {
  return maxConcurrent_ > 0 ? static_cast<std::size_t>(maxConcurrent_) : kDefaultWorkers;
}

bool OperationQueue::staleLocked() const { return world_ != detail::worldStep(); }

bool OperationQueue::followWorldLocked(LeftBehind& left) {
  const uint64_t step = detail::worldStep();
  // Checked under the queue's lock: a simulation that begins after this finds the workers waiting for the real back
  // end's next stretch (they take nothing while another world is live).
  if (serves_ == Serves::realBackEndOnly && !detail::isRealWorld(step)) return false;
  if (world_ == step) return true;
  const bool realToReal = world_ != 0 && detail::isRealWorld(world_) && detail::isRealWorld(step);
  world_ = step;
  // What was queued in the world left never runs in this one.
  left.operations.swap(queued_);
  // Threads of the real back end serve it again after simulations this queue was not used in: letting them go
  // would leave one to be joined only at a later step, or never (a queue that lives as long as the process).
  if (!realToReal) {
    // What was running there is no longer counted here.
    running_ = 0;
    ++crew_;
    for (auto& w : workers_) left.workers.push_back(std::move(w));
    workers_.clear();
  }
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->isFinished()) {
      left.workers.push_back(std::move(*it));
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

void OperationQueue::release(LeftBehind& left) {
  if (left.workers.empty() && left.operations.empty()) return;
  left.operations.clear();  // their captures may post as they go
  std::vector<std::unique_ptr<Thread>> running;
  for (auto& w : left.workers) {
    if (w->isFinished()) {
      w.reset();  // a simulation's worker, stopped with it, or one that has left
    } else {
      w->cancel();
      running.push_back(std::move(w));
    }
  }
  if (!running.empty()) {
    std::lock_guard<Mutex> guard(mutex_);
    for (auto& w : running) retired_.push_back(std::move(w));
  }
  // Workers of the world left that are waiting for work see it has gone.
  changed_.notifyAll();
}

void OperationQueue::spawnWorkersLocked() {
  const std::size_t wanted = std::min(limitLocked(), queued_.size() + running_);
  while (workers_.size() < wanted) {
    auto worker = std::make_unique<Thread>(name_ + " worker " + std::to_string(workers_.size() + 1),
                                           [this, crew = crew_] { workerLoop(crew); });
    worker->start();
    workers_.push_back(std::move(worker));
  }
}

void OperationQueue::addOperation(std::function<void()> op) {
  LeftBehind left;
  {
    std::lock_guard<Mutex> guard(mutex_);
    if (shuttingDown_) return;
    if (followWorldLocked(left)) {
      queued_.push_back(std::move(op));
      spawnWorkersLocked();
    } else {
      // Dropped outside the lock: its captures may post, or end a wait, as they go.
      left.operations.push_back(std::move(op));
    }
  }
  release(left);
  changed_.notifyAll();
}

void OperationQueue::workerLoop(uint64_t crew) {
  std::unique_lock<Mutex> lock(mutex_);
  // A worker serves the world it was started in only: a step to another world starts another crew.
  auto left = [&] { return crew_ != crew; };
  for (;;) {
    // A worker told to stop takes no further operation: a queue kept full from outside would keep it from ever
    // blocking, and so from ever stopping.
    detail::unwindIfStopping();
    // What is queued belongs to world_: once the process has stepped on, none of it runs here (the next use drops
    // it), but a worker of the real back end stays for that back end's next stretch.
    changed_.wait(lock, [&] {
      return shuttingDown_ || left() ||
             (!queued_.empty() && running_ < limitLocked() && detail::worldStep() == world_);
    });
    if (shuttingDown_) return;
    if (left()) {
      lock.unlock();
      changed_.notifyAll();  // a wait for the queue sees the world it waited in has gone
      return;
    }
    std::function<void()> op = std::move(queued_.front());
    queued_.pop_front();
    ++running_;
    lock.unlock();
    try {
      op();
    } catch (const ThreadCancelled&) {
      op = nullptr;
      lock.lock();
      if (crew_ == crew) --running_;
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
    if (crew_ == crew) --running_;
    changed_.notifyAll();
  }
}

void OperationQueue::cancelAllOperations() {
  LeftBehind left;
  Operations dropped;
  {
    std::lock_guard<Mutex> guard(mutex_);
    (void)followWorldLocked(left);
    dropped.swap(queued_);
  }
  release(left);
  dropped.clear();
  changed_.notifyAll();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  assertNoLockHeld("OperationQueue::waitUntilAllOperationsAreFinished");
  // A simulation's own thread ends with it; any other one may see the world change while it waits.
  const bool foreign = detail::Scheduler::self() == nullptr;
  LeftBehind left;
  {
    std::unique_lock<Mutex> lock(mutex_);
    (void)followWorldLocked(left);
    const uint64_t world = world_;
    for (;;) {
      const uint64_t step = detail::worldStep();
      if (step != world || world_ != world || (queued_.empty() && running_ == 0)) break;
      if (foreign && detail::Scheduler::active() != nullptr) {
        (void)changed_.waitUntil(lock, platform::now() + kForeignWorldPoll);
      } else {
        changed_.wait(lock);
      }
    }
    // The world waited in has ended: its operations are gone with it.
    (void)followWorldLocked(left);
  }
  release(left);
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard<Mutex> guard(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  LeftBehind left;
  {
    std::lock_guard<Mutex> guard(mutex_);
    maxConcurrent_ = count;
    (void)followWorldLocked(left);
    spawnWorkersLocked();
  }
  release(left);
  changed_.notifyAll();
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<Mutex> guard(mutex_);
  if (staleLocked()) return 0;  // what is left of an earlier world never runs
  return queued_.size() + running_;
}

}  // namespace platform
