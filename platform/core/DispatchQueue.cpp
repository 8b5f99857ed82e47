#include "platform/core/DispatchQueue.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/core/HeldLocks.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/detail/Context.h"
#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {

// The real back end's main thread: the process's initial thread (static initialisation runs on it), or the thread
// that runs runMainLoop().
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

class MainQueue final : public DispatchQueue {
 public:
  void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
  void asyncAfter(Duration delay, std::function<void()> fn) override {
    RunLoop::main().postAfter(delay, std::move(fn));
  }
  void sync(const std::function<void()>& fn) override {
    if (isMainThread()) {
      fn();
      return;
    }
    RunLoop::main().postAndWait(fn);
  }
  std::string label() const override { return "main"; }
};

// The global concurrent queue: a small operation queue, plus a thread that holds delayed work until it is due.
class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue() : pool_("global"), timer_("globalQueueTimer") { timer_.start(); }
  void async(std::function<void()> fn) override { pool_.addOperation(std::move(fn)); }
  void asyncAfter(Duration delay, std::function<void()> fn) override {
    timer_.runLoop().postAfter(delay, [this, fn = std::move(fn)]() mutable { pool_.addOperation(std::move(fn)); });
  }
  void sync(const std::function<void()>& fn) override {
    Mutex mutex;
    ConditionVariable cv;
    bool done = false;
    std::exception_ptr error;
    pool_.addOperation([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<Mutex> guard(mutex);
      done = true;
      cv.notifyAll();
    });
    std::unique_lock<Mutex> lock(mutex);
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    if (error) std::rethrow_exception(error);
  }
  std::string label() const override { return "global"; }

 private:
  OperationQueue pool_;
  Thread timer_;
};

// What globalQueue() hands out: lives for the whole process and passes each call on to the global queue of the
// back end live at the time, created on first use. A thread foreign to a simulation passes through its door, so
// the simulation cannot end (and free its queue) during the call; after the door has closed its work is dropped.
class GlobalQueueFront final : public DispatchQueue {
 public:
  void async(std::function<void()> fn) override {
    withQueue([&](DispatchQueue& q) { q.async(std::move(fn)); });
  }
  void asyncAfter(Duration delay, std::function<void()> fn) override {
    withQueue([&](DispatchQueue& q) { q.asyncAfter(delay, std::move(fn)); });
  }
  void sync(const std::function<void()>& fn) override {
    // The work runs on one of the pool's threads; both paths below wait for it.
    assertNoLockHeld("DispatchQueue::sync (global)");
    if (Scheduler::active() != nullptr && Scheduler::self() == nullptr) {
      // A foreign thread must not hold the door open while it waits: it waits outside, on its own flag.
      struct Shared {
        Mutex mutex;
        ConditionVariable cv;
        bool done = false;
        std::exception_ptr error;
      };
      auto shared = std::make_shared<Shared>();
      struct Finish {
        explicit Finish(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        Finish(const Finish&) = delete;
        Finish& operator=(const Finish&) = delete;
        std::shared_ptr<Shared> shared;
        ~Finish() {
          {
            std::lock_guard<Mutex> guard(shared->mutex);
            shared->done = true;
          }
          shared->cv.notifyAll();
        }
      };
      auto finish = std::make_shared<Finish>(shared);
      async([&fn, shared, finish = std::move(finish)] {
        try {
          fn();
        } catch (...) {
          shared->error = std::current_exception();
        }
      });
      std::unique_lock<Mutex> lock(shared->mutex);
      shared->cv.wait(lock, [&] { return shared->done; });
      if (shared->error) std::rethrow_exception(shared->error);
      return;
    }
    withQueue([&](DispatchQueue& q) { q.sync(fn); });
  }
  std::string label() const override { return "global"; }

 private:
  template <typename Call>
  static void withQueue(Call call) {
    if (Scheduler::active() != nullptr && Scheduler::self() == nullptr) {
      detail::SimulationPass pass;
      if (!pass) {
        detail::reportDroppedPost(0);
        return;
      }
      call(queueOf(detail::simulationContext()));
      return;
    }
    call(queueOf(detail::context()));
  }
  static DispatchQueue& queueOf(detail::Context& c) {
    std::lock_guard<Mutex> guard(c.globalMutex);
    if (!c.global) c.global = std::make_unique<GlobalQueue>();
    return *c.global;
  }
};

}  // namespace

namespace detail {

Context::Context(bool simulated) { mainLoop.simulationMain_ = simulated; }

Context::~Context() = default;

Context& context() {
  if (Scheduler::active() != nullptr) return simulationContext();
  return processContext();
}

Context& processContext() {
  static Context* real = new Context(false);  // never destroyed: foreign threads may post during exit
  return *real;
}

Context& simulationContext() {
  static Context* simulated = new Context(true);  // never destroyed: see Context.h
  return *simulated;
}

namespace {
constexpr int kEmptyRounds = 100;
}

void resetSimulationContext() { simulationContext().empty(); }

void Context::empty() {
  std::unique_ptr<DispatchQueue> dropped;
  {
    std::lock_guard<Mutex> guard(globalMutex);
    dropped = std::move(global);
  }
  dropped.reset();
  // Work dropped here may post more as its captures go: empty the loop until nothing is left.
  for (int round = 0; round < kEmptyRounds && mainLoop.pendingCount() > 0; ++round) mainLoop.discardAll();
  MutexLock guard(mainLoop.mutex_);
  mainLoop.stopRequested_ = false;
}

}  // namespace detail

DispatchQueue& mainQueue() {
  static MainQueue queue;
  return queue;
}

bool isMainThread() {
  if (Scheduler::active() != nullptr) {
    detail::SimThread* t = Scheduler::self();
    return t != nullptr && t->id == 0;
  }
  return g_mainThread.load() == std::this_thread::get_id();
}

void runMainLoop() {
  if (Scheduler::active() == nullptr) g_mainThread.store(std::this_thread::get_id());
  RunLoop::main().run();
}

void stopMainLoop() { RunLoop::main().stop(); }

std::size_t drainMainQueue() { return RunLoop::main().runOnce(now()); }

SerialQueue::SerialQueue(std::string label) : thread_(std::move(label)) { thread_.start(); }

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(std::function<void()> fn) { thread_.runLoop().post(std::move(fn)); }

void SerialQueue::asyncAfter(Duration delay, std::function<void()> fn) {
  thread_.runLoop().postAfter(delay, std::move(fn));
}

void SerialQueue::sync(const std::function<void()>& fn) {
  thread_.runLoop().postAndWait(fn);
}

std::string SerialQueue::label() const { return thread_.name(); }

RunLoop& SerialQueue::runLoop() { return thread_.runLoop(); }

DispatchQueue& globalQueue() {
  static GlobalQueueFront front;
  return front;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
DispatchQueue::~DispatchQueue() = default;

}  // namespace platform
