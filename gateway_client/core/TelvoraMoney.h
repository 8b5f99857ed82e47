#pragma once
// Dollars to integer cents.
#include <cstdint>
#include <optional>

namespace telvora_core {

// Rounds to the nearest cent (19.99 gives 1999; a binary double such as 19.99 is 1998.9999... cents, so truncation
// would lose a cent). No value when the amount is not finite or its cents do not fit a signed 64-bit integer.
std::optional<int64_t> dollarsToCents(double dollars);

}  // namespace telvora_core
