/*
 * Runs one Bluetooth LE reader link on top of the shared discovery object, through a single
 * controller that registers as the discovery's delegate in two roles. A scan or connect request
 * stores its settings here and hands the work to the discovery; results return as on... events,
 * which update the state and are then passed to one delegate. State is kept under a recursive
 * lock, and delegate calls are made after the controller's own lock scopes have ended. The two
 * time-outs are created and dropped on the main queue, with generation counters settling races
 * between start and stop. A connection is announced once a send and a receive characteristic have
 * both been found, and a disconnection or radio loss resets the link state for the next reader.
 */
#include "drivers/halvek/sdk/channel/links/CH3_BT4_GenericBTv4Controller.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/core/Retired.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
namespace ble = platform::ble;
using Guard = platform::RecursiveMutexLock;

namespace {
// Never destroyed at exit: a controller still alive then would post its clean-up to run loops already gone.
std::unique_ptr<CH3_BT4_GenericBTv4Controller>& instanceSlot() {
  static auto* slot = new std::unique_ptr<CH3_BT4_GenericBTv4Controller>();
  return *slot;
}
// The one released last, kept until the next release.
std::unique_ptr<CH3_BT4_GenericBTv4Controller>& retiredSlot() {
  static auto* slot = new std::unique_ptr<CH3_BT4_GenericBTv4Controller>();
  return *slot;
}
// Guards the instance slot. Being a function-local static, it is built at first use and does not
// depend on the order in which other files initialise their statics.
platform::Mutex& instanceMutex() {
  static platform::Mutex m;
  return m;
}
}  // namespace

// Creation happens under the mutex, so two threads arriving first cannot build two controllers.
// The reference is used after the mutex is let go, so callers should fetch it anew rather than
// keep it across releases.
CH3_BT4_GenericBTv4Controller& CH3_BT4_GenericBTv4Controller::sharedInstance() {
  std::lock_guard<platform::Mutex> g(instanceMutex());
  auto& slot = instanceSlot();
  if (!slot) slot.reset(new CH3_BT4_GenericBTv4Controller());
  return *slot;
}

// Asks without creating: sharedInstance() would build a controller just to answer.
bool CH3_BT4_GenericBTv4Controller::hasSharedInstance() {
  std::lock_guard<platform::Mutex> g(instanceMutex());
  return instanceSlot() != nullptr;
}

void CH3_BT4_GenericBTv4Controller::releaseSharedController() {
  platform::releaseToRetired(instanceMutex(), instanceSlot(), retiredSlot(), [](auto& c) { c.retire(); });
}

CH3_BT4_GenericBTv4Controller::CH3_BT4_GenericBTv4Controller() {
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  // The same object is registered under two interfaces, one for scan and link events and one for
  // service events. retire() has to undo both.
  discovery.setDiscoveryDelegate(this);
  discovery.setPeripheralDelegate(this);
}

// After a normal release retire() has already run, and the retired_ flag turns this second call
// into a no-op.
CH3_BT4_GenericBTv4Controller::~CH3_BT4_GenericBTv4Controller() { retire(); }

void CH3_BT4_GenericBTv4Controller::retire() {
  {
    Guard g(lock_);
    // The flag is tested and set in one step under the lock, so of two concurrent callers only one
    // goes on to detach.
    if (std::exchange(retired_, true)) return;
  }
  *alive_ = false;
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  // The discovery must not keep calling a controller that is gone.
  discovery.forgetDelegate(static_cast<CH3_BT4_DiscoveryDelegate*>(this));
  // The casts matter: the two base classes are separate subobjects, so each registration is
  // withdrawn through the same interface type that was registered.
  discovery.forgetDelegate(static_cast<drennik::PeripheralDelegate*>(this));
  // The services of readers still connected report to their controller too.
  std::vector<std::shared_ptr<CH3_BT4_PeripheralService>> services = discovery.connectedServices();
  {
    // The services are gathered into a local list under the lock and called after it is released.
    // One service may appear up to three times, from the discovery, from connectedServices_ and as
    // the one in use, so it can be told to forget this controller more than once.
    Guard g(lock_);
    services.insert(services.end(), connectedServices_.begin(), connectedServices_.end());
    if (objPeripheralService_) services.push_back(objPeripheralService_);
  }
  for (const auto& s : services) s->forgetDelegate(this);
  discovery.stopScanning();
  Guard g(lock_);
  if (timer_ScanBTv4Timeout_) timer_ScanBTv4Timeout_->invalidate();
  if (timer_CharacteristicNotFoundTimeout_) timer_CharacteristicNotFoundTimeout_->invalidate();
}

// Project codes 2, 7 and 13 share three behaviours: the characteristic time-out is started on
// connection, list refreshes are sent as a dictionary, and a radio loss is reported as a
// disconnection. The default code 7 belongs to this group.
bool CH3_BT4_GenericBTv4Controller::isContinuousScanGroup() const {
  const int32_t code = objHVProjectCode();
  return code == 2 || code == 7 || code == 13;
}

// --- Accessors -------------------------------------------------------------------------------------------------

bool CH3_BT4_GenericBTv4Controller::isConnectedBTv4Device() const { Guard g(lock_); return isConnectedBTv4Device_; }
bool CH3_BT4_GenericBTv4Controller::isFoundCharacteristic_SendDataWithoutResponse() const {
  Guard g(lock_);
  return isFoundCharacteristic_SendDataWithoutResponse_;
}
CH3_BT4_GenericBTv4ControllerDelegate* CH3_BT4_GenericBTv4Controller::delegate() const { Guard g(lock_); return delegate_; }
// The delegate is a raw pointer and not owned. Its owner must pass nullptr here before destroying
// it.
void CH3_BT4_GenericBTv4Controller::setDelegate(CH3_BT4_GenericBTv4ControllerDelegate* delegate) {
  Guard g(lock_);
  delegate_ = delegate;
}
// Returns a share of the service, so a caller can finish using it even if a disconnection clears
// the member meanwhile.
std::shared_ptr<CH3_BT4_PeripheralService> CH3_BT4_GenericBTv4Controller::objPeripheralService() const {
  Guard g(lock_);
  return objPeripheralService_;
}
int32_t CH3_BT4_GenericBTv4Controller::objHVProjectCode() const { Guard g(lock_); return objHVProjectCode_; }
int32_t CH3_BT4_GenericBTv4Controller::scanDeviceTimeout() const { Guard g(lock_); return scanDeviceTimeout_; }
int32_t CH3_BT4_GenericBTv4Controller::objCharacteristicNotFoundTimeout() const {
  Guard g(lock_);
  return objCharacteristicNotFoundTimeout_;
}
int32_t CH3_BT4_GenericBTv4Controller::minRSSI() const { Guard g(lock_); return minRSSI_; }
std::vector<std::string> CH3_BT4_GenericBTv4Controller::targetDeviceNameArray() const {
  Guard g(lock_);
  return targetDeviceNameArray_;
}
// The timer is created in a block posted to the main queue, so this can still be false just after
// scanBTv4() returns.
bool CH3_BT4_GenericBTv4Controller::isScanTimerRunning() const {
  Guard g(lock_);
  return timer_ScanBTv4Timeout_ && timer_ScanBTv4Timeout_->isValid();
}
bool CH3_BT4_GenericBTv4Controller::isCharacteristicTimerRunning() const {
  Guard g(lock_);
  return timer_CharacteristicNotFoundTimeout_ && timer_CharacteristicNotFoundTimeout_->isValid();
}

void CH3_BT4_GenericBTv4Controller::setBTv4ObjHVProjectCode(int32_t code) {
  {
    Guard g(lock_);
    objHVProjectCode_ = code;
  }
  // The discovery gets its own copy of the code and is called after the lock is released.
  CH3_BT4_Discovery::sharedInstance().setObjHVProjectCode(code);
}

// For errors raised by the controller itself, which carry only a number. Without a delegate the
// error is dropped.
void CH3_BT4_GenericBTv4Controller::raiseError(int32_t code) {
  if (auto* d = delegate()) d->onBTv4Error(code, "");
}

// --- Timers ----------------------------------------------------------------------------------------------------

void CH3_BT4_GenericBTv4Controller::startScanTimer() {
  Guard g(lock_);
  // A time-out below 1 arms no new timer.
  if (scanDeviceTimeout_ < 1) return;
  // Each start or stop takes a new number, and a posted block acts only if its number is still the
  // latest. For example, a start takes 1 and a stop takes 2 before the main queue runs: block 1
  // sees 2 and creates nothing, then block 2 clears the timer.
  const uint64_t generation = ++scanTimerGeneration_;
  const auto interval = std::chrono::seconds(scanDeviceTimeout_);
  std::weak_ptr<bool> alive = alive_;
  platform::mainQueue().async([this, alive, generation, interval] {
    // This check must come before the lock is taken, because lock_ is itself a member of the
    // controller and is gone once the weak pointer has expired.
    if (alive.expired()) return;
    Guard g2(lock_);
    if (generation != scanTimerGeneration_) return;
    // A timer left from an earlier scan would otherwise still fire and end the new scan too early.
    if (timer_ScanBTv4Timeout_) timer_ScanBTv4Timeout_->invalidate();
    timer_ScanBTv4Timeout_ = platform::Timer::scheduled(
        interval, false,
        [this, alive](platform::Timer&) {
          // Checked again because the timer fires seconds after the block ran, and the controller
          // may have been destroyed in between.
          if (!alive.expired()) handleTimeout_ScanBTv4();
        },
        platform::RunLoop::main());
  });
}

void CH3_BT4_GenericBTv4Controller::stopScanTimer() {
  Guard g(lock_);
  // Taking a new number also cancels a start whose block has not run yet, when there is no timer
  // to invalidate.
  const uint64_t generation = ++scanTimerGeneration_;
  std::weak_ptr<bool> alive = alive_;
  platform::mainQueue().async([this, alive, generation] {
    if (alive.expired()) return;
    Guard g2(lock_);
    if (generation != scanTimerGeneration_) return;
    if (timer_ScanBTv4Timeout_) timer_ScanBTv4Timeout_->invalidate();
    timer_ScanBTv4Timeout_.reset();
  });
}

void CH3_BT4_GenericBTv4Controller::handleTimeout_ScanBTv4() {
  // The delegate is called last, so a scan it starts from the callback is not ended by the stops
  // above it. The new scan also takes a later generation number, which makes the clean-up block
  // posted here step aside.
  stopScanTimer();
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  discovery.stopScanning();
  if (auto* d = delegate()) d->onBTv4ScanTimeout(discovery.foundPeripherals(), discovery.foundRSSIs());
}

// Works like startScanTimer(), with its own timer and generation counter, so stopping a scan does
// not disturb a pending characteristic time-out.
void CH3_BT4_GenericBTv4Controller::startCharacteristicTimer() {
  Guard g(lock_);
  if (objCharacteristicNotFoundTimeout_ < 1) return;
  const uint64_t generation = ++characteristicTimerGeneration_;
  const auto interval = std::chrono::seconds(objCharacteristicNotFoundTimeout_);
  std::weak_ptr<bool> alive = alive_;
  platform::mainQueue().async([this, alive, generation, interval] {
    if (alive.expired()) return;
    Guard g2(lock_);
    if (generation != characteristicTimerGeneration_) return;
    if (timer_CharacteristicNotFoundTimeout_) timer_CharacteristicNotFoundTimeout_->invalidate();
    timer_CharacteristicNotFoundTimeout_ = platform::Timer::scheduled(
        interval, false,
        [this, alive](platform::Timer&) {
          if (!alive.expired()) handleTimeout_CharacteristicNotFound();
        },
        platform::RunLoop::main());
  });
}

void CH3_BT4_GenericBTv4Controller::stopCharacteristicTimer() {
  // Same scheme as stopScanTimer(): the number changes at once, the timer itself is dropped on the
  // main queue.
  Guard g(lock_);
  const uint64_t generation = ++characteristicTimerGeneration_;
  std::weak_ptr<bool> alive = alive_;
  platform::mainQueue().async([this, alive, generation] {
    if (alive.expired()) return;
    Guard g2(lock_);
    if (generation != characteristicTimerGeneration_) return;
    if (timer_CharacteristicNotFoundTimeout_) timer_CharacteristicNotFoundTimeout_->invalidate();
    timer_CharacteristicNotFoundTimeout_.reset();
  });
}

void CH3_BT4_GenericBTv4Controller::handleTimeout_CharacteristicNotFound() {
  stopCharacteristicTimer();
  // Only the error is reported. The link is left as it is, and disconnecting is up to the
  // delegate.
  raiseError(6);
}

// --- Scanning and connecting -----------------------------------------------------------------------------------

void CH3_BT4_GenericBTv4Controller::scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout,
                                             int32_t minRSSI, float refreshInterval) {
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  // Peripherals from an earlier scan are dropped first, so they cannot show up in the new scan's
  // results.
  discovery.clearFoundPeripherals();
  int32_t code = 0;
  {
    // The time-out has to be stored before startScanTimer() is called, which reads it from the
    // member.
    Guard g(lock_);
    targetDeviceNameArray_ = names;
    scanDeviceTimeout_ = scanTimeout;
    minRSSI_ = minRSSI;
    code = objHVProjectCode_;
  }
  discovery.setTargetDeviceNameArray(names);
  startScanTimer();
  discovery.setObjHVProjectCode(code);
  discovery.setMinRSSI(minRSSI);
  discovery.setRssiRefreshInterval(refreshInterval);
  discovery.startScanningForUUIDString("");
}

void CH3_BT4_GenericBTv4Controller::stopScanBTv4() {
  // The timer goes first, so that a scan ended on request does not also report a time-out.
  stopScanTimer();
  CH3_BT4_Discovery::sharedInstance().stopScanning();
}

// Defaults: 10 as the connect time-out, handed on to the discovery, and 5 seconds to find the
// characteristics.
void CH3_BT4_GenericBTv4Controller::connectBTv4(const std::any& target) { connectBTv4(target, 10, 5); }

void CH3_BT4_GenericBTv4Controller::connectBTv4(const std::any& target, int32_t connectTimeout,
                                                int32_t characteristicNotFoundTimeout) {
  {
    Guard g(lock_);
    // Stored before the target is checked, so a call that ends in error 5 or 4 still replaces the
    // earlier value. It is used later, in onPeripheralConnected().
    objCharacteristicNotFoundTimeout_ = characteristicNotFoundTimeout;
  }
  // The pointer form of any_cast yields nullptr on a type mismatch instead of throwing. The type
  // must match exactly: a raw Peripheral pointer in the any is refused with error 5, as is an
  // empty shared pointer.
  const PeripheralPtr* peripheral = std::any_cast<PeripheralPtr>(&target);
  if (peripheral == nullptr || *peripheral == nullptr) {
    raiseError(5);
    return;
  }
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  // One reader at a time: any connected service blocks a new connect, even to a different
  // peripheral. The second test also catches this peripheral while its connection is still being
  // made.
  if (!discovery.connectedServices().empty() || CH3_BT4_Discovery::isPeripheralConnectedOrConnecting(*peripheral)) {
    raiseError(4);
    return;
  }
  {
    // What an earlier reader offered says nothing about this one: a stale receive flag would count a reader whose
    // subscription is refused as connected.
    Guard g(lock_);
    isFoundCharacteristic_SendData_ = false;
    isFoundCharacteristic_SendDataWithoutResponse_ = false;
    isFoundCharacteristic_ReceiveData_ = false;
  }
  discovery.connectPeripheral(*peripheral, connectTimeout);
}

void CH3_BT4_GenericBTv4Controller::disconnectBT4_BT4() {
  // Stopped first, so a deliberate disconnect is not followed by error 6.
  stopCharacteristicTimer();
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  discovery.clearFoundPeripherals();
  // Ends a connection attempt still in progress, which has no entry in connectedServices() to find
  // it by.
  discovery.disconnectTryingPeripheral();
  const auto services = discovery.connectedServices();
  if (services.empty()) {
    const int32_t code = objHVProjectCode();
    if (code == 11 || code == 12) discovery.disconnectTryingPeripheral();
    return;
  }
  const auto peripheral = services.front()->peripheral();
  if (CH3_BT4_Discovery::isPeripheralConnectedOrConnecting(peripheral)) {
    discovery.disconnectPeripheral(peripheral);
    Guard g(lock_);
    // Cleared at once, without waiting for the disconnection event. The service in use and the
    // characteristic flags are reset when that event arrives.
    isConnectedBTv4Device_ = false;
  }
}

void CH3_BT4_GenericBTv4Controller::sendBTv4Data(const Bytes& data) {
  // With no service in use the data is dropped without an error, so callers should wait for
  // onBTv4DeviceConnected().
  if (auto s = objPeripheralService()) s->sendBTv4Data(data);
}

void CH3_BT4_GenericBTv4Controller::sendBTv4DataWithDict(const Dictionary& dict) {
  if (auto s = objPeripheralService()) s->sendBTv4DataWithDict(dict);
}

void CH3_BT4_GenericBTv4Controller::readRssiOfConnectedDevice() {
  const auto services = CH3_BT4_Discovery::sharedInstance().connectedServices();
  if (services.empty()) {
    raiseError(10);
    return;
  }
  const auto peripheral = services.front()->peripheral();
  // A service may be listed while its link is not up; the request then ends here with neither an
  // error nor an RSSI event.
  if (!CH3_BT4_Discovery::isPeripheralConnected(peripheral)) return;
  // A refused read never answers, so no RSSI event follows: say why in the log.
  if (const auto refusal = peripheral->readRSSI()) {
    platform::Console::logf("BTv4 RSSI read refused: %s", refusal->message.c_str());
  }
}

// --- Pass-throughs ---------------------------------------------------------------------------------------------

void CH3_BT4_GenericBTv4Controller::clearFoundPeripherals() { CH3_BT4_Discovery::sharedInstance().clearFoundPeripherals(); }
// The calls in this group hold no state of their own and take no lock here; the answer comes
// straight from the discovery.
std::optional<std::vector<CH3_BT4_GenericBTv4Controller::PeripheralPtr>>
CH3_BT4_GenericBTv4Controller::retrievePeripheralsWithUUID(const std::string& identifier) {
  return CH3_BT4_Discovery::sharedInstance().retrievePeripheralsWithUUID(identifier);
}
std::optional<std::vector<CH3_BT4_GenericBTv4Controller::PeripheralPtr>>
CH3_BT4_GenericBTv4Controller::retrieveConnectedPeripheralsWithServices(const ble::UUID& s) {
  return CH3_BT4_Discovery::sharedInstance().retrieveConnectedPeripheralsWithServices(s);
}
bool CH3_BT4_GenericBTv4Controller::isConnectingPeripheral() const {
  return CH3_BT4_Discovery::sharedInstance().isConnectingPeripheral();
}
std::string CH3_BT4_GenericBTv4Controller::convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) {
  return CH3_BT4_Discovery::convertPeripheralUUIDToNSString(peripheral);
}
CH3_BT4_GenericBTv4Controller::PeripheralPtr CH3_BT4_GenericBTv4Controller::getConnectedPeripheral() const {
  return CH3_BT4_Discovery::sharedInstance().getConnectedPeripheral();
}
bool CH3_BT4_GenericBTv4Controller::isBluetoothEnabled() const { return CH3_BT4_Discovery::sharedInstance().isBluetoothEnabled(); }
bool CH3_BT4_GenericBTv4Controller::isBTv4Unsupported() const { return CH3_BT4_Discovery::sharedInstance().isBTv4Unsupported(); }
bool CH3_BT4_GenericBTv4Controller::isCBCentralManagerStatePoweredOff() const {
  return CH3_BT4_Discovery::sharedInstance().isCBCentralManagerStatePoweredOff();
}

void CH3_BT4_GenericBTv4Controller::didEnterBackgroundNotification() {
  // Held through the loop so that another thread cannot change the list while it is being walked.
  Guard g(lock_);
  for (auto& s : connectedServices_) s->enteredBackground();
}
void CH3_BT4_GenericBTv4Controller::didEnterForegroundNotification() {
  Guard g(lock_);
  for (auto& s : connectedServices_) s->enteredForeground();
}

std::shared_ptr<CH3_BT4_PeripheralService> CH3_BT4_GenericBTv4Controller::serviceForPeripheral(
    const PeripheralPtr& peripheral) const {
  Guard g(lock_);
  for (const auto& s : connectedServices_) {
    // Compares pointer identity, not the identifier: two Peripheral objects for the same device
    // would not match.
    if (s->peripheral() == peripheral) return s;
  }
  return nullptr;
}

// --- Discovery events ------------------------------------------------------------------------------------------

void CH3_BT4_GenericBTv4Controller::onPeripheralConnected() {
  // Started before the lookups below, so the time-out runs even if they return early. It is
  // stopped once both characteristics are found, on disconnection, or when the service reports a
  // refused set-up.
  if (isContinuousScanGroup()) startCharacteristicTimer();
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  const auto peripheral = discovery.getConnectedPeripheral();
  if (!peripheral || !CH3_BT4_Discovery::isPeripheralConnected(peripheral)) return;
  for (const auto& s : discovery.connectedServices()) {
    if (s->peripheral() == peripheral) {
      Guard g(lock_);
      // This choice decides where sends go and whose data is accepted: onReceivedBTv4Data()
      // answers data from another service with error 7.
      objPeripheralService_ = s;
      return;
    }
  }
}

void CH3_BT4_GenericBTv4Controller::onPeripheralConnectivityChanged(
    const std::shared_ptr<CH3_BT4_PeripheralService>& service) {
  Guard g(lock_);
  // The event says only that something changed, so the current state is asked for. Repeats are
  // harmless: a second connected event finds the service already listed, and a disconnected one
  // for an unlisted service does nothing.
  const bool connected = CH3_BT4_Discovery::isPeripheralConnected(service->peripheral());
  const auto it = std::find(connectedServices_.begin(), connectedServices_.end(), service);
  if (connected && it == connectedServices_.end()) connectedServices_.push_back(service);
  if (!connected && it != connectedServices_.end()) connectedServices_.erase(it);
}

void CH3_BT4_GenericBTv4Controller::onCharacteristicFound_SendData() {
  {
    Guard g(lock_);
    // Set in a scope of its own, so the lock is free again before the next call, which may run
    // delegate code.
    isFoundCharacteristic_SendData_ = true;
  }
  triggerCallback_onBTv4DeviceConnected();
}

void CH3_BT4_GenericBTv4Controller::onCharacteristicFound_SendDataWithoutResponse() {
  Guard g(lock_);
  isFoundCharacteristic_SendDataWithoutResponse_ = true;
}

void CH3_BT4_GenericBTv4Controller::onCharacteristicFound_ReceiveData() {
  {
    Guard g(lock_);
    isFoundCharacteristic_ReceiveData_ = true;
  }
  triggerCallback_onBTv4DeviceConnected();
}

// Announces the connection when a send and a receive characteristic are both known, in either
// order. If receive is found first, no send flag is set and nothing happens; when send follows,
// the pair is complete. The flags of the pair are cleared as they are used, so the next
// announcement needs a fresh pair.
void CH3_BT4_GenericBTv4Controller::triggerCallback_onBTv4DeviceConnected() {
  CH3_BT4_GenericBTv4ControllerDelegate* d = nullptr;
  {
    Guard g(lock_);
    bool found = false;
    if (isFoundCharacteristic_SendData_) {
      if (isFoundCharacteristic_ReceiveData_) {
        isFoundCharacteristic_SendData_ = false;
        isFoundCharacteristic_ReceiveData_ = false;
        found = true;
      }
    } else if (isFoundCharacteristic_SendDataWithoutResponse_ && isFoundCharacteristic_ReceiveData_) {
      isFoundCharacteristic_SendDataWithoutResponse_ = false;
      isFoundCharacteristic_ReceiveData_ = false;
      found = true;
    }
    // While the reader already counts as connected, a further complete pair is used up without a
    // second announcement.
    if (!found || isConnectedBTv4Device_) return;
    isConnectedBTv4Device_ = true;
    d = delegate_;
  }
  // Stopped before the delegate is told, so a connected reader is not reported as error 6
  // afterwards.
  stopCharacteristicTimer();
  if (d) d->onBTv4DeviceConnected();
}

void CH3_BT4_GenericBTv4Controller::onReceivedBTv4Data(const Bytes& data, CH3_BT4_PeripheralService* service) {
  CH3_BT4_GenericBTv4ControllerDelegate* d = nullptr;
  int32_t code = 0;
  bool fromServiceInUse = false;
  {
    Guard g(lock_);
    // Only the address is compared, without touching the service. With no service in use the
    // member is null, so data from any real service counts as foreign.
    fromServiceInUse = service == objPeripheralService_.get();
    d = delegate_;
    code = objHVProjectCode_;
  }
  if (!fromServiceInUse) {
    if (d) d->onBTv4Error(7, "");
    return;
  }
  // These codes get the same bytes through two callbacks, data first and raw data second, so a
  // delegate handling both sees each packet twice. Codes 10, 11 and 12 get the first callback
  // only.
  if (code == 2 || code == 7 || code == 13) {
    if (d) d->onBTv4DataReceived(data);
    if (d) d->onBTv4RawDataReceived(data);
  } else if (code == 10 || code == 11 || code == 12) {
    if (d) d->onBTv4DataReceived(data);
  } else {
    platform::Console::log("*** Not Yet Implemented ***");
  }
}

void CH3_BT4_GenericBTv4Controller::onDidWriteValue() {
  const int32_t code = objHVProjectCode();
  // Write confirmations are passed on for codes 11 and 12 only; with the default code 7 the
  // delegate hears nothing.
  if (code != 11 && code != 12) return;
  if (auto* d = delegate()) d->onBTv4DidWriteValue();
}

void CH3_BT4_GenericBTv4Controller::onReceivedRSSI(int rssi) {
  if (auto* d = delegate()) d->onBTv4ReceivedRSSI(rssi);
}

void CH3_BT4_GenericBTv4Controller::onBTv4Error_PeripheralService(int errorCode) {
  // A reader whose service cannot be set up has had its failure reported: the characteristic time-out would only
  // report it a second time, as something else.
  if (errorCode == CH3_BT4_PeripheralService::kErrorDiscoveryRefused ||
      errorCode == CH3_BT4_PeripheralService::kErrorSubscriptionRefused) {
    stopCharacteristicTimer();
  }
  if (auto* d = delegate()) d->onBTv4Error(errorCode, CH3_BT4_PeripheralService::refusalText(errorCode));
}

void CH3_BT4_GenericBTv4Controller::onBTv4Error_Discovery(int32_t errorCode, const std::string& errorMessage) {
  if (auto* d = delegate()) d->onBTv4Error(errorCode, errorMessage);
}

void CH3_BT4_GenericBTv4Controller::onPeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) {
  if (auto* d = delegate()) d->onBTv4PeripheralRetrievedByUUID(list);
}

void CH3_BT4_GenericBTv4Controller::onCentralManagerDidReset() {
  Guard g(lock_);
  // Drops only the list's shares. The service in use and the connection flags are reset in
  // onBTv4DidUpdateState().
  connectedServices_.clear();
}

// Puts the link state back to what it was before a reader connected. connectedServices_ is not
// touched, as onPeripheralConnectivityChanged() maintains it. Also called with the lock already
// held, which works because the lock is recursive.
void CH3_BT4_GenericBTv4Controller::releasePeripheralService() {
  Guard g(lock_);
  isConnectedBTv4Device_ = false;
  isFoundCharacteristic_SendData_ = false;
  isFoundCharacteristic_SendDataWithoutResponse_ = false;
  isFoundCharacteristic_ReceiveData_ = false;
  objPeripheralService_.reset();
}

void CH3_BT4_GenericBTv4Controller::onPeripheralDisconnectedWithDict(const Dictionary& dict) {
  stopCharacteristicTimer();
  // Done before the delegate is told, so that it sees the reader as disconnected and can connect
  // again from inside the callback.
  releasePeripheralService();
  // The dictionary is passed by address and belongs to the caller, so the delegate must copy what
  // it wants to keep.
  if (auto* d = delegate()) d->onBTv4DeviceDisconnectedWithDict(&dict);
}

void CH3_BT4_GenericBTv4Controller::onPeripheralDisconnected(const std::string& /*name*/, const ble::UUID& uuid) {
  stopCharacteristicTimer();
  releasePeripheralService();
  if (auto* d = delegate()) d->onBTv4DeviceDisconnected(uuid);
}

void CH3_BT4_GenericBTv4Controller::onPeripheralDiscoveryDidRefresh() {
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  const auto connected = discovery.getConnectedPeripheral();
  auto* d = delegate();
  if (!d) return;
  // Codes 2, 7 and 13 get identifier strings in a dictionary, without RSSI values. Other codes get
  // the peripheral objects themselves, with the RSSI list beside them.
  if (isContinuousScanGroup()) {
    platform::Array found;
    for (const auto& p : discovery.foundPeripherals()) found.emplace_back(convertPeripheralUUIDToNSString(p));
    platform::Array connectedList;
    for (const auto& p : discovery.connectedPeripherals()) connectedList.emplace_back(convertPeripheralUUIDToNSString(p));
    d->onBTv4DeviceListRefreshWithDict({{"foundPeripherals", found}, {"connectedPeripherals", connectedList}});
  } else {
    d->onBTv4DeviceListRefresh(connected, discovery.foundPeripherals(), discovery.foundRSSIs());
  }
}

void CH3_BT4_GenericBTv4Controller::onBTv4DidUpdateState(int32_t state) {
  int32_t previous = 0;
  {
    Guard g(lock_);
    // The old state is read and replaced under one lock, so each report is compared with the one
    // just before it. Reports 0 then 5, or 5 then 5, skip the clean-up below; 1 then 5, or any 4,
    // runs it.
    previous = lastCentralState_;
    lastCentralState_ = state;
  }
  // Powered on ends the scan and the link only when the radio comes back from a reset, which lost them. The first
  // report of a new central, or a repeat, changes nothing: a scan or connect asked for meanwhile goes on.
  if (state == 4 || (state == 5 && previous == 1)) {
    bool wasConnected = false;
    {
      Guard g(lock_);
      // Must be read before releasePeripheralService() clears it, or the disconnection below would
      // never be reported.
      wasConnected = isConnectedBTv4Device_;
      // The central dropped every link without a disconnection for each: nothing of them is kept, so the next
      // connect starts as the first did.
      connectedServices_.clear();
      releasePeripheralService();
    }
    if (wasConnected && isContinuousScanGroup()) {
      // The null dictionary tells this apart from onPeripheralDisconnectedWithDict(), which passes
      // a real one.
      if (auto* d = delegate()) d->onBTv4DeviceDisconnectedWithDict(nullptr);
    }
    auto& discovery = CH3_BT4_Discovery::sharedInstance();
    discovery.stopScanning();
    discovery.clearFoundPeripherals();
    stopCharacteristicTimer();
  }
  // Reported after the clean-up, so the delegate hears of the lost link first, and a scan it
  // starts on hearing state 5 is not stopped by the lines above.
  if (auto* d = delegate()) d->onBTv4DidUpdateState(state);
}

}  // namespace drennik
