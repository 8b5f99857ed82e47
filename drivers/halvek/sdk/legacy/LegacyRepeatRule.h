#pragma once
// The repeat rule of both older controllers. A reader that missed this side's acknowledgement sends its frame
// again with the resend bit of the status byte set, and sends nothing else until that frame is acknowledged. So a
// frame marked as resent that equals the reader's last message, which this side acknowledged, is that message
// again: right after the acknowledgement, and also after a request this side sent since (a till sends its next
// request at once). One case is not a repeat: the same request asked again and answered alike, its answer's first
// copy lost on the line, so that the resend is the only copy there is; the record of what is owed gives such a frame
// to the request that still waits for it before the repeat rule is asked. The frames of a long reply come one after
// another under one ID with their own numbers, and the same message may well come again unmarked as a new one. The
// record is kept apart from the command state and the channel's history, which the end of an exchange clears
// before the reader's resend can arrive.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "drivers/halvek/sdk/emv/ZazEvezov3_OwedAnswers.h"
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
    lastMessage_ = acknowledged ? std::optional<Entry>(Entry{id, true, payload}) : std::nullopt;
    if (awaited_ && *awaited_ == id) awaited_.reset();
  }
  // This side put a command on the line (a first send or a resend). Its answer carries the next ID.
  void sent(uint8_t id) {
    add({id, false, {}});
    awaited_ = static_cast<uint8_t>(id + 1);
  }
  // Whether the frame is the reader's resend of the frame just before this side's last acknowledgement: the same
  // ID and payload from the reader, then 0xF1, and now the frame marked as resent. Acknowledgements never repeat:
  // the reader's and this side's interleave as F1, F1, F1 in a sound exchange.
  [[nodiscard]] bool isRepeat(uint8_t id, uint8_t status, const platform::Bytes& payload) const {
    if (id == kAckId || !isMarkedResent(status) || entries_.size() < 2) return false;
    const Entry& before = entries_[entries_.size() - 2];
    return entries_.back().id == kAckId && before.fromReader && before.id == id && before.payload == payload;
  }
  // Whether the frame is the reader's resend of its last message, which this side took and acknowledged, with
  // requests of this side sent since. The reader sends nothing new until its message is acknowledged, so the same
  // message marked as resent is that message again, unless it can answer the request this side sent last and
  // that is still unanswered: the same request asked again and answered alike, whose answer's first copy was lost.
  [[nodiscard]] bool isResendOfLastMessage(uint8_t id, uint8_t status, const platform::Bytes& payload) const {
    return id != kAckId && isMarkedResent(status) && lastMessage_ && lastMessage_->id == id &&
           lastMessage_->payload == payload && !(awaited_ && *awaited_ == id);
  }
  void clear() {
    entries_.clear();
    lastMessage_.reset();
    awaited_.reset();
  }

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
  std::optional<Entry> lastMessage_;  // the reader's last message this side acknowledged
  std::optional<uint8_t> awaited_;    // the answer ID of the request sent last, until a frame with it comes
};

// A request of this side with an answer of its own, and how that answer comes: one frame, or numbered parts
// [count, number, data...] under one ID (an empty frame is a whole answer too: the reader has nothing to give).
struct AnswerRow {
  uint8_t request;
  uint8_t answer;
  bool numbered;
};

template <std::size_t N>
[[nodiscard]] constexpr const AnswerRow* rowOfRequest(const std::array<AnswerRow, N>& rows, uint8_t request) {
  for (const AnswerRow& row : rows) {
    if (row.request == request) return &row;
  }
  return nullptr;
}
// The answer ID of a request, 0 for a request with no answer of its own.
template <std::size_t N>
[[nodiscard]] constexpr uint8_t answerOfRequest(const std::array<AnswerRow, N>& rows, uint8_t request) {
  const AnswerRow* row = rowOfRequest(rows, request);
  return row != nullptr ? row->answer : 0;
}
template <std::size_t N>
[[nodiscard]] constexpr bool isNumberedAnswer(const std::array<AnswerRow, N>& rows, uint8_t answer) {
  for (const AnswerRow& row : rows) {
    if (row.answer == answer && row.numbered) return true;
  }
  return false;
}

// What the reader owes this side: every send of a request (first and each resend) owes one answer, the oldest send
// still owed an answer of its kind takes the next one whatever its bytes, and an answer owed to a request that was
// answered already (or no longer waits) is dropped whatever was sent since. The parts of a numbered answer follow
// its first part, which alone is matched: the rest of an answer goes as its first part went. A first part that
// comes while the result of the request under way still lacks parts starts that result again: the one before was
// cut on the line, and the new one takes its place rather than a send of its own. A cut answer tells nothing of how
// the reader answers a give-up: only a whole one does. After a late answer of a request that gave up, while the
// next request of its kind waits, the next answer of that kind is in doubt whatever its bytes (the given-up
// request's second answer and the waiting request's own look alike): the waiting request does not take it, is sent
// once more, and takes an answer that comes after that send went out; the doubt lasts no longer than a send is owed
// (`kOwedFor`). The answer ID of a request with none of its own is 0. Not locked: its controller guards it.
class AnswerRecord : public ZazEvezov3_OwedAnswers<uint8_t> {
 public:
  // Where a numbered part says how many parts its answer has, and which one it is.
  static constexpr std::size_t kCountAt = 0, kNumberAt = 1;

  // Whether a frame of answer `id` is matched (a whole answer or the first part of one), and not a later part.
  [[nodiscard]] static bool isWholeOrFirstPart(bool numbered, const platform::Bytes& payload) {
    return !numbered || payload.size() <= kNumberAt || payload[kNumberAt] <= 1;
  }
  // A request is loaded for sending (see the base class). An answer in parts begun before it is no longer
  // started again by a first part: that first part is matched anew.
  void commandLoaded(uint8_t answer) {
    ZazEvezov3_OwedAnswers<uint8_t>::commandLoaded(answer);
    ++loads_;
    doubt_.reset();
  }
  // A send of the request loaded last went out (see the base class): an answer after it is no longer in doubt.
  void sent(platform::TimePoint now, Line line = Line::MayLose) {
    ZazEvezov3_OwedAnswers<uint8_t>::sent(now, line);
    doubt_.reset();
  }
  // Whether a numbered frame is the last part of its answer (or its only one).
  [[nodiscard]] static bool isLastPart(const platform::Bytes& payload) {
    return payload.size() <= kNumberAt || payload[kNumberAt] >= payload[kCountAt];
  }
  // A later part of a numbered answer whose first part was dropped: it goes with it. The last part of a given-up
  // request's late answer makes it whole (see `take`).
  [[nodiscard]] bool isPartOfDroppedAnswer(uint8_t id, const platform::Bytes& payload, platform::TimePoint now) {
    if (!partsOf_ || partsOf_->id != id || isWholeOrFirstPart(true, payload)) return false;
    const Parts parts = *partsOf_;
    if (isLastPart(payload)) {
      partsOf_.reset();
      if (parts.ofGivenUp) lateAnswerWhole(id, now);
    }
    return parts.taken == Answer::Again;
  }
  // A first part of `id` that starts again the result of the request under way, still lacking parts.
  [[nodiscard]] bool restartsResult(uint8_t id) const {
    return partsOf_ && partsOf_->id == id && partsOf_->loads == loads_ && partsOf_->taken == Answer::Result;
  }
  // The first part of a numbered answer of `id` was matched: its later parts go as it went.
  void firstPartTaken(uint8_t id, const platform::Bytes& payload, Answer taken) {
    const bool ofGivenUp = lateFirstPart_;
    lateFirstPart_ = false;
    partsOf_.reset();
    if (!isLastPart(payload)) partsOf_ = Parts{id, taken, loads_, ofGivenUp};
  }
  // The request under way ran out of sends and reported its time-out: it waits no more, so an answer of its that
  // comes late is dropped, never reported after the error. Its sends stay owed: the wire names no send, so only
  // order tells a late answer of theirs from the answer of the next request of the kind. A link that went down
  // takes them with it (`linkChanged`).
  void gaveUp() {
    if (!currentAwaitsAnswer()) return;
    givenUp_ = GivenUp{currentAnswer(), owedToCurrent()};
    commandLoaded(0);  // nothing waits until the next request
  }
  // An answer arrived: which request it answers. Once a late answer of a request that gave up is dropped while the
  // next request of its kind waits, the give-up's other sends are owed no more: the reader may have answered them
  // all with that one, or may answer another of them next. So the waiting request's next answer is in doubt until
  // it was sent once more, and the answer after that send is its own. Where no late answer ever comes, the next
  // request's first answer is taken for the give-up's, and the request's resend brings its own: a lost answer
  // costs a resend, never another request's answer.
  // `whole`: the frame is the whole answer, not the first of several parts (the answer is whole with its last).
  [[nodiscard]] Answer take(uint8_t id, platform::TimePoint now, bool whole = true) {
    lateFirstPart_ = false;
    if (isInDoubt(id, now)) {
      // One answer for two sends, the given-up request's (written off already) or the waiting request's: only one
      // of them can still be owed, or every later request of the kind would lose its first answer to it in turn.
      refused();
      return Answer::Again;
    }
    const bool givenUpOwes = givenUp_ && givenUp_->answer == id && givenUp_->owed > 0;
    const Answer a = ZazEvezov3_OwedAnswers<uint8_t>::take(id, now);
    if (a == Answer::Result) givenUp_.reset();
    if (!givenUpOwes || a != Answer::Again) return a;
    --givenUp_->owed;
    if (whole) {
      lateAnswerWhole(id, now);
    } else {
      lateFirstPart_ = true;
    }
    return a;
  }
  // The reader's acknowledgement says that it cannot take a request of answer `answer` now. It names the request,
  // not the send: like an answer, it is for the oldest send still owed one of that kind, and it takes the place of
  // that send's answer. When that send is of a request that no longer waits (it gave up, or was answered), the
  // status is that request's and is dropped: it ends nothing, and the request under way waits on. Returns whether
  // it was dropped. The given-up request's other sends stay owed: its late answer may still come.
  [[nodiscard]] bool takeStatusOfEnded(uint8_t answer, platform::TimePoint now) {
    if (answer == 0 || !isOwedToAnswered(answer, now)) return false;
    (void)ZazEvezov3_OwedAnswers<uint8_t>::take(answer, now);
    if (givenUp_ && givenUp_->answer == answer && givenUp_->owed > 0) --givenUp_->owed;
    return true;
  }
  // The link went down or came up anew: nothing sent before is owed, and the requests sent on it end with it. An
  // answer of theirs that comes on the new link is dropped as an ended request's (see the base class).
  void linkChanged() {
    ZazEvezov3_OwedAnswers<uint8_t>::linkChanged();
    partsOf_.reset();
    lateFirstPart_ = false;
    givenUp_.reset();
    doubt_.reset();
  }
  void clear() {
    ZazEvezov3_OwedAnswers<uint8_t>::clear();
    partsOf_.reset();
    lateFirstPart_ = false;
    givenUp_.reset();
    doubt_.reset();
  }

 private:
  // A late answer of the request that gave up came whole, while the next request of its kind waits.
  void lateAnswerWhole(uint8_t id, platform::TimePoint now) {
    if (!givenUp_ || givenUp_->answer != id || !currentAwaitsAnswer() || currentAnswer() != id) return;
    while (givenUp_->owed > 0 && isOwedToAnswered(id, now)) {
      (void)ZazEvezov3_OwedAnswers<uint8_t>::take(id, now);
      --givenUp_->owed;
    }
    givenUp_.reset();
    doubt_ = Doubt{id, loads_, now + kOwedFor};
  }
  // Whether an answer of `id` comes while the waiting request's answer is in doubt: after a late answer of the
  // request that gave up, before a send of the waiting request went out.
  [[nodiscard]] bool isInDoubt(uint8_t id, platform::TimePoint now) const {
    return doubt_ && doubt_->answer == id && doubt_->loads == loads_ && now < doubt_->until &&
           currentAwaitsAnswer() && currentAnswer() == id;
  }
  struct Doubt {
    uint8_t answer = 0;
    std::size_t loads = 0;        // the waiting request
    platform::TimePoint until{};  // no longer than a send is owed
  };
  struct GivenUp {
    uint8_t answer = 0;
    std::size_t owed = 0;  // its sends still owed an answer
  };
  // A numbered answer whose first part was matched and whose last part has not come yet.
  struct Parts {
    uint8_t id = 0;
    Answer taken = Answer::NotOwed;  // what its first part was taken as
    std::size_t loads = 0;           // the requests loaded when it began
    bool ofGivenUp = false;          // a late answer of the request that gave up
  };
  bool lateFirstPart_ = false;  // the first part just taken is a late answer of the request that gave up
  std::optional<Parts> partsOf_;
  std::size_t loads_ = 0;  // requests loaded so far
  std::optional<GivenUp> givenUp_;          // the request that gave up last, while its sends may still be answered
  std::optional<Doubt> doubt_;              // the waiting request's next answer is in doubt
};

// What becomes of a frame from the reader before it is decoded.
enum class FrameFate {
  Decode,         // new: decode it
  Repeat,         // the reader's resend of its last message, taken already
  OwedElsewhere,  // the answer to a resend of a request that was answered already, or a part of it
};

// Sorts a frame from the reader by the two records, and notes it on the line unless it is a repeat. The record of
// what is owed is asked first: a frame it gives to a waiting request is that request's answer even when it looks
// like the last message again. Display messages are never repeats (`mayRepeat` false): the same text may come
// twice. `numbered`: the frame's ID is an answer that comes in numbered parts. Called under the controller's lock.
[[nodiscard]] inline FrameFate sortFrame(AnswerRecord& answers, LineRecord& line, uint8_t id, uint8_t status,
                                         const platform::Bytes& payload, bool acknowledged, bool mayRepeat,
                                         bool numbered, platform::TimePoint now) {
  AnswerRecord::Answer owed = AnswerRecord::Answer::NotOwed;
  if (numbered && answers.isPartOfDroppedAnswer(id, payload, now)) {
    owed = AnswerRecord::Answer::Again;
  } else if (AnswerRecord::isWholeOrFirstPart(numbered, payload)) {
    // The reader's own resend of a first part it sent already is no new answer: the parts after it go on.
    const bool readerResend = mayRepeat && line.isResendOfLastMessage(id, status, payload);
    if (numbered && !readerResend && answers.restartsResult(id)) {
      owed = AnswerRecord::Answer::Result;
    } else {
      owed = answers.take(id, now, !numbered || AnswerRecord::isLastPart(payload));
    }
    if (numbered && !readerResend) answers.firstPartTaken(id, payload, owed);
  }
  if (owed == AnswerRecord::Answer::NotOwed && mayRepeat && line.isResendOfLastMessage(id, status, payload)) {
    return FrameFate::Repeat;
  }
  line.received(id, payload, acknowledged);
  return owed == AnswerRecord::Answer::Again ? FrameFate::OwedElsewhere : FrameFate::Decode;
}

// After an answer owed elsewhere was dropped: whether the same request, asked again, now waits for this very answer
// with nothing running that would send it again (the reader's acknowledgement ended its wait, or left only the wait
// for its result, which has no resend). The dropped answer may have been its own after all, when the first
// request's resend went unanswered, so it is asked again rather than waited for in vain or reported lost.
// `resendRunning`: a timer runs that still sends the request again. Called under the controller's lock.
[[nodiscard]] inline bool mustAskAgain(const AnswerRecord& answers, bool resendRunning, uint8_t id) {
  return !resendRunning && answers.currentAwaitsAnswer() && answers.currentAnswer() == id;
}
// Whether a timer runs that still sends the request again: armed, with resends left.
template <class Record>
[[nodiscard]] bool resendRunning(const Record& r, bool timerArmed) {
  return timerArmed && r.resentCmdCount < r.timerInfoDict.TimerDict_maxResendCount;
}

}  // namespace drennik::legacy_repeat
