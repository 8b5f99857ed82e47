// Seconds as callers write them, turned into the platform's nanosecond durations.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/core/Time.h"

namespace platform {
namespace {

TEST(FromSeconds, ConvertsAndHoldsEveryDoubleInRange) {
  constexpr int64_t kHeld = INT64_MAX / 4;  // about 73 years
  struct Case {
    double seconds;
    int64_t nanoseconds;
  };
  const Case cases[] = {
      {1.4, 1'400'000'000},
      {0.12, 120'000'000},
      {-2.5, -2'500'000'000},
      {0.0, 0},
      {1e300, kHeld},
      {-1e300, -kHeld},
      {std::numeric_limits<double>::infinity(), kHeld},
      {-std::numeric_limits<double>::infinity(), -kHeld},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromSeconds(c.seconds).count(), c.nanoseconds) << c.seconds;
  }
  // A deadline that far out still lies before "wait without limit" and does not wrap.
  EXPECT_LT(TimePoint(Duration(0)) + fromSeconds(1e300), distantFuture());
}

}  // namespace
}  // namespace platform
