#pragma once
// What a scan hears from an advertising peripheral.
#include "platform/PlatformExport.h"
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ble/BleUUID.h"

namespace platform::ble {

// The platform's advertisement-data keys, for code that reads the advertisement as a dictionary.
inline constexpr const char* kCBAdvDataLocalName = "kCBAdvDataLocalName";
inline constexpr const char* kCBAdvDataServiceUUIDs = "kCBAdvDataServiceUUIDs";
inline constexpr const char* kCBAdvDataManufacturerData = "kCBAdvDataManufacturerData";
inline constexpr const char* kCBAdvDataTxPowerLevel = "kCBAdvDataTxPowerLevel";
inline constexpr const char* kCBAdvDataIsConnectable = "kCBAdvDataIsConnectable";

// The signal strength reported when none could be measured.
inline constexpr int kRSSIUnavailable = 127;

struct PLATFORM_EXPORT AdvertisementData {
  std::optional<std::string> localName;
  std::optional<std::vector<UUID>> serviceUUIDs;
  std::optional<Bytes> manufacturerData;
  std::optional<int> txPowerLevel;
  bool isConnectable = true;

  // The dictionary form: absent fields are absent keys; service UUIDs become an array of their UUIDString texts.
  Dictionary toDictionary() const;
};

}  // namespace platform::ble
