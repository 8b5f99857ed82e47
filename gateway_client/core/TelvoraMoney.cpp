#include "gateway_client/core/TelvoraMoney.h"

#include <cmath>

namespace telvora_core {

std::optional<int64_t> dollarsToCents(double dollars) {
  if (!std::isfinite(dollars)) return std::nullopt;
  double cents = std::round(dollars * 100.0);
  // 2^63 is exactly representable; anything at or above it (or below -2^63) does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(cents < kLimit) || cents < -kLimit) return std::nullopt;
  return static_cast<int64_t>(cents);
}

}  // namespace telvora_core
