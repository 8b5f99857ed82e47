/*
 * Sorts the SDK's callbacks between the two process-wide controllers. Scan, link and card-read
 * events have a fixed receiver, while device information and errors are sorted by what each
 * controller is waiting for at that moment. The one piece of state kept here is the last caller,
 * which install records and onError falls back on when nobody is waiting.
 */
#include "drivers/halvek/adapter/HVEventRouter.h"

#include <algorithm>
#include <array>

#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/HVLinkErrors.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"

namespace drennik {

namespace {

// What implements() answers from: a callback overridden below but left out of this list would be
// reported as not implemented.
constexpr std::array kRouted = {HVDelegateMethod::onBTReturnScanResults,
                                HVDelegateMethod::onBTConnected,
                                HVDelegateMethod::onBTScanTimeout,
                                HVDelegateMethod::onBTConnectTimeout,
                                HVDelegateMethod::onRequestEnableBluetoothInSettings,
                                HVDelegateMethod::onBTDisconnected,
                                HVDelegateMethod::onWaitingForCard,
                                HVDelegateMethod::onRequestDisplayText,
                                HVDelegateMethod::onReturnCheckCardResult,
                                HVDelegateMethod::onRequestFinalConfirm,
                                HVDelegateMethod::onRequestOnlineProcess,
                                HVDelegateMethod::onReturnBatchData,
                                HVDelegateMethod::onReturnTransactionResult,
                                HVDelegateMethod::onReturnCancelCheckCardResult,
                                HVDelegateMethod::onReturnDeviceInfo,
                                HVDelegateMethod::onError};

DeviceControllerHALVEK& device() { return DeviceControllerHALVEK::sharedInstance(); }
// Fetched anew for each event, because sharedInstance also drops a read left over from an earlier
// world before the event reaches it.
TransactionControllerHALVEK& transaction() { return TransactionControllerHALVEK::sharedInstance(); }

}  // namespace

const std::shared_ptr<HVEventRouter>& HVEventRouter::shared() {
  // The pointer itself is leaked on purpose: its strong count never reaches zero, not even during
  // static destruction, so a weak reference to the router cannot expire.
  static const auto* const router = new std::shared_ptr<HVEventRouter>(std::make_shared<HVEventRouter>());
  return *router;
}

void HVEventRouter::install(HVDeviceControllerPort& facade, Caller caller) {
  // Recorded before the facade is called, so an error raised from within that call already finds
  // the right adapter.
  shared()->lastCaller_ = caller;
  facade.setDelegate(shared());
}

bool HVEventRouter::implements(HVDelegateMethod method) const {
  return std::find(kRouted.begin(), kRouted.end(), method) != kRouted.end();
}

void HVEventRouter::onBTReturnScanResults(const platform::Array& foundDevices) {
  device().onBTReturnScanResults(foundDevices);
}
void HVEventRouter::onBTConnected(const platform::Value& d) {
  device().onBTConnected(d);
  // The link's start-up was the SDK's own command: a read it refused as busy meanwhile can go now.
  transaction().sdkFreed();
}
void HVEventRouter::onBTScanTimeout() { device().onBTScanTimeout(); }
void HVEventRouter::onBTConnectTimeout() { device().onBTConnectTimeout(); }
void HVEventRouter::onRequestEnableBluetoothInSettings() { device().onRequestEnableBluetoothInSettings(); }
// The device controller reports the loss and ends the read it cut short.
void HVEventRouter::onBTDisconnected() { device().onBTDisconnected(); }

// The card-read events need no sdkFreed afterwards: their handlers clear the busy mark and send
// whatever waits themselves.
void HVEventRouter::onWaitingForCard(HVDeviceCheckCardMode m) { transaction().onWaitingForCard(m); }
void HVEventRouter::onRequestDisplayText(HVDeviceDisplayText t) { transaction().onRequestDisplayText(t); }
void HVEventRouter::onReturnCheckCardResult(HVDeviceCheckCardResult r, const platform::Dictionary& cardData) {
  transaction().onReturnCheckCardResult(r, cardData);
}
void HVEventRouter::onRequestFinalConfirm() { transaction().onRequestFinalConfirm(); }
void HVEventRouter::onRequestOnlineProcess(const std::string& tlv) { transaction().onRequestOnlineProcess(tlv); }
void HVEventRouter::onReturnBatchData(const std::string& tlv) { transaction().onReturnBatchData(tlv); }
void HVEventRouter::onReturnTransactionResult(HVDeviceTransactionResult r) {
  transaction().onReturnTransactionResult(r);
}
void HVEventRouter::onReturnCancelCheckCardResult(bool ok) { transaction().onReturnCancelCheckCardResult(ok); }

void HVEventRouter::onReturnDeviceInfo(const platform::Dictionary& deviceInfo) {
  // Asked before anything is handed on, since the read's own handler moves it out of the checking
  // state and the answer would then be false.
  const bool readsIt = transaction().awaitsDeviceInfo();
  // Status calls that wait hear the reader's device information whoever asked for it.
  device().deviceInfoArrived(deviceInfo, !readsIt);
  if (readsIt) {
    transaction().onReturnDeviceInfo(deviceInfo);
  } else {
    transaction().sdkFreed();
  }
}

void HVEventRouter::onError(HVDeviceErrorType errorType, const std::string& errorMessage) {
  if (device().startUpGaveUp(errorType)) {
    // The connect has its answer; the error is passed on only to a read or a status call that waited on the reader.
    if (transaction().readUnderWay()) {
      // No sdkFreed here: the handler either clears the busy mark itself or keeps a refused
      // command for the SDK's next callback.
      transaction().onError(errorType, errorMessage);
      return;
    }
    if (device().statusCallOut()) device().onError(errorType, errorMessage);
    transaction().sdkFreed();
    return;
  }
  const bool linkError = isLinkError(errorType);
  // For example, PairingError during a read goes to the device controller, being a link error.
  // CommError goes to the read if one is under way; with no read but a status call out it goes to
  // the device controller, and with neither it follows lastCaller_.
  const bool toRead = !linkError && (transaction().readUnderWay() ||
                                     (!device().statusCallOut() && lastCaller_ == Caller::transaction));
  if (toRead) {
    transaction().onError(errorType, errorMessage);
    return;
  }
  device().onError(errorType, errorMessage);
  // Does nothing while a command of the transaction controller is still out, so another caller's
  // error cannot release a running read's command early.
  transaction().sdkFreed();
}

}  // namespace drennik
