#pragma once
// A thread of its own, with a run loop that never runs dry, for the streams of an accessory session. The starter
// starts it and waits until its run loop turns, hands out that run loop, and stops it and waits for its end.
// start and stop block their caller; one starter must not be started or stopped from two threads at once.
#include <atomic>
#include <memory>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/core/ConditionLock.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

namespace morvask {

// Join-lock conditions: the thread lives / its loop has ended.
inline constexpr int kEventThreadAlive = 0;
inline constexpr int kEventThreadEnded = 1;

class MORVASK_EXPORT EventHandlingThread {
 public:
  explicit EventHandlingThread(std::shared_ptr<platform::ConditionLock> joinLock);
  ~EventHandlingThread();  // cancels and joins
  EventHandlingThread(const EventHandlingThread&) = delete;
  EventHandlingThread& operator=(const EventHandlingThread&) = delete;

  void start();
  void cancel();
  void join();
  bool isFinished() const;
  // The thread's run loop once its body runs; nullptr before.
  platform::RunLoop* getRunloop() const;
  // The platform thread's own run loop (valid from construction).
  platform::RunLoop& threadRunLoop();
  static const std::string& name();

 private:
  void main();

  std::shared_ptr<platform::ConditionLock> _joinLock;
  std::atomic<platform::RunLoop*> _runloop{nullptr};
  platform::Thread thread_;
};

class MORVASK_EXPORT EventThreadStarter {
 public:
  EventThreadStarter() = default;
  ~EventThreadStarter();  // stops a running thread
  EventThreadStarter(const EventThreadStarter&) = delete;
  EventThreadStarter& operator=(const EventThreadStarter&) = delete;

  // Starts the thread and returns once its run loop turns; nothing when already running.
  void start();
  // Ends the thread and returns once it has finished; nothing when not running. Called on the event thread
  // itself, it asks the thread to end and returns at once (waiting there would wait for ever).
  void stop();
  // Does nothing; performed on the event thread, it wakes the run loop.
  void poke() {}

  bool isRunning() const { return _isRunning; }
  EventHandlingThread* thread() const { return _thread.get(); }
  platform::RunLoop* runloop() const { return _runLoop; }

 private:
  bool _isRunning = false;
  std::unique_ptr<EventHandlingThread> _thread;
  std::shared_ptr<platform::ConditionLock> _threadJoinLock;
  platform::RunLoop* _runLoop = nullptr;
};

}  // namespace morvask
