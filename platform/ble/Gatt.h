#pragma once
// The attribute table of a connected peripheral as the central sees it: services and their characteristics.
// Objects are made by discovery and stay the same for the whole connection; a new connection makes new ones.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Value.h"
#include "platform/ble/BleUUID.h"
#include "platform/core/Mutex.h"

namespace platform::ble {

class Peripheral;
class Service;

// Characteristic properties (Bluetooth Core Specification, Vol 3, Part G, 3.3.1.1).
enum CharacteristicProperty : uint32_t {
  kPropertyBroadcast = 0x01,
  kPropertyRead = 0x02,
  kPropertyWriteWithoutResponse = 0x04,
  kPropertyWrite = 0x08,
  kPropertyNotify = 0x10,
  kPropertyIndicate = 0x20,
  kPropertyAuthenticatedSignedWrites = 0x40,
  kPropertyExtendedProperties = 0x80,
};

enum class WriteType { WithResponse = 0, WithoutResponse = 1 };

class PLATFORM_EXPORT Characteristic {
 public:
  Characteristic(UUID uuid, uint32_t properties, std::weak_ptr<Service> service);

  const UUID& uuid() const { return uuid_; }
  uint32_t properties() const { return properties_; }
  bool has(CharacteristicProperty p) const { return (properties_ & p) != 0; }
  std::shared_ptr<Service> service() const { return service_.lock(); }
  // The last value read or notified; nullopt before the first.
  [[nodiscard]] std::optional<Bytes> value() const;
  bool isNotifying() const;

  // Back end only.
  void setValue(Bytes value);
  void setNotifying(bool on);

 private:
  const UUID uuid_;
  const uint32_t properties_;
  const std::weak_ptr<Service> service_;
  mutable Mutex mutex_;
  std::optional<Bytes> value_;
  bool notifying_ = false;
};

class PLATFORM_EXPORT Service {
 public:
  Service(UUID uuid, bool isPrimary, std::weak_ptr<Peripheral> peripheral);

  const UUID& uuid() const { return uuid_; }
  bool isPrimary() const { return primary_; }
  std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
  // The characteristics discovered so far, in the peripheral's order.
  std::vector<std::shared_ptr<Characteristic>> characteristics() const;
  std::shared_ptr<Characteristic> characteristic(const UUID& uuid) const;

  // Back end only.
  void addCharacteristic(std::shared_ptr<Characteristic> c);

 private:
  const UUID uuid_;
  const bool primary_;
  const std::weak_ptr<Peripheral> peripheral_;
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Characteristic>> characteristics_;
};

}  // namespace platform::ble
