#pragma once
// Bluetooth devices as values: a found or connected Bluetooth LE peripheral or Bluetooth classic accessory rides in
// a wrapper dictionary ("kZazEvezov3_Wrapper_NSObject", device lists) as one of these shared objects.
#include <memory>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/ble/Peripheral.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PeripheralObject final : public platform::Object {
 public:
  explicit ZazEvezov3_PeripheralObject(std::shared_ptr<platform::ble::Peripheral> p) : peripheral(std::move(p)) {}
  const std::shared_ptr<platform::ble::Peripheral> peripheral;
  std::string className() const override { return "CBPeripheral"; }
};

class DRENNIK_EXPORT ZazEvezov3_AccessoryObject final : public platform::Object {
 public:
  explicit ZazEvezov3_AccessoryObject(std::shared_ptr<platform::accessory::Accessory> a) : accessory(std::move(a)) {}
  const std::shared_ptr<platform::accessory::Accessory> accessory;
  std::string className() const override { return "EAAccessory"; }
};

// The value of a peripheral or accessory; null for none.
inline platform::Value peripheralValue(const std::shared_ptr<platform::ble::Peripheral>& p) {
  return p ? platform::Value(std::make_shared<ZazEvezov3_PeripheralObject>(p)) : platform::Value();
}
inline platform::Value accessoryValue(const std::shared_ptr<platform::accessory::Accessory>& a) {
  return a ? platform::Value(std::make_shared<ZazEvezov3_AccessoryObject>(a)) : platform::Value();
}

}  // namespace drennik
