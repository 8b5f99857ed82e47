#include "drivers/corvane/adapter/TransactionControllerCRVN.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "drivers/corvane/adapter/CRVNConsoleText.h"
#include "drivers/corvane/adapter/CRVNEventRouter.h"
#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/Console.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

namespace morvask {

namespace {

// How long past the reader's own card wait a read without a card is given before it ends.
constexpr std::chrono::seconds kCardWaitGrace{5};

constexpr const char* kAmountKey = "amount";
constexpr const char* kTransactionTypeKey = "transactionType";
constexpr const char* kCheckCardTimeoutKey = "checkCardTimeout";

constexpr const char* kInvalidTxnData = "Error: Invalid Transaction Data - ";
constexpr const char* kUnknownStartError = "unknown Error Starting Transaction - Code: ";

// What a failed start tells the user, and whether the reader is reset for another try.
struct StartFailure {
  uint32_t code;
  const char* message;
  bool resets;
};
constexpr std::array<StartFailure, 6> kStartFailures{{
    {duv::kRcBusySwipe, "Please Wait... Device is being reset", true},
    {duv::kRcBadFrame, "Please Wait... Device is being reset", true},
    {duv::kRcFailed, "Please Wait... Device is being reset", true},
    {duv::kRcCanceled, "Please Wait... Device is being reset", true},
    {duv::kRcDisconnected, "Error: The Device has disconnected; Verify the device is on and working.", false},
    {duv::kRcTimedOut, "Error: The request has timed out.. Retry", false},
}};

// The completion codes after which the reader's final record decides the result: success, and 0E00, which the
// reader's completion also gives when it took the host's answer.
constexpr uint32_t kCompletionTaken = 0x0E00;
constexpr bool completionAccepted(uint32_t rc) { return rc == duv::kRcSuccess || rc == kCompletionTaken; }
// A completion that never reached the reader (its link gone) or had no answer from it: the reader decided nothing.
constexpr bool readerUnreachable(uint32_t rc) { return rc == duv::kRcDisconnected || rc == duv::kRcTimedOut; }

// Decimal text only ("12", "12.34", ".5"): no sign, exponent, hex, spaces or words.
std::optional<double> parseAmount(const std::string& text) {
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0.0) {
    return std::nullopt;
  }
  return value;
}

// An integer value within 32 bits; text, fractions and other types are refused.
std::optional<int32_t> int32For(const platform::Dictionary& d, const char* key) {
  const platform::Value* value = platform::lookup(d, key);
  const int64_t* integer = value != nullptr ? value->integerValue() : nullptr;
  if (integer == nullptr || *integer < std::numeric_limits<int32_t>::min() ||
      *integer > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*integer);
}

}  // namespace

TransactionControllerCRVN& TransactionControllerCRVN::sharedInstance() {
  static TransactionControllerCRVN* const controller = new TransactionControllerCRVN();  // lives for the process
  // A read under way, its retries and a pending reset belong to the world they began in.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] {
    controller->lifecycleWatched_ = false;
    controller->connectRetries_ = 0;
    controller->resetPending_ = false;
    platform::MutexLock lock(controller->mutex_);
    controller->currentTxnData_.clear();
    controller->beginRead();
  });
  return *controller;
}

void TransactionControllerCRVN::resetForTesting() {
  auto& c = sharedInstance();
  c.duvDeviceController_ = &crvnFacade();
  c.connectRetries_ = 0;
  c.resetPending_ = false;
  platform::MutexLock lock(c.mutex_);
  c.delegate_.reset();
  c.currentTxnData_.clear();
  c.beginRead();
}

TransactionControllerCRVN::TransactionControllerCRVN() : duvDeviceController_(&crvnFacade()) {}

TransactionControllerCRVN::~TransactionControllerCRVN() = default;

std::shared_ptr<TransactionControlCRVNDelegate> TransactionControllerCRVN::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

void TransactionControllerCRVN::setDelegate(std::shared_ptr<TransactionControlCRVNDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

platform::Dictionary TransactionControllerCRVN::currentTxnData() const {
  platform::MutexLock lock(mutex_);
  return currentTxnData_;
}

void TransactionControllerCRVN::beginRead() {
  const uint64_t next = read_.id + 1;
  read_ = ReadState{};
  read_.id = next;
}

void TransactionControllerCRVN::bindFacade() { CRVNEventRouter::install(duvDeviceController()); }

bool TransactionControllerCRVN::readUnderWay() const {
  platform::MutexLock lock(mutex_);
  return read_.started && !read_.resultReported;
}

void TransactionControllerCRVN::stopCardRead() {
  {
    // Nothing of the read counts any more: its records, time-outs and a restart after a reset are void.
    platform::MutexLock lock(mutex_);
    beginRead();
    read_.stopped = true;
  }
  resetPending_ = false;
  bindFacade();
  (void)duvDeviceController().device_cancelTransaction();
}

void TransactionControllerCRVN::report(const std::function<void(TransactionControlCRVNDelegate&)>& call) {
  if (auto d = delegate()) call(*d);
}

void TransactionControllerCRVN::doVerifyDeviceStartProcess() {
  // Corvane readers have no device-information step: the manager goes straight on to the card read.
  report([](TransactionControlCRVNDelegate& d) { d.didReturnNoDeviceInfo(); });
}

std::optional<TransactionControllerCRVN::TxnInput> TransactionControllerCRVN::readTxnInput(
    const platform::Dictionary& d, std::string* problem) {
  const auto amountText = platform::stringFor(d, kAmountKey);
  const auto amount = amountText ? parseAmount(*amountText) : std::nullopt;
  const auto type = int32For(d, kTransactionTypeKey);
  const auto timeout = int32For(d, kCheckCardTimeoutKey);
  const char* bad = !amount ? kAmountKey : !type ? kTransactionTypeKey : !timeout ? kCheckCardTimeoutKey : nullptr;
  if (bad != nullptr) {
    *problem = std::string(kInvalidTxnData) + bad;
    return std::nullopt;
  }
  return TxnInput{*amount, *type};
}

void TransactionControllerCRVN::doCardReaderTransaction(const platform::Dictionary& withTxnData) {
  std::string problem;
  const auto input = readTxnInput(withTxnData, &problem);
  if (!input) {
    platform::Console::log("\nMorvask: " + problem + "\n");
    report([&](TransactionControlCRVNDelegate& d) { d.didReceiveMessage(problem); });
    return;
  }
  auto& device = DeviceControllerCRVN::sharedInstance();
  if (device.jackLinkPending() || device.powerUpJackAgain()) {
    // The jack reader is powering up and has not reported its link: a start now would find no reader. The read
    // waits for the link (deviceConnected) or its loss, within the reader's card wait.
    uint64_t readId = 0;
    {
      platform::MutexLock lock(mutex_);
      beginRead();
      read_.started = true;
      read_.waitingForLink = true;
      currentTxnData_ = withTxnData;
      readId = read_.id;
    }
    platform::Console::log("\nMorvask: Card read waits for the jack reader's link\n");
    armCardWaitTimeout(readId);
    return;
  }
  bindFacade();
  (void)duvDeviceController().device_cancelTransaction();
  platform::Console::log("\nMorvask: Starting CardReader Transaction\n");
  // Automatic authentication stays on: the SDK sends the authentication step itself after a good start.
  duvDeviceController().emv_disableAutoAuthenticateTransaction(false);
  watchLifecycle();
  {
    // A new read: its records may arrive while the start call still waits for the reader.
    platform::MutexLock lock(mutex_);
    beginRead();
    read_.started = true;
  }
  // "checkCardTimeout" must be there, but the reader always waits its own 60 seconds for a card.
  const uint32_t rc = duvDeviceController().device_startTransaction(input->amount, 0.0, input->transactionType,
                                                                     kReaderTimeoutSeconds, std::nullopt, false, true);
  actOnStartCode(rc, withTxnData);
}

void TransactionControllerCRVN::actOnStartCode(uint32_t rc, const platform::Dictionary& d) {
  if (rc == duv::kRcSuccess) {
    uint64_t readId = 0;
    {
      platform::MutexLock lock(mutex_);
      readId = read_.id;
    }
    armCardWaitTimeout(readId);
    report([](TransactionControlCRVNDelegate& dg) { dg.didWait(kCheckCardModeAll); });
    return;
  }
  const StartFailure* failure = nullptr;
  for (const auto& row : kStartFailures) {
    if (row.code == rc) failure = &row;
  }
  const std::string message =
      failure != nullptr ? std::string(failure->message) : kUnknownStartError + CRVNConsoleText::codeText(rc);
  report([&](TransactionControlCRVNDelegate& dg) { dg.didReceiveMessage(message); });
  if (rc == duv::kRcDisconnected && endReset()) {
    // The link is the one a reset for an earlier read cut, and it has not come back: this read is no restart of
    // that one, and the cut link is the application's news now. The search ends as a hang-up ends it, and the loss
    // is told once, before the read ends.
    platform::Console::log("\nMorvask: Reader reset given up: its link is not back\n");
    bindFacade();
    (void)duvDeviceController().device_disableBLEDeviceSearch();
    duvDeviceController().device_disconnectBLE();
  }
  // A start that failed for good ends the read at once, after its text: nothing of the reader will end it.
  const auto failRead = [this] {
    uint64_t readId = 0;
    {
      platform::MutexLock lock(mutex_);
      readId = read_.id;
    }
    reportResult(readId, kTxnResultDeviceError);
  };
  // The reset restarts the Bluetooth LE link: a reader on the jack has none to restart, and no reconnection would
  // ever restart its read (a search for any reader in range might link another one).
  const bool onJack = DeviceControllerCRVN::sharedInstance().detectConnectionType() ==
                      DeviceControllerCRVN::ConnectMode::devConnection_Audio;
  if (failure == nullptr || !failure->resets || onJack) {
    failRead();
    return;
  }
  if (connectRetries_ >= kMaxResets) {
    connectRetries_ = 0;
    failRead();
    return;
  }
  bindFacade();
  (void)duvDeviceController().device_cancelTransaction();
  ++connectRetries_;
  transReset(d);
}

void TransactionControllerCRVN::transReset(const platform::Dictionary& withTxnData) {
  {
    platform::MutexLock lock(mutex_);
    currentTxnData_ = withTxnData;
  }
  resetPending_ = true;
  bindFacade();
  (void)duvDeviceController().device_disableBLEDeviceSearch();
  resetCutting_ = true;
  duvDeviceController().device_disconnectBLE();
  resetCutting_ = false;
  const std::string uuid = DeviceControllerCRVN::sharedInstance().sharedUUID();
  bindFacade();
  const auto identifier = platform::ble::UUID::fromString(uuid);
  platform::Console::log("\nMorvask: Starting Connect via Search Device... \n");
  (void)duvDeviceController().device_enableBLEDeviceSearch(identifier);
}

void TransactionControllerCRVN::giveUpReset() { (void)endReset(); }

bool TransactionControllerCRVN::endReset() {
  if (!resetPending_.exchange(false)) return false;
  connectRetries_ = 0;
  return true;
}

void TransactionControllerCRVN::linkLostDuringReset() {
  uint64_t readId = 0;
  {
    platform::MutexLock lock(mutex_);
    if (!read_.started || read_.resultReported) return;
    readId = read_.id;
  }
  reportResult(readId, kTxnResultDeviceError);
}

void TransactionControllerCRVN::deviceConnected() {
  platform::Console::log("\nMorvask: Device Connected - Returning... \n");
  // Only the reconnection after this controller's own reset restarts the read; a replayed or unrelated
  // connection must not start a payment nobody asked for.
  if (!resetPending_.exchange(false)) return;
  doCardReaderTransaction(currentTxnData());
}

void TransactionControllerCRVN::jackLinked() {
  platform::Dictionary txnData;
  {
    platform::MutexLock lock(mutex_);
    if (!read_.waitingForLink || read_.resultReported) return;
    read_.waitingForLink = false;
    txnData = currentTxnData_;
  }
  platform::Console::log("\nMorvask: Jack reader linked - starting the waiting card read\n");
  doCardReaderTransaction(txnData);
}

void TransactionControllerCRVN::jackLinkFailed() {
  uint64_t readId = 0;
  {
    platform::MutexLock lock(mutex_);
    if (!read_.waitingForLink) return;
    read_.waitingForLink = false;
    readId = read_.id;
  }
  reportResult(readId, kTxnResultDeviceError);
}

void TransactionControllerCRVN::deviceDisconnected() {
  // The link drop of this controller's own reset is expected; any other one is the device controller's news.
  if (resetCutting_.load()) return;
  DeviceControllerCRVN::sharedInstance().deviceDisconnected();
}

void TransactionControllerCRVN::watchLifecycle() {
  if (lifecycleWatched_.exchange(true)) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  backgroundObserver_ = platform::ObserverToken(
      center, center.addObserver(platform::app::UIApplicationDidEnterBackgroundNotification,
                                 [](const platform::Notification&) { sharedInstance().applicationDidEnterBackground(); }));
  foregroundObserver_ = platform::ObserverToken(
      center, center.addObserver(platform::app::UIApplicationWillEnterForegroundNotification,
                                 [](const platform::Notification&) { sharedInstance().applicationWillEnterForeground(); }));
}

void TransactionControllerCRVN::applicationDidEnterBackground() {
  const uint64_t stamp = ++backgroundStamp_;
  uint64_t readId = 0;
  {
    platform::MutexLock lock(mutex_);
    if (!read_.started || read_.resultReported) return;
    readId = read_.id;
  }
  // Only the jack's reader lives on the phone's audio; a Bluetooth LE reader reads on in the background.
  bindFacade();
  if (!duvDeviceController().device_isAudioReaderConnected()) return;
  platform::mainQueue().asyncAfter(kAudioBackgroundWait, [this, stamp, readId] {
    if (backgroundStamp_.load() != stamp) return;  // the application came back in time
    {
      platform::MutexLock lock(mutex_);
      if (read_.id != readId || read_.resultReported) return;
    }
    platform::Console::log("\nMorvask: Audio stopped in the background - Device Error\n");
    bindFacade();
    (void)duvDeviceController().device_cancelTransaction();
    report([](TransactionControlCRVNDelegate& d) {
      d.didReturnTxnError(kErrorAudioBackgroundTimeout, "ErrorType_AudioBackgroundTimeout");
    });
    reportResult(readId, kTxnResultDeviceError);
  });
}

void TransactionControllerCRVN::applicationWillEnterForeground() { ++backgroundStamp_; }

void TransactionControllerCRVN::deviceMessage(const std::string& message) {
  platform::Console::log("Corvane EMV Msg: " + message);
  report([&](TransactionControlCRVNDelegate& d) { d.didReceiveMessage(message); });
}

void TransactionControllerCRVN::doPinEntry(const platform::Dictionary& pinData) { (void)pinData; }

void TransactionControllerCRVN::doCardConfirm(bool confirmed) { (void)confirmed; }

void TransactionControllerCRVN::loadDynamicTransactionDriver() {
  platform::Console::log("Transaction Controller Loaded for: CRVN");
}

// ---- the online step ----

void TransactionControllerCRVN::doSendHostEMVResponse(const platform::Dictionary& hostEMVData) {
  bindFacade();
  platform::Console::log("\nMorvask: Starting SendHostEMVResponse\n");
  const auto hostTags = DUVUtility::DICTotTLV(hostEMVData);
  uint64_t readId = 0;
  {
    // The final record may come while the completion call still waits for its reply.
    platform::MutexLock lock(mutex_);
    read_.awaitingFinal = true;
    read_.completionReturned = false;
    read_.finalResult.reset();
    readId = read_.id;
  }
  const uint32_t rc = duvDeviceController().emv_completeOnlineEMVTransaction(true, hostTags);
  // The completion's code says only that the reader took the answer (0 also when it never replied): a refusal
  // is a decline at once, an acceptance waits for the reader's own decision. A reader gone or silent is a device
  // error, as a silent final record is: a decline would read as the host's.
  if (!completionAccepted(rc)) {
    platform::Console::log("\nMorvask: Host response not completed - Code: " + CRVNConsoleText::codeText(rc) + "\n");
    reportResult(readId, readerUnreachable(rc) ? kTxnResultDeviceError : kTxnResultDeclined);
    return;
  }
  std::optional<int64_t> decided;
  {
    platform::MutexLock lock(mutex_);
    if (read_.id != readId) return;
    read_.completionReturned = true;
    decided = read_.finalResult;
  }
  if (decided) {
    reportResult(readId, *decided);
  } else {
    armFinalRecordTimeout(readId);
  }
}

void TransactionControllerCRVN::armFinalRecordTimeout(uint64_t readId) {
  platform::mainQueue().asyncAfter(std::chrono::seconds(kReaderTimeoutSeconds), [this, readId] {
    bool stillWaiting = false;
    {
      platform::MutexLock lock(mutex_);
      stillWaiting = read_.id == readId && read_.awaitingFinal && !read_.resultReported;
    }
    if (!stillWaiting) return;
    // The reader went silent after the host's answer: nothing says the card or the reader declined, and a decline
    // would read as the host's. The application voids the posted sale on any end but an approval.
    platform::Console::log("\nMorvask: No final record from the reader - Device Error\n");
    reportResult(readId, kTxnResultDeviceError);
  });
}

void TransactionControllerCRVN::armCardWaitTimeout(uint64_t readId) {
  platform::mainQueue().asyncAfter(std::chrono::seconds(kReaderTimeoutSeconds) + kCardWaitGrace, [this, readId] {
    bool noCard = false;
    {
      platform::MutexLock lock(mutex_);
      noCard = read_.id == readId && !read_.cardRead && !read_.onlineRequested && !read_.resultReported;
    }
    if (!noCard) return;
    platform::Console::log("\nMorvask: No card within the reader's wait - Timeout\n");
    bindFacade();
    (void)duvDeviceController().device_cancelTransaction();
    reportResult(readId, kTxnResultTimeout);
  });
}

void TransactionControllerCRVN::reportResult(uint64_t readId, int64_t result) {
  {
    platform::MutexLock lock(mutex_);
    if (read_.id != readId || read_.resultReported) return;
    read_.resultReported = true;
    read_.awaitingFinal = false;
  }
  report([&](TransactionControlCRVNDelegate& d) { d.didReturnTxnResult(result); });
}

// ---- TLV ----

std::optional<platform::Dictionary> TransactionControllerCRVN::doDecodeTLV(const std::string& tlv) {
  bindFacade();
  const auto bytes = DUVUtility::hexToData(tlv);
  if (!bytes) return std::nullopt;
  platform::Dictionary tags = DUVUtility::TLVtoDICT(*bytes);
  if (tags.empty()) return std::nullopt;
  return tags;
}

std::optional<std::string> TransactionControllerCRVN::doEncodeTLV(const platform::Dictionary& tagsNvalues) {
  platform::Console::log("Started doEncodeTLV: (Dict to String)");
  bindFacade();
  const auto bytes = DUVUtility::DICTotTLV(tagsNvalues);
  if (!bytes) return std::string();
  return DUVUtility::dataToHexString(*bytes);
}

}  // namespace morvask
