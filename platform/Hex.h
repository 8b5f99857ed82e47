#pragma once
// The one hexadecimal encoder and decoder. Encoding writes two digits per byte, no separators. Strict decoding takes
// an even count of hex digits of either case and nothing else; callers that accept looser text (whitespace, an odd
// count) say so through HexReadOptions rather than writing their own loop.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

enum class HexCase { upper, lower };

struct HexReadOptions {
  bool trimWhitespace = false;  // surrounding whitespace is ignored
  bool oddLeadingZero = false;  // an odd digit count is read as if it had a leading '0'
};

[[nodiscard]] PLATFORM_EXPORT std::string toHex(std::span<const uint8_t> bytes, HexCase letters = HexCase::upper);
// Writes 2 x bytes.size() digits at `out`, for callers that reuse a buffer.
PLATFORM_EXPORT void writeHex(std::span<const uint8_t> bytes, char* out, HexCase letters = HexCase::upper) noexcept;
// No value when the text holds anything but hex digits or (without oddLeadingZero) an odd count of them.
[[nodiscard]] PLATFORM_EXPORT std::optional<std::vector<uint8_t>> fromHex(std::string_view text,
                                                                         HexReadOptions options = {});
// The value of one hex digit, or -1.
[[nodiscard]] PLATFORM_EXPORT int hexDigitValue(char c) noexcept;
[[nodiscard]] PLATFORM_EXPORT bool isHexText(std::string_view text) noexcept;

}  // namespace platform
