#include "platform/core/Time.h"

#include "platform/sim/Scheduler.h"

namespace platform {

namespace {
class SimClock final : public Clock {
 public:
  TimePoint now() const override { return platform::now(); }
  WallTime wallNow() const override { return platform::wallNow(); }
};
}  // namespace

MonotonicClock::time_point MonotonicClock::now() noexcept { return platform::now(); }

TimePoint now() {
  if (detail::ActiveScheduler s; s) return s->now();
  return RealClock::instance().now();
}

WallTime wallNow() {
  if (detail::ActiveScheduler s; s) return s->wallNow();
  return std::chrono::system_clock::now();
}

const Clock& Clock::current() {
  // Never destroyed: threads still running while the process exits may read the time.
  static const SimClock& simClock = *new SimClock;
  if (detail::Scheduler::active() != nullptr) return simClock;
  return RealClock::instance();
}

TimePoint RealClock::now() const {
  return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

WallTime RealClock::wallNow() const { return std::chrono::system_clock::now(); }

const RealClock& RealClock::instance() {
  // Never destroyed: threads still running while the process exits may read the time.
  static const RealClock& clock = *new RealClock;
  return clock;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
Clock::~Clock() = default;

}  // namespace platform
