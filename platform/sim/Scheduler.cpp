#include "platform/sim/Scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/sim/Simulation.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform::detail {

namespace {
std::atomic<Scheduler*> g_active{nullptr};
thread_local SimThread* t_self = nullptr;

// SimThread::hasBaton: 1 while the thread may run, 0 while it may not, kAsleep while it may not and sleeps (or is
// about to) in the kernel, so only a hand-off to a sleeping thread pays for a wake-up call.
constexpr int kAsleep = 2;
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the baton is a futex word");

void sleepWhile(std::atomic<int>& word, int value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
  word.wait(value, std::memory_order_acquire);
#endif
}

void wakeSleeper(std::atomic<int>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  word.notify_one();
#endif
}
}  // namespace

Scheduler::Scheduler(uint64_t seed) : rng_(seed), traceLimit_(sim::Simulation::kDefaultTraceLimit) {}

Scheduler::~Scheduler() = default;

Scheduler* Scheduler::active() { return g_active.load(std::memory_order_acquire); }

SimThread* Scheduler::self() {
  SimThread* t = t_self;
  if (t == nullptr || t->scheduler != active()) return nullptr;
  return t;
}

void Scheduler::activate() {
  std::unique_lock<std::mutex> lk(m);
  auto t = std::make_shared<SimThread>();
  t->id = nextId_++;
  t->name = "main";
  t->scheduler = this;
  t->state = SimThread::State::Running;
  t->hasBaton.store(1, std::memory_order_relaxed);
  main_ = t.get();
  threads_.push_back(std::move(t));
  t_self = main_;
  record('S', main_);
  // Open before published: a foreign thread that sees this simulation live is let in.
  generation_ = openDoor(*this);
  g_active.store(this, std::memory_order_release);
  // Stepped into once published: whatever follows the world and sees this step finds the simulation live.
  enterWorld();
}

void Scheduler::deactivate() {
  leaveWorld();
  g_active.store(nullptr, std::memory_order_release);
  t_self = nullptr;
}

WallTime Scheduler::wallNow() const {
  std::lock_guard<std::mutex> lk(m);
  return WallTime(wallOffset_) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(now().time_since_epoch());
}

void Scheduler::setWallTime(WallTime t) {
  std::lock_guard<std::mutex> lk(m);
  wallOffset_ = t.time_since_epoch() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(now().time_since_epoch());
}

std::shared_ptr<SimThread> Scheduler::createThread(const std::string& name) {
  std::lock_guard<std::mutex> lk(m);
  auto t = std::make_shared<SimThread>();
  t->id = nextId_++;
  t->name = name;
  t->scheduler = this;
  t->state = SimThread::State::Runnable;
  if (shuttingDown_) t->killed = true;
  threads_.push_back(t);
  record('C', t.get());
  return t;
}

void Scheduler::enterThread(SimThread* t) {
  t_self = t;
  awaitBaton(t);
}

void Scheduler::exitThread(SimThread* t) {
  std::unique_lock<std::mutex> lk(m);
  t->state = SimThread::State::Finished;
  record('F', t);
  wakeAll(exits_);
  wakeProgressWaiters(t);
  SimThread* next = pickNext(lk);
  handOff(lk, t, next, false);
  t_self = nullptr;
}

bool Scheduler::reap(SimThread* t) {
  std::thread os;
  {
    std::lock_guard<std::mutex> lk(m);
    if (t->state != SimThread::State::Finished) return false;
    os = std::move(t->os);
  }
  if (os.joinable()) os.join();
  // Joined: nothing runs on it any more, and the caller's share keeps the record for its own later calls.
  std::lock_guard<std::mutex> lk(m);
  std::erase_if(threads_, [t](const std::shared_ptr<SimThread>& r) { return r.get() == t; });
  return true;
}

std::size_t Scheduler::threadRecords() const {
  std::lock_guard<std::mutex> lk(m);
  return threads_.size();
}

bool Scheduler::shouldUnwind(const SimThread* t) {
  return t != nullptr && t->killed && !t->exiting && std::uncaught_exceptions() == 0;
}

void Scheduler::registerWait(SimThread* t, WaitList* list, std::optional<TimePoint> deadline) {
  t->state = SimThread::State::Blocked;
  t->waitingOn = list;
  if (list != nullptr) list->waiters.push_back(t);
  t->deadline = deadline;
  t->reason = WakeReason::None;
  t->inProgressWait = t->progressWait;
}

WakeReason Scheduler::park(std::unique_lock<std::mutex>& lk, SimThread* t) {
  // A thread that was only woken to re-check its predicate and now waits again has not changed anything others
  // could be waiting for; telling the progress waiters again would let two of them wake each other for ever.
  const bool quiet = t->inProgressWait && t->lastReason == WakeReason::Progress;
  if (!quiet) wakeProgressWaiters(t);
  SimThread* next = pickNext(lk);
  if (next != t) handOff(lk, t, next, true);
  t->inProgressWait = false;
  t->lastReason = t->reason;
  return t->reason;
}

void Scheduler::wake(SimThread* t, WakeReason reason) {
  if (t->state != SimThread::State::Blocked) return;
  if (t->waitingOn != nullptr) {
    auto& w = t->waitingOn->waiters;
    w.erase(std::remove(w.begin(), w.end(), t), w.end());
    t->waitingOn = nullptr;
  }
  t->deadline.reset();
  t->reason = reason;
  t->state = SimThread::State::Runnable;
  externalCv_.notify_all();
}

void Scheduler::wakeOne(WaitList& list) {
  if (list.waiters.empty()) return;
  wake(list.waiters.front(), WakeReason::Notified);
}

void Scheduler::wakeAll(WaitList& list) {
  while (!list.waiters.empty()) wake(list.waiters.front(), WakeReason::Notified);
}

void Scheduler::forget(WaitList& list) {
  std::lock_guard<std::mutex> lk(m);
  for (SimThread* t : list.waiters) t->waitingOn = nullptr;
  list.waiters.clear();
}

void Scheduler::wakeProgressWaiters(SimThread* except) {
  for (auto& t : threads_) {
    if (t.get() != except && t->state == SimThread::State::Blocked && t->inProgressWait) {
      wake(t.get(), WakeReason::Progress);
    }
  }
}

void Scheduler::settle() {
  std::unique_lock<std::mutex> lk(m);
  SimThread* t = self();
  if (t == nullptr) return;
  for (;;) {
    bool others = std::any_of(threads_.begin(), threads_.end(),
                              [&](const auto& o) { return o->state == SimThread::State::Runnable; });
    if (!others) return;
    t->state = SimThread::State::Yielding;
    SimThread* next = pickNext(lk);
    if (next != t) handOff(lk, t, next, true);
  }
}

SimThread* Scheduler::pickNext(std::unique_lock<std::mutex>& lk) {
  for (;;) {
    // The n-th runnable thread in creation order, n drawn from the seeded PRNG when there is a choice. Counted
    // rather than collected: this runs at every hand-over.
    std::size_t runnable = 0;
    for (auto& t : threads_) runnable += t->state == SimThread::State::Runnable ? 1 : 0;
    if (runnable > 0) {
      std::size_t n = runnable == 1 ? 0 : static_cast<std::size_t>(rng_() % runnable);
      SimThread* next = nullptr;
      for (auto& t : threads_) {
        if (t->state == SimThread::State::Runnable && n-- == 0) {
          next = t.get();
          break;
        }
      }
      next->state = SimThread::State::Running;
      record('R', next);
      return next;
    }
    for (auto& t : threads_) {
      if (t->state == SimThread::State::Yielding) {
        t->state = SimThread::State::Running;
        record('R', t.get());
        return t.get();
      }
    }
    // Nothing can run: real work off the simulation comes first, then virtual time moves on.
    if (!closed_ && (external_ > 0 || foreign_ > 0)) {
      externalCv_.wait(lk);
      continue;
    }
    std::optional<TimePoint> earliest;
    for (auto& t : threads_) {
      if (t->state == SimThread::State::Blocked && t->deadline && (!earliest || *t->deadline < *earliest)) {
        earliest = t->deadline;
      }
    }
    if (!earliest) {
      if (shuttingDown_) {
        // A thread cannot be unwound (stuck without a deadline while unwinding): let the main thread give up on it.
        if (main_->state == SimThread::State::Blocked) {
          wake(main_, WakeReason::Killed);
          continue;
        }
      }
      deadlock();
    }
    if (*earliest > now()) {
      nowNs_.store(earliest->time_since_epoch().count(), std::memory_order_release);
      record('T', nullptr);
    }
    for (auto& t : threads_) {
      if (t->state == SimThread::State::Blocked && t->deadline && *t->deadline <= now()) {
        wake(t.get(), WakeReason::TimedOut);
      }
    }
  }
}

void Scheduler::handOff(std::unique_lock<std::mutex>& lk, SimThread* from, SimThread* to, bool waitForReturn) {
  from->hasBaton.store(0, std::memory_order_relaxed);
  // Let go of the mutex before `to` runs on: everything it reads was written before the release below. A thread's
  // record goes only once its OS thread has been joined, so `to` stays valid.
  lk.unlock();
  if (to->hasBaton.exchange(1, std::memory_order_release) == kAsleep) wakeSleeper(to->hasBaton);
  if (!waitForReturn) return;  // leaves `lk` unlocked: the thread is finishing
  awaitBaton(from);
  lk.lock();
}

void Scheduler::awaitBaton(SimThread* t) {
  // No spinning first: only one thread runs at a time, so a spin would only burn a core that the baton holder or
  // another process could use (measured slower, in CPU and in wall time, than sleeping at once).
  for (;;) {
    int seen = 0;
    if (t->hasBaton.compare_exchange_strong(seen, kAsleep, std::memory_order_acquire)) seen = kAsleep;
    if (seen == 1) return;
    sleepWhile(t->hasBaton, kAsleep);
  }
}

void Scheduler::externalBegin() {
  std::lock_guard<std::mutex> lk(m);
  ++external_;
}

void Scheduler::externalEnd() {
  std::lock_guard<std::mutex> lk(m);
  --external_;
  externalCv_.notify_all();
}

void Scheduler::foreignBegin() { ++foreign_; }

void Scheduler::foreignEnd() {
  --foreign_;
  externalCv_.notify_all();
}

void Scheduler::noteUnlock() {
  if (unlockWaiters_ == 0) return;
  ++unlocks_;
  unlocked_.notify_all();
}

bool Scheduler::awaitUnlock(std::unique_lock<std::mutex>& lk) {
  if (closed_) return false;
  const uint64_t seen = unlocks_;
  ++unlockWaiters_;
  // Bounded: a holder that took the mutex before this simulation began lets go without telling the scheduler.
  unlocked_.wait_for(lk, std::chrono::milliseconds(1), [&] { return unlocks_ != seen || closed_; });
  --unlockWaiters_;
  return !closed_;
}

void Scheduler::closeToForeignThreads() {
  std::lock_guard<std::mutex> lk(m);
  closed_ = true;
  unlocked_.notify_all();
  externalCv_.notify_all();
}

void Scheduler::shutdown() {
  std::unique_lock<std::mutex> lk(m);
  if (!shuttingDown_) record('K', nullptr);
  shuttingDown_ = true;
  auto unfinished = [&] {
    return std::any_of(threads_.begin(), threads_.end(), [&](const auto& t) {
      return t.get() != main_ && t->state != SimThread::State::Finished;
    });
  };
  while (unfinished()) {
    for (auto& t : threads_) {
      if (t.get() == main_ || t->state == SimThread::State::Finished) continue;
      t->killed = true;
      wake(t.get(), WakeReason::Killed);
    }
    main_->exiting = true;  // the main thread itself never unwinds here
    registerWait(main_, &exits_, std::nullopt);
    if (park(lk, main_) == WakeReason::Killed) break;
  }
  std::vector<std::thread> joinable;
  bool abandoned = false;
  for (auto& t : threads_) {
    if (t.get() == main_) continue;
    if (t->state == SimThread::State::Finished) {
      if (t->os.joinable()) joinable.push_back(std::move(t->os));
    } else if (t->os.joinable()) {
      abandoned = true;
      std::fprintf(stderr, "simulation: thread \"%s\" could not be stopped; abandoning it\n", t->name.c_str());
      t->os.detach();
    }
  }
  main_->exiting = false;
  lk.unlock();
  for (auto& os : joinable) os.join();
  if (abandoned) {
    // Parked threads still reference this scheduler: keep it alive for good.
    new std::shared_ptr<Scheduler>(shared_from_this());
  }
}

namespace {
uint64_t fnv(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xff;
    h *= 1099511628211ull;
  }
  return h;
}
}  // namespace

void Scheduler::record(char kind, const SimThread* t) {
  const Event e{nowNs_.load(std::memory_order_relaxed), kind, t == nullptr ? UINT32_MAX : t->id};
  digest_ = fnv(fnv(fnv(digest_, static_cast<uint64_t>(e.t)), static_cast<uint64_t>(e.kind)), e.thread);
  // Long simulations (a fast timer over hours) keep only the first events; the digest still covers all of them.
  if (events_.size() < traceLimit_) {
    events_.push_back(e);
    if (t != nullptr) tracedNames_.try_emplace(t->id, t->name);
  } else {
    ++dropped_;
  }
}

uint64_t Scheduler::traceDigest() const {
  std::lock_guard<std::mutex> lk(m);
  return digest_;
}

void Scheduler::mark(const std::string& note) {
  std::lock_guard<std::mutex> lk(m);
  for (char c : note) digest_ = fnv(digest_, static_cast<uint8_t>(c));
  if (events_.size() >= traceLimit_) {
    ++dropped_;
    return;
  }
  notes_.push_back(note);
  events_.push_back(Event{nowNs_.load(std::memory_order_relaxed), 'N', static_cast<uint32_t>(notes_.size() - 1)});
}

void Scheduler::setTraceLimit(std::size_t events) {
  std::lock_guard<std::mutex> lk(m);
  traceLimit_ = events;
  if (events_.size() > traceLimit_) {
    dropped_ += events_.size() - traceLimit_;
    events_.resize(traceLimit_);
  }
  // Give back what a long trace had grown to.
  if (events_.capacity() > 2 * traceLimit_) events_.shrink_to_fit();
}

std::vector<std::string> Scheduler::trace() const {
  std::lock_guard<std::mutex> lk(m);
  std::vector<std::string> out;
  out.reserve(events_.size());
  for (const Event& e : events_) {
    std::string line = std::to_string(e.t) + " ";
    switch (e.kind) {
      case 'S': line += "start"; break;
      case 'C': line += "create"; break;
      case 'R': line += "run"; break;
      case 'F': line += "finish"; break;
      case 'T': line += "advance"; break;
      case 'K': line += "shutdown"; break;
      case 'N': line += "mark " + notes_[e.thread]; break;
      default: line += e.kind; break;
    }
    if (e.kind != 'N' && e.thread != UINT32_MAX) {
      line += " " + tracedNames_.at(e.thread) + "#" + std::to_string(e.thread);
    }
    out.push_back(std::move(line));
  }
  if (dropped_ > 0) out.push_back("... " + std::to_string(dropped_) + " more events");
  return out;
}


void Scheduler::deadlock() {
  std::fprintf(stderr, "simulation: deadlock at %lld ns: no thread can run and nothing is due\n",
               static_cast<long long>(now().time_since_epoch().count()));
  for (auto& t : threads_) {
    std::fprintf(stderr, "  thread \"%s\"#%u state %d\n", t->name.c_str(), t->id, static_cast<int>(t->state));
  }
  std::abort();
}

}  // namespace platform::detail
