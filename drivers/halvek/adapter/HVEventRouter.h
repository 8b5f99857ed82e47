#pragma once
// The one delegate the HALVEK adapters give the SDK facade. The facade keeps a single delegate for the process and
// both adapters talk to the reader through it; if each adapter installed itself, whichever called last would hear
// the reader, so a status call or a connect during a card read would take the read's events, and a read asked while
// a connect is open would take the connect's. The router is installed instead (the same object every time, so
// installing it again changes nothing) and hands each callback to the call it belongs to:
//   - scan results, link made, link lost, scan and connect time-outs, Bluetooth off: the device controller (the
//     connect under way, or the link's news);
//   - the card read's events and the answer to a read's stop: the transaction controller, which tells its read
//     from a replaced one;
//   - device information: the read's device check when one is out, and the status calls waiting for it;
//   - the SDK giving up on a reader silent through its link's start-up: the device controller (the connect waiting
//     for that link fails), and a read or status call that waited on the reader;
//   - any other error: a link's error (a link call refused because the reader is on the other link included) to the
//     device controller; any other to the read while one is under way, else to a status call that waits, else to
//     the adapter that called the facade last (what it asked for failed).
// A callback that answers another caller's command still tells the transaction controller the SDK is free again,
// so a read start the SDK refused as busy goes out then.
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <memory>

#include "drivers/halvek/adapter/HVDeviceControllerPort.h"
#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"

namespace drennik {

class DRENNIK_EXPORT HVEventRouter final : public HVDeviceControllerDelegate {
 public:
  // The process-wide router; never released (the facade holds its delegate weakly).
  static const std::shared_ptr<HVEventRouter>& shared();
  // The adapter about to call the facade.
  enum class Caller { device, transaction };
  // Makes the router the delegate of `facade`, before `caller` calls it.
  static void install(HVDeviceControllerPort& facade, Caller caller);

  bool implements(HVDelegateMethod method) const override;

  void onBTReturnScanResults(const platform::Array& foundDevices) override;
  void onBTConnected(const platform::Value& device) override;
  void onBTScanTimeout() override;
  void onBTConnectTimeout() override;
  void onRequestEnableBluetoothInSettings() override;
  void onBTDisconnected() override;

  void onWaitingForCard(HVDeviceCheckCardMode checkCardMode) override;
  void onRequestDisplayText(HVDeviceDisplayText displayText) override;
  void onReturnCheckCardResult(HVDeviceCheckCardResult result, const platform::Dictionary& cardData) override;
  void onRequestFinalConfirm() override;
  void onRequestOnlineProcess(const std::string& tlv) override;
  void onReturnBatchData(const std::string& tlv) override;
  void onReturnTransactionResult(HVDeviceTransactionResult result) override;
  void onReturnCancelCheckCardResult(bool isSuccess) override;

  void onReturnDeviceInfo(const platform::Dictionary& deviceInfo) override;
  void onError(HVDeviceErrorType errorType, const std::string& errorMessage) override;

 private:
  std::atomic<Caller> lastCaller_{Caller::device};
};

}  // namespace drennik
