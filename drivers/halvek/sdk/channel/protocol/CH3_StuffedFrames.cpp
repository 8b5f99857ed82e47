#include "drivers/halvek/sdk/channel/protocol/CH3_StuffedFrames.h"

namespace drennik {

CH3_StuffedScan CH3_scanStuffedFrames(std::span<const uint8_t> bytes) {
  CH3_StuffedScan scan{{}, bytes.size()};
  bool open = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (!open) {
      if (b == kCH3_StuffedStart) {
        open = true;
        start = i;
      }
      continue;
    }
    if (b == kCH3_StuffedEscape) {
      ++i;  // the escaped byte is data, whatever it is
    } else if (b == kCH3_StuffedStart) {
      start = i;  // the frame open was cut short: this one starts afresh
    } else if (b == kCH3_StuffedEnd) {
      scan.frames.push_back({start, i + 1 - start});
      open = false;
    }
  }
  if (open) scan.openAt = start;
  return scan;
}

}  // namespace drennik
