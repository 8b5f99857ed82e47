#pragma once
// The reader facade's operations that the driver adapter calls, as an interface: DUV_VU3300 implements it over the
// device core, and the adapter's tests put a scripted stand-in in its place. Return codes are the core's
// (device/DUV_ReturnCodes.h), passed through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUV_VU3300_Delegate.h"
#include "platform/Value.h"
#include "platform/ble/BleUUID.h"

namespace morvask {

class MORVASK_EXPORT DUV_VU3300_Interface {
 public:
  virtual ~DUV_VU3300_Interface() = default;

  // The one receiver of the facade's events; replays a connection that nobody took.
  virtual void setDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate) = 0;
  virtual std::shared_ptr<DUV_VU3300_Delegate> delegate() const = 0;

  // Whether a reader of this device type is connected.
  virtual bool device_isConnected(int32_t type) = 0;
  virtual bool device_isAudioReaderConnected() = 0;
  [[nodiscard]] virtual uint32_t device_connectToAudioReader() = 0;
  [[nodiscard]] virtual uint32_t device_cancelConnectToAudioReader() = 0;
  // True when a new search started.
  virtual bool device_enableBLEDeviceSearch(std::optional<platform::ble::UUID> identifier) = 0;
  // True when a running search was stopped.
  virtual bool device_disableBLEDeviceSearch() = 0;
  // The identifier of the Bluetooth LE reader last linked, kept after a link loss; none when none.
  virtual std::optional<platform::ble::UUID> device_connectedBLEDevice() = 0;
  virtual void device_disconnectBLE() = 0;
  virtual uint32_t device_cancelTransaction() = 0;
  virtual std::string device_getResponseCodeString(int32_t code) = 0;
  // Contact EMV when a card is in the slot, else contactless; the results arrive as emvTransactionData.
  [[nodiscard]] virtual uint32_t device_startTransaction(double amount, double amtOther, int32_t type,
                                                         int32_t timeout, const std::optional<platform::Bytes>& tags,
                                                         bool forceOnline, bool fallback) = 0;
  virtual void emv_disableAutoAuthenticateTransaction(bool disable) = 0;
  // The host's answer; the reader's final record follows as emvTransactionData.
  [[nodiscard]] virtual uint32_t emv_completeOnlineEMVTransaction(
      bool isSuccess, const std::optional<platform::Bytes>& hostResponseTags) = 0;
  [[nodiscard]] virtual uint32_t emv_retrieveTerminalData(platform::Dictionary* response) = 0;
};

}  // namespace morvask
