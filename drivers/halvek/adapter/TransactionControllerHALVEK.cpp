#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"

#include <algorithm>
#include <array>

#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"
#include "drivers/common/SharedDriverAttr.h"
#include "platform/Console.h"

namespace drennik {

namespace {

constexpr std::array kImplemented = {
    HVDelegateMethod::onWaitingForCard,          HVDelegateMethod::onRequestDisplayText,
    HVDelegateMethod::onReturnCheckCardResult,   HVDelegateMethod::onRequestFinalConfirm,
    HVDelegateMethod::onRequestOnlineProcess,    HVDelegateMethod::onReturnBatchData,
    HVDelegateMethod::onReturnTransactionResult, HVDelegateMethod::onError,
    HVDelegateMethod::onReturnDeviceInfo,        HVDelegateMethod::onReturnCancelCheckCardResult,
    HVDelegateMethod::onBTDisconnected};

// The one process-wide controller; never released, so queued facade callbacks always find it.
std::shared_ptr<TransactionControllerHALVEK>& instance() {
  static auto* shared = new std::shared_ptr<TransactionControllerHALVEK>();
  return *shared;
}

}  // namespace

TransactionControllerHALVEK::TransactionControllerHALVEK(Token) {}

TransactionControllerHALVEK& TransactionControllerHALVEK::sharedInstance() {
  static TransactionControllerHALVEK* const created = [] {
    instance() = std::make_shared<TransactionControllerHALVEK>(Token{});
    return instance().get();
  }();
  return *created;
}

void TransactionControllerHALVEK::resetForTesting(HVDeviceControllerPort* facade) {
  TransactionControllerHALVEK& self = sharedInstance();
  platform::MutexLock lock(self.mutex_);
  self.delegate_.reset();
  self.facade_ = facade;
  self.readUnderWay_ = false;
  self.waitingRead_.reset();
  self.readEnded_ = false;
}

HVDeviceControllerPort& TransactionControllerHALVEK::hv() const {
  platform::MutexLock lock(mutex_);
  return facade_ != nullptr ? *facade_ : HVDeviceControllerPort::sharedFacade();
}

void TransactionControllerHALVEK::becomeFacadeDelegate() { hv().setDelegate(shared_from_this()); }

std::shared_ptr<TransactionControlHALVEKDelegate> TransactionControllerHALVEK::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

void TransactionControllerHALVEK::setDelegate(std::shared_ptr<TransactionControlHALVEKDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TransactionControlHALVEKDelegate> TransactionControllerHALVEK::readDelegate() const {
  platform::MutexLock lock(mutex_);
  return readEnded_ ? nullptr : delegate_;
}

void TransactionControllerHALVEK::beginRead() {
  platform::MutexLock lock(mutex_);
  readEnded_ = false;
}

void TransactionControllerHALVEK::doVerifyDeviceStartProcess() {
  beginRead();
  becomeFacadeDelegate();
  hv().getDeviceInfo();
}

void TransactionControllerHALVEK::doCardReaderTransaction(const platform::Dictionary& withTxnData) {
  beginRead();
  becomeFacadeDelegate();
  bool stopFirst = false;
  bool stopAsked = false;
  {
    platform::MutexLock lock(mutex_);
    stopFirst = readUnderWay_;
    stopAsked = waitingRead_.has_value();
    if (stopFirst) {
      waitingRead_ = withTxnData;
    } else {
      readUnderWay_ = true;
    }
  }
  if (!stopFirst) {
    hv().startEmvWithData(withTxnData);
    return;
  }
  // Both reads would otherwise run on the reader: one card would be read, and paid, twice.
  platform::Console::log("\nDrennik: A new card read replaces the one under way - stopping it\n");
  if (!stopAsked) hv().cancelCheckCard();
}

bool TransactionControllerHALVEK::replacingRead() const {
  platform::MutexLock lock(mutex_);
  return waitingRead_.has_value();
}

void TransactionControllerHALVEK::startWaitingRead() {
  platform::Dictionary data;
  {
    platform::MutexLock lock(mutex_);
    if (!waitingRead_) return;
    data = std::move(*waitingRead_);
    waitingRead_.reset();
    readUnderWay_ = true;
  }
  becomeFacadeDelegate();
  hv().startEmvWithData(data);
}

void TransactionControllerHALVEK::doPinEntry(const platform::Dictionary& pinData) {
  becomeFacadeDelegate();
  hv().startPinEntry(pinData);
}

void TransactionControllerHALVEK::doCardConfirm(bool confirmed) {
  becomeFacadeDelegate();
  hv().sendFinalConfirmResult(confirmed);
}

void TransactionControllerHALVEK::doSendHostEMVResponse(const platform::Dictionary& hostEMVData) {
  becomeFacadeDelegate();
  const std::optional<std::string> tlv = hv().encodeTlv(hostEMVData);
  platform::Console::log("\n\nFinal HostEMV Data: " +
                         (tlv ? "Optional(\"" + HVLogRedaction::redactTLV(*tlv) + "\")" : std::string("nil")));
  // A host answer that does not encode still goes to the reader, as no answer: the reader then finishes the
  // transaction offline instead of waiting for an answer that never comes.
  hv().sendOnlineProcessResult(tlv);
}

std::optional<platform::Dictionary> TransactionControllerHALVEK::doDecodeTLV(const std::string& tlv) {
  becomeFacadeDelegate();
  return hv().decodeTlv(tlv);
}

std::optional<std::string> TransactionControllerHALVEK::doEncodeTLV(const platform::Dictionary& tagsNvalues) {
  becomeFacadeDelegate();
  return hv().encodeTlv(tagsNvalues);
}

void TransactionControllerHALVEK::loadDynamicTransactionDriver() {
  platform::Console::log("Transaction Controller Loaded for: HALVEK");
}

std::string TransactionControllerHALVEK::deviceMessage(HVDeviceDisplayText displayText) {
  const auto raw = static_cast<int64_t>(displayText);
  const auto& messages = SharedDriverAttr::devHALVEK_Messages();
  if (raw >= 0 && static_cast<size_t>(raw) < messages.size()) return messages[static_cast<size_t>(raw)];
  return std::to_string(raw);
}

bool TransactionControllerHALVEK::implements(HVDelegateMethod method) const {
  return std::find(kImplemented.begin(), kImplemented.end(), method) != kImplemented.end();
}

void TransactionControllerHALVEK::listTlv(const std::string& heading, const std::string& tlv) {
  platform::Console::log(heading);
  const std::optional<platform::Dictionary> tags = doDecodeTLV(tlv);
  if (!tags) return;
  for (const auto& [tag, value] : *tags) {
    platform::Console::log("\n--> Tag: " + tag + ": Value: " + HVLogRedaction::valueText(tag, value));
  }
}

void TransactionControllerHALVEK::onWaitingForCard(HVDeviceCheckCardMode checkCardMode) {
  if (replacingRead()) return;
  if (auto d = readDelegate()) d->didWait(static_cast<int64_t>(checkCardMode));
}

void TransactionControllerHALVEK::onRequestDisplayText(HVDeviceDisplayText displayText) {
  if (replacingRead()) return;
  if (auto d = readDelegate()) d->didReceiveMessage(deviceMessage(displayText));
}

void TransactionControllerHALVEK::onReturnCheckCardResult(HVDeviceCheckCardResult result,
                                                          const platform::Dictionary& cardData) {
  if (replacingRead()) return;
  platform::Console::log("\n\n **** HALVEK - CheckCardResult: " + std::to_string(static_cast<int64_t>(result)) +
                         " ****\n\n");
  if (auto d = readDelegate()) d->didReturnCardResult(static_cast<int64_t>(result), cardData);
}

void TransactionControllerHALVEK::onRequestFinalConfirm() {
  if (replacingRead()) return;
  if (auto d = readDelegate()) d->didRequestFinalConfirm();
}

void TransactionControllerHALVEK::onRequestOnlineProcess(const std::string& tlv) {
  if (replacingRead()) return;
  listTlv("\nHALVEK RequestOnlineProcess TLV Tags:", tlv);
  // The card data stays with the reader's encrypted TLV: none travels beside it.
  if (auto d = readDelegate()) d->didRequestOnlineProcess(tlv, std::nullopt);
}

void TransactionControllerHALVEK::onReturnBatchData(const std::string& tlv) {
  if (replacingRead()) return;
  listTlv("HALVEK BatchData TLV Tags:", tlv);
  if (auto d = readDelegate()) d->didReturnBatchData(tlv);
}

void TransactionControllerHALVEK::onReturnTransactionResult(HVDeviceTransactionResult result) {
  // The old read's own end also ends the wait for the stop.
  if (replacingRead()) {
    startWaitingRead();
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    readUnderWay_ = false;
  }
  if (auto d = readDelegate()) d->didReturnTxnResult(static_cast<int64_t>(result));
}

void TransactionControllerHALVEK::onError(HVDeviceErrorType errorType, const std::string& errorMessage) {
  // An error while the old read is being stopped (the stop refused or unanswered) ends the old read as well.
  if (replacingRead()) {
    platform::Console::log("\nDrennik: Card read stopped with an error - " + errorMessage + "\n");
    startWaitingRead();
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    readUnderWay_ = false;
  }
  if (auto d = readDelegate()) d->didReturnTxnError(static_cast<int64_t>(errorType), errorMessage);
}

void TransactionControllerHALVEK::onReturnCancelCheckCardResult(bool isSuccess) {
  platform::Console::log(std::string("\nDrennik: Card read stopped - ") + (isSuccess ? "YES" : "NO") + "\n");
  startWaitingRead();
}

void TransactionControllerHALVEK::onReturnDeviceInfo(const platform::Dictionary& deviceInfo) {
  if (auto d = readDelegate()) d->didReturnDeviceInfo(deviceInfo);
}

void TransactionControllerHALVEK::onBTDisconnected() {
  // The facade has one delegate, so while this controller holds it the link's loss comes here: the device
  // controller reports it as it would have, and the read it cut short (and any read waiting to replace it) reports
  // nothing more.
  {
    platform::MutexLock lock(mutex_);
    readEnded_ = true;
    readUnderWay_ = false;
    waitingRead_.reset();
  }
  DeviceControllerHALVEK::sharedInstance().onBTDisconnected();
}

}  // namespace drennik
