#pragma once
// The Bluetooth LE central: scanning, connecting and retrieving peripherals. A central is made on the back end in
// use (ble/Backend.h): the simulated radio under tests, the unavailable one otherwise. Delegate calls run on the
// queue given at creation (the main queue when none). Dropping the last reference to a central ends its scan and
// connections; no delegate call arrives after that.
#include "platform/PlatformExport.h"
#include <memory>
#include <optional>
#include <vector>

#include "platform/ble/Advertisement.h"
#include "platform/ble/BleUUID.h"
#include "platform/ble/Peripheral.h"

namespace platform {
class DispatchQueue;
}

namespace platform::ble {

class CentralManager;

// The radio's state as the platform numbers it.
enum class ManagerState : int {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};

struct PLATFORM_EXPORT ScanOptions {
  // Report every advertisement heard, not only the first of each peripheral per scan.
  bool allowDuplicates = false;
};

// Events of a central; every method is optional. centralManagerDidUpdateState also follows creation.
class PLATFORM_EXPORT CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate();
  virtual void centralManagerDidUpdateState(CentralManager&) {}
  // rssi is kRSSIUnavailable (127) when none could be measured.
  virtual void didDiscover(CentralManager&, const std::shared_ptr<Peripheral>&, const AdvertisementData&, int /*rssi*/) {}
  virtual void didConnect(CentralManager&, const std::shared_ptr<Peripheral>&) {}
  virtual void didFailToConnect(CentralManager&, const std::shared_ptr<Peripheral>&, const MaybeError&) {}
  // Once per connection that ends: no error when cancelled, an error when the link was lost.
  virtual void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const MaybeError&) {}
};

class PLATFORM_EXPORT CentralManager {
 public:
  // A new central on the back end in use. The delegate is not retained; `queue` must outlive the central.
  static std::shared_ptr<CentralManager> create(CentralManagerDelegate* delegate, DispatchQueue* queue = nullptr);

  virtual ~CentralManager();

  virtual ManagerState state() const = 0;
  virtual bool isScanning() const = 0;
  virtual void setDelegate(CentralManagerDelegate* delegate) = 0;
  virtual CentralManagerDelegate* delegate() const = 0;

  // Scans for peripherals advertising any of `services` (every peripheral when nullopt). Replaces a scan in
  // progress. Ignored (with a console line) unless the radio is powered on.
  virtual void scanForPeripherals(const std::optional<std::vector<UUID>>& services, ScanOptions options = {}) = 0;
  virtual void stopScan() = 0;

  // Connects; the attempt does not time out. Ignored for a peripheral already connecting or connected, or one
  // of another central.
  virtual void connect(const std::shared_ptr<Peripheral>& peripheral) = 0;
  // Ends a connection or a pending attempt: one didDisconnectPeripheral without error follows, then nothing.
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;

  // Known peripherals with these identifiers (unknown identifiers are left out).
  virtual std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<UUID>& identifiers) = 0;
  // Peripherals connected to the phone (by this or another central) offering any of these services.
  virtual std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(const std::vector<UUID>& services) = 0;
};

}  // namespace platform::ble
