#pragma once
// Decimal text as the reader protocol and the amount inputs use it, read and written without the process locale
// and without floating point, so that no digit run overflows and no locale turns "12.50" into "12,50".
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace drennik::zaz_decimal {

// Non-empty and ASCII digits only.
[[nodiscard]] DRENNIK_EXPORT bool isDigits(std::string_view text) noexcept;
// The integer value of a text the way a number reads a string: leading blanks, an optional sign, decimal digits up
// to the first other character; saturates at the 32-bit range; nothing readable gives 0 ("0A" reads as 0).
[[nodiscard]] DRENNIK_EXPORT int32_t intValue(std::string_view text) noexcept;
// Digits without their leading zeros; "" and all zeros give "0".
[[nodiscard]] DRENNIK_EXPORT std::string withoutLeadingZeros(std::string_view digits);
// `digits` left-padded with '0' to at least `width` characters.
[[nodiscard]] DRENNIK_EXPORT std::string padLeft(std::string_view digits, size_t width);
// A decimal text ("12.5", "0.125", leading blanks allowed) as a count of 10^-`decimals` units, rounded half up:
// ("12.5", 2) -> "1250". Reading stops at the first character that is not part of the number; a text without
// digits (or with a sign) reads as "0". Never overflows: the result is a digit string without leading zeros.
[[nodiscard]] DRENNIK_EXPORT std::string scaledDigits(std::string_view text, int decimals);
// Compares two digit strings by value: -1, 0 or 1.
[[nodiscard]] DRENNIK_EXPORT int compareDigits(std::string_view a, std::string_view b);
// A double written with `decimals` fraction digits and '.' as separator, whatever the locale ("3.700").
[[nodiscard]] DRENNIK_EXPORT std::string formatFixed(double value, int decimals);
// The leading number of a text ("3.45", "3.4.5" reads 3.4), locale-free; 0 when nothing is readable.
[[nodiscard]] DRENNIK_EXPORT double doubleValue(std::string_view text) noexcept;

}  // namespace drennik::zaz_decimal
