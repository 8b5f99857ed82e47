#pragma once
// Hexadecimal text as the channel layer writes it (two upper-case digits per byte, no separators) and reads it
// (either case, surrounding whitespace ignored, an odd digit count read with a leading zero).
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace drennik {

[[nodiscard]] DRENNIK_EXPORT std::string CH3_bytesToHex(std::span<const uint8_t> bytes);
// A pair without a leading hexadecimal digit gives 0; "1G" reads as 1, the way a two-digit hex scan stops.
[[nodiscard]] DRENNIK_EXPORT platform::Bytes CH3_hexToBytes(std::string_view hex);
// One byte from two characters, read the way CH3_hexToBytes reads a pair (no trimming).
[[nodiscard]] DRENNIK_EXPORT uint8_t CH3_hexPairValue(char high, char low);
[[nodiscard]] DRENNIK_EXPORT std::string CH3_trimWhitespace(std::string_view text);
// Unsigned 32-bit hexadecimal scan: optional 0x, digits up to the first other character, saturating on overflow;
// nothing readable gives 0. An odd digit count gets a leading zero (which changes nothing numerically).
[[nodiscard]] DRENNIK_EXPORT uint32_t CH3_scanHexInt(std::string_view hex);

}  // namespace drennik
