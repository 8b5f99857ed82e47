#pragma once
// The Bluetooth LE channel as the channel facade sees it: starts and times scans, connects under a connect
// time-out and a characteristic-discovery time-out, decides when a reader counts as connected (its
// characteristics are found), routes sends to the reader's service, and turns the discovery and service events
// into one delegate protocol with numbered errors:
//   2 connect time-out, 3 already connected or connecting (both from the discovery), 4 connect while a reader is
//   connected, 5 the target is not a peripheral, 6 characteristic time-out, 7 data from a service not in use,
//   10 RSSI asked with no reader connected; and the platform's outright refusals: 11 a write, 12 a discovery,
//   13 the subscription to the reader's notifications. Messages are empty, but for a refusal's short text.
#include "drivers/halvek/DrennikExport.h"
#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

// Events of the Bluetooth LE channel (every method optional).
class DRENNIK_EXPORT CH3_BT4_GenericBTv4ControllerDelegate {
 public:
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
  virtual ~CH3_BT4_GenericBTv4ControllerDelegate() = default;
  virtual void onBTv4ScanTimeout(const std::vector<PeripheralPtr>& /*found*/, const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4DeviceConnected() {}
  // nullptr: no dictionary.
  virtual void onBTv4DeviceDisconnectedWithDict(const platform::Dictionary* /*dict*/) {}
  virtual void onBTv4DeviceDisconnected(const platform::ble::UUID& /*uuid*/) {}
  virtual void onBTv4DataReceived(const platform::Bytes& /*data*/) {}
  virtual void onBTv4RawDataReceived(const platform::Bytes& /*data*/) {}
  virtual void onBTv4Error(int32_t /*errorCode*/, const std::string& /*errorMessage*/) {}
  virtual void onBTv4DeviceListRefreshWithDict(const platform::Dictionary& /*dict*/) {}
  virtual void onBTv4DeviceListRefresh(const PeripheralPtr& /*connected*/, const std::vector<PeripheralPtr>& /*found*/,
                                       const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4ReceivedRSSI(int32_t /*rssi*/) {}
  virtual void onBTv4DidWriteValue() {}
  virtual void onBTv4DidUpdateState(int32_t /*state*/) {}
  virtual void onBTv4WillRestoreState(const platform::Dictionary& /*dict*/) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& /*list*/) {}
};

class DRENNIK_EXPORT CH3_BT4_GenericBTv4Controller final : public CH3_BT4_DiscoveryDelegate, public drennik::PeripheralDelegate {
 public:
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;

  static CH3_BT4_GenericBTv4Controller& sharedInstance();
  // Lets the singleton go (the discovery forgets it); the next sharedInstance() makes a new one. The one let go
  // of is freed at the next release: this may run inside one of its own calls.
  static void releaseSharedController();
  static bool hasSharedInstance();
  ~CH3_BT4_GenericBTv4Controller() override;

  void scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI, float refreshInterval);
  void stopScanBTv4();
  void connectBTv4(const std::any& target);
  // `target` holds a PeripheralPtr; anything else is error 5.
  void connectBTv4(const std::any& target, int32_t connectTimeout, int32_t characteristicNotFoundTimeout);
  void disconnectBT4_BT4();
  void sendBTv4Data(const platform::Bytes& data);
  void sendBTv4DataWithDict(const platform::Dictionary& dict);
  void readRssiOfConnectedDevice();
  void setBTv4ObjHVProjectCode(int32_t code);

  // Pass-throughs to the discovery.
  void clearFoundPeripherals() override;
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<std::vector<PeripheralPtr>> retrieveConnectedPeripheralsWithServices(const platform::ble::UUID& s);
  bool isConnectingPeripheral() const;
  static std::string convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral);
  PeripheralPtr getConnectedPeripheral() const;
  bool isBluetoothEnabled() const;
  bool isBTv4Unsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;

  void didEnterBackgroundNotification();
  void didEnterForegroundNotification();
  std::shared_ptr<CH3_BT4_PeripheralService> serviceForPeripheral(const PeripheralPtr& peripheral) const;

  bool isConnectedBTv4Device() const;
  bool isFoundCharacteristic_SendDataWithoutResponse() const;
  CH3_BT4_GenericBTv4ControllerDelegate* delegate() const;
  void setDelegate(CH3_BT4_GenericBTv4ControllerDelegate* delegate);
  std::shared_ptr<CH3_BT4_PeripheralService> objPeripheralService() const;
  int32_t objHVProjectCode() const;
  int32_t scanDeviceTimeout() const;
  int32_t objCharacteristicNotFoundTimeout() const;
  int32_t minRSSI() const;
  std::vector<std::string> targetDeviceNameArray() const;
  bool isScanTimerRunning() const;
  bool isCharacteristicTimerRunning() const;

  // CH3_BT4_DiscoveryDelegate
  void onPeripheralDiscoveryDidRefresh() override;
  void onPeripheralConnected() override;
  void onPeripheralDisconnectedWithDict(const platform::Dictionary& dict) override;
  void onPeripheralDisconnected(const std::string& name, const platform::ble::UUID& uuid) override;
  void onBTv4Error_Discovery(int32_t errorCode, const std::string& errorMessage) override;
  void onBTv4DidUpdateState(int32_t state) override;
  void onPeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) override;
  // drennik::PeripheralDelegate
  void onPeripheralConnectivityChanged(const std::shared_ptr<CH3_BT4_PeripheralService>& service) override;
  void onCentralManagerDidReset() override;
  void onReceivedBTv4Data(const platform::Bytes& data, CH3_BT4_PeripheralService* service) override;
  void onReceivedRSSI(int rssi) override;
  void onBTv4Error_PeripheralService(int errorCode) override;
  void onCharacteristicFound_SendData() override;
  void onCharacteristicFound_SendDataWithoutResponse() override;
  void onCharacteristicFound_ReceiveData() override;
  void onDidWriteValue() override;

 private:
  CH3_BT4_GenericBTv4Controller();
  // Detaches from everything it serves, once: at release, so that nothing reaches it afterwards.
  void retire();
  bool retired_ = false;
  bool isContinuousScanGroup() const;
  void triggerCallback_onBTv4DeviceConnected();
  void startScanTimer();
  void stopScanTimer();
  void handleTimeout_ScanBTv4();
  void startCharacteristicTimer();
  void stopCharacteristicTimer();
  void handleTimeout_CharacteristicNotFound();
  void raiseError(int32_t code);
  void releasePeripheralService();

  mutable platform::RecursiveMutex lock_;
  bool isFoundCharacteristic_SendDataWithoutResponse_ = false;
  CH3_BT4_GenericBTv4ControllerDelegate* delegate_ = nullptr;
  bool isConnectedBTv4Device_ = false;
  int32_t objHVProjectCode_ = 7;
  std::shared_ptr<CH3_BT4_PeripheralService> objPeripheralService_;
  std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> connectedServices_;
  std::vector<std::string> targetDeviceNameArray_;
  int32_t scanDeviceTimeout_ = 1;
  int32_t objCharacteristicNotFoundTimeout_ = 10;
  int32_t minRSSI_ = -127;
  bool isFoundCharacteristic_SendData_ = false;
  bool isFoundCharacteristic_ReceiveData_ = false;
  std::shared_ptr<platform::Timer> timer_CharacteristicNotFoundTimeout_;
  std::shared_ptr<platform::Timer> timer_ScanBTv4Timeout_;
  // The central state last reported (0, unknown, before the first report).
  int32_t lastCentralState_ = 0;
  uint64_t scanTimerGeneration_ = 0;
  uint64_t characteristicTimerGeneration_ = 0;
  // Guards main-queue blocks against a controller released meanwhile.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drennik
