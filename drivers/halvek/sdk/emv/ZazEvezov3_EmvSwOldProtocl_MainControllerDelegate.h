#pragma once
// What the controller of the first HALVEK firmware generation (ZodEzire) reports to its delegate, the current
// protocol controller. Every method is optional: the defaults do nothing, and the legacy controller calls a method
// only when implementsCallback answers true for its selector name ("onZodEzire0ReturnKsn:"). Calls come on the
// main queue.
#include <memory>
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/CAPK.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Array = platform::Array;
  virtual ~ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate() = default;

  // Whether the delegate takes the callback named by its selector (e.g. "onZodEzire0Error:errorMessage:").
  virtual bool implementsCallback(std::string_view /*selector*/) const { return true; }

  virtual void onZodEzire0BatteryLow(unsigned /*batteryStatus*/) {}
  virtual void onZodEzire0PowerDown() {}
  virtual void onZodEzire0WaitingForCard() {}
  virtual void onZodEzire0ReturnCheckCardResult(unsigned /*result*/, const Dictionary& /*cardDataDict*/) {}
  virtual void onZodEzire0ReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onZodEzire0ReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onZodEzire0ReturnTransactionLog(const std::string& /*tlv*/) {}
  virtual void onZodEzire0ReturnTransactionResult(unsigned /*result*/, const Dictionary& /*data*/) {}
  virtual void onZodEzire0ReturnDeviceInfo(const Dictionary& /*deviceInfo*/) {}
  virtual void onZodEzire0ReturnEmvCardNumber(const std::string& /*cardNumber*/) {}
  virtual void onZodEzire0ReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onZodEzire0ReturnKsn(const Dictionary& /*ksnDict*/) {}
  virtual void onZodEzire0RequestSelectApplication(const Array& /*applicationArray*/) {}
  virtual void onZodEzire0RequestSetAmount() {}
  virtual void onZodEzire0RequestPinEntry() {}
  virtual void onZodEzire0RequestCheckServerConnectivity() {}
  virtual void onZodEzire0RequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onZodEzire0RequestAdviceProcess(const std::string& /*tlv*/) {}
  virtual void onZodEzire0RequestReferProcess(const std::string& /*pan*/) {}
  virtual void onZodEzire0RequestTerminalTime() {}
  virtual void onZodEzire0RequestFinalConfirm() {}
  virtual void onZodEzire0RequestDisplayText(unsigned /*displayMessage*/) {}
  virtual void onZodEzire0RequestClearDisplay() {}
  virtual void onZodEzire0Error(unsigned /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onZodEzire0Interrupted() {}
  virtual void onZodEzire0NoDeviceDetected() {}
  virtual void onZodEzire0DevicePlugged() {}
  virtual void onZodEzire0DeviceUnplugged() {}
  virtual void onZodEzire0ReturnPowerOnIccResult(bool /*isSuccess*/, const std::string& /*ksn*/,
                                                 const std::string& /*atr*/, int /*atrLength*/) {}
  virtual void onZodEzire0ReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onZodEzire0ReturnApduResult(bool /*isSuccess*/, const std::string& /*apdu*/, int /*apduLength*/) {}
  virtual void onZodEzire0ReturnApduResultWithPkcs7Padding(bool /*isSuccess*/, const std::string& /*apdu*/) {}
  virtual void onZodEzire0ReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onZodEzire0DeviceHere(bool /*isHere*/) {}
  virtual void onZodEzire0ReturnEncryptPinResult(const std::string& /*epb*/, const std::string& /*ksn*/) {}
  virtual void onZodEzire0ReturnEncryptDataResult(const std::string& /*encData*/, const std::string& /*ksn*/) {}
  virtual void onZodEzire0ReturnDebugMessage(const std::string& /*message*/) {}
  virtual void onZodEzire0ReturnReadTerminalSettingResult(unsigned /*result*/, const std::string& /*tagValue*/) {}
  virtual void onZodEzire0ReturnUpdateTerminalSettingResult(unsigned /*result*/) {}
  virtual void onZodEzire0RequestVerifyID(const std::string& /*data*/) {}
  virtual void onZodEzire0ReturnVirarExchangeApduResult(const std::string& /*apdu*/) {}
  virtual void onZodEzire0ReturnVirarBatchExchangeApduResult(const Dictionary& /*apduDict*/) {}
  virtual void onZodEzire0ReturnCAPKList(const Array& /*capkArray*/) {}
  virtual void onZodEzire0ReturnCAPKDetail(const std::shared_ptr<CAPK>& /*capk*/) {}
  virtual void onZodEzire0ReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onZodEzire0ReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onZodEzire0ReturnEmvReportList(const Dictionary& /*reportList*/) {}
  virtual void onZodEzire0ReturnEmvReport(const std::string& /*tlv*/) {}
};

}  // namespace drennik
