// The facade object: its two instances, the delegate, debug lines, versions, state, and the session and
// connection calls, each a forward to the controller on the caller's thread.
#include "drivers/halvek/sdk/facade/HVDeviceController.h"

#include <cstdio>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FacadeEntries.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

namespace {

// The blue circle marks the debug line of a call into the facade, the red circle below that of a
// callback; getDebugLogHeaderString picks one.
constexpr std::string_view kMarker_Function = "\U0001F535";
constexpr std::string_view kMarker_Callback = "\U0001F534";
// The public classic scan has no time-out parameter, so scanBTv2 hands this fixed value on in its
// place.
constexpr int kScanBTv2Timeout = 0;

// The companions are fetched anew on each use; the facade keeps no reference to them, and both
// facade instances reach the same ones.
ZazEvezov3_ConnectionManagement& links() { return ZazEvezov3_ConnectionManagement::shared(); }
ZazEvezov3_DeviceCommands& device() { return ZazEvezov3_DeviceCommands::sharedInstance(); }
const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Wraps the names in a platform array to borrow its description for debug lines. Callers build
// this text before logCall tests the flag, so the conversion runs even with logging off.
std::string namesText(const std::vector<std::string>& names) {
  platform::Array array(names.begin(), names.end());
  return platform::Value(std::move(array)).description();
}

}  // namespace

HVDeviceController::HVDeviceController() = default;
HVDeviceController::~HVDeviceController() = default;

HVDeviceController& HVDeviceController::sharedController() {
  // Initialisation of a local static happens once even when several threads arrive together. As
  // the pointer is never deleted, a reference handed out stays valid during static destruction at
  // exit.
  static HVDeviceController* instance = new HVDeviceController();  // lives for the process
  return *instance;
}

HVDeviceController& HVDeviceController::sharedController2() {
  static HVDeviceController* instance = new HVDeviceController();  // lives for the process
  return *instance;
}

void HVDeviceController::resetForTesting() {
  for (HVDeviceController* facade : {&sharedController(), &sharedController2()}) {
    {
      // The lock covers the delegate alone; the two flags below are atomic and need none. The
      // controller is not told of this reset, so its receiver and its own plug-detection flag stay
      // as they were.
      platform::MutexLock lock(facade->mutex_);
      facade->delegate_.reset();
    }
    facade->debugLogEnabled_.store(false);
    facade->detectAudioDevicePlugged_.store(false);
  }
}

platform::Value HVDeviceController::selfValue() const {
  // The facade is never freed, so the value may share it without owning it.
  auto* self = const_cast<HVDeviceController*>(this);
  // The empty deleter is what keeps the last copy of the value from deleting the facade. Each call
  // makes a separate reference count, so use_count says nothing about how many values carry the
  // object.
  return platform::Value(std::shared_ptr<HVDeviceController>(self, [](HVDeviceController*) {}));
}

std::string HVDeviceController::description() const {
  // With a 64-bit address printed as 0x and 16 digits the text takes 21 + 18 + 1 = 40 characters
  // plus the terminator, which fits; snprintf would cut anything longer.
  char text[64];
  std::snprintf(text, sizeof text, "<HVDeviceController: %p>", static_cast<const void*>(this));
  return text;
}

std::string HVDeviceController::getDebugLogHeaderString(std::string_view name, bool isCallback) const {
  // For startAudio the result reads: marker, "<HVDeviceController: 0x...>", " - ", "startAudio".
  // The address tells the lines of the two instances apart.
  std::string header(isCallback ? kMarker_Callback : kMarker_Function);
  header += description();
  header += " - ";
  header += name;
  return header;
}

void HVDeviceController::logCall(std::string_view name, std::string_view tail) const {
  // Testing the flag first saves building the header when logging is off. The tail is appended as
  // given, so callers begin it with their own " - " separator.
  if (!isDebugLogEnabled()) return;
  platform::Console::log(getDebugLogHeaderString_Function(name) + std::string(tail));
}

// ---------------------------------------------------------------------------------------------------------------
// Delegate and flags

void HVDeviceController::setDelegate(const std::shared_ptr<HVDeviceControllerDelegate>& delegate) {
  // logCall tests the flag again; this outer test only spares formatting the pointer when nothing
  // will be printed.
  if (isDebugLogEnabled()) {
    char text[40];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(delegate.get()));
    logCall("setDelegate:", std::string(" - delegate: ") + (delegate ? text : "(null)"));
  }
  {
    // The lock ends before the controller is called, so a callback that reads delegate() meanwhile
    // does not wait on a mutex held across that call. Storing first also means the new delegate is
    // in place before the controller learns of its receiver.
    platform::MutexLock lock(mutex_);
    delegate_ = delegate;
  }
  // Both instances get the same controller here, so clearing the delegate of one facade also
  // resets and detaches the controller that the other one uses.
  auto& controller = getMainController();
  if (delegate) {
    // Also sets the callback type (on the controller's own thread, in the same hop).
    controller.setDelegate(this);
  } else {
    // The reset runs while the controller's receiver is still set, but delegate_ is already empty,
    // so a callback that looks the delegate up from now on finds none.
    controller.resetZazEvezovController(true);
    controller.setDelegate(nullptr);
  }
}

std::shared_ptr<HVDeviceControllerDelegate> HVDeviceController::delegate() const {
  platform::MutexLock lock(mutex_);
  // Promoting the weak pointer gives the caller a share in the delegate, which keeps it alive for
  // as long as that result is held, even if the application lets go meanwhile.
  return delegate_.lock();
}

bool HVDeviceController::isDebugLogEnabled() const { return debugLogEnabled_.load(); }
void HVDeviceController::setDebugLogEnabled(bool enabled) { debugLogEnabled_.store(enabled); }
bool HVDeviceController::isDetectAudioDevicePlugged() const { return detectAudioDevicePlugged_.load(); }

void HVDeviceController::setDetectAudioDevicePlugged(bool detect) {
  logCall("setDetectAudioDevicePlugged:", std::string(" - isDetect: ") + yesNo(detect));
  // This copy answers isDetectAudioDevicePlugged, while the controller gets the value separately
  // below. Setting it through one facade leaves the other facade's copy unchanged.
  detectAudioDevicePlugged_.store(detect);
  getMainController().setFlag_detectAudioPlugged(detect);
}

// ---------------------------------------------------------------------------------------------------------------
// Versions and state

ZazEvezov3_MainController& HVDeviceController::getMainController() const {
  return ZazEvezov3_MainController::sharedController();
}

std::string HVDeviceController::getApiBuildNumber() const {
  // The controller's number comes first and the facade's tag last: a controller build number of
  // "12" would give "12.W342".
  return ZazEvezov3_MainController::getZazEvezovBuildNumber() + "." + kApiBuildTag;
}

platform::Dictionary HVDeviceController::getIntegratedApiVersion() const {
  // Reads through the first instance whichever one is asked, so both answer {"HVDevice": "3.6.4"}.
  return {{kIntegratedVersionKey, sharedController().getApiVersion()}};
}

platform::Dictionary HVDeviceController::getIntegratedApiBuildNumber() const {
  return {{kIntegratedVersionKey, sharedController().getApiBuildNumber()}};
}

HVDeviceControllerState HVDeviceController::getHVDeviceControllerState() const {
  switch (getMainController().getZazEvezov3_MainControllerState()) {
    case ZazEvezov3_MainController::kState_Idle:
      return HVDeviceControllerState::Idle;
    case ZazEvezov3_MainController::kState_WaitingForResponse:
      return HVDeviceControllerState::WaitingForResponse;
    default:
      return HVDeviceControllerState::CommLinkUninitialized;
  }
}

HVDeviceConnectionMode HVDeviceController::getConnectionMode() const {
  HVDeviceConnectionMode mode = HVDeviceConnectionMode::None;
  // Classic and LE links fold into the one public Bluetooth value; callers that need to tell them
  // apart use getCurrentCommMode. A mode without a public counterpart leaves the initial None.
  switch (getCurrentCommMode()) {
    case ZazEvezov3_CommModeController::kMode_Audio:
      mode = HVDeviceConnectionMode::Audio;
      break;
    case ZazEvezov3_CommModeController::kMode_BTv2:
    case ZazEvezov3_CommModeController::kMode_BTv4:
      mode = HVDeviceConnectionMode::Bluetooth;
      break;
    case ZazEvezov3_CommModeController::kMode_USB:
      mode = HVDeviceConnectionMode::USB;
      break;
    default:
      break;
  }
  // A Bluetooth or USB link counts once the reader's start-up exchange has succeeded; audio as soon as it is open.
  if ((mode == HVDeviceConnectionMode::Bluetooth || mode == HVDeviceConnectionMode::USB) && !links().isInitSuccess()) {
    // Example: an LE link whose start-up exchange is still running leaves the switch as Bluetooth
    // and is turned back to None here, while getCurrentCommMode still answers 3.
    mode = HVDeviceConnectionMode::None;
  }
  // Logged after the correction above, so the line shows what the caller receives and not the raw
  // link.
  logCall("getConnectionMode", " - connectionMode: " + getConnectionModeString(static_cast<int>(mode)));
  return mode;
}

int HVDeviceController::getCurrentCommMode() const { return links().getCurrentCommMode(); }

void HVDeviceController::testMultipleInstance1() const {
  // Goes to the console directly and not through logCall, so it prints even when debug logging is
  // off. The instances are told apart by address, not by any stored number.
  platform::Console::log("self: " + description());
  if (this == &sharedController()) {
    platform::Console::log("This is sharedController1");
  } else if (this == &sharedController2()) {
    platform::Console::log("This is sharedController2");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// State and session

bool HVDeviceController::isAllowMicrophoneUsage() {
  // The answer is fetched once, before the debug line, so the logged value and the returned one
  // cannot differ. The other yes-or-no queries here follow the same order.
  const bool allowed = links().isAllowMicrophoneUsage();
  logCall("isAllowMicrophoneUsage", std::string(" - returnValue: ") + yesNo(allowed));
  return allowed;
}

void HVDeviceController::enterStandbyMode() {
  logCall("enterStandbyMode");
  device().enterStandbyMode();
}

void HVDeviceController::powerDown() {
  logCall("powerDown");
  device().powerDown();
}

void HVDeviceController::initSession(const std::string& vendorToken) {
  // The vendor token is a secret of the application's: the line says only that one was given.
  logCall("initSession:", " - vendorToken: <" + std::to_string(vendorToken.size()) + " characters>");
  // The token goes on as given, with no check in the facade; an empty one is forwarded too and
  // shows in the line as "<0 characters>".
  getMainController().initSession(vendorToken);
}

void HVDeviceController::resetSession() {
  logCall("resetSession");
  getMainController().resetSession();
}

bool HVDeviceController::isSessionInitialized() {
  const bool initialized = getMainController().isSessionInitialized();
  logCall("isSessionInitialized", std::string(" - returnValue: ") + yesNo(initialized));
  return initialized;
}

void HVDeviceController::getDeviceInfo() {
  logCall("getDeviceInfo");
  device().getDeviceInfo();
}

void HVDeviceController::isDeviceHere() {
  logCall("isDeviceHere");
  device().isDeviceHere();
}

bool HVDeviceController::isDevicePresent() {
  // Asks the connection layer, whereas isAudioDevicePlugged puts a question of the same name to
  // the channel layer; the two answers are not interchangeable.
  const bool present = links().isDevicePresent();
  logCall("isDevicePresent", std::string(" - returnValue: ") + yesNo(present));
  return present;
}

bool HVDeviceController::isAudioDevicePlugged() {
  // The channel layer's answer: whether a reader sits in the audio jack.
  const bool plugged = getMainController().channel().isDevicePresent();
  logCall("isAudioDevicePlugged", std::string(" - returnValue: ") + yesNo(plugged));
  return plugged;
}

void HVDeviceController::resetHVDeviceController(bool isSwitchToCurrentProtocol) {
  logCall("resetHVDeviceController:", std::string(" - isSwitchToCurrentProtocol: ") + yesNo(isSwitchToCurrentProtocol));
  // The overload without an argument passes false here, while clearing the delegate resets with
  // true.
  getMainController().resetZazEvezovController(isSwitchToCurrentProtocol);
}

void HVDeviceController::releaseHVDeviceController() {
  logCall("releaseHVDeviceController");
  // Only the controller is released: the facade object, its delegate and its flags stay as they
  // are, since both facades live for the process.
  releaseZazEvezov3_MainController(getMainController());
}

void HVDeviceController::stopAudioInBackgroundAndResetState() {
  // Writes no debug line, unlike the calls around it.
  getMainController().stopAudioAutomaticallyInBackground();
}

// ---------------------------------------------------------------------------------------------------------------
// Connection

void HVDeviceController::allowDisconnectReport() { links().setIsAllowToTriggerOnBTDisconnected(true); }

bool HVDeviceController::startAudio() {
  logCall("startAudio");
  // The result is the connection layer's and must not be ignored by callers. No disconnection
  // report is re-armed, because that report concerns Bluetooth links only.
  return links().startAudio();
}

void HVDeviceController::stopAudio() {
  logCall("stopAudio");
  links().stopAudio();
}

void HVDeviceController::startBTScan(const Names& deviceNames, int scanTimeout) {
  logCall("startBTScan", " - deviceNames: " + namesText(deviceNames) + ", scanTimeout: " + std::to_string(scanTimeout));
  // Scans neither start nor end a connection, so they leave the disconnection report alone. The
  // time-out goes on as given, without a range check.
  links().startBTScan(deviceNames, scanTimeout);
}

void HVDeviceController::stopBTScan() {
  logCall("stopBTScan");
  links().stopBTScan();
}

// Goes through the two-argument overload, so the debug line, the re-arming and the fixed time-out
// are kept in one place.
void HVDeviceController::connectBT(const platform::Value& device) { connectBT(device, ""); }

void HVDeviceController::connectBT(const platform::Value& device, const std::string& deviceSerialNumber) {
  logCall("connectBT", " - device: " + device.description() + ", deviceSerialNumber: " + deviceSerialNumber);
  // Re-arming comes before the request: a link that fails while connectBT is still running could
  // otherwise find its report not yet allowed.
  allowDisconnectReport();
  links().connectBT(device, kConnectTimeout, deviceSerialNumber);
}

void HVDeviceController::connectBTWithUUID(const std::string& uuid) { connectBTWithUUID(uuid, ""); }

void HVDeviceController::connectBTWithUUID(const std::string& uuid, const std::string& deviceSerialNumber) {
  logCall("connectBTWithUUID:deviceSerialNumber:", " - uuid: " + uuid + ", deviceSerialNumber: " + deviceSerialNumber);
  allowDisconnectReport();
  // The connection layer takes the identifier as an untyped value, hence the wrapping. As in
  // connectBT, the time-out is the facade's fixed 12 and not the caller's choice.
  links().connectBTWithUUID(platform::Value(uuid), kConnectTimeout, deviceSerialNumber);
}

void HVDeviceController::disconnectBT() {
  logCall("disconnectBT");
  // A disconnection the application asks for is re-armed too, so that the report of the closing it
  // causes can go out.
  allowDisconnectReport();
  links().disconnectBT();
}

void HVDeviceController::forceDisconnectBT() {
  allowDisconnectReport();
  // Goes to the device commands, whereas disconnectBT goes to the connection layer. It also writes
  // no debug line.
  device().forceDisconnectBT();
}

void HVDeviceController::scanBTv2(const Names& deviceNames, const Names& protocolStringArray) {
  logCall("scanBTv2:protocolStringArray:",
          " - deviceNames: " + namesText(deviceNames) + ", protocolStringArray: " + namesText(protocolStringArray));
  links().scanBTv2(deviceNames, protocolStringArray, kScanBTv2Timeout);
}

void HVDeviceController::stopScanBTv2() {
  logCall("stopScanBTv2");
  links().stopScanBTv2();
}

void HVDeviceController::connectBTv2(const AccessoryPtr& accessory) {
  logCall("connectBTv2:");
  allowDisconnectReport();
  // The accessory appears in no debug line and is not checked here; a null one is passed on like
  // any other, after the report has been re-armed.
  links().connectBTv2(accessory);
}

void HVDeviceController::disconnectBTv2() {
  logCall("disconnectBTv2");
  allowDisconnectReport();
  links().disconnectBTv2();
}

void HVDeviceController::scanBTv4(const Names& deviceNames) {
  logCall("scanBTv4:", " - deviceNames: " + namesText(deviceNames));
  // No time-out is filled in here: the connection layer's one-argument scan decides, unlike
  // scanBTv2, which passes a constant.
  links().scanBTv4(deviceNames);
}

void HVDeviceController::scanBTv4(const Names& deviceNames, int scanTimeout) {
  logCall("scanBTv4:scanTimeout:", " - deviceNames: " + namesText(deviceNames) + ", scanTimeout: " +
                                       std::to_string(scanTimeout));
  links().scanBTv4(deviceNames, scanTimeout);
}

void HVDeviceController::stopScanBTv4() {
  logCall("stopScanBTv4");
  links().stopScanBTv4();
}

void HVDeviceController::connectBTv4(const PeripheralPtr& peripheral) {
  logCall("connectBTv4:");
  allowDisconnectReport();
  // Leaves the time-out to the connection layer; kConnectTimeout applies only to connectBT and
  // connectBTWithUUID.
  links().connectBTv4(peripheral);
}

void HVDeviceController::connectBTv4(const PeripheralPtr& peripheral, int connectTimeout) {
  logCall("connectBTv4:connectTimeout:", " - connectTimeout: " + std::to_string(connectTimeout));
  allowDisconnectReport();
  links().connectBTv4(peripheral, connectTimeout);
}

void HVDeviceController::connectBTv4withUUID(const std::string& uuid, int connectTimeout) {
  logCall("connectBTv4withUUID:connectTimeout:", " - uuid: " + uuid + ", connectTimeout: " + std::to_string(connectTimeout));
  allowDisconnectReport();
  // The caller's time-out replaces the fixed one of connectBTWithUUID, and there is no serial
  // number to pass on this path.
  links().connectBTv4withUUID(platform::Value(uuid), connectTimeout);
}

void HVDeviceController::disconnectBTv4() {
  logCall("disconnectBTv4");
  allowDisconnectReport();
  // The connection layer's LE disconnect has a name of its own, so a search for disconnectBTv4
  // does not lead to it.
  links().disconnectBT4_ZazEvezov();
}

std::string HVDeviceController::getPeripheralUUID(const PeripheralPtr& peripheral) {
  return links().getPeripheralUUID(peripheral);
}

// These two ask the channel layer and do not test isInitSuccess, so a true answer does not imply
// that getConnectionMode already says Bluetooth.
bool HVDeviceController::isConnectedBTv2Device() { return getMainController().channel().isConnectedBTv2Device(); }
bool HVDeviceController::isConnectedBTv4Device() { return getMainController().channel().isConnectedBTv4Device(); }

void HVDeviceController::startUsb() {
  logCall("startUsb");
  // Returns no result, unlike startAudio. getConnectionMode answers USB only after the start-up
  // exchange has succeeded, so it may still say None right after this call.
  links().connectUsb();
}

void HVDeviceController::stopUsb() {
  logCall("stopUsb");
  links().disconnectUsb();
}

}  // namespace drennik
