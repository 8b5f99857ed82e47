#pragma once
// Dispatch queues: the main queue (the main run loop), serial queues with their own thread, and a global
// concurrent queue.
//
// Any thread may use them, and any of them may be kept across simulations (an application's test binary runs one
// per test): each use goes to the world live at that moment, the simulation running or, with none, the real back
// end, never to the one the queue or the calling thread was made in. A queue's threads follow every step between
// worlds (each stretch of the real back end is one: see World.h): those of an earlier world are replaced at the next
// use, and joined. Work still queued when its world ends is dropped (a wait on it says `dropped`) and never runs in
// a later one.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Thread.h"
#include "platform/core/Time.h"
#include "platform/core/WaitResult.h"

namespace platform {

class PLATFORM_EXPORT DispatchQueue {
 public:
  virtual ~DispatchQueue();
  // Runs fn later on the queue.
  virtual void async(std::function<void()> fn) = 0;
  // Runs fn on the queue once `delay` has passed.
  virtual void asyncAfter(Duration delay, std::function<void()> fn) = 0;
  // Runs fn on the queue and waits for it. Called from the queue's own thread, fn runs inline (where the
  // platform would deadlock). `dropped`: fn did not run and never will (the queue's thread has finished, or its
  // simulation ended or is not the caller's).
  virtual WaitResult sync(const std::function<void()>& fn) = 0;
  virtual std::string label() const = 0;
};

// The main queue: work runs on the main thread's run loop.
PLATFORM_EXPORT DispatchQueue& mainQueue();
// True on the main thread (the one that spins the main run loop; under a simulation, the one that created it).
PLATFORM_EXPORT bool isMainThread();

// The host's main loop: runs main-queue work on the calling thread (which becomes the main thread) until
// stopMainLoop().
PLATFORM_EXPORT void runMainLoop();
PLATFORM_EXPORT void stopMainLoop();
// Runs the main-queue work that is due now on the calling thread, without waiting; returns how many items ran.
// For tests.
PLATFORM_EXPORT std::size_t drainMainQueue();

// A serial queue backed by its own named thread, one of the world live when the queue is used (see above).
class PLATFORM_EXPORT SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;

  void async(std::function<void()> fn) override;
  void asyncAfter(Duration delay, std::function<void()> fn) override;
  WaitResult sync(const std::function<void()>& fn) override;
  std::string label() const override;
  // The run loop of the queue's thread in the world live now.
  RunLoop& runLoop();

 private:
  // The queue's thread in the world live now; one of an earlier world is replaced (and its queued work dropped).
  Thread& thread();

  const std::string label_;
  // A plain std::mutex: held around no wait, only while the thread is looked at or replaced.
  std::mutex mutex_;
  std::unique_ptr<Thread> thread_;
  uint64_t world_ = 0;  // the world thread_ was started in (currentWorld())
  // Threads of earlier worlds, stopped: each is joined at a later step once it has finished (the last one retired
  // stays for a step, as a run loop handed out in its world may be posted to a moment after), the rest when the
  // queue goes.
  std::vector<std::unique_ptr<Thread>> retired_;
};

// A concurrent queue for background work (a small pool of platform threads).
PLATFORM_EXPORT DispatchQueue& globalQueue();

}  // namespace platform
