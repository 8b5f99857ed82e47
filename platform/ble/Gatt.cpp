/*
 * Stores what discovery has found on a peripheral, with the last known value and notify flag of
 * each characteristic. Each object guards its changing fields with its own mutex and hands out
 * copies, so a caller can keep using a result while the back end updates the object.
 */
#include "platform/ble/Gatt.h"

#include <mutex>

namespace platform::ble {

// The reference back is weak because the service holds its characteristics strongly; two strong
// ones would keep both alive.
Characteristic::Characteristic(UUID uuid, uint32_t properties, std::weak_ptr<Service> service)
    : uuid_(uuid), properties_(properties), service_(std::move(service)) {}

std::optional<Bytes> Characteristic::value() const {
  std::lock_guard<Mutex> lock(mutex_);
  return value_;
}

bool Characteristic::isNotifying() const {
  std::lock_guard<Mutex> lock(mutex_);
  return notifying_;
}

void Characteristic::setValue(Bytes value) {
  std::lock_guard<Mutex> lock(mutex_);
  value_ = std::move(value);
}

void Characteristic::setNotifying(bool on) {
  std::lock_guard<Mutex> lock(mutex_);
  notifying_ = on;
}

Service::Service(UUID uuid, bool isPrimary, std::weak_ptr<Peripheral> peripheral)
    : uuid_(uuid), primary_(isPrimary), peripheral_(std::move(peripheral)) {}

std::vector<std::shared_ptr<Characteristic>> Service::characteristics() const {
  std::lock_guard<Mutex> lock(mutex_);
  return characteristics_;
}

// With duplicate UUIDs the one added first wins; nullptr when none matches.
std::shared_ptr<Characteristic> Service::characteristic(const UUID& uuid) const {
  std::lock_guard<Mutex> lock(mutex_);
  for (const auto& c : characteristics_) {
    if (c->uuid() == uuid) return c;
  }
  return nullptr;
}

void Service::addCharacteristic(std::shared_ptr<Characteristic> c) {
  std::lock_guard<Mutex> lock(mutex_);
  characteristics_.push_back(std::move(c));
}

}  // namespace platform::ble
