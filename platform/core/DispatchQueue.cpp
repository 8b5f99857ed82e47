#include "platform/core/DispatchQueue.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/core/OperationQueue.h"
#include "platform/core/detail/Context.h"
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

}  // namespace

namespace detail {

Context::~Context() = default;

Context& context() {
  if (Scheduler* s = Scheduler::active()) return s->context();
  static Context* real = new Context();  // never destroyed: foreign threads may post during exit
  return *real;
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
  detail::Context& c = detail::context();
  std::lock_guard<Mutex> guard(c.globalMutex);
  if (!c.global) c.global = std::make_unique<GlobalQueue>();
  return *c.global;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
DispatchQueue::~DispatchQueue() = default;

}  // namespace platform
