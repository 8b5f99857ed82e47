// The reader manager: object, start and driver binding, connection requests and the drivers' device events.
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloReaderTurns.h"

#include "reader_manager/VarneloMaster.h"

#include <mutex>

#include "platform/Console.h"
#include "platform/accessory/Accessory.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

using platform::Console;
using Attr = VarneloSharedAttr;

namespace {

// The answer to a jack connect that did not connect the reader.
constexpr const char* kAudioConnectError = "Error Connecting to Audio Reader";

}  // namespace

VarneloRDRMgr::VarneloRDRMgr() : userDefaults_(platform::UserDefaults::standard()) {}

VarneloRDRMgr& VarneloRDRMgr::sharedInstance() {
  // Held by a shared pointer so that drivers can hold it strongly as their delegate.
  static const std::shared_ptr<VarneloRDRMgr> instance(new VarneloRDRMgr());
  return *instance;
}

std::shared_ptr<VarneloRDRMgrDelegate> VarneloRDRMgr::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void VarneloRDRMgr::setDelegate(std::shared_ptr<VarneloRDRMgrDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    std::swap(delegate_, delegate);
  }
  // The replaced delegate is released here, outside the lock: its destructor may call back into this object.
}

void VarneloRDRMgr::resetForTesting() {
  detectAudioReaderChange(false);
  setDelegate(nullptr);
  std::shared_ptr<platform::ble::CentralManager> central;
  {
    std::lock_guard lock(mutex_);
    central = std::move(centralManager);
    foundPeripherals.reset();
    scanWaitingForPowerOn.reset();
    periphAds.clear();
    varneloSupportedBTReaders.reset();
    transactionControllerHALVEK = nullptr;
    deviceControllerHALVEK = nullptr;
    transactionControllerCRVN = nullptr;
    deviceControllerCRVN = nullptr;
    // Attempt numbers go on: a deadline of an earlier test's attempt must not end a later one.
    connectAttempt_ = {connectAttempt_.id, false, false, false};
    startedSinceLinkReport_ = true;
    hangUpGoing_ = 0;
    jackConnectsHeld_ = 0;
  }
  VarneloReaderTurns::corvane().reset();
  // The central is released outside the lock: dropping it ends its scan.
  central.reset();
}

void VarneloRDRMgr::onMain(std::function<void()> work) {
  if (platform::isMainThread()) {
    work();
  } else {
    platform::mainQueue().async(std::move(work));
  }
}

void VarneloRDRMgr::startVarneloRDRMgr(std::optional<Attr::VarneloSupportedReaders> forDevice) {
  auto central = platform::ble::CentralManager::create(this);
  {
    std::lock_guard lock(mutex_);
    std::swap(centralManager, central);
    varneloSupportedBTReaders = std::vector<platform::ble::UUID>{
        platform::ble::uuid(Attr::rawValue(Attr::VarneloReaderUUID::uuid_HALVEK)),
        platform::ble::uuid(Attr::rawValue(Attr::VarneloReaderUUID::uuid_CORVANE))};
  }
  central.reset();
  // A jack connect held for the previous start's hang-up was for the reader bound then.
  giveUpHeldJackConnects();
  Console::log("Ready to Call Driver Loader");

  const auto loaded =
      pDeviceLoader.loadCardReaderDriver(forDevice.value_or(Attr::VarneloSupportedReaders::reader_HALVEK));
  drennik::DeviceControllerHALVEKContract* unboundHALVEK = nullptr;
  morvask::DeviceControllerCRVNContract* unboundCRVN = nullptr;
  {
    std::lock_guard lock(mutex_);
    drennik::DeviceControllerHALVEKContract* const oldHALVEK = deviceControllerHALVEK;
    morvask::DeviceControllerCRVNContract* const oldCRVN = deviceControllerCRVN;
    PDeviceLoader::bind(loaded, {deviceControllerHALVEK, transactionControllerHALVEK, deviceControllerCRVN,
                                 transactionControllerCRVN});
    if (oldHALVEK != deviceControllerHALVEK) unboundHALVEK = oldHALVEK;
    if (oldCRVN != deviceControllerCRVN) unboundCRVN = oldCRVN;
  }
  // The manager hears only the driver it has bound: what the other maker's reader still says as it goes (its link
  // reported gone late, after the application hung it up) is no news of the reader in use.
  if (unboundHALVEK != nullptr) letHALVEKGo(*unboundHALVEK);
  if (unboundCRVN != nullptr &&
      unboundCRVN->delegate().get() == static_cast<morvask::DeviceControlCRVNDelegate*>(this)) {
    unboundCRVN->setDelegate(nullptr);
  }

  // A fresh central replaces the first, ending any scan of the previous start.
  central = platform::ble::CentralManager::create(this);
  {
    std::lock_guard lock(mutex_);
    std::swap(centralManager, central);
  }
  central.reset();

  {
    std::lock_guard lock(mutex_);
    startedSinceLinkReport_ = true;
  }
  // Watching the route once is enough: a repeated start must not deliver each route change twice.
  detectAudioReaderChange(true);

  userDefaults_.setBool(Attr::audioReaderAvailableKey, false);
  userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
  // User defaults are written through on every change; there is nothing further to synchronise.
}

VarneloRDRMgr::BoundDevice VarneloRDRMgr::bindDevice() {
  BoundDevice device;
  {
    std::lock_guard lock(mutex_);
    if (deviceControllerHALVEK != nullptr) {
      device.halvek = deviceControllerHALVEK;
    } else {
      device.corvane = deviceControllerCRVN;
    }
  }
  // The delegate set last receives the driver's events, so install this manager right before every call.
  if (device.halvek != nullptr) {
    device.halvek->setDelegate(shared_from_this());
  } else if (device.corvane != nullptr) {
    device.corvane->setDelegate(shared_from_this());
  }
  return device;
}

namespace {

// The reader asked for is a wired accessory the phone has connected (a HALVEK reader named by its serial number).
bool isConnectedAccessory(const std::string& serialNumber) {
  for (const auto& accessory : platform::accessory::AccessoryManager::sharedAccessoryManager().connectedAccessories()) {
    if (accessory && accessory->serialNumber() == serialNumber) return true;
  }
  return false;
}

}  // namespace

void VarneloRDRMgr::connectBTReader(const std::string& number) {
  const BoundDevice device = bindDevice();
  if (device.halvek == nullptr && device.corvane == nullptr) return;
  // The application wants another link now: a jack connect still held for a hang-up would take the reader from it.
  giveUpHeldJackConnects();
  // One Corvane reader object serves both links: the jack's link is closed (a read on it ends, the application
  // hears it go) and through before the Bluetooth LE connect goes out. The application's jack connection counts
  // too when the reader's power-up gave up (the driver's mode is none then): it is ended the same way.
  using CRVNMode = morvask::SharedDriverAttr::VarneloDevConnectMode;
  if (device.corvane != nullptr && (device.corvane->detectConnectionType() == CRVNMode::devConnection_Audio ||
                                    userDefaults_.boolForKey(Attr::audioReaderAvailableKey))) {
    disconnectAudioReader();
  }
  if (device.halvek != nullptr) {
    const uint64_t attempt = openConnectAttempt(isConnectedAccessory(number));
    device.halvek->connectBTReader(number);
    connectRequested(attempt);
    return;
  }
  // Behind a hang-up still waiting for the reader: the connect must not find the link it is about to close, and the
  // hung-up link's loss, told as it goes, is not this connect's.
  const uint64_t asked = ++corvaneConnectsAsked_;
  VarneloReaderTurns::corvane().inOrder([this, corvane = device.corvane, number, asked] {
    // Replaced by a connect asked after it, before it went out: it ends silently, as a replaced connect does.
    if (asked != corvaneConnectsAsked_) return;
    const uint64_t attempt = openConnectAttempt(false);
    corvane->connectBTReader(number);
    connectRequested(attempt);
  });
}

void VarneloRDRMgr::connectBTReaderUseSerialNumber(const std::string& useSerialNumber) {
  connectBTReader(useSerialNumber);
}

void VarneloRDRMgr::connectBTReaderUseDeviceID(const std::string& useDeviceID) { connectBTReader(useDeviceID); }

void VarneloRDRMgr::connectAudioReader() {
  {
    std::lock_guard lock(mutex_);
    // A hang-up of an ended world is over with it: its delayed step was dropped there and its report never comes.
    if (hangUpGoing_ != 0 && hangUpWorld_ != platform::currentWorld()) {
      hangUpGoing_ = 0;
      jackConnectsHeld_ = 0;
    }
    // Only the HALVEK SDK refuses its jack while its Bluetooth link goes; another maker's jack connects at once.
    if (hangUpGoing_ != 0 && deviceControllerHALVEK != nullptr) {
      // Each call held is answered on its own once the hang-up is through.
      ++jackConnectsHeld_;
      return;
    }
  }
  const BoundDevice device = bindDevice();
  if (device.corvane == nullptr) return connectJack(device);
  // The same for a Corvane reader on Bluetooth LE: its link is hung up and through before the jack's connect, which
  // waits its turn behind the hang-up (the reader's answer comes then).
  using CRVNMode = morvask::SharedDriverAttr::VarneloDevConnectMode;
  if (device.corvane->detectConnectionType() == CRVNMode::devConnection_Bluetooth) disconnectBTReader();
  VarneloReaderTurns::corvane().inOrder([this, device, givenUp = jackConnectGiveUps_] {
    if (givenUp != jackConnectGiveUps_) {
      // The application hung up the jack, asked for Bluetooth or started the manager since: the jack is not wanted.
      userDefaults_.setBool(Attr::audioReaderAvailableKey, false);
      if (auto d = delegate()) d->didReceiveCardReaderConnectionFailed(kAudioConnectError);
      return;
    }
    connectJack(device);
  });
}

void VarneloRDRMgr::connectJack(const BoundDevice& device) {
  using CRVNMode = morvask::SharedDriverAttr::VarneloDevConnectMode;
  const CRVNMode corvaneMode =
      device.corvane != nullptr ? device.corvane->detectConnectionType() : CRVNMode::devConnection_None;
  ConnectAttempt before;
  {
    // The jack reader is wanted now: what it says of its link is news, and a Bluetooth link hung up before and still
    // going is not the link the application hears of. A Corvane jack link the application heard of since the start
    // is not news again: the driver answers a connect asked twice with the link standing, told once.
    std::lock_guard lock(mutex_);
    before = connectAttempt_;
    const bool jackLinkHeard =
        corvaneMode == CRVNMode::devConnection_Audio && connectAttempt_.linkReported && !startedSinceLinkReport_;
    connectAttempt_.gaveUp = false;
    connectAttempt_.linkReported = jackLinkHeard;
  }
  bool connected;
  if (device.halvek != nullptr) {
    connected = device.halvek->connectAudioReader();
    if (!connected) {
      // Refused (the reader is on its Bluetooth link): that link stays the application's, its loss is news.
      std::lock_guard lock(mutex_);
      connectAttempt_.gaveUp = before.gaveUp;
      connectAttempt_.linkReported = before.linkReported;
    }
  } else if (device.corvane != nullptr) {
    connected = device.corvane->connectAudioReader();
  } else {
    return;
  }
  userDefaults_.setBool(Attr::audioReaderAvailableKey, connected);
  if (auto d = delegate()) {
    if (connected) {
      d->didReceiveAudioConnectedNotice();
    } else {
      d->didReceiveCardReaderConnectionFailed(kAudioConnectError);
    }
  }
}

void VarneloRDRMgr::disconnectAudioReader() {
  giveUpHeldJackConnects();
  const BoundDevice device = bindDevice();
  if (device.halvek != nullptr) {
    device.halvek->disconnectAudioReader();
  } else if (device.corvane != nullptr) {
    device.corvane->disconnectAudioReader();
  }
  userDefaults_.setBool(Attr::audioReaderAvailableKey, false);
  if (auto d = delegate()) d->didReceiveAudioDisconnectedNotice();
  // The jack unplugged or the reader hung up: a card read on it ends now, after the application heard of it.
  VarneloMaster::sharedInstance().readerLinkLost(VarneloMaster::ReaderLink::jack);
}

Attr::VarneloConnectMode VarneloRDRMgr::detectConnectionType() {
  const BoundDevice device = bindDevice();
  int64_t raw = 0;
  if (device.halvek != nullptr) {
    raw = drennik::SharedDriverAttr::rawValue(device.halvek->detectConnectionType());
  } else if (device.corvane != nullptr) {
    raw = morvask::SharedDriverAttr::rawValue(device.corvane->detectConnectionType());
  }
  return Attr::VarneloConnectModeFromRaw(raw).value_or(Attr::VarneloConnectMode::Connection_None);
}

bool VarneloRDRMgr::isAudioReaderConnected() {
  if (isAudioReaderAttached()) return userDefaults_.boolForKey(Attr::audioReaderAvailableKey);
  userDefaults_.setBool(Attr::audioReaderAvailableKey, false);
  return false;
}

bool VarneloRDRMgr::isReaderConnected() const { return userDefaults_.boolForKey(Attr::bluetoothReaderAvailableKey); }

bool VarneloRDRMgr::isBTReaderConnected() const {
  return userDefaults_.boolForKey(Attr::bluetoothReaderAvailableKey);
}

void VarneloRDRMgr::disconnectBTReader() {
  uint64_t hangUp = 0;
  {
    // The HALVEK SDK lets a hung-up link go a moment later; until then it refuses the jack.
    std::lock_guard lock(mutex_);
    if (connectAttempt_.linkReported && deviceControllerHALVEK != nullptr) {
      hangUp = hangUpGoing_ = ++lastHangUp_;
      hangUpWorld_ = platform::currentWorld();
    }
  }
  if (hangUp != 0) platform::mainQueue().asyncAfter(kHangUpThrough, [this, hangUp] { hangUpThrough(hangUp); });
  hangUpConnect();
  const BoundDevice device = bindDevice();
  if (device.halvek != nullptr) {
    device.halvek->disconnectBTReader();
  } else if (device.corvane != nullptr) {
    // The Corvane reader is told to stop before its link goes, and waits for its answer: a turn of its own.
    VarneloReaderTurns::corvane().later([this, corvane = device.corvane] {
      // Started for the other maker since: this driver's loss of the link is no longer heard here, and its reader's
      // answer to the stop (a decline of the read under way) is no answer of the host's. The link's loss ends the
      // read first, as a hang-up does.
      bool unbound = false;
      {
        std::lock_guard lock(mutex_);
        unbound = deviceControllerCRVN != corvane;
      }
      if (unbound) {
        if (auto d = delegate()) d->didReceiveBTDisconnect();
        VarneloMaster::sharedInstance().readerLinkLost(VarneloMaster::ReaderLink::bluetooth);
      }
      corvane->disconnectBTReader();
    });
  }
  userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
}

void VarneloRDRMgr::disconnectReader() { disconnectBTReader(); }

void VarneloRDRMgr::getDeviceData() {
  const BoundDevice device = bindDevice();
  if (device.halvek != nullptr) {
    device.halvek->getDeviceData();
  } else if (device.corvane != nullptr) {
    // Answered from the reader's terminal data, which the Corvane reader is asked for and waited on.
    VarneloReaderTurns::corvane().later([this, corvane = device.corvane] { askCorvaneDeviceData(*corvane); });
  }
}

void VarneloRDRMgr::didBTConnect() {
  onMain([this] {
    if (connectTakes(LinkEvent::linked)) return;
    userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, true);
    Console::log("\n\n *** DEVICE CONNECTED *** \n\n");
    if (auto d = delegate()) d->didSuccessfulBTConnect();
  });
}

void VarneloRDRMgr::didBTDisconnect() {
  onMain([this] {
    if (connectTakes(LinkEvent::lost)) return;
    userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
    if (auto d = delegate()) d->didReceiveBTDisconnect();
    // A card read the loss cut short ends now, after the application heard of the loss.
    VarneloMaster::sharedInstance().readerLinkLost(VarneloMaster::ReaderLink::bluetooth);
    hangUpThrough(std::nullopt);
  });
}

void VarneloRDRMgr::giveUpHeldJackConnects() {
  ++jackConnectGiveUps_;
  int held = 0;
  {
    std::lock_guard lock(mutex_);
    std::swap(held, jackConnectsHeld_);
  }
  if (held == 0) return;
  userDefaults_.setBool(Attr::audioReaderAvailableKey, false);
  // Each call held still has its own answer: the jack was not connected.
  for (int i = 0; i < held; ++i) {
    if (auto d = delegate()) d->didReceiveCardReaderConnectionFailed(kAudioConnectError);
  }
}

void VarneloRDRMgr::hangUpThrough(std::optional<uint64_t> hangUp) {
  int held = 0;
  {
    std::lock_guard lock(mutex_);
    if (hangUpGoing_ == 0 || (hangUp && *hangUp != hangUpGoing_)) return;
    hangUpGoing_ = 0;
    std::swap(held, jackConnectsHeld_);
  }
  for (int i = 0; i < held; ++i) connectAudioReader();
}

void VarneloRDRMgr::didBTTimeout() {
  onMain([this] {
    if (connectTakes(LinkEvent::timedOut)) return;
    userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
    if (auto d = delegate()) d->didReceiveBTScanTimeOut();
  });
}

void VarneloRDRMgr::didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) {
  onMain([this, deviceInfo] {
    if (auto d = delegate()) d->didReceiveDeviceInfo(deviceInfo);
  });
}

void VarneloRDRMgr::didReturnDevError(int64_t errorType, const std::string& errorMessage) {
  onMain([this, errorType, errorMessage] {
    Console::log("\n\nDevice Error: " + std::to_string(errorType) + " - " + errorMessage);
    bool halvekBound;
    {
      std::lock_guard lock(mutex_);
      halvekBound = deviceControllerHALVEK != nullptr;
    }
    if (connectTakesDevError(errorType, errorMessage, halvekBound)) return;
    // A HALVEK reader that is already connected is as good as one that just connected.
    const auto alreadyConnected = Attr::rawValue(Attr::VarneloHALVEKErrorType::devErrorType_BTAlreadyConnected);
    if (errorType == alreadyConnected && halvekBound) {
      userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, true);
      if (auto d = delegate()) d->didSuccessfulBTConnect();
    } else if (halvekBound) {
      // A HALVEK connect that cannot start (Bluetooth off, no such reader) ends here: the application must hear
      // it, or it waits for a connection that never comes.
      if (auto d = delegate()) d->didReceiveCardReaderError(errorType, errorMessage);
    }
  });
}
