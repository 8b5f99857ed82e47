#include "platform/core/detail/Wait.h"

#include <atomic>
#include <exception>

#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/detail/Spin.h"

namespace platform::detail {

struct HandOff::State {
  Mutex mutex;
  ConditionVariable cv;
  bool finished = false;  // guarded by mutex: the work has run or is gone
  bool sleeping = false;  // guarded by mutex: the waiter needs a wake-up
  bool ran = false;       // written before the work is let go
  std::atomic<bool> gone{false};
  std::exception_ptr error;
};

namespace {
// Owned by the posted work only: destroying it (after the run, or unrun) ends the wait.
struct Finish {
  explicit Finish(std::shared_ptr<HandOff::State> s) : state(std::move(s)) {}
  Finish(const Finish&) = delete;
  Finish& operator=(const Finish&) = delete;
  ~Finish();
  std::shared_ptr<HandOff::State> state;
};
}  // namespace

HandOff::HandOff() : state_(std::make_shared<State>()) {}

Finish::~Finish() {
  bool wake = false;
  {
    std::lock_guard<Mutex> guard(state->mutex);
    state->finished = true;
    state->gone.store(true, std::memory_order_release);
    wake = state->sleeping;
  }
  if (wake) state->cv.notifyAll();
}

std::function<void()> HandOff::work(const std::function<void()>& fn) {
  return [&fn, finish = std::make_shared<Finish>(state_)] {
    State& s = *finish->state;
    try {
      fn();
    } catch (...) {
      s.error = std::current_exception();
    }
    s.ran = true;
  };
}

bool HandOff::waitUntil(TimePoint deadline, bool spin) {
  State& s = *state_;
  if (spin && spinUntil([&] { return s.gone.load(std::memory_order_acquire); })) return true;
  std::unique_lock<Mutex> lock(s.mutex);
  while (!s.finished) {
    s.sleeping = true;
    if (!s.cv.waitUntil(lock, deadline)) return s.finished;
  }
  return true;
}

WaitResult HandOff::wait(bool spin) {
  State& s = *state_;
  if (spin) spinUntil([&] { return s.gone.load(std::memory_order_acquire); });
  {
    std::unique_lock<Mutex> lock(s.mutex);
    while (!s.finished) {
      s.sleeping = true;
      s.cv.wait(lock);
    }
  }
  if (!s.ran) return WaitResult::dropped;
  if (s.error) std::rethrow_exception(s.error);
  return WaitResult::done;
}

}  // namespace platform::detail
