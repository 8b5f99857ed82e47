// Contact EMV on the legacy readers: the start (72 46 01) and the completion after the host's answer
// (72 46 03, or 72 46 05 03 on the VovAdi RA readers), allowed once per request for online processing.
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

// Runs a contact EMV transaction in two calls that share the transaction state. The start drops
// the previous card, sends timeout, amounts and type, and sets the event type to
// kEventEMVTransaction, putting the old one back when an exchange it waited for is refused or
// fails. The completion goes ahead only while enableCompletion is set; it sends the host's result
// and turns the answer into the DUVEMVData kept as theCard. theCard and originalEmvTags are
// touched under the state's mutex, and both calls read the event type to find out whether the
// reader is busy.
constexpr uint8_t START_EMV_TRANSACTION[] = {0x72, 0x46, 0x01};
constexpr uint8_t COMPLETE_EMV_ONLINE_TRANSACTION[] = {0x72, 0x46, 0x03};
constexpr uint8_t COMPLETE_EMV_ONLINE_TRANSACTION_REZIDOII[] = {0x72, 0x46, 0x05, 0x03};
// Tag and length in one prefix: the length byte 06 promises six value bytes, so whatever amountBCD
// returns must be exactly that long or the reader loses its place in the tag list.
constexpr uint8_t kTagAmount[] = {0x9F, 0x02, 0x06};
constexpr uint8_t kTagAmountOther[] = {0x9F, 0x03, 0x06};
constexpr uint8_t kTagType[] = {0x9C, 0x01};
constexpr int32_t kMaxLegacyTimeout = 0xFF;
constexpr float kTimeoutMargin = 2.0f;
constexpr int32_t kResultDeclined = 3;
constexpr size_t kNakAnswer = 9;
constexpr size_t kNakAt = 3;

// Types 5 and 6 are missing here although they may complete a transaction through the set below.
constexpr TypeSet kLegacyStartTypes = typeSet({0, 1, 2});
constexpr TypeSet kLegacyCompleteTypes = typeSet({0, 1, 2, 5, 6});

void append(platform::Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
uint32_t code16(uint8_t hi, uint8_t lo) { return static_cast<uint32_t>(hi) << 8 | lo; }

}  // namespace

uint32_t DUV_Device::startEMVTransaction(double amount, double otherAmount, int32_t timeout, uint8_t transactionType,
                                         const platform::Dictionary& additionalTags) {
  auto& st = transactionState();
  {
    // The old card and its tags go before any check, so a refused start also leaves an empty card
    // and not the data of the previous one.
    platform::MutexLock lock(st.mutex);
    st.theCard = std::make_shared<DUVEMVData>();
    st.originalEmvTags.reset();
  }
  if (!inTypes(kLegacyStartTypes, getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (timeout < 1 || timeout > kMaxLegacyTimeout) return kRcInvalidParameter;
  const auto amountBytes = amountBCD(amount);
  const auto otherBytes = amountBCD(otherAmount);
  if (!amountBytes || !otherBytes) return kRcInvalidParameter;
  // Kept for two uses: 31 and above means a start is running, 11 to 29 means busy, and any other
  // value, 30 included, goes on and is put back if the start fails.
  const int32_t pending = eventType();
  if (pending > 30) return kRcSuccess;  // a start is already under way
  if (pending >= 11 && pending <= 29) return kRcBusyCard;

  st.enableCompletion = false;
  setEventType(kEventEMVTransaction);
  Bytes body(std::begin(START_EMV_TRANSACTION), std::end(START_EMV_TRANSACTION));
  // The same timeout is sent twice, low byte first: 60 becomes 3C 00 3C 00. The limit of 255 keeps
  // each high byte at zero.
  for (int i = 0; i < 2; ++i) {
    body.push_back(static_cast<uint8_t>(timeout));
    body.push_back(static_cast<uint8_t>(timeout >> 8));
  }
  append(body, kTagAmount);
  append(body, *amountBytes);
  append(body, kTagAmountOther);
  append(body, *otherBytes);
  append(body, kTagType);
  body.push_back(transactionType);
  if (auto tlv = DUVUtility::encodeTags(additionalTags)) append(body, *tlv);

  const float previous = cmdTimeOutDuration();
  // The exchange must outlast the reader's own timeout, or we would give up before its answer: 60
  // waits 62. The former value comes back right after the exchange, before any return.
  cmdTimeout_ = static_cast<float>(timeout) + kTimeoutMargin;
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  cmdTimeout_ = previous;

  // Without blocking there is no answer to judge yet, so the event type stays at
  // kEventEMVTransaction.
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer || answer->empty()) {
    // A bare ACK starts the transaction; nothing at all did not.
    if (result != kRcSuccess) setEventType(pending);
    return result;
  }
  const Bytes& a = *answer;
  auto restore = [&](uint32_t code) {
    setEventType(pending);
    return code;
  };
  // A refusal comes in three shapes: nine bytes with the NAK at index 3, three bytes led by the
  // NAK, or the bare two-byte code. In each the code is high byte first, so 69 00 gives 0x6900.
  if (a.size() == kNakAnswer && a[kNakAt] == kNak) return restore(code16(a[4], a[5]));
  if (a.size() == 3 && a[0] == kNak) return restore(code16(a[1], a[2]));
  if (a.size() == 2) return restore(code16(a[0], a[1]));
  if (result != kRcSuccess) return restore(a.size() >= 3 ? code16(a[1], a[2]) : result);
  setEventType(kEventEMVTransaction);
  return kRcSuccess;
}

uint32_t DUV_Device::completeOnlineEMVTransaction(int32_t result, const platform::Dictionary& hostResponseTags,
                                                  std::shared_ptr<DUVEMVData>* responseTags) {
  auto& st = transactionState();
  if (!st.enableCompletion) return kRcNotAvailable;  // the reader has not asked for online processing
  if (!anyConnected()) return kRcDisconnected;
  // Spent before the type and busy checks, so a refusal from here on uses the permission up, while
  // a disconnected reader above leaves it in place.
  st.enableCompletion = false;
  const int32_t type = getCurrentDevice();
  if (!inTypes(kLegacyCompleteTypes, type)) return kRcNotAvailable;
  const int32_t pending = eventType();
  if (pending > 30) return kRcBusySwipe;
  if (pending >= 11 && pending <= 29) return kRcBusyCard;

  const bool vovAdi = inTypes(kVovAdiTypes, type);
  Bytes body;
  // The VovAdi command carries a flag, 00 for result 1 and 01 for anything else; the other readers
  // get the low byte of the result itself.
  if (vovAdi) {
    append(body, COMPLETE_EMV_ONLINE_TRANSACTION_REZIDOII);
    body.push_back(result == 1 ? 0x00 : 0x01);
  } else {
    append(body, COMPLETE_EMV_ONLINE_TRANSACTION);
    body.push_back(static_cast<uint8_t>(result));
  }
  if (result == 0) {
    if (auto tlv = DUVUtility::encodeTags(hostResponseTags)) append(body, *tlv);
  }
  std::optional<Bytes> answer;
  const uint32_t exchanged = transmitPacket_RT2(preparePacket(body), &answer);
  if (isBlockingDisabled()) return kRcNoWait;

  // A two-byte answer holds a code and no card data. The application still gets a closing result:
  // an empty card marked declined replaces theCard and is reported, while the caller receives the
  // exchange's code.
  if (answer && answer->size() == 2) {
    auto declined = std::make_shared<DUVEMVData>();
    declined->resultCode = kResultDeclined;
    {
      platform::MutexLock lock(st.mutex);
      st.theCard = declined;
    }
    sendEMVTransactionData(declined, kResultDeclined);
    setEventType(kEventNone);
    return exchanged;
  }
  if (vovAdi) {
    // The final result comes later through the dispatcher.
    setEventType(kEventEMVTransaction);
    return exchanged;
  }
  // A failed exchange (time-out, NAK, no answer) is the caller's to hear, not a success.
  if (exchanged != kRcSuccess || !answer || answer->empty()) return exchanged != kRcSuccess ? exchanged : kRcFailed;

  const Bytes& a = *answer;
  std::shared_ptr<DUVEMVData> card;
  std::optional<platform::Dictionary> clearTags;
  {
    platform::MutexLock lock(st.mutex);
    // An answer of three bytes or more describes a new card; a single byte only updates the result
    // code of the card already held.
    if (a.size() > 2) st.theCard = std::make_shared<DUVEMVData>();
    if (!st.theCard) st.theCard = std::make_shared<DUVEMVData>();
    card = st.theCard;
    if (a.size() > 4) {
      // Tags follow the three leading bytes. They are parsed behind those of an earlier answer, if
      // one was kept, so the card shows both; only the first set is stored in originalEmvTags.
      Bytes tlv = st.originalEmvTags.value_or(Bytes{});
      tlv.insert(tlv.end(), a.begin() + 3, a.end());
      if (!st.originalEmvTags) st.originalEmvTags = Bytes(a.begin() + 3, a.end());
      const auto split = DUVUtility::processTLV(tlv);
      card->unencryptedTags = splitPart(split, "tags");
      card->maskedTags = splitPart(split, "masked");
      card->encryptedTags = splitPart(split, "encrypted");
      if (auto ksn = tagBytes(*card->unencryptedTags, "FFEE12")) card->KSN = ksn;
      else if (auto k2 = tagBytes(*card->unencryptedTags, "DFEE12")) card->KSN = k2;
      if (eventType() == kEventEMVTransaction) clearTags = *card->unencryptedTags;
    }
  }
  // Called once the state's mutex is released; clearTags carries the copy out of the locked block.
  if (clearTags) setLastEMV(std::move(clearTags));
  card->resultCode = a[0];
  if (a.size() > 2) {
    // Bit 0 is the card type and bits 1 and 2 the encryption mode: 05 gives card type 1 and mode
    // 2.
    card->cardType = a[2] & 0x01;
    card->encryptionMode = (a[2] & 0x06) >> 1;
  }
  if (responseTags) *responseTags = card;
  return kRcSuccess;
}

}  // namespace morvask
