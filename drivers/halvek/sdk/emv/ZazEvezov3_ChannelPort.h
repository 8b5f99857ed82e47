#pragma once
// What the protocol controller needs of the channel layer, as one interface: the default port forwards to the
// process-wide CH3_GenericChannelController; tests put an in-process fake in its place.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/ble/Peripheral.h"
#include "platform/core/RunLoop.h"

namespace drennik {

class CH3_GenericChannelControllerDelegate;
class CH3_BTv2ScanAndConnectionDelegate;
class CH3_BTv4ScanAndConnectionDelegate;
class CH3_UsbScanAndConnectionDelegate;

class DRENNIK_EXPORT ZazEvezov3_ChannelPort {
 public:
  virtual ~ZazEvezov3_ChannelPort() = default;

  // Runs `work` on "timerThread" when the name says so, else on "sendAndDecodeThread"; never waits.
  virtual void addToThread(const std::string& threadName, std::function<void()> work) = 0;
  // The run loops of the two worker threads (for cancelling delayed work); nullptr when not running. The handle
  // keeps the loop alive while the caller uses it, whatever stops the threads meanwhile.
  virtual std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop() = 0;
  virtual std::shared_ptr<platform::RunLoop> timerRunLoop() = 0;

  virtual void setDelegate(CH3_GenericChannelControllerDelegate* delegate) = 0;
  virtual void setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d) = 0;
  virtual void setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d) = 0;
  virtual void setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d) = 0;
  virtual void setHVProjectCode(int code, const platform::Dictionary* optionDict) = 0;
  virtual void setCmdSetDictForValidation(const platform::Dictionary& dict) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;
  virtual bool isReleasedAudioResource() = 0;
  virtual void releaseSharedController() = 0;

  // Channel payload of a command: {"channelData": bytes}.
  virtual platform::Dictionary getChannelData_C11(const platform::Dictionary& outCmd) = 0;
  virtual void sendBTv2Data(const platform::Dictionary& dict) = 0;
  virtual void sendBTv2Data_OldCmdFormat(const platform::Dictionary& dict) = 0;
  virtual void sendBTv4Data(const platform::Dictionary& dict) = 0;
  virtual void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                            bool isWithResponse, const platform::Dictionary* commandDataDict) = 0;
  virtual void sendUsbData(const platform::Dictionary& dict) = 0;
  virtual void GenerateAudioCommand(const platform::Dictionary& dict) = 0;
  virtual void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut) = 0;
  virtual void GenerateTone_Frequency(double frequency1, double playTime1, double frequency2, double playTime2) = 0;

  virtual bool isConnectedBTv2Device() = 0;
  virtual bool isConnectedBTv4Device() = 0;
  virtual double getSignalPlayingTime() = 0;
  virtual double receivedFrequency() = 0;
  virtual void setOutputFrequency(int frequency) = 0;
  virtual bool CH3_startAudio() = 0;
  virtual void CH3_stopAudio() = 0;
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;
  virtual void clearFoundPeripherals() = 0;
  virtual void stopScanBTv2() = 0;
  // Drop the Bluetooth classic session / the Bluetooth LE link (a reader that never answered its start-up).
  virtual void disconnectBTv2Device() {}
  virtual void disconnectBTv4Device() {}

  // Links: audio jack, Bluetooth classic accessories, Bluetooth LE peripherals, USB. The defaults answer as a
  // channel with no link of that kind.
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
  using AccessoryPtr = std::shared_ptr<platform::accessory::Accessory>;
  virtual bool isAllowMicrophoneUsage() { return true; }
  virtual bool isDevicePresent() { return false; }
  virtual void enableRestoreVolumeInBackground(bool /*enable*/) {}
  virtual std::string getDebugHexString_ReceivedByte() { return ""; }
  virtual bool isConnectedBTv2DeviceWithProtocolOfHALVEK() { return false; }
  virtual AccessoryPtr getConnectedEAAccessory() { return nullptr; }
  virtual void scanBTv2Device(const std::vector<std::string>& /*names*/,
                              const std::vector<std::string>& /*protocols*/, int /*pollingTimeout*/) {}
  virtual void connectBTv2(const AccessoryPtr& /*accessory*/) {}
  virtual void closeBTv2SessionAndReset() {}
  // Central manager state: 0 unknown, 1 resetting, 2 unsupported, 3 unauthorized, 4 powered off, 5 powered on.
  virtual int getCBCentralManagerState() { return 5; }
  bool isBTv4Unsupported() { return getCBCentralManagerState() == 2; }
  bool isCBCentralManagerStatePoweredOff() { return getCBCentralManagerState() == 4; }
  virtual bool isConnectingPeripheral() { return false; }
  virtual PeripheralPtr getConnectedPeripheral() { return nullptr; }
  virtual void scanBTv4Devices(const std::vector<std::string>& /*names*/, int /*scanTimeout*/, int /*minRSSI*/,
                               float /*refreshInterval*/) {}
  virtual void stopScanBTv4() {}
  // Known peripherals with that identifier; empty while unknown (they may come later through the retrieval
  // event), std::nullopt when the central cannot retrieve.
  virtual std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& /*uuid*/) {
    return std::nullopt;
  }
  virtual void connectBTv4(const PeripheralPtr& /*peripheral*/, int /*connectTimeout*/,
                           int /*characteristicNotFoundTimeout*/) {}
  virtual void disconnectBT4_CH() {}
  virtual std::string convertPeripheralUUIDToNSString(const PeripheralPtr& /*peripheral*/) { return ""; }
  virtual bool isConnectedUsbDevice() { return false; }
  virtual bool isConnectedUsbDevice_PP1() { return false; }
};

// The port over CH3_GenericChannelController::sharedController().
class DRENNIK_EXPORT ZazEvezov3_SharedChannelPort final : public ZazEvezov3_ChannelPort {
 public:
  static ZazEvezov3_SharedChannelPort& instance();

  void addToThread(const std::string& threadName, std::function<void()> work) override;
  std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop() override;
  std::shared_ptr<platform::RunLoop> timerRunLoop() override;
  void setDelegate(CH3_GenericChannelControllerDelegate* delegate) override;
  void setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d) override;
  void setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d) override;
  void setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d) override;
  void setHVProjectCode(int code, const platform::Dictionary* optionDict) override;
  void setCmdSetDictForValidation(const platform::Dictionary& dict) override;
  void setDetectDeviceChange(bool detect) override;
  bool isReleasedAudioResource() override;
  void releaseSharedController() override;
  platform::Dictionary getChannelData_C11(const platform::Dictionary& outCmd) override;
  void sendBTv2Data(const platform::Dictionary& dict) override;
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& dict) override;
  void sendBTv4Data(const platform::Dictionary& dict) override;
  void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                    bool isWithResponse, const platform::Dictionary* commandDataDict) override;
  void sendUsbData(const platform::Dictionary& dict) override;
  void GenerateAudioCommand(const platform::Dictionary& dict) override;
  void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut) override;
  void GenerateTone_Frequency(double frequency1, double playTime1, double frequency2, double playTime2) override;
  bool isConnectedBTv2Device() override;
  bool isConnectedBTv4Device() override;
  double getSignalPlayingTime() override;
  double receivedFrequency() override;
  void setOutputFrequency(int frequency) override;
  bool CH3_startAudio() override;
  void CH3_stopAudio() override;
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  void clearFoundPeripherals() override;
  void stopScanBTv2() override;
  void disconnectBTv2Device() override;
  void disconnectBTv4Device() override;
  bool isAllowMicrophoneUsage() override;
  bool isDevicePresent() override;
  void enableRestoreVolumeInBackground(bool enable) override;
  std::string getDebugHexString_ReceivedByte() override;
  bool isConnectedBTv2DeviceWithProtocolOfHALVEK() override;
  AccessoryPtr getConnectedEAAccessory() override;
  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                      int pollingTimeout) override;
  void connectBTv2(const AccessoryPtr& accessory) override;
  void closeBTv2SessionAndReset() override;
  int getCBCentralManagerState() override;
  bool isConnectingPeripheral() override;
  PeripheralPtr getConnectedPeripheral() override;
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                       float refreshInterval) override;
  void stopScanBTv4() override;
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& uuid) override;
  void connectBTv4(const PeripheralPtr& peripheral, int connectTimeout, int characteristicNotFoundTimeout) override;
  void disconnectBT4_CH() override;
  std::string convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) override;
  bool isConnectedUsbDevice() override;
  bool isConnectedUsbDevice_PP1() override;
};

}  // namespace drennik
