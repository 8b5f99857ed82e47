// Contact EMV on the ReVOdank2 readers: start (60-10), authenticate (60-11), the host's answer (60-12), tags of
// the transaction under way (60-13), and the answers to the reader's PIN (61-02) and menu (61-01) requests. The
// reader's results come back unasked, through the dispatcher.
#include <algorithm>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

constexpr uint8_t kCmdEmv = 0x60;
constexpr uint8_t kSubStart = 0x10;
constexpr uint8_t kSubAuthenticate = 0x11;
constexpr uint8_t kSubComplete = 0x12;
constexpr uint8_t kSubRetrieve = 0x13;
constexpr uint8_t kCmdReaderRequest = 0x61;
constexpr uint8_t kSubMenuAnswer = 0x01;
constexpr uint8_t kSubPinAnswer = 0x02;
constexpr uint8_t kCmdPing = 0x18;
// The reader's "answer follows later" status: as good as 00 for a start.
constexpr uint32_t kStatusLater = 0x63;
constexpr uint32_t kRcNoData = kRcReaderStatus + 0x60;
constexpr int32_t kMinTimeout = 1;
constexpr int32_t kMaxTimeout = 0xFFFF;
constexpr float kAuthenticateTimeout = 1.0f;
constexpr size_t kMaxKsn = 0xFF;
constexpr size_t kMaxPinBlock = 0xFFFF;
// EMV Book 3 Annex A: amount authorised, amount other, transaction type.
constexpr uint8_t kTagAmount[] = {0x9F, 0x02, 0x06};
constexpr uint8_t kTagAmountOther[] = {0x9F, 0x03, 0x06};
constexpr uint8_t kTagType[] = {0x9C, 0x01};

constexpr TypeSet kContactTypes = typeSet({8, 9, 14, 15, 16});
bool served(int32_t type) { return inTypes(kContactTypes, type); }

void append(platform::Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void appendBE16(platform::Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void appendLE16(platform::Bytes& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// An answer that is the reader's ping reply rather than the command's: the command is under way.
bool isPingAnswer(const std::optional<platform::Bytes>& answer) {
  if (!answer || answer->size() <= kRevoHeaderSize) return false;
  const auto h = revoHeader();
  return std::equal(h.begin(), h.end(), answer->begin()) && (*answer)[kRevoHeaderSize] == kCmdPing;
}

}  // namespace

// How a start, authentication or completion ends: event 37 while the flow goes on, 0 when it failed.
static uint32_t judgeEmvAnswer(DUV_Device& d, uint32_t result, const std::optional<platform::Bytes>& answer,
                               bool timeoutIsLater) {
  if (isPingAnswer(answer)) {
    d.setEventType(kEventEMVTransaction);
    return kRcSuccess;
  }
  if (timeoutIsLater && result == kRcTimedOut) {
    d.setEventType(kEventEMVTransaction);
    return kRcSuccess;
  }
  if (result == kStatusLater) result = kRcSuccess;
  if (result != kRcSuccess) {
    d.setEventType(kEventNone);
    return result;
  }
  if (answer && !answer->empty()) {
    d.setEventType(kEventEMVTransaction);
    return kRcSuccess;
  }
  d.setEventType(kEventNone);
  return kRcFailed;
}

uint32_t DUV_Device::startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                      const std::optional<Bytes>& tags, bool forceOnline, bool fallback) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  const auto amountBytes = amountBCD(amount);
  const auto otherBytes = amountBCD(amtOther);
  if (!amountBytes || !otherBytes) return kRcInvalidParameter;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  if (timeout < kMinTimeout || timeout > kMaxTimeout) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;

  auto& st = transactionState();
  setEventType(kEventEMVTransaction);
  st.enableCompletion = false;
  st.transTimeout = timeout;
  st.forceOnline = forceOnline;
  {
    platform::MutexLock lock(st.mutex);
    st.revoEMVData = std::make_shared<DUVEMVData>();
  }

  // Force online is not sent here: authenticateTransaction carries it.
  Bytes data{static_cast<uint8_t>(fallback ? 0x01 : 0x00)};
  appendBE16(data, static_cast<uint32_t>(timeout));
  appendBE16(data, static_cast<uint32_t>(timeout));
  append(data, kTagAmount);
  append(data, *amountBytes);
  append(data, kTagAmountOther);
  append(data, *otherBytes);
  append(data, kTagType);
  data.push_back(static_cast<uint8_t>(type));
  if (tags) append(data, *tags);

  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdEmv, kSubStart, data), &answer);
  if (isPingAnswer(answer)) return judgeEmvAnswer(*this, result, answer, false);
  if (isBlockingDisabled()) return kRcNoWait;
  return judgeEmvAnswer(*this, result, answer, false);
}

uint32_t DUV_Device::authenticateTransaction(const std::optional<Bytes>& tags) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  auto& st = transactionState();
  st.enableCompletion = false;
  setEventType(kEventEMVTransaction);
  Bytes data{static_cast<uint8_t>(st.forceOnline ? 0x01 : 0x00)};
  appendBE16(data, static_cast<uint32_t>(st.transTimeout.load()));
  if (tags) append(data, *tags);
  const float previous = cmdTimeOutDuration();
  (void)setCmdTimeOutDuration(kAuthenticateTimeout);
  std::optional<Bytes> answer;
  const uint64_t cancelsBefore = cancelsSent_.load();
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdEmv, kSubAuthenticate, data), &answer);
  (void)setCmdTimeOutDuration(previous);
  // A cancel went out while the authentication waited (a new read, from the thread whose run loop the wait turns):
  // the transaction is over, and what the read after it has set up since stays as it is.
  if (cancelsSent_.load() != cancelsBefore) return kRcCanceled;
  return judgeEmvAnswer(*this, result, answer, false);
}

void DUV_Device::disableAutoAuthenticateTransaction(bool disable) { transactionState().disableAutoAuthenticate = disable; }
bool DUV_Device::isAutoAuthenticateDisabled() const { return transactionState().disableAutoAuthenticate.load(); }

uint32_t DUV_Device::completeOnlineEMVTransaction(bool isSuccess, const std::optional<Bytes>& hostResponseTags) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  // Refusals come first: a refused completion must not leave the pending type set and every later command busy.
  if (!anyConnected()) return kRcDisconnected;
  const bool noTags = !hostResponseTags || hostResponseTags->empty();
  if (isSuccess && noTags) return kRcInvalidParameter;
  setEventType(kEventEMVTransaction);
  Bytes data{static_cast<uint8_t>(isSuccess ? 0x01 : 0x00)};
  if (hostResponseTags) append(data, *hostResponseTags);
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdEmv, kSubComplete, data), &answer);
  // No answer in time is fine: the final result comes later through the dispatcher.
  return judgeEmvAnswer(*this, result, answer, true);
}

uint32_t DUV_Device::callbackResponsePIN(int32_t mode, const std::optional<Bytes>& KSN, const std::optional<Bytes>& PIN) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  Bytes data{static_cast<uint8_t>(mode)};
  if (mode != 0) {
    if (!PIN || PIN->empty() || PIN->size() > kMaxPinBlock) return kRcInvalidParameter;
    const size_t ksnSize = KSN ? KSN->size() : 0;
    // The KSN's length field is one byte wide (high byte 00).
    if (ksnSize > kMaxKsn) return kRcInvalidParameter;
    appendLE16(data, ksnSize);
    if (KSN) append(data, *KSN);
    appendLE16(data, PIN->size());
    append(data, *PIN);
  }
  return sendDataToDevice(grsiP2Command(kCmdReaderRequest, kSubPinAnswer, data)) > 0 ? kRcSuccess : kRcDisconnected;
}

uint32_t DUV_Device::callbackResponseLCD(int32_t mode, uint8_t selection) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  const Bytes data{static_cast<uint8_t>(mode), 0x01, 0x00, selection};
  return sendDataToDevice(grsiP2Command(kCmdReaderRequest, kSubMenuAnswer, data)) > 0 ? kRcSuccess : kRcDisconnected;
}

uint32_t DUV_Device::retrieveTransactionResult(const std::optional<Bytes>& tags, platform::Dictionary* retrievedTags) {
  if (!served(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (!tags || tags->empty()) return kRcInvalidParameter;
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdEmv, kSubRetrieve, *tags), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  // The status is read only from a whole frame.
  if (!answer || answer->size() < kRevoMinFrame) return result;
  const auto reply = readRevoReply(*answer);
  if (!reply) return result;
  if (reply->status != 0) return kRcReaderStatus + reply->status;
  if (!reply->data || reply->data->empty()) return kRcNoData;
  const auto split = DUVUtility::processTLV(std::span<const uint8_t>(*reply->data).subspan(1));
  if (retrievedTags) *retrievedTags = split;
  return result;
}

void DUV_Device::keepLastResponse(const std::optional<Bytes>& reply) {
  platform::MutexLock lock(mutex_);
  lastResponse_ = reply ? DUVUtility::dataToHexString(*reply) : std::string();
}

}  // namespace morvask
