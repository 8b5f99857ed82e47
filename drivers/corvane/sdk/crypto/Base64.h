#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4). Stateless.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask {

// 4 x ceil(n / 3): the text length of n bytes.
[[nodiscard]] MORVASK_EXPORT size_t getEncodedLength(size_t n);

// The Base64 text of the bytes: groups of three give four characters; a last group of one byte gives two and
// "==", of two bytes three and "=".
[[nodiscard]] MORVASK_EXPORT std::string to64frombits(std::span<const uint8_t> in);

// Decodes groups of four characters into `out` and returns the number of bytes written, or -1 for a character
// outside the alphabet (the first two of a group) or other than "=" (the last two), an empty text, or output that
// would pass `limit` (when nonzero) or the room in `out`. A leading "+" and blank is skipped; a carriage return,
// the end of the text or a group ending in "=" ends the decoding. A text that starts with a carriage return
// gives 0.
[[nodiscard]] MORVASK_EXPORT int from64tobits(std::span<uint8_t> out, std::string_view in, size_t limit);

}  // namespace morvask
