/*
 * Builds the dictionary form of an advertisement field by field; only the connectable flag is
 * written without a test.
 */
#include "platform/ble/Advertisement.h"

namespace platform::ble {

Dictionary AdvertisementData::toDictionary() const {
  Dictionary d;
  if (localName) d[kCBAdvDataLocalName] = *localName;
  // A present but empty list still gives its key, with an empty array.
  if (serviceUUIDs) {
    Array list;
    for (const auto& u : *serviceUUIDs) list.emplace_back(u.UUIDString());
    d[kCBAdvDataServiceUUIDs] = std::move(list);
  }
  if (manufacturerData) d[kCBAdvDataManufacturerData] = *manufacturerData;
  if (txPowerLevel) d[kCBAdvDataTxPowerLevel] = *txPowerLevel;
  d[kCBAdvDataIsConnectable] = isConnectable;
  return d;
}

}  // namespace platform::ble
