#include "platform/core/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/core/HeldLocks.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/World.h"
#include "platform/core/detail/Context.h"
#include "platform/core/detail/Wait.h"
#include "platform/sim/Door.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {

// The real back end's main thread: the process's initial thread (static initialisation runs on it), or the thread
// that runs runMainLoop().
const std::thread::id g_initialThread = std::this_thread::get_id();
std::atomic<std::thread::id> g_mainThread{g_initialThread};

// exit() called on another thread closes the loop the initial thread spins: returning from runMainLoop would let
// main return and run exit() a second time beside the first, destroying the statics twice. That thread waits for
// the exit under way to end the process instead.
[[noreturn]] void awaitTheExitUnderWay() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class MainQueue final : public DispatchQueue {
 public:
  void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
  void asyncAfter(Duration delay, std::function<void()> fn) override {
    RunLoop::main().postAfter(delay, std::move(fn));
  }
  WaitResult sync(const std::function<void()>& fn) override {
    if (isMainThread()) {
      fn();
      return WaitResult::done;
    }
    return RunLoop::main().postAndWait(fn);
  }
  std::string label() const override { return "main"; }
};

// The global concurrent queue: a small operation queue, plus a thread that holds delayed work until it is due.
class GlobalQueue final : public DispatchQueue {
 public:
  // The real back end's global queue serves it only: a simulation that begins while work is on its way to it (due
  // on the timer's thread, or posted by a thread that saw no simulation) never gets its workers.
  explicit GlobalQueue(OperationQueue::Serves serves) : pool_("global", serves), timer_("globalQueueTimer") {
    timer_.start();
  }
  // Work belongs to the world live when it is handed over (each stretch of the real back end is one): a worker that
  // takes it after that world has ended drops it.
  void async(std::function<void()> fn) override { pool_.addOperation(inItsWorld(std::move(fn))); }
  void asyncAfter(Duration delay, std::function<void()> fn) override {
    // The timer's thread may outlive the world the work was posted in (the real back end's, as a simulation begins):
    // work that comes due, or reaches a worker, after that world has ended is dropped.
    timer_.runLoop().postAfter(delay, [this, world = detail::driverWorld(), fn = std::move(fn)]() mutable {
      if (detail::driverWorld() != world) return;
      pool_.addOperation([world, fn = std::move(fn)] {
        if (detail::driverWorld() == world) fn();
      });
    });
  }
  WaitResult sync(const std::function<void()>& fn) override {
    detail::HandOff handOff;
    pool_.addOperation(inItsWorld(handOff.work(fn)));
    return handOff.wait(false);
  }
  // A stretch of the real back end has ended: a simulation that begins finds no worker of the real back end to take
  // what was queued, so it is dropped now (a wait on it says `dropped` at once); after another step the workers
  // take and drop it themselves.
  void endStretch() {
    if (!detail::isRealWorld(detail::driverWorld())) pool_.cancelAllOperations();
  }
  std::string label() const override { return "global"; }

 private:
  static std::function<void()> inItsWorld(std::function<void()> fn) {
    return [world = detail::driverWorld(), fn = std::move(fn)] {
      if (detail::driverWorld() == world) fn();
    };
  }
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
  WaitResult sync(const std::function<void()>& fn) override {
    // The work runs on one of the pool's threads; both paths below wait for it.
    assertNoLockHeld("DispatchQueue::sync (global)");
    const uint64_t generation = foreignGeneration();
    if (generation == 0) return queueOf(ownContext()).sync(fn);
    // A foreign thread must not hold the door open while it waits: it posts through the door and waits outside.
    detail::HandOff handOff;
    {
      // Dropped at the door, the work goes here, which ends the wait at once.
      std::function<void()> work = handOff.work(fn);
      postThrough(generation, [&](DispatchQueue& q) { q.async(std::move(work)); });
    }
    return handOff.wait(false);
  }
  std::string label() const override { return "global"; }

 private:
  // The simulation live for a thread foreign to it, looked up once per call (0: the calling thread's own back end,
  // a simulated thread's, or the real one when no simulation runs).
  static uint64_t foreignGeneration() {
    return Scheduler::self() != nullptr ? 0 : detail::foreignGeneration();
  }
  // The context of a thread that is not foreign to it (looked at once: a simulation may begin meanwhile).
  static detail::Context& ownContext() {
    return Scheduler::self() != nullptr ? detail::simulationContext() : detail::processContext();
  }
  template <typename Call>
  static void withQueue(Call call) {
    const uint64_t generation = foreignGeneration();
    if (generation == 0) {
      call(queueOf(ownContext()));
      return;
    }
    postThrough(generation, call);
  }
  // Into simulation `generation` only, through its door; dropped once it has closed.
  template <typename Call>
  static void postThrough(uint64_t generation, Call call) {
    detail::SimulationPass pass(generation);
    if (!pass) {
      detail::reportDroppedPost(generation);
      return;
    }
    call(queueOf(detail::simulationContext()));
  }
  static DispatchQueue& queueOf(detail::Context& c) {
    std::lock_guard<Mutex> guard(c.globalMutex);
    if (!c.global) {
      const bool real = &c == &detail::processContext();
      c.global = std::make_unique<GlobalQueue>(real ? OperationQueue::Serves::realBackEndOnly
                                                    : OperationQueue::Serves::everyWorld);
    }
    return *c.global;
  }
};

}  // namespace

namespace detail {

Context::Context(bool) { mainLoop.worldMain_ = true; }

Context::~Context() = default;

Context& context() {
  // Whichever thread asks, the live world's: a thread foreign to the simulations reaches the one running, and the
  // real back end between them.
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

void endRealStretch() { processContext().endStretch(); }

void Context::closeAtExit() {
  closedAtExit.store(true);
  mainLoop.markCancelled();
  mainLoop.discardAll();
}

void Context::endStretch() {
  mainLoop.dropOtherWorlds();
  GlobalQueue* global = nullptr;
  {
    std::lock_guard<Mutex> guard(globalMutex);
    // The real back end's global queue lives as long as the process, once made.
    global = static_cast<GlobalQueue*>(this->global.get());
  }
  if (global != nullptr) global->endStretch();
}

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
  static auto* queue = new MainQueue;  // never destroyed: threads a process leaves running may post during exit
  return *queue;
}

bool isMainThread() {
  if (Scheduler::active() != nullptr) {
    detail::SimThread* t = Scheduler::self();
    return t != nullptr && t->id == 0;
  }
  return g_mainThread.load() == std::this_thread::get_id();
}

void runMainLoop() {
  const bool real = Scheduler::active() == nullptr;
  std::thread::id self = std::this_thread::get_id();
  if (real) g_mainThread.store(self);
  {
    std::atomic<int>& hosts = detail::processContext().hosts;
    struct Hosting {
      std::atomic<int>& hosts;
      bool real;
      ~Hosting() {
        if (real) hosts.fetch_sub(1);
      }
    } hosting{hosts, real};
    if (real) hosts.fetch_add(1);
    RunLoop::main().run();
  }
  if (!real) return;
  if (self == g_initialThread) {
    if (detail::processContext().closedAtExit.load()) awaitTheExitUnderWay();
    return;
  }
  // A thread of the application's own that hosted the loop is the main thread no more once its loop is over, and
  // no thread is until another runs the loop: a thread made later may be handed the host's id, and must not be
  // taken for the main thread and run main-queue work inline, off the loop.
  g_mainThread.compare_exchange_strong(self, std::thread::id());
}

void stopMainLoop() { RunLoop::main().stop(); }

std::size_t drainMainQueue() { return RunLoop::main().runOnce(now()); }

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) { (void)thread(); }

Thread& SerialQueue::thread() {
  Thread* old = nullptr;
  Thread* current = nullptr;
  std::vector<std::unique_ptr<Thread>> finished;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // Every step between worlds, a new stretch of the real back end included: what the queue was handed in one
    // world never runs in the next.
    const uint64_t step = detail::driverWorld();
    if (thread_ && world_ == step) return *thread_;
    // The threads retired at earlier steps that have finished are joined (below, outside the lock) and go: each
    // holds its stack until it is joined. The one retired last stays for a step, as a run loop handed out in its
    // world may be posted to a moment after.
    for (std::size_t i = 0; i + 1 < retired_.size();) {
      if (retired_[i]->isFinished()) {
        finished.push_back(std::move(retired_[i]));
        retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if (thread_) {
      old = thread_.get();
      retired_.push_back(std::move(thread_));
    }
    thread_ = std::make_unique<Thread>(label_);
    thread_->start();
    world_ = step;
    current = thread_.get();
  }
  if (old != nullptr) {
    // Work queued in the world left never runs in this one; dropped outside the lock, as its captures may post.
    old->cancel();
    old->runLoop().discardAll();
    // Kept for a step for its run loop alone: the queue may never come back to join it (an owner kept till exit).
    detail::letGoOnceFinished(*old);
  }
  // They have finished: joining them waits for nothing, whatever locks the caller holds.
  for (auto& t : finished) (void)detail::joinIfFinished(*t);
  finished.clear();
  return *current;
}

SerialQueue::~SerialQueue() {
  std::vector<std::unique_ptr<Thread>> threads;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    threads.swap(retired_);
    if (thread_) threads.push_back(std::move(thread_));
  }
  for (auto& t : threads) t->cancel();
  threads.clear();  // joins them
}

namespace {
// Work handed to a serial queue in one world: its thread may take it after that world has ended (before the next use
// replaces the thread), and then drops it.
std::function<void()> onlyInWorld(uint64_t world, std::function<void()> fn) {
  return [world, fn = std::move(fn)] {
    if (detail::driverWorld() == world) fn();
  };
}
}  // namespace

// The world is read before the thread is looked up: work handed over as the world changes goes to the thread of
// the world it was read in, or is dropped.
void SerialQueue::async(std::function<void()> fn) {
  const uint64_t world = detail::driverWorld();
  thread().runLoop().post(onlyInWorld(world, std::move(fn)));
}

void SerialQueue::asyncAfter(Duration delay, std::function<void()> fn) {
  const uint64_t world = detail::driverWorld();
  thread().runLoop().postAfter(delay, onlyInWorld(world, std::move(fn)));
}

WaitResult SerialQueue::sync(const std::function<void()>& fn) {
  const uint64_t world = detail::driverWorld();
  Thread& t = thread();
  if (t.runLoop().isCurrent()) {
    fn();
    return WaitResult::done;
  }
  assertNoLockHeld("RunLoop::postAndWait");
  detail::HandOff handOff;
  t.runLoop().post(onlyInWorld(world, handOff.work(fn)));
  return handOff.wait(detail::Scheduler::active() == nullptr);
}

std::string SerialQueue::label() const { return label_; }

RunLoop& SerialQueue::runLoop() { return thread().runLoop(); }

DispatchQueue& globalQueue() {
  static auto* front = new GlobalQueueFront;  // never destroyed: see mainQueue()
  return *front;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
DispatchQueue::~DispatchQueue() = default;

}  // namespace platform
