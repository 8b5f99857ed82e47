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

}  // namespace platform::ble
