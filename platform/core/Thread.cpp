#include "platform/core/Thread.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/sim/Scheduler.h"

namespace platform {

namespace detail {

struct ThreadState {
  std::string name;
  std::function<void()> body;
  RunLoop loop;
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> executing{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> joined{false};  // its OS thread joined (or a simulation's, joined by it)
  std::atomic<bool> awaited{false};  // a join waits for it
  std::atomic<bool> letGo{false};    // its OS thread detaches as it finishes: nobody will join it
  Mutex mutex;
  ConditionVariable done;
  bool doneFlag = false;
  // Real back end: the OS thread.
  std::mutex osMutex;
  std::thread os;
  // Simulated back end: the scheduler's record of it, and which simulation that is.
  std::shared_ptr<SimThread> sim;
  uint64_t generation = 0;

  void closeLoop() {
    loop.markCancelled();
    loop.discardAll();
  }

  ~ThreadState() {
    // Nobody joined (the Thread was destroyed on its own thread): the last owner is the thread itself, finishing.
    if (os.joinable()) {
      if (os.get_id() == std::this_thread::get_id()) {
        os.detach();
      } else {
        os.join();
      }
    }
  }
};

}  // namespace detail

using detail::Scheduler;
using detail::ThreadState;

namespace {

void runBody(ThreadState& st) {
  detail::setCurrentThreadLoop(&st.loop);
  detail::setCurrentThreadState(&st);
  st.executing.store(true);
  try {
    if (st.body) {
      st.body();
    } else {
      st.loop.run();
    }
  } catch (const ThreadCancelled&) {
    // Unwound by a simulation that is ending.
  } catch (const std::exception& e) {
    Console::logf("thread %s ended by an exception: %s", st.name.c_str(), e.what());
  } catch (...) {
    Console::logf("thread %s ended by an exception", st.name.c_str());
  }
  st.executing.store(false);
}

void finish(ThreadState& st) {
  // Nothing runs on this loop any more: work still queued, or posted from now on, is dropped, so a thread waiting
  // for it hears so instead of waiting for ever.
  st.closeLoop();
  {
    std::lock_guard<Mutex> guard(st.mutex);
    st.doneFlag = true;
    st.finished.store(true);
  }
  st.done.notifyAll();
  detail::setCurrentThreadLoop(nullptr);
  detail::setCurrentThreadState(nullptr);
}

// A finished OS thread nobody will join lets go of itself. A thread that holds the handle's lock is joining it
// (or starting it): it then needs nothing more from this one, which only returns.
void detachSelf(ThreadState& st) {
  std::unique_lock<std::mutex> lk(st.osMutex, std::try_to_lock);
  if (!lk.owns_lock() || !st.os.joinable() || st.os.get_id() != std::this_thread::get_id()) return;
  st.os.detach();
  st.joined.store(true);
}

void startState(const std::shared_ptr<ThreadState>& st) {
  if (st->started.exchange(true)) return;
  // A foreign thread starting one holds the door open meanwhile; the scheduler outlives the threads it runs (it
  // stops and joins them), so they hold no share of it.
  if (detail::ActiveScheduler s; s) {
    Scheduler* sp = &*s;
    st->sim = sp->createThread(st->name);
    detail::SimThread* t = st->sim.get();
    st->generation = sp->generation();
    std::thread os([state = st, sp, t]() mutable {
      sp->enterThread(t);
      runBody(*state);
      t->exiting = true;
      finish(*state);
      // Let go of the thread's state while this thread still runs alone: what it holds may touch the platform.
      state.reset();
      sp->exitThread(t);
    });
    std::lock_guard<std::mutex> lk(sp->m);
    t->os = std::move(os);
    return;
  }
  std::lock_guard<std::mutex> lk(st->osMutex);
  st->os = std::thread([st] {
    runBody(*st);
    finish(*st);
    if (st->letGo.load()) detachSelf(*st);
  });
}

}  // namespace

Thread::Thread(std::string name) : Thread(std::move(name), nullptr) {}

Thread::Thread(std::string name, std::function<void()> body) : state_(std::make_shared<ThreadState>()) {
  state_->name = std::move(name);
  state_->body = std::move(body);
}

Thread::~Thread() {
  if (state_->started.load() && !state_->joined.load()) {
    cancel();
    join();
  }
}

void Thread::start() {
  startState(state_);
  if (state_->sim == nullptr) state_->loop.realThread_.store(true);
}

const std::string& Thread::name() const { return state_->name; }

RunLoop& Thread::runLoop() { return state_->loop; }

void Thread::cancel() {
  state_->cancelled.store(true);
  state_->loop.markCancelled();
}

bool Thread::isCancelled() const { return state_->cancelled.load(); }
bool Thread::isExecuting() const { return state_->executing.load(); }
bool Thread::isFinished() const { return state_->finished.load(); }

void Thread::join() {
  ThreadState& st = *state_;
  if (!st.started.load() || detail::currentThreadState() == &st) return;
  // Checked before the thread's own state lock is taken, and on every join, not only on those that would block.
  assertNoLockHeld("Thread::join");
  st.awaited.store(true);
  {
    std::unique_lock<Mutex> lock(st.mutex);
    st.done.wait(lock, [&] { return st.doneFlag; });
  }
  if (st.sim != nullptr) {
    // Once its simulation has ended, the thread has been joined already.
    if (detail::ActiveScheduler s(st.generation); s) s->reap(st.sim.get());
    st.joined.store(true);
    return;
  }
  std::lock_guard<std::mutex> lk(st.osMutex);
  if (st.os.joinable()) st.os.join();
  st.joined.store(true);
}

bool detail::joinIfFinished(Thread& thread) {
  ThreadState& st = *thread.state_;
  if (!st.started.load()) return true;
  if (st.joined.load()) return true;
  if (!st.finished.load() || detail::currentThreadState() == &st) return false;
  if (st.sim != nullptr) {
    // A simulation's thread: joined by its scheduler, now or when that simulation ends.
    detail::ActiveScheduler s(st.generation);
    if (s && !s->reap(st.sim.get())) return false;
  } else {
    std::lock_guard<std::mutex> lk(st.osMutex);
    if (st.os.joinable()) st.os.join();
  }
  st.joined.store(true);
  return true;
}

void detail::letGoOnceFinished(Thread& thread) {
  ThreadState& st = *thread.state_;
  // A simulation's threads are joined by their scheduler.
  if (!st.started.load() || st.sim != nullptr) return;
  st.letGo.store(true);
  // It may have finished before it heard: then it is joined here, which waits for nothing.
  (void)joinIfFinished(thread);
}

std::string Thread::currentName() {
  if (ThreadState* st = detail::currentThreadState()) return st->name;
  if (isMainThread()) return "main";
  return {};
}

bool detail::realThreadBeingStopped() {
  ThreadState* st = currentThreadState();
  return st != nullptr && st->sim == nullptr && (st->cancelled.load() || st->awaited.load());
}

void detail::unwindIfStopping() {
  if (Scheduler::shouldUnwind(Scheduler::self())) throw ThreadCancelled{};
}

bool Thread::currentIsCancelled() {
  if (ThreadState* st = detail::currentThreadState(); st != nullptr && st->cancelled.load()) return true;
  if (detail::SimThread* t = Scheduler::self(); t != nullptr && t->killed) return true;
  return false;
}

namespace {

// Threads started by detach() under a simulation. The scheduler keeps each one's OS thread, and so its stack, for a
// join until the simulation ends: each later detach joins those that have finished, so a long simulation keeps no
// stack for every sound played or errand run. A plain std::mutex: it is held around no wait of any kind.
struct DetachedSimThreads {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::shared_ptr<detail::SimThread>>> threads;  // (simulation generation, its thread)
};

DetachedSimThreads& detachedSimThreads() {
  static auto* threads = new DetachedSimThreads;  // never destroyed: threads may detach at exit
  return *threads;
}

void keepDetached(uint64_t generation, std::shared_ptr<detail::SimThread> thread) {
  DetachedSimThreads& d = detachedSimThreads();
  // Reaping joins finished OS threads: it is done on records taken out of the list, never while holding its lock.
  std::vector<std::pair<uint64_t, std::shared_ptr<detail::SimThread>>> kept;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    kept.swap(d.threads);
  }
  std::erase_if(kept, [](const std::pair<uint64_t, std::shared_ptr<detail::SimThread>>& entry) {
    // An ended simulation joined its threads itself, and its records are gone.
    detail::ActiveScheduler s(entry.first);
    return !s || s->reap(entry.second.get());
  });
  kept.emplace_back(generation, std::move(thread));
  std::lock_guard<std::mutex> lock(d.mutex);
  d.threads.insert(d.threads.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace

void detach(std::function<void()> fn, std::string name) {
  auto st = std::make_shared<ThreadState>();
  st->name = name.empty() ? std::string("detached") : std::move(name);
  st->body = std::move(fn);
  startState(st);
  if (st->sim != nullptr) {
    keepDetached(st->generation, st->sim);
    return;
  }
  std::lock_guard<std::mutex> lk(st->osMutex);
  if (st->os.joinable()) st->os.detach();
}

}  // namespace platform
