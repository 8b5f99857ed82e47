#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "drivers/halvek/adapter/HVEventRouter.h"
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"
#include "drivers/common/SharedDriverAttr.h"
#include "platform/Console.h"
#include "platform/core/World.h"

namespace drennik {

namespace {

constexpr std::array kImplemented = {
    HVDelegateMethod::onWaitingForCard,          HVDelegateMethod::onRequestDisplayText,
    HVDelegateMethod::onReturnCheckCardResult,   HVDelegateMethod::onRequestFinalConfirm,
    HVDelegateMethod::onRequestOnlineProcess,    HVDelegateMethod::onReturnBatchData,
    HVDelegateMethod::onReturnTransactionResult, HVDelegateMethod::onError,
    HVDelegateMethod::onReturnDeviceInfo,        HVDelegateMethod::onReturnCancelCheckCardResult};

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
  // A read under way and the SDK's busy state belong to the world they began in.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] { created->forgetRead(); });
  return *created;
}

void TransactionControllerHALVEK::forgetRead() {
  platform::MutexLock lock(mutex_);
  onReader_ = OnReader::none;
  sdkBusy_ = false;
  lastSent_ = Sent::nothing;
  next_.reset();
  sentStart_.reset();
  onlineRequested_ = false;
  readEnded_ = false;
  stopWanted_ = false;
}

void TransactionControllerHALVEK::resetForTesting(HVDeviceControllerPort* facade) {
  TransactionControllerHALVEK& self = sharedInstance();
  self.forgetRead();
  platform::MutexLock lock(self.mutex_);
  self.delegate_.reset();
  self.facade_ = facade;
}

HVDeviceControllerPort& TransactionControllerHALVEK::hv() const {
  platform::MutexLock lock(mutex_);
  return facade_ != nullptr ? *facade_ : HVDeviceControllerPort::sharedFacade();
}

void TransactionControllerHALVEK::becomeFacadeDelegate() {
  HVEventRouter::install(hv(), HVEventRouter::Caller::transaction);
}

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

void TransactionControllerHALVEK::doVerifyDeviceStartProcess() { askRead({true, {}}); }

void TransactionControllerHALVEK::doCardReaderTransaction(const platform::Dictionary& withTxnData) {
  askRead({false, withTxnData});
}

void TransactionControllerHALVEK::askRead(ReadStart read) {
  {
    platform::MutexLock lock(mutex_);
    readEnded_ = false;
    stopWanted_ = false;
    // A read asked while an earlier one still waits to start replaces it: only the read asked last runs.
    next_ = std::move(read);
  }
  // What the old read still says comes here until the new one has started.
  if (!sendNext()) becomeFacadeDelegate();
}

bool TransactionControllerHALVEK::sendNext() {
  std::optional<ReadStart> start;
  {
    platform::MutexLock lock(mutex_);
    if (sdkBusy_ || (!next_ && !stopWanted_)) return false;
    switch (onReader_) {
      case OnReader::checking:
      case OnReader::stopping:
        return false;
      case OnReader::running:
        // Both reads would otherwise run on the reader: one card would be read, and paid, twice.
        onReader_ = OnReader::stopping;
        lastSent_ = Sent::stop;
        stopWanted_ = false;
        break;
      case OnReader::none:
        stopWanted_ = false;
        if (!next_) return false;
        start = std::move(next_);
        next_.reset();
        sentStart_ = start;
        onReader_ = start->deviceCheck ? OnReader::checking : OnReader::running;
        lastSent_ = Sent::readStart;
        if (!start->deviceCheck) onlineRequested_ = false;
        break;
    }
    sdkBusy_ = true;
  }
  becomeFacadeDelegate();
  if (!start) {
    platform::Console::log("\nDrennik: A new card read replaces the one under way - stopping it\n");
    hv().cancelCheckCard();
  } else if (start->deviceCheck) {
    hv().getDeviceInfo();
  } else {
    hv().startEmvWithData(start->data);
  }
  return true;
}

bool TransactionControllerHALVEK::answered(OnReader in, OnReader after) {
  bool hears = false;
  {
    platform::MutexLock lock(mutex_);
    sdkBusy_ = false;
    // An event of the old read after its stop went out: the SDK took it for the answer it waited for, so a stop the
    // reader never heard (sent as it talked, on the jack) would wait for ever. The stop goes again (a reader that
    // heard both answers both); the old read's own end lets the new read start.
    if (onReader_ == OnReader::stopping && in == OnReader::running) {
      onReader_ = OnReader::running;
      if (!next_) stopWanted_ = true;
    }
    if (onReader_ == in) {
      hears = !next_ && !readEnded_;
      onReader_ = after;
    }
  }
  sendNext();
  return hears;
}

bool TransactionControllerHALVEK::takeBackRefused(HVDeviceErrorType errorType) {
  platform::MutexLock lock(mutex_);
  if (errorType != HVDeviceErrorType::IllegalStateException || !sdkBusy_) return false;
  if (lastSent_ == Sent::stop && onReader_ == OnReader::stopping) {
    onReader_ = OnReader::running;
    // A stop with no read to follow it goes again just the same.
    if (!next_) stopWanted_ = true;
  } else if (lastSent_ == Sent::readStart && sentStart_ &&
             (onReader_ == OnReader::checking || onReader_ == OnReader::running)) {
    if (!next_) next_ = std::move(sentStart_);
    sentStart_.reset();
    onReader_ = OnReader::none;
  } else {
    return false;
  }
  // The SDK is still busy with a command of its own: its next callback says when it can take ours.
  lastSent_ = Sent::nothing;
  return true;
}

bool TransactionControllerHALVEK::readUnderWay() const {
  platform::MutexLock lock(mutex_);
  return onReader_ != OnReader::none || next_.has_value() || sdkBusy_;
}

bool TransactionControllerHALVEK::awaitsDeviceInfo() const {
  platform::MutexLock lock(mutex_);
  return onReader_ == OnReader::checking;
}

void TransactionControllerHALVEK::sdkFreed() {
  {
    // Only a command of this controller that the SDK refused as busy waits for someone else's answer; a command
    // still out waits for its own.
    platform::MutexLock lock(mutex_);
    if (!sdkBusy_ || lastSent_ != Sent::nothing) return;
    sdkBusy_ = false;
  }
  sendNext();
}

void TransactionControllerHALVEK::stopCardRead() {
  {
    platform::MutexLock lock(mutex_);
    readEnded_ = true;
    next_.reset();
    stopWanted_ = true;
  }
  sendNext();
}

void TransactionControllerHALVEK::sentStep() {
  platform::MutexLock lock(mutex_);
  lastSent_ = Sent::step;
}

void TransactionControllerHALVEK::doPinEntry(const platform::Dictionary& pinData) {
  sentStep();
  becomeFacadeDelegate();
  hv().startPinEntry(pinData);
}

void TransactionControllerHALVEK::doCardConfirm(bool confirmed) {
  sentStep();
  becomeFacadeDelegate();
  hv().sendFinalConfirmResult(confirmed);
}

void TransactionControllerHALVEK::doSendHostEMVResponse(const platform::Dictionary& hostEMVData) {
  sentStep();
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
  if (!answered(OnReader::running, OnReader::running)) return;
  if (auto d = readDelegate()) d->didWait(static_cast<int64_t>(checkCardMode));
}

void TransactionControllerHALVEK::onRequestDisplayText(HVDeviceDisplayText displayText) {
  if (!answered(OnReader::running, OnReader::running)) return;
  if (auto d = readDelegate()) d->didReceiveMessage(deviceMessage(displayText));
}

void TransactionControllerHALVEK::onReturnCheckCardResult(HVDeviceCheckCardResult result,
                                                          const platform::Dictionary& cardData) {
  if (!answered(OnReader::running, OnReader::running)) return;
  platform::Console::log("\n\n **** HALVEK - CheckCardResult: " + std::to_string(static_cast<int64_t>(result)) +
                         " ****\n\n");
  if (auto d = readDelegate()) d->didReturnCardResult(static_cast<int64_t>(result), cardData);
}

void TransactionControllerHALVEK::onRequestFinalConfirm() {
  if (!answered(OnReader::running, OnReader::running)) return;
  if (auto d = readDelegate()) d->didRequestFinalConfirm();
}

void TransactionControllerHALVEK::onRequestOnlineProcess(const std::string& tlv) {
  if (!answered(OnReader::running, OnReader::running)) return;
  {
    // One card, one authorisation: a request the reader sends again (a resent frame) would post a second sale.
    platform::MutexLock lock(mutex_);
    if (onlineRequested_) {
      platform::Console::log("\nDrennik: The reader asked for online processing again - already asked\n");
      return;
    }
    onlineRequested_ = true;
  }
  listTlv("\nHALVEK RequestOnlineProcess TLV Tags:", tlv);
  // The card data stays with the reader's encrypted TLV: none travels beside it.
  if (auto d = readDelegate()) d->didRequestOnlineProcess(tlv, std::nullopt);
}

void TransactionControllerHALVEK::onReturnBatchData(const std::string& tlv) {
  if (!answered(OnReader::running, OnReader::running)) return;
  listTlv("HALVEK BatchData TLV Tags:", tlv);
  if (auto d = readDelegate()) d->didReturnBatchData(tlv);
}

void TransactionControllerHALVEK::onReturnTransactionResult(HVDeviceTransactionResult result) {
  // A replaced read's own end while its stop is out leaves the stop to be answered before the next read starts.
  if (!answered(OnReader::running, OnReader::none)) return;
  if (auto d = readDelegate()) d->didReturnTxnResult(static_cast<int64_t>(result));
}

void TransactionControllerHALVEK::onError(HVDeviceErrorType errorType, const std::string& errorMessage) {
  if (takeBackRefused(errorType)) {
    platform::Console::log("\nDrennik: The reader is busy - sending again at its next answer\n");
    return;
  }
  // A call refused (bad input, or a command while the SDK still waits for a reply) leaves the reader where it was,
  // unless it was the read's own start.
  const bool refusal = errorType == HVDeviceErrorType::IllegalStateException ||
                       (static_cast<int>(errorType) >= static_cast<int>(HVDeviceErrorType::InvalidInput) &&
                        static_cast<int>(errorType) <=
                            static_cast<int>(HVDeviceErrorType::InvalidInput_NotAcceptCashbackForThisTransactionType));
  bool ends = false;
  bool hears = false;
  {
    platform::MutexLock lock(mutex_);
    sdkBusy_ = false;
    const bool startRefused = refusal && lastSent_ == Sent::readStart;
    if (onReader_ == OnReader::stopping || next_) {
      // The old read is over with it (its stop, or its device check, answered by an error): the new one can start.
      onReader_ = OnReader::none;
    } else if (onReader_ != OnReader::none && (!refusal || startRefused)) {
      // The SDK has given the read up (or never started it).
      ends = true;
      hears = !readEnded_;
      onReader_ = OnReader::none;
    } else {
      hears = !readEnded_;
    }
  }
  sendNext();
  if (!hears) {
    platform::Console::log("\nDrennik: Replaced card read ended with an error - " + errorMessage + "\n");
    return;
  }
  auto d = readDelegate();
  if (!d) return;
  d->didReturnTxnError(static_cast<int64_t>(errorType), errorMessage);
  // Without a result of its own the read would never end for the application.
  if (ends) {
    using Result = SharedDriverAttr::VarneloTransactionResult;
    const Result result = errorType == HVDeviceErrorType::CommError ? Result::devTransactionResult_Timeout
                                                                   : Result::devTransactionResult_DeviceError;
    d->didReturnTxnResult(static_cast<int64_t>(result));
  }
}

void TransactionControllerHALVEK::onReturnCancelCheckCardResult(bool isSuccess) {
  platform::Console::log(std::string("\nDrennik: Card read stopped - ") + (isSuccess ? "YES" : "NO") + "\n");
  {
    platform::MutexLock lock(mutex_);
    sdkBusy_ = false;
    if (onReader_ == OnReader::stopping || onReader_ == OnReader::running) onReader_ = OnReader::none;
  }
  sendNext();
}

void TransactionControllerHALVEK::onReturnDeviceInfo(const platform::Dictionary& deviceInfo) {
  // Device information no read asked for (or a replaced read's) starts nothing.
  if (!answered(OnReader::checking, OnReader::none)) return;
  if (auto d = readDelegate()) d->didReturnDeviceInfo(deviceInfo);
}

void TransactionControllerHALVEK::linkLost(bool readerGoesOn) {
  // Nothing more of the read can come over a link that is gone: the SDK answers none of the commands out, so
  // waiting for its next callback (to stop the read, or to start the next) would wait for ever. The read and any
  // read waiting to replace it report nothing more, and the next read is sent at once.
  platform::MutexLock lock(mutex_);
  readEnded_ = true;
  sdkBusy_ = false;
  lastSent_ = Sent::nothing;
  next_.reset();
  sentStart_.reset();
  // A reader that goes on with its transaction would send the rest of it over the new link, crossing the next
  // read's commands: the next read tells it to stop first. A device check is over with its one answer.
  const bool reading = onReader_ == OnReader::running || onReader_ == OnReader::stopping;
  onReader_ = readerGoesOn && reading ? OnReader::running : OnReader::none;
}

}  // namespace drennik
