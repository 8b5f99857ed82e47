#include "drivers/corvane/adapter/DeviceControllerCRVN.h"

#include <array>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace morvask {

namespace {

// Device types of the Bluetooth LE readers the facade searches for.
constexpr std::array<int32_t, 2> kBLEDeviceTypes{8, 16};

constexpr const char* kResettingConnected = "Resetting Device...";
constexpr const char* kResettingDisconnected = "Resetting Device..";

}  // namespace

// The facade's receiver: takes connection events and reader texts only, so the controller's own public
// plugStatusChange is not mistaken for the facade's plug event.
class DeviceControllerCRVN::Receiver final : public DUV_VU3300_Delegate {
 public:
  explicit Receiver(DeviceControllerCRVN& owner) : owner_(owner) {}
  bool implementsDeviceConnected() const override { return true; }
  void deviceConnected() override { owner_.deviceConnected(); }
  void deviceDisconnected() override { owner_.deviceDisconnected(); }
  void deviceMessage(const std::string& message) override { owner_.deviceMessage(message); }

 private:
  DeviceControllerCRVN& owner_;
};

DeviceControllerCRVN& DeviceControllerCRVN::sharedInstance() {
  static DeviceControllerCRVN* const controller = new DeviceControllerCRVN();  // lives for the process
  return *controller;
}

void DeviceControllerCRVN::resetForTesting() {
  auto& c = sharedInstance();
  c.duvDeviceController_ = &crvnFacade();
  c.audioDeviceConnected_ = false;
  c.connectionMode_ = ConnectMode::devConnection_None;
  c.connectRetries_ = 0;
  platform::MutexLock lock(c.mutex_);
  c.delegate_.reset();
  c.sharedUUID_.clear();
}

DeviceControllerCRVN::DeviceControllerCRVN()
    : receiver_(std::make_shared<Receiver>(*this)), duvDeviceController_(&crvnFacade()) {}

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

void DeviceControllerCRVN::bindFacade() { duvDeviceController().setDelegate(receiver_); }

template <typename Call>
void DeviceControllerCRVN::report(Call call) {
  if (auto d = delegate()) call(*d);
}

void DeviceControllerCRVN::connectBTReader(const std::string& useNumber) {
  // At most kMaxConnectRetries restarts of the search, one after the other on the caller's thread.
  for (;;) {
    setSharedUUID(useNumber);
    bindFacade();
    const auto identifier = platform::ble::UUID::fromString(useNumber);
    DUV_VU3300_Interface& facade = duvDeviceController();
    audioDeviceConnected_ = facade.device_isAudioReaderConnected();
    bindFacade();
    // The core keeps the identifier of a reader whose link was lost (to reconnect to it), so the identifier alone
    // does not say the reader is there: it counts only while the core reports the connection.
    bool linked = facade.device_connectedBLEDevice().has_value();
    if (linked) {
      linked = false;
      for (int32_t type : kBLEDeviceTypes) linked = linked || facade.device_isConnected(type);
    }
    if (linked) {
      connectionMode_ = ConnectMode::devConnection_Bluetooth;
      if (!audioDeviceConnected_) report([](DeviceControlCRVNDelegate& d) { d.didBTConnect(); });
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

bool DeviceControllerCRVN::connectAudioReader() {
  bindFacade();
  if (duvDeviceController().device_isAudioReaderConnected()) {
    // Linked already (the application started the manager again): the SDK would refuse a second connect as busy.
    // The link stands, and is reported as a new one is, so the application hears its reader is ready.
    connectionMode_ = ConnectMode::devConnection_Audio;
    platform::mainQueue().async([] { sharedInstance().deviceConnected(); });
    return true;
  }
  if (duvDeviceController().device_connectToAudioReader() != 0) return false;
  connectionMode_ = ConnectMode::devConnection_Audio;
  return true;
}

void DeviceControllerCRVN::disconnectAudioReader() {
  bindFacade();
  (void)duvDeviceController().device_cancelConnectToAudioReader();
  connectionMode_ = ConnectMode::devConnection_None;
}

void DeviceControllerCRVN::disconnectBTReader() {
  bindFacade();
  (void)duvDeviceController().device_cancelTransaction();
  duvDeviceController().device_disconnectBLE();
  connectionMode_ = ConnectMode::devConnection_None;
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
    connectionMode_ = ConnectMode::devConnection_Bluetooth;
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
