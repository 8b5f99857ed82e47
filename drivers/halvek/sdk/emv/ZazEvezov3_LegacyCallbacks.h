/*
 * Translates what the controllers of two older reader generations report into wrapper dictionaries
 * for the current controller. A legacy controller calls the override of its own generation, and
 * route passes a wrapper on to the handler named by that callback's row. Answers to the reader's
 * requests do not pass through here; they go out through the methods of
 * ZazEvezov3_LegacyController. The two groups of overrides are not interchangeable: the third
 * generation marks many arguments as optional where the first has plain references. The controller
 * reference is the one data member, so the class keeps no transaction state of its own.
 */
#pragma once
// The current protocol controller as delegate of the two legacy controllers: while the API is switched to an older
// firmware generation, each legacy callback becomes the result handler (PS_on...) the current protocol would have
// raised, so the facade hears the same generic callbacks whatever the reader's generation. Callbacks arrive on the
// main queue; the handlers marked delayed run 0.12 s later on the calling thread's run loop, the others at once.
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PPOldProtocl_MainControllerDelegate.h"

namespace drennik {

// A forward declaration is enough because this header only holds and takes a reference; the full
// controller header is needed where its members are called.
class ZazEvezov3_MainController;

// One object serves both protocols, so a plain pointer to it converts equally well to either base.
// A call to the overloaded setDelegate of ZazEvezov3_LegacyController must therefore name the base
// it means, or it is ambiguous and does not compile.
class DRENNIK_EXPORT ZazEvezov3_LegacyCallbacks final : public ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate,
                                                        public ZazEvezov3_PPOldProtocl_MainControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Array = platform::Array;
  using OptionalText = std::optional<std::string>;

  // The delegate the switch hands to the legacy controllers: over the shared controller.
  static ZazEvezov3_LegacyCallbacks& shared();
  // Stores a reference and takes no ownership, so the controller must outlive this object,
  // including any work still waiting to run.
  explicit ZazEvezov3_LegacyCallbacks(ZazEvezov3_MainController& controller) : controller_(controller) {}

  // False for the callbacks the controller leaves to others (transaction log, advice and refer, printing on the
  // old generation, the two-argument amount).
  bool implementsCallback(std::string_view selector) const override;

  // ---- first generation ----
  void onZodEzire0BatteryLow(unsigned batteryStatus) override;
  void onZodEzire0WaitingForCard() override;
  // The result is a plain unsigned, as in the third generation's callback, so the compiler cannot
  // tell one generation's status from the other's. Keep each value with the callback it came from.
  void onZodEzire0ReturnCheckCardResult(unsigned result, const Dictionary& cardDataDict) override;
  void onZodEzire0ReturnCancelCheckCardResult(bool isSuccess) override;
  void onZodEzire0ReturnBatchData(const std::string& tlv) override;
  void onZodEzire0ReturnTransactionResult(unsigned result, const Dictionary& data) override;
  void onZodEzire0ReturnDeviceInfo(const Dictionary& deviceInfo) override;
  void onZodEzire0ReturnEmvCardNumber(const std::string& cardNumber) override;
  void onZodEzire0ReturnReversalData(const std::string& tlv) override;
  // First generation only: the third has no callback of its own for a KSN and passes one beside
  // other results, such as an encrypted PIN.
  void onZodEzire0ReturnKsn(const Dictionary& ksnDict) override;
  // The reader waits for a choice, which goes back as an integer index through selectApplication,
  // or as cancelSelectApplication. The order of this array should therefore survive the
  // translation.
  void onZodEzire0RequestSelectApplication(const Array& applicationArray) override;
  // Answered by setAmount or cancelSetAmount on the legacy controller; the base version of
  // setAmount returns false for a generation that does not implement it.
  void onZodEzire0RequestSetAmount() override;
  void onZodEzire0RequestPinEntry() override;
  void onZodEzire0RequestCheckServerConnectivity() override;
  void onZodEzire0RequestOnlineProcess(const std::string& tlv) override;
  // Answered by sendTerminalTime with text in the form YYMMDDhhmmss, for example 231209153000 for
  // 9 December 2023, 15:30:00.
  void onZodEzire0RequestTerminalTime() override;
  void onZodEzire0RequestFinalConfirm() override;
  void onZodEzire0RequestDisplayText(unsigned displayMessage) override;
  void onZodEzire0RequestClearDisplay() override;
  void onZodEzire0Error(unsigned errorType, const std::string& errorMessage) override;
  void onZodEzire0Interrupted() override;
  void onZodEzire0NoDeviceDetected() override;
  void onZodEzire0DevicePlugged() override;
  void onZodEzire0DeviceUnplugged() override;
  void onZodEzire0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                         int atrLength) override;
  void onZodEzire0ReturnPowerOffIccResult(bool isSuccess) override;
  void onZodEzire0ReturnApduResult(bool isSuccess, const std::string& apdu, int apduLength) override;
  // Unlike the plain APDU result above, this one brings no length, so a handler cannot expect one
  // for padded data.
  void onZodEzire0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override;
  void onZodEzire0ReturnEmvCardDataResult(const std::string& tlv) override;
  void onZodEzire0DeviceHere(bool isHere) override;
  void onZodEzire0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) override;
  void onZodEzire0ReturnEncryptDataResult(const std::string& encData, const std::string& ksn) override;
  // The arguments do not include the tag that was read, so keying the result by tag depends on
  // knowing what the request asked for. With 217 the value is stored under that tag; with another
  // result the status is stored there instead.
  void onZodEzire0ReturnReadTerminalSettingResult(unsigned result, const std::string& tagValue) override;
  void onZodEzire0ReturnUpdateTerminalSettingResult(unsigned result) override;
  void onZodEzire0RequestVerifyID(const std::string& data) override;
  void onZodEzire0ReturnVirarExchangeApduResult(const std::string& apdu) override;
  void onZodEzire0ReturnVirarBatchExchangeApduResult(const Dictionary& apduDict) override;
  void onZodEzire0ReturnCAPKList(const Array& capkArray) override;
  void onZodEzire0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) override;
  void onZodEzire0ReturnCAPKLocation(const std::string& location) override;
  void onZodEzire0ReturnUpdateCAPKResult(bool isSuccess) override;
  void onZodEzire0ReturnEmvReportList(const Dictionary& reportList) override;
  void onZodEzire0ReturnEmvReport(const std::string& tlv) override;

  // ---- third generation ----
  void onDadiDar0BatteryLow(unsigned batteryStatus) override;
  void onDadiDar0ReturnDeviceInfo(const Dictionary& deviceInfo) override;
  // An absent dictionary is distinct from an empty one here, so test the optional before reading
  // it; the first generation's callback has a dictionary in every call.
  void onDadiDar0ReturnCheckCardResult(unsigned result, const std::optional<Dictionary>& cardDataDict) override;
  void onDadiDar0ReturnCancelCheckCardResult(bool isSuccess) override;
  void onDadiDar0ReturnBatchData(const OptionalText& tlv) override;
  void onDadiDar0ReturnTransactionResult(unsigned result, const std::optional<Dictionary>& data) override;
  // Third generation only. Both texts are optional, so the result has to be looked at without
  // assuming that a PIN block or KSN came with it.
  void onDadiDar0ReturnPinEntryResult(unsigned result, const OptionalText& epb, const OptionalText& ksn) override;
  void onDadiDar0ReturnEmvCardDataResult(const std::string& tlv) override;
  void onDadiDar0RequestSelectApplication(const std::optional<Array>& applicationArray) override;
  void onDadiDar0RequestPinEntry() override;
  void onDadiDar0RequestCheckServerConnectivity() override;
  // The TLV may be absent, unlike in the first generation's request. The host's response returns
  // through sendOnlineProcessResult.
  void onDadiDar0RequestOnlineProcess(const OptionalText& tlv) override;
  void onDadiDar0RequestTerminalTime() override;
  void onDadiDar0RequestFinalConfirm() override;
  void onDadiDar0RequestDisplayText(unsigned displayMessage) override;
  void onDadiDar0RequestClearDisplay() override;
  // Carries the check-card mode, which the first generation's callback of the same purpose lacks.
  void onDadiDar0WaitingForCard(unsigned checkCardMode) override;
  void onDadiDar0RequestConfirmAmount() override;
  void onDadiDar0Error(unsigned errorType, const std::string& errorMessage) override;
  void onDadiDar0Interrupted() override;
  void onDadiDar0ReturnReversalData(const OptionalText& tlv) override;
  void onDadiDar0DevicePlugged() override;
  void onDadiDar0DeviceUnplugged() override;
  void onDadiDar0NoDeviceDetected() override;
  void onDadiDar0BTv2Connected() override;
  void onDadiDar0BTv4DeviceListRefresh(const std::optional<Array>& foundDevices) override;
  // Deliberately empty: the overload below brings the peripheral. Routing from both would report
  // one connection twice if a controller raised both.
  void onDadiDar0BTv4Connected() override {}
  // The pointer may be null by type; peripheralValue, the helper that wraps a peripheral for a
  // dictionary, turns null into a null value.
  void onDadiDar0BTv4Connected(const std::shared_ptr<platform::ble::Peripheral>& peripheral) override;
  void onDadiDar0BTv4Disconnected() override;
  void onDadiDar0BTv4ScanTimeout() override;
  void onDadiDar0BTv4ConnectTimeout() override;
  void onDadiDar0RequestEnableBluetoothInSettings() override;
  void onDadiDar0UsbConnected() override;
  void onDadiDar0RequestSetAmount() override;
  void onDadiDar0ReturnAmountConfirmResult(bool isConfirmed) override;
  void onDadiDar0ReturnAmount(const Dictionary& amountDict) override;
  void onDadiDar0ReturnEnableInputAmountResult(bool isSuccess) override;
  void onDadiDar0ReturnDisableInputAmountResult(bool isSuccess) override;
  void onDadiDar0ReturnPhoneNumber(unsigned result, const OptionalText& phoneNumber) override;
  void onDadiDar0ReturnEncryptDataResult(const OptionalText& encData, const OptionalText& ksn) override;
  void onDadiDar0ReturnReadTerminalSettingResult(unsigned result, const std::string& tagValue) override;
  void onDadiDar0ReturnUpdateTerminalSettingResult(unsigned result) override;
  void onDadiDar0RequestVerifyID(const OptionalText& data) override;
  void onDadiDar0ReturnInjectSessionKeyResult(const Dictionary& result) override;
  // Update data arrives as raw bytes, whereas dadiDar0Ota takes its input as hexadecimal text.
  void onDadiDar0ReturnOtaResult(const platform::Bytes& otaData) override;
  void onDadiDar0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                        int atrLength) override;
  void onDadiDar0ReturnPowerOffIccResult(bool isSuccess) override;
  void onDadiDar0ReturnApduResult(bool isSuccess, const std::string& apdu, int apduLength) override;
  void onDadiDar0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override;
  void onDadiDar0ReturnKeyExchangeResult(const Dictionary& result) override;
  void onDadiDar0ReturnCAPKList(const Array& capkArray) override;
  void onDadiDar0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) override;
  void onDadiDar0ReturnCAPKLocation(const std::string& location) override;
  void onDadiDar0ReturnUpdateCAPKResult(bool isSuccess) override;
  void onDadiDar0ReturnEmvReportList(const Dictionary& reportList) override;
  void onDadiDar0ReturnEmvReport(const std::string& tlv) override;
  void onDadiDar0SessionInitialized() override;
  // Session callbacks exist for the third generation only; the error comes as a dictionary, not as
  // the number and text that the general error callback takes.
  void onDadiDar0SessionError(const Dictionary& error) override;
  // Not declared by the third generation's protocol, taken all the same.
  void onDadiDar0ReturnVirarExchangeApduResult(const std::string& apdu);
  // Overrides nothing, so a pointer to the delegate interface cannot reach it; the caller needs
  // this class itself, and the compiler checks no base signature.
  void onDadiDar0ReturnVirarBatchExchangeApduResult(const Dictionary& apduDict);

  // The read-terminal-setting result of an older reader: keyed by the tag that was asked for, the value on
  // success (217), else the status.
  void PS_onReturnReadTerminalSettingResult_OldProtocol(unsigned result, const std::string& tagValue);

 private:
  // Hands `wrapper` to the handler the callback's row names, at once or after 0.12 s.
  void route(std::string_view callback, Dictionary wrapper);
  // Not owned. A reference cannot be reseated, so this object stays tied to one controller for
  // life.
  ZazEvezov3_MainController& controller_;
};

}  // namespace drennik
