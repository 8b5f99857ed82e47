#pragma once
// Run loops: each platform thread has one; it runs posted work in FIFO order, delayed work at its due time,
// timers, and input-source callbacks. Code spins it while waiting for a reply (runUntil), as the platform did.
//
// Posting is thread-safe from any thread, including OS threads that are not platform threads (a libcurl callback
// thread, a test server's thread). Work runs on the run loop's own thread, when that thread spins the loop.
// The main run loop is the live world's, looked up at each post: a thread that outlives a simulation (an
// application's own, one started before any simulation) posts into the simulation running when it posts, or, with
// none running, to the real back end. Work still queued when its world ends is dropped (a wait on it says
// `dropped`): it never runs in a later one. Each stretch of the real back end is such a world (see World.h): what
// was queued on the real main loop in one stretch (posted, delayed, a timer's fire) is dropped as the next one, or a
// simulation, begins; what was queued on a thread's loop, and what work of that stretch posts after it, never runs
// once the stretch has ended.
//
// Under a simulation, waiting in a run loop hands control back to the scheduler.
#include "platform/PlatformExport.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"
#include "platform/core/WaitResult.h"

namespace platform {

class ExternalWork;
class RunLoopSource;
class Timer;

namespace detail {
struct Context;
struct ThreadState;
class HandOff;
}

// Identifies delayed work so it can be cancelled: the platform's (target, selector) of a delayed perform.
// A default key (null target) matches nothing when cancelling.
struct PLATFORM_EXPORT RunLoopKey {
  const void* target = nullptr;
  std::string name;
  bool operator==(const RunLoopKey&) const = default;
};

class PLATFORM_EXPORT RunLoop {
 public:
  using Key = RunLoopKey;

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The calling platform thread's run loop; the main run loop on a thread without one (including foreign OS
  // threads).
  static RunLoop& current();
  // The main run loop (the main queue). Under a simulation: the simulation's own.
  static RunLoop& main();

  // Queues fn to run after the work already queued (FIFO).
  void post(std::function<void()> fn);
  // Queues fn to run once `delay` has passed; `key` lets it be cancelled.
  void postAfter(Duration delay, std::function<void()> fn, Key key = {});
  // Queues fn to run at `due` (or as soon as possible when that has passed).
  void postAt(TimePoint due, std::function<void()> fn, Key key = {});

  // Runs fn on this loop's thread and waits for it to finish (exceptions travel back); runs it inline when called
  // on that thread. The loop's thread must be spinning (or about to), or this waits until fn's world ends.
  // `dropped`: fn did not run and never will (the loop's thread has finished, or its world ended: its simulation,
  // the stretch of the real back end it was posted in, or the process, which is exiting). A wait on the real main
  // loop that goes on for seconds says so once on the console: the host may not be spinning it.
  WaitResult postAndWait(const std::function<void()>& fn);

  // Cancels the pending delayed work with this key (every entry that matches); returns how many were dropped.
  // Costs the matching entries only, however long the queue.
  std::size_t cancel(const Key& key);
  // Cancels every pending delayed work item whose key has this target (costs the target's entries only).
  std::size_t cancelAll(const void* target);
  // Drops every pending item (posted, delayed and timer fires).
  void discardAll();
  // Whether work with this key is pending.
  bool hasPending(const Key& key) const;
  // Number of queued items (posted, delayed and timer fires).
  std::size_t pendingCount() const;

  // Adds an input source: `callback` runs on this loop each time the source is signalled (signals that arrive
  // before the callback runs are coalesced into one call).
  std::shared_ptr<RunLoopSource> addSource(std::function<void()> callback);

  // Runs the work that is due; when nothing is due, waits for work until `deadline` and runs what became due.
  // Returns the number of items run (0: the deadline passed with nothing to do).
  std::size_t runOnce(TimePoint deadline);
  std::size_t runOnce(Duration timeout) { return runOnce(platform::now() + timeout); }
  // Spins the loop until `deadline` or until stop() is called.
  void runUntil(TimePoint deadline);
  void runFor(Duration d) { runUntil(platform::now() + d); }
  // Spins the loop until pred() holds (checked before each item) or `deadline` passes; returns pred().
  bool runUntil(const std::function<bool()>& pred, TimePoint deadline);
  bool runUntil(const std::function<bool()>& pred, Duration timeout) { return runUntil(pred, platform::now() + timeout); }
  // Spins the loop until stop() (or, for a thread's loop, until the thread is cancelled).
  void run();
  // Ends the innermost run()/runUntil() spin of this loop after the item in progress.
  void stop();

  // Whether the calling thread is this loop's thread.
  bool isCurrent() const;

 private:
  friend class Timer;
  friend class Thread;
  friend class ExternalWork;
  friend struct detail::Context;
  friend struct detail::ThreadState;
  struct Item {
    std::function<void()> fn;
    Key key;
    uint64_t world = 0;  // on the real back end: the stretch it was posted in (under a simulation 0)
  };
  using Order = std::pair<TimePoint, uint64_t>;
  using Items = std::map<Order, Item>;
  // Keyed items by (target, name), so cancelling costs only what it cancels.
  using KeyIndex = std::map<std::pair<const void*, std::string>, std::set<Order>>;

  // When posted work is due: a delay from now, read in the world the work goes to, or a point in time.
  struct Due {
    bool relative = false;
    Duration delay{};
    TimePoint at{};
    TimePoint resolve() const { return relative ? platform::now() + delay : at; }
  };
  // Posts into this loop, or, for a main loop, into the main loop of the world live now.
  void postDue(Due due, std::function<void()> fn, Key key);
  // Into the simulations' main loop for a thread foreign to them: only into simulation `generation` (0: none, so
  // the work is dropped), and only while its door is open.
  void postAtFrom(uint64_t generation, Due due, std::function<void()> fn, Key key);
  // `world`: the stretch of the real back end the work belongs to (currentWorld() when it was posted), dropped here
  // if that stretch has ended meanwhile; 0 for work of no stretch (a simulation's).
  void enqueue(TimePoint due, std::function<void()> fn, Key key, uint64_t world = 0) EXCLUDES(mutex_);
  // The real back end's main loop, as a stretch of it ends: drops what the stretches before left (a wait on it says
  // `dropped`).
  void dropOtherWorlds() EXCLUDES(mutex_);
  // Unlinks an item (from the index too) and hands it back, so it is destroyed outside the lock.
  Item takeLocked(Items::iterator it) REQUIRES(mutex_);
  std::size_t runOnceLimited(TimePoint deadline, std::size_t maxItems, bool returnOnWake) EXCLUDES(mutex_);
  // Wakes a spinning or sleeping loop (stop, cancel).
  void wake();
  // Keeps the real main loop's close at exit registered after every static made before now (at each post to it).
  static void dropMainLoopWaitsAtExit();
  // postAndWait's wait on the real back end's main loop, which the host may not spin.
  WaitResult waitOnTheRealMainLoop(detail::HandOff& handOff);
  // The owning thread was cancelled: every spin of this loop ends for good.
  void markCancelled() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  ConditionVariable changed_;
  Items items_ GUARDED_BY(mutex_);
  KeyIndex byKey_ GUARDED_BY(mutex_);
  // A main loop (the real process's, or the one every simulation uses in turn): a post goes to the main loop of the
  // world live when it is made, and into a simulation's through its door from a thread foreign to it.
  bool worldMain_ = false;
  // The loop of a thread started on the real back end (Thread::start): a simulated thread that waits on it makes
  // its simulation wait in real time meanwhile.
  std::atomic<bool> realThread_{false};
  uint64_t nextSeq_ GUARDED_BY(mutex_) = 0;
  bool stopRequested_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  int sleepers_ GUARDED_BY(mutex_) = 0;  // threads asleep in this loop's wait: a post must wake them
  std::atomic<uint64_t> epoch_{0};       // bumped by every post, stop and cancel: what a spinning loop watches
};

// An input source on a run loop (stream readiness and the like). signal() is thread-safe.
class PLATFORM_EXPORT RunLoopSource {
 public:
  void signal();
  // Detaches the source; a pending callback no longer runs.
  void invalidate();
  bool isValid() const;

 private:
  friend class RunLoop;
  struct State;
  explicit RunLoopSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A one-shot or repeating timer on a run loop. A repeating timer keeps its schedule (fires at start + n*interval;
// fires missed while the loop was busy are skipped, not queued). The run loop keeps the timer alive while valid.
// A timer belongs to the world it was made in (World.h): once that world has ended it never fires again, on any
// loop.
class PLATFORM_EXPORT Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Creates a timer and schedules it on `loop` (the calling thread's loop by default); first fire after
  // `interval`.
  static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats, std::function<void(Timer&)> fn,
                                          RunLoop& loop = RunLoop::current());
  ~Timer();

  void invalidate();
  bool isValid() const;
  Duration timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  TimePoint fireDate() const;
  // Runs the callback now, off schedule (a one-shot timer is invalidated by it, as the platform does).
  void fire();
  // Timers alive in the process (valid or not), to show that long runs leave none behind.
  static std::size_t liveCount();

  Timer(Duration interval, bool repeats, std::function<void(Timer&)> fn, RunLoop& loop);

 private:
  void arm(TimePoint due);
  void onDue();

  RunLoop& loop_;
  const Duration interval_;
  const bool repeats_;
  const std::function<void(Timer&)> fn_;
  const uint64_t world_;  // currentWorld() when it was made
  mutable Mutex mutex_;
  bool valid_ GUARDED_BY(mutex_) = true;
  TimePoint due_ GUARDED_BY(mutex_){};
};

}  // namespace platform
