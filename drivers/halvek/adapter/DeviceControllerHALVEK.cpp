#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"

#include <array>
#include <atomic>
#include <algorithm>

#include "drivers/halvek/adapter/HVEventRouter.h"
#include "drivers/halvek/adapter/HVLinkErrors.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

namespace drennik {

namespace {

constexpr std::array kImplemented = {HVDelegateMethod::onBTReturnScanResults,
                                     HVDelegateMethod::onBTConnected,
                                     HVDelegateMethod::onBTScanTimeout,
                                     HVDelegateMethod::onBTConnectTimeout,
                                     HVDelegateMethod::onRequestEnableBluetoothInSettings,
                                     HVDelegateMethod::onBTDisconnected,
                                     HVDelegateMethod::onReturnDeviceInfo,
                                     HVDelegateMethod::onError};

// What the application hears when it asks to connect the reader that is linked already.
constexpr const char* kAlreadyConnectedMessage = "Device has already been connected.";
// What the application hears when it asks for another Bluetooth reader while an accessory reader is linked.
constexpr const char* kAccessoryInUseMessage =
    "ErrorType_InvalidFunctionInCurrentConnectionMode: A Bluetooth accessory reader is connected.";
// What a status call hears when the reader answered neither its question nor the read's device check in time.
constexpr const char* kStatusCallUnanswered = "ErrorType_CommError: No answer to the device information request.";
// What the application hears when it asks for a Bluetooth reader while Bluetooth is switched off.
constexpr const char* kBluetoothOffMessage = "ErrorType_BTFailToStart: Bluetooth is powered off.";
// What a connect ends with when the link it waits for is of no use: its reader never answered the link's start-up,
// or the link was lost before the start-up was through.
constexpr const char* kStartUpUnansweredMessage = "ErrorType_BTFailToStart: The reader did not answer its start-up.";
constexpr const char* kStartUpLinkLostMessage =
    "ErrorType_BTFailToStart: The link was lost during the reader's start-up.";

std::string peripheralDescription(const platform::ble::Peripheral& p) {
  return "<CBPeripheral: identifier = " + p.identifier().UUIDString() + ", name = " + p.name().value_or("(null)") + ">";
}

std::string accessoryDescription(const platform::accessory::Accessory& a) {
  return "<EAAccessory: name = " + a.name() + ", serialNumber = " + a.serialNumber() + ">";
}

// A device of a scan result: a Bluetooth LE peripheral or a Bluetooth classic accessory, or neither.
struct FoundDevice {
  std::shared_ptr<platform::ble::Peripheral> peripheral;
  std::shared_ptr<platform::accessory::Accessory> accessory;
};

// The SDK lists Bluetooth LE readers of its continuous scan by identifier text; such a reader is looked up among
// the readers the scan found, so it can be matched by name like a listed peripheral.
std::shared_ptr<platform::ble::Peripheral> foundPeripheralWithIdentifier(const std::string& identifier) {
  const auto id = platform::ble::UUID::fromString(identifier);
  if (!id) return nullptr;
  for (const auto& p : CH3_BT4_Discovery::sharedInstance().foundPeripherals()) {
    if (p && p->identifier() == *id) return p;
  }
  return nullptr;
}

FoundDevice foundDevice(const platform::Value& element) {
  if (const auto p = element.objectAs<ZazEvezov3_PeripheralObject>()) return {p->peripheral, nullptr};
  if (const auto a = element.objectAs<ZazEvezov3_AccessoryObject>()) return {nullptr, a->accessory};
  if (const std::string* identifier = element.stringValue()) return {foundPeripheralWithIdentifier(*identifier), nullptr};
  return {};
}

// The one process-wide controller; never released, so queued facade callbacks always find it.
std::shared_ptr<DeviceControllerHALVEK>& instance() {
  static auto* shared = new std::shared_ptr<DeviceControllerHALVEK>();
  return *shared;
}

}  // namespace

DeviceControllerHALVEK::DeviceControllerHALVEK(Token) {}

DeviceControllerHALVEK& DeviceControllerHALVEK::sharedInstance() {
  static DeviceControllerHALVEK* const created = [] {
    instance() = std::make_shared<DeviceControllerHALVEK>(Token{});
    return instance().get();
  }();
  // The link, a hang-up under way and what waits for it belong to the world they were made in.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] { created->forgetLink(); });
  return *created;
}

void DeviceControllerHALVEK::forgetLink() {
  platform::MutexLock lock(mutex_);
  connectedPeripheral_.reset();
  connectedAccessory_.reset();
  connectToSerial_.clear();
  btScanType_ = kScanTypeListing;
  hungUp_ = false;
  linked_ = false;
  linking_ = false;
  linkGoing_ = false;
  jackSinceHangUp_ = false;
  ++hangUp_;
  heldConnect_.reset();
  droppedLinkLossOwed_ = false;
  emptyDisconnections_.clear();
  statusCalls_.clear();
  questionOut_ = false;
  lastDeviceInfo_.reset();
  linkCallsOut_.clear();
}

void DeviceControllerHALVEK::resetForTesting(HVDeviceControllerPort* facade) {
  DeviceControllerHALVEK& self = sharedInstance();
  self.forgetLink();
  platform::MutexLock lock(self.mutex_);
  self.delegate_.reset();
  self.facade_ = facade;
}

HVDeviceControllerPort& DeviceControllerHALVEK::hv() const {
  platform::MutexLock lock(mutex_);
  return facade_ != nullptr ? *facade_ : HVDeviceControllerPort::sharedFacade();
}

void DeviceControllerHALVEK::becomeFacadeDelegate() { HVEventRouter::install(hv(), HVEventRouter::Caller::device); }

bool DeviceControllerHALVEK::statusCallOut() const {
  platform::MutexLock lock(mutex_);
  return !statusCalls_.empty();
}

std::size_t DeviceControllerHALVEK::statusCallsOut() const {
  platform::MutexLock lock(mutex_);
  return statusCalls_.size();
}

std::shared_ptr<DeviceControlHALVEKDelegate> DeviceControllerHALVEK::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

void DeviceControllerHALVEK::setDelegate(std::shared_ptr<DeviceControlHALVEKDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string DeviceControllerHALVEK::connectToSerial() const {
  platform::MutexLock lock(mutex_);
  return connectToSerial_;
}

int DeviceControllerHALVEK::btScanType() const {
  platform::MutexLock lock(mutex_);
  return btScanType_;
}

std::shared_ptr<platform::ble::Peripheral> DeviceControllerHALVEK::connectedPeripheral() const {
  platform::MutexLock lock(mutex_);
  return connectedPeripheral_;
}

std::shared_ptr<platform::accessory::Accessory> DeviceControllerHALVEK::connectedAccessory() const {
  platform::MutexLock lock(mutex_);
  return connectedAccessory_;
}

// Debug lines off (they would print reader data), audio-plug detection on.
void DeviceControllerHALVEK::prepareFacade() {
  becomeFacadeDelegate();
  hv().setDebugLogEnabled(false);
  hv().setDetectAudioDevicePlugged(true);
}

void DeviceControllerHALVEK::startScan(int scanType, const std::string& serial) {
  becomeFacadeDelegate();
  {
    platform::MutexLock lock(mutex_);
    btScanType_ = scanType;
    if (scanType == kScanTypeConnect) {
      connectToSerial_ = serial;
      hungUp_ = false;
    }
  }
  linkCall(scanType == kScanTypeConnect ? LinkCall::connect : LinkCall::scan,
           [this] { hv().startBTScan({}, kScanTimeout); });
}

void DeviceControllerHALVEK::connectBTReader(const std::string& useNumber) {
  prepareFacade();
  bool linkedAlready = false;
  bool accessoryInUse = false;
  // The radio has lost the peripheral of the link in use, and the SDK has not reported the loss: it has either not
  // heard of it yet (it still holds the link, and would answer the connect on the dead link), or heard of it and
  // still owes the report, which it sends a second late and drops once a connect opens a new connection (a read on
  // the dead link would never end, and the application would go on taking it for linked).
  const std::shared_ptr<platform::ble::Peripheral> peripheral = connectedPeripheral();
  const bool droppedUnheard = [&] {
    if (!peripheral || peripheral->state() != platform::ble::PeripheralState::Disconnected) return false;
    const HVDeviceConnectionMode mode = hv().getConnectionMode();
    return mode == HVDeviceConnectionMode::Bluetooth || mode == HVDeviceConnectionMode::None;
  }();
  std::optional<uint64_t> heldForDrop;
  {
    platform::MutexLock lock(mutex_);
    if (linkGoing_) {
      heldConnect_ = useNumber;
      return;
    }
    // The reader asked for is linked but still in its start-up: the SDK would answer a new connect with "already
    // connected" before the reader takes any command. The link under way answers this connect instead, once its
    // start-up is through (or with the start-up's failure).
    if (linking_ && !linked_ && !hungUp_ && btScanType_ == kScanTypeConnect && connectToSerial_ == useNumber) {
      return;
    }
    if (droppedUnheard && linked_ && !hungUp_ && connectedPeripheral_ == peripheral) {
      linkGoing_ = true;
      droppedLinkLossOwed_ = true;
      jackSinceHangUp_ = false;
      heldConnect_ = useNumber;
      heldForDrop = ++hangUp_;
    }
  }
  if (heldForDrop) {
    // Should the SDK never report the loss, the connect still starts.
    platform::mainQueue().asyncAfter(kLinkGoneWait,
                                     [drop = *heldForDrop] { sharedInstance().startHeldConnect(drop); });
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    // While an accessory is linked the SDK lists no reader at all (it reports scan results only while nothing is
    // connected): a connect would end in the scan's time-out, and stopping it then would cut the accessory's link
    // under the read on it. The linked accessory itself is answered as the SDK answers a connect to a linked
    // Bluetooth LE reader; any other reader is refused at once, and the accessory and its read go on.
    const bool accessoryLinked = linked_ && !hungUp_ && connectedAccessory_;
    linkedAlready = accessoryLinked && connectedAccessory_->serialNumber() == useNumber;
    accessoryInUse = accessoryLinked && !linkedAlready;
  }
  if (linkedAlready) {
    platform::mainQueue().async([] {
      sharedInstance().onError(HVDeviceErrorType::BTAlreadyConnected, kAlreadyConnectedMessage);
    });
    return;
  }
  if (accessoryInUse) {
    platform::mainQueue().async([] {
      if (auto d = sharedInstance().delegate()) {
        d->didReturnDevError(static_cast<int64_t>(HVDeviceErrorType::InvalidFunctionInCurrentConnectionMode),
                             kAccessoryInUseMessage);
      }
    });
    return;
  }
  startScan(kScanTypeConnect, useNumber);
}

void DeviceControllerHALVEK::startHeldConnect(std::optional<uint64_t> hangUp) {
  std::optional<std::string> held;
  {
    platform::MutexLock lock(mutex_);
    if (hangUp && (*hangUp != hangUp_ || !linkGoing_)) return;
    linkGoing_ = false;
    droppedLinkLossOwed_ = false;
    std::swap(held, heldConnect_);
  }
  if (held) startScan(kScanTypeConnect, *held);
}

void DeviceControllerHALVEK::scanForReaders() {
  prepareFacade();
  startScan(kScanTypeListing, "");
}

void DeviceControllerHALVEK::stopScan() {
  becomeFacadeDelegate();
  linkCall(LinkCall::stop, [this] { hv().stopBTScan(); });
}

bool DeviceControllerHALVEK::connectAudioReader() {
  prepareFacade();
  bool started = false;
  linkCall(LinkCall::audioStart, [&] { started = hv().startAudio(); });
  if (started) {
    platform::MutexLock lock(mutex_);
    jackSinceHangUp_ = true;
  }
  return started;
}

template <typename Call>
void DeviceControllerHALVEK::linkCall(LinkCall kind, Call&& call) {
  uint64_t id = 0;
  {
    platform::MutexLock lock(mutex_);
    id = ++lastLinkCall_;
    linkCallsOut_.emplace_back(id, kind);
  }
  call();
  platform::mainQueue().async([id] { sharedInstance().linkCallMarked(id); });
}

void DeviceControllerHALVEK::linkCallMarked(uint64_t id) {
  platform::MutexLock lock(mutex_);
  const auto it =
      std::find_if(linkCallsOut_.begin(), linkCallsOut_.end(), [id](const auto& c) { return c.first == id; });
  if (it != linkCallsOut_.end()) linkCallsOut_.erase(it);
}

void DeviceControllerHALVEK::linkCallRefused(HVDeviceErrorType errorType, const std::string& errorMessage) {
  std::optional<LinkCall> refused;
  {
    platform::MutexLock lock(mutex_);
    if (!linkCallsOut_.empty()) refused = linkCallsOut_.front().second;
  }
  if (refused == LinkCall::audioStart || refused == LinkCall::stop) {
    // The jack's start answered false already; a stop of a link not in use has nothing to stop.
    platform::Console::log("\nDrennik: Link call refused on the link in use - " + errorMessage + "\n");
    return;
  }
  // A connect's scan or link refused: the connect is over, and says why; the read on the link in use goes on.
  if (refused == LinkCall::connect) forgetConnectTarget();
  if (auto d = delegate()) d->didReturnDevError(static_cast<int64_t>(errorType), errorMessage);
}

void DeviceControllerHALVEK::disconnectAudioReader() {
  // Headphones pulled out while the reader is on Bluetooth: there is no jack reader to stop, and the SDK would
  // refuse the stop with an error that a card read on the Bluetooth reader would hear.
  if (hv().getConnectionMode() == HVDeviceConnectionMode::Bluetooth) return;
  // The jack reader is gone (unplugged, or stopped by the application): a read or a status question on it never
  // hears from it again (the status calls waiting end at their bound, or with the next question's answer).
  {
    platform::MutexLock lock(mutex_);
    questionOut_ = false;
  }
  TransactionControllerHALVEK::sharedInstance().linkLost(true);
  becomeFacadeDelegate();
  linkCall(LinkCall::stop, [this] { hv().stopAudio(); });
}

void DeviceControllerHALVEK::disconnectBTReader() {
  // Hanging up ends the connect too: a scan still looking for the reader (or held until the radio is on) must not
  // find it and link it after the application was told the reader is gone.
  forgetConnectTarget();
  bool cut = false;
  bool told = false;
  bool noLink = false;
  uint64_t hangUp = 0;
  {
    platform::MutexLock lock(mutex_);
    hungUp_ = true;
    heldConnect_.reset();
    // A dropped link's loss still to come answers this hang-up now, and is told as a hang-up's is.
    droppedLinkLossOwed_ = false;
    told = linked_;
    // A link still starting up (its reader silent to the start-up) stands as well, told of or not: until the SDK
    // has torn it down a new connect finds the reader linked and would be answered with the link being cut.
    cut = linked_ || linking_;
    noLink = !cut;
    if (cut) {
      linkGoing_ = true;
      jackSinceHangUp_ = false;
      hangUp = ++hangUp_;
    }
  }
  if (told) TransactionControllerHALVEK::sharedInstance().linkLost(false);
  becomeFacadeDelegate();
  linkCall(LinkCall::stop, [this, noLink] {
    hv().stopBTScan();
    becomeFacadeDelegate();
    // With no link at all the SDK answers the hang-up itself, a second later, with a disconnection of nothing: that
    // report is this hang-up's, not news of a link connected meanwhile. The hang-up opens a new connection for the
    // SDK's reports, so an earlier hang-up's report is owed no more.
    facadeConnectionOpened();
    if (noLink && hv().getConnectionMode() == HVDeviceConnectionMode::None) expectEmptyDisconnection();
    hv().disconnectBT();
  });
  {
    platform::MutexLock lock(mutex_);
    connectedPeripheral_.reset();
    connectedAccessory_.reset();
  }
  // Should the SDK never report the link gone, a connect held for it still starts.
  if (cut) platform::mainQueue().asyncAfter(kLinkGoneWait, [hangUp] { sharedInstance().startHeldConnect(hangUp); });
}

bool DeviceControllerHALVEK::wantsConnectedAccessory() const {
  std::string wanted;
  {
    platform::MutexLock lock(mutex_);
    if (btScanType_ != kScanTypeConnect) return false;
    wanted = connectToSerial_;
  }
  for (const auto& a : platform::accessory::AccessoryManager::sharedAccessoryManager().connectedAccessories()) {
    if (a && a->serialNumber() == wanted) return true;
  }
  return false;
}

void DeviceControllerHALVEK::forgetConnectTarget() {
  platform::MutexLock lock(mutex_);
  connectToSerial_.clear();
  btScanType_ = kScanTypeListing;
}

SharedDriverAttr::VarneloDevConnectMode DeviceControllerHALVEK::detectConnectionType() {
  // A status call only reads state: it must not take the facade's callbacks from a card read under way (a
  // till's status lamp asks every few hundred milliseconds).
  const auto raw = static_cast<int64_t>(hv().getConnectionMode());
  // The facade answers 0 to 3; anything else reads as no connection.
  return SharedDriverAttr::VarneloDevConnectModeFromRaw(raw).value_or(
      SharedDriverAttr::VarneloDevConnectMode::devConnection_None);
}

void DeviceControllerHALVEK::getDeviceData() {
  bool ask = false;
  std::optional<platform::Dictionary> known;
  uint64_t id = 0;
  const bool reading = TransactionControllerHALVEK::sharedInstance().readUnderWay();
  {
    platform::MutexLock lock(mutex_);
    id = ++lastStatusCall_;
    statusCalls_.push_back(id);
    // One question out answers every status call that waits for it.
    ask = !questionOut_ && !reading;
    if (ask) questionOut_ = true;
    if (reading) known = lastDeviceInfo_;
  }
  platform::mainQueue().asyncAfter(kStatusCallWait, [id] { sharedInstance().statusCallUnanswered(id); });
  if (reading) {
    // The reader takes one command at a time, and a card read is using it: a status call must not take its turn
    // (a confirmation or host answer sent meanwhile would be refused). It hears the device information the read's
    // own check got, or that check's answer when it is still out.
    if (known) platform::mainQueue().async([info = *known] { sharedInstance().deviceInfoArrived(info, true); });
    return;
  }
  if (!ask) return;
  becomeFacadeDelegate();
  hv().getDeviceInfo();
}

void DeviceControllerHALVEK::deviceInfoArrived(const platform::Dictionary& deviceInfo, bool unclaimed) {
  size_t waiting = 0;
  {
    platform::MutexLock lock(mutex_);
    lastDeviceInfo_ = deviceInfo;
    waiting = statusCalls_.size();
    statusCalls_.clear();
    questionOut_ = false;
  }
  if (waiting == 0 && unclaimed) {
    platform::Console::log("\nDrennik: Device information nobody asked for - dropped\n");
    return;
  }
  for (size_t i = 0; i < waiting; ++i) onReturnDeviceInfo(deviceInfo);
}

void DeviceControllerHALVEK::statusCallUnanswered(uint64_t id) {
  {
    platform::MutexLock lock(mutex_);
    const auto it = std::find(statusCalls_.begin(), statusCalls_.end(), id);
    if (it == statusCalls_.end()) return;
    statusCalls_.erase(it);
    // The question is given up with its last caller: the next status call asks again.
    if (statusCalls_.empty()) questionOut_ = false;
  }
  if (auto d = delegate()) {
    d->didReturnDevError(static_cast<int64_t>(HVDeviceErrorType::CommError), kStatusCallUnanswered);
  }
}

void DeviceControllerHALVEK::loadDynamicDeviceDriver() { platform::Console::log("Device Controller Loaded for: HALVEK"); }

bool DeviceControllerHALVEK::implements(HVDelegateMethod method) const {
  return std::find(kImplemented.begin(), kImplemented.end(), method) != kImplemented.end();
}

void DeviceControllerHALVEK::onBTReturnScanResults(const platform::Array& foundDevices) {
  int scanType = 0;
  std::string wanted;
  {
    platform::MutexLock lock(mutex_);
    scanType = btScanType_;
    wanted = connectToSerial_;
  }
  if (scanType != kScanTypeListing && scanType != kScanTypeConnect) return;
  bool scanStopped = false;
  for (const platform::Value& element : foundDevices) {
    const FoundDevice found = foundDevice(element);
    if (found.peripheral) {
      platform::Console::log("\n\nDevice Desc: " + peripheralDescription(*found.peripheral) + "\n");
    } else if (found.accessory) {
      platform::Console::log("\n\nDevice Desc: " + accessoryDescription(*found.accessory) + "\n");
    } else {
      continue;
    }
    if (scanType == kScanTypeListing) continue;
    const bool match =
        found.peripheral ? found.peripheral->name() == wanted : found.accessory->serialNumber() == wanted;
    if (!match) continue;
    // The scan stops once the wanted reader is in a list; a list without it leaves the scan running, so a reader
    // found later is still connected and a reader never found ends in the scan's time-out.
    if (!scanStopped) {
      becomeFacadeDelegate();
      linkCall(LinkCall::connect, [this] { hv().stopBTScan(); });
      becomeFacadeDelegate();
      scanStopped = true;
    }
    {
      platform::MutexLock lock(mutex_);
      connectedPeripheral_ = found.peripheral;
      connectedAccessory_ = found.accessory;
    }
    {
      platform::MutexLock lock(mutex_);
      linking_ = true;
    }
    facadeConnectionOpened();
    linkCall(LinkCall::connect, [&] { hv().connectBT(element); });
  }
}

void DeviceControllerHALVEK::onBTConnected(const platform::Value& /*device*/) {
  bool hungUp = false;
  {
    platform::MutexLock lock(mutex_);
    hungUp = hungUp_;
  }
  if (hungUp) {
    // The SDK's disconnect does not stop a link it is still making; the link it completes after the hang-up is
    // cut again here, and nobody is told of a connection that was given up.
    becomeFacadeDelegate();
    facadeConnectionOpened();
    linkCall(LinkCall::stop, [this] { hv().disconnectBT(); });
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    linked_ = true;
  }
  if (auto d = delegate()) d->didBTConnect();
}

void DeviceControllerHALVEK::onBTScanTimeout() {
  platform::Console::log("\n ** SCAN TIMED OUT ** \n");
  if (auto d = delegate()) d->didBTTimeout();
}

void DeviceControllerHALVEK::onBTConnectTimeout() {
  // The reader was found but never completed the link: the connect is over, as after a scan that found nothing.
  forgetConnectTarget();
  {
    platform::MutexLock lock(mutex_);
    linking_ = false;
  }
  platform::Console::log("\n ** CONNECT TIMED OUT ** \n");
  if (auto d = delegate()) d->didBTTimeout();
}

void DeviceControllerHALVEK::onRequestEnableBluetoothInSettings() {
  // The radio's state is the Bluetooth LE link's: a connect scan for a wired accessory the phone has goes on (the
  // SDK looks for accessories whatever the radio says).
  if (wantsConnectedAccessory()) return;
  // No scan or connect can start with the radio off; what was asked for ends here, with the reason.
  forgetConnectTarget();
  becomeFacadeDelegate();
  linkCall(LinkCall::stop, [this] { hv().stopBTScan(); });
  if (auto d = delegate()) {
    d->didReturnDevError(static_cast<int64_t>(SharedDriverAttr::VarneloErrorType::devErrorType_BTFailToStart),
                         kBluetoothOffMessage);
  }
}

void DeviceControllerHALVEK::expectEmptyDisconnection() {
  uint64_t id = 0;
  {
    platform::MutexLock lock(mutex_);
    id = ++lastEmptyDisconnection_;
    emptyDisconnections_.push_back(id);
  }
  // Should the SDK leave it out, a later disconnection is news again.
  platform::mainQueue().asyncAfter(kLinkGoneWait, [id] { sharedInstance().emptyDisconnectionDue(id); });
}

void DeviceControllerHALVEK::facadeConnectionOpened() {
  platform::MutexLock lock(mutex_);
  emptyDisconnections_.clear();
}

void DeviceControllerHALVEK::emptyDisconnectionDue(uint64_t id) {
  platform::MutexLock lock(mutex_);
  const auto it = std::find(emptyDisconnections_.begin(), emptyDisconnections_.end(), id);
  if (it != emptyDisconnections_.end()) emptyDisconnections_.erase(it);
}

bool DeviceControllerHALVEK::takeEmptyDisconnection() {
  {
    platform::MutexLock lock(mutex_);
    if (emptyDisconnections_.empty()) return false;
  }
  const bool linkStands = hv().getConnectionMode() == HVDeviceConnectionMode::Bluetooth;
  platform::MutexLock lock(mutex_);
  if (emptyDisconnections_.empty()) return false;
  // A link the application was told of, and that the SDK no longer has: this is that link's loss. Tearing the link
  // down reset the SDK, which drops the reports it still had to send, so nothing more is owed for earlier hang-ups.
  if (linked_ && !linkStands) {
    emptyDisconnections_.clear();
    return false;
  }
  // The SDK reports in the order it was asked: the oldest hang-up's report comes first.
  emptyDisconnections_.pop_front();
  return true;
}

void DeviceControllerHALVEK::onBTDisconnected() {
  if (takeEmptyDisconnection()) {
    platform::Console::log("\nDrennik: Disconnection of a hang-up with no link - dropped\n");
    return;
  }
  bool readOnIt = false;
  bool hungUpLinkGone = false;
  bool jackSinceHangUp = false;
  bool droppedLinkLoss = false;
  std::shared_ptr<platform::ble::Peripheral> startingUp;
  {
    platform::MutexLock lock(mutex_);
    if (connectsLinkStartingUp()) startingUp = connectedPeripheral_;
    droppedLinkLoss = droppedLinkLossOwed_;
    droppedLinkLossOwed_ = false;
    // A link the application hung up ended its read then, and its late report may come while a read runs on the
    // jack: only a link still in use takes a read with it.
    readOnIt = !linkGoing_ && !hungUp_;
    hungUpLinkGone = linkGoing_;
    jackSinceHangUp = jackSinceHangUp_;
    linked_ = false;
    linking_ = false;
    // A question out over the lost link is never answered; the next status call asks again.
    questionOut_ = false;
  }
  // A read on that link ends with it, and the application hears why; with none, nothing of the loss is news.
  if (droppedLinkLoss && !TransactionControllerHALVEK::sharedInstance().readUnderWay()) {
    // The link the reader dropped before the connect held for it was asked: the application asked for a new link
    // since, and hears of that one.
    platform::Console::log("\nDrennik: Disconnection of a link dropped before the connect - not reported\n");
    startHeldConnect(std::nullopt);
    return;
  }
  // A read asked after the hang-up, before the jack took over, went out over the link that was going: the SDK
  // refused it as busy or sent it to a reader no longer there, and will not answer it now.
  if (hungUpLinkGone && !jackSinceHangUp) readOnIt = true;
  if (readOnIt) TransactionControllerHALVEK::sharedInstance().linkLost(false);
  // The Bluetooth LE link a connect waits for went before its reader was through the start-up (the radio has no link
  // to the peripheral: a report of an earlier link, late, leaves the one being made alone). The application was
  // never told of this link: it hears its connect fail.
  if (startingUp && startingUp->state() == platform::ble::PeripheralState::Disconnected) {
    startUpFailed(kStartUpLinkLostMessage);
    return;
  }
  if (auto d = delegate()) d->didBTDisconnect();
  // The application heard the old link go before anything of the new one.
  startHeldConnect(std::nullopt);
}

bool DeviceControllerHALVEK::connectsLinkStartingUp() const {
  return linking_ && !linked_ && !hungUp_ && !linkGoing_ && btScanType_ == kScanTypeConnect;
}

bool DeviceControllerHALVEK::startUpGaveUp(HVDeviceErrorType errorType) {
  // The SDK gives up a command the reader never answers with a comm error; during the link's start-up that is the
  // start-up's own command, or a status call's that waited behind it.
  if (errorType != HVDeviceErrorType::CommError) return false;
  {
    platform::MutexLock lock(mutex_);
    if (!connectsLinkStartingUp()) return false;
  }
  // The reader got through its start-up after all: the error is news of something else.
  if (hv().getConnectionMode() == HVDeviceConnectionMode::Bluetooth) return false;
  // The SDK keeps the link it could not start: the reader, answering later, would not be asked again, and a new
  // connect would take that link over and wait for a start-up that is over. It is hung up first, so a connect asked
  // on the news below waits until it is gone and then makes a link of its own.
  disconnectBTReader();
  startUpFailed(kStartUpUnansweredMessage);
  return true;
}

void DeviceControllerHALVEK::startUpFailed(const char* why) {
  forgetConnectTarget();
  {
    platform::MutexLock lock(mutex_);
    linking_ = false;
  }
  platform::Console::log(std::string("\nDrennik: Connect failed - ") + why + "\n");
  if (auto d = delegate()) {
    d->didReturnDevError(static_cast<int64_t>(HVDeviceErrorType::BTFailToStart), why);
  }
}

void DeviceControllerHALVEK::onReturnDeviceInfo(const platform::Dictionary& deviceInfo) {
  if (auto d = delegate()) d->didReturnDeviceData(deviceInfo);
}

void DeviceControllerHALVEK::onError(HVDeviceErrorType errorType, const std::string& errorMessage) {
  // A refusal for the link in use answers a link call, not a status call.
  if (errorType == HVDeviceErrorType::InvalidFunctionInCurrentConnectionMode) {
    linkCallRefused(errorType, errorMessage);
    return;
  }
  // A connect's answer is the connect's alone: the status calls waiting still have theirs to come.
  if (answersAConnect(errorType)) {
    if (auto d = delegate()) d->didReturnDevError(static_cast<int64_t>(errorType), errorMessage);
    return;
  }
  size_t waiting = 0;
  {
    // The status calls out have their answer: this error, each its own.
    platform::MutexLock lock(mutex_);
    waiting = statusCalls_.size();
    statusCalls_.clear();
    questionOut_ = false;
  }
  auto d = delegate();
  if (!d) return;
  for (size_t i = 0; i < std::max<size_t>(waiting, 1); ++i) {
    d->didReturnDevError(static_cast<int64_t>(errorType), errorMessage);
  }
}

}  // namespace drennik
