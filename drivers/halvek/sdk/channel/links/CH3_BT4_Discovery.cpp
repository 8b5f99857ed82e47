/*
 * Turns Bluetooth LE central callbacks into a list of found readers and one service object per
 * linked reader, and reports changes to two delegates. A scan feeds each advertisement through a
 * filter into two parallel lists, which a repeating main-loop timer keeps fresh by opening an RSSI
 * update window and queuing a prune. A connect request remembers its target until the link comes
 * up, then hands it to a new service. All of this state sits behind one recursive lock, so methods
 * here call each other while holding it. Delegate calls are collected under the lock and made
 * after it is released.
 */
#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/app/Application.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
namespace ble = platform::ble;
using Guard = platform::RecursiveMutexLock;

namespace {

constexpr const char* kQueueLabel = "com.CH3_BT4_Discovery.centralManager";
// Replaces a listed reader's last RSSI once it has been silent for more than kStaleAfterSeconds;
// the reader stays in the list until kRemoveAfterSeconds has passed.
constexpr int kStaleRssiMarker = 126;
constexpr double kStaleAfterSeconds = 1.5;
constexpr double kRemoveAfterSeconds = 15.0;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a non-ASCII byte can have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

CH3_BT4_Discovery& CH3_BT4_Discovery::sharedInstance() {
  // The instance is allocated once and not deleted here, so the `this` captured by main-queue
  // blocks and timers stays valid until the process ends.
  static CH3_BT4_Discovery* instance = [] {
    auto* d = new CH3_BT4_Discovery();
    // Runs after construction because the central receives `this` as its delegate and may call
    // back from the queue's thread.
    d->setUpCentral();
    return d;
  }();
  return *instance;
}

CH3_BT4_Discovery::CH3_BT4_Discovery() = default;

CH3_BT4_Discovery::~CH3_BT4_Discovery() { tearDownCentral(); }

void CH3_BT4_Discovery::setUpCentral() {
  Guard g(lock_);
  // The queue must exist before the central, which is given a raw pointer to it. The lock is held
  // across both steps, so an early callback that needs the lock waits until centralManager_ is
  // stored.
  queue_ = std::make_unique<platform::SerialQueue>(kQueueLabel);
  centralManager_ = ble::CentralManager::create(this, queue_.get());
}

// Stops timers, empties the lists and releases the central in two phases: state changes under the
// lock, then destruction outside it. The two delegates, the project code and the other settings
// survive.
void CH3_BT4_Discovery::tearDownCentral() {
  std::shared_ptr<ble::CentralManager> central;
  std::unique_ptr<platform::SerialQueue> queue;
  {
    Guard g(lock_);
    if (timer_ConnectPeripheralTimeout_) timer_ConnectPeripheralTimeout_->invalidate();
    if (timer_TriggerDeviceListRefreshWhenRssiUpdated_) timer_TriggerDeviceListRefreshWhenRssiUpdated_->invalidate();
    timer_ConnectPeripheralTimeout_.reset();
    timer_TriggerDeviceListRefreshWhenRssiUpdated_.reset();
    // Timer blocks already waiting on the main queue hold an older number, so after these two
    // bumps they return without creating or touching a timer.
    ++connectTimerGeneration_;
    ++refreshTimerGeneration_;
    for (auto& s : connectedServices_) s->reset();
    connectedServices_.clear();
    foundPeripherals_.clear();
    foundRSSIs_.clear();
    connectedPeripherals_.clear();
    peripheralTryingToConnect_.reset();
    scannedDeviceRssiLastUpdatedTime_.clear();
    isScanWaitingForPowerOn_ = false;
    isConnectWaitingForPowerOn_ = false;
    // Moved out so that both are destroyed without the lock. Callbacks on the queue take this
    // lock, so waiting for one of them while holding it would deadlock.
    central = std::move(centralManager_);
    queue = std::move(queue_);
  }
  // The order matters: first no further callbacks to this object, then the central goes, and last
  // the queue it was created with.
  if (central) central->setDelegate(nullptr);
  central.reset();
  queue.reset();
}

// The central is rebuilt only after the settings are back at their defaults, so its first
// callbacks see the reset state. Delegates set earlier stay registered.
void CH3_BT4_Discovery::resetForTesting() {
  CH3_BT4_Discovery& d = sharedInstance();
  d.tearDownCentral();
  {
    Guard g(d.lock_);
    // These values repeat the member initialisers in the class declaration; a default changed
    // there has to be changed here too.
    d.targetDeviceNameArray_.clear();
    d.objHVProjectCode_ = 0;
    d.rssiRefreshInterval_ = 5.0f;
    d.isSuccessConnected_ = false;
    d.objConnectTimeout_ = 10;
    d.minRSSI_ = -127;
    d.isAllowTriggerDeviceListRefreshWhenRssiUpdated_ = true;
  }
  d.setUpCentral();
}

void CH3_BT4_Discovery::tearDownForTesting() { sharedInstance().tearDownCentral(); }

// Reads the project code without locking, as does isAlternativeServiceGroup; their callers already
// hold the lock.
bool CH3_BT4_Discovery::isContinuousScanGroup() const {
  return objHVProjectCode_ == 2 || objHVProjectCode_ == 7 || objHVProjectCode_ == 13;
}
bool CH3_BT4_Discovery::isAlternativeServiceGroup() const {
  return objHVProjectCode_ == 11 || objHVProjectCode_ == 12;
}

// --- Accessors -------------------------------------------------------------------------------------------------

std::vector<std::string> CH3_BT4_Discovery::targetDeviceNameArray() const { Guard g(lock_); return targetDeviceNameArray_; }
void CH3_BT4_Discovery::setTargetDeviceNameArray(std::vector<std::string> names) {
  Guard g(lock_);
  targetDeviceNameArray_ = std::move(names);
}
int32_t CH3_BT4_Discovery::objHVProjectCode() const { Guard g(lock_); return objHVProjectCode_; }
void CH3_BT4_Discovery::setObjHVProjectCode(int32_t code) { Guard g(lock_); objHVProjectCode_ = code; }
float CH3_BT4_Discovery::rssiRefreshInterval() const { Guard g(lock_); return rssiRefreshInterval_; }
void CH3_BT4_Discovery::setRssiRefreshInterval(float seconds) { Guard g(lock_); rssiRefreshInterval_ = seconds; }
int32_t CH3_BT4_Discovery::minRSSI() const { Guard g(lock_); return minRSSI_; }
void CH3_BT4_Discovery::setMinRSSI(int32_t rssi) { Guard g(lock_); minRSSI_ = rssi; }
int32_t CH3_BT4_Discovery::objConnectTimeout() const { Guard g(lock_); return objConnectTimeout_; }
bool CH3_BT4_Discovery::isSuccessConnected() const { Guard g(lock_); return isSuccessConnected_; }
bool CH3_BT4_Discovery::isAllowTriggerDeviceListRefreshWhenRssiUpdated() const {
  Guard g(lock_);
  return isAllowTriggerDeviceListRefreshWhenRssiUpdated_;
}
std::vector<CH3_BT4_Discovery::PeripheralPtr> CH3_BT4_Discovery::foundPeripherals() const {
  Guard g(lock_);
  return foundPeripherals_;
}
// Entry i belongs to entry i of foundPeripherals(). Each call returns its own copy under its own
// lock, so the two copies may not line up if a reader is added or pruned between the calls.
std::vector<int> CH3_BT4_Discovery::foundRSSIs() const { Guard g(lock_); return foundRSSIs_; }
std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> CH3_BT4_Discovery::connectedServices() const {
  Guard g(lock_);
  return connectedServices_;
}
// Replaces the list only. Services that drop out of it are not reset, unlike in clearDevices.
void CH3_BT4_Discovery::setConnectedServices(std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> services) {
  Guard g(lock_);
  connectedServices_ = std::move(services);
}
std::vector<CH3_BT4_Discovery::PeripheralPtr> CH3_BT4_Discovery::connectedPeripherals() const {
  Guard g(lock_);
  return connectedPeripherals_;
}
CH3_BT4_Discovery::PeripheralPtr CH3_BT4_Discovery::peripheralTryingToConnect() const {
  Guard g(lock_);
  return peripheralTryingToConnect_;
}
CH3_BT4_DiscoveryDelegate* CH3_BT4_Discovery::discoveryDelegate() const { Guard g(lock_); return discoveryDelegate_; }
void CH3_BT4_Discovery::setDiscoveryDelegate(CH3_BT4_DiscoveryDelegate* delegate) {
  Guard g(lock_);
  discoveryDelegate_ = delegate;
}
drennik::PeripheralDelegate* CH3_BT4_Discovery::peripheralDelegate() const { Guard g(lock_); return peripheralDelegate_; }
void CH3_BT4_Discovery::setPeripheralDelegate(drennik::PeripheralDelegate* delegate) {
  Guard g(lock_);
  peripheralDelegate_ = delegate;
}
// Compares raw addresses, so `object` must be the same address as the stored delegate pointer. A
// delegate that does not match is left in place.
void CH3_BT4_Discovery::forgetDelegate(const void* object) {
  Guard g(lock_);
  if (static_cast<const void*>(discoveryDelegate_) == object) discoveryDelegate_ = nullptr;
  if (static_cast<const void*>(peripheralDelegate_) == object) peripheralDelegate_ = nullptr;
}
bool CH3_BT4_Discovery::isConnectTimerRunning() const {
  Guard g(lock_);
  return timer_ConnectPeripheralTimeout_ && timer_ConnectPeripheralTimeout_->isValid();
}
bool CH3_BT4_Discovery::isRefreshTimerRunning() const {
  Guard g(lock_);
  return timer_TriggerDeviceListRefreshWhenRssiUpdated_ && timer_TriggerDeviceListRefreshWhenRssiUpdated_->isValid();
}

// --- Queries ---------------------------------------------------------------------------------------------------

int CH3_BT4_Discovery::getCBCentralManagerState() const {
  Guard g(lock_);
  // Without a central the answer is 0, which callers treat as not powered on. The values tested
  // elsewhere are 1 for a reset, 2 for unsupported, 4 for powered off and 5 for powered on.
  return centralManager_ ? static_cast<int>(centralManager_->state()) : 0;
}

// With several services in the list, the one added first wins.
CH3_BT4_Discovery::PeripheralPtr CH3_BT4_Discovery::getConnectedPeripheral() const {
  Guard g(lock_);
  if (connectedServices_.empty()) return nullptr;
  return connectedServices_.front()->peripheral();
}

bool CH3_BT4_Discovery::isPeripheralConnected(const PeripheralPtr& peripheral) {
  return peripheral && peripheral->state() == ble::PeripheralState::Connected;
}

bool CH3_BT4_Discovery::isPeripheralConnectedOrConnecting(const PeripheralPtr& peripheral) {
  return peripheral && (peripheral->state() == ble::PeripheralState::Connected ||
                        peripheral->state() == ble::PeripheralState::Connecting);
}

bool CH3_BT4_Discovery::isConnectingPeripheral() const {
  Guard g(lock_);
  return peripheralTryingToConnect_ && peripheralTryingToConnect_->state() == ble::PeripheralState::Connecting;
}

// This text is also the key of scannedDeviceRssiLastUpdatedTime_, and pruning finds readers by
// comparing it, so both sides must keep using this function.
std::string CH3_BT4_Discovery::convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) {
  return peripheral ? peripheral->identifier().fullString() : std::string();
}

// An empty search text counts as not contained, although std::string::find would report a match at
// position 0.
bool CH3_BT4_Discovery::isContainString(const std::string& text, const std::string& containString) {
  return !containString.empty() && text.find(containString) != std::string::npos;
}

// Two different handles with the same identifier count as one device. Null matches nothing, not
// even another null.
bool CH3_BT4_Discovery::sameDevice(const PeripheralPtr& a, const PeripheralPtr& b) {
  if (!a || !b) return false;
  return a == b || a->identifier() == b->identifier();
}

// --- Scanning --------------------------------------------------------------------------------------------------

void CH3_BT4_Discovery::startScanningForUUIDString(const std::string& /*uuidString*/) {
  // Any pending connection attempt is cancelled first. stopScanning must come before the timer
  // start and the waiting flag below, because it stops that timer and clears that flag.
  disconnectPeripheral(peripheralTryingToConnect());
  stopScanning();
  Guard g(lock_);
  startTimer_TriggerDeviceListRefreshWhenRssiUpdated();
  if (getCBCentralManagerState() != static_cast<int>(ble::ManagerState::PoweredOn)) {
    isScanWaitingForPowerOn_ = true;
    return;
  }
  startScanOnCentral();
}

void CH3_BT4_Discovery::startScanOnCentral() {
  Guard g(lock_);
  isScanWaitingForPowerOn_ = false;
  // Project code 12 scans for its own broadcast service; every other code, 11 included, scans for
  // the standard reader service.
  const ble::UUID service = CH3_BT4_PeripheralService::makeUUID(
      objHVProjectCode_ == 12 ? kCH3_ServiceUUID_PhareSettingBroadcast : kCH3_ServiceUUID_DadiDar);
  ble::ScanOptions options;
  // Repeated advertisements are what carry new RSSI values and show that a reader is still there,
  // so only the groups that track these ask for duplicates.
  options.allowDuplicates = isContinuousScanGroup();
  if (centralManager_) centralManager_->scanForPeripherals(std::vector<ble::UUID>{service}, options);
}

void CH3_BT4_Discovery::stopScanning() {
  Guard g(lock_);
  isScanWaitingForPowerOn_ = false;
  scannedDeviceRssiLastUpdatedTime_.clear();
  stopTimer_TriggerDeviceListRefreshWhenRssiUpdated();
  // Outside the alternative service group, a connection still pending while the radio is not
  // powered on is dropped together with the scan. With the radio on, stopping a scan leaves the
  // attempt alone.
  if (!isAlternativeServiceGroup() && getCBCentralManagerState() != 5) {
    disconnectPeripheral(peripheralTryingToConnect_);
  }
  const int state = getCBCentralManagerState();
  if (state != 0 && state != 4 && centralManager_) centralManager_->stopScan();
}

void CH3_BT4_Discovery::didDiscover(ble::CentralManager& /*central*/, const PeripheralPtr& peripheral,
                                    const ble::AdvertisementData& advertisement, int rssi) {
  CH3_BT4_DiscoveryDelegate* refreshed = nullptr;
  {
    Guard g(lock_);
    // The delegate is picked up under the lock but called after it, and only when a new reader was
    // added to the list.
    refreshed = acceptAdvertisement(peripheral, advertisement, rssi) ? discoveryDelegate_ : nullptr;
  }
  if (refreshed) refreshed->onPeripheralDiscoveryDidRefresh();
}

// Returns true only when a new reader joins the list. Repeats return false even when they update a
// time or an RSSI. The caller must hold the lock.
bool CH3_BT4_Discovery::acceptAdvertisement(const PeripheralPtr& peripheral, const ble::AdvertisementData& advertisement,
                                            int rssi) {
  // Readers clear this flag byte while they are not ready to be connected.
  if (advertisement.manufacturerData && advertisement.manufacturerData->size() >= 3 &&
      ((*advertisement.manufacturerData)[2] & 0x10) == 0) {
    // Only bit 0x10 of the third byte counts: 0x2F is refused and 0x10 passes. Data that is absent
    // or shorter than three bytes passes as well. The check precedes the list look-up, so a listed
    // reader that clears the bit no longer renews its last-seen time and ages like a silent one.
    return false;
  }
  const bool continuous = isContinuousScanGroup();
  // The continuous scan groups skip the signal filter and list readers at any strength, even when
  // no RSSI is available. For the others a reading equal to minRSSI_ still passes.
  if (!continuous && (rssi < minRSSI_ || rssi == ble::kRSSIUnavailable)) return false;

  const auto found = std::find(foundPeripherals_.begin(), foundPeripherals_.end(), peripheral);
  if (found != foundPeripherals_.end()) {
    if (!continuous) return false;
    // The last-seen time moves with every accepted repeat, while the RSSI below is stored only
    // when the window is open.
    scannedDeviceRssiLastUpdatedTime_[convertPeripheralUUIDToNSString(peripheral)] = platform::now();
    if (isAllowTriggerDeviceListRefreshWhenRssiUpdated_) {
      queuePruneStep();
      foundRSSIs_[static_cast<size_t>(found - foundPeripherals_.begin())] = rssi;
      // Closes the window: further repeats leave the RSSI list alone until the next refresh tick,
      // or a stop of the refresh timer, opens it again.
      isAllowTriggerDeviceListRefreshWhenRssiUpdated_ = false;
    }
    return false;
  }

  if (!advertisement.serviceUUIDs) return false;
  const std::string name = peripheral->name().value_or(std::string());
  const bool hasName = peripheral->name().has_value();
  // With no filters any name passes, and so does a reader without a name.
  bool nameOk = targetDeviceNameArray_.empty();
  for (const auto& filter : targetDeviceNameArray_) {
    // An empty filter lets everything through and needs its own test, since isContainString
    // refuses empty text. Otherwise the match ignores case and may sit anywhere: the filter "ab"
    // accepts "XAB1".
    if (filter.empty() || (hasName && isContainString(lower(name), lower(filter)))) nameOk = true;
  }
  bool accepted = false;
  for (const auto& uuid : *advertisement.serviceUUIDs) {
    // UUIDs are compared as hex text, so the service constants must be written in the form
    // CH3_bytesToHex produces.
    const std::string text = CH3_bytesToHex(uuid.data());
    if (nameOk && (text == kCH3_ServiceUUID_DadiDar ||
                   (objHVProjectCode_ == 12 && text == kCH3_ServiceUUID_PhareSettingBroadcast))) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return false;
  // Both lists grow together, here and nowhere else, which keeps their indexes paired.
  foundPeripherals_.push_back(peripheral);
  foundRSSIs_.push_back(rssi);
  return true;
}

// Callers may hold the lock, so the work goes to the main queue. Called directly, the recursive
// lock would stay held while the prune step calls the delegate.
void CH3_BT4_Discovery::queuePruneStep() {
  platform::mainQueue().async([this] { handleInactiveDeviceByCheckingLateReceivedRssiTime(); });
}

void CH3_BT4_Discovery::handleInactiveDeviceByCheckingLateReceivedRssiTime() {
  // While the app is not active nothing is marked or removed; ages keep growing and are judged at
  // the next prune after it becomes active.
  if (platform::app::Application::shared().applicationState() != platform::app::ApplicationState::Active) return;
  int refreshes = 0;
  CH3_BT4_DiscoveryDelegate* delegate = nullptr;
  {
    Guard g(lock_);
    refreshes = pruneInactiveDevices();
    delegate = discoveryDelegate_;
  }
  // The delegate gets one refresh per removed entry. Readers that were only marked stale cause
  // none.
  for (int i = 0; delegate != nullptr && i < refreshes; ++i) delegate->onPeripheralDiscoveryDidRefresh();
}

// Returns how many refreshes the caller owes the delegate. The caller must hold the lock.
int CH3_BT4_Discovery::pruneInactiveDevices() {
  int refreshes = 0;
  if (!isContinuousScanGroup() || !isAllowTriggerDeviceListRefreshWhenRssiUpdated_) return refreshes;
  // Walk a snapshot: entries are removed from the dictionary on the way.
  const auto snapshot = scannedDeviceRssiLastUpdatedTime_;
  const auto now = platform::now();
  for (const auto& [identifier, lastSeen] : snapshot) {
    const double age = platform::toSeconds(now - lastSeen);
    // Both limits are exclusive. A reader silent for 1.5 s is untouched, at 3 s it carries the
    // stale marker, at exactly 15 s it still does, and at 16 s it is removed.
    if (age > kRemoveAfterSeconds) {
      for (size_t i = 0; i < foundPeripherals_.size(); ++i) {
        if (convertPeripheralUUIDToNSString(foundPeripherals_[i]) == identifier) {
          foundPeripherals_.erase(foundPeripherals_.begin() + static_cast<std::ptrdiff_t>(i));
          // The RSSI at the same index has to go too, or every later reader would show its
          // neighbour's value.
          if (i < foundRSSIs_.size()) foundRSSIs_.erase(foundRSSIs_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      ++refreshes;
      scannedDeviceRssiLastUpdatedTime_.erase(identifier);
    } else if (age > kStaleAfterSeconds) {
      for (size_t i = 0; i < foundPeripherals_.size() && i < foundRSSIs_.size(); ++i) {
        if (convertPeripheralUUIDToNSString(foundPeripherals_[i]) == identifier) foundRSSIs_[i] = kStaleRssiMarker;
      }
    }
  }
  return refreshes;
}

void CH3_BT4_Discovery::startTimer_TriggerDeviceListRefreshWhenRssiUpdated() {
  // The number is taken now and checked on the main queue, so only the latest start or stop takes
  // effect when several are queued. The caller must hold the lock while it is bumped.
  const uint64_t generation = ++refreshTimerGeneration_;
  platform::mainQueue().async([this, generation] {
    Guard g(lock_);
    if (generation != refreshTimerGeneration_) return;
    if (timer_TriggerDeviceListRefreshWhenRssiUpdated_) timer_TriggerDeviceListRefreshWhenRssiUpdated_->invalidate();
    // The interval is read when this block runs, so a later setRssiRefreshInterval applies only
    // from the next start of the timer.
    timer_TriggerDeviceListRefreshWhenRssiUpdated_ = platform::Timer::scheduled(
        platform::fromSeconds(rssiRefreshInterval_), true,
        [this](platform::Timer&) {
          // The prune is only queued here and runs after this handler has set the flag, which it
          // needs to find true. Running it inline at this point could find the window still
          // closed.
          queuePruneStep();
          Guard g2(lock_);
          isAllowTriggerDeviceListRefreshWhenRssiUpdated_ = true;
        },
        platform::RunLoop::main());
  });
}

void CH3_BT4_Discovery::stopTimer_TriggerDeviceListRefreshWhenRssiUpdated() {
  const uint64_t generation = ++refreshTimerGeneration_;
  platform::mainQueue().async([this, generation] {
    Guard g(lock_);
    if (generation != refreshTimerGeneration_) return;
    if (timer_TriggerDeviceListRefreshWhenRssiUpdated_) timer_TriggerDeviceListRefreshWhenRssiUpdated_->invalidate();
    timer_TriggerDeviceListRefreshWhenRssiUpdated_.reset();
    // Leaves the window open, so the next scan can store the RSSI of its first repeat without
    // waiting for a tick.
    isAllowTriggerDeviceListRefreshWhenRssiUpdated_ = true;
  });
}

// --- Connecting ------------------------------------------------------------------------------------------------

void CH3_BT4_Discovery::connectPeripheral(const PeripheralPtr& peripheral, int32_t connectTimeout) {
  CH3_BT4_DiscoveryDelegate* refused = nullptr;
  {
    Guard g(lock_);
    // False means that the reader is already connected or connecting, which is reported as error 3
    // once the lock is released.
    if (startConnectLocked(peripheral, connectTimeout)) return;
    refused = discoveryDelegate_;
  }
  if (refused) refused->onBTv4Error_Discovery(3, "");
}

bool CH3_BT4_Discovery::startConnectLocked(const PeripheralPtr& peripheral, int32_t connectTimeout) {
  objConnectTimeout_ = connectTimeout;
  // Only one attempt is kept at a time, so one aimed at another device is cancelled. Asking again
  // for the same device does not cancel it.
  if (!sameDevice(peripheralTryingToConnect_, peripheral)) disconnectPeripheral(peripheralTryingToConnect_);
  if (isPeripheralConnectedOrConnecting(peripheral)) return false;
  peripheralTryingToConnect_ = peripheral;
  // In these groups the time-out starts with the request, even while the radio is off, so waiting
  // for power counts against it.
  if (isContinuousScanGroup()) {
    stopTimer_ConnectPeripheralTimeout();
    startTimer_ConnectPeripheralTimeout();
  }
  if (getCBCentralManagerState() != static_cast<int>(ble::ManagerState::PoweredOn)) {
    // State and flag are handled under one lock, which the power-on callback also takes, so that
    // callback finds the flag set. A null peripheral leaves nothing to wait for.
    isConnectWaitingForPowerOn_ = peripheral != nullptr;
    return true;
  }
  if (centralManager_ && peripheral) centralManager_->connect(peripheral);
  return true;
}

void CH3_BT4_Discovery::disconnectPeripheral(const PeripheralPtr& peripheral) {
  Guard g(lock_);
  // Without this, a cancelled attempt would still be started by the next power-on report.
  if (peripheral && sameDevice(peripheral, peripheralTryingToConnect_)) isConnectWaitingForPowerOn_ = false;
  // The connect timer stops whichever peripheral is passed, null included.
  stopTimer_ConnectPeripheralTimeout();
  if (peripheral && centralManager_) centralManager_->cancelPeripheralConnection(peripheral);
}

void CH3_BT4_Discovery::disconnectTryingPeripheral() {
  Guard g(lock_);
  disconnectPeripheral(peripheralTryingToConnect_);
}

void CH3_BT4_Discovery::startTimer_ConnectPeripheralTimeout() {
  // From a count of 4, a stop followed by this start queues blocks numbered 5 and 6. The first
  // sees 6 and returns, so only the second acts, and it invalidates the old timer before making
  // the new one.
  const uint64_t generation = ++connectTimerGeneration_;
  platform::mainQueue().async([this, generation] {
    Guard g(lock_);
    if (generation != connectTimerGeneration_) return;
    if (timer_ConnectPeripheralTimeout_) timer_ConnectPeripheralTimeout_->invalidate();
    timer_ConnectPeripheralTimeout_ = platform::Timer::scheduled(
        platform::fromSeconds(objConnectTimeout_), false,
        [this](platform::Timer&) { handleTimeout_ConnectPeripheralTimeout(); }, platform::RunLoop::main());
  });
}

void CH3_BT4_Discovery::stopTimer_ConnectPeripheralTimeout() {
  const uint64_t generation = ++connectTimerGeneration_;
  platform::mainQueue().async([this, generation] {
    Guard g(lock_);
    if (generation != connectTimerGeneration_) return;
    if (timer_ConnectPeripheralTimeout_) timer_ConnectPeripheralTimeout_->invalidate();
    timer_ConnectPeripheralTimeout_.reset();
  });
}

void CH3_BT4_Discovery::handleTimeout_ConnectPeripheralTimeout() {
  Guard g(lock_);
  disconnectPeripheral(peripheralTryingToConnect_);
  stopTimer_ConnectPeripheralTimeout();
  // Posted so that the delegate runs after this handler has released the lock. It is looked up
  // when the block runs, so one cleared by then is not called.
  platform::mainQueue().async([this] {
    if (auto* d = discoveryDelegate()) d->onBTv4Error_Discovery(2, "");
  });
}

// Links and connection attempts are untouched. A reader that is still heard afterwards is treated
// as new and reported again.
void CH3_BT4_Discovery::clearFoundPeripherals() {
  Guard g(lock_);
  foundPeripherals_.clear();
  foundRSSIs_.clear();
}

void CH3_BT4_Discovery::clearDevices() {
  std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> services;
  {
    Guard g(lock_);
    foundPeripherals_.clear();
    foundRSSIs_.clear();
    // Taking the list over under the lock lets the services be reset outside it, while other
    // threads already see an empty list.
    services.swap(connectedServices_);
  }
  for (auto& s : services) s->reset();
}

std::optional<std::vector<CH3_BT4_Discovery::PeripheralPtr>> CH3_BT4_Discovery::retrievePeripheralsWithUUID(
    const std::string& identifier) {
  Guard g(lock_);
  const auto uuid = ble::UUID::fromString(identifier);
  std::vector<PeripheralPtr> result;
  // An identifier that does not parse as a UUID gives an empty result rather than an error.
  if (uuid && centralManager_) result = centralManager_->retrievePeripherals({*uuid});
  if (isAlternativeServiceGroup()) return result;
  // For these readers a look-up is the start of a connection: it arms the connect time-out.
  stopTimer_ConnectPeripheralTimeout();
  // The timer is armed even when the look-up finds nothing, and uses the time-out of the last
  // connect request, or 10 s by default.
  startTimer_ConnectPeripheralTimeout();
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::vector<CH3_BT4_Discovery::PeripheralPtr>> CH3_BT4_Discovery::retrieveConnectedPeripheralsWithServices(
    const ble::UUID& service) {
  Guard g(lock_);
  if (!centralManager_) return std::nullopt;
  // The continuous scan groups ignore the requested service and always look for the standard
  // reader service.
  const ble::UUID s = isContinuousScanGroup() ? CH3_BT4_PeripheralService::makeUUID(kCH3_ServiceUUID_DadiDar) : service;
  return centralManager_->retrieveConnectedPeripherals({s});
}

// --- Central callbacks -----------------------------------------------------------------------------------------

void CH3_BT4_Discovery::didConnect(ble::CentralManager& /*central*/, const PeripheralPtr& peripheral) {
  std::shared_ptr<CH3_BT4_PeripheralService> service;
  drennik::PeripheralDelegate* peripheralDelegate = nullptr;
  CH3_BT4_DiscoveryDelegate* discoveryDelegate = nullptr;
  {
    Guard g(lock_);
    // The link is up, so the time-out must not cancel it. The bump also disarms a timer start
    // still waiting on the main queue.
    stopTimer_ConnectPeripheralTimeout();
    isSuccessConnected_ = true;
    service = CH3_BT4_PeripheralService::initWithPeripheral(peripheral, peripheralDelegate_);
    // Set before service discovery starts at the end of this method, so the service knows its
    // project code by then.
    service->setObjHVProjectCode(objHVProjectCode_);
    peripheralTryingToConnect_.reset();
    connectedServices_.push_back(service);
    peripheralDelegate = peripheralDelegate_;
    discoveryDelegate = discoveryDelegate_;
  }
  if (peripheralDelegate) peripheralDelegate->onPeripheralConnectivityChanged(service);
  if (discoveryDelegate) discoveryDelegate->onPeripheralConnected();
  // Comes last, so both delegates know of the connection before discovery results can arrive. The
  // local pointer keeps the service alive even if a delegate clears the list.
  service->startDiscoverServices();
}

void CH3_BT4_Discovery::didFailToConnect(ble::CentralManager& /*central*/, const PeripheralPtr& /*peripheral*/,
                                         const ble::MaybeError& /*error*/) {}

void CH3_BT4_Discovery::didDisconnectPeripheral(ble::CentralManager& /*central*/, const PeripheralPtr& peripheral,
                                                const ble::MaybeError& /*error*/) {
  // The delegates are called with the lock released: they reach the protocol controller, which waits for its own
  // thread, and that thread may be asking this object for its lists at the same moment.
  std::shared_ptr<CH3_BT4_PeripheralService> droppedService;
  drennik::PeripheralDelegate* peripheralDelegate = nullptr;
  CH3_BT4_DiscoveryDelegate* discoveryDelegate = nullptr;
  enum class Report { None, Disconnected, DisconnectedWithDict } report = Report::None;
  const std::string name = peripheral ? peripheral->name().value_or(std::string()) : std::string();
  const ble::UUID identifier = peripheral ? peripheral->identifier() : ble::UUID();
  {
    Guard g(lock_);
    stopTimer_ConnectPeripheralTimeout();
    for (auto it = connectedServices_.begin(); it != connectedServices_.end(); ++it) {
      if ((*it)->peripheral() == peripheral) {
        droppedService = *it;
        connectedServices_.erase(it);
        break;
      }
    }
    peripheralDelegate = peripheralDelegate_;
    discoveryDelegate = discoveryDelegate_;
    // The link never came up. The default group stays silent about that; the listed codes report
    // it as a plain disconnection.
    if (!isSuccessConnected_) {
      const int c = objHVProjectCode_;
      if (c == 2 || c == 7 || c == 11 || c == 12 || c == 13) report = Report::Disconnected;
    } else {
      isSuccessConnected_ = false;
      // Code 7 losing an established link gets the dictionary form, while code 11 or the default
      // group gets the name and identifier.
      report = isContinuousScanGroup() ? Report::DisconnectedWithDict : Report::Disconnected;
    }
  }
  if (droppedService && peripheralDelegate) peripheralDelegate->onPeripheralConnectivityChanged(droppedService);
  if (discoveryDelegate == nullptr) return;
  // Sent for every disconnection, even when no further report follows.
  discoveryDelegate->onPeripheralDiscoveryDidRefresh();
  if (report == Report::Disconnected) discoveryDelegate->onPeripheralDisconnected(name, identifier);
  if (report == Report::DisconnectedWithDict) discoveryDelegate->onPeripheralDisconnectedWithDict({{"name", name}});
}

void CH3_BT4_Discovery::centralManagerDidUpdateState(ble::CentralManager& central) {
  const int state = static_cast<int>(central.state());
  if (state > 5) return;
  // Done before taking the lock because it resets services, which must happen with the lock
  // released.
  if (state == 1 || state == 4) clearDevices();
  CH3_BT4_DiscoveryDelegate* discoveryDelegate = nullptr;
  drennik::PeripheralDelegate* peripheralDelegate = nullptr;
  {
    Guard g(lock_);
    // A central that resets or goes off has dropped its links without a disconnection for each: the next link is
    // a new one, and the next reader lost before it links never counted as connected.
    if (state == 1 || state == 4) isSuccessConnected_ = false;
    if (state == 4) {
      // Powering off forgets the target and any waiting scan or connect, so they must be requested
      // again. A reset (state 1) keeps them, and a waiting request starts at the next power-on.
      peripheralTryingToConnect_.reset();
      isScanWaitingForPowerOn_ = false;
      isConnectWaitingForPowerOn_ = false;
    } else if (state == 5) {
      // What was asked for while the central could not yet act starts now, under the time-outs already running.
      if (isScanWaitingForPowerOn_) startScanOnCentral();
      if (isConnectWaitingForPowerOn_) {
        // Cleared before connecting, so that a later power-on report does not start the same
        // request again.
        isConnectWaitingForPowerOn_ = false;
        if (centralManager_ && peripheralTryingToConnect_) centralManager_->connect(peripheralTryingToConnect_);
      }
    }
    discoveryDelegate = discoveryDelegate_;
    peripheralDelegate = peripheralDelegate_;
  }
  if (state == 1 || state == 4) {
    if (discoveryDelegate) discoveryDelegate->onPeripheralDiscoveryDidRefresh();
  }
  if (state == 1 && peripheralDelegate) peripheralDelegate->onCentralManagerDidReset();
  // The state number comes last, after the refresh and the reset notice, so the delegate already
  // knows the list was emptied.
  if (discoveryDelegate) discoveryDelegate->onBTv4DidUpdateState(state);
}

}  // namespace drennik
