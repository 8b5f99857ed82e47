#pragma once
// Discovery and connection of Bluetooth readers over the channel layer: Bluetooth classic accessories ("BTv2")
// and Bluetooth LE peripherals ("BTv4"). Keeps the scan and connect flags, the LE connect time-out floor and the
// reconnect policy, merges the two technologies' device lists, sets the communication mode as links come and go,
// and reports to its delegate either per technology or, in auto-select mode, through one combined set of callbacks.
//
// Threads: operations run on the caller's thread, channel events on the channel's threads and the Bluetooth LE
// queue. The flags are atomics; the connect record and the last device lists sit under one mutex, never held across
// a delegate or channel call. Reconnects and the retrieval time-out are delayed work on the main run loop; a new
// schedule cancels the previous one, so at most one reconnect is pending. Time-outs read the platform's steady
// clock.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/Time.h"

namespace drennik {

// Every method is optional.
class DRENNIK_EXPORT ZazEvezov3_BluetoothControllerDelegate {
 public:
  virtual ~ZazEvezov3_BluetoothControllerDelegate() = default;
  // Combined (auto-select): `rssis` is absent for a refresh of the classic list alone.
  virtual void onBTControllerBTDeviceListRefresh(const platform::Array& /*devices*/,
                                                 const std::optional<platform::Array>& /*rssis*/) {}
  // The connected accessory or peripheral (ZazEvezov3_LinkObjects), or null.
  virtual void onBTControllerBTConnected(const platform::Value& /*device*/) {}
  virtual void onBTControllerBTDisconnected() {}
  virtual void onBTControllerBTScanTimeout() {}
  virtual void onBTControllerBTv2DeviceListRefresh(const platform::Array& /*devices*/) {}
  virtual void onBTControllerBTv2Connected() {}
  virtual void onBTControllerBTv2Disconnected() {}
  virtual void onBTControllerBTv2ScanTimeout() {}
  virtual void onBTControllerBTv4DeviceListRefresh(const platform::Array& /*devices*/) {}
  virtual void onBTControllerBTv4Connected() {}
  virtual void onBTControllerBTv4Disconnected() {}
  virtual void onBTControllerBTv4ScanTimeout() {}
  virtual void onBTControllerBTv4ConnectTimeout() {}
  virtual void onBTControllerRequestEnableBluetoothInSettings() {}
  virtual void onBTControllerReturnError(int /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onBTControllerRequestPrintDebugLog(const std::string& /*message*/) {}
};

class DRENNIK_EXPORT ZazEvezov3_BluetoothController {
 public:
  using PeripheralPtr = ZazEvezov3_ChannelPort::PeripheralPtr;
  using AccessoryPtr = ZazEvezov3_ChannelPort::AccessoryPtr;
  using Names = std::vector<std::string>;

  static constexpr int kErrorType_InvalidInput = 51, kErrorType_InvalidDataFormat = 54,
                       kErrorType_IllegalStateException = 58, kErrorType_BTv2FailToStart = 69,
                       kErrorType_BTv4FailToStart = 70, kErrorType_BTFailToStart = 71,
                       kErrorType_InvalidFunctionInBTv4Mode = 74, kErrorType_BTv4NotSupported = 76,
                       kErrorType_DeviceAlreadyConnected = 77, kErrorType_BTv4AlreadyConnected = 78;
  static constexpr int kDefaultConnectTimeout = 30, kMinConnectTimeout = 5, kPeripheralConnectTimeout = 8,
                       kCharacteristicNotFoundTimeout = 5, kReconnectAttempts = 8, kScanBTv4DefaultTimeout = 120;
  static constexpr double kReconnectDelay = 2.1;

  static ZazEvezov3_BluetoothController& sharedController();
  // Back to the starting state, pending main-loop work cancelled. Tests only.
  static void resetForTesting();

  // Not retained; the owner clears it before going away.
  void setDelegate(ZazEvezov3_BluetoothControllerDelegate* d) { delegate_.store(d); }
  ZazEvezov3_BluetoothControllerDelegate* delegate() const { return delegate_.load(); }

  int connectBTv4Timeout() const { return connectBTv4Timeout_.load(); }
  int connectRetryCountBTv4() const { return connectRetryCountBTv4_.load(); }
  bool isMonitoringBTv2() const { return isMonitoringBTv2_.load(); }
  bool isMonitoringBTv4() const { return isMonitoringBTv4_.load(); }
  bool isConnectingBTv4Device() const { return isConnectingBTv4Device_.load(); }
  bool isRetryingConnectionBTv4() const { return isRetryingConnectionBTv4_.load(); }
  bool isUsingBTAutoSelectMode() const { return isUsingBTAutoSelectMode_.load(); }
  // True: per-technology callbacks.
  bool isTriggerBTv2Callback() const { return !isUsingBTAutoSelectMode(); }
  bool isTriggerBTv4Callback() const { return !isUsingBTAutoSelectMode(); }
  // Whether a reconnect is scheduled on the main run loop.
  bool isReconnectPending() const;

  // The accessory protocols a combined scan looks for, in order.
  static const Names& accessoryProtocolStrings();
  // The channel's Bluetooth LE error names; other codes as their decimal number.
  static std::string getBTv4ErrorString(int code);

  // ---- combined (auto-select) ----
  void startBTScan(const Names& names, int scanTimeout);
  void stopBTScan(bool isCheckMode);
  // `device`: a UUID string, a peripheral or an accessory (ZazEvezov3_LinkObjects).
  void connectBT(const platform::Value& device, int connectTimeout);
  void connectBTWithUUID(const platform::Value& uuid, int connectTimeout);
  void disconnectBTAll_BTController();

  // ---- Bluetooth classic ----
  void scanBTv2(const Names& names, const Names& protocolStringArray, int scanTimeout);
  void stopScanBTv2(bool isCheckMode);
  void connectBTv2(const AccessoryPtr& accessory);
  void disconnectBTv2();

  // ---- Bluetooth LE ----
  void scanBTv4(const Names& names, int scanTimeout = kScanBTv4DefaultTimeout);
  void scanBTv4_Internal(const Names& names, int scanTimeout);
  void stopScanBTv4(bool isCheckMode);
  // `uuid` must be a non-empty string; a null or other value is refused with its error.
  void connectBTv4withUUID(const platform::Value& uuid, int connectTimeout);
  void connectBTv4(const PeripheralPtr& peripheral);
  void connectBTv4(const PeripheralPtr& peripheral, int connectTimeout);
  std::string getPeripheralUUID(const PeripheralPtr& peripheral);
  // True when there was a Bluetooth LE link or connect to drop.
  bool disconnectBT4_BTController();
  void reconnectBTv4();
  void resetConnectingFlagAndSelectorBTv4();
  [[nodiscard]] bool Reconnect_isBTv4ConnectTimeout() const;
  void stopScanAndClearFoundPeripheralsBTv4();
  void updateConnectRetryCountBTv4(int count, const std::string& callFrom);
  void updateIsConnectingBTv4Device(bool isConnecting, const std::string& callFrom);

  // ---- channel events ----
  void handleGACallback_onBTv2DeviceListRefresh(const AccessoryPtr& connected, const std::vector<AccessoryPtr>& found);
  void handleGACallback_onBTv2DeviceConnected();
  void handleGACallback_onBTv2DeviceDisconnected();
  void handleGACallback_onBTv2ScanTimeout();
  void handleGACallback_onBTv2Error(int errorCode);
  void handleGACallback_onBTv4DeviceListRefreshWithDict(const platform::Dictionary& dict);
  void handleGACallback_onBTv4DeviceListRefresh(const PeripheralPtr& connected, const std::vector<PeripheralPtr>& found,
                                                const std::vector<int>& rssi);
  void handleGACallback_onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list);
  void handleGACallback_onBTv4WillRestoreState(const platform::Dictionary& dict);
  void handleGACallback_onBTv4DeviceConnected();
  void handleGACallback_onBTv4DeviceDisconnectedWithDict(const platform::Dictionary* dict);
  void handleGACallback_onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found, const std::vector<int>& rssi);
  void handleGACallback_onBTv4Error(int errorCode, const std::string& errorMessage);
  void handleGACallback_onBTv4DidUpdateState(int /*state*/) {}
  void handleGACallback_onBTv4ReceivedRSSI(int /*rssi*/) {}

  // ---- reporting ----
  void triggerCallback_onBTScanTimeout();
  void triggerCallback_onBTConnectTimeout();
  void triggerCallback_onBTConnected();
  void triggerCallback_onBTDisconnected();
  // The devices a scan of one kind listed; the merged list reported holds both kinds' last lists.
  enum FoundList { kFoundBTv2, kFoundBTv4 };
  void forgetFoundDevices(FoundList list);
  void triggerCallback_onBTDeviceListRefresh(const std::optional<platform::Array>& BTv2FoundDevices,
                                             const std::optional<platform::Array>& BTv4FoundDevices,
                                             const std::optional<platform::Array>& BTv4RSSI);
  void triggerConnectTimeout(const std::string& text);
  void triggerOnError(int errorType, const std::string& errorMessage);
  void triggerOnRequestPrintDebugLog(const std::string& message);
  void triggerOnError_CommModeError_BTv4(const std::string& callFrom);

 private:
  ZazEvezov3_BluetoothController() = default;
  ZazEvezov3_ChannelPort& channel() const;
  // No scan, connect or link of its own any more, pending main-loop work cancelled; settings and delegate stay.
  void forgetLinks();
  [[nodiscard]] bool isPassCommonScanAndConnectChecking_BTv4();
  void scheduleReconnect();
  void cancelReconnect();
  void startRetrievalTimeout(int seconds);
  void onRetrievalTimeout();
  void reportDisconnected();

  std::atomic<ZazEvezov3_BluetoothControllerDelegate*> delegate_{nullptr};
  std::atomic<int> connectBTv4Timeout_{kDefaultConnectTimeout};
  std::atomic<int> connectRetryCountBTv4_{kReconnectAttempts};
  std::atomic<bool> isMonitoringBTv2_{false};
  std::atomic<bool> isMonitoringBTv4_{false};
  std::atomic<bool> isConnectingBTv4Device_{false};
  std::atomic<bool> isRetryingConnectionBTv4_{false};
  std::atomic<bool> isUsingBTAutoSelectMode_{false};
  // A connect by UUID that waits for the system to retrieve the peripheral.
  std::atomic<bool> isWaitingForRetrieval_{false};

  mutable platform::Mutex mutex_;
  // The connect under way: when it began and its time-out.
  std::optional<platform::TimePoint> startConnectionDate_ GUARDED_BY(mutex_);
  double connectPeripheralTimeout_ GUARDED_BY(mutex_) = 0;
  PeripheralPtr tempConnectingPeripheral_ GUARDED_BY(mutex_);
  std::optional<platform::Array> BTv2FoundDevices_ GUARDED_BY(mutex_);
  std::optional<platform::Array> BTv4FoundDevices_ GUARDED_BY(mutex_);
};

}  // namespace drennik
