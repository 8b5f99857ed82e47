// Swipes: the pending swipe (events 32, 39, 40), the wait for a swipe (38) and accessory card data (999).
// Encrypted card-data block, positions from its start (02):
//   1-2 data length (LE), 3 encode type, 4 read status, 5-7 track lengths, 8 field flags, 9 enciphered-field
//   flags, then each present field in order: masked tracks 1-3, enciphered tracks 1-3 (whole cipher blocks),
//   session identifier, hashes 1-3, reader serial number, key serial number.
#include <array>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherCursor.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"

namespace morvask::duv {

namespace {

constexpr std::array<std::array<uint8_t, 5>, 3> kUKelStatusFrames = {{
    {0x02, 0x45, 0x48, 0x03, 0x0C},
    {0x02, 0x45, 0x4A, 0x03, 0x0E},
    {0x02, 0x45, 0x49, 0x03, 0x0D},
}};
constexpr uint8_t kNoticeLead[3] = {0x7A, 0x02, 0x00};
constexpr uint8_t kNoticeCancel = 0x3C;
constexpr uint8_t kNoticeTimeout = 0x3D;
constexpr uint8_t kNoticeError = 0x3E;
constexpr uint8_t kContactlessSwipe[2] = {0xEE, 0xF0};
// Stored in captureEncryptType for clear tracks; an encrypted block stores 0 or 1 there.
constexpr int32_t kClearEncryptType = 0x63;
constexpr size_t kSessionIdSize = 8;
constexpr size_t kHashSize = 20;
constexpr size_t kSerialSize = 10;
// What the declared length leaves out: a block that declares 100 must hold 106 bytes from its
// start.
constexpr size_t kDeclaredLengthExtra = 6;

bool isRevoSwipeType(int32_t t) { return t == 8 || t == 9 || t == 14 || t == 15 || t == 16; }
// Where this is true the encrypted block starts at byte 1, after the lead byte; for the other
// types swipe() reads it from 0, or from 3 for events 39 and 40.
bool hasOwnLeadByte(int32_t t) { return !(t == 5 || t == 6 || t == 10 || isRevoSwipeType(t)); }
bool isAccessorySwipeType(int32_t t) { return t == 7 || t == 11 || t == 12 || t == 13; }

// The text after the last separator is a piece too, so the result is never empty: "A?B?" gives
// "A", "B" and "".
std::vector<std::string> splitAt(const std::string& text, char at) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t p; (p = text.find(at, start)) != std::string::npos; start = p + 1) pieces.push_back(text.substr(start, p - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// The service code's first digit (five characters after "=") 2 or 6 marks a chip card (ISO 7813).
bool chipCardTrack2(const std::optional<std::string>& track2) {
  if (!track2) return false;
  const auto parts = splitAt(*track2, '=');
  // The expiry date fills indexes 0-3 after the "=", so in "=25122010000" index 4 holds the 2 that
  // marks a chip. Shorter data counts as no chip, which also keeps the index in range.
  if (parts.size() < 2 || parts[1].size() <= 7) return false;
  return parts[1][4] == '2' || parts[1][4] == '6';
}

// Rounds up to whole cipher blocks: 37 gives 40 with blocks of 8 and 48 with blocks of 16; 0 stays
// 0.
size_t wholeBlocks(size_t length, size_t blockSize) { return (length + blockSize - 1) / blockSize * blockSize; }

}  // namespace

std::shared_ptr<DUVMSRData> Dispatcher::newSwipe(int32_t event) const {
  auto rec = std::make_shared<DUVMSRData>();
  rec->event = event;
  return rec;
}

void Dispatcher::reportSwipe(const std::shared_ptr<DUVMSRData>& rec, bool toDelegate2, bool chipCopy) {
  // Cleared before the callbacks run, so a pending type set from inside one of them is not
  // overwritten.
  device_.setEventType(kEventNone);
  if (ctlsSwipeResult_) {
    // A swipe on the contactless reader is the transaction's result: it carries the stripe data.
    ctlsSwipeResult_->cardData = rec;
    device_.sendEMVTransactionData(ctlsSwipeResult_, static_cast<int32_t>(kRcReaderStatus + ctlsSwipeStatus_));
  } else if (auto d = device_.delegate()) {
    d->swipeMSRData(rec);
  }
  if (!toDelegate2) return;
  auto d2 = device_.delegate2();
  if (!d2) return;
  // The second receiver gets its own copy; from an encrypted block its masked track 2 shows a chip card's
  // service code as 2.
  auto copy = std::make_shared<DUVMSRData>(*rec);
  if (chipCopy && copy->track2 && copy->iccPresent) {
    // In "=25126010000" the character five places after the start of the "=" is the 6, which
    // becomes 2 in the copy alone; the first receiver's record keeps it.
    const size_t eq = copy->track2->find('=');
    if (eq != std::string::npos && eq + 5 < copy->track2->size()) {
      char& c = (*copy->track2)[eq + 5];
      if (c == '2' || c == '6') c = '2';
    }
  }
  d2->swipeMSRData(copy);
}

// Recognises a refusal by its exact size and the place of the NAK; the size also guarantees that
// both code bytes exist. The code is big-endian: 04 12 becomes 0x0412.
bool Dispatcher::nakSwipe(DUVMSRData& rec) const {
  size_t at = 0;
  if (block_.size() == 9 && block_[3] == kNak) at = 4;
  else if (block_.size() == 10 && block_[4] == kNak) at = 5;
  else return false;
  rec.event = kSwipeMalformed;
  rec.errorCode = (block_[at] << 8) | block_[at + 1];
  return true;
}

bool Dispatcher::clearTracks(DUVMSRData& rec, std::span<const uint8_t> working) const {
  const auto at = [&](size_t i, char c) { return working.size() > i && working[i] == static_cast<uint8_t>(c); };
  // The caller has already cut off a lead byte where it expects one; the start character is then
  // looked for at index 1 of what is left, and for type 10 at index 0 as well.
  const bool percent = at(1, '%') || (type_ == 10 && at(0, '%'));
  const bool semicolon = at(1, ';') || (type_ == 10 && at(0, ';'));
  if (!percent && !semicolon) return false;
  const auto pieces = splitAt(asciiText(working), '?');
  const auto piece = [&](size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
  rec.captureEncodeType = 0;
  if (percent) {
    std::optional<std::string>* tracks[3] = {&rec.track1, &rec.track2, &rec.track3};
    int32_t* lengths[3] = {&rec.track1Length, &rec.track2Length, &rec.track3Length};
    for (size_t i = 0; i < 3; ++i) {
      // Tracks are assigned by position, so a piece of one character or none leaves its own field
      // unset and does not move the next track up. Splitting removed the "?", so it is put back
      // and counted in the length.
      if (piece(i).size() <= 1) continue;
      *tracks[i] = piece(i) + "?";
      *lengths[i] = static_cast<int32_t>(tracks[i]->value().size());
    }
    if (rec.track3 && rec.track3->rfind('%', 0) == 0) rec.captureEncodeType = 1;
  } else {
    // With ";" first there is no track 1, which becomes an empty string rather than unset; the
    // first piece is track 2 and the second track 3.
    rec.track1 = "";
    rec.track1Length = 0;
    rec.track2 = piece(0) + "?";
    rec.track2Length = static_cast<int32_t>(rec.track2->size());
    if (!piece(1).empty()) {
      rec.track3 = piece(1) + "?";
      rec.track3Length = static_cast<int32_t>(rec.track3->size());
    }
  }
  rec.iccPresent = chipCardTrack2(rec.track2);
  rec.captureEncryptType = kClearEncryptType;
  return true;
}

// One cursor walks the block, so the order of the reads is the block's layout; a field read out of
// turn would shift all later ones. On false the record keeps what was filled in by then, and the
// callers mark it kSwipeMalformed and still report it.
bool Dispatcher::encryptedBlock(DUVMSRData& rec, size_t offset, bool checkLength, bool encodeTypeWhole) const {
  auto r = cursorAt(block_, offset);
  if (!r || !r->u8()) return false;
  const auto declared = readLE16(*r);
  if (!declared) return false;
  if (checkLength && *declared + kDeclaredLengthExtra != block_.size() - offset) return false;
  const auto encode = r->u8();
  const auto status = r->u8();
  const auto lengths = r->take(3);
  const auto fields = r->u8();
  const auto enciphered = r->u8();
  if (!encode || !status || !lengths || !fields || !enciphered) return false;
  // Unless the whole byte is wanted, 0x83 gives 3 and 0xC3 gives 7; with bit 7 clear the field
  // keeps the value it had.
  if (encodeTypeWhole) rec.captureEncodeType = *encode;
  else if ((*encode & 0xC0) == 0xC0) rec.captureEncodeType = 7;
  else if (*encode & 0x80) rec.captureEncodeType = *encode & 0x0F;
  rec.cardData = Bytes(block_.begin() + static_cast<std::ptrdiff_t>(offset), block_.end());
  rec.readStatus = *status;
  rec.track1Length = (*lengths)[0];
  rec.track2Length = (*lengths)[1];
  rec.track3Length = (*lengths)[2];
  const bool aes = *fields & 0x10;
  rec.captureEncryptType = aes ? 1 : 0;
  rec.iccPresent = *fields & 0x20;
  const size_t cipherBlock = aes ? 16 : 8;

  std::optional<std::string>* masked[3] = {&rec.track1, &rec.track2, &rec.track3};
  for (size_t i = 0; i < 3; ++i) {
    if (!(*fields & (1u << i))) continue;
    const auto t = r->take((*lengths)[i]);
    if (!t) return false;
    *masked[i] = asciiText(*t);
  }
  std::optional<Bytes>* enc[3] = {&rec.encTrack1, &rec.encTrack2, &rec.encTrack3};
  for (size_t i = 0; i < 3; ++i) {
    if (!(*enciphered & (1u << i))) continue;
    // The same length byte serves both forms of a track: as it stands for the masked text, padded
    // to whole blocks for the enciphered bytes.
    const auto t = r->take(wholeBlocks((*lengths)[i], cipherBlock));
    if (!t) return false;
    *enc[i] = Bytes(t->begin(), t->end());
  }
  if (*enciphered & 0x40) {
    const auto t = r->take(kSessionIdSize);
    if (!t) return false;
    rec.sessionID = Bytes(t->begin(), t->end());
  }
  std::optional<Bytes>* hashes[3] = {&rec.hashTrack1, &rec.hashTrack2, &rec.hashTrack3};
  for (size_t i = 0; i < 3; ++i) {
    if (!(*enciphered & (0x08u << i))) continue;
    const auto t = r->take(kHashSize);
    if (!t) return false;
    *hashes[i] = Bytes(t->begin(), t->end());
  }
  // Bit 7 of each flag byte announces a ten-byte field: in `fields` the reader serial number, kept
  // as text, in `enciphered` the key serial number, kept as bytes.
  if (*fields & 0x80) {
    const auto t = r->take(kSerialSize);
    if (!t) return false;
    rec.RSN = asciiText(*t);
  }
  if (*enciphered & 0x80) {
    const auto t = r->take(kSerialSize);
    if (!t) return false;
    rec.KSN = Bytes(t->begin(), t->end());
  }
  return true;
}

Dispatcher::Next Dispatcher::swipe() {
  if (type_ == 11 || type_ == 12 || type_ == 13) {
    // An exact match is swallowed without a report and the pending type stays set, so the wait for
    // the card goes on.
    for (const auto& frame : kUKelStatusFrames) {
      if (block_.size() == frame.size() && std::equal(frame.begin(), frame.end(), block_.begin())) return Next::Stop;
    }
  }
  const int32_t event = device_.eventType();
  auto rec = newSwipe(event);
  if (nakSwipe(*rec)) {
    reportSwipe(rec, true);
    return Next::Stop;
  }
  if (block_.size() == 4 && std::equal(std::begin(kNoticeLead), std::end(kNoticeLead), block_.begin())) {
    const uint8_t x = block_[3];
    if (x == kNoticeCancel) {
      rec->event = kSwipeNoticeCancel;
      // A cancel is not passed to delegate2, and the report has already cleared the pending type
      // when the device is told to cancel.
      reportSwipe(rec, false);
      (void)device_.cancelMSRSwipe();
      return Next::Stop;
    }
    rec->event = x == kNoticeTimeout ? kSwipeNoticeTimeout : x == kNoticeError ? kSwipeNoticeError : kSwipeNoticeOther;
    reportSwipe(rec, true);
    return Next::Stop;
  }
  const bool lead = hasOwnLeadByte(type_);
  std::span<const uint8_t> working(block_);
  if (lead && !working.empty()) working = working.subspan(1);
  if (!isRevoSwipeType(type_)) {
    // Bit 2 says that bit 1 holds the type: 06 gives 1, 04 gives 0. Clear tracks or a readable
    // encrypted block overwrite it, so it lasts only in a record reported as malformed.
    if (!working.empty() && (working[0] & 0x04)) rec->captureEncryptType = (working[0] >> 1) & 0x01;
    if (clearTracks(*rec, working)) {
      reportSwipe(rec, true);
      return Next::Stop;
    }
  }
  if (!device_.IsEligible(block_)) {
    rec->event = kSwipeMalformed;
    reportSwipe(rec, true);
    return Next::Stop;
  }
  bool ok = false;
  if (!lead) {
    const size_t offset = (event == kEventAudioStatus39 || event == kEventAudioStatus40) ? 3 : 0;
    // The header is looked for in the block as received, since block_ may have lost its prefix.
    // The size test comes first so that the comparisons cannot run past the end.
    std::span<const uint8_t> head(received_);
    const bool fromContactless = head.size() >= kRevoHeaderSize + 2 &&
                                 std::equal(revoHeader().begin(), revoHeader().end(), head.begin()) &&
                                 head[kRevoHeaderSize] == kContactlessSwipe[0] &&
                                 head[kRevoHeaderSize + 1] == kContactlessSwipe[1];
    rec->event = fromContactless ? kSwipeFromContactless : event;
    {
      auto& st = dispatcherState();
      platform::MutexLock lock(st.mutex);
      rec->unencryptedTags = st.unencTags;
      rec->encryptedTags = st.encTags;
      rec->maskedTags = st.maskedTags;
    }
    ok = encryptedBlock(*rec, offset, true, false);
  } else {
    ok = encryptedBlock(*rec, 1, false, true);
  }
  if (!ok) rec->event = kSwipeMalformed;
  reportSwipe(rec, true, true);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::waitForSwipe() {
  auto rec = newSwipe(device_.eventType());
  const bool nak = nakSwipe(*rec);
  // A NAK record already has its event and error code, so the block is not parsed any further.
  if (!nak && !encryptedBlock(*rec, 0, true, false)) rec->event = kSwipeMalformed;
  reportSwipe(rec, true, !nak);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::accessorySwipe() {
  // Other device types drop the block with no report and leave the pending type as it is.
  if (!isAccessorySwipeType(type_)) return Next::Stop;
  auto rec = newSwipe(kSwipeClearText);
  if (!block_.empty() && block_[0] == '%') {
    const auto pieces = splitAt(asciiText(block_), '?');
    std::optional<std::string>* tracks[3] = {&rec->track1, &rec->track2, &rec->track3};
    int32_t* lengths[3] = {&rec->track1Length, &rec->track2Length, &rec->track3Length};
    for (size_t i = 0; i < 3 && i < pieces.size(); ++i) {
      // Here a piece needs at least six characters to count as a track, against two in
      // clearTracks.
      if (pieces[i].size() <= 5) continue;
      *tracks[i] = pieces[i] + "?";
      *lengths[i] = static_cast<int32_t>(tracks[i]->value().size());
    }
    rec->captureEncryptType = kClearEncryptType;
    reportSwipe(rec, false);
    return Next::Stop;
  }
  std::span<const uint8_t> working(block_);
  if (!working.empty()) working = working.subspan(1);
  if (!working.empty() && (working[0] & 0x04)) rec->captureEncryptType = (working[0] >> 1) & 0x01;
  if (clearTracks(*rec, working)) {
    reportSwipe(rec, false);
    return Next::Stop;
  }
  // The block is parsed only if IsEligible accepts it; either failure gives the same event. No
  // report from this handler reaches delegate2.
  if (!device_.IsEligible(block_) || !encryptedBlock(*rec, 1, false, true)) rec->event = kSwipeMalformed;
  reportSwipe(rec, false);
  return Next::Stop;
}

}  // namespace morvask::duv
