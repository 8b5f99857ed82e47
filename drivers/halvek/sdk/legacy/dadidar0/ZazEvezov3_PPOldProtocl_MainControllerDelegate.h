#pragma once
// What the DadiDar0 controller reports, one method per event; every method is optional (empty by default). The
// controller calls them only from the main queue, with copies of its values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"
#include "platform/ble/Peripheral.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_MainControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
  virtual ~ZazEvezov3_PPOldProtocl_MainControllerDelegate() = default;

  virtual void onDadiDar0BatteryLow(int /*batteryStatus*/) {}
  virtual void onDadiDar0ReturnDeviceInfo(const Dictionary& /*deviceInfo*/) {}
  // No card data (std::nullopt) except for a swiped card.
  virtual void onDadiDar0ReturnCheckCardResult(int /*result*/, const std::optional<Dictionary>& /*cardData*/) {}
  virtual void onDadiDar0ReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onDadiDar0ReturnTransactionResult(int /*result*/, const Dictionary& /*data*/) {}
  virtual void onDadiDar0ReturnPinEntryResult(int /*result*/, const std::string& /*epb*/, const std::string& /*ksn*/) {}
  virtual void onDadiDar0ReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onDadiDar0RequestSelectApplication(const platform::Array& /*applications*/) {}
  virtual void onDadiDar0RequestPinEntry() {}
  virtual void onDadiDar0RequestCheckServerConnectivity() {}
  virtual void onDadiDar0RequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onDadiDar0RequestTerminalTime() {}
  virtual void onDadiDar0RequestFinalConfirm() {}
  virtual void onDadiDar0RequestDisplayText(int /*displayText*/) {}
  virtual void onDadiDar0RequestClearDisplay() {}
  virtual void onDadiDar0WaitingForCard(int /*checkCardMode*/) {}
  virtual void onDadiDar0RequestConfirmAmount() {}
  virtual void onDadiDar0Error(int /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onDadiDar0Interrupted() {}
  virtual void onDadiDar0ReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onDadiDar0DevicePlugged() {}
  virtual void onDadiDar0DeviceUnplugged() {}
  virtual void onDadiDar0BTv2Connected() {}
  virtual void onDadiDar0BTv4Connected() {}
  virtual void onDadiDar0BTv4Connected(const PeripheralPtr& /*peripheral*/) {}
  virtual void onDadiDar0RequestEnableBluetoothInSettings() {}
  virtual void onDadiDar0UsbConnected() {}
  virtual void onDadiDar0RequestSetAmount() {}
  virtual void onDadiDar0ReturnAmountConfirmResult(bool /*isConfirmed*/) {}
  virtual void onDadiDar0ReturnAmount(const Dictionary& /*amountData*/) {}
  virtual void onDadiDar0ReturnEnableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnDisableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onDadiDar0ReturnPhoneNumber(int /*result*/, const std::string& /*phoneNumber*/) {}
  virtual void onDadiDar0RequestVerifyID(const std::string& /*data*/) {}
  virtual void onDadiDar0SessionInitialized() {}
  // {"kZazEvezov3_Wrapper_EnumValue1": code, "kZazEvezov3_Wrapper_StringData1": text, ...}
  virtual void onDadiDar0SessionError(const Dictionary& /*error*/) {}
};

}  // namespace drennik
