#pragma once
// Finding the frames of a C11 byte stream that has fallen out of step. A C11 frame (status, block byte, 2-byte
// length high first, payload, CRC-8 over all before it) has no start marker: each header's length says where the
// next frame starts, so one false header (noise on the link, a frame cut short) hides the frames behind it. What
// tells a frame from noise is then a whole frame whose check byte is right.
#include "drivers/halvek/DrennikExport.h"
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace drennik {

// The longest frame looked for in bytes out of step. A reader's frames on a Bluetooth link are blocks of a few
// hundred bytes; the bound keeps a search over noise short, and a longer frame still comes through once the link
// has been quiet long enough for the receiver to start afresh.
inline constexpr std::size_t kCH3_LongestSearchedC11Frame = 4096;

struct CH3_C11FrameSearch {
  std::size_t from = 0;                                         // first offset looked at
  std::size_t before = std::numeric_limits<std::size_t>::max();  // offsets from here on are not looked at
  // Frames that end within this many bytes were looked at by an earlier search over the same bytes.
  std::size_t examined = 0;
};

// The first offset in [search.from, search.before) at which `bytes` holds a whole C11 frame of at most
// kCH3_LongestSearchedC11Frame bytes with a right CRC-8.
[[nodiscard]] DRENNIK_EXPORT std::optional<std::size_t> CH3_findWholeC11Frame(std::span<const uint8_t> bytes,
                                                                            const CH3_C11FrameSearch& search = {});

}  // namespace drennik
