#pragma once
// Time as the whole platform sees it. Every time-out, delay, timer, sleep and timed wait reads these functions, so
// that under a simulation (platform/sim/Simulation.h) they run on virtual time instead of the machine's clocks.
#include "platform/PlatformExport.h"
#include <chrono>
#include <cstdint>

namespace platform {

// Durations are nanoseconds; any std::chrono duration with an integral count converts implicitly
// (std::chrono::seconds(60), 120ms). For fractional seconds use fromSeconds(1.4).
using Duration = std::chrono::nanoseconds;

// The platform's monotonic clock, shaped as a std::chrono clock. Real back end: the steady clock. Simulation:
// virtual time starting at 0 when the simulation is created.
struct PLATFORM_EXPORT MonotonicClock {
  using duration = Duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock, Duration>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using TimePoint = MonotonicClock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The current monotonic time.
PLATFORM_EXPORT TimePoint now();
// The current wall-clock time. Under a simulation it starts at a settable time and advances with virtual time.
PLATFORM_EXPORT WallTime wallNow();

// Converts seconds given as a floating-point number (time intervals as the platform writes them) to a Duration.
// Intervals often come from callers' dictionaries, so any double is taken: NaN is no time, and anything past about
// 73 years either way is held there (well inside the nanosecond count and short of distantFuture()).
constexpr Duration fromSeconds(double seconds) {
  constexpr double kLimit = static_cast<double>(INT64_MAX / 4);
  const double ns = seconds * 1e9;
  if (!(ns == ns)) return Duration(0);
  if (ns >= kLimit) return Duration(INT64_MAX / 4);
  if (ns <= -kLimit) return Duration(-(INT64_MAX / 4));
  return Duration(static_cast<Duration::rep>(ns));
}
// Seconds as a floating-point number.
constexpr double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

// A far-future deadline for "wait without limit".
constexpr TimePoint distantFuture() { return TimePoint(Duration(INT64_MAX / 2)); }

// The clock behind now()/wallNow(): the real one, or the simulation's virtual one while a simulation is alive.
class PLATFORM_EXPORT Clock {
 public:
  virtual ~Clock();
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;

  // The clock in use right now.
  static const Clock& current();
};

// The machine's clocks.
class PLATFORM_EXPORT RealClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wallNow() const override;
  static const RealClock& instance();
};

}  // namespace platform
