#pragma once
// What the current controller asks of the controllers of the two older firmware generations (ZodEzire, protocol
// generation 1; DadiDar, generation 3) when the connected reader speaks one of them. Like the channel port, one
// interface: the legacy controllers bind themselves here when they exist; until then nothing is bound and the
// requests go nowhere (the current controller says so in its log). Every method has an empty default, so a
// controller implements the requests of its own generation only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PPOldProtocl_MainControllerDelegate.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_LegacyController {
 public:
  using Dictionary = platform::Dictionary;
  virtual ~ZazEvezov3_LegacyController() = default;

  // Binding: the current controller becomes the legacy controller's delegate (each generation hears its own
  // protocol); updateControllerDelegateSetting then takes over the channel layer (project code, command set).
  virtual void setDelegate(ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate* /*delegate*/) {}
  virtual void setDelegate(ZazEvezov3_PPOldProtocl_MainControllerDelegate* /*delegate*/) {}
  virtual void updateControllerDelegateSetting(int /*notUsed*/) {}
  // Third generation: forget the reader's firmware version; send its own test command.
  virtual void clearCurrDeviceInfoDictionary() {}
  virtual void testCommandFormat() {}
  // The link to the reader went down: nothing sent before it will be answered, so nothing is owed any more.
  virtual void linkChanged() {}

  // Transaction flow.
  virtual bool setAmount(const Dictionary& /*amountDict*/) { return false; }
  virtual void cancelSetAmount() {}
  virtual void cancelCheckCard() {}
  virtual void cancelSelectApplication() {}
  virtual void cancelPinEntry() {}
  virtual void bypassPinEntry() {}
  virtual void checkCard(const Dictionary& /*checkCardDict*/) {}
  virtual void selectApplication(int /*applicationIndex*/) {}
  virtual void sendTerminalTime(const std::string& /*terminalTime*/) {}
  virtual void sendFinalConfirmResult(bool /*isConfirmed*/) {}
  virtual void sendServerConnectivity(bool /*isConnected*/) {}
  virtual void sendOnlineProcessResult(const std::string& /*tlv*/) {}
  virtual void startEmv(int /*emvOption*/) {}
  virtual void startEmvWithData(const Dictionary& /*data*/) {}
  virtual void sendPinEntryResult(const std::string& /*pin*/) {}
  // Third generation: start EMV with the reader's TLV groups; PIN entry for a swiped card.
  virtual void startEmvWithData(const Dictionary& /*data*/, const Dictionary& /*tlvDataDict*/) {}
  virtual void startPinEntry(const platform::Bytes& /*tlv*/) {}

  // Device and utility.
  virtual void getDeviceInfo() {}
  virtual void isDeviceHere() {}
  virtual void getKsn() {}
  virtual void getEmvCardData() {}
  virtual void getEmvCardNumber() {}
  virtual void powerOnIcc() {}
  virtual void powerOffIcc() {}
  virtual void sendApdu(const std::string& /*apdu*/, int64_t /*apduLength*/) {}
  virtual void sendApduWithPkcs7Padding(const std::string& /*apdu*/) {}
  virtual void encryptPin(const std::string& /*pin*/, const std::string& /*pan*/) {}
  virtual void encryptData(const std::string& /*data*/) {}
  virtual void forceDisconnectBTv2_OldCmdFormat() {}
  // Settings, NFC and printing.
  virtual void startGetPhoneNumber() {}
  virtual void cancelGetPhoneNumber() {}
  virtual void enableInputAmount(const Dictionary& /*input*/) {}
  virtual void disableInputAmount() {}
  virtual void PP0_sendPrintData(const platform::Bytes& /*block*/) {}
  virtual void readTerminalSetting(const std::string& /*tag*/) {}
  virtual void updateTerminalSetting(const std::string& /*tlv*/) {}
  virtual void sendVerifyIDResult(bool /*isVerified*/) {}
  virtual void virarExchangeApdu(const std::string& /*apdu*/) {}
  virtual void virarBatchExchangeApdu(const Dictionary& /*batch*/) {}
  // Keys, CA public keys and EMV reports (payloads are the TLV items the current protocol would send).
  virtual void injectSessionKey(const Dictionary& /*keys*/) {}
  virtual void keyExchange(const std::optional<platform::Bytes>& /*df827dItem*/) {}
  virtual void getCAPKList() {}
  virtual void getCAPKDetail(const platform::Bytes& /*payload*/) {}
  virtual void findCAPKLocation(const platform::Bytes& /*payload*/) {}
  virtual void updateCAPK(const platform::Bytes& /*payload*/) {}
  virtual void getEmvReportList() {}
  virtual void getEmvReport(const platform::Bytes& /*payload*/) {}
  // Update data (hexadecimal text) for a DadiDar0 reader; the result comes back to the update object.
  virtual void dadiDar0Ota(const std::string& /*hexData*/) {}
};

// The two legacy controllers, as bound. Either may be absent.
class DRENNIK_EXPORT ZazEvezov3_LegacyControllerPort {
 public:
  static ZazEvezov3_LegacyControllerPort& shared();

  void bind(std::shared_ptr<ZazEvezov3_LegacyController> zodEzire, std::shared_ptr<ZazEvezov3_LegacyController> dadiDar);
  void unbind() { bind(nullptr, nullptr); }
  // The controller of protocol generation 1 (ZodEzire) or 3 (DadiDar); nullptr for any other, or when unbound.
  std::shared_ptr<ZazEvezov3_LegacyController> controllerFor(int apiCoreFormat) const;

 private:
  ZazEvezov3_LegacyControllerPort() = default;
  mutable std::mutex mutex_;
  std::shared_ptr<ZazEvezov3_LegacyController> zodEzire_;
  std::shared_ptr<ZazEvezov3_LegacyController> dadiDar_;
};

}  // namespace drennik
