// VU3300-family readers over Bluetooth LE: the search by identifier or advertised name, the connection, the
// service and characteristics of each reader kind, chunked writes and reassembly of notified frames.
#include <array>
#include <chrono>
#include <cstdio>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;
namespace ble = platform::ble;

namespace {

// The wait between the link coming up and the connection being reported; it gives the discovery
// begun in didConnect time to run.
constexpr auto kConnectionSettle = 1500ms;
constexpr auto kChunkPause = 70ms;
constexpr std::size_t kChunkType16 = 150;
constexpr std::size_t kChunkOther = 20;
// Types 8 and 16 are also the two for which the exchange sends an unanswered Bluetooth LE command
// a second time.
constexpr int32_t kTypeVU = 8;
constexpr int32_t kTypeCtls = 16;

constexpr const char* kPrefixCtls = "470Q";
constexpr const char* kPrefixOrvatek = "Orvatek";
constexpr const char* kPrefixVU = "VU-";

constexpr const char* kServiceVU = "1820";
constexpr const char* kWriteVU = "2A80";
constexpr const char* kServiceCtls = "49535343-FE7D-4AE5-8FA9-9FAFD205E455";
constexpr const char* kWriteCtls = "49535343-8841-43F4-A8D4-ECBE34729BB3";
constexpr const char* kNotifyCtls = "49535343-1E4D-4BD9-BA61-23C647249616";
constexpr const char* kServiceCtlsLe = "01fffee7-ba5e-f4ee-5ca1-eb1e5e4b1ce0";
constexpr const char* kWriteCtlsLe = "01fffec8-ba5e-f4ee-5ca1-eb1e5e4b1ce0";
constexpr const char* kNotifyCtlsLe = "01fffec6-ba5e-f4ee-5ca1-eb1e5e4b1ce0";

// The characteristics of each service: the write one (also notified), the notify-only one, and whether
// writes wait for a response (nothing: keep what was set before).
struct CharacteristicRow {
  const char* uuid;
  bool isWrite;
  std::optional<bool> writeWithResponse;
};
// Both rows of a type 16 service carry the same write mode, so isLERD_ ends up the same whichever
// characteristic is listed first.
constexpr std::array<CharacteristicRow, 5> kCharacteristics{{
    {kWriteVU, true, std::nullopt},
    {kWriteCtls, true, false},
    {kNotifyCtls, false, false},
    {kWriteCtlsLe, true, true},
    {kNotifyCtlsLe, false, true},
}};
// Only notifications from these reach the reassembly. kWriteCtls has its notifications switched on
// as well, but didUpdateValue ignores them.
constexpr std::array<const char*, 3> kReassembled{kWriteVU, kNotifyCtls, kNotifyCtlsLe};

bool beginsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string stateText(ble::ManagerState state) {
  switch (state) {
    case ble::ManagerState::Resetting:
      return "The BLE Manager is resetting; a state update is pending.";
    case ble::ManagerState::Unsupported:
      return "This device does not support Bluetooth Low Energy.";
    case ble::ManagerState::Unauthorized:
      return "This app is not authorized to use Bluetooth Low Energy.";
    case ble::ManagerState::PoweredOff:
      return "Bluetooth on this device is currently powered off.";
    case ble::ManagerState::PoweredOn:
      return "Bluetooth LE is turned on and ready for communication.";
    case ble::ManagerState::Unknown:
      break;
  }
  return "The state of the BLE Manager is unknown.";
}

}  // namespace

// Returns true when this call starts or resumes a search. While one is already on it returns false
// and only replaces the target, which the next didDiscover reads. Where no central exists yet, the
// scan waits until centralManagerDidUpdateState finds the radio powered on.
bool DUV_Device::enableBLEDeviceSearch(int32_t type, std::optional<ble::UUID> identifier) {
  bool create = false;
  {
    platform::MutexLock lock(bleMutex_);
    if (searchForBLE_) {
      bleIdentifier_ = identifier;
      bleType_ = type;
      return false;
    }
    searchForBLE_ = true;
    if (!centralManager_) {
      bleIdentifier_ = identifier;
      bleType_ = type;
      create = true;
    }
  }
  if (!create) {
    // resumeScan takes bleMutex_ itself, so it is called only after the block above has released
    // it.
    resumeScan();
    return true;
  }
  // Created with the mutex free, because the callbacks this object receives on the main queue take
  // bleMutex_ too.
  auto central = ble::CentralManager::create(this, &platform::mainQueue());
  platform::MutexLock lock(bleMutex_);
  centralManager_ = std::move(central);
  return true;
}

// Ends the search but keeps the central and any known reader for a later resumeScan. Returns false
// when no search is on or there is no central.
bool DUV_Device::disableBLEDeviceSearch() {
  std::shared_ptr<ble::CentralManager> central;
  {
    platform::MutexLock lock(bleMutex_);
    if (!searchForBLE_ || !centralManager_) return false;
    searchForBLE_ = false;
    central = centralManager_;
  }
  central->stopScan();
  return true;
}

// Stops the radio's scan but, unlike disableBLEDeviceSearch, leaves searchForBLE_ set, so that
// resumeScan can take the search up again.
void DUV_Device::pauseScan() {
  std::shared_ptr<ble::CentralManager> central;
  {
    platform::MutexLock lock(bleMutex_);
    if (!searchForBLE_) return;
    central = centralManager_;
  }
  if (central) central->stopScan();
}

// Does nothing unless a search is wanted, a central exists, keepScanning_ is set and no reader is
// connected. A reader already known is connected to directly, with no wait for its advertisement;
// otherwise the scan covers all services, and didDiscover does the choosing.
void DUV_Device::resumeScan() {
  std::shared_ptr<ble::CentralManager> central;
  std::shared_ptr<ble::Peripheral> known;
  {
    platform::MutexLock lock(bleMutex_);
    if (!centralManager_ || !searchForBLE_ || !keepScanning_ || anyConnected()) return;
    central = centralManager_;
    known = bleDevice_;
    if (!known) foundIdentifier_.reset();
  }
  if (known) {
    central->connect(known);
  } else {
    central->scanForPeripherals(std::nullopt);
  }
}

void DUV_Device::setBLEFriendlyName(const std::string& name) {
  platform::MutexLock lock(mutex_);
  bleFriendlyName_ = name;
}

std::string DUV_Device::getBLEFriendlyName() const {
  platform::MutexLock lock(mutex_);
  return bleFriendlyName_;
}

// Tells which reader is held, not whether its link is up: bleDevice_ is set when didDiscover
// chooses a reader and outlives a dropped link, until device_disconnectBLE lets it go.
std::optional<ble::UUID> DUV_Device::connectedBLEDevice() const {
  platform::MutexLock lock(bleMutex_);
  if (!bleDevice_) return std::nullopt;
  return bleDevice_->identifier();
}

// The exchange takes a known write characteristic as the sign that frames travel over Bluetooth
// LE: sendDataToDevice then prefers this link to the jack and the accessory.
bool DUV_Device::bleWriteKnown() const {
  platform::MutexLock lock(bleMutex_);
  return bleWrite_ != nullptr;
}

bool DUV_Device::bleAnswerBegun() const {
  // sendBLE empties the buffer before each write: what it holds came after the last one.
  platform::MutexLock lock(bleMutex_);
  return bleData_.buffered() > 0;
}

void DUV_Device::centralManagerDidUpdateState(ble::CentralManager& central) {
  deviceMessage(stateText(central.state()));
  if (central.state() != ble::ManagerState::PoweredOn) {
    // A radio that leaves the powered-on state drops its connections without a disconnection callback: the
    // reader's link is lost all the same (the reader is kept, so the radio's return reconnects to it).
    std::shared_ptr<ble::Peripheral> linked;
    {
      platform::MutexLock lock(bleMutex_);
      // bleDevice_ alone proves no link, as it is kept after a loss. A reader picked by a scan has
      // foundIdentifier_ set; one reconnected through resumeScan has only bleWrite_.
      // didDisconnectPeripheral clears both, so a second state change, such as resetting and then
      // powered off, does not report the loss twice.
      if (foundIdentifier_ || bleWrite_) linked = bleDevice_;
    }
    if (linked) didDisconnectPeripheral(central, linked, std::nullopt);
    return;
  }
  {
    platform::MutexLock lock(bleMutex_);
    keepScanning_ = true;
  }
  resumeScan();
}

// Chooses a reader in one of three ways: by the identifier asked for, by name prefix while the
// friendly name is the default, or by an exact match with a friendly name the application set. An
// advertisement without a name is passed over in all three, even when its identifier would match.
void DUV_Device::didDiscover(ble::CentralManager& central, const std::shared_ptr<ble::Peripheral>& p,
                             const ble::AdvertisementData& adv, int) {
  const std::optional<std::string> name = adv.localName;
  if (name) {
    reportToDelegate([&](DUV_Device_Delegate& d) {
      d.deviceMessage("BLE DEVICE FOUND: " + *name + " (" + p->identifier().fullString() + ")");
    });
  }
  if (!name) return;
  const std::string filter = getBLEFriendlyName();
  std::optional<ble::UUID> wanted;
  {
    platform::MutexLock lock(bleMutex_);
    wanted = bleIdentifier_;
  }
  bool match = false;
  // Under the default friendly name, "VU-12" gives type 8 and "470Q-12" gives type 16. The type is
  // settled before the connection, since didDiscoverServices picks the services by device type.
  auto choose = [&](int32_t type) {
    bleType_ = type;
    deviceState().deviceType = type;
    match = true;
  };
  // The reader's kind is in its advertised name: a 470Q reads every interface itself and never asks a card slot.
  auto chooseByName = [&] {
    if (beginsWith(*name, kPrefixCtls)) choose(kTypeCtls);
    if (beginsWith(*name, kPrefixOrvatek) || beginsWith(*name, kPrefixVU)) choose(kTypeVU);
  };
  if (wanted) {
    if (p->identifier().fullString() != wanted->fullString()) return;
    // Asked for by identifier, the reader is still served as the kind its name says.
    chooseByName();
    // A reader with the right identifier is accepted even if its name has no known prefix; the
    // type then stays as it was.
    match = true;
  } else if (filter == kDefaultBLEFriendlyName) {
    chooseByName();
  } else {
    // A name set by the application says nothing about the kind, so the type must already be 8 or
    // 16, and it is left unchanged.
    match = *name == filter && (bleType_ == kTypeVU || bleType_ == kTypeCtls);
  }
  if (!match) return;
  {
    platform::MutexLock lock(bleMutex_);
    bleDevice_ = p;
    foundIdentifier_ = p->identifier();
    // With the search off, resumeScan starts no new scan while this connection is being made;
    // didDisconnectPeripheral turns it on again.
    searchForBLE_ = false;
  }
  p->setDelegate(this);
  central.connect(p);
  central.stopScan();
}

void DUV_Device::didConnect(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p) {
  uint64_t generation = 0;
  {
    platform::MutexLock lock(bleMutex_);
    // Part of a frame left from an earlier link must not be joined to the first bytes of this one.
    bleData_.clear();
    generation = ++linkGeneration_;
  }
  (void)p->discoverServices(std::nullopt);
  platform::mainQueue().asyncAfter(kConnectionSettle, [this, generation] { delayedConnection(generation); });
}

// Reports the connection only if the link that scheduled this call still stands. If didConnect
// raised the generation to 5 and the link dropped within the 1500 ms, the drop made it 6 and the
// call carrying 5 returns. A reconnection makes it 7 and schedules its own report.
void DUV_Device::delayedConnection(uint64_t generation) {
  {
    // A link that dropped or was cut while settling is not reported.
    platform::MutexLock lock(bleMutex_);
    if (generation != linkGeneration_ || !bleDevice_) return;
  }
  deviceState().connected = true;
  linkInUse_ = Link::ble;
  reportToDelegate([](DUV_Device_Delegate& d) { d.deviceConnected(); });
}

// No connection had been reported, so the delegate is not told of a loss. The reader stays in
// bleDevice_, where resumeScan can find it.
void DUV_Device::didFailToConnect(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                                  const ble::MaybeError&) {
  platform::MutexLock lock(bleMutex_);
  foundIdentifier_.reset();
}

void DUV_Device::didDisconnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                                         const ble::MaybeError&) {
  // The connection stands on the jack: a Bluetooth LE peripheral going is not its loss.
  const bool jackInUse = linkInUse_ == Link::jack;
  {
    platform::MutexLock lock(bleMutex_);
    foundIdentifier_.reset();
    keepScanning_ = true;
    bleWrite_.reset();
    bleData_.clear();
    // Makes a delayedConnection still pending for the lost link return without reporting it.
    ++linkGeneration_;
  }
  if (!jackInUse) {
    forgetOwedAnswers();
    linkInUse_ = Link::none;
    reportToDelegate([](DUV_Device_Delegate& d) { d.deviceDisconnected(); });
    deviceState().connected = false;
    restoreLastDeviceType();
    eventType_ = kEventNone;
  }
  platform::MutexLock lock(bleMutex_);
  // bleDevice_ was not cleared, so with the search on again the next resumeScan connects straight
  // to the same reader.
  searchForBLE_ = true;
}

// Ends the link for good: unlike didDisconnectPeripheral it gives up the central, the reader and
// the wanted identifier, so nothing reconnects by itself. The next enableBLEDeviceSearch creates a
// new central.
void DUV_Device::device_disconnectBLE() {
  std::shared_ptr<ble::CentralManager> central;
  std::shared_ptr<ble::Peripheral> peripheral;
  {
    platform::MutexLock lock(bleMutex_);
    // Moving the pointers out empties the members under the lock, so sendBLE and resumeScan see no
    // link from here on, while the local copies keep both objects alive for the calls below.
    central = std::move(centralManager_);
    peripheral = std::move(bleDevice_);
    foundIdentifier_.reset();
    keepScanning_ = true;
    bleWrite_.reset();
    bleIdentifier_.reset();
    bleData_.clear();
    searchForBLE_ = false;
    ++linkGeneration_;
  }
  if (peripheral && central) central->cancelPeripheralConnection(peripheral);
  if (peripheral) peripheral->setDelegate(nullptr);
  // Hanging up Bluetooth LE leaves a connection on the jack as it is.
  if (linkInUse_ != Link::jack) {
    forgetOwedAnswers();
    linkInUse_ = Link::none;
    reportToDelegate([](DUV_Device_Delegate& d) { d.deviceDisconnected(); });
    deviceState().connected = false;
    restoreLastDeviceType();
    eventType_ = kEventNone;
  }
  // Dropping the central ends its callbacks.
  if (central) central->setDelegate(nullptr);
}

// Only types 8 and 16 have services here. For another type no characteristics are asked for,
// bleWrite_ stays empty and sendBLE refuses to send.
void DUV_Device::didDiscoverServices(const std::shared_ptr<ble::Peripheral>& p, const ble::MaybeError& error) {
  if (error) return;
  const int32_t type = getCurrentDevice();
  for (const auto& service : p->services()) {
    const auto& id = service->uuid();
    if (type == kTypeVU && id == ble::uuid(kServiceVU)) {
      (void)p->discoverCharacteristics(std::nullopt, service);
    } else if (type == kTypeCtls && (id == ble::uuid(kServiceCtls) || id == ble::uuid(kServiceCtlsLe))) {
      {
        platform::MutexLock lock(bleMutex_);
        isLERD_ = id == ble::uuid(kServiceCtlsLe);
      }
      (void)p->discoverCharacteristics(std::nullopt, service);
    }
  }
}

void DUV_Device::didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>& p,
                                            const std::shared_ptr<ble::Service>& service,
                                            const ble::MaybeError& error) {
  if (error) return;
  for (const auto& c : service->characteristics()) {
    for (const auto& row : kCharacteristics) {
      if (c->uuid() != ble::uuid(row.uuid)) continue;
      {
        platform::MutexLock lock(bleMutex_);
        // From this moment bleWriteKnown is true, and commands go out over Bluetooth LE.
        if (row.isWrite) bleWrite_ = c;
        if (row.writeWithResponse) isLERD_ = *row.writeWithResponse;
      }
      (void)p->setNotifyValue(true, c);
    }
  }
}

void DUV_Device::didUpdateValue(const std::shared_ptr<ble::Peripheral>&,
                                const std::shared_ptr<ble::Characteristic>& c, const ble::MaybeError& error) {
  if (error) return;
  if (std::none_of(kReassembled.begin(), kReassembled.end(), [&](const char* u) { return c->uuid() == ble::uuid(u); })) {
    return;
  }
  const auto value = c->value();
  if (!value) return;
  std::vector<Bytes> frames;
  {
    platform::MutexLock lock(bleMutex_);
    // One notification may complete no frame, one or several; an unfinished rest stays in the
    // buffer, where bleAnswerBegun sees it.
    frames = bleData_.feed(*value);
  }
  for (const auto& frame : frames) {
    // The order matters: broken frames go first, so that they use up no owed send, then late
    // answers are matched to their sends. takeOtherCommandsFrame next takes what cannot answer the
    // waiting command, and only the remainder may become its reply.
    if (dropsBrokenHead(frame) || dropsLateAnswer(frame)) continue;
    if (!takeOtherCommandsFrame(frame)) processReceivedData(frame);
  }
}

// Returns false, which the exchange reports as disconnected, when no reader or write
// characteristic is known. True means only that the frame was handed to the peripheral: write
// results are not looked at, and a lost write shows as a time-out in the exchange.
bool DUV_Device::sendBLE(std::span<const uint8_t> frame) {
  std::shared_ptr<ble::Peripheral> peripheral;
  std::shared_ptr<ble::Characteristic> write;
  bool withResponse = false;
  {
    platform::MutexLock lock(bleMutex_);
    if (!bleWrite_ || !bleDevice_) return false;
    peripheral = bleDevice_;
    write = bleWrite_;
    withResponse = isLERD_;
    bleData_.clear();
  }
  const Bytes bytes(frame.begin(), frame.end());
  sendSerialData(bytes);
  // Set before the first write, because the answer clears it; set afterwards, it could wipe out an
  // answer already in and leave the caller waiting until the time-out.
  waitingForResponse_ = true;
  const std::size_t chunk = getCurrentDevice() == kTypeCtls ? kChunkType16 : kChunkOther;
  const auto type = withResponse ? ble::WriteType::WithResponse : ble::WriteType::WithoutResponse;
  if (bytes.size() <= chunk) {
    (void)peripheral->writeValue(bytes, write, type);
    return true;
  }
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    // The pause comes before every piece, the first included. A 45-byte frame to a type 8 reader
    // goes out as 20, 20 and 5 bytes with three pauses, at least 210 ms in all; to type 16 it fits
    // one write and has no pause.
    platform::sleepFor(kChunkPause);
    const std::size_t n = std::min(chunk, bytes.size() - at);
    (void)peripheral->writeValue(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                                 write, type);
  }
  return true;
}

}  // namespace morvask
