// Contactless on the ReVOdank2 readers: the payment entry that picks contact or contactless, the contactless
// start (tags for 02-40), and the result of a read the reader made by itself in auto-poll mode (03-40).
#include "drivers/corvane/sdk/DUVByteReader.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_ContactlessTags.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

// Routes a payment to the contact or contactless interface and turns a read made in auto-poll mode
// into a DUVEMVData record. The payment entry saves its arguments, then either hands over to
// startTransaction when a card is seated or prepares tags for ctls_startTransaction, which can
// also be called directly. Both starts steer later steps through flags in the shared transaction
// and dispatcher state, so these must be set before the activation goes out. The auto-poll result
// is a separate path: one exchange, a second if the reader holds more, then parsing as stripe or
// chip data.
constexpr TypeSet kPaymentTypes = typeSet({8, 9, 16});
constexpr TypeSet kContactlessTypes = typeSet({8, 14, 15, 16});
constexpr TypeSet kAutoPollTypes = typeSet({8, 9, 16});
constexpr int32_t kAllInterfacesReader = 16;

// EMV Book 3 Annex A: amount other.
constexpr const char* kTagAmountOther = "9F03";

constexpr uint8_t kCmdAutoPoll = 0x03;
constexpr uint8_t kSubAutoPollResult = 0x40;
constexpr uint8_t kSubAutoPollNext = 0x00;
constexpr uint8_t kStatusDone = 0x23;      // the reader's "transaction done" status
constexpr uint8_t kStatusMoreData = 0x0B;  // the result must be fetched with 03-00
constexpr int32_t kResultV2Pending = 2;
constexpr int32_t kResultV2Done = 4;
constexpr size_t kAutoPollMinReply = 19;
constexpr uint8_t kStripeMark = 'B';
constexpr uint32_t kRcOneByteReply = kRcReaderStatus + 0x08;

}  // namespace

// Checks run from cheap to costly: reader type, amounts, then the slot query, which talks to the
// reader. The first failure is returned and no start is sent.
uint32_t DUV_Device::device_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                             const std::optional<Bytes>& tags, bool forceOnline, bool fallback) {
  auto& st = transactionState();
  {
    platform::MutexLock lock(st.mutex);
    // Saved before any check, so a refused start replaces the previous arguments too. The lock is
    // released before any exchange with the reader.
    st.last = StartArguments{amount, amtOther, type, timeout, tags, forceOnline, fallback};
  }
  const int32_t device = getCurrentDevice();
  if (!inTypes(kPaymentTypes, device)) return kRcNotAvailable;
  if (!amountOk(amount) || !amountOk(amtOther)) return kRcInvalidParameter;
  // Parsed only on the contactless paths; the contact start takes the raw tag bytes. Absent or
  // empty tags give an empty dictionary.
  auto dictionary = [&] {
    return tags && !tags->empty() ? DUVUtility::processTLVUnencrypted(*tags) : platform::Dictionary{};
  };
  if (device == kAllInterfacesReader) {
    // This reader offers every interface itself and never asks the card slot.
    dispatcherState().fallbackToEMV = true;
    st.allInterfaces = true;
    return ctls_startTransaction(amount, type, timeout, dictionary());
  }
  ICCReaderStatus* slot = nullptr;
  // A slot query that fails ends the start instead of falling through to contactless; a null slot
  // after success counts as no card.
  if (const uint32_t r = getICCReaderStatus(&slot)) return r;
  if (slot && slot->cardSeated) return startTransaction(amount, amtOther, type, timeout, tags, forceOnline, fallback);
  auto dict = dictionary();
  // A 9F03 supplied by the caller wins over amtOther. The dereference has no check of its own and
  // relies on the amountOk test above.
  if (dict.find(kTagAmountOther) == dict.end()) dict.emplace(kTagAmountOther, *amountDigits(amtOther));
  dispatcherState().fallbackToEMV = true;
  return ctls_startTransaction(amount, type, timeout, std::move(dict));
}

uint32_t DUV_Device::ctls_startTransaction(double amount, int32_t type, int32_t timeout,
                                           std::optional<platform::Dictionary> tags) {
  const int32_t device = getCurrentDevice();
  if (!inTypes(kContactlessTypes, device)) return kRcNotAvailable;
  const auto digits = amountDigits(amount);
  if (!digits) return kRcInvalidParameter;
  auto& st = transactionState();
  const bool allInterfacesReader = device == kAllInterfacesReader;
  // Both one-shot flags are masked to false for types other than 16, so a start on another reader
  // neither sees nor chooses by them.
  auto built = contactlessTags(tags.value_or(platform::Dictionary{}), *digits, type, timeout, allInterfacesReader,
                               allInterfacesReader && st.allInterfaces, allInterfacesReader && st.onlyMSR);
  // One-shot: the start that chose by them uses them up.
  if (built.usedAllInterfaces) st.allInterfaces = false;
  if (built.usedStripeOnly) st.onlyMSR = false;
  const platform::Dictionary& dict = built.tags;
  auto& ds = dispatcherState();
  ds.bypassEvent = true;
  setEventType(kEventNone);
  const uint32_t result = activateTransaction(dict, timeout);
  ds.bypassEvent = false;  // a refused activation must not leave it for the next one
  return result;
}

uint32_t DUV_Device::getAutoPollTransactionResults(std::shared_ptr<DUVEMVData>* result) {
  if (!inTypes(kAutoPollTypes, getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  if (!result) return kRcInvalidParameter;

  auto record = std::make_shared<DUVEMVData>();
  record->resultCodeV2 = kResultV2Pending;
  std::optional<Bytes> answer;
  uint32_t code = transmitPacket_RT2(grsiP2Command(kCmdAutoPoll, kSubAutoPollResult, std::nullopt), &answer);
  // Kept before the status is judged, so the last response is also updated when the call fails.
  keepLastResponse(answer);
  if (code == kStatusDone) {
    record->resultCodeV2 = kResultV2Done;
    code = kRcSuccess;
  }
  // 0B is not a failure: the result waits in the reader for 03-00.
  const bool moreData = code == kStatusMoreData;
  // A timeout passes this test on purpose: the one-byte and no-wait checks below come first, so a
  // caller with blocking disabled gets kRcNoWait rather than kRcTimedOut. Codes up to FF are
  // reader statuses and are offset, e.g. 05 becomes kRcReaderStatus + 05; larger ones are returned
  // unchanged.
  if (code != kRcSuccess && code != kRcTimedOut && !moreData) {
    if (code > 0xFF) return code;
    return kRcReaderStatus + code;
  }
  if (answer && answer->size() == 1) return kRcOneByteReply;
  if (isBlockingDisabled()) return kRcNoWait;
  if (code == kRcTimedOut) return kRcTimedOut;

  if (moreData) {
    // The result waits in the reader: fetch it, and read its answer like the first one.
    answer.reset();
    code = transmitPacket_RT2(grsiP2Command(kCmdAutoPoll, kSubAutoPollNext, std::nullopt), &answer);
    keepLastResponse(answer);
    if (code == kStatusDone) code = kRcSuccess;
    if (code != kRcSuccess) return code;
  }
  // Success does not promise a record: *result is assigned only at the very end, so here and for
  // empty data the caller's pointer keeps its old value.
  if (!answer || answer->size() < kAutoPollMinReply) return kRcSuccess;

  const auto reply = readRevoReply(*answer);
  if (!reply || !reply->data) return kRcBadFrame;  // the data field runs past the reply
  const Bytes& data = *reply->data;
  if (data.empty()) return kRcSuccess;
  // In stripe data the first byte is the length of track 1: 0 means no track 1, and otherwise the
  // track's own first character must be B.
  const bool stripe = data[0] == 0 || (data.size() > 1 && data[1] == kStripeMark);
  if (stripe) {
    DUVByteReader r(data);
    auto card = std::make_shared<DUVMSRData>();
    // Each read runs only if the one before succeeded, so the single test of t2 catches a cut at
    // any point. For 03 42 31 32 02 33 34, track 1 is "B12" with length 3 and track 2 is "34".
    const auto len1 = r.u8();
    const auto t1 = len1 ? r.take(*len1) : std::nullopt;
    const auto len2 = t1 ? r.u8() : std::nullopt;
    const auto t2 = len2 ? r.take(*len2) : std::nullopt;
    if (!t2) return kRcBadFrame;
    card->track1 = std::string(t1->begin(), t1->end());
    card->track1Length = *len1;
    card->track2 = std::string(t2->begin(), t2->end());
    card->track2Length = *len2;
    record->cardData = card;
    // The flag byte is optional: if it is missing or 0, the record carries the tracks alone.
    // Otherwise all remaining bytes are parsed as TLV.
    const auto flag = r.u8();
    if (flag && *flag != 0) {
      const auto rest = r.take(r.remaining());
      const auto split = DUVUtility::processTLV(*rest);
      record->unencryptedTags = splitPart(split, "tags");
      record->encryptedTags = splitPart(split, "encrypted");
      record->maskedTags = splitPart(split, "masked");
    }
  } else {
    const uint8_t attribute = data[0];
    const auto split = DUVUtility::processTLV(std::span<const uint8_t>(data).subspan(1));
    record->unencryptedTags = splitPart(split, "tags");
    record->encryptedTags = splitPart(split, "encrypted");
    record->maskedTags = splitPart(split, "masked");
    // Bit 0 must be set and bit 3 clear for card type 1: attribute 01 gives 1, 09 gives 0.
    record->cardType = (attribute & 0x01) && !(attribute & 0x08) ? 1 : 0;
    // Bits 1 and 2 choose the mode: neither gives 0, bit 1 alone gives 1, and with bit 2 set the
    // record keeps its initial value. Attribute 03 thus yields card type 1 and mode 1.
    if (!(attribute & 0x06)) record->encryptionMode = 0;
    else if ((attribute & 0x06) == 0x02) record->encryptionMode = 1;
  }
  *result = record;
  return kRcSuccess;
}

}  // namespace morvask
