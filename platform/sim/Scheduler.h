#pragma once
// Internal: the deterministic scheduler behind a Simulation. Platform threads are real OS threads, but only the
// one holding the baton runs; a thread that blocks in a platform primitive parks itself and hands the baton to the
// next runnable thread (chosen with a seeded PRNG), or, when none is runnable, virtual time jumps to the earliest
// deadline. Everything here is guarded by `m`.
#include "platform/PlatformExport.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/Time.h"
#include "platform/core/detail/WaitList.h"
#include "platform/sim/Door.h"

namespace platform::detail {

enum class WakeReason { None, Notified, TimedOut, Progress, Killed };

struct SimThread {
  enum class State { Created, Runnable, Running, Blocked, Yielding, Finished };

  uint32_t id = 0;
  std::string name;
  class Scheduler* scheduler = nullptr;
  State state = State::Created;
  // The baton, 1 while this thread may run (see Scheduler.cpp). It is handed over with the scheduler's mutex
  // released and waited for on the word itself (a futex), so the thread woken does not block again on that mutex,
  // and a thread that has not gone to sleep yet costs no wake-up call.
  std::atomic<int> hasBaton{0};

  WaitList* waitingOn = nullptr;
  std::optional<TimePoint> deadline;
  WakeReason reason = WakeReason::None;
  WakeReason lastReason = WakeReason::None;
  bool progressWait = false;   // the next park also wakes when another thread made progress
  bool inProgressWait = false;  // the current park is such a wait
  bool killed = false;          // the simulation is ending: unwind at the next blocking call
  bool exiting = false;         // the entry point is finishing: never unwind again
  std::thread os;
};

class PLATFORM_EXPORT Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  explicit Scheduler(uint64_t seed);
  ~Scheduler();

  // The live scheduler, or nullptr (real back end).
  static Scheduler* active();
  // The calling thread's record when it is a thread of the live scheduler, else nullptr.
  static SimThread* self();
  // A foreign OS thread reaches the scheduler only through a SimulationPass (Door.h).

  void activate();    // on the creating (main) thread: opens the door
  void deactivate();  // on the main thread, after shutdown() and closeDoor()
  // Which simulation this is (see SimulationPass).
  uint64_t generation() const { return generation_; }

  // Virtual time.
  TimePoint now() const { return TimePoint(Duration(nowNs_.load(std::memory_order_acquire))); }
  WallTime wallNow() const;
  void setWallTime(WallTime t);

  // Registers a new thread (runnable from now on, started by the caller with startOs()). The caller keeps a share
  // of the record: the scheduler lets go of its own once the thread has been reaped.
  std::shared_ptr<SimThread> createThread(const std::string& name);
  // Runs on the new OS thread before its body: waits for the baton.
  void enterThread(SimThread* t);
  // Runs on the thread's OS thread when its body is done: hands the baton on for good.
  void exitThread(SimThread* t);
  // Joins the OS thread of a finished thread and forgets it (idempotent); whether the thread had finished.
  bool reap(SimThread* t);
  // Records of threads not yet reaped (the main thread's included).
  std::size_t threadRecords() const;

  // Whether a thread about to block should unwind instead (killed and not already unwinding).
  static bool shouldUnwind(const SimThread* t);

  // Parking. Call with `lk` (on m) held, on the running thread. register...() enqueues the thread; park() hands
  // the baton on and returns once the thread runs again.
  void registerWait(SimThread* t, WaitList* list, std::optional<TimePoint> deadline);
  WakeReason park(std::unique_lock<std::mutex>& lk, SimThread* t);
  // Wakes parked threads (lk held). From any thread, foreign ones included.
  void wakeOne(WaitList& list);
  void wakeAll(WaitList& list);
  // A primitive is going away while threads are parked on it: they stay parked (until their deadline or the end of
  // the simulation) but no longer point at it.
  void forget(WaitList& list);
  // Lets every other runnable thread run at the current virtual time before returning (main thread).
  void settle();

  // Real I/O outstanding off the simulation.
  void externalBegin();
  void externalEnd();
  // A foreign OS thread holds a platform mutex: do not advance time until it lets go.
  void foreignBegin();  // lk held
  void foreignEnd();    // lk held
  // A platform mutex was let go (lk held): wakes foreign threads waiting for one.
  void noteUnlock();
  // A foreign thread (holding a pass) waits for a platform mutex to be let go (lk held); false once the door has
  // closed (the thread must then leave and wait outside).
  [[nodiscard]] bool awaitUnlock(std::unique_lock<std::mutex>& lk);
  // The door has closed: foreign threads no longer hold virtual time, and those waiting inside leave.
  void closeToForeignThreads();

  // Stops every thread but the main one and joins them.
  void shutdown();

  std::vector<std::string> trace() const;
  uint64_t traceDigest() const;
  void mark(const std::string& note);
  // Trace lines kept from now on (the digest covers every event regardless); lines beyond it are dropped.
  void setTraceLimit(std::size_t events);

  mutable std::mutex m;  // const readers (the clock, the trace, the records) lock it too

 private:
  void wake(SimThread* t, WakeReason reason);
  SimThread* pickNext(std::unique_lock<std::mutex>& lk);
  void handOff(std::unique_lock<std::mutex>& lk, SimThread* from, SimThread* to, bool waitForReturn);
  static void awaitBaton(SimThread* t);
  void wakeProgressWaiters(SimThread* except);
  void record(char kind, const SimThread* t);
  [[noreturn]] void deadlock();

  std::atomic<int64_t> nowNs_{0};
  std::chrono::system_clock::duration wallOffset_{};
  std::mt19937_64 rng_;
  // Threads not yet reaped, in creation order. A long simulation starts threads all along: a reaped one is
  // dropped, so neither memory nor the walk at each hand-over grows with every thread ever started.
  std::vector<std::shared_ptr<SimThread>> threads_;
  uint32_t nextId_ = 0;
  // Names of the threads the kept trace mentions (by id): the trace outlives their records.
  std::unordered_map<uint32_t, std::string> tracedNames_;
  SimThread* main_ = nullptr;
  WaitList exits_;
  int external_ = 0;
  int foreign_ = 0;
  bool shuttingDown_ = false;
  bool closed_ = false;  // to foreign threads
  uint64_t generation_ = 0;
  std::condition_variable externalCv_;
  std::condition_variable unlocked_;  // foreign threads waiting for a platform mutex
  int unlockWaiters_ = 0;
  uint64_t unlocks_ = 0;
  struct Event {
    int64_t t;
    char kind;
    uint32_t thread;
  };
  std::vector<Event> events_;
  std::size_t traceLimit_;
  uint64_t dropped_ = 0;
  uint64_t digest_ = 14695981039346656037ull;  // FNV-1a over every event, kept or not
  std::vector<std::string> notes_;
};

// The live scheduler as the calling thread may use it, or empty on the real back end: bare for one of its own
// threads (it outlives them), through a pass for any other thread (empty once the door has closed).
class ActiveScheduler {
 public:
  // `generation`: that simulation only (0: whichever is live).
  explicit ActiveScheduler(uint64_t generation = 0) {
    if (Scheduler::active() == nullptr) return;
    if (SimThread* t = Scheduler::self()) {
      if (generation == 0 || t->scheduler->generation() == generation) s_ = t->scheduler;
      return;
    }
    pass_.emplace(generation);
    s_ = pass_->operator->();
  }
  explicit operator bool() const { return s_ != nullptr; }
  Scheduler* operator->() const { return s_; }
  Scheduler& operator*() const { return *s_; }

 private:
  Scheduler* s_ = nullptr;
  std::optional<SimulationPass> pass_;
};

}  // namespace platform::detail
