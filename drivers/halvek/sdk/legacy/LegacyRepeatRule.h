#pragma once
// The repeat rule of both older controllers. A reader that missed this side's acknowledgement sends its frame
// again, so the channel's command history (oldest first) reads ID, 0xF1, ID. The channel records a received frame
// before the controller decodes it: the repeat is the newest entry, or the one before it when a second copy
// arrived before this side could acknowledge the first.
#include <cstdint>

#include "platform/Value.h"

namespace drennik::legacy_repeat {

// The identifier a history entry records; -1 when it holds none.
[[nodiscard]] inline int historyId(const platform::Value& entry) {
  const platform::Value* id = entry.find("cCmdID");
  return id ? static_cast<int>(id->asInteger().value_or(-1)) : -1;
}

// Whether `history` ends with a repeat of the frame `id`. Acknowledgements are never repeats: the reader's and this
// side's interleave as F1, F1, F1 in a sound exchange.
[[nodiscard]] inline bool endsWithRepeatOf(uint8_t id, const platform::Array& history) {
  constexpr int kAck = 0xF1;
  if (id == kAck) return false;
  const std::size_t n = history.size();
  const auto repeatEndingAt = [&](std::size_t last) {
    return historyId(history[last - 2]) == id && historyId(history[last - 1]) == kAck && historyId(history[last]) == id;
  };
  return (n >= 3 && repeatEndingAt(n - 1)) || (n >= 4 && repeatEndingAt(n - 2));
}

}  // namespace drennik::legacy_repeat
