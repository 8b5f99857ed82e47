#pragma once
// The repeat rule of both older controllers. A reader that missed this side's acknowledgement sends its frame
// again with the resend bit of the status byte set, and it sends no other message until that frame is acknowledged.
// So a frame is a repeat only when the reader marks it as resent and it equals the message this side decoded last:
// the same message may well come again unmarked as a new one, the frames of a long reply come one after another
// under one ID, and a resend whose first copy was lost on the link is the only copy there is. The message decoded
// last is kept apart from the command state and the channel's history, which the end of an exchange clears before
// the reader's resend can arrive.
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/Value.h"

namespace drennik::legacy_repeat {

// Bit 0 of a frame's status byte: the reader sends the frame again. The other bits say how the frame is built
// (0x40 enciphered under the session token, 0x20 a TLV payload, 0x80 the newer command format), not that it repeats.
inline constexpr uint8_t kStatusResend = 0x01;

[[nodiscard]] constexpr bool isMarkedResent(uint8_t status) { return (status & kStatusResend) != 0; }

// The identifier a history entry records; -1 when it holds none.
[[nodiscard]] inline int historyId(const platform::Value& entry) {
  const platform::Value* id = entry.find("cCmdID");
  return id ? static_cast<int>(id->asInteger().value_or(-1)) : -1;
}

// The reader's message decoded last, by ID and (deciphered) payload. Acknowledgements are neither repeats nor what
// a resend repeats: the reader's and this side's interleave as F1, F1, F1 in a sound exchange, and the reader may
// acknowledge a command of this side while its own message still waits for this side's acknowledgement.
// Not locked: its controller guards it.
class LastDecodedFrame {
 public:
  // Whether the frame is the reader's resend of the message decoded last.
  [[nodiscard]] bool isResendOfLast(uint8_t id, uint8_t status, const platform::Bytes& payload) const {
    return id != kAck && isMarkedResent(status) && last_ && last_->first == id && last_->second == payload;
  }
  void take(uint8_t id, const platform::Bytes& payload) {
    if (id != kAck) last_.emplace(id, payload);
  }
  void clear() { last_.reset(); }

 private:
  static constexpr uint8_t kAck = 0xF1;
  std::optional<std::pair<uint8_t, platform::Bytes>> last_;
};

}  // namespace drennik::legacy_repeat
