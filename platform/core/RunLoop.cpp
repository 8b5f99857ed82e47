#include "platform/core/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/Thread.h"
#include "platform/core/World.h"
#include "platform/core/detail/Context.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/core/detail/ExitOnThisThread.h"
#include "platform/core/detail/Spin.h"
#include "platform/core/detail/Wait.h"
#include "platform/sim/Scheduler.h"

namespace platform {

namespace detail {
namespace {
thread_local RunLoop* t_loop = nullptr;
thread_local ThreadState* t_state = nullptr;
}  // namespace
// The stretch of the real back end whose work the calling thread runs now (0: none). Work it posts belongs to
// that stretch too: a poll that reposts itself as its stretch ends goes with it rather than run on forever.
static thread_local uint64_t t_runningWorld = 0;
uint64_t exchangeRunningWorld(uint64_t world) { return std::exchange(t_runningWorld, world); }
RunLoop* currentThreadLoop() { return t_loop; }
void setCurrentThreadLoop(RunLoop* loop) { t_loop = loop; }
ThreadState* currentThreadState() { return t_state; }
void setCurrentThreadState(ThreadState* state) { t_state = state; }
}  // namespace detail

namespace {
// The longest a spin waits before re-checking its predicate on the real back end (another thread may have changed
// what the predicate reads without posting to this loop). Under a simulation the scheduler wakes the spin whenever
// another thread has made progress instead.
constexpr Duration kRealPredicatePoll = std::chrono::milliseconds(5);

// Marks the calling simulated thread's next waits as "wake me when anyone made progress".
class ProgressWaitScope {
 public:
  ProgressWaitScope() : self_(detail::Scheduler::self()) {
    if (self_ != nullptr) {
      previous_ = self_->progressWait;
      self_->progressWait = true;
    }
  }
  ~ProgressWaitScope() {
    if (self_ != nullptr) self_->progressWait = previous_;
  }
  ProgressWaitScope(const ProgressWaitScope&) = delete;
  ProgressWaitScope& operator=(const ProgressWaitScope&) = delete;

 private:
  detail::SimThread* self_;
  bool previous_ = false;
};
}  // namespace

RunLoop::RunLoop() = default;

RunLoop::~RunLoop() {
  // Destroy pending work outside the lock: its captures may post elsewhere as they go.
  Items items;
  {
    MutexLock guard(mutex_);
    items.swap(items_);
    byKey_.clear();
  }
}

RunLoop& RunLoop::current() {
  if (RunLoop* loop = detail::currentThreadLoop()) return *loop;
  return main();
}

RunLoop& RunLoop::main() { return detail::context().mainLoop; }

bool RunLoop::isCurrent() const {
  if (RunLoop* loop = detail::currentThreadLoop()) return loop == this;
  // Foreign threads fall back to the main loop for posting, but they do not run it.
  return isMainThread() && this == &main();
}

void RunLoop::post(std::function<void()> fn) { postDue(Due{true, Duration::zero(), {}}, std::move(fn), Key{}); }

void RunLoop::postAfter(Duration delay, std::function<void()> fn, Key key) {
  postDue(Due{true, std::max(delay, Duration::zero()), {}}, std::move(fn), std::move(key));
}

void RunLoop::postAt(TimePoint due, std::function<void()> fn, Key key) {
  postDue(Due{false, {}, due}, std::move(fn), std::move(key));
}

namespace {
// The real main loop is closed once the process exits (see dropMainLoopWaitsAtExit).
std::atomic<bool> g_exitClosed{false};
// The close's registration with the exit handlers: its number (0: none yet), and a handle of its own, by which the
// one before is taken back.
std::atomic<uintptr_t> g_exitCloseRegistration{0};
char g_exitCloseHandle = 0;

void closeTheRealMainLoopAtExit() {
  if (g_exitClosed.exchange(true)) return;
  detail::processContext().closeAtExit();
}

// Taking a registration back runs it: only the latest one closes the loop.
void closeTheRealMainLoopIfLatest(void* registration) {
  if (reinterpret_cast<uintptr_t>(registration) != g_exitCloseRegistration.load()) return;
  closeTheRealMainLoopAtExit();
}
}  // namespace

namespace {
// The stretch of the real back end a post made now belongs to: the one of the work running on this thread, else the
// one live now; 0 under a simulation (its threads' loops end with it).
uint64_t postingWorld() {
  if (detail::Scheduler::self() != nullptr) return 0;
  if (detail::t_runningWorld != 0) return detail::t_runningWorld;
  const uint64_t world = detail::driverWorld();
  return detail::isRealWorld(world) ? world : 0;
}

// Runs work of stretch `world` (0: of none) with posts made from it belonging to that stretch.
class RunningWorldScope {
 public:
  explicit RunningWorldScope(uint64_t world) : previous_(detail::t_runningWorld) {
    if (world != 0) detail::t_runningWorld = world;
  }
  ~RunningWorldScope() { detail::t_runningWorld = previous_; }
  RunningWorldScope(const RunningWorldScope&) = delete;
  RunningWorldScope& operator=(const RunningWorldScope&) = delete;

 private:
  uint64_t previous_;
};
}  // namespace

void RunLoop::postDue(Due due, std::function<void()> fn, Key key) {
  if (!worldMain_) {
    // A thread's loop outlives the stretch of the real back end its work was posted in (a driver's threads serve
    // many): that work ends with its stretch, as the main loop's does.
    enqueue(due.resolve(), std::move(fn), std::move(key), postingWorld());
    return;
  }
  // The main loop of the world live now, whichever main loop the poster holds (one it looked up in another world).
  if (detail::Scheduler::self() != nullptr) {
    detail::simulationContext().mainLoop.enqueue(due.resolve(), std::move(fn), std::move(key));
    return;
  }
  // Read before the step: the real back end's work belongs to the stretch live when it is posted.
  const uint64_t world = detail::t_runningWorld != 0 ? detail::t_runningWorld : detail::driverWorld();
  const uint64_t generation = detail::foreignGeneration();
  if (generation == 0) {
    // Before the post: the process may exit as soon as the work is queued.
    dropMainLoopWaitsAtExit();
    detail::processContext().mainLoop.enqueue(due.resolve(), std::move(fn), std::move(key), world);
    return;
  }
  detail::simulationContext().mainLoop.postAtFrom(generation, due, std::move(fn), std::move(key));
}

void RunLoop::postAtFrom(uint64_t generation, Due due, std::function<void()> fn, Key key) {
  // Held for the whole post: the simulation cannot end, and empty this loop, halfway through it; the due time is
  // read on its clock.
  std::optional<detail::SimulationPass> pass;
  if (generation != 0) pass.emplace(generation);
  if (!pass || !*pass) {
    detail::reportDroppedPost(generation);
    return;
  }
  enqueue(due.resolve(), std::move(fn), std::move(key));
}

void RunLoop::enqueue(TimePoint due, std::function<void()> fn, Key key, uint64_t world) {
  bool sleeping = false;
  {
    MutexLock guard(mutex_);
    // Read under the lock that dropOtherWorlds() takes after each step: work of a stretch that has ended is either
    // dropped there or here.
    if (cancelled_ || (world != 0 && world != detail::driverWorld())) {
      // Its thread has finished (or is finishing) and never spins it again: the work is dropped, outside the lock.
      guard.unlock();
      fn = nullptr;
      return;
    }
    const Order order{due, nextSeq_++};
    if (key.target != nullptr) byKey_[{key.target, key.name}].insert(order);
    items_.emplace(order, Item{std::move(fn), std::move(key), world});
    sleeping = sleepers_ > 0;
  }
  epoch_.fetch_add(1, std::memory_order_release);
  // A loop that is running or spinning sees the item by itself; only a sleeping one needs the (costly) wake-up.
  // sleepers_ is read under the lock the sleeper holds until its wait has begun, so no wake-up is lost.
  if (sleeping) changed_.notifyAll();
}

void RunLoop::wake() {
  epoch_.fetch_add(1, std::memory_order_release);
  changed_.notifyAll();
}

void RunLoop::markCancelled() {
  {
    MutexLock guard(mutex_);
    cancelled_ = true;
  }
  wake();
}

namespace {
// A thread waiting on the real main loop this long says so once: the host may not be spinning it at all.
constexpr Duration kUnservedMainWait = std::chrono::seconds(3);

// exit() on a thread (main returning is exit() on the initial one) destroys that thread's thread_locals before it
// runs any atexit handler or static destructor: the main loop is closed before any of them, however late the static
// was made, so their waits on it hear `dropped`.
struct InitialThreadExit {
  InitialThreadExit() = default;
  InitialThreadExit(const InitialThreadExit&) = delete;
  InitialThreadExit& operator=(const InitialThreadExit&) = delete;
  ~InitialThreadExit() { closeTheRealMainLoopAtExit(); }
};

bool watchTheInitialThreadsExit() {
  // Loaded on the initial thread before main as a rule; a thread that loads the library later ends without the
  // process, so it watches nothing (an exit then relies on the handler registered at the posts, below).
  if (getpid() != gettid()) return false;
  static thread_local InitialThreadExit watch;
  (void)watch;
  return true;
}

[[maybe_unused]] const bool g_watchingTheInitialThreadsExit = watchTheInitialThreadsExit();
}  // namespace

WaitResult RunLoop::postAndWait(const std::function<void()>& fn) {
  if (isCurrent()) {
    fn();
    return WaitResult::done;
  }
  assertNoLockHeld("RunLoop::postAndWait");
  // The wait ends when the posted work is gone, run or not: a post that is dropped (its simulation has ended, this
  // loop's thread has finished) or discarded unrun ends it too, as `dropped`.
  const bool real = detail::Scheduler::active() == nullptr;
  detail::HandOff handOff;
  // A simulated thread waiting on a thread of the real back end: with nothing else to run, the simulation would move
  // its clock on to the next due event (a far deadline), which that thread reads as its own wait run out.
  std::optional<ExternalWork> outside;
  if (!real && realThread_.load() && detail::Scheduler::self() != nullptr) outside.emplace();
  post(handOff.work(fn));
  if (real && worldMain_) return waitOnTheRealMainLoop(handOff);
  // Most posted calls are short: a real thread watches for the answer briefly before it sleeps.
  return handOff.wait(real);
}

void RunLoop::dropMainLoopWaitsAtExit() {
  // The process is ending: the main loop will not be spun again, so a wait still on it (an application thread's,
  // joined by a static object's destructor or an exit handler) hears `dropped` rather than keep the process from
  // exiting. The initial thread's exit closes the loop first of all (above); an exit called on another thread runs
  // the exit handlers, and static destructors, last registered first, so the close is registered again at each
  // post to the main loop: it then runs before the destructor of any static made before that post (an application's
  // singleton made lazily, after the main queue was first used). Only the latest registration is kept: the one
  // before is taken back by its own handle, which frees its slot, and the C library gives the next registration
  // the top slot when it is free, so the list does not grow while nothing else registers in between.
  if (g_exitClosed.load()) return;
  static std::mutex registering;  // trivially destructible: usable while the process exits
  std::lock_guard<std::mutex> guard(registering);
  const uintptr_t previous = g_exitCloseRegistration.load();
  g_exitCloseRegistration.store(previous + 1);
  if (previous != 0) abi::__cxa_finalize(&g_exitCloseHandle);
  abi::__cxa_atexit(closeTheRealMainLoopIfLatest, reinterpret_cast<void*>(previous + 1), &g_exitCloseHandle);
}

WaitResult RunLoop::waitOnTheRealMainLoop(detail::HandOff& handOff) {
  // A wait made as this thread exits the process (from an exit handler or a static's destructor, which may be newer
  // than the close registered at the posts) on a loop no thread hosts would never be answered: the process is
  // ending, so the loop is closed now and the wait hears `dropped`. With a host still spinning it, it is answered.
  if (detail::processContext().hosts.load() == 0 && detail::exitUnderWayOnThisThread()) closeTheRealMainLoopAtExit();
  if (!handOff.waitUntil(platform::now() + kUnservedMainWait, true)) {
    const std::string name = Thread::currentName();
    Console::logf("*** thread \"%s\" has waited %lld s on the main queue: is the main run loop spun (runMainLoop, "
                  "or drainMainQueue in tests)? The wait goes on ***",
                  name.empty() ? "?" : name.c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kUnservedMainWait).count()));
  }
  return handOff.wait(false);
}

RunLoop::Item RunLoop::takeLocked(Items::iterator it) {
  Item item = std::move(it->second);
  if (item.key.target != nullptr) {
    auto entry = byKey_.find({item.key.target, item.key.name});
    if (entry != byKey_.end()) {
      entry->second.erase(it->first);
      if (entry->second.empty()) byKey_.erase(entry);
    }
  }
  items_.erase(it);
  return item;
}

namespace {
// For a main loop held from another world: the main loop of the world live now, where its posts went.
RunLoop* otherLiveMain(const RunLoop& loop, bool worldMain) {
  if (!worldMain) return nullptr;
  RunLoop& live = detail::context().mainLoop;
  return &live == &loop ? nullptr : &live;
}
}  // namespace

std::size_t RunLoop::cancel(const Key& key) {
  if (key.target == nullptr) return 0;
  if (RunLoop* live = otherLiveMain(*this, worldMain_)) return live->cancel(key);
  std::vector<Item> dropped;
  {
    MutexLock guard(mutex_);
    auto entry = byKey_.find({key.target, key.name});
    if (entry == byKey_.end()) return 0;
    const std::set<Order> orders = std::move(entry->second);
    byKey_.erase(entry);
    for (const Order& order : orders) {
      auto it = items_.find(order);
      if (it == items_.end()) continue;
      dropped.push_back(std::move(it->second));
      items_.erase(it);
    }
  }
  return dropped.size();
}

std::size_t RunLoop::cancelAll(const void* target) {
  if (target == nullptr) return 0;
  if (RunLoop* live = otherLiveMain(*this, worldMain_)) return live->cancelAll(target);
  std::vector<Item> dropped;
  {
    MutexLock guard(mutex_);
    auto entry = byKey_.lower_bound({target, std::string()});
    while (entry != byKey_.end() && entry->first.first == target) {
      for (const Order& order : entry->second) {
        auto it = items_.find(order);
        if (it == items_.end()) continue;
        dropped.push_back(std::move(it->second));
        items_.erase(it);
      }
      entry = byKey_.erase(entry);
    }
  }
  return dropped.size();
}

void RunLoop::dropOtherWorlds() {
  std::vector<Item> dropped;
  {
    MutexLock guard(mutex_);
    const uint64_t now = detail::driverWorld();
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->second.world != 0 && it->second.world != now) {
        auto next = std::next(it);
        dropped.push_back(takeLocked(it));
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Outside the lock: their captures may post as they go (and a wait on one hears `dropped`).
}

void RunLoop::discardAll() {
  Items items;
  {
    MutexLock guard(mutex_);
    items.swap(items_);
    byKey_.clear();
  }
}

bool RunLoop::hasPending(const Key& key) const {
  if (const RunLoop* live = otherLiveMain(*this, worldMain_)) return live->hasPending(key);
  MutexLock guard(mutex_);
  return byKey_.count({key.target, key.name}) > 0;
}

std::size_t RunLoop::pendingCount() const {
  MutexLock guard(mutex_);
  return items_.size();
}

std::size_t RunLoop::runOnce(TimePoint deadline) {
  // A pass that may wait is a spin like runUntil's: what it waits for may want a lock held here.
  if (deadline > platform::now()) assertNoLockHeld("RunLoop::runOnce");
  return runOnceLimited(deadline, SIZE_MAX, false);
}

std::size_t RunLoop::runOnceLimited(TimePoint deadline, std::size_t maxItems, bool returnOnWake) {
  MutexLock lock(mutex_);
  TimePoint t = platform::now();
  const bool real = detail::Scheduler::active() == nullptr;
  bool spun = false;
  for (;;) {
    if (cancelled_ || stopRequested_) return 0;
    // A thread a simulation is stopping runs no more work (here nor in the batch below): posts kept coming from
    // outside would keep it from ever waiting, and so from ever stopping.
    detail::unwindIfStopping();
    if (!items_.empty() && items_.begin()->first.first <= t) break;
    if (t >= deadline) return 0;
    TimePoint wakeAt = deadline;
    if (!items_.empty()) wakeAt = std::min(wakeAt, items_.begin()->first.first);
    if (real && !spun) {
      // Before sleeping, watch for a post for a moment: the next hand-off often follows at once.
      spun = true;
      const uint64_t seen = epoch_.load(std::memory_order_acquire);
      lock.unlock();
      detail::spinUntil([&] { return epoch_.load(std::memory_order_acquire) != seen; },
                                            std::min<Duration>(detail::kHandOffSpin, wakeAt - t));
      lock.lock();
      t = platform::now();
      // Look at everything again under the lock (a stop or cancel may have come as the spin ended); from here on
      // a post sees sleepers_ and wakes us.
      continue;
    }
    ++sleepers_;
    struct Awake {
      int& n;
      ~Awake() { --n; }
    } awake{sleepers_};
    changed_.waitUntil(lock.native(), wakeAt);
    t = platform::now();
    if (returnOnWake && (items_.empty() || items_.begin()->first.first > t)) return 0;
  }
  // Run what is due now, in order; work posted while this batch runs waits for the next one.
  const uint64_t seqLimit = nextSeq_;
  std::size_t ran = 0;
  while (ran < maxItems && !stopRequested_ && !cancelled_) {
    detail::unwindIfStopping();
    auto it = items_.begin();
    while (it != items_.end() && it->first.first <= t && it->first.second >= seqLimit) ++it;
    if (it == items_.end() || it->first.first > t) break;
    Item item = takeLocked(it);
    std::function<void()> fn = std::move(item.fn);
    lock.unlock();
    if (item.world != 0 && item.world != detail::driverWorld()) {
      // Of a stretch of the real back end that has ended (its step is dropping it): it never runs in this one.
      fn = nullptr;
      lock.lock();
      continue;
    }
    try {
      const RunningWorldScope running(item.world);
      fn();
    } catch (...) {
      fn = nullptr;
      lock.lock();
      throw;
    }
    fn = nullptr;
    ++ran;
    lock.lock();
  }
  return ran;
}

void RunLoop::runUntil(TimePoint deadline) {
  // The work a spin waits for may want a lock held here (and a foreign thread holding one stops virtual time).
  assertNoLockHeld("RunLoop::runUntil");
  for (;;) {
    if (platform::now() >= deadline) return;
    runOnce(deadline);
    MutexLock guard(mutex_);
    if (cancelled_) return;
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
  }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, TimePoint deadline) {
  assertNoLockHeld("RunLoop::runUntil");
  const bool simulated = detail::Scheduler::self() != nullptr;
  for (;;) {
    if (pred()) return true;
    if (platform::now() >= deadline) return false;
    {
      MutexLock guard(mutex_);
      if (cancelled_) return pred();
      if (stopRequested_) {
        stopRequested_ = false;
        return pred();
      }
    }
    if (simulated) {
      ProgressWaitScope progress;
      runOnceLimited(deadline, 1, true);
    } else {
      runOnceLimited(std::min(deadline, platform::now() + kRealPredicatePoll), 1, true);
    }
  }
}

void RunLoop::run() { runUntil(distantFuture()); }

void RunLoop::stop() {
  {
    MutexLock guard(mutex_);
    stopRequested_ = true;
  }
  wake();
}

// --- Sources ---

struct RunLoopSource::State {
  RunLoop* loop;
  std::function<void()> callback;
  std::atomic<bool> pending{false};
  std::atomic<bool> valid{true};
};

std::shared_ptr<RunLoopSource> RunLoop::addSource(std::function<void()> callback) {
  auto state = std::make_shared<RunLoopSource::State>();
  state->loop = this;
  state->callback = std::move(callback);
  return std::shared_ptr<RunLoopSource>(new RunLoopSource(std::move(state)));
}

void RunLoopSource::signal() {
  if (!state_->valid.load()) return;
  if (state_->pending.exchange(true)) return;  // already queued: coalesce
  state_->loop->post([s = state_] {
    s->pending.store(false);
    if (s->valid.load()) s->callback();
  });
}

void RunLoopSource::invalidate() { state_->valid.store(false); }

bool RunLoopSource::isValid() const { return state_->valid.load(); }

// --- Timers ---

namespace {
// Very short repeat intervals are raised to this, as the platform does, so a zero interval cannot spin a loop.
constexpr Duration kMinimumTimerInterval = std::chrono::microseconds(100);
constexpr const char* kTimerKeyName = "platform.timer";
std::atomic<std::size_t> g_liveTimers{0};
}  // namespace

Timer::Timer(Duration interval, bool repeats, std::function<void(Timer&)> fn, RunLoop& loop)
    : loop_(loop),
      interval_(repeats ? std::max(interval, kMinimumTimerInterval) : std::max(interval, Duration::zero())),
      repeats_(repeats),
      fn_(std::move(fn)),
      world_(detail::driverWorld()) {
  g_liveTimers.fetch_add(1, std::memory_order_relaxed);
}

Timer::~Timer() { g_liveTimers.fetch_sub(1, std::memory_order_relaxed); }

std::size_t Timer::liveCount() { return g_liveTimers.load(std::memory_order_relaxed); }

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, std::function<void(Timer&)> fn,
                                        RunLoop& loop) {
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(fn), loop);
  timer->arm(platform::now() + timer->interval_);
  return timer;
}

void Timer::arm(TimePoint due) {
  {
    MutexLock guard(mutex_);
    if (!valid_) return;
    due_ = due;
  }
  loop_.postAt(due, [self = shared_from_this()] { self->onDue(); }, RunLoop::Key{this, kTimerKeyName});
}

void Timer::onDue() {
  TimePoint next;
  {
    MutexLock guard(mutex_);
    if (!valid_) return;
    if (world_ != detail::driverWorld()) {
      // Its world has ended (a thread's loop may outlive it): it ends too, unfired.
      valid_ = false;
      return;
    }
    if (!repeats_) valid_ = false;
    next = due_ + interval_;
  }
  fn_(*this);
  if (!repeats_) return;
  // Keep the original schedule; skip fires that were missed while the loop was busy.
  const TimePoint t = platform::now();
  if (next <= t) next += ((t - next) / interval_ + 1) * interval_;
  arm(next);
}

void Timer::invalidate() {
  {
    MutexLock guard(mutex_);
    if (!valid_) return;
    valid_ = false;
  }
  loop_.cancel(RunLoop::Key{this, kTimerKeyName});
}

bool Timer::isValid() const {
  MutexLock guard(mutex_);
  return valid_ && world_ == detail::driverWorld();
}

TimePoint Timer::fireDate() const {
  MutexLock guard(mutex_);
  return due_;
}

void Timer::fire() {
  if (!isValid()) return;
  fn_(*this);
  if (!repeats_) invalidate();
}

}  // namespace platform
