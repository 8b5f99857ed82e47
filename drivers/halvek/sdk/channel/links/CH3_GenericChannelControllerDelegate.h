#pragma once
// The four delegate protocols of the channel facade (CH3_GenericChannelController). Every method is optional: the
// default bodies do nothing, so a receiver implements only what it wants. Delegates are never retained.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/ble/BleUUID.h"
#include "platform/ble/Peripheral.h"

namespace drennik {

// Received data and channel events, for the protocol controllers.
// onEvent codes: 0 no reader on the jack when an audio command was tried; 1, 2, 3, 5, 9, 10, 11 audio failures;
// 7 an audio command on a released controller; 8 audio stopped; 12, 13, 14 frame validation outcomes.
// Audio states: 0 stopped, 1 started, 2 command handed to a channel, 3 incoming signal start, 4 signal end.
class DRENNIK_EXPORT CH3_GenericChannelControllerDelegate {
 public:
  virtual ~CH3_GenericChannelControllerDelegate() = default;
  virtual void onEvent(int /*eventCode*/) {}
  virtual void onAudioStateChange(int /*audioState*/) {}
  virtual void onDataReceived(uint8_t /*cCmdID*/, const platform::Bytes& /*data*/) {}
  virtual void onDataReceived(uint8_t /*cCmdID*/, const platform::Bytes& /*data*/, uint8_t /*cResendByte*/) {}
  virtual void onDataReceived(uint8_t /*cCmdID*/, const platform::Bytes& /*data*/,
                              const platform::Dictionary& /*cmdDataDict*/) {}
  virtual void onDataReceived(const platform::Dictionary& /*dict*/) {}
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onBTv2RawDataSent(const platform::Bytes& /*data*/) {}
  virtual void onBTv2RawDataReceived(const platform::Bytes& /*data*/) {}
  // Declared for receivers of raw classic data; the facade never raises it.
  virtual void onBTv2DataReceived(uint8_t /*cCmdID*/, const platform::Bytes& /*data*/) {}
};

class DRENNIK_EXPORT CH3_BTv2ScanAndConnectionDelegate {
 public:
  using AccessoryPtr = std::shared_ptr<platform::accessory::Accessory>;
  virtual ~CH3_BTv2ScanAndConnectionDelegate() = default;
  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2DeviceConnected() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2DeviceListRefresh(const AccessoryPtr& /*connected*/, const std::vector<AccessoryPtr>& /*found*/) {}
  virtual void onBTv2Error(int /*errorCode*/) {}
};

class DRENNIK_EXPORT CH3_BTv4ScanAndConnectionDelegate {
 public:
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
  virtual ~CH3_BTv4ScanAndConnectionDelegate() = default;
  virtual void onBTv4ScanTimeout(const std::vector<PeripheralPtr>& /*found*/, const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4DeviceListRefreshWithDict(const platform::Dictionary& /*dict*/) {}
  virtual void onBTv4DeviceListRefresh(const PeripheralPtr& /*connected*/, const std::vector<PeripheralPtr>& /*found*/,
                                       const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4DeviceConnected() {}
  // nullptr: the reader was dropped by a central power change.
  virtual void onBTv4DeviceDisconnectedWithDict(const platform::Dictionary* /*dict*/) {}
  // A receiver without the identifier form gets the plain one.
  virtual void onBTv4DeviceDisconnected(const platform::ble::UUID& /*uuid*/) { onBTv4DeviceDisconnected(); }
  virtual void onBTv4DeviceDisconnected() {}
  virtual void onBTv4ReceivedRSSI(int /*rssi*/) {}
  virtual void onBTv4DidUpdateState(int /*state*/) {}
  virtual void onBTv4WillRestoreState(const platform::Dictionary& /*dict*/) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& /*list*/) {}
  virtual void onBTv4Error(int /*errorCode*/, const std::string& /*errorMessage*/) {}
  virtual void onBTv4DidWriteData() {}
  virtual void onBTv4RawDataReceived(const platform::Bytes& /*data*/) {}
};

// Declared for USB readers; never raised.
class DRENNIK_EXPORT CH3_UsbScanAndConnectionDelegate {
 public:
  virtual ~CH3_UsbScanAndConnectionDelegate() = default;
  virtual void onUsbConnected() {}
  virtual void onUsbDisconnected() {}
  virtual void onUsbRemoval() {}
  virtual void onUsbError(int /*errorCode*/, const std::string& /*errorMessage*/) {}
};

}  // namespace drennik
