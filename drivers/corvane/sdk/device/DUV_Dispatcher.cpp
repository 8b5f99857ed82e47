// The classification table of unsolicited reader data and its simple rules; the display and PIN requests, the
// swipe handlers and the PIN pad handlers live beside it (DUV_Dispatcher*.cpp).
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"

#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherCursor.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "platform/core/Sleep.h"

namespace morvask::duv {

namespace {

// Sorts each block a reader sends through an ordered table of guarded rules until a handler says
// stop. Handlers further up may trim the working block or change the pending event type, and the
// rules below see the result. What no rule claims goes, when a delegate is set, to the route of
// the pending event type, which the entry and swipe commands left behind. Answers to APDU batches
// are gathered in the shared DispatcherState, where getMultiAPDU waits for them on another thread.
constexpr std::array<uint8_t, 2> kDisplayRequest = {0x61, 0x01};
constexpr std::array<uint8_t, 2> kPinRequest = {0x61, 0x02};
constexpr std::array<uint8_t, 3> kRevoClearSwipe = {0x01, 0x00, 0x0C};
constexpr std::array<uint8_t, 2> kUKelPrefix = {0x02, 0x45};
constexpr size_t kUKelPrefixSize = 5;
constexpr size_t kAccessoryMinBlock = 21;
constexpr uint8_t kIccCommandFamily = 0x2C;
constexpr uint8_t kMultiApduMore = 0xA1;
constexpr uint8_t kMultiApduSelect = 0xA4;
// A short breath before a block goes to the delegate.
constexpr platform::Duration kDeliveryPause = std::chrono::milliseconds(10);

bool beginsWith(std::span<const uint8_t> block, std::span<const uint8_t> prefix) {
  // The size is compared first, so a block shorter than the prefix is a plain mismatch and is not
  // read past its end.
  return block.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), block.begin());
}

bool beginsWithRevo(std::span<const uint8_t> block, std::span<const uint8_t> after) {
  // The header test must come first: taking a subspan beyond the end of a short block would be
  // undefined.
  return beginsWith(block, revoHeader()) && beginsWith(block.subspan(kRevoHeaderSize), after);
}

bool isRevoDispatchType(int32_t t) { return t == 8 || t == 9 || t == 14 || t == 15 || t == 16; }

}  // namespace

// The lists and texts are cleared under the mutex that their readers take; the flags are written
// after it is released. waitForMultiAPDU belongs to the device state and is not reset here.
void DispatcherState::reset() {
  {
    platform::MutexLock lock(mutex);
    lcdDisplayMode = 0;
    lcdTimeoutValue = 0;
    lcdLang.clear();
    unencTags.clear();
    encTags.clear();
    maskedTags.clear();
    rAPDU.clear();
  }
  receivedMultiAPDU = false;
  fallbackToEMV = false;
  passthroughOn = false;
  inEnableMSR = false;
  bypassEvent = false;
  ignorePing = false;
  noResponse = false;
}

DispatcherState& dispatcherState() {
  // Created on first use and deliberately not destroyed, so code that still runs while the program
  // ends finds it intact.
  static DispatcherState* s = new DispatcherState;
  return *s;
}

}  // namespace morvask::duv

std::vector<platform::Bytes> morvask::DUV_Device::getMultiAPDU() {
  // A batch's answers come later as reader data, dispatched on the main thread: give them up to 8 seconds.
  constexpr int kPolls = 800;
  constexpr platform::Duration kPoll = std::chrono::milliseconds(10);
  auto& st = duv::dispatcherState();
  // Sleeps on the calling thread, which therefore must not be the main thread, or the awaited
  // answers could not be dispatched. The wait ends early when no batch is outstanding or an answer
  // was flagged; after 800 polls whatever has been gathered is returned.
  for (int i = 0; i < kPolls && duv::deviceState().waitForMultiAPDU && !st.receivedMultiAPDU; ++i) {
    platform::sleepFor(kPoll);
  }
  // Used up here, so that the next batch waits for its own answer.
  st.receivedMultiAPDU = false;
  // Taken only for the copy. Held during the polling, it would block the handlers that append the
  // answers. The list itself keeps its entries.
  platform::MutexLock lock(st.mutex);
  return st.rAPDU;
}

namespace morvask::duv {

// The reader type is read once, so all guards of this dispatcher judge by the same type even if
// the current device changes.
Dispatcher::Dispatcher(DUV_Device& device) : device_(device), type_(device.getCurrentDevice()) {}

// The order carries meaning. The APDU rules stand above the delegate rule so that batches complete
// with nobody listening, and the accessory rule stands above the routing because it sets the event
// type used there. The last rule stops in every case.
std::span<const Dispatcher::Rule> Dispatcher::rules() {
  // In this order.
  static const Rule table[] = {
      {"clear tags", &Dispatcher::always, &Dispatcher::clearTags},
      {"empty status frame", &Dispatcher::isStatusFrame, &Dispatcher::drop},
      {"display request", &Dispatcher::isDisplayRequest, &Dispatcher::displayRequest},
      {"PIN request", &Dispatcher::isPinRequest, &Dispatcher::pinRequest},
      {"accessory data", &Dispatcher::isAccessoryBlock, &Dispatcher::accessoryPrefix},
      {"audio reader EMV status", &Dispatcher::isAudioEmvStatus, &Dispatcher::audioEmvStatus},
      {"legacy completion request", &Dispatcher::isLegacyCompletionRequest, &Dispatcher::legacyCompletionRequest},
      {"legacy multi-part APDU", &Dispatcher::isLegacyMultiApdu, &Dispatcher::legacyMultiApdu},
      {"ICC answer", &Dispatcher::isRevoIccAnswer, &Dispatcher::revoIccAnswer},
      {"clear-text swipe", &Dispatcher::isRevoClearSwipe, &Dispatcher::revoClearSwipe},
      {"transaction result", &Dispatcher::isRevoTransactionResult, &Dispatcher::revoTransactionResult},
      {"to the delegate", &Dispatcher::always, &Dispatcher::toDelegate},
      {"by event type", &Dispatcher::always, &Dispatcher::route},
  };
  return table;
}

// Maps a pending event type to its handler. The six keypad entry types share one, as do the swipe
// and the two audio status types; a type without a row has its data dropped.
std::span<const Dispatcher::Route> Dispatcher::routes() {
  static const Route table[] = {
      {kEventEMVTransaction, &Dispatcher::emvResult},
      {kEventSwipe, &Dispatcher::swipe},
      {kEventAudioStatus39, &Dispatcher::swipe},
      {kEventAudioStatus40, &Dispatcher::swipe},
      {kEventWaitForSwipe, &Dispatcher::waitForSwipe},
      {kEventPinEntry, &Dispatcher::pinPad},
      {kEventNumericEntry, &Dispatcher::pinPad},
      {kEventAmountEntry, &Dispatcher::pinPad},
      {kEventCardAccountEntry, &Dispatcher::pinPad},
      {kEventEncryptedDataEntry, &Dispatcher::pinPad},
      {kEventFunctionKey, &Dispatcher::pinPad},
      {kEventAsyncReplyArrived, &Dispatcher::asyncAnswer},
      {kEventAccessorySwipe, &Dispatcher::accessorySwipe},
  };
  return table;
}

void Dispatcher::dispatch(const Bytes& block) {
  // Both are copies: block_ may be shortened by a handler, while received_ keeps the block as it
  // arrived.
  block_ = block;
  received_ = block;
  for (const Rule& rule : rules()) {
    // A guard that fails passes the block on; a guard that holds ends the search only if its
    // handler returns Stop.
    if (!(this->*rule.guard)()) continue;
    if ((this->*rule.handler)() == Next::Stop) return;
  }
}

// ---- guards ----

bool Dispatcher::isStatusFrame() const {
  // Two complete status frames without data that the reader sends on its own; they carry nothing.
  return beginsWithRevo(block_, emptyStatusFrame18()) || beginsWithRevo(block_, emptyStatusFrame60());
}
bool Dispatcher::isDisplayRequest() const { return beginsWithRevo(block_, kDisplayRequest); }
bool Dispatcher::isPinRequest() const { return beginsWithRevo(block_, kPinRequest); }

bool Dispatcher::isAccessoryBlock() const {
  // Comes before the first byte is read, and turns away blocks of 20 bytes or fewer. After it,
  // type 7 wants a block without a leading STX, types 11 to 13 one with it.
  if (block_.size() < kAccessoryMinBlock) return false;
  if (type_ == 7) return block_[0] != kStx;
  return (type_ == 11 || type_ == 12 || type_ == 13) && block_[0] == kStx;
}

bool Dispatcher::isLegacyMultiApdu() const {
  if (type_ != 3 || block_.size() <= 3 || block_[3] != kAck) return false;
  // Each index has its own size check: a five-byte block can match only through A1 at 4, since A4
  // is looked for at 5.
  return (block_.size() > 4 && block_[4] == kMultiApduMore) || (block_.size() > 5 && block_[5] == kMultiApduSelect);
}

bool Dispatcher::isRevoIccAnswer() const {
  // Thirteen bytes are the minimum, as the handler reads the status byte without a further check.
  return (type_ == 8 || type_ == 14) && block_.size() > 12 && block_[10] == kIccCommandFamily;
}

bool Dispatcher::isRevoClearSwipe() const {
  // The handler subtracts five from the size, so the minimum of eleven bytes also keeps that from
  // wrapping around; six characters are then left.
  return isRevoDispatchType(type_) && block_.size() > 10 && beginsWith(block_, kRevoClearSwipe);
}

// ---- handlers ----

Dispatcher::Next Dispatcher::clearTags() {
  // Runs for every block, even one dropped by the next rule, so tags of an earlier block do not
  // mix with those of a new one.
  auto& st = dispatcherState();
  platform::MutexLock lock(st.mutex);
  st.unencTags.clear();
  st.encTags.clear();
  st.maskedTags.clear();
  return Next::GoOn;
}

Dispatcher::Next Dispatcher::accessoryPrefix() {
  if (type_ != 7) {
    // uKel readers may put up to two 5-byte status prefixes (02 45 4x ...) in front of the card data.
    for (int i = 0; i < 2; ++i) {
      // A block starting 02 45 41 loses five bytes and is tested once more. The guard asked for 21
      // bytes, so at least 11 remain after two prefixes.
      if (block_.size() > 2 && beginsWith(block_, kUKelPrefix) && (block_[2] & 0xF0) == 0x40) {
        block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(std::min(kUKelPrefixSize, block_.size())));
      }
    }
  }
  // Replaces whatever type was pending, since this data comes unasked; the routing rule then finds
  // the accessory handler.
  device_.setEventType(kEventAccessorySwipe);
  return Next::GoOn;
}

Dispatcher::Next Dispatcher::legacyMultiApdu() {
  // 06, A1 or A4 form: flag (more parts follow) at 5, item count at 6, items from 7 (length LE, then a leading
  // byte that is not part of the answer and the answer).
  auto& st = dispatcherState();
  // Gathered locally first, so a block that breaks off inside an item adds nothing to the shared
  // list.
  std::vector<Bytes> items;
  bool wellFormed = false;
  std::optional<uint8_t> more;
  if (auto r = cursorAt(block_, 5)) {
    more = r->u8();
    const auto count = r->u8();
    wellFormed = more && count;
    for (unsigned i = 0; wellFormed && i < count.value_or(0); ++i) {
      // After an A1 form, the bytes 00 01 03 00 xx 90 00 from position 5 mean no more parts, one
      // item, three bytes long. Its leading xx is dropped and 90 00 is stored.
      const auto len = readLE16(*r);
      const auto item = len ? r->take(*len) : std::nullopt;
      if (!item) {
        wellFormed = false;
        break;
      }
      // An item of length zero is legal but has no leading byte to skip, so it is left out.
      if (!item->empty()) items.emplace_back(item->begin() + 1, item->end());
    }
  }
  if (wellFormed) {
    {
      platform::MutexLock lock(st.mutex);
      for (auto& item : items) st.rAPDU.push_back(std::move(item));
    }
    // Only the last part ends the wait, and only after its items are in the list; the other way
    // round, getMultiAPDU could wake and copy too early.
    if (*more == 0) deviceState().waitForMultiAPDU = false;
  }
  device_.setEventType(kEventNone);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::revoIccAnswer() {
  auto& st = dispatcherState();
  // Any other status adds no items, yet the steps at the end still run, so a refused batch does
  // not keep getMultiAPDU waiting for its full time.
  if (block_[kRevoStatusOffset] == 0x00) {
    std::vector<Bytes> items;
    bool wellFormed = false;
    if (auto r = cursorAt(block_, kRevoDataOffset)) {
      const auto count = r->u8();
      wellFormed = count.has_value();
      for (unsigned i = 0; wellFormed && i < count.value_or(0); ++i) {
        // The length is low byte first, so 02 01 means 258. Unlike the legacy form, the whole item
        // is stored, and an empty one keeps its place in the list.
        const auto len = readLE16(*r);
        const auto item = len ? r->take(*len) : std::nullopt;
        if (!item) wellFormed = false;
        else items.emplace_back(item->begin(), item->end());
      }
    }
    if (wellFormed) {
      platform::MutexLock lock(st.mutex);
      for (auto& item : items) st.rAPDU.push_back(std::move(item));
    }
  }
  // Set after the items are stored, because either flag releases the waiting thread.
  deviceState().waitForMultiAPDU = false;
  st.receivedMultiAPDU = true;
  device_.setEventType(kEventNone);
  device_.passThrough(false);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::revoClearSwipe() {
  // ASCII tracks from position 3 up to the last two bytes, each ended by "?".
  const std::string text = asciiText(std::span<const uint8_t>(block_).subspan(3, block_.size() - 5));
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each piece loses its "?" and gets it back below. "%B1?;2?" splits into "%B1", ";2" and an
  // empty rest, giving tracks 1 and 2 and no track 3.
  for (size_t q; (q = text.find('?', start)) != std::string::npos; start = q + 1) pieces.push_back(text.substr(start, q - start));
  pieces.push_back(text.substr(start));
  auto rec = newSwipe(kSwipeClearText);
  // There is at least one piece, since the rest after the last "?" is added even when empty. Track
  // 1 is therefore set in every case.
  rec->track1 = pieces[0] + "?";
  if (pieces.size() > 1 && !pieces[1].empty()) rec->track2 = pieces[1] + "?";
  if (pieces.size() > 2 && !pieces[2].empty()) rec->track3 = pieces[2] + "?";
  // This rule comes before the one that checks for a delegate, so it has to check for itself; with
  // none, the swipe is dropped.
  if (auto d = device_.delegate()) d->swipeMSRData(rec);
  device_.setEventType(kEventNone);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::toDelegate() {
  // Lowered for every block that gets this far, whether or not anyone is listening.
  dispatcherState().fallbackToEMV = false;
  if (!device_.delegate()) {
    // The asynchronous answer reports nothing, so it is taken even with nobody listening.
    if (device_.eventType() == kEventAsyncReplyArrived) (void)asyncAnswer();
    return Next::Stop;
  }
  // A plain sleep, not a run-loop spin: the next block must not be dispatched inside this one.
  platform::sleepFor(kDeliveryPause);
  // The size test covers the status byte read below. Such a notice ends here and leaves the
  // pending event type for the data that was really awaited.
  if (block_.size() > kCardNoticeStatusOffset && beginsWith(block_, cardNoticeHead())) {
    // A card inserted or removed notice of an audio reader.
    device_.RezIdo_EventFunctionICC(block_[kCardNoticeStatusOffset]);
    return Next::Stop;
  }
  return Next::GoOn;
}

Dispatcher::Next Dispatcher::route() {
  // Read once before the search, because handlers change the pending type.
  const int32_t event = device_.eventType();
  for (const Route& r : routes()) {
    if (r.eventType == event) return (this->*r.handler)();
  }
  return Next::Stop;
}

// Clears the pending type without looking at the data. It is reached through the routes and, when
// there is no delegate, directly from toDelegate.
Dispatcher::Next Dispatcher::asyncAnswer() {
  device_.setEventType(kEventNone);
  return Next::Stop;
}

}  // namespace morvask::duv
