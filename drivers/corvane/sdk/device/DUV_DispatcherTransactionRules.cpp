// The transaction rules of the dispatcher: the audio readers' status during an EMV start, the VovAdi RA reader's
// request for the completion, the ReVOdank2 contactless and EMV results (with the contact restart after a
// contactless attempt), and the EMV result handler of a pending transaction (event 37) with the legacy readers'
// result codes.
//
// The pending event type is settled before a result is reported: the delegate may start the next transaction from
// inside the report, and that one's pending type must stand.
#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask::duv {

namespace {

constexpr uint8_t kCmdContactless = 0x02;
constexpr uint8_t kCmdEmv = 0x60;
constexpr uint8_t kStatusUseContact = 0xA3;  // the card must be read by contact
constexpr std::array<uint8_t, 4> kResultStatuses = {0x00, 0x23, 0x0A, 0x57};
constexpr size_t kRevoLengthOffset = 12;
constexpr size_t kAttributeOffset = 14;
constexpr size_t kTagsOffset = 15;

// The reader's result tag DFEE25: bit 0100 advice, bit 0200 reversal, the rest the result code.
constexpr const char* kTagResult = "DFEE25";
constexpr const char* kTagSwipeBlock = "DFEE23";
constexpr const char* kTagKsn = "FFEE12";
constexpr const char* kTagKsnAlt = "DFEE12";
constexpr uint16_t kAdviceBit = 0x0100;
constexpr uint16_t kReversalBit = 0x0200;
constexpr uint16_t kResultMask = 0xFCFF;
constexpr int32_t kResultOnlineRequest = 0x0004;
constexpr int32_t kResultAuthenticate = 0x0010;
constexpr int32_t kResultAuthenticateAlt = 0x0063;
constexpr int32_t kResultContactlessSwipe = 0x0011;

constexpr int32_t kErrorRestartFailed = 0xEE80;
constexpr int32_t kErrorContactNeeded = 0xEE81;
constexpr int32_t kErrorBadFrame = 0x25;
constexpr int32_t kErrorNoTags = 0x0C;
constexpr int32_t kErrorLegacyCode8 = 0x0D;
constexpr int32_t kErrorAudioStatus11 = 0x27;
constexpr int32_t kErrorAudioStatus7 = 0x0A;
constexpr uint32_t kAudioCode11 = 0x0011;
constexpr uint32_t kAudioCode7 = 0x0007;
constexpr uint32_t kCompletionRequest = 0x0203;

// Legacy readers' EMV codes to results; 8 and 16 are handled apart, codes not listed stay as they are.
struct CodeRow {
  uint32_t code;
  int32_t result;
};
constexpr CodeRow kLegacyCodes[] = {
    {0, 0x10}, {1, 0x11}, {2, 0x00}, {3, 0x01}, {4, 0x02}, {5, 0x26}, {6, 0x07}, {7, 0x0A},
    {12, 0x05}, {13, 0x03}, {14, 0x0C}, {15, 0x0F},
};
constexpr uint32_t kLegacyCode8 = 8;
constexpr uint32_t kLegacyCodeAuthenticate = 16;
constexpr int32_t kResultManualAuthenticate = 0x29;
constexpr int32_t kResultAutoAuthenticate = -1;
constexpr int32_t kLegacyCompletionAllowed = 2;
constexpr size_t kLegacyAckAt = 3;
constexpr size_t kLegacyAttributeAt = 6;
constexpr size_t kLegacyTagsAt = 7;
constexpr size_t kLegacyTrailer = 3;  // LRC, SUM, ETX
constexpr size_t kLegacyMinTags = 13;

bool isVovAdi(int32_t t) { return t == 5 || t == 6; }
bool isLegacyCodeType(int32_t t) { return t == 0 || t == 1 || t == 2 || isVovAdi(t); }
bool isRevoDispatchType(int32_t t) { return t == 8 || t == 9 || t == 14 || t == 15 || t == 16; }

bool beginsWithRevoHeader(std::span<const uint8_t> block) {
  const auto h = revoHeader();
  return block.size() >= h.size() && std::equal(h.begin(), h.end(), block.begin());
}

uint32_t codeAt4(const platform::Bytes& b) { return static_cast<uint32_t>(b[4]) << 8 | b[5]; }

// The value bytes from 15: L - 1 of them (none for L = 0), at most what the block holds.
std::span<const uint8_t> resultTags(std::span<const uint8_t> block, uint16_t length) {
  if (length <= 1 || block.size() <= kTagsOffset) return {};
  return block.subspan(kTagsOffset, std::min<size_t>(length - 1u, block.size() - kTagsOffset));
}

struct ResultTag {
  bool present = false;
  bool advice = false;
  bool reversal = false;
  int32_t code = -1;
};
ResultTag readResultTag(const platform::Dictionary& tags) {
  ResultTag r;
  const auto v = tagBytes(tags, kTagResult);
  if (!v || v->size() != 2) return r;
  const uint16_t value = static_cast<uint16_t>((*v)[0] << 8 | (*v)[1]);
  r.present = true;
  r.advice = value & kAdviceBit;
  r.reversal = value & kReversalBit;
  r.code = value & kResultMask;
  return r;
}

std::optional<platform::Bytes> ksnOf(const platform::Dictionary& tags) {
  if (auto k = tagBytes(tags, kTagKsn)) return k;
  return tagBytes(tags, kTagKsnAlt);
}

int32_t translateLegacy(uint32_t code, bool manualAuthenticate) {
  if (code == kLegacyCodeAuthenticate) return manualAuthenticate ? kResultManualAuthenticate : kResultAutoAuthenticate;
  for (const auto& row : kLegacyCodes) {
    if (row.code == code) return row.result;
  }
  return static_cast<int32_t>(code);
}

void fillTags(DUVEMVData& rec, const platform::Dictionary& split) {
  rec.unencryptedTags = splitPart(split, "tags");
  rec.maskedTags = splitPart(split, "masked");
  rec.encryptedTags = splitPart(split, "encrypted");
}

}  // namespace

// ---- guards ----

bool Dispatcher::isAudioEmvStatus() const {
  return isVovAdi(type_) && device_.eventType() == kEventEMVTransaction && block_.size() >= 6;
}

bool Dispatcher::isLegacyCompletionRequest() const {
  return isVovAdi(type_) && transactionState().enableCompletion && block_.size() >= 6 &&
         codeAt4(block_) == kCompletionRequest;
}

bool Dispatcher::isRevoTransactionResult() const {
  if (!isRevoDispatchType(type_) || block_.size() <= kRevoHeaderSize || !beginsWithRevoHeader(block_)) return false;
  const uint8_t command = block_[kRevoHeaderSize];
  return command == kCmdContactless || command == kCmdEmv;
}

// ---- rules ----

Dispatcher::Next Dispatcher::audioEmvStatus() {
  const uint32_t code = codeAt4(block_);
  if (code == kAudioCode11) {
    device_.setEventType(kEventAudioStatus39);
    device_.sendEMVTransactionData(nullptr, kErrorAudioStatus11);
  } else if (code == kAudioCode7) {
    device_.setEventType(kEventAudioStatus40);
    device_.sendEMVTransactionData(nullptr, kErrorAudioStatus7);
  }
  return Next::GoOn;
}

Dispatcher::Next Dispatcher::legacyCompletionRequest() {
  // The reader asks for the completion itself; the gate stays open for this one call.
  (void)device_.completeOnlineEMVTransaction(1, platform::Dictionary{}, nullptr);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::revoTransactionResult() {
  if (block_.size() <= kRevoStatusOffset) return Next::GoOn;
  auto& ds = dispatcherState();
  auto& ts = transactionState();
  const uint8_t command = block_[kRevoHeaderSize];
  const uint8_t status = block_[kRevoStatusOffset];
  if (command == kCmdContactless && status == kStatusUseContact) {
    device_.setEventType(kEventNone);
    if (!ds.fallbackToEMV.exchange(false)) {
      device_.sendEMVTransactionData(nullptr, kErrorContactNeeded);
      return Next::Stop;
    }
    StartArguments a;
    {
      platform::MutexLock lock(ts.mutex);
      a = ts.last;
    }
    // Restarted once as a contact transaction with the arguments of the contactless start.
    if (device_.startTransaction(a.amount, a.amtOther, a.type, a.timeout, a.tags, a.forceOnline, a.fallback) != 0) {
      device_.sendEMVTransactionData(nullptr, kErrorRestartFailed);
    }
    return Next::Stop;
  }
  ds.fallbackToEMV = false;
  if (block_.size() < kRevoDataOffset) return Next::GoOn;
  const uint16_t length = static_cast<uint16_t>(block_[kRevoLengthOffset] << 8 | block_[kRevoLengthOffset + 1]);
  if (length == 0) {
    device_.setEventType(kEventNone);
    device_.sendEMVTransactionData(nullptr, status);
    return Next::Stop;
  }
  if (std::find(kResultStatuses.begin(), kResultStatuses.end(), status) == kResultStatuses.end()) return Next::GoOn;
  if (block_.size() <= kAttributeOffset) return Next::GoOn;
  const uint8_t attribute = block_[kAttributeOffset];
  const auto split = DUVUtility::processTLV(resultTags(block_, length));
  platform::Dictionary unenc = splitPart(split, "tags");
  {
    platform::MutexLock lock(ds.mutex);
    ds.unencTags = unenc;
    ds.encTags = splitPart(split, "encrypted");
    ds.maskedTags = splitPart(split, "masked");
  }
  const ResultTag result = readResultTag(unenc);
  if (command != kCmdContactless && result.code != kResultContactlessSwipe) return Next::GoOn;

  auto rec = std::make_shared<DUVEMVData>();
  rec->hasAdvise = result.advice;
  rec->hasReversal = result.reversal;
  rec->resultCodeV2 = -1;
  rec->resultCode = -1;
  if (result.present) rec->resultCodeV2 = result.code;
  rec->encryptionMode = (attribute & 0x02) ? 1 : 0;
  rec->cardType = 1;
  fillTags(*rec, split);
  // A tap's data is enciphered like a chip card's: without its key serial number the host could not decipher it
  // and every contactless payment would be refused as coming from a reader that does not encrypt.
  if (auto ksn = ksnOf(unenc)) rec->KSN = ksn;
  if (result.code == kResultContactlessSwipe) {
    // The card was swiped on the contactless reader: DFEE23 holds the stripe block, which the swipe handler reads.
    rec->cardType = -1;
    platform::Bytes swipeBlock;
    {
      platform::MutexLock lock(ds.mutex);
      if (auto b = tagBytes(ds.unencTags, kTagSwipeBlock)) swipeBlock = std::move(*b);
      ds.unencTags.erase(std::string(kTagSwipeBlock));
    }
    rec->unencryptedTags->erase(std::string(kTagSwipeBlock));
    block_ = std::move(swipeBlock);
    ctlsSwipeResult_ = rec;
    ctlsSwipeStatus_ = status;
    device_.setEventType(kEventSwipe);
    return Next::GoOn;
  }
  device_.setEventType(kEventNone);
  device_.sendEMVTransactionData(rec, static_cast<int32_t>(kRcReaderStatus + status));
  return Next::Stop;
}

// ---- event 37 ----

void Dispatcher::reportLegacyFailure(int32_t errorCode) {
  auto card = std::make_shared<DUVEMVData>();
  card->resultCode = 3;
  {
    auto& ts = transactionState();
    platform::MutexLock lock(ts.mutex);
    ts.theCard = card;
  }
  device_.setEventType(kEventNone);
  device_.sendEMVTransactionData(card, errorCode);
}

void Dispatcher::authenticateAutomatically() {
  device_.setEventType(kEventEMVTransaction);
  const uint32_t rc = device_.authenticateTransaction(std::nullopt);
  // Not sent (the command is not served for the device type, or it went out without waiting): nothing to judge.
  // Cancelled while it waited: the transaction is over, and must not end the one that followed.
  if (rc == kRcSuccess || rc == kRcNoWait || rc == kRcNotAvailable || rc == kRcCanceled) return;
  // Refused, unanswered or garbled: the reader's transaction goes no further and nothing more will come for it,
  // so the failure is reported, with no record, as the end of the transaction.
  device_.setEventType(kEventNone);
  device_.sendEMVTransactionData(nullptr, static_cast<int32_t>(rc));
}

Dispatcher::Next Dispatcher::emvResult() {
  if (block_.size() <= 6) {
    device_.setEventType(kEventNone);
    return Next::Stop;
  }
  if (!isRevoType(type_) && !device_.IsEligible(block_)) {
    reportLegacyFailure(kErrorBadFrame);
    return Next::Stop;
  }
  if (block_.size() == 9 && block_[3] == kNak) {
    reportLegacyFailure(block_[4] << 8 | block_[5]);
    return Next::Stop;
  }
  if (block_.size() == 10 && block_[4] == kNak) {
    reportLegacyFailure(block_[5] << 8 | block_[6]);
    return Next::Stop;
  }
  if (beginsWithRevoHeader(block_)) return revoEmvResult();
  if (block_.size() > 7 && block_[kLegacyAckAt] == kAck) return legacyEmvResult();
  device_.setEventType(kEventNone);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::revoEmvResult() {
  if (block_.size() < kRevoDataOffset) {
    device_.setEventType(kEventNone);
    return Next::Stop;
  }
  auto& ts = transactionState();
  const uint8_t status = block_[kRevoStatusOffset];
  const uint16_t length = static_cast<uint16_t>(block_[kRevoLengthOffset] << 8 | block_[kRevoLengthOffset + 1]);
  // The cancel's reply heard late (on the jack, after the next read's start went out) ends nothing: that read goes
  // on, waiting for its result.
  constexpr size_t kRevoCommandOffset = kRevoStatusOffset - 1;
  if (block_[kRevoCommandOffset] == kCmdCancel) return Next::Stop;
  const auto split = DUVUtility::processTLV(resultTags(block_, length));
  const ResultTag result = readResultTag(splitPart(split, "tags"));

  std::shared_ptr<DUVEMVData> snapshot;
  std::optional<platform::Dictionary> clearTags;
  {
    platform::MutexLock lock(ts.mutex);
    if (!ts.revoEMVData) ts.revoEMVData = std::make_shared<DUVEMVData>();
    DUVEMVData& rec = *ts.revoEMVData;
    if (length > 0 && block_.size() > kAttributeOffset) {
      const uint8_t attribute = block_[kAttributeOffset];
      rec.cardType = attribute & 0x01;
      rec.encryptionMode = (attribute >> 1) & 0x03;
    }
    // The record gathers the tags of start, authentication and completion; newer values win.
    const auto merge = [&](std::optional<platform::Dictionary>& into, const char* part) {
      platform::Dictionary dest = into.value_or(platform::Dictionary{});
      into = DUVUtility::combineDictionaries(splitPart(split, part), dest, true);
    };
    merge(rec.unencryptedTags, "tags");
    merge(rec.maskedTags, "masked");
    merge(rec.encryptedTags, "encrypted");
    rec.resultCodeV2 = -1;
    rec.resultCode = -1;
    if (result.present) {
      rec.hasAdvise = result.advice;
      rec.hasReversal = result.reversal;
      rec.resultCodeV2 = result.code;
    }
    const bool authenticate = result.code == kResultAuthenticate || result.code == kResultAuthenticateAlt;
    if (!(authenticate && !ts.disableAutoAuthenticate)) {
      if (auto ksn = ksnOf(rec.unencryptedTags.value_or(platform::Dictionary{}))) rec.KSN = ksn;
      if (device_.eventType() == kEventEMVTransaction) clearTags = rec.unencryptedTags.value_or(platform::Dictionary{});
      snapshot = std::make_shared<DUVEMVData>(rec);
    }
  }
  if (!snapshot) {
    // The first result asks for the authentication: made here, the application is not told unless it fails.
    authenticateAutomatically();
    return Next::Stop;
  }
  if (clearTags) device_.setLastEMV(std::move(clearTags));
  // 0004: the reader asks for online authorisation; the completion is still to come.
  if (result.code != kResultAuthenticate && result.code != kResultAuthenticateAlt) {
    device_.setEventType(result.code == kResultOnlineRequest ? kEventEMVTransaction : kEventNone);
  }
  device_.sendEMVTransactionData(snapshot, static_cast<int32_t>(kRcReaderStatus + status));
  return Next::Stop;
}

Dispatcher::Next Dispatcher::legacyEmvResult() {
  auto& ts = transactionState();
  const uint32_t code = codeAt4(block_);
  const int32_t translated = isLegacyCodeType(type_) ? translateLegacy(code, ts.disableAutoAuthenticate)
                                                     : static_cast<int32_t>(code);
  if (isLegacyCodeType(type_) && code == kLegacyCode8) {
    device_.setEventType(kEventNone);
    device_.sendEMVTransactionData(nullptr, kErrorLegacyCode8);
    return Next::Stop;
  }
  auto card = std::make_shared<DUVEMVData>();
  {
    platform::MutexLock lock(ts.mutex);
    ts.theCard = card;
  }
  if (block_.size() < kLegacyMinTags) {
    device_.setEventType(kEventNone);
    device_.sendEMVTransactionData(nullptr, kErrorNoTags);
    return Next::Stop;
  }
  const platform::Bytes own(block_.begin() + kLegacyTagsAt, block_.end() - kLegacyTrailer);
  std::optional<platform::Dictionary> clearTags;
  {
    platform::MutexLock lock(ts.mutex);
    // The first answer's tags stand in front of every later answer's own.
    platform::Bytes tlv;
    if (ts.originalEmvTags) {
      tlv = *ts.originalEmvTags;
      tlv.insert(tlv.end(), own.begin(), own.end());
    } else {
      ts.originalEmvTags = own;
      tlv = own;
    }
    fillTags(*card, DUVUtility::processTLV(tlv));
    if (auto ksn = ksnOf(*card->unencryptedTags)) card->KSN = ksn;
    if (device_.eventType() == kEventEMVTransaction) clearTags = *card->unencryptedTags;
  }
  if (clearTags) device_.setLastEMV(std::move(clearTags));
  card->resultCode = translated;
  card->cardType = block_[kLegacyAttributeAt] & 0x01;
  card->encryptionMode = (block_[kLegacyAttributeAt] >> 1) & 0x03;
  if (translated == kLegacyCompletionAllowed) ts.enableCompletion = true;
  if (translated == kResultAutoAuthenticate) {
    authenticateAutomatically();
    return Next::Stop;
  }
  device_.setEventType(kEventNone);
  device_.sendEMVTransactionData(card, translated);
  return Next::Stop;
}

}  // namespace morvask::duv
