#pragma once
// What answers each command of a Corvane reader, as the reader sends it, and which frames it sends unasked. The
// exchange, the audio reader and the reader data dispatcher all decide from here.
//
// ReVOdank2 readers (VU3300 family): a reply repeats its command's code; the reader may also refuse what it heard
// with a legacy NAK package (02 03 00 15 hh ll LRC SUM 03). The EMV steps (60-10, 60-11, 60-12) may instead be
// answered by the reader's code-18 status frame ("18 0C", "18 63"), and their results come later, unasked. The
// card-status query 60-14 shares code 60 with those results: its reply holds at most the one status byte, a
// result holds an attribute byte and tags. The answers to the reader's menu and PIN requests (61-01, 61-02) get
// no answer at all: a code-61 frame from the reader is its next request. A batch of APDUs (2C-17) is answered
// once, and its R-APDUs follow as frames of their own.
// Legacy readers answer with a legacy package led by ACK or NAK; in key-load mode with the key-load reply.
// Unasked on every reader: the card notice, a whole legacy package holding 'N' and the slot status. Every other
// ReVOdank2 code is only ever an answer.
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask::duv {

// A ReVOdank2 request: the code and sub-command behind "ReVOdank2" 00.
struct RevoCommand {
  uint8_t code = 0;
  uint8_t sub = 0;
  bool operator==(const RevoCommand&) const = default;
};

// What may answer a command (bits).
inline constexpr uint8_t kByOwnCode = 0x01;      // a reply repeating the command's code
inline constexpr uint8_t kByStatusFrame = 0x02;  // the reader's code-18 status frame
inline constexpr uint8_t kByRefusal = 0x04;      // a legacy NAK package: the reader refused what it heard

// What the data of an answer carrying the command's own code may hold.
enum class AnswerData : uint8_t {
  Any,
  StatusByte,  // at most one byte; a frame with more (an attribute byte and tags) is a transaction result
};

struct RevoAnswerRow {
  uint8_t code = 0;
  int16_t sub = -1;   // -1: every sub-command of the code
  uint8_t by = 0;     // 0: the reader sends no answer
  AnswerData data = AnswerData::Any;
  bool later = false;  // results or parts follow later as the reader's own frames
};

// Every row, most specific first; the last is the rule of every other command.
[[nodiscard]] MORVASK_EXPORT std::span<const RevoAnswerRow> revoAnswerRows();
[[nodiscard]] MORVASK_EXPORT const RevoAnswerRow& revoAnswerRow(RevoCommand command);

// The request in a ReVOdank2 frame, or no value for a frame too short to carry one or of another format.
[[nodiscard]] MORVASK_EXPORT std::optional<RevoCommand> revoCommandIn(std::span<const uint8_t> frame);
// Whether the frame, sent, waits for an answer: false only for the ReVOdank2 commands the reader never answers.
[[nodiscard]] MORVASK_EXPORT bool expectsAnswer(std::span<const uint8_t> frame);
// Whether `frame`, the first piece heard of an answer (a whole frame, or the first burst of one), may open the
// answer to `command`. A piece too short to tell (the head of a ReVOdank2 reply or of a refusal) agrees so far and
// may.
[[nodiscard]] MORVASK_EXPORT bool mayAnswer(RevoCommand command, std::span<const uint8_t> frame);

// The reader's unasked frames.
enum class ReaderFrame : uint8_t {
  None,               // not one of them
  CardNotice,         // 02 02 00 'N' c LRC SUM 03, c the slot status
  EmptyStatus,        // "ReVOdank2" 00 18 0C 00 00 FA 2F, or 60 63 00 00 8A C3: nothing in them
  ReaderRequest,      // a ReVOdank2 frame of code 61: the reader's display or PIN request
  TransactionResult,  // a ReVOdank2 frame of code 02 (contactless) or 60 carrying data beyond one status byte
  ClearSwipe,         // 01 00 0C ...: a swipe in clear text on a ReVOdank2 reader
};
[[nodiscard]] MORVASK_EXPORT ReaderFrame readerFrameOf(std::span<const uint8_t> frame);
// The first bytes of a card notice, and its status byte's offset.
[[nodiscard]] MORVASK_EXPORT std::span<const uint8_t> cardNoticeHead();
inline constexpr std::size_t kCardNoticeStatusOffset = 4;
// The two empty status frames, as they follow the ReVOdank2 header.
[[nodiscard]] MORVASK_EXPORT std::span<const uint8_t> emptyStatusFrame18();
[[nodiscard]] MORVASK_EXPORT std::span<const uint8_t> emptyStatusFrame60();
// Whether `frame` is a whole ReVOdank2 reply of a code the reader only ever sends as an answer to a command (never
// unasked: not its results, its requests or its status frames), and so answers nothing when no command of that code
// waits and no send of one is owed.
[[nodiscard]] MORVASK_EXPORT bool onlyEverAnAnswer(std::span<const uint8_t> frame);
// Whether a frame taken in before a cancel belongs to the transaction the cancel ended (its results, its requests,
// its status frames, a late reply, its swipe), and so goes nowhere after it. A card notice does not: the card is
// still in the slot.
[[nodiscard]] MORVASK_EXPORT bool endsWithTheTransaction(std::span<const uint8_t> frame);

}  // namespace morvask::duv
