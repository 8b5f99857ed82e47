// The reader object itself: creation, the process-wide values, delegates, connection bookkeeping, and the
// application's moves between foreground and background.
#include "drivers/corvane/sdk/device/DUV_Device.h"

#include "drivers/corvane/sdk/EventThreadStarter.h"
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Retired.h"
#include "platform/core/World.h"

namespace morvask {

using namespace duv;

namespace duv {

DeviceClassState& deviceState() {
  // Lives for the rest of the process: the object may be asked for during exit.
  static DeviceClassState* s = [] {
    auto* state = new DeviceClassState;
    // This runs inside the initialiser of `s`, so nothing that reset() calls may call
    // deviceState(): re-entering a static's initialisation is undefined.
    state->reset();
    return state;
  }();
  return *s;
}

// Gives the start values on creation, on a change of world and in tests. It also wipes what the
// application chose, so followWorld() saves those values before calling it and writes them back
// afterwards.
void DeviceClassState::reset() {
  deviceType = 0;
  lastDeviceType = 0;
  connected = false;
  disableBlocking = false;
  bypassOutput = false;
  waitForMultiAPDU = false;
  // The dispatcher, card and transaction states are reset with this mutex held, so their reset
  // code must not wait for it.
  platform::MutexLock lock(mutex);
  protocolString = std::string(kAccessoryProtocolPrefix) + std::string(kSuffixBTKora);
  currentFirmware.clear();
  currentExtendedFirmware.clear();
  dispatcherState().reset();
  cardState().reset();
  transactionState().reset();
}

}  // namespace duv

namespace {

struct Singleton {
  platform::Mutex mutex;
  // Owned through a bare pointer: it is either handed to `retired` on a change of world or deleted
  // by resetForTesting().
  DUV_Device* instance GUARDED_BY(mutex) = nullptr;
  // True while the next init() has to register the observers. init() clears it and destroy() sets
  // it again.
  bool initFirst GUARDED_BY(mutex) = true;
  // The object of the world before, kept until the next change of world.
  std::unique_ptr<DUV_Device> retired GUARDED_BY(mutex);
  // The delegates the old world's object had: they are the application's and serve the next one too.
  std::shared_ptr<DUV_Device_Delegate> delegate GUARDED_BY(mutex);
  std::shared_ptr<DUV_Device_Delegate> delegate2 GUARDED_BY(mutex);
  std::shared_ptr<DUV_Device_Delegate> bypassDelegate GUARDED_BY(mutex);
  std::atomic<uint64_t> world{platform::currentWorld()};
};

Singleton& singleton() {
  // Never deleted, so the mutex still exists if destroy() locks it while the process exits.
  static Singleton* s = new Singleton;
  return *s;
}

}  // namespace

// ---- class-wide ----

void DUV_Device::followLiveWorld() { platform::followWorld(singleton().world, [] { followWorld(); }); }

// Makes the object on first use and gives it the delegates kept from the world before. The change
// of world is followed before the lock is taken, because followWorld() works with the same mutex.
DUV_Device& DUV_Device::sharedController() {
  auto& s = singleton();
  followLiveWorld();
  DUV_Device* made = nullptr;
  std::shared_ptr<DUV_Device_Delegate> delegate;
  std::shared_ptr<DUV_Device_Delegate> delegate2;
  std::shared_ptr<DUV_Device_Delegate> bypass;
  {
    platform::MutexLock lock(s.mutex);
    if (s.instance) return *s.instance;
    // Only the creation and the taking of the delegates happen under the lock. init() locks the
    // same mutex, so calling it inside this block would block on itself.
    s.instance = made = new DUV_Device();
    delegate = std::move(s.delegate);
    delegate2 = std::move(s.delegate2);
    bypass = std::move(s.bypassDelegate);
  }
  // The delegates go in before attemptConnect(), so that whatever the connection reports finds
  // them in place.
  if (delegate) made->setDelegate(std::move(delegate));
  if (delegate2) made->setDelegate2(std::move(delegate2));
  if (bypass) made->setBypassDelegate(std::move(bypass));
  made->init();
  made->attemptConnect();
  return *made;
}

// Copies the application's choices into locals, resets everything, writes the choices back and
// then retires the old object while keeping its delegates for the next one.
void DUV_Device::followWorld() {
  // The reader type and the key-injection host are the application's choice (it may set them in the new world
  // before this step, which comes at the first use of the reader object); the link's state, the command awaited
  // and the card's belong to the world that ended.
  auto& st = deviceState();
  const int32_t type = st.deviceType;
  const int32_t last = st.lastDeviceType;
  const bool blockingOff = st.disableBlocking;
  const bool bypassing = st.bypassOutput;
  std::string protocol;
  {
    platform::MutexLock lock(st.mutex);
    protocol = st.protocolString;
  }
  const std::string keyHost = keyInjectionHost();
  st.reset();
  setKeyInjectionHost(keyHost);
  // Both types are stored directly. setDeviceType() would make them equal, although they differ
  // while a transport's own choice is in force.
  st.deviceType = type;
  st.lastDeviceType = last;
  st.disableBlocking = blockingOff;
  // The setter is used because it also marks the device connected, which the reset has just
  // cleared; storing the flag alone would leave a bypassing device disconnected.
  if (bypassing) bypassOutput(true);
  {
    platform::MutexLock lock(st.mutex);
    st.protocolString = protocol;
  }
  auto& s = singleton();
  platform::releaseToRetired(s.mutex, s.instance, s.retired, [&s](DUV_Device& old) {
    // The delegates are the application's: they serve the next object too.
    auto delegate = old.delegate();
    auto delegate2 = old.delegate2();
    auto bypass = old.bypassDelegate();
    // The delegates are read before this call because retire() empties those members. s.mutex must
    // be free here, since retire() reaches destroy(), which locks it.
    old.retire();
    platform::MutexLock lock(s.mutex);
    s.delegate = std::move(delegate);
    s.delegate2 = std::move(delegate2);
    s.bypassDelegate = std::move(bypass);
  });
}

// Shared by retire() and the destructor. The Bluetooth pointers are moved out under the lock and
// used after it, so no call into them is made with bleMutex_ held. Their delegates are cleared
// because another owner may keep these objects alive, and they would go on reporting.
void DUV_Device::closeLinks() {
  destroy();
  std::shared_ptr<platform::ble::CentralManager> central;
  std::shared_ptr<platform::ble::Peripheral> peripheral;
  {
    platform::MutexLock lock(bleMutex_);
    central = std::move(centralManager_);
    peripheral = std::move(bleDevice_);
    bleWrite_.reset();
  }
  if (peripheral) peripheral->setDelegate(nullptr);
  if (central) central->setDelegate(nullptr);
}

// Ends the object's work without deleting it, so a caller still holding a reference from
// sharedController() does not at once point at freed memory. The delegates move into locals
// declared outside the locked block, so this object's shares are dropped after mutex_ is released.
void DUV_Device::retire() {
  closeLinks();
  std::shared_ptr<DUV_Device_Delegate> d1;
  std::shared_ptr<DUV_Device_Delegate> d2;
  std::shared_ptr<DUV_Device_Delegate> d3;
  {
    platform::MutexLock lock(mutex_);
    d1 = std::move(delegate_);
    d2 = std::move(delegate2_);
    d3 = std::move(bypassDelegate_);
  }
}

void DUV_Device::setDeviceType(int32_t type) {
  followLiveWorld();
  auto& st = deviceState();
  // Both are set, so a later restoreLastDeviceType() comes back to this choice.
  st.deviceType = type;
  st.lastDeviceType = type;
  // Other types leave the protocol string of the last accessory type as it was.
  if (isAccessoryType(type)) {
    platform::MutexLock lock(st.mutex);
    st.protocolString = std::string(kAccessoryProtocolPrefix) + std::string(accessorySuffixOf(type));
  }
  RezIdo::isVU3300(isRevoType(type));
}

void DUV_Device::disableBlocking(bool disable) {
  followLiveWorld();
  deviceState().disableBlocking = disable;
}
bool DUV_Device::isBlockingDisabled() { return deviceState().disableBlocking.load(); }

void DUV_Device::bypassOutput(bool on) {
  followLiveWorld();
  deviceState().bypassOutput = on;
  deviceState().connected = true;
}

void DUV_Device::disableAudioDetection() { RezIdo::disableAudioDetection(); }
void DUV_Device::cancelM_APDU() {
  followLiveWorld();
  deviceState().waitForMultiAPDU = false;
}

// Unlike followWorld(), this keeps neither the delegates nor the application's choices.
void DUV_Device::resetForTesting() {
  auto& s = singleton();
  DUV_Device* old = nullptr;
  std::unique_ptr<DUV_Device> worldBefore;
  {
    platform::MutexLock lock(s.mutex);
    old = s.instance;
    s.instance = nullptr;
    s.initFirst = true;
    worldBefore = std::move(s.retired);
    s.delegate.reset();
    s.delegate2.reset();
    s.bypassDelegate.reset();
  }
  // Deleted outside the lock, because the destructor reaches destroy(), which takes the same
  // mutex. The class state is reset last, so anything changed during the teardown is wiped too.
  delete old;
  worldBefore.reset();
  deviceState().reset();
}

// ---- creation ----

DUV_Device::DUV_Device() : rezidoHooks_(makeRezIdoHooks(*this)) {}

// On a retired object closeLinks() has run before; the members were moved out then, so this second
// pass finds no session, stream or Bluetooth object to close.
DUV_Device::~DUV_Device() { closeLinks(); }

// Registers for accessory and application notifications. The guard is process-wide, not per
// object: a second call does nothing until destroy() has set initFirst again.
void DUV_Device::init() {
  auto& s = singleton();
  {
    platform::MutexLock lock(s.mutex);
    if (!s.initFirst) return;
    s.initFirst = false;
  }
  auto& manager = platform::accessory::AccessoryManager::sharedAccessoryManager();
  manager.registerForLocalNotifications();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::ObserverToken> tokens;
  // The four callbacks hold a bare `this`, so their tokens must be gone before the object is;
  // destroy() sees to that.
  tokens.emplace_back(center, center.addObserver(platform::accessory::EAAccessoryDidConnectNotification,
                                                 [this](const platform::Notification& n) { accessoryConnected(n); }));
  tokens.emplace_back(center, center.addObserver(platform::accessory::EAAccessoryDidDisconnectNotification,
                                                 [this](const platform::Notification& n) { accessoryDisconnected(n); }));
  tokens.emplace_back(center, center.addObserver(platform::app::UIApplicationDidEnterBackgroundNotification,
                                                 [this](const platform::Notification&) { applicationDidEnterBackground(); }));
  tokens.emplace_back(center, center.addObserver(platform::app::UIApplicationWillEnterForegroundNotification,
                                                 [this](const platform::Notification&) { applicationWillEnterForeground(); }));
  platform::MutexLock lock(mutex_);
  observers_ = std::move(tokens);
}

// Undoes init() and closes the accessory session. Each group of members is moved out under its own
// lock and worked on after it, so closing streams and stopping the starter happen with no lock
// held.
void DUV_Device::destroy() {
  std::vector<platform::ObserverToken> tokens;
  {
    platform::MutexLock lock(mutex_);
    tokens = std::move(observers_);
    observers_.clear();
  }
  // Tokens exist only if this object's init() did the registering, so an object that never
  // registered does not unregister for another.
  if (!tokens.empty()) platform::accessory::AccessoryManager::sharedAccessoryManager().unregisterForLocalNotifications();
  tokens.clear();
  std::shared_ptr<EventThreadStarter> starter;
  std::shared_ptr<platform::accessory::Session> session;
  {
    platform::MutexLock lock(accessoryMutex_);
    starter = std::move(etStarter_);
    session = std::move(session_);
  }
  if (session) {
    for (const std::shared_ptr<platform::accessory::Stream>& stream :
         {std::static_pointer_cast<platform::accessory::Stream>(session->inputStream()),
          std::static_pointer_cast<platform::accessory::Stream>(session->outputStream())}) {
      if (!stream) continue;
      stream->close();
      // The stream leaves the run loop while the starter still runs, as the loop is reached
      // through the starter. That is why stop() comes after this loop.
      if (starter && starter->runloop()) stream->removeFromRunLoop(*starter->runloop());
      stream->setDelegate(nullptr);
    }
  }
  if (starter) starter->stop();
  platform::MutexLock lock(singleton().mutex);
  singleton().initFirst = true;
}

// ---- delegates ----

// The delegate replaced is let go of after the lock: the last share of it may own threads, and ending them joins.
void DUV_Device::setDelegate(std::shared_ptr<DUV_Device_Delegate> delegate) {
  // Starts as a copy of the new delegate. After the swap it holds the old one, while the parameter
  // still holds the new one for the call below.
  std::shared_ptr<DUV_Device_Delegate> previous = delegate;
  {
    platform::MutexLock lock(mutex_);
    std::swap(delegate_, previous);
  }
  // The null test comes first, so clearing the delegate does not use up a waiting connect notice.
  // The exchange lets the notice be delivered once, to the first delegate set after it.
  if (delegate && notifyConnect_.exchange(false)) delegate->deviceConnected();
}

std::shared_ptr<DUV_Device_Delegate> DUV_Device::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

void DUV_Device::setDelegate2(std::shared_ptr<DUV_Device_Delegate> delegate) {
  platform::MutexLock lock(mutex_);
  // After the swap the parameter holds the old delegate. Parameters outlive the function's locals,
  // so it is released after the lock.
  std::swap(delegate2_, delegate);
}

std::shared_ptr<DUV_Device_Delegate> DUV_Device::delegate2() const {
  platform::MutexLock lock(mutex_);
  return delegate2_;
}

void DUV_Device::setBypassDelegate(std::shared_ptr<DUV_Device_Delegate> delegate) {
  platform::MutexLock lock(mutex_);
  std::swap(bypassDelegate_, delegate);
}

std::shared_ptr<DUV_Device_Delegate> DUV_Device::bypassDelegate() const {
  platform::MutexLock lock(mutex_);
  return bypassDelegate_;
}

void DUV_Device::reportToDelegate(const std::function<void(DUV_Device_Delegate&)>& call) {
  // Works on a copy taken under the lock and calls with the lock released, so a delegate may
  // replace itself from inside the call. With no delegate the report is dropped.
  if (auto d = delegate()) call(*d);
}

void DUV_Device::onMain(std::function<void()> fn) { platform::mainQueue().async(std::move(fn)); }

// ---- connection ----

bool DUV_Device::isConnected(int32_t type) const {
  return deviceState().connected && deviceState().deviceType == type;
}
bool DUV_Device::anyConnected() const { return deviceState().connected.load(); }
int32_t DUV_Device::getCurrentDevice() const { return deviceState().deviceType.load(); }

std::string DUV_Device::currentFirmware() const {
  auto& st = deviceState();
  platform::MutexLock lock(st.mutex);
  return st.currentFirmware;
}

// Changes the type alone; the protocol string stays as it is.
void DUV_Device::restoreLastDeviceType() {
  auto& st = deviceState();
  const int32_t last = st.lastDeviceType;
  if (st.deviceType != last) st.deviceType = last;
}

bool DUV_Device::open() {
  attemptConnect();
  // Tells the state right after the attempt, so a link that comes up later still gives false here.
  return anyConnected();
}

void DUV_Device::close() {
  // Cleared here as well because disconnect() returns early when nothing is connected and would
  // leave a pending event standing.
  eventType_ = kEventNone;
  disconnect();
}

void DUV_Device::disconnect() {
  auto& st = deviceState();
  // The exchange lets one caller through, so the delegate hears of a lost link once. A delegate
  // that calls disconnect() from its callback returns here at once.
  if (!st.connected.exchange(false)) return;
  linkInUse_ = Link::none;
  eventType_ = kEventNone;
  forgetOwedAnswers();
  // The link to tear down is the one of the type in use, before a transport's own choice is undone.
  const int32_t inUse = st.deviceType;
  restoreLastDeviceType();
  {
    platform::MutexLock lock(st.mutex);
    st.currentFirmware.clear();
    st.currentExtendedFirmware.clear();
  }
  // By now the state reads as disconnected and the chosen type is back, so that is what the
  // delegate sees; the transport itself is closed only after this call.
  reportToDelegate([](DUV_Device_Delegate& d) { d.deviceDisconnected(); });
  if (isAccessoryType(inUse)) sessionClose();
  if (isAudioTransportType(inUse)) RezIdo::sharedController().stopConnection();
}

void DUV_Device::stayConnected(bool stay) { stayConnected_ = stay; }

void DUV_Device::applicationDidEnterBackground() {
  if (stayConnected_ || staysConnectedInBackground(getCurrentDevice())) return;
  // Noted before disconnect(), which clears the connected flag this test reads.
  if (anyConnected()) needConn_ = true;
  disconnect();
}

void DUV_Device::applicationWillEnterForeground() {
  // Nothing is attempted unless a move to the background found a live link. Audio types are left
  // out.
  if (stayConnected_ || !needConn_ || isAudioTransportType(getCurrentDevice())) return;
  attemptConnect();
}

// ---- messages ----

void DUV_Device::sendMessage(const std::string& text) {
  reportToDelegate([&](DUV_Device_Delegate& d) { d.deviceMessage(text); });
}

void DUV_Device::deviceMessage(const std::string& text) {
  // The text is captured by copy, since the caller's string may be gone when the main queue gets
  // to it. sendMessage() itself calls the delegate on the calling thread.
  onMain([this, text] { sendMessage(text); });
}

void DUV_Device::sendEMVTransactionData(const std::shared_ptr<DUVEMVData>& data, int32_t errorCode) {
  reportToDelegate([&](DUV_Device_Delegate& d) { d.emvTransactionData(data, errorCode); });
}

void DUV_Device::commandTimeout() {
  inTimer_ = false;
  cmdTimedOut_ = true;
}

// ---- frames ----

uint16_t DUV_Device::CalculateCRC(std::span<const uint8_t> bytes) const { return crc16(bytes); }
uint8_t DUV_Device::computeLRC(std::span<const uint8_t> bytes) const { return lrc(bytes); }
uint8_t DUV_Device::computeSUM(std::span<const uint8_t> bytes) const { return sum8(bytes); }

platform::Bytes DUV_Device::grsiP2Command(uint8_t command, uint8_t subCommand,
                                          const std::optional<Bytes>& data) const {
  // No data and empty data give the same frame, one that declares length 0 and is 16 bytes long.
  return revoFrame(command, subCommand, data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>());
}

platform::Bytes DUV_Device::grsiP1Command(uint8_t command, uint8_t subCommand, uint8_t data1, uint8_t data2) const {
  return revo1CommandFrame(command, subCommand, data1, data2);
}

platform::Bytes DUV_Device::grsiSpecialFrame(uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4) const {
  return revo1SpecialFrame(data1, data2, data3, data4);
}

// Nothing is returned in two cases that lastReaderCode_ tells apart: an unreadable reply leaves
// the code unchanged, while a readable reply without data has updated it.
std::optional<platform::Bytes> DUV_Device::retrieveIDGData(std::span<const uint8_t> reply) {
  const auto r = readRevoReply(reply);
  if (!r) return std::nullopt;
  lastReaderCode_ = r->readerCode();
  if (r->length == 0 || !r->data) return std::nullopt;
  return r->data;
}

platform::Bytes DUV_Device::preparePacket(std::span<const uint8_t> body) const {
  switch (framingOf(getCurrentDevice())) {
    case Framing::Revo:
      // A ReVOdank2 body must already be a whole frame, such as grsiP2Command() builds; it is only
      // copied. A legacy body is wrapped instead: 78 46 02 becomes 9 bytes, 6 of them envelope.
      return Bytes(body.begin(), body.end());
    case Framing::UKel:
      return uKelFrame(body);
    case Framing::Legacy:
      break;
  }
  return legacyFrame(body);
}

platform::Bytes DUV_Device::preparePacket_uKel(std::span<const uint8_t> body) const { return uKelFrame(body); }

// Says whether a reply may be taken. Only the remaining legacy types have their LRC, SUM and ETX
// tested here; a uKel frame is tested only by a call to IsEligible_uKel().
bool DUV_Device::isEligible(std::span<const uint8_t> frame, int32_t eventType) const {
  // uKel and ReVOdank2 replies, and key-load replies, are taken as they come.
  const int32_t type = getCurrentDevice();
  if (isUKelType(type) || isRevoType(type) || eventType == kEventKeyLoad) return true;
  return legacyFrameIsValid(frame);
}

bool DUV_Device::IsEligible(std::span<const uint8_t> frame) const {
  // Judges by the event pending at this moment, so a key load under way lets the frame through
  // unchecked.
  const int32_t t = eventType_.load();
  return isEligible(frame, t);
}

bool DUV_Device::IsEligible_uKel(std::span<const uint8_t> frame) const { return uKelFrameIsValid(frame); }

}  // namespace morvask
