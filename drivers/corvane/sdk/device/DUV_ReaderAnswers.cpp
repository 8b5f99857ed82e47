#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"

#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/ByteReader.h"

namespace morvask::duv {

namespace {

constexpr size_t kCodeOffset = kRevoHeaderSize;
constexpr size_t kLengthOffset = 12;
constexpr uint8_t kCodeStatusFrame = 0x18;
constexpr uint8_t kCodeContactless = 0x02;
constexpr uint8_t kCodeEmv = 0x60;
constexpr uint8_t kCodeReaderRequest = 0x61;
constexpr uint8_t kCodeIcc = 0x2C;
constexpr size_t kStatusByteOnly = 1;
constexpr uint8_t kCardNotice = 'N';
constexpr std::array<uint8_t, 4> kCardNoticeHead = {kStx, 0x02, 0x00, kCardNotice};
constexpr size_t kCardNoticeSize = 8;
// A legacy NAK package: STX, length 0003, NAK, then the reader's code.
constexpr std::array<uint8_t, 4> kRefusalHead = {kStx, 0x03, 0x00, kNak};
constexpr std::array<uint8_t, 6> kEmptyStatus18 = {0x18, 0x0C, 0x00, 0x00, 0xFA, 0x2F};
constexpr std::array<uint8_t, 6> kEmptyStatus60 = {0x60, 0x63, 0x00, 0x00, 0x8A, 0xC3};
constexpr std::array<uint8_t, 3> kClearSwipeHead = {0x01, 0x00, 0x0C};
constexpr size_t kClearSwipeMin = 11;

constexpr uint8_t kOwnOrRefused = kByOwnCode | kByRefusal;
constexpr uint8_t kEmvStep = kByOwnCode | kByStatusFrame | kByRefusal;

constexpr RevoAnswerRow kRows[] = {
    // EMV start, authenticate, complete: the results follow through the dispatcher.
    {kCodeEmv, 0x10, kEmvStep, AnswerData::Any, true},
    {kCodeEmv, 0x11, kEmvStep, AnswerData::Any, true},
    {kCodeEmv, 0x12, kEmvStep, AnswerData::Any, true},
    // The card-slot status: one status byte.
    {kCodeEmv, 0x14, kOwnOrRefused, AnswerData::StatusByte, false},
    // The answers to the reader's menu and PIN requests.
    {kCodeReaderRequest, 0x01, 0, AnswerData::Any, false},
    {kCodeReaderRequest, 0x02, 0, AnswerData::Any, false},
    // A batch of APDUs: the R-APDUs follow, each a frame of code 2C.
    {kCodeIcc, 0x17, kOwnOrRefused, AnswerData::Any, true},
    // The contactless activation: its results follow with code 02.
    {kCodeContactless, 0x40, kOwnOrRefused, AnswerData::Any, true},
    {kCodeStatusFrame, 0x01, kOwnOrRefused, AnswerData::Any, false},
    // Every other command: one reply of its own code.
    {0, -1, kOwnOrRefused, AnswerData::Any, false},
};

bool agreesWith(std::span<const uint8_t> bytes, std::span<const uint8_t> head) {
  const size_t n = std::min(bytes.size(), head.size());
  return std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin());
}

bool beginsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> head) {
  return bytes.size() >= head.size() && agreesWith(bytes, head);
}

bool isRevo(std::span<const uint8_t> frame) { return beginsWith(frame, revoHeader()) && frame.size() > kCodeOffset; }

// The data length a ReVOdank2 frame declares, once it is there.
std::optional<uint16_t> declaredLength(std::span<const uint8_t> frame) {
  platform::ByteReader r(frame, kLengthOffset);
  return r.u16be();
}

bool isEmptyStatus(std::span<const uint8_t> frame) {
  if (frame.size() != kRevoHeaderSize + kEmptyStatus18.size() || !beginsWith(frame, revoHeader())) return false;
  const auto tail = frame.subspan(kRevoHeaderSize);
  return std::equal(tail.begin(), tail.end(), kEmptyStatus18.begin()) ||
         std::equal(tail.begin(), tail.end(), kEmptyStatus60.begin());
}

}  // namespace

std::span<const RevoAnswerRow> revoAnswerRows() { return kRows; }

const RevoAnswerRow& revoAnswerRow(RevoCommand command) {
  for (const RevoAnswerRow& row : kRows) {
    if (row.sub < 0 || (row.code == command.code && row.sub == command.sub)) return row;
  }
  return kRows[std::size(kRows) - 1];
}

std::optional<RevoCommand> revoCommandIn(std::span<const uint8_t> frame) {
  if (!beginsWith(frame, revoHeader())) return std::nullopt;
  platform::ByteReader r(frame, kCodeOffset);
  const auto code = r.u8();
  const auto sub = r.u8();
  if (!code || !sub) return std::nullopt;
  return RevoCommand{*code, *sub};
}

bool expectsAnswer(std::span<const uint8_t> frame) {
  const auto command = revoCommandIn(frame);
  return !command || revoAnswerRow(*command).by != 0;
}

bool mayAnswer(RevoCommand command, std::span<const uint8_t> frame) {
  const RevoAnswerRow& row = revoAnswerRow(command);
  if (row.by == 0) return false;
  if (agreesWith(frame, revoHeader())) {
    if (frame.size() <= kCodeOffset) return true;  // its code still to come
    const uint8_t code = frame[kCodeOffset];
    if (code == command.code && (row.by & kByOwnCode) != 0) {
      if (row.data != AnswerData::StatusByte) return true;
      const auto length = declaredLength(frame);
      return !isEmptyStatus(frame) && (!length || *length <= kStatusByteOnly);
    }
    return code == kCodeStatusFrame && (row.by & kByStatusFrame) != 0;
  }
  // A refusal cut short on the jack opens the answer as a ReVOdank2 reply cut short does: its rest joins it.
  return (row.by & kByRefusal) != 0 && agreesWith(frame, kRefusalHead);
}

ReaderFrame readerFrameOf(std::span<const uint8_t> frame) {
  if (frame.size() == kCardNoticeSize && beginsWith(frame, kCardNoticeHead) && legacyFrameIsValid(frame)) {
    return ReaderFrame::CardNotice;
  }
  if (isEmptyStatus(frame)) return ReaderFrame::EmptyStatus;
  if (frame.size() >= kClearSwipeMin && beginsWith(frame, kClearSwipeHead)) return ReaderFrame::ClearSwipe;
  if (!isRevo(frame)) return ReaderFrame::None;
  const uint8_t code = frame[kCodeOffset];
  if (code == kCodeReaderRequest) return ReaderFrame::ReaderRequest;
  if (code == kCodeContactless) return ReaderFrame::TransactionResult;
  if (code == kCodeEmv) {
    const auto length = declaredLength(frame);
    if (length && *length > kStatusByteOnly) return ReaderFrame::TransactionResult;
  }
  return ReaderFrame::None;
}

std::span<const uint8_t> cardNoticeHead() { return kCardNoticeHead; }
std::span<const uint8_t> emptyStatusFrame18() { return kEmptyStatus18; }
std::span<const uint8_t> emptyStatusFrame60() { return kEmptyStatus60; }

bool onlyEverAnAnswer(std::span<const uint8_t> frame) {
  if (!isRevo(frame)) return false;
  const auto length = declaredLength(frame);
  if (!length || frame.size() != *length + kRevoMinFrame) return false;
  const uint8_t code = frame[kCodeOffset];
  // The reader sends its status frames and its requests unasked, and the results or parts of the commands whose
  // row says they follow later under the command's own code.
  if (code == kCodeStatusFrame || code == kCodeReaderRequest) return false;
  return std::none_of(std::begin(kRows), std::end(kRows),
                      [&](const RevoAnswerRow& row) { return row.later && row.code == code; });
}

bool endsWithTheTransaction(std::span<const uint8_t> frame) {
  // Whatever else the reader sends during a read (results, requests, status frames, late replies, a swipe) is the
  // transaction's.
  return readerFrameOf(frame) != ReaderFrame::CardNotice;
}

}  // namespace morvask::duv
