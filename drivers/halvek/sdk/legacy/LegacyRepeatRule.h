#pragma once
// The repeat rule of both older controllers. A reader that missed this side's acknowledgement sends its frame
// again with the resend bit of the status byte set, and sends nothing else until that frame is acknowledged. So a
// frame is a repeat only when what passed on the line last is that same frame of the reader, then this side's
// acknowledgement (0xF1), and the frame now comes again marked as resent. A new command of this side between the
// two (which the reader acknowledges) breaks the pattern: the reader then answers something new, and a
// resend whose first copy was lost on the line is the only copy there is, even when it equals the answer before.
// The frames of a long reply come one after another under one ID with their own numbers, and the same message may
// well come again unmarked as a new one. The record is kept apart from the command state and the channel's
// history, which the end of an exchange clears before the reader's resend can arrive.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/Value.h"

namespace drennik::legacy_repeat {

// Bit 0 of a frame's status byte: the reader sends the frame again. The other bits say how the frame is built
// (0x40 enciphered under the session token, 0x20 a TLV payload, 0x80 the newer command format), not that it repeats.
inline constexpr uint8_t kStatusResend = 0x01;
inline constexpr uint8_t kAckId = 0xF1;

[[nodiscard]] constexpr bool isMarkedResent(uint8_t status) { return (status & kStatusResend) != 0; }

// The identifier a history entry records; -1 when it holds none.
[[nodiscard]] inline int historyId(const platform::Value& entry) {
  const platform::Value* id = entry.find("cCmdID");
  return id ? static_cast<int>(id->asInteger().value_or(-1)) : -1;
}

// What passed on the line last, newest last: the reader's messages (with their deciphered payloads) and this side's
// commands and acknowledgements. Not locked: its controller guards it.
class LineRecord {
 public:
  // The reader's frame was taken, and acknowledged by this side unless it is an acknowledgement itself (or a
  // message the reader wants no acknowledgement for). The reader's acknowledgements are left out: the reader may
  // acknowledge a command of this side while its own message still waits for this side's acknowledgement, and a
  // command it acknowledges is in the record already.
  void received(uint8_t id, const platform::Bytes& payload, bool acknowledged) {
    if (id == kAckId) return;
    add({id, true, payload});
    if (acknowledged) add({kAckId, false, {}});
  }
  // This side put a command on the line (a first send or a resend).
  void sent(uint8_t id) { add({id, false, {}}); }
  // Whether the frame is the reader's resend of the frame just before this side's last acknowledgement: the same
  // ID and payload from the reader, then 0xF1, and now the frame marked as resent. Acknowledgements never repeat:
  // the reader's and this side's interleave as F1, F1, F1 in a sound exchange.
  [[nodiscard]] bool isRepeat(uint8_t id, uint8_t status, const platform::Bytes& payload) const {
    if (id == kAckId || !isMarkedResent(status) || entries_.size() < 2) return false;
    const Entry& before = entries_[entries_.size() - 2];
    return entries_.back().id == kAckId && before.fromReader && before.id == id && before.payload == payload;
  }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    uint8_t id = 0;
    bool fromReader = false;
    platform::Bytes payload;
  };
  static constexpr std::size_t kKept = 4;
  void add(Entry e) {
    entries_.push_back(std::move(e));
    if (entries_.size() > kKept) entries_.pop_front();
  }
  std::deque<Entry> entries_;
};

// One answer per request. A request resent because its answer was slow may be answered once for each send: the
// answer taken first is the request's result, and a later one, before this side sends another request, answers a
// resend of the same request. Kept for the one-frame answers of device requests (an answer in numbered parts has
// its own counter). Resets leave it as it is: they send nothing a late answer could belong to. Not locked: its
// controller guards it.
class AnswerRecord {
 public:
  // A request went out for the first time; `answerId` is the ID of its one-frame answer, 0 when it has none.
  void requestSent(uint8_t answerId) {
    answerId_ = answerId;
    taken_ = false;
  }
  // Whether the frame is an answer to the request sent last that was answered already; the first is marked taken.
  [[nodiscard]] bool isAnsweredAgain(uint8_t id) {
    if (answerId_ == 0 || id != answerId_) return false;
    if (taken_) return true;
    taken_ = true;
    return false;
  }
  void clear() { requestSent(0); }

 private:
  uint8_t answerId_ = 0;
  bool taken_ = false;
};

}  // namespace drennik::legacy_repeat
