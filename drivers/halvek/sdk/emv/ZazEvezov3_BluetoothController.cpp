/*
 * Runs scanning, connecting, retrying and disconnecting for Bluetooth classic and LE on top of the
 * main controller's channel. Requests check the communication mode and the link state, set flags
 * and hand the work to the channel, whose events come back through the handleGACallback methods;
 * these update the same flags and report to the delegate. A failed LE connect is retried from a
 * timer on the main run loop, for which the peripheral, start time and limit are kept. Those three
 * and the found-device lists are guarded by mutex_, while the flags are read and written without
 * it.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"

#include <array>
#include <exception>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Console.h"
#include "platform/core/RunLoop.h"
#include "platform/core/World.h"

namespace drennik {

namespace {

using platform::Array;
using platform::Value;
using C = ZazEvezov3_BluetoothController;

ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }

constexpr const char* kReconnectName = "reconnectBTv4";
constexpr const char* kRetrievalTimeoutName = "connectBTv4withUUID retrieval";

// Channel Bluetooth LE error codes.
enum BTv4Error : int {
  kFilterNotPass = 0,
  kSystemError = 1,
  kConnectPeripheralTimeout = 2,
  kPeripheralAlreadyConnected = 3,
  kOnlyAllowConnectOneBleDevice = 4,
  kNotTheClassOfCBPeripheral = 5,
  kCharacteristicsNotFound = 6,
  kNotValidPeripheralService = 7,
  // The platform refused a request outright (codes of their own, read as nothing else).
  kWriteRefused = CH3_BT4_PeripheralService::kErrorWriteRefused,
  kDiscoveryRefused = CH3_BT4_PeripheralService::kErrorDiscoveryRefused,
  kSubscriptionRefused = CH3_BT4_PeripheralService::kErrorSubscriptionRefused,
};

// Indexed by error code, so the order must follow the channel's numbering: code 2 yields the
// ConnectPeripheralTimeout name. The framing and RSSI names have no enumerator above because
// handleGACallback_onBTv4Error does nothing for them.
constexpr std::array<const char*, 14> kBTv4ErrorNames{
    "BTv4Error_FailToConnect_PeripheralFilterNotPass",     "BTv4Error_FailToConnect_SystemError",
    "BTv4Error_FailToConnect_ConnectPeripheralTimeout",    "BTv4Error_FailToConnect_PeripheralAlreadyConnected",
    "BTv4Error_FailToConnect_OnlyAllowConnectOneBleDevice", "BTv4Error_FailToConnect_NotTheClassOfCBPeripheral",
    "BTv4Error_FailToConnect_CharacteristicsNotFound",     "BTv4Error_ReceiveDataError_NotValidPeripheralService",
    "BTv4Error_ReceiveDataError_MissingCmdHeader",         "BTv4Error_ReceiveDataError_MissingCmdFooter",
    "BTv4Error_ReadRssiError_NoDeviceConnected",           "BTv4Error_SendDataError_WriteRefused",
    "BTv4Error_FailToConnect_DiscoveryRefused",            "BTv4Error_FailToConnect_SubscriptionRefused"};

// Central manager states (the channel's numbering).
constexpr int kCentralUnknown = 0, kCentralResetting = 1, kCentralUnauthorized = 3, kCentralPoweredOn = 5;

// Raises a shorter, zero or negative time-out to the minimum, so that a careless argument cannot
// end a connect at once; longer values pass unchanged.
int timeoutFloor(int seconds) { return seconds <= C::kMinConnectTimeout ? C::kMinConnectTimeout : seconds; }

// The search resumes behind the inserted text, so it ends even when the replacement contains the
// searched text. The searched text must not be empty: an empty one matches at every position and
// the loop would not finish.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The controller's address and a name together identify a delayed call. Scheduling, cancelling and
// querying the same timer must therefore use the same name constant.
platform::RunLoop::Key key(const C* self, const char* name) { return {self, name}; }

}  // namespace

ZazEvezov3_BluetoothController& ZazEvezov3_BluetoothController::sharedController() {
  // Never deleted, because callbacks queued on the run loop capture the controller's pointer and
  // must not outlive it.
  static ZazEvezov3_BluetoothController* instance = new ZazEvezov3_BluetoothController();
  // A scan or connect under way belongs to the world it began in: left over, it would refuse every link of the
  // next world as the other mode's.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] { instance->forgetLinks(); });
  return *instance;
}

// forgetLinks leaves the delegate, the connect time-out, the retry count and the auto-select flag
// alone, so these are put back to their defaults here first.
void ZazEvezov3_BluetoothController::resetForTesting() {
  auto& c = sharedController();
  c.delegate_.store(nullptr);
  c.connectBTv4Timeout_.store(kDefaultConnectTimeout);
  c.connectRetryCountBTv4_.store(kReconnectAttempts);
  c.isUsingBTAutoSelectMode_.store(false);
  c.forgetLinks();
}

// Clears the controller's own bookkeeping only: the channel gets no stop or disconnect and the
// delegate hears nothing. The timers are cancelled first so that a waiting reconnect or retrieval
// time-out does not fire into the cleared state.
void ZazEvezov3_BluetoothController::forgetLinks() {
  auto& c = *this;
  platform::RunLoop::main().cancelAll(&c);
  c.isMonitoringBTv2_.store(false);
  c.isMonitoringBTv4_.store(false);
  c.isConnectingBTv4Device_.store(false);
  c.isRetryingConnectionBTv4_.store(false);
  c.isWaitingForRetrieval_.store(false);
  platform::MutexLock lock(c.mutex_);
  c.startConnectionDate_.reset();
  c.connectPeripheralTimeout_ = 0;
  c.tempConnectingPeripheral_.reset();
  c.BTv2FoundDevices_.reset();
  c.BTv4FoundDevices_.reset();
}

ZazEvezov3_ChannelPort& ZazEvezov3_BluetoothController::channel() const {
  return ZazEvezov3_MainController::sharedController().channel();
}

// Asks the run loop instead of keeping a flag. scheduleReconnect posts to the loop before it sets
// the timer, so this may still be false just after that call.
bool ZazEvezov3_BluetoothController::isReconnectPending() const {
  return platform::RunLoop::main().hasPending(key(this, kReconnectName));
}

const ZazEvezov3_BluetoothController::Names& ZazEvezov3_BluetoothController::accessoryProtocolStrings() {
  // The reader vendor's protocol, a second maker's, the serial port profile, and a Bluetooth bridge module's.
  static const Names kProtocols{"com.halvek.reader.protocol", "com.pelmora.accessory.pos", "Bluetooth SPP",
                                "com.tarvix.btbridge.serial"};
  return kProtocols;
}

std::string ZazEvezov3_BluetoothController::getBTv4ErrorString(int code) {
  // A code outside the table is returned as its decimal number, so 14 gives "14" and -1 gives
  // "-1".
  if (code >= 0 && code < static_cast<int>(kBTv4ErrorNames.size())) return kBTv4ErrorNames[static_cast<size_t>(code)];
  return std::to_string(code);
}

// ---------------------------------------------------------------------------------------------------------------
// Combined

void ZazEvezov3_BluetoothController::startBTScan(const Names& names, int scanTimeout) {
  isUsingBTAutoSelectMode_.store(true);
  scanBTv2(names, accessoryProtocolStrings(), scanTimeout);
  // Uses the internal scan because scanBTv4 would lower the auto-select flag again. Where LE is
  // unsupported it is passed over here, which spares a combined scan the not-supported error that
  // the LE checks would raise.
  if (!channel().isBTv4Unsupported()) scanBTv4_Internal(names, scanTimeout);
}

void ZazEvezov3_BluetoothController::stopBTScan(bool isCheckMode) {
  // disconnectBTv2 and disconnectBT4_BTController also stop scans through this method, so the flag
  // is up after them too; scanBTv4 lowers it again.
  isUsingBTAutoSelectMode_.store(true);
  stopScanBTv2(isCheckMode);
  if (!channel().isBTv4Unsupported()) stopScanBTv4(isCheckMode);
}

void ZazEvezov3_BluetoothController::connectBT(const Value& device, int connectTimeout) {
  isUsingBTAutoSelectMode_.store(true);
  try {
    if (channel().isConnectedBTv2Device() || channel().isConnectedBTv4Device()) {
      triggerOnError(kErrorType_DeviceAlreadyConnected, "Device has already been connected.");
      return;
    }
    // The kind of value selects the path: a string is taken as a UUID, a peripheral object goes to
    // LE, and everything else goes to classic. A value that is no accessory object reaches
    // connectBTv2 as a null pointer.
    if (device.isString()) {
      connectBTv4withUUID(device, connectTimeout);
    } else if (auto p = device.objectAs<ZazEvezov3_PeripheralObject>()) {
      connectBTv4(p->peripheral);  // a peripheral always gets the fixed time-out
    } else {
      auto a = device.objectAs<ZazEvezov3_AccessoryObject>();
      connectBTv2(a ? a->accessory : nullptr);
    }
  } catch (const std::exception& e) {
    platform::Console::logf("❌Error at %s - exception: %s", "connectBT:connectTimeout:", e.what());
  }
}

void ZazEvezov3_BluetoothController::connectBTWithUUID(const Value& uuid, int connectTimeout) {
  isUsingBTAutoSelectMode_.store(true);
  connectBTv4withUUID(uuid, connectTimeout);
}

void ZazEvezov3_BluetoothController::disconnectBTAll_BTController() {
  isUsingBTAutoSelectMode_.store(true);
  if (channel().isConnectedBTv2Device()) disconnectBTv2();
  if (channel().isConnectedBTv4Device()) (void)disconnectBT4_BTController();
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth classic

void ZazEvezov3_BluetoothController::scanBTv2(const Names& names, const Names& protocols, int scanTimeout) {
  if (!mode().isValidMode_BTv2("scanBTv2")) return;
  if (channel().isConnectedBTv2Device()) {
    triggerOnRequestPrintDebugLog("*** Already connected a BTv2 device ***");
    return;
  }
  // A scan lists what it finds itself: an accessory of an earlier scan may be gone (another session's object, or
  // one detached since), and connecting it fails as never connected.
  forgetFoundDevices(kFoundBTv2);
  // Raised before the channel starts, because handleGACallback_onBTv2DeviceListRefresh drops lists
  // that arrive while the flag is down.
  isMonitoringBTv2_.store(true);
  channel().scanBTv2Device(names, protocols, scanTimeout);
}

// Runs in whatever mode is set: unlike in stopScanBTv4, the argument does not bring in a mode
// check.
void ZazEvezov3_BluetoothController::stopScanBTv2(bool /*isCheckMode*/) {
  isMonitoringBTv2_.store(false);
  channel().stopScanBTv2();
}

void ZazEvezov3_BluetoothController::connectBTv2(const AccessoryPtr& accessory) {
  if (!mode().isValidMode_BTv2("connectBTv2")) return;
  if (channel().isConnectedBTv2Device()) {
    triggerOnRequestPrintDebugLog("*** Already connected a BTv2 device ***");
    return;
  }
  channel().connectBTv2(accessory);
}

void ZazEvezov3_BluetoothController::disconnectBTv2() {
  if (!mode().isValidMode_BTv2("disconnectBTv2")) return;
  stopBTScan(false);
  // Read before the session is closed, since the channel could no longer tell afterwards. The
  // session is reset and the mode cleared either way, but a disconnect is reported only when there
  // was a link to lose.
  const bool wasConnected = channel().isConnectedBTv2Device();
  channel().closeBTv2SessionAndReset();
  isMonitoringBTv2_.store(false);
  mode().setCommMode("disconnectBTv2", ZazEvezov3_CommModeController::kMode_Unknown);
  if (!wasConnected) return;
  if (isTriggerBTv2Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv2Disconnected();
  } else {
    triggerCallback_onBTDisconnected();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth LE

bool ZazEvezov3_BluetoothController::isPassCommonScanAndConnectChecking_BTv4() {
  // The order decides what the caller hears. Bluetooth being switched off comes first and leads to
  // a request to enable it; the later cases are reported as errors. The not-ready case also puts
  // the communication mode back to unknown, through triggerOnError.
  if (channel().isCBCentralManagerStatePoweredOff()) {
    if (auto* d = delegate()) d->onBTControllerRequestEnableBluetoothInSettings();
    return false;
  }
  if (channel().isBTv4Unsupported()) {
    triggerOnError(kErrorType_BTv4NotSupported, "The platform does not support Bluetooth low energy.");
    return false;
  }
  if (channel().isConnectedBTv4Device()) {
    triggerOnError(kErrorType_BTv4AlreadyConnected, "ErrorType_BTv4AlreadyConnected");
    return false;
  }
  // A central that has not told its state yet (unknown) is about to: the channel holds the request until it does.
  const int state = channel().getCBCentralManagerState();
  // Powered on (5) and unknown (0) pass. State 3 is refused with "unauthorized", 1 with
  // "resetting", and another one such as 2 with "not powered on".
  if (state != kCentralPoweredOn && state != kCentralUnknown) {
    const char* why = state == kCentralUnauthorized ? "unauthorized"
                      : state == kCentralResetting  ? "resetting"
                                                    : "not powered on";
    triggerOnError(kErrorType_BTFailToStart, std::string("ErrorType_BTFailToStart: Bluetooth is not ready (") + why +
                                                 ").");
    return false;
  }
  return true;
}

void ZazEvezov3_BluetoothController::scanBTv4(const Names& names, int scanTimeout) {
  // With the flag down, start errors keep their BTv4 type and wording, and the list refresh that
  // carries signal strengths stays silent.
  isUsingBTAutoSelectMode_.store(false);
  scanBTv4_Internal(names, scanTimeout);
}

void ZazEvezov3_BluetoothController::scanBTv4_Internal(const Names& names, int scanTimeout) {
  if (!isPassCommonScanAndConnectChecking_BTv4()) return;
  if (!mode().isValidMode_BTv4("scanBTv4")) return;
  // The old list must go before the channel scans, otherwise a first result of the new scan could
  // be wiped.
  forgetFoundDevices(kFoundBTv4);
  isMonitoringBTv4_.store(true);
  channel().scanBTv4Devices(names, scanTimeout, 0, 1.0f);
}

void ZazEvezov3_BluetoothController::stopScanBTv4(bool isCheckMode) {
  // In check mode a refused mode leaves everything untouched, the monitoring flag included.
  // Without it the scan is stopped unconditionally.
  if (isCheckMode && !mode().isValidMode_BTv4("stopScanBTv4")) return;
  isMonitoringBTv4_.store(false);
  stopScanAndClearFoundPeripheralsBTv4();
}

void ZazEvezov3_BluetoothController::connectBTv4withUUID(const Value& uuid, int connectTimeout) {
  if (!isPassCommonScanAndConnectChecking_BTv4()) return;
  if (!mode().isValidMode_BTv4("connectBTv4withUUID")) return;
  if (uuid.isNull()) {
    triggerOnError(kErrorType_InvalidInput, "ErrorType_InvalidInput: UUID is null.");
    return;
  }
  if (!uuid.isString()) {
    triggerOnError(kErrorType_InvalidDataFormat,
                   "ErrorType_InvalidInput_InvalidDataFormat: UUID need to be NSString data type.");
    return;
  }
  const std::string& text = *uuid.stringValue();
  if (text.empty()) {
    triggerOnError(kErrorType_InvalidInput, "ErrorType_InvalidInput: UUID is empty.");
    return;
  }
  const int t = timeoutFloor(connectTimeout);
  // Stored before the lookup, because a peripheral that is delivered later by the retrieval event
  // is connected with this value.
  connectBTv4Timeout_.store(t);
  // Three outcomes: no value means the lookup failed and is reported, an empty list means waiting
  // for the retrieval event, and otherwise the first peripheral is connected directly.
  const auto found = channel().retrievePeripheralsWithUUID(text);
  if (!found) {
    triggerOnError(kErrorType_BTv4FailToStart,
                   "ErrorType_BTv4FailToStart: Do not found peripheral with UUID: '" + text + "'.");
    return;
  }
  if (found->empty()) {
    // The system may still find it; the wait is bounded by the connect time-out so a retrieval that never comes
    // cannot leave the controller connecting for good.
    isConnectingBTv4Device_.store(true);
    // The two flags do different jobs: the connecting flag lets triggerConnectTimeout report, and
    // this one tells the timer whether the wait is still open.
    isWaitingForRetrieval_.store(true);
    startRetrievalTimeout(t);
    return;
  }
  connectBTv4(found->front(), t);
}

void ZazEvezov3_BluetoothController::startRetrievalTimeout(int seconds) {
  // Cancelling and setting the timer happen in one step on the main loop, so a second retrieval
  // replaces the first one's timer and restarts the wait.
  platform::RunLoop::main().post([this, seconds] {
    auto& loop = platform::RunLoop::main();
    loop.cancel(key(this, kRetrievalTimeoutName));
    loop.postAfter(platform::fromSeconds(seconds), [this] { onRetrievalTimeout(); }, key(this, kRetrievalTimeoutName));
  });
}

void ZazEvezov3_BluetoothController::onRetrievalTimeout() {
  // Taking the flag down and testing it in one step settles the race with the retrieval event: if
  // the peripheral came first, the timer finds the flag down and does nothing.
  if (!isWaitingForRetrieval_.exchange(false)) return;
  // Must come before the reset below, which lowers the connecting flag; triggerConnectTimeout is
  // silent without it.
  triggerConnectTimeout("retrievePeripheralsWithUUID");
  resetConnectingFlagAndSelectorBTv4();
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4PeripheralRetrievedByUUID(
    const std::vector<PeripheralPtr>& list) {
  // Lowered at once, since the cancel below is only queued: a timer that fires before it then
  // finds no open wait.
  isWaitingForRetrieval_.store(false);
  platform::RunLoop::main().post([this] { platform::RunLoop::main().cancel(key(this, kRetrievalTimeoutName)); });
  // connectBTv4 refuses to start while a connect is marked as under way, so the mark left by the
  // wait has to go before it is called.
  isConnectingBTv4Device_.store(false);
  if (list.empty()) {
    triggerOnError(kErrorType_BTv4FailToStart, "ErrorType_BTv4FailToStart: Do not found peripheral. Error 01.");
    return;
  }
  connectBTv4(list.front(), connectBTv4Timeout());
}

void ZazEvezov3_BluetoothController::connectBTv4(const PeripheralPtr& peripheral) {
  {
    platform::MutexLock lock(mutex_);
    startConnectionDate_ = platform::now();
    connectPeripheralTimeout_ = kPeripheralConnectTimeout;
  }
  connectBTv4(peripheral, kPeripheralConnectTimeout);
}

// Starts a fresh connect: it sets LE mode, refills the retry count, ends any scan and records what
// a retry needs before the channel is asked. Only one connect may be under way; a second is
// refused before anything of the first is changed.
void ZazEvezov3_BluetoothController::connectBTv4(const PeripheralPtr& peripheral, int connectTimeout) {
  if (!isPassCommonScanAndConnectChecking_BTv4()) return;
  if (!mode().isValidMode_BTv4("connectBTv4")) return;
  if (isConnectingBTv4Device()) {
    triggerOnError(kErrorType_IllegalStateException, "ErrorType_IllegalStateException: Can only connect one BT device.");
    return;
  }
  mode().setCommMode("connectBTv4", ZazEvezov3_CommModeController::kMode_BTv4);
  const int t = timeoutFloor(connectTimeout);
  connectRetryCountBTv4_.store(kReconnectAttempts);
  stopScanAndClearFoundPeripheralsBTv4();
  // Has to follow the call above, which lowers this flag. The error and disconnect handlers take a
  // failure for a retry only while it is up.
  isConnectingBTv4Device_.store(true);
  isRetryingConnectionBTv4_.store(false);
  if (!peripheral) {
    triggerOnError(kErrorType_BTv4FailToStart, "ErrorType_BTv4FailToStart: Peripheral is null.");
    return;
  }
  {
    // Written before the channel is called, because a failure event needs them: the disconnect
    // handler measures from the start time against the limit, and reconnectBTv4 takes the
    // peripheral.
    platform::MutexLock lock(mutex_);
    startConnectionDate_ = platform::now();
    connectPeripheralTimeout_ = t;
    tempConnectingPeripheral_ = peripheral;
  }
  connectBTv4Timeout_.store(t);
  channel().connectBTv4(peripheral, t, kCharacteristicNotFoundTimeout);
}

std::string ZazEvezov3_BluetoothController::getPeripheralUUID(const PeripheralPtr& peripheral) {
  return channel().convertPeripheralUUIDToNSString(peripheral);
}

bool ZazEvezov3_BluetoothController::disconnectBT4_BTController() {
  stopBTScan(false);
  // Everything that could cause a retry is cleared before the channel disconnects. The disconnect
  // event then finds no connect under way and is reported as final, and a reconnect that still
  // runs finds no peripheral and stops.
  isConnectingBTv4Device_.store(false);
  isWaitingForRetrieval_.store(false);
  connectRetryCountBTv4_.store(0);
  {
    platform::MutexLock lock(mutex_);
    tempConnectingPeripheral_.reset();
  }
  // Any one of the three signs is enough, so a connect that has not yet become a link is ended
  // too. True means the channel was told to disconnect, false that there was nothing to end.
  if (mode().isBTv4Mode() || channel().isConnectingPeripheral() || channel().isConnectedBTv4Device()) {
    resetConnectingFlagAndSelectorBTv4();
    channel().stopScanBTv4();
    channel().disconnectBT4_CH();
    return true;
  }
  return false;
}

void ZazEvezov3_BluetoothController::scheduleReconnect() {
  // The earlier timer is dropped first, so several failures in a row, say an error followed by a
  // disconnect, lead to one retry, with the delay counted from the last of them.
  platform::RunLoop::main().post([this] {
    auto& loop = platform::RunLoop::main();
    loop.cancel(key(this, kReconnectName));
    loop.postAfter(platform::fromSeconds(kReconnectDelay), [this] { reconnectBTv4(); }, key(this, kReconnectName));
  });
}

void ZazEvezov3_BluetoothController::cancelReconnect() {
  auto& loop = platform::RunLoop::main();
  // On the loop itself the timer is gone when this returns. From another thread the cancel is only
  // queued, so a reconnect that is already due may still run before it.
  if (loop.isCurrent()) {
    loop.cancel(key(this, kReconnectName));
  } else {
    loop.post([this] { platform::RunLoop::main().cancel(key(this, kReconnectName)); });
  }
}

void ZazEvezov3_BluetoothController::reconnectBTv4() {
  cancelReconnect();
  triggerOnRequestPrintDebugLog("*** 🚨 Reconnecting peripheral " + std::to_string(connectRetryCountBTv4()) + " ***");
  // The link may have come up while the timer was waiting; it is then reported as connected and no
  // attempt is used up.
  if (channel().isConnectedBTv4Device()) {
    triggerCallback_onBTConnected();
    return;
  }
  PeripheralPtr peripheral;
  // fetch_sub returns the old count, so left is what remains after this attempt. With a count of
  // 1, left is 0: the peripheral is copied for this last attempt and the stored reference is
  // released. With 2, left is 1 and it is kept.
  const int left = connectRetryCountBTv4_.fetch_sub(1) - 1;
  isRetryingConnectionBTv4_.store(true);
  {
    platform::MutexLock lock(mutex_);
    peripheral = tempConnectingPeripheral_;
    if (left <= 0) tempConnectingPeripheral_.reset();
  }
  // The connect was abandoned meanwhile: nothing to retry.
  if (!peripheral) return;
  // Called outside the lock. The retry passes fixed limits in place of the caller's time-out; the
  // total time stays bounded because the start time is not renewed here and the disconnect handler
  // still measures from the first attempt.
  channel().connectBTv4(peripheral, 10, 8);
}

// Leaves the retry count, the stored peripheral and the retrieval flag alone;
// disconnectBT4_BTController clears those. Time-outs have to be reported before this call, as it
// lowers the connecting flag.
void ZazEvezov3_BluetoothController::resetConnectingFlagAndSelectorBTv4() {
  cancelReconnect();
  isConnectingBTv4Device_.store(false);
  isRetryingConnectionBTv4_.store(false);
  isMonitoringBTv4_.store(false);
}

bool ZazEvezov3_BluetoothController::Reconnect_isBTv4ConnectTimeout() const {
  platform::MutexLock lock(mutex_);
  if (!startConnectionDate_) return false;
  // Measured from the first attempt across all retries. With a limit of 30, a failure 12 seconds
  // after the start may be retried and one after 31 seconds may not; reaching exactly the limit
  // does not count as over. Without a recorded start nothing has timed out.
  return platform::toSeconds(platform::now() - *startConnectionDate_) > connectPeripheralTimeout_;
}

void ZazEvezov3_BluetoothController::stopScanAndClearFoundPeripheralsBTv4() {
  isMonitoringBTv4_.store(false);
  // This ends more than the scan: with the flag down, a later disconnect is reported instead of
  // retried and a late connect failure is ignored.
  isConnectingBTv4Device_.store(false);
  channel().stopScanBTv4();
  channel().clearFoundPeripherals();
}

// A count of zero makes the next disconnect during a connect final, since the handler retries only
// from 1 upwards.
void ZazEvezov3_BluetoothController::updateConnectRetryCountBTv4(int count, const std::string&) {
  connectRetryCountBTv4_.store(count);
}
void ZazEvezov3_BluetoothController::updateIsConnectingBTv4Device(bool isConnecting, const std::string&) {
  isConnectingBTv4Device_.store(isConnecting);
}

// ---------------------------------------------------------------------------------------------------------------
// Channel events

void ZazEvezov3_BluetoothController::handleGACallback_onBTv2DeviceListRefresh(const AccessoryPtr&,
                                                                              const std::vector<AccessoryPtr>& found) {
  // A refresh that arrives after the scan was stopped, or once a reader is linked, is dropped, so
  // the app is not offered devices it no longer asked for.
  if (!isMonitoringBTv2() || channel().isConnectedBTv2Device()) return;
  Array devices;
  for (const auto& a : found) devices.push_back(accessoryValue(a));
  if (isTriggerBTv2Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv2DeviceListRefresh(devices);
  } else {
    triggerCallback_onBTDeviceListRefresh(devices, std::nullopt, std::nullopt);
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv2DeviceConnected() {
  // Set before the delegate is told, so calls it makes from its callback already find the classic
  // mode.
  mode().setCommMode("handleGACallback_onBTv2DeviceConnected", ZazEvezov3_CommModeController::kMode_BTv2);
  if (isTriggerBTv2Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv2Connected();
  } else {
    triggerCallback_onBTConnected();
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv2DeviceDisconnected() {
  if (auto* d = delegate()) d->onBTControllerBTv2Disconnected();
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv2ScanTimeout() {
  isMonitoringBTv2_.store(false);
  // The end of a scan may clear the mode only when neither transport has a link; otherwise the
  // mode of the reader in use would be lost.
  if (!channel().isConnectedBTv2Device() && !channel().isConnectedBTv4Device()) {
    mode().setCommMode("handleGACallback_onBTv2ScanTimeout", ZazEvezov3_CommModeController::kMode_Unknown);
  }
  if (isTriggerBTv2Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv2ScanTimeout();
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv2Error(int errorCode) {
  if (errorCode == 0) {
    triggerOnError(kErrorType_BTv2FailToStart, "ErrorType_BTv2FailToStart: Failed to open session.");
  } else if (errorCode == 1) {
    triggerOnError(kErrorType_BTv2FailToStart,
                   "ErrorType_BTv2FailToStart: Device has not yet been connected in iOS Settings.");
  } else {
    // Codes other than 0 and 1 are not reported as errors. The link is closed a second later from
    // the current run loop, which keeps the disconnect out of the channel's own event call.
    platform::RunLoop::current().postAfter(platform::fromSeconds(1.0), [this] { disconnectBTv2(); },
                                           key(this, "disconnectBTv2"));
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4DeviceListRefreshWithDict(
    const platform::Dictionary& dict) {
  if (channel().isConnectedBTv4Device()) return;
  const Array* found = platform::arrayFor(dict, "foundPeripherals");
  // A missing or empty list is not passed on, so the list last stored for the combined report
  // stays in place.
  if (found == nullptr || found->empty()) return;
  if (isTriggerBTv4Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv4DeviceListRefresh(*found);
  } else {
    triggerCallback_onBTDeviceListRefresh(std::nullopt, *found, std::nullopt);
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4DeviceListRefresh(const PeripheralPtr&,
                                                                              const std::vector<PeripheralPtr>& found,
                                                                              const std::vector<int>& rssi) {
  // Serves the combined scan only, and needs both devices and signal strengths; a refresh without
  // either is left out.
  if (!isUsingBTAutoSelectMode() || rssi.empty() || found.empty() || channel().isConnectedBTv4Device()) return;
  Array devices;
  for (const auto& p : found) devices.push_back(peripheralValue(p));
  Array rssis(rssi.begin(), rssi.end());
  triggerCallback_onBTDeviceListRefresh(std::nullopt, devices, rssis);
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4WillRestoreState(const platform::Dictionary&) {
  // The mode follows a link that the system handed back. The delegate is not told here.
  if (channel().isConnectedBTv4Device()) {
    mode().setCommMode("handleGACallback_onBTv4WillRestoreState", ZazEvezov3_CommModeController::kMode_BTv4);
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4DeviceConnected() {
  mode().setCommMode("handleGACallback_onBTv4DeviceConnected", ZazEvezov3_CommModeController::kMode_BTv4);
  // The connect is over, so the pending retry and the flags go before the report. From here on a
  // disconnect counts as a lost link rather than a failed attempt, and a late failure of the
  // connect is ignored as stale.
  cancelReconnect();
  isConnectingBTv4Device_.store(false);
  isRetryingConnectionBTv4_.store(false);
  isWaitingForRetrieval_.store(false);
  channel().clearFoundPeripherals();
  if (isTriggerBTv4Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv4Connected();
  } else {
    triggerCallback_onBTConnected();
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4DeviceDisconnectedWithDict(const platform::Dictionary*) {
  // A drop during a connect with attempts left is a failed attempt: within the time limit it is
  // retried without a report, beyond it the connect ends as timed out. A drop of an established
  // link, or one with no attempts left, goes to reportDisconnected.
  if (connectRetryCountBTv4() >= 1 && isConnectingBTv4Device()) {
    if (!Reconnect_isBTv4ConnectTimeout()) {
      scheduleReconnect();
      return;
    }
    // Comes first because the calls below lower the connecting flag, without which no time-out is
    // reported.
    triggerConnectTimeout("handleGACallback_onBTv4DeviceDisconnectedWithDict");
    resetConnectingFlagAndSelectorBTv4();
    stopScanAndClearFoundPeripheralsBTv4();
    (void)disconnectBT4_BTController();
    return;
  }
  reportDisconnected();
}

void ZazEvezov3_BluetoothController::reportDisconnected() {
  mode().setCommMode("handleGACallback_onBTv4DeviceDisconnectedWithDict", ZazEvezov3_CommModeController::kMode_Unknown);
  if (isTriggerBTv4Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv4Disconnected();
  } else {
    triggerCallback_onBTDisconnected();
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4ScanTimeout(const std::vector<PeripheralPtr>&,
                                                                        const std::vector<int>&) {
  if (!channel().isConnectedBTv2Device() && !channel().isConnectedBTv4Device()) {
    mode().setCommMode("handleGACallback_onBTv4ScanTimeout", ZazEvezov3_CommModeController::kMode_Unknown);
  }
  // Reads and lowers the flag in one step, so a scan is reported as timed out at most once, and a
  // late time-out of a scan already stopped is silent.
  if (!isMonitoringBTv4_.exchange(false)) return;
  if (channel().isConnectedBTv4Device()) return;
  if (isTriggerBTv4Callback()) {
    if (auto* d = delegate()) d->onBTControllerBTv4ScanTimeout();
  } else {
    triggerCallback_onBTScanTimeout();
  }
}

void ZazEvezov3_BluetoothController::handleGACallback_onBTv4Error(int errorCode, const std::string& errorMessage) {
  // Ends the connect attempt. With disconnect set it also clears the retries and the stored
  // peripheral and asks for the link to be dropped; without it the link is left as it is.
  const auto giveUp = [this](bool disconnect) {
    resetConnectingFlagAndSelectorBTv4();
    stopScanAndClearFoundPeripheralsBTv4();
    if (disconnect) (void)disconnectBT4_BTController();
  };
  switch (errorCode) {
    case kFilterNotPass:
    case kSystemError: {
      // A failure that reaches us after the connect ended (linked, abandoned) is stale: retrying it would start a
      // connect nobody asked for.
      if (!isConnectingBTv4Device()) return;
      // While attempts remain the failure stays silent; the app sees an error only once the count
      // has reached zero.
      if (connectRetryCountBTv4() >= 1) {
        scheduleReconnect();
        return;
      }
      // Done before the report, so a delegate that starts a new connect from the error callback is
      // not refused as already connecting, and its new state is not wiped afterwards.
      giveUp(false);
      std::string text = errorCode == kFilterNotPass ? "Failed to connect (FIL1)." : "Failed to connect (SYS1).";
      if (errorCode == kSystemError && !errorMessage.empty()) text += " Error: " + errorMessage;
      triggerOnError(kErrorType_BTv4FailToStart, text);
      return;
    }
    case kConnectPeripheralTimeout:
    case kCharacteristicsNotFound:
      // Needs the connecting flag that giveUp lowers, hence the order.
      triggerConnectTimeout(getBTv4ErrorString(errorCode));
      giveUp(true);
      // The time-out's report has set the mode back to none, so the step above may have found nothing to end; a
      // reader whose characteristics never came is still linked, and keeping it would stall the next connect.
      channel().disconnectBT4_CH();
      return;
    case kPeripheralAlreadyConnected:
      giveUp(false);
      triggerOnError(kErrorType_BTv4FailToStart, "ErrorType_BTv4FailToStart: 01.");
      return;
    case kOnlyAllowConnectOneBleDevice:
      // Ends the attempt without an error report and without touching the link.
      giveUp(false);
      return;
    case kNotTheClassOfCBPeripheral:
      giveUp(false);
      triggerOnError(kErrorType_BTv4FailToStart, "ErrorType_BTv4FailToStart: NotTheClassOfCBPeripheral.");
      return;
    case kNotValidPeripheralService:
      giveUp(true);
      return;
    case kWriteRefused:
      // The command written did not go out, so its answer will never come; the link itself stays.
      triggerOnError(zaz3::kErrorType_CommError, "ErrorType_CommError - Bluetooth LE write refused.");
      return;
    case kDiscoveryRefused:
    case kSubscriptionRefused:
      // A reader that cannot be set up can never answer: the connect fails and the link, counted as connected
      // or not yet, is dropped.
      triggerOnError(kErrorType_BTv4FailToStart, errorCode == kDiscoveryRefused
                                                     ? "ErrorType_BTv4FailToStart: Service discovery refused."
                                                     : "ErrorType_BTv4FailToStart: Notifications refused.");
      giveUp(true);
      channel().disconnectBT4_CH();
      return;
    default:
      return;  // framing and RSSI errors of an established link
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Reporting

void ZazEvezov3_BluetoothController::triggerCallback_onBTScanTimeout() {
  if (channel().isConnectedBTv2Device() || channel().isConnectedBTv4Device()) return;
  if (auto* d = delegate()) d->onBTControllerBTScanTimeout();
}

void ZazEvezov3_BluetoothController::triggerCallback_onBTConnectTimeout() {
  if (auto* d = delegate()) d->onBTControllerBTv4ConnectTimeout();
}

void ZazEvezov3_BluetoothController::triggerCallback_onBTConnected() {
  try {
    // Stays at its default if the link has gone again by now; the delegate is called all the same.
    // A classic link takes precedence when the channel shows both.
    Value device;
    if (channel().isConnectedBTv2Device()) {
      device = accessoryValue(channel().getConnectedEAAccessory());
    } else if (channel().isConnectedBTv4Device()) {
      device = peripheralValue(channel().getConnectedPeripheral());
    }
    if (auto* d = delegate()) d->onBTControllerBTConnected(device);
  } catch (const std::exception& e) {
    platform::Console::logf("❌Error at %s - exception: %s", "triggerCallback_onBTConnected", e.what());
  }
}

void ZazEvezov3_BluetoothController::triggerCallback_onBTDisconnected() {
  if (auto* d = delegate()) d->onBTControllerBTDisconnected();
}

void ZazEvezov3_BluetoothController::forgetFoundDevices(FoundList list) {
  // Only the list of the named transport is cleared, so in a combined scan, starting the LE part
  // does not lose what the classic part has already found.
  platform::MutexLock lock(mutex_);
  (list == kFoundBTv2 ? BTv2FoundDevices_ : BTv4FoundDevices_).reset();
}

void ZazEvezov3_BluetoothController::triggerCallback_onBTDeviceListRefresh(const std::optional<Array>& BTv2FoundDevices,
                                                                           const std::optional<Array>& BTv4FoundDevices,
                                                                           const std::optional<Array>& BTv4RSSI) {
  Array merged;
  {
    platform::MutexLock lock(mutex_);
    // An absent argument means no news from that transport, so its last list is kept and merged
    // again. The lists are stored even when the checks below hold the report back.
    if (BTv2FoundDevices) BTv2FoundDevices_ = BTv2FoundDevices;
    if (BTv4FoundDevices) BTv4FoundDevices_ = BTv4FoundDevices;
    // Classic devices come first, while the signal strengths passed on cover LE devices only. With
    // two classic devices and three LE ones, the first LE device is merged[2] but its strength is
    // not at index 2.
    if (BTv2FoundDevices_) merged.insert(merged.end(), BTv2FoundDevices_->begin(), BTv2FoundDevices_->end());
    if (BTv4FoundDevices_) merged.insert(merged.end(), BTv4FoundDevices_->begin(), BTv4FoundDevices_->end());
  }
  if (!isMonitoringBTv2() && !isMonitoringBTv4()) return;
  if (channel().isConnectedBTv2Device() || channel().isConnectedBTv4Device()) return;
  // The lock has been released by now, so the delegate may start a scan from this callback, which
  // takes the same mutex in forgetFoundDevices.
  if (auto* d = delegate()) d->onBTControllerBTDeviceListRefresh(merged, BTv4RSSI);
}

void ZazEvezov3_BluetoothController::triggerConnectTimeout(const std::string&) {
  // A time-out that arrives after the connect has succeeded or been abandoned is not reported.
  if (!isConnectingBTv4Device()) return;
  triggerCallback_onBTConnectTimeout();
}

void ZazEvezov3_BluetoothController::triggerOnError(int errorType, const std::string& errorMessage) {
  int type = errorType;
  std::string message = errorMessage;
  // Only failures to start reset the mode; others, such as a refused write, leave it because the
  // link may still be in use. The test uses the type as passed in, before the renaming below.
  if (type == kErrorType_BTv2FailToStart || type == kErrorType_BTv4FailToStart || type == kErrorType_BTFailToStart) {
    mode().setCommMode("triggerOnError", ZazEvezov3_CommModeController::kMode_Unknown);
  }
  // In combined use the app did not choose a transport, so start errors lose theirs:
  // "ErrorType_BTv4FailToStart: 01." becomes "ErrorType_BTFailToStart: 01." with the matching
  // type. Other errors keep their type and text.
  if (isUsingBTAutoSelectMode() && (type == kErrorType_BTv2FailToStart || type == kErrorType_BTv4FailToStart)) {
    type = kErrorType_BTFailToStart;
    replaceAll(message, "BTv2", "BT");
    replaceAll(message, "BTv4", "BT");
  }
  // The pointer is fetched once, so the test and the call see the same delegate. Without a
  // delegate the error is dropped.
  if (auto* d = delegate()) d->onBTControllerReturnError(type, message);
}

void ZazEvezov3_BluetoothController::triggerOnRequestPrintDebugLog(const std::string& message) {
  if (auto* d = delegate()) d->onBTControllerRequestPrintDebugLog(message);
}

void ZazEvezov3_BluetoothController::triggerOnError_CommModeError_BTv4(const std::string&) {
  // Explains why an LE function is not possible by naming the mode in force. In LE mode, or one
  // not listed, nothing is reported.
  switch (mode().getCommMode()) {
    case ZazEvezov3_CommModeController::kMode_Unknown:
      triggerOnError(kErrorType_InvalidFunctionInBTv4Mode,
                     "ErrorType_InvalidFunctionInBTv4Mode: Not yet connected BTv4 device.");
      return;
    case ZazEvezov3_CommModeController::kMode_Audio:
      triggerOnError(kErrorType_InvalidFunctionInBTv4Mode,
                     "ErrorType_InvalidFunctionInBTv4Mode: Cannot use BTv4 function in audio mode.");
      return;
    case ZazEvezov3_CommModeController::kMode_BTv2:
      triggerOnError(kErrorType_InvalidFunctionInBTv4Mode,
                     "ErrorType_InvalidFunctionInBTv4Mode: Cannot use BTv4 function in BTv2 mode.");
      return;
    default:
      return;
  }
}

}  // namespace drennik
