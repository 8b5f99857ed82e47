#pragma once
// The link side of the protocol controller: the audio jack, Bluetooth classic and LE through the Bluetooth
// controller, USB, the start-up command that follows each new link, and the switch of the API between the current
// protocol and the legacy controllers. It hears the channel layer's link events and the Bluetooth controller's
// results and reports through the controller's result handlers (PS_on...). Operations run on the caller's thread;
// the delayed steps (0.6 s disconnect, 1.0 s start-up) are delayed work on the caller's run loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "platform/Value.h"

namespace drennik {

class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_ConnectionManagement final : public CH3_BTv2ScanAndConnectionDelegate,
                                                             public CH3_BTv4ScanAndConnectionDelegate,
                                                             public CH3_UsbScanAndConnectionDelegate,
                                                             public ZazEvezov3_BluetoothControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Names = std::vector<std::string>;
  static constexpr int kCmd_StartUp = 1, kCmd_Init = 3, kCmd_UsbInit = 4, kCmd_EnableBluetoothByAudio = 209;
  static constexpr double kForceDisconnectWait = 0.6, kStartUpDelay = 1.0;

  // Over the shared controller; wires itself as the Bluetooth controller's and the channel's link delegate.
  static ZazEvezov3_ConnectionManagement& shared();
  explicit ZazEvezov3_ConnectionManagement(ZazEvezov3_MainController& controller) : controller_(controller) {}
  // Makes this the receiver of the channel's link events and of the Bluetooth controller's results.
  void install();

  // ---- audio ----
  bool startAudio();
  void stopAudio();
  void enableRestoreVolumeInBackground(bool enable);
  bool isDevicePresent();
  bool isAllowMicrophoneUsage();
  int getCurrentCommMode() const;
  bool isInitSuccess();
  void onEvent(int eventCode);
  void onDevicePlugged();
  void onDeviceUnplugged();

  // ---- Bluetooth by audio ----
  void enableBluetoothByAudio();
  void disableBluetoothByAudio();
  void enableBluetoothByAudio_AutoEnableAudio();
  void enableBluetoothByAudio_Internal(const Dictionary& input);

  // ---- start-up ----
  void sendStartUpCommand();
  void sendStartUpCommand_WithDelay();

  // ---- combined Bluetooth ----
  void startBTScan(const Names& names, int scanTimeout);
  void stopBTScan();
  void connectBT(const platform::Value& device, int connectTimeout, const std::string& deviceSerialNumber);
  void connectBTWithUUID(const platform::Value& uuid, int connectTimeout, const std::string& deviceSerialNumber);
  void disconnectBT();
  void disconnectBT_Internal();
  bool getIsAllowToTriggerOnBTDisconnected();
  void setIsAllowToTriggerOnBTDisconnected(bool allow);
  // Each connection (asked for or made) reopens the gate for one disconnection report. A disconnection reaches
  // the application a second later, carrying the count of connections when the link went (or when a hang-up with
  // no link was asked); once a connection has come since, that report is not the new link's and must not take its
  // place at the gate.
  static constexpr const char* kWrapper_ConnectionCount = "kZazEvezov3_Wrapper_ConnectionCount";
  [[nodiscard]] int64_t connectionCount() const { return connections_.load(); }
  // A disconnection's wrapper, stamped with the connection it ends.
  [[nodiscard]] platform::Dictionary ofThisConnection() const;
  // Runs `report` on the main loop `seconds` later. The report is the link's own: the stamp it carries decides
  // whether it still ends the link under way, so a reset of the controller (a jack pulled, an audio reset) that
  // cancels the controller's delayed work does not cancel it.
  void reportLate(double seconds, std::function<void()> report);

  // ---- Bluetooth classic ----
  void scanBTv2(const Names& names, const Names& protocolStringArray, int scanTimeout);
  void stopScanBTv2(bool isCheckMode = false);
  void connectBTv2(const ZazEvezov3_ChannelPort::AccessoryPtr& accessory);
  void disconnectBTv2();
  void performSelector_disconnectBTv2AndResetState();

  // ---- Bluetooth LE ----
  void scanBTv4(const Names& names, int scanTimeout = ZazEvezov3_BluetoothController::kScanBTv4DefaultTimeout);
  void stopScanBTv4(bool isCheckMode = false);
  void connectBTv4withUUID(const platform::Value& uuid, int connectTimeout);
  void connectBTv4(const ZazEvezov3_ChannelPort::PeripheralPtr& peripheral);
  void connectBTv4(const ZazEvezov3_ChannelPort::PeripheralPtr& peripheral, int connectTimeout);
  std::string getPeripheralUUID(const ZazEvezov3_ChannelPort::PeripheralPtr& peripheral);
  void disconnectBT4_ZazEvezov();
  void disconnectBTv4AndResetState(const std::string& callFrom);
  void performSelector_disconnectBTv4AndResetState();

  // ---- USB (no USB host stack on this platform) ----
  void connectUsb();
  void disconnectUsb();

  // ---- protocol generation ----
  void switchAPITo_ZazEvezov();
  void switchAPITo_ZodEzire0();
  void switchAPITo_ZazEvezov3_PPOldProtocl_BTv2();
  void switchAPITo_ZazEvezov3_PPOldProtocl_USB();
  void switchAPITo_ZazEvezov3_PPOldProtocl_BTv4(bool isNotUsed, const std::string& callFrom);
  std::string currApiCore();

  // ---- Bluetooth LE connection recovery ----
  void BTConnectionRecovery_SetIsEnabled(bool enabled);
  bool BTConnectionRecovery_GetIsEnabled();
  int BTConnectionRecovery_GetReconnectCount();
  void BTConnectionRecovery_IncrementReconnectCount();
  void BTConnectionRecovery_ResetReconnectCount();
  void performSelector_connectBTv4withUUID();

  // Whether the phone's system version is at least `version`, compared part by part as numbers (12.10 > 12.9).
  static bool isIosVersionLargerOrEqual(const std::string& version);
  static bool isVersionLargerOrEqual(const std::string& system, const std::string& version);
  // The debug sink: discards its messages.
  void printDebugMessage(const std::string& /*message*/) {}

  // ---- steps of the receive path ----
  // The init reply after a Bluetooth start-up: ask for the serial number when connecting by one, else say the
  // link is up.
  void onInitCompletedAfterStartUp(const std::string& deviceSerialNumber);
  // The reader refused the session ("5005" with a status): tell it to disconnect, drop the link 0.6 s later.
  void onInitRefused();
  // Device information while connecting by serial number: true when it was that answer (match or mismatch).
  bool handleDeviceInfoForSerialNumber(const Dictionary& tlv);
  // A frame of an older firmware generation: switch to its legacy controller. False when the mode has no switch
  // (the frame then goes on as a current-protocol frame).
  bool onOldFirmwareFrame(const Dictionary& received, bool isLastSentInit);
  // {"kZazEvezov3_Wrapper_NSObject": the connected accessory or peripheral}, or empty.
  Dictionary getReturnData_onBTConnected();

  // ---- channel link events ----
  void onBTv2ScanTimeout() override;
  void onBTv2DeviceConnected() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2DeviceListRefresh(const AccessoryPtr& connected, const std::vector<AccessoryPtr>& found) override;
  void onBTv2Error(int errorCode) override;
  void onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found, const std::vector<int>& rssi) override;
  void onBTv4DeviceListRefreshWithDict(const Dictionary& dict) override;
  void onBTv4DeviceListRefresh(const PeripheralPtr& connected, const std::vector<PeripheralPtr>& found,
                               const std::vector<int>& rssi) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const Dictionary* dict) override;
  void onBTv4ReceivedRSSI(int rssi) override;
  void onBTv4WillRestoreState(const Dictionary& dict) override;
  void onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) override;
  void onBTv4Error(int errorCode, const std::string& errorMessage) override;
  void onUsbConnected() override;
  void onUsbDisconnected() override;
  void onUsbRemoval() override;
  void onUsbError(int errorCode, const std::string& errorMessage) override;
  void TriggerCallback_onUsbDisconnected() { onUsbDisconnected(); }

  // ---- Bluetooth controller results ----
  void onBTControllerBTDeviceListRefresh(const platform::Array& devices,
                                         const std::optional<platform::Array>& rssis) override;
  void onBTControllerBTConnected(const platform::Value& device) override;
  void onBTControllerBTDisconnected() override;
  void onBTControllerBTScanTimeout() override;
  void onBTControllerBTv2DeviceListRefresh(const platform::Array& devices) override;
  void onBTControllerBTv2Connected() override;
  void onBTControllerBTv2Disconnected() override;
  void onBTControllerBTv2ScanTimeout() override;
  void onBTControllerBTv4DeviceListRefresh(const platform::Array& devices) override;
  void onBTControllerBTv4Connected() override;
  void onBTControllerBTv4Disconnected() override;
  void onBTControllerBTv4ScanTimeout() override;
  void onBTControllerBTv4ConnectTimeout() override;
  void onBTControllerRequestEnableBluetoothInSettings() override;
  void onBTControllerReturnError(int errorType, const std::string& errorMessage) override;
  void onBTControllerRequestPrintDebugLog(const std::string& message) override { printDebugMessage(message); }

 private:
  ZazEvezov3_BluetoothController& bt() const { return ZazEvezov3_BluetoothController::sharedController(); }
  void setState(const std::string& callFrom, int state);
  void afterDelay(const char* name, double seconds, std::function<void()> work);
  void linkUpStartUp(int state);
  ZazEvezov3_MainController& controller_;
  std::atomic<int64_t> connections_{0};
};

}  // namespace drennik
