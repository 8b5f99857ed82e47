#pragma once
// Small pieces the transaction and configuration commands share: money amounts on the wire, and the reply
// fields they read. Internal to the device core.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "platform/Value.h"

namespace morvask::duv {

// Whether the device type is one of the set.
[[nodiscard]] inline bool inTypes(TypeSet set, int32_t type) { return type >= 0 && type < 32 && ((set >> type) & 1u) != 0; }

// The largest amount a reader takes: 12 digits of minor units.
inline constexpr double kMaxAmount = 9999999999.99;

// 12 decimal digits of minor units; nothing for NaN, infinite, negative or too large amounts.
[[nodiscard]] std::optional<std::string> amountDigits(double amount);
// The same digits as 6 bytes of packed BCD.
[[nodiscard]] std::optional<platform::Bytes> amountBCD(double amount);
[[nodiscard]] inline bool amountOk(double amount) { return amountDigits(amount).has_value(); }

// A tag's value bytes in a tag dictionary (bytes, or hex text); nothing when absent.
[[nodiscard]] std::optional<platform::Bytes> tagBytes(const platform::Dictionary& tags, std::string_view tag);
// A sub-dictionary of processTLV's split ("tags", "masked", "encrypted"); empty when absent.
[[nodiscard]] platform::Dictionary splitPart(const platform::Dictionary& split, std::string_view key);

}  // namespace morvask::duv
