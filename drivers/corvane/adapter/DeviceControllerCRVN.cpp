#include "drivers/corvane/adapter/DeviceControllerCRVN.h"

#include <array>
#include <atomic>

#include "drivers/corvane/adapter/CRVNEventRouter.h"
#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

namespace morvask {

namespace {

// Device types of the Bluetooth LE readers the facade searches for.
constexpr std::array<int32_t, 2> kBLEDeviceTypes{8, 16};

constexpr const char* kResettingConnected = "Resetting Device...";
constexpr const char* kResettingDisconnected = "Resetting Device..";

}  // namespace

DeviceControllerCRVN& DeviceControllerCRVN::sharedInstance() {
  static DeviceControllerCRVN* const controller = new DeviceControllerCRVN();  // lives for the process
  // The link and its retries belong to the world they were made in.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] {
    controller->audioDeviceConnected_ = false;
    controller->connectionMode_ = ConnectMode::devConnection_None;
    controller->connectRetries_ = 0;
    controller->jackWanted_ = false;
    controller->setSharedUUID({});
  });
  return *controller;
}

void DeviceControllerCRVN::resetForTesting() {
  auto& c = sharedInstance();
  c.duvDeviceController_ = &crvnFacade();
  c.audioDeviceConnected_ = false;
  c.connectionMode_ = ConnectMode::devConnection_None;
  c.connectRetries_ = 0;
  c.jackWanted_ = false;
  platform::MutexLock lock(c.mutex_);
  c.delegate_.reset();
  c.sharedUUID_.clear();
}

DeviceControllerCRVN::DeviceControllerCRVN() : duvDeviceController_(&crvnFacade()) {}

DeviceControllerCRVN::~DeviceControllerCRVN() = default;

std::shared_ptr<DeviceControlCRVNDelegate> DeviceControllerCRVN::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

void DeviceControllerCRVN::setDelegate(std::shared_ptr<DeviceControlCRVNDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string DeviceControllerCRVN::sharedUUID() const {
  platform::MutexLock lock(mutex_);
  return sharedUUID_;
}

void DeviceControllerCRVN::setSharedUUID(std::string uuid) {
  platform::MutexLock lock(mutex_);
  sharedUUID_ = std::move(uuid);
}

void DeviceControllerCRVN::bindFacade() { CRVNEventRouter::install(duvDeviceController()); }

template <typename Call>
void DeviceControllerCRVN::report(Call call) {
  if (auto d = delegate()) call(*d);
}

void DeviceControllerCRVN::connectBTReader(const std::string& useNumber) {
  // One reader object serves the jack and Bluetooth LE: a reader on the jack is taken off it first, and the jack's
  // link is through (inside this call) before the search goes out.
  bindFacade();
  jackWanted_ = false;
  if (duvDeviceController().device_isAudioReaderConnected()) disconnectAudioReader();
  // At most kMaxConnectRetries restarts of the search, one after the other on the caller's thread.
  for (;;) {
    setSharedUUID(useNumber);
    bindFacade();
    const auto identifier = platform::ble::UUID::fromString(useNumber);
    DUV_VU3300_Interface& facade = duvDeviceController();
    audioDeviceConnected_ = facade.device_isAudioReaderConnected();
    bindFacade();
    // The core keeps the identifier of a reader whose link was lost (to reconnect to it), so the identifier alone
    // does not say the reader is there: it counts only while the core reports the connection, and not while that
    // connection is the jack's (both links share the device type).
    bool linked = facade.device_connectedBLEDevice().has_value() && !audioDeviceConnected_;
    if (linked) {
      linked = false;
      for (int32_t type : kBLEDeviceTypes) linked = linked || facade.device_isConnected(type);
    }
    if (linked) {
      connectionMode_ = ConnectMode::devConnection_Bluetooth;
      // Told from the main queue, as a new link is: of two connects asked in one turn, the second replaces the
      // first before either hears of the link, and the application is told once.
      platform::mainQueue().async([] { sharedInstance().reportStandingBLELink(); });
      return;
    }
    if (audioDeviceConnected_) return;
    if (facade.device_enableBLEDeviceSearch(identifier)) {
      connectRetries_ = 0;  // the connection is reported later by deviceConnected
      return;
    }
    if (connectRetries_ >= kMaxConnectRetries) {
      connectRetries_ = 0;
      return;
    }
    ++connectRetries_;
    (void)facade.device_disableBLEDeviceSearch();
    facade.device_disconnectBLE();
  }
}

void DeviceControllerCRVN::reportStandingBLELink() {
  bindFacade();
  DUV_VU3300_Interface& facade = duvDeviceController();
  // The link may have gone (or moved to the jack) since the connect found it: its loss is reported on its own.
  if (!facade.device_connectedBLEDevice().has_value() || facade.device_isAudioReaderConnected()) return;
  bool linked = false;
  for (int32_t type : kBLEDeviceTypes) linked = linked || facade.device_isConnected(type);
  if (linked) report([](DeviceControlCRVNDelegate& d) { d.didBTConnect(); });
}

bool DeviceControllerCRVN::connectAudioReader() {
  bindFacade();
  // Linked already: connecting the jack reader again would take it over from what it is doing (a card read: the
  // SDK switches the reader type and the read never gets its card), and the SDK refuses a second connect as busy.
  // The link stands, and is reported as a new one is (the application started the manager again and waits for it).
  if (duvDeviceController().device_isAudioReaderConnected()) {
    platform::Console::log("\nMorvask: Audio reader already connected\n");
    connectionMode_ = ConnectMode::devConnection_Audio;
    jackWanted_ = true;
    platform::mainQueue().async([] { sharedInstance().deviceConnected(); });
    return true;
  }
  // Powering up for an earlier connect: the core would refuse a second one as busy, and that refusal would read as
  // the jack's link gone while the power-up goes on. The call is answered as the first was; the link, when the
  // reader reports it, is reported once.
  if (jackLinkPending()) {
    jackWanted_ = true;
    return true;
  }
  // A reader on Bluetooth LE is taken off it first (the link is closed inside this call), and a reset's search for it
  // ends: the jack's link is no reconnection of the reset's.
  TransactionControllerCRVN::sharedInstance().giveUpReset();
  if (connectionMode_ == ConnectMode::devConnection_Bluetooth) disconnectBTReader();
  if (duvDeviceController().device_connectToAudioReader() != 0) return false;
  connectionMode_ = ConnectMode::devConnection_Audio;
  jackWanted_ = true;
  return true;
}

void DeviceControllerCRVN::disconnectAudioReader() {
  bindFacade();
  jackWanted_ = false;
  (void)duvDeviceController().device_cancelConnectToAudioReader();
  // Headphones pulled out beside a Bluetooth LE reader leave its mode as it is.
  ConnectMode audio = ConnectMode::devConnection_Audio;
  (void)connectionMode_.compare_exchange_strong(audio, ConnectMode::devConnection_None);
}

void DeviceControllerCRVN::disconnectBTReader() {
  bindFacade();
  // A jack reader still powering up has no Bluetooth LE link to end (its connect closed that): the core would report
  // the hang-up as the loss of the link being made, and the jack connects after it would be refused as busy.
  if (jackLinkPending()) return;
  // The application's hang-up ends a reset's search too; the link's loss is then the application's to hear.
  TransactionControllerCRVN::sharedInstance().giveUpReset();
  // Hanging up Bluetooth LE while the reader is on the jack stops any search and leaves the jack's read alone.
  const bool onJack = duvDeviceController().device_isAudioReaderConnected();
  if (!onJack) (void)duvDeviceController().device_cancelTransaction();
  duvDeviceController().device_disconnectBLE();
  if (!onJack) connectionMode_ = ConnectMode::devConnection_None;
}

bool DeviceControllerCRVN::jackLinkPending() {
  if (connectionMode_ != ConnectMode::devConnection_Audio) return false;
  bindFacade();
  return !duvDeviceController().device_isAudioReaderConnected();
}

bool DeviceControllerCRVN::powerUpJackAgain() {
  // Only a failed power-up leaves the mode at none with the jack still wanted: a hang-up, an unplugging or a move to
  // Bluetooth LE ends the wish, and a power-up under way keeps the mode at audio.
  if (!jackWanted_ || connectionMode_ != ConnectMode::devConnection_None) return false;
  bindFacade();
  if (duvDeviceController().device_isAudioReaderConnected()) return false;
  platform::Console::log("\nMorvask: Powering the jack reader up again\n");
  return connectAudioReader();
}

DeviceControllerCRVN::ConnectMode DeviceControllerCRVN::detectConnectionType() { return connectionMode_.load(); }

void DeviceControllerCRVN::getDeviceData() {
  bindFacade();
  platform::Dictionary terminalData;
  (void)duvDeviceController().emv_retrieveTerminalData(&terminalData);
  // A reader that returned no terminal data reports none, not an empty record.
  std::optional<platform::Dictionary> info;
  if (!terminalData.empty()) info = std::move(terminalData);
  report([&](DeviceControlCRVNDelegate& d) { d.didReturnDeviceData(info); });
}

void DeviceControllerCRVN::loadDynamicDeviceDriver() { platform::Console::log("Device Controller Loaded for: CRVN"); }

void DeviceControllerCRVN::plugStatusChange(bool deviceInserted) { audioDeviceConnected_ = deviceInserted; }

// While connectBTReader restarts the search, the facade's connection events belong to the restart: they are
// reported as a reset in progress, not as a connection change.
void DeviceControllerCRVN::deviceConnected() {
  platform::Console::log("\nMorvask: Device Connected - Returning... \n");
  if (connectRetries_ < 1) {
    // A jack reader reports its link as a Bluetooth one does; the mode says which it is.
    connectionMode_ = duvDeviceController().device_isAudioReaderConnected() ? ConnectMode::devConnection_Audio
                                                                            : ConnectMode::devConnection_Bluetooth;
    report([](DeviceControlCRVNDelegate& d) { d.didBTConnect(); });
  } else {
    report([](DeviceControlCRVNDelegate& d) { d.didReturnDevError(kErrorResetting, kResettingConnected); });
  }
}

void DeviceControllerCRVN::deviceDisconnected() {
  platform::Console::log("\nMorvask: Corvane Device Disconnected\n");
  if (connectRetries_ < 1) {
    connectionMode_ = ConnectMode::devConnection_None;
    report([](DeviceControlCRVNDelegate& d) { d.didBTDisconnect(); });
  } else {
    report([](DeviceControlCRVNDelegate& d) { d.didReturnDevError(kErrorResetting, kResettingDisconnected); });
  }
}

void DeviceControllerCRVN::deviceMessage(const std::string& message) {
  platform::Console::log("Morvask - Message from Device: \n " + message);
  report([&](DeviceControlCRVNDelegate& d) { d.didReturnDevError(kErrorReaderMessage, message); });
}

}  // namespace morvask
