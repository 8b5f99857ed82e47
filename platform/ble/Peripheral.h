#pragma once
// A remote Bluetooth LE peripheral as a central sees it. Peripherals come from a central (discovery or retrieval);
// the same device is the same object for the life of that central, so pointer equality is device equality.
// Every delegate call runs on the owning central's queue. After the connection ends (cancelled, lost, or the
// central dropped) no further delegate calls arrive for it.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ble/BleError.h"
#include "platform/ble/BleUUID.h"
#include "platform/ble/Gatt.h"

namespace platform::ble {

class Peripheral;

enum class PeripheralState { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// Events of one peripheral; every method is optional.
class PLATFORM_EXPORT PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate();
  virtual void didDiscoverServices(const std::shared_ptr<Peripheral>&, const MaybeError&) {}
  virtual void didDiscoverCharacteristics(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Service>&,
                                          const MaybeError&) {}
  // A notification, an indication or the answer to readValue(); the new value is characteristic->value().
  virtual void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                              const MaybeError&) {}
  // The completion of a write with response.
  virtual void didWriteValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                             const MaybeError&) {}
  virtual void didUpdateNotificationState(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                                          const MaybeError&) {}
  virtual void didReadRSSI(const std::shared_ptr<Peripheral>&, int /*rssi*/, const MaybeError&) {}
};

class PLATFORM_EXPORT Peripheral : public std::enable_shared_from_this<Peripheral> {
 public:
  virtual ~Peripheral();

  // The identifier the platform gives the device (stable for this phone); print it with fullString().
  virtual UUID identifier() const = 0;
  [[nodiscard]] virtual std::optional<std::string> name() const = 0;
  virtual PeripheralState state() const = 0;

  // Not retained: the owner clears it before it goes away.
  virtual void setDelegate(PeripheralDelegate* delegate) = 0;
  virtual PeripheralDelegate* delegate() const = 0;

  // Services discovered so far on this connection.
  virtual std::vector<std::shared_ptr<Service>> services() const = 0;
  // The last RSSI read with readRSSI(); nullopt before the first.
  [[nodiscard]] virtual std::optional<int> rssi() const = 0;

  // Each returns nullopt when the request was accepted (its answer follows as a delegate call), or an error at
  // once when it cannot be made: not connected, a service or characteristic not of this connection, an operation
  // the characteristic does not offer, a value too long for a write without response.
  [[nodiscard]] virtual MaybeError discoverServices(const std::optional<std::vector<UUID>>& services) = 0;
  [[nodiscard]] virtual MaybeError discoverCharacteristics(const std::optional<std::vector<UUID>>& characteristics,
                                             const std::shared_ptr<Service>& service) = 0;
  [[nodiscard]] virtual MaybeError setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) = 0;
  [[nodiscard]] virtual MaybeError readValue(const std::shared_ptr<Characteristic>& characteristic) = 0;
  // A write with response completes with didWriteValue; a write without response has no completion.
  [[nodiscard]] virtual MaybeError writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                                WriteType type) = 0;
  virtual std::size_t maximumWriteValueLength(WriteType type) const = 0;
  [[nodiscard]] virtual MaybeError readRSSI() = 0;

  // The first discovered service / characteristic with this UUID, or nullptr.
  std::shared_ptr<Service> service(const UUID& uuid) const;
  std::shared_ptr<Characteristic> characteristic(const UUID& uuid) const;
};

}  // namespace platform::ble
