#pragma once
// Card brands a caller can name for a keyed card.
#include <cstdint>
#include <optional>

enum class TelvoraCCType : int64_t {
  AmericanExpress = 1,
  Visa = 2,
  MasterCard = 3,
  DinersClub = 4,
  Discover = 5,
};

// The brand with that raw value; no value outside 1 to 5.
constexpr std::optional<TelvoraCCType> TelvoraCCTypeFromRaw(int64_t raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<TelvoraCCType>(raw);
}
