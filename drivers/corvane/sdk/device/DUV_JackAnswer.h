#pragma once
// What a whole frame heard on the headphone jack is to the command in flight. The jack hands over one decoded
// burst at a time, and a reader can split one reply over two bursts or send its own frames (a card notice, the
// next event) around the reply: pieces of an answer are joined until the answer is whole; a frame that does not
// open an answer, or that comes behind a whole one, is the reader's own event. So is a frame whole and sound by
// itself (a card notice, say) behind an answer still open: one whose length promises more than ever comes. A
// glitchy audio line also cuts a frame short and starts it again: a whole frame that opens the answer, behind
// pieces it cannot complete, starts the answer afresh and the pieces before it are dropped.
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "platform/Value.h"

namespace morvask::duv {

// The reply format the command in flight waits for.
enum class JackReplyFormat {
  Legacy,   // 02, length (low byte first), data led by ACK or NAK, LRC, SUM, 03
  Revo,     // "ReVOdank2" frames: what may answer which command is the reader's answer table
  KeyLoad,  // 06 02 'F' 'F' ... 03 check; a legacy ACK or NAK reply also answers
};

enum class JackFrameRole {
  Event,             // not part of the answer: the reader's own data
  Piece,             // part of the answer, more to come
  AnswerDone,        // the answer is whole with this frame
  PieceAfresh,       // what was gathered was a frame cut short: dropped; this frame opens the answer, more to come
  AnswerDoneAfresh,  // what was gathered was a frame cut short: dropped; this frame is the whole answer
};

// Whether the frame belongs to the answer, whether the pieces gathered before it are dropped, and whether the
// answer is whole with it.
[[nodiscard]] constexpr bool takesFrame(JackFrameRole role) { return role != JackFrameRole::Event; }
[[nodiscard]] constexpr bool dropsGathered(JackFrameRole role) {
  return role == JackFrameRole::PieceAfresh || role == JackFrameRole::AnswerDoneAfresh;
}
[[nodiscard]] constexpr bool endsAnswer(JackFrameRole role) {
  return role == JackFrameRole::AnswerDone || role == JackFrameRole::AnswerDoneAfresh;
}

// What a frame is to the answer, and the answer gathered so far with it taken in (what was gathered before, when
// the frame is an event). A stray head on the line (a lone STX, the first bytes of a header) opens an answer it
// cannot continue: when the bytes joined can no longer begin an answer, the answer is read afresh from the first
// offset from which they can, so the pieces of the reader's own answer are taken whole, whatever the stray head
// was.
struct JackGathered {
  JackFrameRole role;
  platform::Bytes answer;
};
[[nodiscard]] MORVASK_EXPORT JackGathered gatherJackFrame(std::span<const uint8_t> gathered,
                                                          std::span<const uint8_t> frame, JackReplyFormat format,
                                                          std::optional<RevoCommand> command = std::nullopt);

// `gathered`: what the command has taken so far (empty before its answer opens). `command`: the ReVOdank2 command
// in flight, when known: only what the answer table lets answer it opens its answer (a reply to an earlier command,
// its wait over, or the reader's own result does not). The reader's unasked frames (a card notice) never do.
[[nodiscard]] MORVASK_EXPORT JackFrameRole classifyJackFrame(std::span<const uint8_t> gathered,
                                                             std::span<const uint8_t> frame,
                                                             JackReplyFormat format,
                                                             std::optional<RevoCommand> command = std::nullopt);

// Whether the answer is a whole ReVOdank2 reply whose CRC-16 fails (a head that stray bytes filled up to its
// declared length): it answers nothing.
[[nodiscard]] MORVASK_EXPORT bool revoReplyBroken(std::span<const uint8_t> answer);

// Whether the answer gathered so far is still open: pieces taken, the answer not yet whole.
[[nodiscard]] MORVASK_EXPORT bool jackAnswerOpen(std::span<const uint8_t> gathered, JackReplyFormat format);

// Where the ReVOdank2 reader's own bytes begin in a burst heard on the jack: at a whole ReVOdank2 header, a sound
// legacy package (a card notice, a refusal) or, at the head, a clear-text swipe. The line can carry stray bytes
// between the reader's frames; what lies before that offset is none of the reader's, and a burst with no such
// offset is nothing at all. `answerMayOpen`: a command waits for its answer, whose first piece may be the head of
// a reply or of a refusal cut short.
[[nodiscard]] MORVASK_EXPORT std::optional<size_t> revoJackFrameStart(std::span<const uint8_t> burst,
                                                                       bool answerMayOpen);

}  // namespace morvask::duv
