#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"

#include <algorithm>
#include <array>
#include <optional>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/ByteReader.h"
#include "platform/Value.h"

namespace morvask::duv {

namespace {

constexpr std::array<uint8_t, 4> kKeyLoadHead = {kAck, kStx, 'F', 'F'};
// A ReVOdank2 reader's refusal: STX, length 0003, NAK and its code.
constexpr std::array<uint8_t, 4> kRevoRefusalHead = {kStx, 0x03, 0x00, kNak};
constexpr size_t kLegacyLeadOffset = 3;
constexpr size_t kRevoLengthOffset = 12;
constexpr size_t kRevoCrcSize = 2;
constexpr size_t kKeyLoadMinReply = 6;

// Whether `bytes` and `head` agree as far as both go.
bool agreesWith(std::span<const uint8_t> bytes, std::span<const uint8_t> head) {
  const size_t n = std::min(bytes.size(), head.size());
  return std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin());
}

bool opensLegacyAnswer(std::span<const uint8_t> frame) {
  platform::ByteReader r(frame);
  if (r.u8() != kStx) return false;
  const auto lead = r.peek(kLegacyLeadOffset - 1);
  return !lead || *lead == kAck || *lead == kNak;  // too short to tell yet: taken as the answer's first piece
}

bool opensKeyLoadAnswer(std::span<const uint8_t> frame) {
  return (!frame.empty() && frame[0] == kAck && agreesWith(frame, kKeyLoadHead)) || opensLegacyAnswer(frame);
}

// What is not a legacy package at all (no STX first).
constexpr size_t kNoLegacyPackage = 0;

// The whole size the legacy package at the head of `bytes` declares (STX, its length in two bytes, low first, the
// payload and the envelope), kNoLegacyPackage when `bytes` opens none, nullopt while its length is still to come.
std::optional<size_t> legacyDeclaredSize(std::span<const uint8_t> bytes) {
  platform::ByteReader r(bytes);
  if (r.u8() != kStx) return kNoLegacyPackage;
  const auto lo = r.u8();
  const auto hi = r.u8();
  if (!lo || !hi) return std::nullopt;
  return (static_cast<size_t>(*hi) << 8 | *lo) + kLegacyEnvelope;
}

// Whole: the declared length is all there. What is no legacy frame at all cannot grow into one.
bool legacyWhole(std::span<const uint8_t> answer) {
  const auto size = legacyDeclaredSize(answer);
  return size && (*size == kNoLegacyPackage || answer.size() >= *size);
}

bool revoWhole(std::span<const uint8_t> answer) {
  // A ReVOdank2 reader refuses what it heard with a legacy package: whole once its declared length is there.
  if (!answer.empty() && answer[0] == kStx) return legacyWhole(answer);
  if (!agreesWith(answer, revoHeader())) return true;
  platform::ByteReader r(answer, kRevoLengthOffset);
  const auto length = r.u16be();
  if (!length) return false;
  return answer.size() >= kRevoDataOffset + *length + kRevoCrcSize;
}

// A key-load reply ends with 03 and its check byte.
bool keyLoadWhole(std::span<const uint8_t> answer) {
  if (answer.empty() || answer[0] != kAck) return legacyWhole(answer);
  if (!agreesWith(answer, kKeyLoadHead)) return true;
  return answer.size() >= kKeyLoadMinReply && answer[answer.size() - 2] == kEtx;
}

// A whole key-load reply, its head all there.
bool isKeyLoadReply(std::span<const uint8_t> frame) {
  return frame.size() >= kKeyLoadHead.size() && agreesWith(frame, kKeyLoadHead) && keyLoadWhole(frame);
}

// A frame that is whole and sound by itself: a card notice, a refusal or a new answer. Behind an answer that never
// completes (a length longer than what comes), such a frame is the reader's next one, not a piece of that answer.
bool standsAlone(std::span<const uint8_t> frame, JackReplyFormat format) {
  if (readerFrameOf(frame) == ReaderFrame::CardNotice) return true;
  const bool legacy = !frame.empty() && frame[0] == kStx && legacyFrameIsValid(frame);
  switch (format) {
    case JackReplyFormat::Legacy: return legacy;
    // A ReVOdank2 reader refuses with a sound legacy package.
    case JackReplyFormat::Revo: return legacy || (frame.size() >= kRevoHeaderSize && agreesWith(frame, revoHeader()));
    case JackReplyFormat::KeyLoad: return legacy || isKeyLoadReply(frame);
  }
  return false;
}

// Whether joining made a sound answer: then the frame was its last piece, whatever it looks like alone.
bool joinedSound(std::span<const uint8_t> joined, JackReplyFormat format) {
  if (format == JackReplyFormat::Revo) return false;
  if (format == JackReplyFormat::KeyLoad && !joined.empty() && joined[0] == kAck) return isKeyLoadReply(joined);
  return legacyFrameIsValid(joined);
}

bool opensAnswer(std::span<const uint8_t> frame, JackReplyFormat format, std::optional<RevoCommand> command) {
  if (readerFrameOf(frame) == ReaderFrame::CardNotice) return false;
  switch (format) {
    case JackReplyFormat::Legacy: return opensLegacyAnswer(frame);
    case JackReplyFormat::Revo: return !command || mayAnswer(*command, frame);
    case JackReplyFormat::KeyLoad: return opensKeyLoadAnswer(frame);
  }
  return true;
}

bool whole(std::span<const uint8_t> answer, JackReplyFormat format) {
  switch (format) {
    case JackReplyFormat::Legacy: return legacyWhole(answer);
    case JackReplyFormat::Revo: return revoWhole(answer);
    case JackReplyFormat::KeyLoad: return keyLoadWhole(answer);
  }
  return true;
}

// Whether `bytes` can be the first bytes of an answer: they open one and agree with its frame as far as they go (a
// ReVOdank2 header, or a legacy package led by ACK or NAK).
bool mayBeAnswerHead(std::span<const uint8_t> bytes, JackReplyFormat format, std::optional<RevoCommand> command) {
  if (bytes.empty() || !opensAnswer(bytes, format, command)) return false;
  if (format != JackReplyFormat::Revo) return true;
  return agreesWith(bytes, revoHeader()) || opensLegacyAnswer(bytes);
}

// The first offset past the head of `joined` from which the bytes can be the first bytes of an answer.
std::optional<size_t> answerStartBehind(std::span<const uint8_t> joined, JackReplyFormat format,
                                        std::optional<RevoCommand> command) {
  for (size_t at = 1; at < joined.size(); ++at) {
    if (mayBeAnswerHead(joined.subspan(at), format, command)) return at;
  }
  return std::nullopt;
}

// Whether the bytes begin with a whole ReVOdank2 reply whose CRC-16 (sent high byte first) holds.
bool revoReplySound(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRevoDataOffset + kRevoCrcSize || !agreesWith(bytes, revoHeader())) return false;
  platform::ByteReader r(bytes, kRevoLengthOffset);
  const auto length = r.u16be();
  if (!length) return false;
  const size_t size = kRevoDataOffset + *length + kRevoCrcSize;
  if (bytes.size() < size) return false;
  const uint16_t crc = crc16(bytes.first(size - kRevoCrcSize));
  return bytes[size - 2] == (crc >> 8) && bytes[size - 1] == (crc & 0xFF);
}

// The offset past the head of `joined` of a ReVOdank2 header that may open the answer, from which the bytes end a
// sound reply; or, when the joined bytes end a reply that is not sound (`done`), the first such header. `burst`:
// where the newest burst begins in `joined` (a header there may be as short as one byte: a send starts a burst).
std::optional<size_t> revoReplyBehind(std::span<const uint8_t> joined, size_t burst, bool done,
                                      std::optional<RevoCommand> command) {
  // Shorter than this inside a burst, a header's head is as likely a data byte or two of the reply.
  constexpr size_t kHeaderHeadShown = 3;
  std::optional<size_t> first;
  for (size_t at = 1; at < joined.size(); ++at) {
    if (at + kHeaderHeadShown > joined.size() && at != burst) continue;
    const auto rest = joined.subspan(at);
    if (!agreesWith(rest, revoHeader()) || !mayBeAnswerHead(rest, JackReplyFormat::Revo, command)) continue;
    if (revoReplySound(rest)) return at;
    if (!first) first = at;
  }
  return done ? first : std::nullopt;
}

// A sound legacy package (a card notice, a refusal) at the head of `bytes`.
bool legacyPackageAtHead(std::span<const uint8_t> bytes) {
  const auto size = legacyDeclaredSize(bytes);
  return size && *size != kNoLegacyPackage && bytes.size() >= *size && legacyFrameIsValid(bytes.first(*size));
}

}  // namespace

bool revoReplyBroken(std::span<const uint8_t> answer) {
  return answer.size() >= kRevoHeaderSize && agreesWith(answer, revoHeader()) && revoWhole(answer) &&
         !revoReplySound(answer);
}

bool jackAnswerOpen(std::span<const uint8_t> gathered, JackReplyFormat format) {
  return !gathered.empty() && !whole(gathered, format);
}

std::optional<size_t> revoJackFrameStart(std::span<const uint8_t> burst, bool answerMayOpen) {
  for (size_t k = 0; k < burst.size(); ++k) {
    const auto rest = burst.subspan(k);
    if (rest.size() >= kRevoHeaderSize && agreesWith(rest, revoHeader())) return k;
    if (legacyPackageAtHead(rest)) return k;
    if (k == 0 && readerFrameOf(rest) == ReaderFrame::ClearSwipe) return k;
  }
  // The head of an answer cut short (a ReVOdank2 header or a refusal still to come whole) is judged as the
  // answer's first piece; STX-led bytes that begin no refusal are none of the reader's.
  if (answerMayOpen && !burst.empty() && (agreesWith(burst, revoHeader()) || agreesWith(burst, kRevoRefusalHead))) {
    return 0;
  }
  return std::nullopt;
}

JackGathered gatherJackFrame(std::span<const uint8_t> gathered, std::span<const uint8_t> frame,
                             JackReplyFormat format, std::optional<RevoCommand> command) {
  const auto taken = [&](JackFrameRole role) -> JackGathered {
    if (!takesFrame(role)) return {role, platform::Bytes(gathered.begin(), gathered.end())};
    if (dropsGathered(role)) return {role, platform::Bytes(frame.begin(), frame.end())};
    platform::Bytes answer(gathered.begin(), gathered.end());
    answer.insert(answer.end(), frame.begin(), frame.end());
    return {role, std::move(answer)};
  };
  if (gathered.empty()) {
    if (!opensAnswer(frame, format, command)) return taken(JackFrameRole::Event);
    return taken(whole(frame, format) ? JackFrameRole::AnswerDone : JackFrameRole::Piece);
  }
  if (whole(gathered, format)) return taken(JackFrameRole::Event);
  platform::Bytes joined(gathered.begin(), gathered.end());
  joined.insert(joined.end(), frame.begin(), frame.end());
  const bool done = whole(joined, format);
  const bool sound = done && joinedSound(joined, format);
  if (!sound && standsAlone(frame, format)) {
    // A frame that stands alone is no piece of what came before. When it opens the answer, what came before was a
    // frame cut short (the line dropped out and the reader started again): the answer begins afresh with it.
    if (!opensAnswer(frame, format, command)) return taken(JackFrameRole::Event);
    return taken(whole(frame, format) ? JackFrameRole::AnswerDoneAfresh : JackFrameRole::PieceAfresh);
  }
  if (!sound && !mayBeAnswerHead(joined, format, command)) {
    // What was gathered was a stray head, not the answer's: the answer begins where the bytes can begin one.
    if (const auto at = answerStartBehind(joined, format, command)) {
      platform::Bytes answer(joined.begin() + static_cast<std::ptrdiff_t>(*at), joined.end());
      const JackFrameRole role = whole(answer, format) ? JackFrameRole::AnswerDoneAfresh : JackFrameRole::PieceAfresh;
      return {role, std::move(answer)};
    }
  }
  if (format == JackReplyFormat::Revo && !revoReplySound(joined)) {
    // A head the reader broke off and then sent again whole: the answer is read afresh from the header behind
    // it, once the bytes from there end a reply whose CRC-16 holds, or as soon as the joined bytes end a reply
    // whose CRC-16 does not.
    if (const auto at = revoReplyBehind(joined, gathered.size(), done, command)) {
      platform::Bytes answer(joined.begin() + static_cast<std::ptrdiff_t>(*at), joined.end());
      const JackFrameRole role = whole(answer, format) ? JackFrameRole::AnswerDoneAfresh : JackFrameRole::PieceAfresh;
      return {role, std::move(answer)};
    }
  }
  return taken(done ? JackFrameRole::AnswerDone : JackFrameRole::Piece);
}

JackFrameRole classifyJackFrame(std::span<const uint8_t> gathered, std::span<const uint8_t> frame,
                                JackReplyFormat format, std::optional<RevoCommand> command) {
  return gatherJackFrame(gathered, frame, format, command).role;
}

}  // namespace morvask::duv
