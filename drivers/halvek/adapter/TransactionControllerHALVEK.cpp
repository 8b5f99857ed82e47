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
  self.deviceCheckUnderWay_ = false;
  self.waitingRead_.reset();
  self.stopRefused_ = false;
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
  // The SDK refuses any command while the old read's last one waits for its reply, so a new read's device check
  // goes only after the old read has stopped.
  if (replaceReadUnderWay(true, {})) return;
  {
    platform::MutexLock lock(mutex_);
    deviceCheckUnderWay_ = true;
  }
  hv().getDeviceInfo();
}

void TransactionControllerHALVEK::doCardReaderTransaction(const platform::Dictionary& withTxnData) {
  beginRead();
  becomeFacadeDelegate();
  if (replaceReadUnderWay(false, withTxnData)) return;
  {
    platform::MutexLock lock(mutex_);
    readUnderWay_ = true;
  }
  hv().startEmvWithData(withTxnData);
}

bool TransactionControllerHALVEK::replaceReadUnderWay(bool verifyOnly, const platform::Dictionary& data) {
  bool stopAsked = false;
  {
    platform::MutexLock lock(mutex_);
    if (!readUnderWay_) return false;
    stopAsked = waitingRead_.has_value();
    waitingRead_ = WaitingRead{verifyOnly, data};
  }
  // Both reads would otherwise run on the reader: one card would be read, and paid, twice.
  platform::Console::log("\nDrennik: A new card read replaces the one under way - stopping it\n");
  if (!stopAsked) hv().cancelCheckCard();
  return true;
}

bool TransactionControllerHALVEK::replacingRead() {
  bool stopAgain = false;
  {
    platform::MutexLock lock(mutex_);
    if (!waitingRead_) return false;
    stopAgain = stopRefused_;
    stopRefused_ = false;
  }
  if (stopAgain) {
    platform::Console::log("\nDrennik: Stopping the replaced card read again\n");
    becomeFacadeDelegate();
    hv().cancelCheckCard();
  }
  return true;
}

void TransactionControllerHALVEK::startWaitingRead() {
  WaitingRead next;
  {
    platform::MutexLock lock(mutex_);
    if (!waitingRead_) return;
    next = std::move(*waitingRead_);
    waitingRead_.reset();
    stopRefused_ = false;
    readUnderWay_ = !next.verifyOnly;
    deviceCheckUnderWay_ = next.verifyOnly;
  }
  becomeFacadeDelegate();
  if (next.verifyOnly) {
    hv().getDeviceInfo();
  } else {
    hv().startEmvWithData(next.data);
  }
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
  // A call refused (bad input, or a command while the SDK still waits for a reply) leaves the reader where it was.
  const bool refusal = errorType == HVDeviceErrorType::IllegalStateException ||
                       (static_cast<int>(errorType) >= static_cast<int>(HVDeviceErrorType::InvalidInput) &&
                        static_cast<int>(errorType) <=
                            static_cast<int>(HVDeviceErrorType::InvalidInput_NotAcceptCashbackForThisTransactionType));
  bool stopRefused = false;
  {
    platform::MutexLock lock(mutex_);
    // The stop itself was refused: the old read goes on until the SDK has its reply, then it is stopped again.
    stopRefused = waitingRead_.has_value() && errorType == HVDeviceErrorType::IllegalStateException;
    if (stopRefused) stopRefused_ = true;
  }
  if (stopRefused) {
    platform::Console::log("\nDrennik: Stop refused while the reader is busy - asking again at its next event\n");
    return;
  }
  // Any other error while the old read is being stopped (the stop unanswered) ends the old read as well.
  if (replacingRead()) {
    platform::Console::log("\nDrennik: Card read stopped with an error - " + errorMessage + "\n");
    startWaitingRead();
    return;
  }
  bool ends = false;
  {
    platform::MutexLock lock(mutex_);
    if (!refusal) {
      ends = readUnderWay_ || deviceCheckUnderWay_;
      readUnderWay_ = false;
      deviceCheckUnderWay_ = false;
    } else if (deviceCheckUnderWay_ && !readUnderWay_) {
      // The device check never went out: the read cannot start.
      ends = true;
      deviceCheckUnderWay_ = false;
    }
  }
  auto d = readDelegate();
  if (!d) return;
  d->didReturnTxnError(static_cast<int64_t>(errorType), errorMessage);
  // The SDK has given the read up: without a result of its own the read would never end for the application.
  if (ends) {
    using Result = SharedDriverAttr::VarneloTransactionResult;
    const Result result = errorType == HVDeviceErrorType::CommError ? Result::devTransactionResult_Timeout
                                                                   : Result::devTransactionResult_DeviceError;
    d->didReturnTxnResult(static_cast<int64_t>(result));
  }
}

void TransactionControllerHALVEK::onReturnCancelCheckCardResult(bool isSuccess) {
  platform::Console::log(std::string("\nDrennik: Card read stopped - ") + (isSuccess ? "YES" : "NO") + "\n");
  startWaitingRead();
}

void TransactionControllerHALVEK::onReturnDeviceInfo(const platform::Dictionary& deviceInfo) {
  {
    platform::MutexLock lock(mutex_);
    deviceCheckUnderWay_ = false;
  }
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
    deviceCheckUnderWay_ = false;
    waitingRead_.reset();
    stopRefused_ = false;
  }
  DeviceControllerHALVEK::sharedInstance().onBTDisconnected();
}

}  // namespace drennik
