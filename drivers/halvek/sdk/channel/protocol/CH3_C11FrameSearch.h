#pragma once
// Finding the frames of a C11 byte stream that has fallen out of step. A C11 frame (status, block byte, 2-byte
// length high first, payload, CRC-8 over all before it) has no start marker: each header's length says where the
// next frame starts, so one false header (noise on the link, a frame cut short) hides the frames behind it. A reader
// goes quiet, or starts a new write, after a frame: bytes that end as whole frames with right check bytes, back to
// back up to the last byte received, are frames; a stretch of noise or of a cut frame hardly ever ends so, and
// still more rarely when the frames must also start one of the reader's writes (the receiver holds the search to
// those offsets).
#include "drivers/halvek/DrennikExport.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

namespace drennik {

// The longest C11 frame: a payload of 0xFFFF bytes, its 4-byte header and its CRC-8.
inline constexpr std::size_t kCH3_LongestC11Frame = 0xFFFF + 5;

// Whether a C11 header's block byte holds: the current block index is not beyond the last block index. A frame
// whose header fails it is no frame of the reader's, whatever its check byte.
[[nodiscard]] DRENNIK_EXPORT bool CH3_c11BlockIndexesHold(std::span<const uint8_t> frame);

// Whether a whole C11 frame (right CRC-8 assumed) passes the further checks a frame of the reader's passes: its
// block index is not beyond its last block index; a frame with a payload carries channel status 0 (a status is an
// acknowledgement's, and that is empty); and a payload that is one whole plain command (not enciphered, not one
// block of several) is at least an identifier, a status, a length and a check byte long, holds exactly the data
// its length names and ends with the CRC-8 of all before it. Noise that happens to end on a right CRC-8
// hardly ever passes them as well; a frame found out of step that fails them is noise.
[[nodiscard]] DRENNIK_EXPORT bool CH3_c11FrameIsPlausible(std::span<const uint8_t> frame);

// Whether `bytes` from `at` to their end are whole C11 frames back to back, each with a right CRC-8 and plausible,
// the first of them not empty.
[[nodiscard]] DRENNIK_EXPORT bool CH3_c11FramesRunToEnd(std::span<const uint8_t> bytes, std::size_t at);

// The first offset in [from, before) from which `bytes`, up to their end, are whole C11 frames back to back, each
// with a right CRC-8 and plausible, the first of them not empty and, when `mayStart` is given, at an offset it
// accepts.
[[nodiscard]] DRENNIK_EXPORT std::optional<std::size_t> CH3_findC11FramesToEnd(
    std::span<const uint8_t> bytes, std::size_t from = 0, std::size_t before = std::numeric_limits<std::size_t>::max(),
    const std::function<bool(std::size_t)>& mayStart = {});

// The first offset in [from, before) at which `bytes` hold a whole C11 frame with a payload, a right CRC-8 and
// plausible (what follows it does not matter).
[[nodiscard]] DRENNIK_EXPORT std::optional<std::size_t> CH3_findPlausibleC11Frame(std::span<const uint8_t> bytes,
                                                                                  std::size_t from,
                                                                                  std::size_t before);

}  // namespace drennik
