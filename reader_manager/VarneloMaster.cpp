// The card-read facade: object, driver binding, card-read start and the simple event relays.
#include "reader_manager/VarneloMaster.h"

#include <chrono>
#include <mutex>

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloTransactionData.h"

using platform::Console;
using Attr = VarneloSharedAttr;

VarneloMaster::VarneloMaster() : varneloRDRMgr(VarneloRDRMgr::sharedInstance()) {}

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

  const auto loaded = pDeviceLoader.loadCardReaderDriver(manfg);
  {
    std::lock_guard lock(mutex_);
    bindPair(loaded);
    selectedDeviceMode = posMode;
    gatewayDict = platform::Dictionary{
        {"total", withTotalAmt}, {"currency", withCurrency}, {"tax", withTax}, {"tip", withTip}};
  }
  doVerifyDeviceStartProcess();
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
  onMain([this, forTxn] { handleDeviceInfo(forTxn); });
}

void VarneloMaster::handleDeviceInfo(const std::optional<platform::Dictionary>& forTxn) {
  {
    // A reader that reports no device information is taken as one that reports nothing in particular.
    std::lock_guard lock(mutex_);
    connectedDeviceInfo = forTxn.value_or(platform::Dictionary{});
  }
  if (varneloRDRMgr.userDefaults().boolForKey(Attr::bluetoothReaderAvailableKey) ||
      varneloRDRMgr.isAudioReaderConnected()) {
    doCardProcessing();
    return;
  }
  if (auto d = delegate()) {
    d->didReceiveCardReaderIssue("Card Reader Not Ready");
    Console::log("Using Current Callback - didReceiveCardReaderIssue");
  } else {
    Console::log("Using Deprecated Callback - didReceiveCardIssue");
  }
}

void VarneloMaster::didReturnNoDeviceInfo() {
  onMain([this] { doCardProcessing(); });
}

void VarneloMaster::doCardProcessing() {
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

  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) {
    driver.halvek->doCardReaderTransaction(txnData);
  } else if (driver.corvane != nullptr) {
    driver.corvane->doCardReaderTransaction(txnData);
  }
}

void VarneloMaster::didWait(int64_t checkCardMode) {
  onMain([this, checkCardMode] {
    // A mode outside the vocabulary is reported as unknown rather than dropped.
    const auto mode =
        Attr::VarneloDeviceModeFromRaw(checkCardMode).value_or(Attr::VarneloDeviceMode::cardDeviceMode_Unknown);
    if (auto d = delegate()) d->didReceiveReaderModeUpdate(mode);
  });
}

void VarneloMaster::didReceiveMessage(const std::string& deviceMessage) {
  onMain([this, deviceMessage] {
    if (auto d = delegate()) d->didReceiveMessageToDisplay(deviceMessage);
  });
}

void VarneloMaster::didReturnSevereError(const std::string& errorMsg) {
  onMain([this, errorMsg] {
    if (auto d = delegate()) d->didReceiveCardReaderIssue(errorMsg);
  });
}

std::string VarneloMaster::doDetermineCardType(const std::string& maskedPAN) const {
  return VarneloCardBrand::determine(maskedPAN);
}
