// Bluetooth LE discovery of readers and the reader list handed to the application.
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "platform/Console.h"
#include "platform/core/Sleep.h"
#include "reader_manager/VarneloRDRMgr.h"

using platform::Console;
using Attr = VarneloSharedAttr;

namespace {

// Console lines for the radio states the platform numbers 0 to 5.
constexpr std::array<const char*, 6> kStateLines = {
    "central.state is .unknown",      "central.state is .resetting",  "central.state is .unsupported",
    "central.state is .unauthorized", "central.state is .poweredOff", "central.state is .poweredOn",
};

}  // namespace

void VarneloRDRMgr::scanForReaders() {
  std::optional<std::vector<platform::ble::UUID>> filter;
  {
    std::lock_guard lock(mutex_);
    filter = varneloSupportedBTReaders;
  }
  startScan(filter);
}

void VarneloRDRMgr::varneloReaderScan(const std::optional<std::vector<platform::ble::UUID>>& withCBUUIDs) {
  startScan(withCBUUIDs);
}

void VarneloRDRMgr::startScan(const std::optional<std::vector<platform::ble::UUID>>& services) {
  std::shared_ptr<platform::ble::CentralManager> central;
  {
    std::lock_guard lock(mutex_);
    foundPeripherals.emplace();
    central = centralManager;
    scanWaitingForPowerOn.reset();
  }
  // Before start there is no central to scan with; the request is ignored.
  if (central == nullptr) {
    Console::log("Varnelo: scan requested before start - ignored");
    return;
  }
  // A central that has not yet reported the radio powered on ignores scans: this one starts when it does. The
  // state is read under the lock its report takes, so the report cannot slip in between.
  bool waits = false;
  {
    std::lock_guard lock(mutex_);
    waits = central->state() != platform::ble::ManagerState::PoweredOn;
    if (waits) scanWaitingForPowerOn = services;
  }
  if (!waits) central->scanForPeripherals(services);
  // Readers advertise within moments; give the radio that long before returning to the caller.
  platform::sleepFor(std::chrono::seconds(3));
}

void VarneloRDRMgr::stopScan() {}

void VarneloRDRMgr::didReturnDeviceList(const std::vector<std::string>& deviceList,
                                        const std::map<std::string, std::string>& peripheralList,
                                        const std::map<std::string, std::string>& manfgList) {
  if (auto d = delegate()) d->didFindRDRDevices(deviceList, peripheralList, manfgList);
}

void VarneloRDRMgr::centralManagerDidUpdateState(platform::ble::CentralManager& central) {
  const auto state = static_cast<int>(central.state());
  if (state >= 0 && state < static_cast<int>(kStateLines.size())) Console::log(kStateLines[state]);
  std::optional<std::optional<std::vector<platform::ble::UUID>>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (&central != centralManager.get()) return;
    if (central.state() == platform::ble::ManagerState::PoweredOn) std::swap(waiting, scanWaitingForPowerOn);
  }
  if (waiting) central.scanForPeripherals(*waiting);
  connectRadioChanged(central.state());
}

void VarneloRDRMgr::didDiscover(platform::ble::CentralManager& /*central*/,
                                const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                                const platform::ble::AdvertisementData& advertisementData, int /*rssi*/) {
  if (peripheral == nullptr) return;
  const std::optional<std::string> name = peripheral->name();
  {
    std::lock_guard lock(mutex_);
    if (foundPeripherals) {
      const bool seen = std::any_of(foundPeripherals->begin(), foundPeripherals->end(), [&](const auto& p) {
        return p == peripheral || p->identifier() == peripheral->identifier();
      });
      if (seen) return;
      foundPeripherals->push_back(peripheral);
    }
  }

  const std::string services = advertisementData.serviceUUIDs
                                   ? platform::ble::describe(*advertisementData.serviceUUIDs)
                                   : std::string("nil");
  Console::log("\n\nadvertisementData[kCBAdvDataServiceUUIDs]: " + services + "\n");
  // The manufacturer follows the advertised service; an advertisement naming both counts as HALVEK.
  if (name && advertisementData.serviceUUIDs) {
    std::lock_guard lock(mutex_);
    if (services.find("FFA0") != std::string::npos) {
      periphAds[*name] = Attr::rawValue(Attr::VarneloSupportedReaders::reader_HALVEK);
    } else if (services.find("1820") != std::string::npos) {
      periphAds[*name] = Attr::rawValue(Attr::VarneloSupportedReaders::reader_CORVANE);
    }
  }
  bldReaderList();
}

void VarneloRDRMgr::bldReaderList() {
  std::vector<std::string> rdrDevices;
  std::map<std::string, std::string> btUUIDs;
  std::map<std::string, std::string> manfgNames;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    if (foundPeripherals) {
      for (const auto& peripheral : *foundPeripherals) {
        const auto name = peripheral->name();
        if (!name || std::find(rdrDevices.begin(), rdrDevices.end(), *name) != rdrDevices.end()) continue;
        rdrDevices.push_back(*name);
        btUUIDs[*name] = peripheral->identifier().fullString();
        const auto manfg = periphAds.find(*name);
        if (manfg != periphAds.end()) manfgNames[*name] = manfg->second;
        lines.push_back("\n\nFound Manfg: " +
                        (manfg != periphAds.end() ? "Optional(\"" + manfg->second + "\")" : std::string("nil")) +
                        " - for Device: " + *name + "\n\n");
      }
    }
  }
  for (const auto& line : lines) Console::log(line);
  if (auto d = delegate()) d->didFindRDRDevices(rdrDevices, btUUIDs, manfgNames);
}
