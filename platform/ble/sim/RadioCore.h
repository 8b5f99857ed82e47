#pragma once
// Internals of the simulated radio, shared by Radio.cpp and SimPeripheral.cpp. Everything here is guarded by
// RadioCore::mutex; delegates and handlers are always called with it released.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ble/Backend.h"
#include "platform/ble/sim/Radio.h"
#include "platform/ble/sim/SimPeripheral.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"

namespace platform::sim::radio_impl {

struct CharacteristicDef {
  ble::UUID uuid;
  uint32_t properties = 0;
  Bytes value;
};

struct ServiceDef {
  ble::UUID uuid;
  bool primary = true;
  std::vector<CharacteristicDef> characteristics;
};

struct DeviceState {
  ble::UUID identifier;
  std::optional<std::string> name;
  std::optional<std::string> advertisedName;
  bool advertisedNameSet = false;
  std::vector<ble::UUID> advertisedServices;
  std::optional<Bytes> manufacturerData;
  int rssi = -55;
  std::vector<ServiceDef> services;
  Peripheral::WriteHandler onWrite;
  Peripheral::SubscriptionHandler onSubscription;
  Peripheral::ConnectionHandler onConnection;
  std::size_t notifyChunk = 20;
  std::size_t maxWriteWithoutResponse = 182;
  WriteResponse writeMode = WriteResponse::Normal;
  Duration writeDelay{};
  ble::AttError writeError = ble::AttError::UnlikelyError;
  bool connectable = true;
  int failConnects = 0;
  bool advertising = true;
  bool present = true;
  bool removed = false;
  std::vector<Bytes> writes;
  std::size_t order = 0;

  CharacteristicDef* findCharacteristic(const ble::UUID& uuid);
};

class SimCentral;

// A peripheral as one central sees it.
class SimProxy final : public ble::Peripheral {
 public:
  SimProxy(std::shared_ptr<RadioCore> core, std::weak_ptr<SimCentral> central, std::shared_ptr<DeviceState> device);

  ble::UUID identifier() const override;
  [[nodiscard]] std::optional<std::string> name() const override;
  ble::PeripheralState state() const override;
  void setDelegate(ble::PeripheralDelegate* delegate) override { delegate_ = delegate; }
  ble::PeripheralDelegate* delegate() const override { return delegate_; }
  std::vector<std::shared_ptr<ble::Service>> services() const override;
  [[nodiscard]] std::optional<int> rssi() const override;
  [[nodiscard]] ble::MaybeError discoverServices(const std::optional<std::vector<ble::UUID>>& services) override;
  [[nodiscard]] ble::MaybeError discoverCharacteristics(const std::optional<std::vector<ble::UUID>>& characteristics,
                                          const std::shared_ptr<ble::Service>& service) override;
  [[nodiscard]] ble::MaybeError setNotifyValue(bool enabled, const std::shared_ptr<ble::Characteristic>& characteristic) override;
  [[nodiscard]] ble::MaybeError readValue(const std::shared_ptr<ble::Characteristic>& characteristic) override;
  [[nodiscard]] ble::MaybeError writeValue(const Bytes& data, const std::shared_ptr<ble::Characteristic>& characteristic,
                             ble::WriteType type) override;
  std::size_t maximumWriteValueLength(ble::WriteType type) const override;
  [[nodiscard]] ble::MaybeError readRSSI() override;

  // Guarded by the core's mutex.
  const std::shared_ptr<RadioCore> core;
  const std::weak_ptr<SimCentral> central;
  const std::shared_ptr<DeviceState> device;
  ble::PeripheralState linkState = ble::PeripheralState::Disconnected;
  uint64_t generation = 0;
  std::set<ble::UUID> subscriptions;
  std::vector<std::shared_ptr<ble::Service>> discovered;
  std::optional<int> lastRSSI;
  TimePoint centralSlot{};
  TimePoint peerSlot{};
  // What deliverLocked queued for the central, oldest first. Each armed delivery runs the oldest one when it fires:
  // a delivery armed late (its thread held up between reading the clock and arming the queue's timer) could fire
  // after the next one, and a link never reorders what it carries.
  std::deque<std::function<void(SimProxy&, SimCentral&)>> centralInOrder;

  // Queues fn for the central's queue at the link's next slot (at least `spacing` after the previous one); fn
  // runs only while this connection lasts. Needs the mutex.
  void deliverLocked(std::function<void(SimProxy&, SimCentral&)> fn, Duration spacing = {});

 private:
  // Checks a request against the link (connected, characteristic of this connection); needs the mutex.
  [[nodiscard]] ble::MaybeError checkLinkLocked(const std::shared_ptr<ble::Characteristic>& characteristic) const;
  bool ownsLocked(const std::shared_ptr<ble::Characteristic>& characteristic) const;

  std::atomic<ble::PeripheralDelegate*> delegate_{nullptr};
};

class SimCentral final : public ble::CentralManager, public std::enable_shared_from_this<SimCentral> {
 public:
  SimCentral(std::shared_ptr<RadioCore> core, ble::CentralManagerDelegate* delegate, DispatchQueue* queue);
  ~SimCentral() override;

  ble::ManagerState state() const override;
  bool isScanning() const override;
  void setDelegate(ble::CentralManagerDelegate* delegate) override { delegate_ = delegate; }
  ble::CentralManagerDelegate* delegate() const override { return delegate_; }
  void scanForPeripherals(const std::optional<std::vector<ble::UUID>>& services, ble::ScanOptions options) override;
  void stopScan() override;
  void connect(const std::shared_ptr<ble::Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<ble::Peripheral>& peripheral) override;
  std::vector<std::shared_ptr<ble::Peripheral>> retrievePeripherals(const std::vector<ble::UUID>& ids) override;
  std::vector<std::shared_ptr<ble::Peripheral>> retrieveConnectedPeripherals(
      const std::vector<ble::UUID>& services) override;

  // Runs fn on the central's queue after `delay` while the central lives.
  void post(Duration delay, std::function<void(SimCentral&)> fn);
  // Posts a state report to the delegate after `delay`; needs the core's mutex. The central shows `state` from
  // the report on, so that each report is read with the state it reports even when the radio changes again before
  // it runs (off then on at once is heard as off, then on). Without a state, a central still waiting to power up
  // takes the radio's state when the report runs.
  void postStateReportLocked(Duration delay = Duration::zero(),
                             std::optional<ble::ManagerState> state = std::nullopt);

  // Guarded by the core's mutex.
  const std::shared_ptr<RadioCore> core;
  DispatchQueue* const queue;
  // The state this central has reported (what state() answers); the radio's own is core->state.
  ble::ManagerState radioState = ble::ManagerState::PoweredOn;
  // Made on a radio with a power-up time and not yet told its state.
  bool poweringUp = false;
  // State reports posted and not yet run.
  int reportsOnTheWay = 0;
  bool scanning = false;
  uint64_t scanGeneration = 0;
  std::optional<std::vector<ble::UUID>> scanFilter;
  bool allowDuplicates = false;
  std::set<ble::UUID> reported;
  std::map<ble::UUID, uint64_t> advertChains;
  std::map<ble::UUID, std::shared_ptr<SimProxy>> proxies;

  std::shared_ptr<SimProxy> proxyLocked(const std::shared_ptr<DeviceState>& device);
  void scheduleAdvertLocked(const std::shared_ptr<DeviceState>& device, Duration delay);
  bool matchesFilterLocked(const DeviceState& device) const;
  // Scans and connects are taken only while both this central and the radio are powered on.
  bool poweredOnLocked() const;

 private:
  std::atomic<ble::CentralManagerDelegate*> delegate_;
};

struct RadioCore : std::enable_shared_from_this<RadioCore> {
  explicit RadioCore(Radio::Timing t) : timing(t) {}

  mutable Mutex mutex;
  // Held (before `mutex`) while a peripheral's handler runs on the peripherals' queue, so that replacing a handler
  // waits for a call in progress on the real back end.
  RecursiveMutex handlerMutex;
  const Radio::Timing timing;
  bool alive = true;
  ble::ManagerState state = ble::ManagerState::PoweredOn;
  std::unique_ptr<SerialQueue> peerQueue;
  std::vector<std::shared_ptr<DeviceState>> devices;
  std::vector<std::weak_ptr<SimCentral>> centrals;
  std::size_t nextOrder = 0;

  // Runs fn on the peripherals' queue after `delay`.
  void postPeerLocked(Duration delay, std::function<void()> fn);
  // Calls the device's connection handler (peripherals' queue).
  void callConnectionHandler(const std::shared_ptr<DeviceState>& device, bool connected);
  std::vector<std::shared_ptr<SimCentral>> liveCentralsLocked();
  bool isLinkedLocked(const DeviceState& device);
  // Starts advertisement chains of this device towards every scanning central.
  void kickAdvertisingLocked(const std::shared_ptr<DeviceState>& device);
  // Completes pending connection attempts to this device.
  void kickPendingConnectsLocked(const std::shared_ptr<DeviceState>& device);
  void scheduleConnectLocked(const std::shared_ptr<SimProxy>& proxy);
  // Ends every link to the device; each central hears one disconnection with `error` (none when nullopt and
  // `silent`).
  void endLinksLocked(const std::shared_ptr<DeviceState>& device, const ble::MaybeError& error, bool silent);
  // Ends one link; returns whether it was up or pending.
  bool endLinkLocked(SimProxy& proxy, const ble::MaybeError& error, bool silent);
};

}  // namespace platform::sim::radio_impl
