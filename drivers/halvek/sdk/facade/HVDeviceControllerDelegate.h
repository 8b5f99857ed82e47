#pragma once
// What the SDK facade reports to the application. Every method is optional: the facade calls one only when
// implements() answers true for it, so a delegate overrides a method and lists it in implements() together.
// All calls arrive on the main queue, in the order the reader's events were raised.
//
// Enumerated arguments are the facade's values (HVDeviceEnums.h); a value the reader did not give arrives as -1,
// one outside the enumeration as its number. Arguments passed "as received" are optional: empty when the
// reader's result did not carry them.
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/facade/HVDeviceEnums.h"
#include "platform/Value.h"

namespace drennik {

class CAPK;

// One enumerator per delegate method. Where two methods share a name, the later one carries its other argument
// labels ("onReturnAmount_currencyCode" is onReturnAmount(amount, currencyCode)).
enum class HVDelegateMethod : int {
  onPowerButtonPressed,
  onDeviceReset,
  onPowerDown,
  onEnterStandbyMode,
  onAudioDevicePlugged,
  onAudioDeviceUnplugged,
  onAudioInterrupted,
  onNoAudioDeviceDetected,
  onBTScanStopped,
  onBTScanTimeout,
  onBTConnectTimeout,
  onBTDisconnected,
  onRequestEnableBluetoothInSettings,
  onBTRequestPairing,
  onUsbConnected,
  onUsbDisconnected,
  onSessionInitialized,
  onSessionReset,
  onRequestTerminalTime,
  onRequestSetAmount,
  onRequestFinalConfirm,
  onRequestClearDisplay,
  onRequestStartEmv,
  onWaitingReprintOrPrintNext,
  onPrintDataEnd,
  onPrintCancelled,
  onDeviceDisplayingPrompt,
  onRequestKeypadResponse,
  onSPoCRequestSetupSecureSession,
  onSPoCAttestationInProgress,
  onSPoCSetupSecureSessionCompleted,
  onDeviceHere,
  onReturnAmountConfirmResult,
  onReturnEnableInputAmountResult,
  onReturnDisableInputAmountResult,
  onReturnCancelCheckCardResult,
  onReturnPowerOffIccResult,
  onReturnUpdateCAPKResult,
  onReturnRemoveCAPKResult,
  onReturnEnableAccountSelectionResult,
  onReturnDisableAccountSelectionResult,
  onBatteryLow,
  onWaitingForCard,
  onReturnTransactionResult,
  onRequestDisplayText,
  onRequestPinEntry_source,
  onReturnUpdateTerminalSettingResult,
  onReturnPrintResult,
  onReturnDisplayPromptResult,
  onRequestOnlineProcess,
  onReturnBatchData,
  onReturnReversalData,
  onReturnCAPKLocation,
  onReturnEmvReport,
  onReturnDeviceInfo,
  onReturnAmount,
  onReturnReadTerminalSettingResult,
  onReturnReadAIDResult,
  onReturnUpdateAIDResult,
  onReturnEmvReportList,
  onBTReturnScanResults,
  onRequestSelectApplication,
  onReturnCAPKList,
  onBTConnected,
  onReturnCAPKDetail,
  onReturnControlLEDResult,
  onReturnEmvCardDataResult,
  onReturnEmvCardNumber,
  onReturnEncryptPinResult,
  onReturnEncryptDataResult,
  onReturnApduResult,
  onReturnNfcDataExchangeResult,
  onReturnReadWiFiSettingsResult,
  onReturnUpdateWiFiSettingsResult,
  onReturnReadGprsSettingsResult,
  onReturnUpdateGprsSettingsResult,
  onReturnInjectSessionKeyResult_data,
  onError,
  onSessionError,
  onSPoCError,
  onReturnPhoneNumber,
  onReturnCheckCardResult,
  onReturnPinEntryResult,
  onReturnNfcDetectCardResult,
  onReturnVASResult,
  onReturnAccountSelectionResult,
  onReturnPowerOnIccResult,
  onRequestPrintData,
  // Called as well, though not declared by the original protocol:
  onReturnFirmwareDebugMessage,
  onReturnKsn,
  onRequestPinEntry,
  onRequestVerifyID,
  onReturnAmount_currencyCode,
  onReturnEmvCardBalance,
  onReturnEmvTransactionLog,
  onReturnEmvLoadLog,
  onReturnMagStripeCardNumber,
  onReturnVirarExchangeApduResult,
  onReturnVirarBatchExchangeApduResult,
  onReturnInjectSessionKeyResult,
  onReturnInjectSessionKeyResult_message,
  onReturnInjectMasterKeyResult,
  onReturnDisableInjectMasterKeyResult,
  onReturnKeyExchangeResult,
  onReturnIntegrityCheckResult,
  onBTReturnScanResults_rssi,
  onReturnPinEntryResult_epb_ksn,
  onPrintDataCancelled,
  onReturnEnableBluetoothByAudioResult,
  onRequestPanConfirm,
  onReturnPanConfirmResult,
  onReturnEchoResult,
  count_
};


inline constexpr int kHVDelegateMethodCount = static_cast<int>(HVDelegateMethod::count_);

class DRENNIK_EXPORT HVDeviceControllerDelegate {
 public:
  virtual ~HVDeviceControllerDelegate();

  // Whether this delegate takes `method`; the facade skips the ones it does not.
  virtual bool implements(HVDelegateMethod /*method*/) const { return false; }

  virtual void onPowerButtonPressed() {}
  virtual void onDeviceReset() {}
  virtual void onPowerDown() {}
  virtual void onEnterStandbyMode() {}
  virtual void onAudioDevicePlugged() {}
  virtual void onAudioDeviceUnplugged() {}
  virtual void onAudioInterrupted() {}
  virtual void onNoAudioDeviceDetected() {}
  virtual void onBTScanStopped() {}
  virtual void onBTScanTimeout() {}
  virtual void onBTConnectTimeout() {}
  virtual void onBTDisconnected() {}
  virtual void onRequestEnableBluetoothInSettings() {}
  virtual void onBTRequestPairing() {}
  virtual void onUsbConnected() {}
  virtual void onUsbDisconnected() {}
  virtual void onSessionInitialized() {}
  virtual void onSessionReset() {}
  virtual void onRequestTerminalTime() {}
  virtual void onRequestSetAmount() {}
  virtual void onRequestFinalConfirm() {}
  virtual void onRequestClearDisplay() {}
  virtual void onRequestStartEmv() {}
  virtual void onWaitingReprintOrPrintNext() {}
  virtual void onPrintDataEnd() {}
  virtual void onPrintCancelled() {}
  virtual void onDeviceDisplayingPrompt() {}
  virtual void onRequestKeypadResponse() {}
  virtual void onSPoCRequestSetupSecureSession() {}
  virtual void onSPoCAttestationInProgress() {}
  virtual void onSPoCSetupSecureSessionCompleted() {}
  virtual void onDeviceHere(bool /*isHere*/) {}
  virtual void onReturnAmountConfirmResult(bool /*isConfirmed*/) {}
  virtual void onReturnEnableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onReturnDisableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onReturnRemoveCAPKResult(bool /*isSuccess*/) {}
  virtual void onReturnEnableAccountSelectionResult(bool /*isSuccess*/) {}
  virtual void onReturnDisableAccountSelectionResult(bool /*isSuccess*/) {}
  virtual void onBatteryLow(HVDeviceBatteryStatus /*batteryStatus*/) {}
  virtual void onWaitingForCard(HVDeviceCheckCardMode /*checkCardMode*/) {}
  virtual void onReturnTransactionResult(HVDeviceTransactionResult /*result*/) {}
  virtual void onRequestDisplayText(HVDeviceDisplayText /*displayText*/) {}
  virtual void onRequestPinEntry(int /*pinEntrySource*/) {}
  virtual void onReturnUpdateTerminalSettingResult(HVDeviceTerminalSettingStatus /*status*/) {}
  virtual void onReturnPrintResult(HVDevicePrintResult /*result*/) {}
  virtual void onReturnDisplayPromptResult(HVDeviceDisplayPromptResult /*result*/) {}
  virtual void onRequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onReturnEmvReport(const std::string& /*tlv*/) {}
  virtual void onReturnDeviceInfo(const platform::Dictionary& /*deviceInfo*/) {}
  virtual void onReturnAmount(const std::optional<platform::Dictionary>& /*data*/) {}
  virtual void onReturnReadTerminalSettingResult(const platform::Dictionary& /*data*/) {}
  virtual void onReturnReadAIDResult(const platform::Dictionary& /*data*/) {}
  virtual void onReturnUpdateAIDResult(const platform::Dictionary& /*data*/) {}
  virtual void onReturnEmvReportList(const platform::Dictionary& /*data*/) {}
  virtual void onBTReturnScanResults(const platform::Array& /*foundDevices*/) {}
  virtual void onRequestSelectApplication(const platform::Array& /*applications*/) {}
  virtual void onReturnCAPKList(const platform::Array& /*capkList*/) {}
  virtual void onBTConnected(const platform::Value& /*device*/) {}
  virtual void onReturnCAPKDetail(const std::shared_ptr<CAPK>& /*capk*/) {}
  virtual void onReturnControlLEDResult(bool /*isSuccess*/, const std::optional<std::string>& /*errorMessage*/) {}
  virtual void onReturnEmvCardDataResult(bool /*isSuccess*/, const std::string& /*tlv*/) {}
  virtual void onReturnEmvCardNumber(bool /*isSuccess*/, const std::string& /*cardNumber*/) {}
  virtual void onReturnEncryptPinResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnEncryptDataResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnApduResult(bool /*isSuccess*/, const std::optional<platform::Dictionary>& /*data*/) {}
  virtual void onReturnNfcDataExchangeResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnReadWiFiSettingsResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnUpdateWiFiSettingsResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnReadGprsSettingsResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnUpdateGprsSettingsResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnInjectSessionKeyResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onError(HVDeviceErrorType /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onSessionError(int /*sessionError*/, const std::string& /*errorMessage*/) {}
  virtual void onSPoCError(HVDeviceSPoCError /*spocError*/, const std::string& /*errorMessage*/) {}
  virtual void onReturnPhoneNumber(int /*result*/, const std::string& /*phoneNumber*/) {}
  virtual void onReturnCheckCardResult(HVDeviceCheckCardResult /*result*/, const platform::Dictionary& /*cardData*/) {}
  virtual void onReturnPinEntryResult(int /*result*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnNfcDetectCardResult(HVDeviceNfcDetectCardResult /*result*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnVASResult(HVDeviceVASResult /*result*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnAccountSelectionResult(HVDeviceAccountSelectionResult /*result*/, int /*selectedAccountType*/) {}
  virtual void onReturnPowerOnIccResult(bool /*isSuccess*/, const std::string& /*ksn*/, const std::string& /*atr*/, int /*atrLength*/) {}
  virtual void onRequestPrintData(int /*index*/, bool /*isReprint*/) {}

  // ---- received when implemented, though the original protocol does not declare them ----
  virtual void onReturnFirmwareDebugMessage(const std::string& /*message*/) {}
  virtual void onReturnKsn(const platform::Dictionary& /*ksnDict*/) {}
  virtual void onRequestPinEntry() {}
  virtual void onRequestVerifyID(const std::string& /*data*/) {}
  virtual void onReturnAmount(const std::string& /*amount*/, const std::string& /*currencyCode*/) {}
  virtual void onReturnEmvCardBalance(const std::string& /*balance*/) {}
  virtual void onReturnEmvTransactionLog(const platform::Array& /*log*/) {}
  virtual void onReturnEmvLoadLog(const platform::Array& /*log*/) {}
  virtual void onReturnMagStripeCardNumber(int /*result*/, const std::string& /*cardNumber*/) {}
  virtual void onReturnVirarExchangeApduResult(const std::string& /*apdu*/) {}
  virtual void onReturnVirarBatchExchangeApduResult(const platform::Dictionary& /*data*/) {}
  virtual void onReturnInjectSessionKeyResult(bool /*isSuccess*/) {}
  virtual void onReturnInjectSessionKeyResult(bool /*isSuccess*/, const std::string& /*message*/) {}
  virtual void onReturnInjectMasterKeyResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnDisableInjectMasterKeyResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnKeyExchangeResult(bool /*isSuccess*/, const platform::Dictionary& /*data*/) {}
  virtual void onReturnIntegrityCheckResult(bool /*isSuccess*/) {}
  virtual void onBTReturnScanResults(const platform::Array& /*foundDevices*/, const platform::Array& /*rssi*/) {}
  virtual void onReturnPinEntryResult(int /*result*/, const std::string& /*epb*/, const std::string& /*ksn*/) {}
  virtual void onPrintDataCancelled() {}
  virtual void onReturnEnableBluetoothByAudioResult(bool /*isSuccess*/) {}
  virtual void onRequestPanConfirm() {}
  virtual void onReturnPanConfirmResult(bool /*isConfirmed*/) {}
  virtual void onReturnEchoResult(const platform::Value& /*data*/) {}
};

}  // namespace drennik
