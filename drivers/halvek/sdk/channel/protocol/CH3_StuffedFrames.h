#pragma once
// Reading AABB stuffed frames out of a byte stream: AA, the frame with every AA, BB and CC byte escaped by CC, then
// BB. The reader escapes all three markers, so outside the escapes an AA always starts a frame and a BB always ends
// one: bytes outside a frame are none of the reader's, and an AA inside an open frame shows that frame cut short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/halvek/DrennikExport.h"

namespace drennik {

inline constexpr uint8_t kCH3_StuffedStart = 0xAA;
inline constexpr uint8_t kCH3_StuffedEnd = 0xBB;
inline constexpr uint8_t kCH3_StuffedEscape = 0xCC;

struct CH3_StuffedFrameSpan {
  std::size_t at;    // the frame's AA
  std::size_t size;  // through its BB
};

struct CH3_StuffedScan {
  std::vector<CH3_StuffedFrameSpan> frames;  // whole frames, in order
  std::size_t openAt;                        // where a frame still open begins; the size of the bytes when none
};

// The whole frames in `bytes`, and where the frame left open at the end begins. Bytes outside the frames and the
// frames cut short are neither.
[[nodiscard]] DRENNIK_EXPORT CH3_StuffedScan CH3_scanStuffedFrames(std::span<const uint8_t> bytes);

}  // namespace drennik
