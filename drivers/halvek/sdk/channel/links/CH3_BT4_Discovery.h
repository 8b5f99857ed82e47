#pragma once
// The process-wide owner of the Bluetooth LE central of the HALVEK reader SDK: scans for readers advertising the
// reader service, filters what it hears (advertisement flag, reader name, signal strength), keeps the found list
// with each reader's last RSSI, drops readers that stop advertising, connects one reader at a time under a connect
// time-out and creates one CH3_BT4_PeripheralService per connected reader.
//
// Behaviour follows three groups of project codes: continuous scan (2, 7, 13: duplicates, RSSI tracking and
// pruning, connect time-out, disconnection with a dictionary), alternative service (11, 12; 12 scans "FFE0"), and
// the default group.
//
// A scan or connect asked for before the central reports that the radio is powered on waits for that report (under
// the caller's own time-outs), since the central ignores both until then.
//
// Threads: every central callback runs on the serial queue "com.CH3_BT4_Discovery.centralManager"; timers run on
// the main run loop and their handlers (refresh tick, connect time-out) on the main thread. Public methods and the
// callbacks change the object under its recursive lock, and call the delegates (and the services they reset) only
// once it is released: a delegate reaches the protocol controller, which waits for its own thread, and that thread
// may be asking this object for its lists at the same moment.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "platform/Value.h"
#include "platform/ble/CentralManager.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Time.h"

namespace drennik {

// Events of the discovery (every method optional).
class DRENNIK_EXPORT CH3_BT4_DiscoveryDelegate {
 public:
  virtual ~CH3_BT4_DiscoveryDelegate() = default;
  virtual void onPeripheralDiscoveryDidRefresh() {}
  virtual void onPeripheralDiscoveryDidRefreshWithRssiUpdated() {}
  virtual void onPeripheralConnected() {}
  virtual void onPeripheralDisconnectedWithDict(const platform::Dictionary& /*dict*/) {}
  virtual void onPeripheralDisconnected(const std::string& /*name*/, const platform::ble::UUID& /*peripheralUUID*/) {}
  virtual void onBTv4Error_Discovery(int32_t /*errorCode*/, const std::string& /*errorMessage*/) {}
  virtual void clearFoundPeripherals() {}
  virtual void onBTv4DidUpdateState(int32_t /*state*/) {}
  virtual void onBTv4WillRestoreState(const platform::Dictionary& /*dict*/) {}
  virtual void onPeripheralRetrievedByUUID(const std::vector<std::shared_ptr<platform::ble::Peripheral>>& /*list*/) {}
};

class DRENNIK_EXPORT CH3_BT4_Discovery final : public platform::ble::CentralManagerDelegate {
 public:
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;

  static CH3_BT4_Discovery& sharedInstance();
  // Drops the central, its queue and every list, and makes a new central on the back end in use. Run it after a
  // simulated radio is installed and before it goes; the central's queue thread belongs to the live simulation.
  static void resetForTesting();
  // Drops the central and its queue without making new ones (before a simulation ends).
  static void tearDownForTesting();

  ~CH3_BT4_Discovery() override;

  void startScanningForUUIDString(const std::string& uuidString);
  void stopScanning();
  void connectPeripheral(const PeripheralPtr& peripheral, int32_t connectTimeout);
  void disconnectPeripheral(const PeripheralPtr& peripheral);
  void disconnectTryingPeripheral();
  void clearFoundPeripherals();
  void clearDevices();
  // nullopt where the platform would answer nil.
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<std::vector<PeripheralPtr>> retrieveConnectedPeripheralsWithServices(const platform::ble::UUID& service);

  int getCBCentralManagerState() const;
  bool isBluetoothEnabled() const { return getCBCentralManagerState() == 5; }
  bool isBTv4Unsupported() const { return getCBCentralManagerState() == 2; }
  bool isCBCentralManagerStatePoweredOff() const { return getCBCentralManagerState() == 4; }
  PeripheralPtr getConnectedPeripheral() const;
  static bool isPeripheralConnected(const PeripheralPtr& peripheral);
  static bool isPeripheralConnectedOrConnecting(const PeripheralPtr& peripheral);
  bool isConnectingPeripheral() const;
  static std::string convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral);
  static bool isContainString(const std::string& text, const std::string& containString);

  // Fields (read and written under the lock through these accessors).
  std::vector<std::string> targetDeviceNameArray() const;
  void setTargetDeviceNameArray(std::vector<std::string> names);
  int32_t objHVProjectCode() const;
  void setObjHVProjectCode(int32_t code);
  float rssiRefreshInterval() const;
  void setRssiRefreshInterval(float seconds);
  int32_t minRSSI() const;
  void setMinRSSI(int32_t rssi);
  int32_t objConnectTimeout() const;
  bool isSuccessConnected() const;
  bool isAllowTriggerDeviceListRefreshWhenRssiUpdated() const;
  std::vector<PeripheralPtr> foundPeripherals() const;
  std::vector<int> foundRSSIs() const;
  std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> connectedServices() const;
  void setConnectedServices(std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> services);
  std::vector<PeripheralPtr> connectedPeripherals() const;
  PeripheralPtr peripheralTryingToConnect() const;
  CH3_BT4_DiscoveryDelegate* discoveryDelegate() const;
  void setDiscoveryDelegate(CH3_BT4_DiscoveryDelegate* delegate);
  drennik::PeripheralDelegate* peripheralDelegate() const;
  void setPeripheralDelegate(drennik::PeripheralDelegate* delegate);
  // Clears both delegates where they name `object` (a controller going away).
  void forgetDelegate(const void* object);
  bool isConnectTimerRunning() const;
  bool isRefreshTimerRunning() const;

  // The prune step (normally queued on the main queue by the refresh tick and repeated advertisements).
  void handleInactiveDeviceByCheckingLateReceivedRssiTime();

  // platform::ble::CentralManagerDelegate
  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscover(platform::ble::CentralManager& central, const PeripheralPtr& peripheral,
                   const platform::ble::AdvertisementData& advertisement, int rssi) override;
  void didConnect(platform::ble::CentralManager& central, const PeripheralPtr& peripheral) override;
  void didFailToConnect(platform::ble::CentralManager& central, const PeripheralPtr& peripheral,
                        const platform::ble::MaybeError& error) override;
  void didDisconnectPeripheral(platform::ble::CentralManager& central, const PeripheralPtr& peripheral,
                               const platform::ble::MaybeError& error) override;

 private:
  CH3_BT4_Discovery();
  void setUpCentral();
  void tearDownCentral();
  bool isContinuousScanGroup() const;
  bool isAlternativeServiceGroup() const;
  void queuePruneStep();
  void startTimer_TriggerDeviceListRefreshWhenRssiUpdated();
  void stopTimer_TriggerDeviceListRefreshWhenRssiUpdated();
  void startTimer_ConnectPeripheralTimeout();
  void stopTimer_ConnectPeripheralTimeout();
  void handleTimeout_ConnectPeripheralTimeout();
  void startScanOnCentral();
  // The locked halves of the callbacks and calls above; each says what its caller reports once unlocked.
  bool acceptAdvertisement(const PeripheralPtr& peripheral, const platform::ble::AdvertisementData& advertisement,
                           int rssi);
  int pruneInactiveDevices();
  bool startConnectLocked(const PeripheralPtr& peripheral, int32_t connectTimeout);
  static bool sameDevice(const PeripheralPtr& a, const PeripheralPtr& b);

  mutable platform::RecursiveMutex lock_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<platform::ble::CentralManager> centralManager_;
  std::vector<std::string> targetDeviceNameArray_;
  int32_t objHVProjectCode_ = 0;
  float rssiRefreshInterval_ = 5.0f;
  CH3_BT4_DiscoveryDelegate* discoveryDelegate_ = nullptr;
  PeripheralPtr peripheralTryingToConnect_;
  bool isSuccessConnected_ = false;
  std::shared_ptr<platform::Timer> timer_ConnectPeripheralTimeout_;
  std::shared_ptr<platform::Timer> timer_TriggerDeviceListRefreshWhenRssiUpdated_;
  int32_t objConnectTimeout_ = 10;
  int32_t minRSSI_ = -127;
  bool isAllowTriggerDeviceListRefreshWhenRssiUpdated_ = true;
  std::map<std::string, platform::TimePoint> scannedDeviceRssiLastUpdatedTime_;
  std::vector<PeripheralPtr> foundPeripherals_;
  std::vector<int> foundRSSIs_;
  std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> connectedServices_;
  std::vector<PeripheralPtr> connectedPeripherals_;
  drennik::PeripheralDelegate* peripheralDelegate_ = nullptr;
  // A scan or connect asked for before the central said it is powered on; it starts when it does.
  bool isScanWaitingForPowerOn_ = false;
  bool isConnectWaitingForPowerOn_ = false;
  // Bumped whenever a timer is replaced, so that a stale main-queue block does not touch the new one.
  uint64_t connectTimerGeneration_ = 0;
  uint64_t refreshTimerGeneration_ = 0;
};

}  // namespace drennik
