#pragma once
// What the controller of the third HALVEK firmware generation (DadiDar) reports to its delegate, the current
// protocol controller. Every method is optional: the defaults do nothing, and the legacy controller calls a method
// only when implementsCallback answers true for its selector name ("onDadiDar0ReturnPinEntryResult:epb:ksn:").
// Calls come on the main queue. Text, dictionary and array arguments the reader may leave out are optional.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/CAPK.h"
#include "platform/Value.h"
#include "platform/ble/Peripheral.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_MainControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Array = platform::Array;
  using OptionalText = std::optional<std::string>;
  virtual ~ZazEvezov3_PPOldProtocl_MainControllerDelegate() = default;

  // Whether the delegate takes the callback named by its selector (e.g. "onDadiDar0BTv4Connected:").
  virtual bool implementsCallback(std::string_view /*selector*/) const { return true; }

  virtual void onDadiDar0BatteryLow(unsigned /*batteryStatus*/) {}
  virtual void onDadiDar0ReturnDeviceInfo(const Dictionary& /*deviceInfo*/) {}
  virtual void onDadiDar0ReturnCheckCardResult(unsigned /*result*/, const std::optional<Dictionary>& /*cardDataDict*/) {}
  virtual void onDadiDar0ReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnBatchData(const OptionalText& /*tlv*/) {}
  virtual void onDadiDar0ReturnTransactionResult(unsigned /*result*/, const std::optional<Dictionary>& /*data*/) {}
  virtual void onDadiDar0ReturnPinEntryResult(unsigned /*result*/, const OptionalText& /*epb*/,
                                              const OptionalText& /*ksn*/) {}
  virtual void onDadiDar0ReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onDadiDar0RequestSelectApplication(const std::optional<Array>& /*applicationArray*/) {}
  virtual void onDadiDar0RequestPinEntry() {}
  virtual void onDadiDar0RequestCheckServerConnectivity() {}
  virtual void onDadiDar0RequestOnlineProcess(const OptionalText& /*tlv*/) {}
  virtual void onDadiDar0RequestTerminalTime() {}
  virtual void onDadiDar0RequestFinalConfirm() {}
  virtual void onDadiDar0RequestDisplayText(unsigned /*displayMessage*/) {}
  virtual void onDadiDar0RequestClearDisplay() {}
  virtual void onDadiDar0WaitingForCard(unsigned /*checkCardMode*/) {}
  virtual void onDadiDar0RequestConfirmAmount() {}
  virtual void onDadiDar0Error(unsigned /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onDadiDar0Interrupted() {}
  virtual void onDadiDar0ReturnReversalData(const OptionalText& /*tlv*/) {}
  virtual void onDadiDar0DevicePlugged() {}
  virtual void onDadiDar0DeviceUnplugged() {}
  virtual void onDadiDar0NoDeviceDetected() {}
  virtual void onDadiDar0BTv2Connected() {}
  virtual void onDadiDar0BTv4DeviceListRefresh(const std::optional<Array>& /*foundDevices*/) {}
  virtual void onDadiDar0BTv4Connected() {}
  virtual void onDadiDar0BTv4Connected(const std::shared_ptr<platform::ble::Peripheral>& /*peripheral*/) {}
  virtual void onDadiDar0BTv4Disconnected() {}
  virtual void onDadiDar0BTv4ScanTimeout() {}
  virtual void onDadiDar0BTv4ConnectTimeout() {}
  virtual void onDadiDar0RequestEnableBluetoothInSettings() {}
  virtual void onDadiDar0ReturnDebugMessage(const std::string& /*message*/) {}
  virtual void onDadiDar0UsbConnected() {}
  virtual void onDadiDar0RequestSetAmount() {}
  virtual void onDadiDar0ReturnAmountConfirmResult(bool /*isConfirmed*/) {}
  virtual void onDadiDar0ReturnAmount(const std::string& /*amount*/, const std::string& /*currencyCode*/) {}
  virtual void onDadiDar0ReturnAmount(const Dictionary& /*amountDict*/) {}
  virtual void onDadiDar0ReturnEnableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnDisableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0RequestPrintData(unsigned /*tag*/, bool /*isReprint*/) {}
  virtual void onDadiDar0ReturnPrintResult(unsigned /*result*/) {}
  virtual void onDadiDar0PrintDataEnd() {}
  virtual void onDadiDar0ReturnPhoneNumber(unsigned /*result*/, const OptionalText& /*phoneNumber*/) {}
  virtual void onDadiDar0ReturnEncryptDataResult(const OptionalText& /*encData*/, const OptionalText& /*ksn*/) {}
  virtual void onDadiDar0ReturnReadTerminalSettingResult(unsigned /*result*/, const std::string& /*tagValue*/) {}
  virtual void onDadiDar0ReturnUpdateTerminalSettingResult(unsigned /*result*/) {}
  virtual void onDadiDar0RequestVerifyID(const OptionalText& /*data*/) {}
  virtual void onDadiDar0ReturnInjectSessionKeyResult(const Dictionary& /*result*/) {}
  virtual void onDadiDar0ReturnOtaResult(const platform::Bytes& /*otaData*/) {}
  virtual void onDadiDar0ReturnPowerOnIccResult(bool /*isSuccess*/, const std::string& /*ksn*/,
                                                const std::string& /*atr*/, int /*atrLength*/) {}
  virtual void onDadiDar0ReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnApduResult(bool /*isSuccess*/, const std::string& /*apdu*/, int /*apduLength*/) {}
  virtual void onDadiDar0ReturnApduResultWithPkcs7Padding(bool /*isSuccess*/, const std::string& /*apdu*/) {}
  virtual void onDadiDar0ReturnKeyExchangeResult(const Dictionary& /*result*/) {}
  virtual void onDadiDar0ReturnCAPKList(const Array& /*capkArray*/) {}
  virtual void onDadiDar0ReturnCAPKDetail(const std::shared_ptr<CAPK>& /*capk*/) {}
  virtual void onDadiDar0ReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onDadiDar0ReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnEmvReportList(const Dictionary& /*reportList*/) {}
  virtual void onDadiDar0ReturnEmvReport(const std::string& /*tlv*/) {}
  virtual void onDadiDar0SessionInitialized() {}
  virtual void onDadiDar0SessionError(const Dictionary& /*error*/) {}
};

}  // namespace drennik
