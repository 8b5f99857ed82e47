#include "platform/ble/Peripheral.h"

namespace platform::ble {

std::shared_ptr<Service> Peripheral::service(const UUID& uuid) const {
  for (const auto& s : services()) {
    if (s->uuid() == uuid) return s;
  }
  return nullptr;
}

std::shared_ptr<Characteristic> Peripheral::characteristic(const UUID& uuid) const {
  for (const auto& s : services()) {
    if (auto c = s->characteristic(uuid)) return c;
  }
  return nullptr;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
PeripheralDelegate::~PeripheralDelegate() = default;
Peripheral::~Peripheral() = default;

}  // namespace platform::ble
