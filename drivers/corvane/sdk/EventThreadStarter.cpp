#include "drivers/corvane/sdk/EventThreadStarter.h"

#include <chrono>

namespace morvask {

namespace {
// A timer that never fires keeps the run loop turning while no stream is scheduled on it.
constexpr platform::Duration kDistantInterval = std::chrono::hours(24 * 365 * 100);

// Drops a finished or finishing event thread. On that very thread it cannot be joined, so another thread does it.
void retire(std::unique_ptr<EventHandlingThread> thread) {
  if (!thread) return;
  platform::RunLoop* loop = thread->getRunloop();
  if (loop != nullptr && loop->isCurrent()) {
    thread->cancel();
    platform::detach([old = std::shared_ptr<EventHandlingThread>(std::move(thread))] { old->join(); });
  }
}
}  // namespace

EventHandlingThread::EventHandlingThread(std::shared_ptr<platform::ConditionLock> joinLock)
    : _joinLock(std::move(joinLock)), thread_(name(), [this] { main(); }) {}

EventHandlingThread::~EventHandlingThread() {
  thread_.cancel();
  thread_.join();
}

const std::string& EventHandlingThread::name() {
  static const std::string kName = "Event Handling Thread";
  return kName;
}

void EventHandlingThread::start() { thread_.start(); }
void EventHandlingThread::cancel() { thread_.cancel(); }
void EventHandlingThread::join() { thread_.join(); }
bool EventHandlingThread::isFinished() const { return thread_.isFinished(); }
platform::RunLoop* EventHandlingThread::getRunloop() const { return _runloop.load(); }
platform::RunLoop& EventHandlingThread::threadRunLoop() { return thread_.runLoop(); }

void EventHandlingThread::main() {
  platform::RunLoop& loop = platform::RunLoop::current();
  _runloop = &loop;
  auto keepAlive = platform::Timer::scheduled(kDistantInterval, true, [](platform::Timer&) {}, loop);
  // run() returns once the thread is cancelled; each turn handles a source such as a poke or a stream event.
  while (!platform::Thread::currentIsCancelled()) loop.run();
  keepAlive->invalidate();
  // Taken only to say the loop has ended: held across the loop, it would be a lock held by everything the loop runs
  // (a sync from a stream event would break the lock rule).
  _joinLock->lock();
  _joinLock->unlockWithCondition(kEventThreadEnded);
}

EventThreadStarter::~EventThreadStarter() {
  stop();
  retire(std::move(_thread));
}

void EventThreadStarter::start() {
  if (_isRunning) return;
  retire(std::move(_thread));
  _threadJoinLock = std::make_shared<platform::ConditionLock>(kEventThreadAlive);
  _thread = std::make_unique<EventHandlingThread>(_threadJoinLock);
  _thread->start();
  // Returns only once the thread turns its run loop, so its run loop is known by then.
  if (_thread->threadRunLoop().postAndWait([this] { poke(); }) == platform::WaitResult::dropped) {
    // The thread ended before it turned its run loop (its world is ending): not running.
    return;
  }
  _runLoop = _thread->getRunloop();
  _isRunning = true;
}

void EventThreadStarter::stop() {
  if (!_isRunning) return;
  _thread->cancel();  // also wakes its run loop
  const bool onEventThread = _runLoop != nullptr && _runLoop->isCurrent();
  if (!onEventThread) {
    _threadJoinLock->lockWhenCondition(kEventThreadEnded);
    _threadJoinLock->unlock();
    _thread->join();
  }
  _threadJoinLock.reset();
  _runLoop = nullptr;
  _isRunning = false;
}

}  // namespace morvask
