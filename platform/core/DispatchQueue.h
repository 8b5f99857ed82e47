#pragma once
// Dispatch queues: the main queue (the main run loop), serial queues with their own thread, and a global
// concurrent queue.
#include "platform/PlatformExport.h"
#include <functional>
#include <memory>
#include <string>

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

// A serial queue backed by its own named thread.
class PLATFORM_EXPORT SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;

  void async(std::function<void()> fn) override;
  void asyncAfter(Duration delay, std::function<void()> fn) override;
  WaitResult sync(const std::function<void()>& fn) override;
  std::string label() const override;
  RunLoop& runLoop();

 private:
  Thread thread_;
};

// A concurrent queue for background work (a small pool of platform threads).
PLATFORM_EXPORT DispatchQueue& globalQueue();

}  // namespace platform
