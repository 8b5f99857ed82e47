// The card-read facade: object, driver binding, card-read start and the simple event relays.
#include "reader_manager/VarneloMaster.h"

#include <chrono>
#include <mutex>

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "platform/core/World.h"
#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloTransactionData.h"
#include "reader_manager/VarneloTxnOutcome.h"

using platform::Console;
using Attr = VarneloSharedAttr;

namespace {
// The results of reads the reader never finished.
constexpr int64_t kResultCanceled =
    static_cast<int64_t>(Attr::VarneloHALVEKTransactionResult::devTransactionResult_Canceled);
constexpr int64_t kResultDeviceError =
    static_cast<int64_t>(Attr::VarneloHALVEKTransactionResult::devTransactionResult_DeviceError);
constexpr int64_t kResultTimeout = static_cast<int64_t>(Attr::VarneloHALVEKTransactionResult::devTransactionResult_Timeout);
}  // namespace

VarneloMaster::VarneloMaster() : varneloRDRMgr(VarneloRDRMgr::sharedInstance()), world_(platform::currentWorld()) {}

void VarneloMaster::followWorld() {
  platform::followWorld(world_, [this] { forgetRead(); });
}

void VarneloMaster::forgetRead() {
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = readPhase_ != ReadPhase::idle && readPhase_ != ReadPhase::ended;
    // Ended, not idle: a late event of that read (a report queued before its world ended) finds no read of its own
    // and is dropped, where an idle object would pass it through.
    if (readPhase_ != ReadPhase::idle) readPhase_ = ReadPhase::ended;
    ++deadlineStamp_;
    gatewayDict.clear();
    connectedDeviceInfo.clear();
    selectedDeviceMode.reset();
  }
  if (open) Console::log("Varnelo: Card read ends - its world ended");
}

VarneloMaster& VarneloMaster::sharedInstance() {
  // Held by a shared pointer so that drivers can hold it strongly as their delegate.
  static const std::shared_ptr<VarneloMaster> instance(new VarneloMaster());
  return *instance;
}

std::shared_ptr<VarneloMasterDelegate> VarneloMaster::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void VarneloMaster::setDelegate(std::shared_ptr<VarneloMasterDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    std::swap(delegate_, delegate);
  }
  // The replaced delegate is released here, outside the lock: its destructor may call back into this object.
}

platform::Dictionary VarneloMaster::gatewayData() const {
  std::lock_guard lock(mutex_);
  return gatewayDict;
}

void VarneloMaster::resetForTesting() {
  setDelegate(nullptr);
  std::lock_guard lock(mutex_);
  gatewayDict.clear();
  transactionControllerHALVEK = nullptr;
  deviceControllerHALVEK = nullptr;
  transactionControllerCRVN = nullptr;
  deviceControllerCRVN = nullptr;
  connectedDeviceInfo.clear();
  selectedDeviceMode.reset();
  readPhase_ = ReadPhase::idle;
  readOnJack_ = false;
  readOnBluetooth_ = true;
  // The identity counts on: an event or a deadline of a read from before is never taken for a later read's.
  ++readId_;
  ++deadlineStamp_;
}

VarneloMaster::ReadId VarneloMaster::currentRead() {
  followWorld();
  std::lock_guard lock(mutex_);
  return readId_;
}

VarneloMaster::ReadPhase VarneloMaster::phase() {
  followWorld();
  std::lock_guard lock(mutex_);
  return readPhase_;
}

bool VarneloMaster::forRead(ReadId id, ReadPhase from, ReadPhase to) {
  followWorld();
  std::lock_guard lock(mutex_);
  return readPhase_ == ReadPhase::idle || (id == readId_ && readPhase_ >= from && readPhase_ <= to);
}

bool VarneloMaster::stepOf(ReadId id, ReadPhase from, ReadPhase to) {
  if (!forRead(id, from, to)) return false;
  armDeadline(id);
  return true;
}

VarneloMaster::ReadPhase VarneloMaster::firstDriverPhase() const {
  std::lock_guard lock(mutex_);
  const bool corvane = transactionControllerHALVEK == nullptr && transactionControllerCRVN != nullptr;
  return corvane ? ReadPhase::started : ReadPhase::verifying;
}

void VarneloMaster::setPhase(ReadId id, ReadPhase phase) {
  std::lock_guard lock(mutex_);
  if (readPhase_ != ReadPhase::idle && id == readId_ && readPhase_ != ReadPhase::ended) readPhase_ = phase;
}

void VarneloMaster::armDeadline(ReadId id) {
  uint64_t stamp = 0;
  {
    std::lock_guard lock(mutex_);
    if (readPhase_ == ReadPhase::idle || id != readId_) return;
    stamp = ++deadlineStamp_;
  }
  // A reader that goes quiet, or talks without making sense, would leave the read open for ever: the deadline ends
  // it, whatever the driver remembers.
  platform::mainQueue().asyncAfter(kReadDeadline, [this, id, stamp] {
    {
      std::lock_guard lock(mutex_);
      if (stamp != deadlineStamp_) return;
    }
    (void)endRead(id, ReadPhase::verifying, ReadPhase::hostAnswered, kResultTimeout, "no step within its deadline");
  });
}

bool VarneloMaster::endRead(ReadId id, ReadPhase from, ReadPhase to, const char* why,
                            const std::function<void()>& tell) {
  followWorld();
  {
    std::lock_guard lock(mutex_);
    if (readPhase_ == ReadPhase::idle) {
      // No read of this object: the event passes through as it comes.
    } else {
      if (id != readId_ || readPhase_ < from || readPhase_ > to) return false;
      // Ended before anyone hears of it: a new read started from inside the notice is a read of its own.
      readPhase_ = ReadPhase::ended;
      ++deadlineStamp_;
    }
  }
  Console::log(std::string("Varnelo: Card read ends - ") + why);
  tell();
  return true;
}

bool VarneloMaster::endRead(ReadId id, ReadPhase from, ReadPhase to, int64_t txnResult, const char* why) {
  const VarneloTxnOutcome outcome = VarneloTxnOutcome::forResult(txnResult);
  return endRead(id, from, to, why, [this, outcome] {
    Console::log("Varnelo: Card read result - " + outcome.transactionMsg.value_or("-"));
    if (auto d = delegate()) d->didCompleteEMVCardTransaction(outcome.successful, outcome.transactionMsg);
  });
}

void VarneloMaster::readerLinkLost(ReaderLink link) {
  followWorld();
  ReadId id = 0;
  {
    std::lock_guard lock(mutex_);
    // A loss ends only a read on that link: a Bluetooth reader given up before a read on the jack reports its
    // link gone late, during that read.
    if (link == ReaderLink::jack && !readOnJack_) return;
    if (link == ReaderLink::bluetooth && !readOnBluetooth_) return;
    // A link lost before any read has nothing to end: the application heard of the loss, and no read of its own.
    if (readPhase_ == ReadPhase::idle) return;
    id = readId_;
  }
  onMain([this, id] {
    (void)endRead(id, ReadPhase::verifying, ReadPhase::hostAnswered, kResultDeviceError, "reader link lost");
  });
}

void VarneloMaster::onMain(std::function<void()> work) {
  if (platform::isMainThread()) {
    work();
  } else {
    platform::mainQueue().async(std::move(work));
  }
}

void VarneloMaster::bindPair(const PDeviceLoader::LoadedDriver& loaded) {
  PDeviceLoader::bind(loaded, {deviceControllerHALVEK, transactionControllerHALVEK, deviceControllerCRVN,
                               transactionControllerCRVN});
}

VarneloMaster::BoundDriver VarneloMaster::bindDriver() {
  BoundDriver driver;
  {
    std::lock_guard lock(mutex_);
    if (transactionControllerHALVEK != nullptr) {
      driver.halvek = transactionControllerHALVEK;
    } else {
      driver.corvane = transactionControllerCRVN;
    }
  }
  // The delegate set last receives the driver's events, so install this object right before every call.
  if (driver.halvek != nullptr) {
    driver.halvek->setDelegate(shared_from_this());
  } else if (driver.corvane != nullptr) {
    driver.corvane->setDelegate(shared_from_this());
  }
  return driver;
}

void VarneloMaster::doReadCard(double withTotalAmt, double withTax, double withTip, const std::string& withCurrency,
                               const std::string& withURL, Attr::VarneloDeviceMode posMode) {
  doReadCard(withTotalAmt, withTax, withTip, withCurrency, withURL, posMode,
             Attr::VarneloSupportedReaders::reader_HALVEK);
}

void VarneloMaster::doReadCard(double withTotalAmt, double withTax, double withTip, const std::string& withCurrency,
                               const std::string& /*withURL*/, Attr::VarneloDeviceMode posMode,
                               std::optional<Attr::VarneloSupportedReaders> forDevice) {
  const auto manfg = forDevice.value_or(Attr::VarneloSupportedReaders::reader_HALVEK);
  Console::log("\nVarnelo: Starting doReadCard - Manfg: " + Attr::rawValue(manfg) + " \n");

  // A reader must never be handed an amount it cannot show or that no card read can mean; tax and tip travel to
  // the sale, so they too must be whole cents.
  const char* refusal = !VarneloTransactionData::isAcceptableAmount(withTotalAmt) ? "Invalid Transaction Amount"
                        : !VarneloTransactionData::isAcceptableSurcharge(withTax) ? "Invalid Tax Amount"
                        : !VarneloTransactionData::isAcceptableSurcharge(withTip) ? "Invalid Tip Amount"
                                                                                   : nullptr;
  if (refusal != nullptr) {
    Console::log(std::string("Varnelo: Card read refused - ") + refusal);
    if (auto d = delegate()) d->didReceiveCardReaderIssue(refusal);
    return;
  }

  // The read under way, if any, ends first: whatever step it had reached, the application hears it end before
  // anything of the new read, and a sale posted for it is voided on that result.
  const ReadId replaced = currentRead();
  const bool replacedUnderWay = phase() != ReadPhase::idle && phase() != ReadPhase::ended;
  if (phase() != ReadPhase::idle) {
    (void)endRead(replaced, ReadPhase::verifying, ReadPhase::hostAnswered, kResultCanceled,
                  "replaced by a new card read");
  }

  const auto loaded = pDeviceLoader.loadCardReaderDriver(manfg);
  const bool onJack = varneloRDRMgr.userDefaults().boolForKey(Attr::audioReaderAvailableKey);
  // A Corvane reader on the jack reports its link as a Bluetooth one: with both flags, either loss ends the read.
  const bool onBluetooth = varneloRDRMgr.userDefaults().boolForKey(Attr::bluetoothReaderAvailableKey) || !onJack;
  ReadId id = 0;
  BoundDriver left;
  {
    std::lock_guard lock(mutex_);
    // The application may have started another read from inside the replaced read's result: that one stands.
    if (readId_ != replaced || (readPhase_ != ReadPhase::idle && readPhase_ != ReadPhase::ended)) return;
    id = ++readId_;
    readPhase_ = ReadPhase::verifying;
    repeatedOnlineRequestLogged_ = false;
    readOnJack_ = onJack;
    readOnBluetooth_ = onBluetooth;
    const BoundDriver before{transactionControllerHALVEK, transactionControllerCRVN};
    bindPair(loaded);
    if (before.halvek != transactionControllerHALVEK) left.halvek = before.halvek;
    if (before.corvane != transactionControllerCRVN) left.corvane = before.corvane;
    selectedDeviceMode = posMode;
    gatewayDict = platform::Dictionary{
        {"total", withTotalAmt}, {"currency", withCurrency}, {"tax", withTax}, {"tip", withTip}};
  }
  leaveMaker(left, replacedUnderWay);
  armDeadline(id);
  doVerifyDeviceStartProcess();
}

void VarneloMaster::leaveMaker(const BoundDriver& left, bool stopRead) {
  // First unheard, then stopped: nothing of the old read, the answer to its stop included, reaches the new one.
  if (left.halvek != nullptr) {
    left.halvek->setDelegate(nullptr);
    if (stopRead) left.halvek->stopCardRead();
  }
  if (left.corvane != nullptr) {
    left.corvane->setDelegate(nullptr);
    if (stopRead) left.corvane->stopCardRead();
  }
}

void VarneloMaster::doVerifyDeviceStartProcess() {
  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) {
    driver.halvek->doVerifyDeviceStartProcess();
  } else if (driver.corvane != nullptr) {
    driver.corvane->doVerifyDeviceStartProcess();
  }
}

void VarneloMaster::didReturnDeviceInfo(const std::optional<platform::Dictionary>& forTxn) {
  onMain([this, forTxn, id = currentRead()] {
    // Device information starts only a read that waits for it.
    if (!stepOf(id, ReadPhase::verifying, ReadPhase::verifying)) {
      Console::log("Varnelo: Device information while no card read waits for it - ignored");
      return;
    }
    handleDeviceInfo(id, forTxn);
  });
}

void VarneloMaster::handleDeviceInfo(ReadId id, const std::optional<platform::Dictionary>& forTxn) {
  {
    // A reader that reports no device information is taken as one that reports nothing in particular.
    std::lock_guard lock(mutex_);
    connectedDeviceInfo = forTxn.value_or(platform::Dictionary{});
  }
  startWhenReady(id);
}

void VarneloMaster::startWhenReady(ReadId id) {
  if (varneloRDRMgr.userDefaults().boolForKey(Attr::bluetoothReaderAvailableKey) ||
      varneloRDRMgr.isAudioReaderConnected()) {
    doCardProcessing(id);
    return;
  }
  (void)endRead(id, ReadPhase::verifying, ReadPhase::verifying, "reader not ready", [this] {
    if (auto d = delegate()) {
      d->didReceiveCardReaderIssue("Card Reader Not Ready");
      Console::log("Using Current Callback - didReceiveCardReaderIssue");
    } else {
      Console::log("Using Deprecated Callback - didReceiveCardIssue");
    }
  });
}

void VarneloMaster::didReturnNoDeviceInfo() {
  // Always a turn of the main queue of its own, even when told on the main thread from inside doReadCard: the
  // Corvane start waits for its reader's answers (seconds each against a silent reader), and the application's
  // doReadCard returns before any of them. A read replaced or stopped before this turn comes is not started.
  platform::mainQueue().async([this, id = currentRead()] {
    if (!stepOf(id, ReadPhase::verifying, ReadPhase::verifying)) {
      Console::log("Varnelo: Device information while no card read waits for it - ignored");
      return;
    }
    // The Corvane driver asks nothing of its reader here, and with no reader connected it could only report its
    // failed start as a message: the read would wait for its deadline. It is refused at once, as a HALVEK one is.
    startWhenReady(id);
  });
}

void VarneloMaster::doCardProcessing(ReadId id) {
  Console::log("\nVarnelo: Starting Actual Card Processing with Transaction Data\n");
  std::optional<Attr::VarneloDeviceMode> mode;
  platform::Dictionary deviceInfo;
  platform::Dictionary gateway;
  {
    std::lock_guard lock(mutex_);
    mode = selectedDeviceMode;
    deviceInfo = connectedDeviceInfo;
    gateway = gatewayDict;
  }
  Console::log("selectedDeviceMode: " + (mode ? Attr::caseName(*mode) : std::string("nil")));
  const platform::Dictionary txnData = VarneloTransactionData::build(
      mode, deviceInfo, gateway, std::chrono::floor<platform::dates::Date::duration>(platform::wallNow()));
  for (const std::string& line : VarneloTransactionData::startBlock(txnData)) Console::log(line);

  // Started before the driver is called: the Corvane driver reports the whole read inside the call.
  setPhase(id, ReadPhase::started);
  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) {
    driver.halvek->doCardReaderTransaction(txnData);
  } else if (driver.corvane != nullptr) {
    driver.corvane->doCardReaderTransaction(txnData);
  }
}

void VarneloMaster::didWait(int64_t checkCardMode) {
  onMain([this, checkCardMode, id = currentRead()] {
    if (!stepOf(id, firstDriverPhase(), ReadPhase::hostAnswered)) return;
    // A mode outside the vocabulary is reported as unknown rather than dropped.
    const auto mode =
        Attr::VarneloDeviceModeFromRaw(checkCardMode).value_or(Attr::VarneloDeviceMode::cardDeviceMode_Unknown);
    if (auto d = delegate()) d->didReceiveReaderModeUpdate(mode);
  });
}

void VarneloMaster::didReceiveMessage(const std::string& deviceMessage) {
  onMain([this, deviceMessage, id = currentRead()] {
    // A prompt is a step of the read under way: a reader still talking to its customer is not a silent one. The
    // text is shown whether or not a read is under way, as it always was.
    (void)stepOf(id, ReadPhase::verifying, ReadPhase::hostAnswered);
    if (auto d = delegate()) d->didReceiveMessageToDisplay(deviceMessage);
  });
}

void VarneloMaster::didReturnSevereError(const std::string& errorMsg) {
  onMain([this, errorMsg, id = currentRead()] {
    // The driver gives the read up: the notice is its end.
    const bool ended = endRead(id, firstDriverPhase(), ReadPhase::hostAnswered, "severe error", [this, errorMsg] {
      if (auto d = delegate()) d->didReceiveCardReaderIssue(errorMsg);
    });
    if (!ended) Console::log("Varnelo: Severe error after the card read ended - " + errorMsg);
  });
}

std::string VarneloMaster::doDetermineCardType(const std::string& maskedPAN) const {
  return VarneloCardBrand::determine(maskedPAN);
}
