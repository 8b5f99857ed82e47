/*
 * Carries the reader's link over audio, Bluetooth classic, Bluetooth LE or USB, from opening it
 * through the start-up command to taking it down. Channel events come in as delegate calls; the
 * Bluetooth ones mostly pass to bt(), whose results come back through the onBTController methods,
 * and these set the state, send the start-up or call a PS_ handler. The link in use is the mode
 * kept by the shared mode controller, and the per-link data sits in the shared scratch object,
 * reached here only inside runOnOwnerAndWait. install() must run before events can arrive. A
 * reader that answers in an old protocol is handed to a legacy controller by the switchAPITo
 * methods.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"

#include <array>
#include <cctype>
#include <optional>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "platform/Hex.h"
#include "platform/app/Device.h"
#include "platform/core/RunLoop.h"

namespace drennik {

namespace {

using platform::Dictionary;
using C = ZazEvezov3_MainController;
using Mode = ZazEvezov3_CommModeController;

ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }

// Keys of the dictionaries handed to the PS_ handlers: the first array holds the device list, the
// second the signal strengths when there are any, and the object key holds the connected accessory
// or peripheral.
constexpr const char* kArray1 = "kZazEvezov3_Wrapper_ArrayData1";
constexpr const char* kArray2 = "kZazEvezov3_Wrapper_ArrayData2";
constexpr const char* kObject = "kZazEvezov3_Wrapper_NSObject";
constexpr const char* kPreviousBatteryStatus = "kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus";
// Battery status before the reader has reported one.
constexpr int kBatteryStatusUnknown = 34;
// These values go unchanged to TriggerCallback_onError. Type 70 has a second effect:
// onBTControllerReturnError also puts the state back to uninitialized for it.
constexpr int kErrorType_CommError = 60, kErrorType_CommandNotAvailable = 61, kErrorType_Unknown = 62,
              kErrorType_AudioFailToStart = 68, kErrorType_BTv4FailToStart = 70,
              kErrorType_AudioFailToStart_OtherAudioIsPlaying = 82;
// The start-up command's fixed payload.
const platform::Bytes kStartUpPayload{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE};

// What each audio-channel event does; codes past the table do nothing.
enum class EventStep { Nothing, Reset, NoDeviceDetected, Interrupted, StopAudio };
// onEvent applies a row from left to right: first the step, then the mode change, then the error.
// A handler told of the error therefore finds timers, temporary data and mode already reset.
struct EventRow {
  EventStep step;
  // Set for events 1 and 2, where the audio start itself failed. The StopAudio row leaves it false
  // because stopAudio() changes the mode on its own.
  bool modeToUnknown;
  int errorType;  // 0: none
  const char* message;
  bool isAnyMode;  // frame validation: handled whatever the link
};
// The position in the table is the event code, so a row put in the middle would shift the meaning
// of the codes after it. Code 12, for example, resets the timers, reports error 60 with the CRC
// text and is handled on whatever link is in use.
constexpr std::array<EventRow, 15> kEvents{{
    {EventStep::NoDeviceDetected, false, 0, "", false},                                           // 0
    {EventStep::Reset, true, kErrorType_AudioFailToStart, "ErrorType_AudioFailToStart: Initialization fail", false},
    {EventStep::Reset, true, kErrorType_AudioFailToStart, "ErrorType_AudioFailToStart: Err_FTS_1", false},
    {EventStep::Reset, false, 0, "", false},                                                      // 3
    {EventStep::Nothing, false, 0, "", false},                                                    // 4
    {EventStep::Interrupted, false, 0, "", false},                                                // 5
    {EventStep::Reset, false, 59, "ErrorType_AudioNotYetStarted: Err_FTS_2", false},
    {EventStep::Reset, false, 59, "ErrorType_AudioNotYetStarted: Err_FTS_3", false},
    {EventStep::Reset, false, 0, "", false},                                                      // 8
    {EventStep::Nothing, false, 0, "", false},                                                    // 9
    {EventStep::Reset, false, kErrorType_Unknown, "ErrorType_Unknown: Err_UKN_4", false},
    {EventStep::StopAudio, false, kErrorType_AudioFailToStart_OtherAudioIsPlaying,
     "ErrorType_AudioFailToStart_OtherAudioIsPlaying", false},
    {EventStep::Reset, false, kErrorType_CommError, "ErrorType_CommError: CRC", true},
    {EventStep::Nothing, false, kErrorType_CommError, "ErrorType_CommError: Command format error 1.", true},
    {EventStep::Nothing, false, kErrorType_CommError, "ErrorType_CommError: Command format error 2.", true},
}};

// Shared with the controller's receive path, so callers below read and write it on the
// controller's owner and copy out what they need.
ZazEvezov3_CmdTempData& scratch() { return ZazEvezov3_CmdTempData::sharedInstance(); }

}  // namespace

// Created on the first call and never deleted here, so delayed work and delegates that hold the
// pointer keep a valid object until the process ends. The static makes the creation happen once
// even if two threads call together.
ZazEvezov3_ConnectionManagement& ZazEvezov3_ConnectionManagement::shared() {
  static ZazEvezov3_ConnectionManagement* instance =
      new ZazEvezov3_ConnectionManagement(ZazEvezov3_MainController::sharedController());
  return *instance;
}

// One object serves as delegate for the Bluetooth controller and for the three channel links.
// Until this has run, their events do not reach the methods below.
void ZazEvezov3_ConnectionManagement::install() {
  bt().setDelegate(this);
  controller_.channel().setBTv2ScanAndConnectionDelegate(this);
  controller_.channel().setBTv4ScanAndConnectionDelegate(this);
  controller_.channel().setUsbScanAndConnectionDelegate(this);
  // Gives the main controller a way to drop the LE link without depending on this class. The
  // lambda goes through shared() and so captures nothing.
  controller_.setDisconnectBT4Operation([](C&) { shared().disconnectBT4_ZazEvezov(); });
}

void ZazEvezov3_ConnectionManagement::setState(const std::string& callFrom, int state) {
  controller_.updateControllerState(callFrom, state);
}

// The work runs on the run loop of the calling thread, so that loop has to keep running for the
// delay to end. The pair of this and the name tags the posted work. Compare reportLate, which
// posts to the main loop.
void ZazEvezov3_ConnectionManagement::afterDelay(const char* name, double seconds, std::function<void()> work) {
  platform::RunLoop::current().postAfter(platform::fromSeconds(seconds), std::move(work), {this, name});
}

// ---------------------------------------------------------------------------------------------------------------
// Audio

bool ZazEvezov3_ConnectionManagement::startAudio() {
  if (!mode().isValidMode_Audio("startAudio")) return false;
  // An audio channel opened on an empty jack would report a link no reader answers on: every command sent over it
  // waits out its time-out. With nothing plugged in the start is refused and the link in use is left as it is.
  if (!controller_.channel().isDevicePresent()) return false;
  // Done before the channel opens, so a battery status left from an earlier link is not taken for
  // the previous status of this one.
  controller_.runOnOwnerAndWait([] { scratch().currDeviceInfoDictionary[kPreviousBatteryStatus] = kBatteryStatusUnknown; });
  bt().stopScanBTv2(false);
  bt().stopScanBTv4(false);
  controller_.channel().enableRestoreVolumeInBackground(true);
  // The mode is set before the channel starts, because onEvent passes on "no device detected" only
  // in audio mode. If the start fails, the mode goes to unknown again below.
  mode().setCommMode("startAudio", Mode::kMode_Audio);
  if (controller_.channel().CH3_startAudio()) {
    // A command or a print job may already be under way when audio is started. Those two states
    // are kept, since setting idle would tell the controller that nothing is outstanding.
    const int s = controller_.getZazEvezovState();
    if (s != C::kState_WaitingForResponse && s != C::kState_Printing) setState("startAudio", C::kState_Idle);
    return true;
  }
  // A failed start leaves no link at all: the mode becomes unknown, and an earlier mode is not
  // restored.
  setState("startAudio", C::kState_CommLinkUninitialized);
  mode().setCommMode("startAudio", Mode::kMode_Unknown);
  return false;
}

// Session, timers and temporary data are cleared while the channel is still up, and state and mode
// change only after it has stopped. In a mode that does not pass the audio check nothing is
// touched, so a Bluetooth or USB link is not torn down by this call.
void ZazEvezov3_ConnectionManagement::stopAudio() {
  if (!mode().isValidMode_Audio("stopAudio")) return;
  controller_.resetSession(false);
  controller_.resetAfterAudioPluggedAndUnplugged();
  controller_.ResetTimerAndResetTempData();
  controller_.channel().CH3_stopAudio();
  setState("stopAudio", C::kState_CommLinkUninitialized);
  mode().setCommMode("stopAudio", Mode::kMode_Unknown);
}

void ZazEvezov3_ConnectionManagement::enableRestoreVolumeInBackground(bool enable) {
  controller_.channel().enableRestoreVolumeInBackground(enable);
}

// Asks only the link that the current mode names. A peripheral connected on another link does not
// count, and with the mode unknown the answer is false.
bool ZazEvezov3_ConnectionManagement::isDevicePresent() {
  auto& ch = controller_.channel();
  switch (mode().getCommMode()) {
    case Mode::kMode_Audio: return ch.isDevicePresent();
    case Mode::kMode_BTv2: return ch.isConnectedBTv2Device();
    case Mode::kMode_BTv4: return ch.isConnectedBTv4Device();
    case Mode::kMode_USB: return ch.isConnectedUsbDevice();
    default: return false;
  }
}

bool ZazEvezov3_ConnectionManagement::isAllowMicrophoneUsage() { return controller_.channel().isAllowMicrophoneUsage(); }
int ZazEvezov3_ConnectionManagement::getCurrentCommMode() const { return mode().getCommMode(); }

// The flag is read on the owner and the caller blocks until it has been copied out.
bool ZazEvezov3_ConnectionManagement::isInitSuccess() {
  bool done = false;
  controller_.runOnOwnerAndWait([&] { done = scratch().IsInitCompleted; });
  return done;
}

// Codes outside 0 to 14 are ignored. Rows marked isAnyMode pass the link check: code 12 arriving
// over Bluetooth still resets, reports error 60 and logs the bytes, while code 10 arriving over
// Bluetooth is dropped before its step.
void ZazEvezov3_ConnectionManagement::onEvent(int eventCode) {
  if (eventCode < 0 || eventCode >= static_cast<int>(kEvents.size())) return;
  const EventRow& row = kEvents[static_cast<size_t>(eventCode)];
  // Audio events mean nothing while the reader is on another link.
  if (!row.isAnyMode && (mode().isBTv2Mode() || mode().isBTv4Mode() || mode().isUsbMode())) return;
  switch (row.step) {
    case EventStep::Nothing:
      break;
    case EventStep::Reset:
      controller_.ResetTimerAndResetTempData();
      break;
    case EventStep::NoDeviceDetected:
      controller_.ResetTimerAndResetTempData();
      // The reset above happens in whatever mode got this far, but the handler is told only if
      // audio is the link in use. In unknown mode the event stays silent.
      if (mode().isAudioMode()) controller_.performHandler("PS_onAudioNoDeviceDetected:", {});
      break;
    case EventStep::Interrupted:
      controller_.performHandler("PS_onAudioInterrupted:", {});
      break;
    case EventStep::StopAudio:
      controller_.ResetTimerAndResetTempData();
      // stopAudio() returns early outside a valid audio mode, which is why the timers and
      // temporary data are reset before it and not left to it.
      stopAudio();
      break;
  }
  // Comes before the error callback, so a handler that asks for the mode at once already gets
  // unknown.
  if (row.modeToUnknown) mode().setCommMode("onEvent", Mode::kMode_Unknown);
  if (row.errorType != 0) controller_.TriggerCallback_onError(row.errorType, row.message);
  // For frames that failed validation the received bytes go to the debug log, since no parsed
  // result will show what arrived.
  if (row.isAnyMode) {
    printDebugMessage("🔴CH3_Received <<< " + controller_.channel().getDebugHexString_ReceivedByte() +
                      " (ValidationError)");
  }
}

// Plugging and unplugging are only reported here. Neither starts or stops the audio channel.
void ZazEvezov3_ConnectionManagement::onDevicePlugged() { controller_.performHandler("PS_onAudioPlugged:", {}); }
void ZazEvezov3_ConnectionManagement::onDeviceUnplugged() { controller_.performHandler("PS_onAudioUnplugged:", {}); }

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth by audio

void ZazEvezov3_ConnectionManagement::enableBluetoothByAudio() {
  // The flag lives in shared data and could still be set from an earlier call with automatic
  // audio, so the plain variants clear it before sending.
  controller_.runOnOwnerAndWait([] { scratch().isEnableBluetoothByAudio_AutoEnableAudio = false; });
  enableBluetoothByAudio_Internal({{"isEnable", true}});
}

void ZazEvezov3_ConnectionManagement::disableBluetoothByAudio() {
  controller_.runOnOwnerAndWait([] { scratch().isEnableBluetoothByAudio_AutoEnableAudio = false; });
  enableBluetoothByAudio_Internal({{"isEnable", false}});
}

// Drops a Bluetooth link first and starts audio in its place, because the command is meant to
// travel over the audio jack. From other modes the command is tried on the link as it stands. The
// result of the audio start is not used: isAllowToSendCommand decides afterwards whether the
// command may go.
void ZazEvezov3_ConnectionManagement::enableBluetoothByAudio_AutoEnableAudio() {
  controller_.runOnOwnerAndWait([] { scratch().isEnableBluetoothByAudio_AutoEnableAudio = true; });
  if (mode().isBTv2Mode() || mode().isBTv4Mode()) {
    disconnectBT_Internal();
    setState("enableBluetoothByAudio_AutoEnableAudio", C::kState_CommLinkUninitialized);
    (void)startAudio();
  }
  enableBluetoothByAudio_Internal({{"isEnable", true}});
}

// Enable and disable are the same command and differ only in the value sent. The permission check
// comes first, so a refused command changes neither the flag nor the command data.
void ZazEvezov3_ConnectionManagement::enableBluetoothByAudio_Internal(const Dictionary& input) {
  if (!controller_.isAllowToSendCommand(kCmd_EnableBluetoothByAudio, "enableBluetoothByAudio_Internal", &input)) return;
  const int format = controller_.getApiCoreFormat();
  // Core formats 1 and 3 get error 61 in place of the command, and nothing is sent.
  if (format == 1 || format == 3) {
    controller_.TriggerCallback_onError(kErrorType_CommandNotAvailable, "Device not support this function");
    return;
  }
  // A missing isEnable counts as false, so an input without the key disables Bluetooth.
  const bool enable = platform::boolFor(input, "isEnable").value_or(false);
  // The direction is stored before the command is generated, so it is in place by the time a reply
  // can be handled.
  controller_.runOnOwnerAndWait([enable] { scratch().isEnableBluetoothByAudio = enable; });
  // The value is one byte in hex under tag DF8218: "01" to enable, "00" to disable.
  const auto payload = controller_.getTlvData("DF8218", std::string(enable ? "01" : "00"));
  // If no TLV data could be built, the command still goes out, with an empty payload.
  controller_.setOutCommandDictionary(kCmd_EnableBluetoothByAudio, payload.value_or(platform::Bytes{}));
  controller_.generateCommandBlock();
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up

void ZazEvezov3_ConnectionManagement::sendStartUpCommand() {
  // The start-up opens a link: nothing sent before it can be answered on it.
  controller_.runOnOwnerAndWait([] { scratch().exchange.linkChanged(); });
  // The exchange has been told of the new link by this point even when the start-up is then
  // refused, so replies to older commands are not matched on it.
  if (!controller_.isAllowToSendCommand(kCmd_StartUp, "sendStartUpCommand", nullptr)) return;
  // Clears what an earlier command left behind. It has to come before setOutCommandDictionary,
  // which fills in the start-up data.
  controller_.clearTempCommandDataAndDictionary();
  controller_.setOutCommandDictionary(kCmd_StartUp, kStartUpPayload);
  controller_.generateCommandBlock();
}

// Waits kStartUpDelay before sending. The permission check runs when the delay is over, against
// the state of that moment.
void ZazEvezov3_ConnectionManagement::sendStartUpCommand_WithDelay() {
  afterDelay("sendStartUpCommand", kStartUpDelay, [this] { sendStartUpCommand(); });
}

// Common last step once a link is up. Recovery is switched off because the link it was trying to
// regain now exists, and the old timers are stopped before the start-up is sent so that none left
// from connecting fires during it. Bluetooth classic passes idle as the state, Bluetooth LE and
// USB pass waiting for response.
void ZazEvezov3_ConnectionManagement::linkUpStartUp(int state) {
  BTConnectionRecovery_SetIsEnabled(false);
  controller_.stopTimerInAllThread();
  setState("linkUp", state);
  sendStartUpCommand();
}

// ---------------------------------------------------------------------------------------------------------------
// Combined Bluetooth

void ZazEvezov3_ConnectionManagement::startBTScan(const Names& names, int scanTimeout) {
  controller_.updateHVProjectSettings();
  bt().startBTScan(names, scanTimeout);
  // Read after bt() has taken the request, so the controller gets the flags as this scan left
  // them. They select between the combined, classic and LE forms of the callbacks.
  controller_.setTriggerBTCallbacks(bt().isTriggerBTv2Callback(), bt().isTriggerBTv4Callback());
}

// The stop is reported whether or not a scan was running. stopScanBTv2 and stopScanBTv4 send no
// such report from here.
void ZazEvezov3_ConnectionManagement::stopBTScan() {
  bt().stopBTScan(false);
  controller_.performHandler("PS_onBTScanStopped:", {});
}

void ZazEvezov3_ConnectionManagement::connectBT(const platform::Value& device, int connectTimeout,
                                                const std::string& deviceSerialNumber) {
  // Stored before the connection starts, because the check after start-up reads it. An empty
  // number switches the check off, and it also overwrites a number left from an earlier attempt.
  controller_.runOnOwnerAndWait([&] { scratch().SubAction_connectBT_deviceSerialNumber = deviceSerialNumber; });
  bt().connectBT(device, connectTimeout);
  controller_.setTriggerBTCallbacks(bt().isTriggerBTv2Callback(), bt().isTriggerBTv4Callback());
}

void ZazEvezov3_ConnectionManagement::connectBTWithUUID(const platform::Value& uuid, int connectTimeout,
                                                        const std::string& deviceSerialNumber) {
  controller_.runOnOwnerAndWait([&] { scratch().SubAction_connectBT_deviceSerialNumber = deviceSerialNumber; });
  bt().connectBTWithUUID(uuid, connectTimeout);
  controller_.setTriggerBTCallbacks(bt().isTriggerBTv2Callback(), bt().isTriggerBTv4Callback());
}

// A disconnect asked for by the user also drops the expected serial number, so the next connection
// is not measured against it. Callers inside this class use disconnectBT_Internal, which leaves
// the number alone.
void ZazEvezov3_ConnectionManagement::disconnectBT() {
  controller_.runOnOwnerAndWait([] { scratch().SubAction_connectBT_deviceSerialNumber.clear(); });
  disconnectBT_Internal();
}

void ZazEvezov3_ConnectionManagement::disconnectBT_Internal() {
  (void)controller_.isRequestingSessionToken(true, "disconnectBT_Internal");
  // With the mode unknown there is no link whose drop could raise an event later, so the
  // disconnect is reported at once. The false marks it as not coming from a link event, which
  // passes true.
  if (mode().isUnknownMode()) {
    controller_.PS_onBTDisconnected(ofThisConnection(), false, "disconnectBT by user, unknown mode");
    return;
  }
  // Classic is tried before LE. Each branch tells the reader first and drops the link after a
  // wait, so on return the link may still be up.
  if (controller_.channel().isConnectedBTv2Device()) {
    disconnectBTv2();
  } else if (controller_.channel().isConnectedBTv4Device()) {
    disconnectBT4_ZazEvezov();
  }
}

bool ZazEvezov3_ConnectionManagement::getIsAllowToTriggerOnBTDisconnected() {
  bool allow = false;
  controller_.runOnOwnerAndWait([&] { allow = scratch().isAllowToTriggerOnBTDisconnected; });
  return allow;
}

// Stamps a disconnect report with the number of the connection it belongs to. A report built while
// the count is 4 keeps 4 even if a new link has raised the count to 5 before it is handled, and
// can then be recognised as belonging to the old link.
platform::Dictionary ZazEvezov3_ConnectionManagement::ofThisConnection() const {
  return {{kWrapper_ConnectionCount, static_cast<long long>(connections_.load())}};
}

// Posts to the main loop and not to the caller's, so the report runs there whichever thread asked
// for it.
void ZazEvezov3_ConnectionManagement::reportLate(double seconds, std::function<void()> report) {
  platform::RunLoop::main().postAfter(platform::fromSeconds(seconds), std::move(report), {this, "reportLate"});
}

void ZazEvezov3_ConnectionManagement::setIsAllowToTriggerOnBTDisconnected(bool allow) {
  // Each call with true counts as a new connection, even when the flag was already true. The count
  // goes up before the flag is set, so whoever sees the flag also sees the new number.
  if (allow) ++connections_;
  controller_.runOnOwnerAndWait([allow] { scratch().isAllowToTriggerOnBTDisconnected = allow; });
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth classic

void ZazEvezov3_ConnectionManagement::scanBTv2(const Names& names, const Names& protocols, int scanTimeout) {
  controller_.updateHVProjectSettings();
  bt().scanBTv2(names, protocols, scanTimeout);
}
void ZazEvezov3_ConnectionManagement::stopScanBTv2(bool isCheckMode) { bt().stopScanBTv2(isCheckMode); }
void ZazEvezov3_ConnectionManagement::connectBTv2(const ZazEvezov3_ChannelPort::AccessoryPtr& accessory) {
  bt().connectBTv2(accessory);
}

// Any scan is ended first, even if the mode check then refuses the rest. A firmware transfer is
// stopped before the timers and temporary data it may rely on are reset. Only then is the reader
// told to disconnect, and the link itself is dropped kForceDisconnectWait later.
void ZazEvezov3_ConnectionManagement::disconnectBTv2() {
  bt().stopBTScan(false);
  if (!mode().isValidMode_BTv2("disconnectBTv2")) return;
  if (auto hooks = controller_.bridgeHooks()) hooks->stopOtaImmediately();
  controller_.ResetTimerAndResetTempData();
  // The print-only printer speaks no command protocol: it is simply let go.
  if (ZazEvezov3_PrinterUtility::isDuroveZudevAdi()) {
    performSelector_disconnectBTv2AndResetState();
    return;
  }
  ZazEvezov3_DeviceCommands::sharedInstance().forceDisconnectBT_Internal();
  // The wait leaves the command time to reach the reader. Dropping the link straight away could
  // cut it off.
  afterDelay("performSelector_disconnectBTv2AndResetState", kForceDisconnectWait,
             [this] { performSelector_disconnectBTv2AndResetState(); });
}

void ZazEvezov3_ConnectionManagement::performSelector_disconnectBTv2AndResetState() {
  // The state changes before the link goes, so the disconnect event that follows finds the
  // controller already uninitialized and no command is started in between.
  setState("performSelector_disconnectBTv2AndResetState", C::kState_CommLinkUninitialized);
  bt().disconnectBTv2();
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth LE

void ZazEvezov3_ConnectionManagement::scanBTv4(const Names& names, int scanTimeout) {
  controller_.updateHVProjectSettings();
  bt().scanBTv4(names, scanTimeout);
  controller_.setTriggerBTCallbacks(bt().isTriggerBTv2Callback(), bt().isTriggerBTv4Callback());
}
void ZazEvezov3_ConnectionManagement::stopScanBTv4(bool isCheckMode) { bt().stopScanBTv4(isCheckMode); }
void ZazEvezov3_ConnectionManagement::connectBTv4withUUID(const platform::Value& uuid, int connectTimeout) {
  bt().connectBTv4withUUID(uuid, connectTimeout);
}
void ZazEvezov3_ConnectionManagement::connectBTv4(const ZazEvezov3_ChannelPort::PeripheralPtr& peripheral) {
  bt().connectBTv4(peripheral);
}
void ZazEvezov3_ConnectionManagement::connectBTv4(const ZazEvezov3_ChannelPort::PeripheralPtr& peripheral,
                                                  int connectTimeout) {
  bt().connectBTv4(peripheral, connectTimeout);
}
std::string ZazEvezov3_ConnectionManagement::getPeripheralUUID(const ZazEvezov3_ChannelPort::PeripheralPtr& p) {
  return controller_.channel().convertPeripheralUUIDToNSString(p);
}

// Has four ways out. In unknown mode the disconnect is reported at once; in another mode than LE
// nothing more happens; in LE mode without a connected peripheral the controller is reset without
// a command; with one, the reader is told and the drop follows after a wait. This is also the
// operation install() gives to the main controller.
void ZazEvezov3_ConnectionManagement::disconnectBT4_ZazEvezov() {
  bt().stopBTScan(false);
  (void)controller_.isRequestingSessionToken(true, "disconnectBT4_ZazEvezov");
  if (mode().isUnknownMode()) {
    controller_.PS_onBTv4Disconnected({}, false, "disconnectBT4_ZazEvezov by user, unknown mode");
    return;
  }
  if (!mode().isValidMode_BTv4("disconnectBT4_ZazEvezov")) return;
  controller_.stopTimerInAllThread();
  if (!controller_.channel().isConnectedBTv4Device()) {
    // With no peripheral connected there is no one to send the command to, so the wait is skipped.
    // An attempt still in progress is ended this way too.
    disconnectBTv4AndResetState("disconnectBT4_ZazEvezov");
    return;
  }
  // The retry count is zeroed before the link goes, so attempts counted for an earlier failure do
  // not carry over into this intended drop.
  bt().updateConnectRetryCountBTv4(0, "disconnectBT4_ZazEvezov");
  // The reader is told first so it does not take the drop for a fault and start reconnecting.
  ZazEvezov3_DeviceCommands::sharedInstance().forceDisconnectBT_Internal();
  afterDelay("performSelector_disconnectBTv4AndResetState", kForceDisconnectWait,
             [this] { performSelector_disconnectBTv4AndResetState(); });
}

// The wait for the reader's answer ends in either case. The controller is reset and the state
// changed only when bt() says it did disconnect; on false both stay as they are.
void ZazEvezov3_ConnectionManagement::disconnectBTv4AndResetState(const std::string& callFrom) {
  controller_.runOnOwnerAndWait([] { scratch().isWaitingForceDisconnectResult = false; });
  if (bt().disconnectBT4_BTController()) {
    controller_.resetZazEvezovController(true);
    setState(callFrom, C::kState_CommLinkUninitialized);
  }
}

// Timer entry shared by disconnectBT4_ZazEvezov and onInitRefused. By the time it runs the link
// may already be gone, and bt() then decides whether there is anything to reset.
void ZazEvezov3_ConnectionManagement::performSelector_disconnectBTv4AndResetState() {
  disconnectBTv4AndResetState("performSelector_disconnectBTv4AndResetState");
}

// ---------------------------------------------------------------------------------------------------------------
// USB

void ZazEvezov3_ConnectionManagement::connectUsb() {
  // Connecting and disconnecting on request are answered with error 61. The USB events further
  // down are still handled, since this object is the channel's USB delegate.
  controller_.TriggerCallback_onError(kErrorType_CommandNotAvailable, "This function is for OS X/macOS platform only.");
}
void ZazEvezov3_ConnectionManagement::disconnectUsb() {
  controller_.TriggerCallback_onError(kErrorType_CommandNotAvailable, "This function is for macOS only.");
}

// ---------------------------------------------------------------------------------------------------------------
// Protocol generation

std::string ZazEvezov3_ConnectionManagement::currApiCore() {
  std::string core;
  controller_.runOnOwnerAndWait([&] { core = scratch().currApiCore; });
  return core;
}

// Returns to the current protocol. onUsbDisconnected uses it so that the next reader is not
// addressed in the old protocol of the one before.
void ZazEvezov3_ConnectionManagement::switchAPITo_ZazEvezov() {
  printDebugMessage("*** switchAPITo_ZazEvezov ***");
  controller_.runOnOwnerAndWait([] { scratch().currApiCore = "ZazEvezov"; });
  controller_.updateHVProjectSettings();
}

void ZazEvezov3_ConnectionManagement::switchAPITo_ZodEzire0() {
  printDebugMessage("*** switchAPITo_ZodEzire0 ***");
  controller_.runOnOwnerAndWait([] { scratch().currApiCore = "ZodEzire0"; });
  // Without a legacy controller for generation 1 the core name is still switched, but no delegate
  // is bound.
  if (auto legacy = ZazEvezov3_LegacyControllerPort::shared().controllerFor(1)) {
    // The callbacks object implements the delegate interfaces of both old protocols. The cast
    // picks the one this controller calls.
    legacy->setDelegate(static_cast<ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate*>(&ZazEvezov3_LegacyCallbacks::shared()));
    legacy->updateControllerDelegateSetting(0);
  }
}

namespace {
// Binds the generation 3 legacy controller to the shared callbacks. The delegate is set before the
// setting is updated, so callbacks caused by the update already have a receiver. The setting is 2
// for Bluetooth classic and USB, 3 for LE.
void bindDadiDar(bool clearDeviceInfo, int setting) {
  if (auto legacy = ZazEvezov3_LegacyControllerPort::shared().controllerFor(3)) {
    legacy->setDelegate(static_cast<ZazEvezov3_PPOldProtocl_MainControllerDelegate*>(&ZazEvezov3_LegacyCallbacks::shared()));
    if (clearDeviceInfo) legacy->clearCurrDeviceInfoDictionary();
    legacy->updateControllerDelegateSetting(setting);
  }
}
}  // namespace

void ZazEvezov3_ConnectionManagement::switchAPITo_ZazEvezov3_PPOldProtocl_BTv2() {
  printDebugMessage("*** switchAPITo_ZazEvezov3_PPOldProtocl_BTv2 ***");
  controller_.runOnOwnerAndWait([] { scratch().currApiCore = "DadiDar0"; });
  bindDadiDar(true, 2);
}

void ZazEvezov3_ConnectionManagement::switchAPITo_ZazEvezov3_PPOldProtocl_USB() {
  printDebugMessage("*** switchAPITo_ZazEvezov3_PPOldProtocl_USB ***");
  controller_.runOnOwnerAndWait([] { scratch().currApiCore = "DadiDar0"; });
  bindDadiDar(true, 2);
}

void ZazEvezov3_ConnectionManagement::switchAPITo_ZazEvezov3_PPOldProtocl_BTv4(bool, const std::string&) {
  printDebugMessage("*** switchAPITo_ZazEvezov3_PPOldProtocl_BTv4 ***");
  controller_.runOnOwnerAndWait([] { scratch().currApiCore = "DadiDar0"; });
  // Unlike the classic and USB switches, this one keeps the device information the legacy
  // controller has gathered.
  bindDadiDar(false, 3);
}

// ---------------------------------------------------------------------------------------------------------------
// Connection recovery

void ZazEvezov3_ConnectionManagement::BTConnectionRecovery_SetIsEnabled(bool enabled) {
  controller_.runOnOwnerAndWait([enabled] { scratch().BTConnectionRecoveryDict["isBTConnectionRecoveryMode"] = enabled; });
}
bool ZazEvezov3_ConnectionManagement::BTConnectionRecovery_GetIsEnabled() {
  bool on = false;
  controller_.runOnOwnerAndWait([&] {
    // A missing key reads as false, so recovery is off until someone enables it.
    on = platform::boolFor(scratch().BTConnectionRecoveryDict, "isBTConnectionRecoveryMode").value_or(false);
  });
  return on;
}
int ZazEvezov3_ConnectionManagement::BTConnectionRecovery_GetReconnectCount() {
  int64_t count = 0;
  controller_.runOnOwnerAndWait(
      [&] { count = platform::integerFor(scratch().BTConnectionRecoveryDict, "reconnectCount").value_or(0); });
  return static_cast<int>(count);
}
void ZazEvezov3_ConnectionManagement::BTConnectionRecovery_IncrementReconnectCount() {
  // Read, add and write run as one step on the owner, so two increments cannot both start from the
  // same value. A missing count starts at 0, and the first call stores 1.
  controller_.runOnOwnerAndWait([] {
    auto& d = scratch().BTConnectionRecoveryDict;
    d["reconnectCount"] = platform::integerFor(d, "reconnectCount").value_or(0) + 1;
  });
}
void ZazEvezov3_ConnectionManagement::BTConnectionRecovery_ResetReconnectCount() {
  controller_.runOnOwnerAndWait([] { scratch().BTConnectionRecoveryDict["reconnectCount"] = 0; });
}
// Reconnects to the peripheral whose identifier the recovery data holds. It is copied out on the
// owner first, and the connection then starts on the calling thread. A missing identifier is
// passed on as an empty string.
void ZazEvezov3_ConnectionManagement::performSelector_connectBTv4withUUID() {
  std::string uuid;
  controller_.runOnOwnerAndWait(
      [&] { uuid = platform::stringFor(scratch().BTConnectionRecoveryDict, "uuid").value_or(""); });
  bt().connectBTv4withUUID(platform::Value(uuid), ZazEvezov3_BluetoothController::kPeripheralConnectTimeout);
}

bool ZazEvezov3_ConnectionManagement::isIosVersionLargerOrEqual(const std::string& version) {
  return isVersionLargerOrEqual(platform::app::Device::current().systemVersion(), version);
}

bool ZazEvezov3_ConnectionManagement::isVersionLargerOrEqual(const std::string& system, const std::string& version) {
  // Dotted versions compare part by part as numbers; a missing part counts as 0 (12 == 12.0, 12.10 > 12.9).
  const auto part = [](const std::string& text, size_t& at) {
    long value = 0;
    while (at < text.size() && text[at] != '.') {
      // Characters that are not digits are skipped, so "1b2" reads as 12. Digits stop counting
      // once the value reaches 1000000, which keeps it at 9999999 at most and out of overflow.
      if (text[at] >= '0' && text[at] <= '9' && value < 1000000) value = value * 10 + (text[at] - '0');
      ++at;
    }
    // Steps over the dot. At the end of the text nothing moves and the next call returns 0, which
    // is how a missing part gets its value.
    if (at < text.size()) ++at;
    return value;
  };
  size_t i = 0, j = 0;
  // Runs until both texts are used up. Each round moves at least one of them forward, even across
  // an empty part such as "1..2", so the loop ends.
  while (i < system.size() || j < version.size()) {
    const long a = part(system, i);
    const long b = part(version, j);
    if (a != b) return a > b;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Channel link events

void ZazEvezov3_ConnectionManagement::onBTv2ScanTimeout() { bt().handleGACallback_onBTv2ScanTimeout(); }
void ZazEvezov3_ConnectionManagement::onBTv2DeviceConnected() { bt().handleGACallback_onBTv2DeviceConnected(); }
void ZazEvezov3_ConnectionManagement::onBTv2DeviceDisconnected() { bt().handleGACallback_onBTv2DeviceDisconnected(); }
void ZazEvezov3_ConnectionManagement::onBTv2DeviceListRefresh(const AccessoryPtr& connected,
                                                              const std::vector<AccessoryPtr>& found) {
  bt().handleGACallback_onBTv2DeviceListRefresh(connected, found);
}
void ZazEvezov3_ConnectionManagement::onBTv2Error(int errorCode) { bt().handleGACallback_onBTv2Error(errorCode); }

void ZazEvezov3_ConnectionManagement::onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found,
                                                        const std::vector<int>& rssi) {
  // A scan can time out while a reader is connected. The state is reset only when neither kind of
  // Bluetooth link is up, so a working link is not marked as gone.
  if (!controller_.channel().isConnectedBTv2Device() && !controller_.channel().isConnectedBTv4Device()) {
    setState("onBTv4ScanTimeout", C::kState_CommLinkUninitialized);
  }
  bt().handleGACallback_onBTv4ScanTimeout(found, rssi);
}
void ZazEvezov3_ConnectionManagement::onBTv4DeviceListRefreshWithDict(const Dictionary& dict) {
  bt().handleGACallback_onBTv4DeviceListRefreshWithDict(dict);
}
void ZazEvezov3_ConnectionManagement::onBTv4DeviceListRefresh(const PeripheralPtr& connected,
                                                              const std::vector<PeripheralPtr>& found,
                                                              const std::vector<int>& rssi) {
  bt().handleGACallback_onBTv4DeviceListRefresh(connected, found, rssi);
}
// No start-up is sent here. It goes out once bt() has handled the event and reports the connection
// through onBTControllerBTv4Connected or onBTControllerBTConnected.
void ZazEvezov3_ConnectionManagement::onBTv4DeviceConnected() {
  controller_.stopTimerInAllThread();
  setState("onBTv4DeviceConnected", C::kState_WaitingForResponse);
  bt().handleGACallback_onBTv4DeviceConnected();
}
void ZazEvezov3_ConnectionManagement::onBTv4DeviceDisconnectedWithDict(const Dictionary* dict) {
  // Once the link has dropped, the reader can no longer answer the forced disconnect, so the wait
  // for that answer ends before the event is passed on.
  controller_.runOnOwnerAndWait([] { scratch().isWaitingForceDisconnectResult = false; });
  bt().handleGACallback_onBTv4DeviceDisconnectedWithDict(dict);
}
void ZazEvezov3_ConnectionManagement::onBTv4ReceivedRSSI(int rssi) { bt().handleGACallback_onBTv4ReceivedRSSI(rssi); }
void ZazEvezov3_ConnectionManagement::onBTv4WillRestoreState(const Dictionary& dict) {
  // The system can hand back a link that survived while the app was not running. If it is still
  // connected the controller may send at once, so the state becomes idle.
  if (controller_.channel().isConnectedBTv4Device()) setState("onBTv4WillRestoreState", C::kState_Idle);
  bt().handleGACallback_onBTv4WillRestoreState(dict);
}
void ZazEvezov3_ConnectionManagement::onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) {
  bt().handleGACallback_onBTv4PeripheralRetrievedByUUID(list);
}
void ZazEvezov3_ConnectionManagement::onBTv4Error(int errorCode, const std::string& errorMessage) {
  bt().handleGACallback_onBTv4Error(errorCode, errorMessage);
}

void ZazEvezov3_ConnectionManagement::onUsbConnected() {
  BTConnectionRecovery_SetIsEnabled(false);
  // Readers that are not of the PP1 kind begin with the 0x50 init command and get no start-up. PP1
  // readers take the same path as a Bluetooth link.
  if (!controller_.channel().isConnectedUsbDevice_PP1()) {
    controller_.init0x50(false, "init0x50 USB");
    return;
  }
  linkUpStartUp(C::kState_WaitingForResponse);
}

// Outstanding work is dropped and the exchange told of the change before protocol and mode are put
// back. The handler comes last, so an app that reconnects from inside it starts from a clean
// controller.
void ZazEvezov3_ConnectionManagement::onUsbDisconnected() {
  controller_.ResetTimerAndResetTempData();
  controller_.runOnOwnerAndWait([] { scratch().exchange.linkChanged(); });
  switchAPITo_ZazEvezov();
  mode().setCommMode("onUsbDisconnected", Mode::kMode_Unknown);
  controller_.performHandler("PS_onUsbDisconnected:", {});
}

void ZazEvezov3_ConnectionManagement::onUsbRemoval() {
  // A removal reported while the init command is out (3, or 4 as USB sends it) is the reader re-enumerating,
  // not leaving.
  const uint64_t underWay = controller_.currentSentCommandName();
  if (underWay == kCmd_Init || underWay == kCmd_UsbInit) return;
  onUsbDisconnected();
}

void ZazEvezov3_ConnectionManagement::onUsbError(int errorCode, const std::string& errorMessage) {
  // Only code 0 is reported, as error 60 with the mode set to unknown. Other codes end here and
  // leave the mode as it was.
  if (errorCode != 0) return;
  mode().setCommMode("onUsbError", Mode::kMode_Unknown);
  controller_.TriggerCallback_onError(kErrorType_CommError, errorMessage);
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth controller results

void ZazEvezov3_ConnectionManagement::onBTControllerBTDeviceListRefresh(const platform::Array& devices,
                                                                        const std::optional<platform::Array>& rssis) {
  Dictionary w{{kArray1, devices}};
  // The second array is present only when signal strengths were delivered, so a handler has to
  // cope with the key being absent.
  if (rssis) w[kArray2] = *rssis;
  controller_.performHandler("PS_onBTDeviceListRefresh:", std::move(w));
}

// For a reader that speaks the command protocol, no connected report goes out here. It follows
// from onInitCompletedAfterStartUp, or after the serial number check if one was asked for.
void ZazEvezov3_ConnectionManagement::onBTControllerBTConnected(const platform::Value&) {
  BTConnectionRecovery_SetIsEnabled(false);
  controller_.stopTimerInAllThread();
  setState("onBTControllerBTConnected", C::kState_WaitingForResponse);
  if (!ZazEvezov3_PrinterUtility::isDuroveZudevAdi()) {
    sendStartUpCommand();
    return;
  }
  // The print-only printer answers no start-up: it is ready as soon as it is linked.
  controller_.stopTimerInAllThread();
  setState("onBTControllerBTConnected", C::kState_Idle);
  controller_.performHandler("PS_onBTv2Connected:", {});
}

void ZazEvezov3_ConnectionManagement::onBTControllerBTDisconnected() {
  // The true marks a drop reported by the link, as opposed to a request made in unknown mode. The
  // connection number goes with it so that a late report can be told apart.
  controller_.PS_onBTDisconnected(ofThisConnection(), true, "onBTControllerBTDisconnected");
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTScanTimeout() {
  controller_.performHandler("PS_onBTScanTimeout:", {});
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv2DeviceListRefresh(const platform::Array& devices) {
  controller_.performHandler("PS_onBTv2DeviceListRefresh:", {{kArray1, devices}});
}
// Classic starts from idle, while LE starts from waiting for response. sendStartUpCommand then
// asks isAllowToSendCommand with that state already set.
void ZazEvezov3_ConnectionManagement::onBTControllerBTv2Connected() { linkUpStartUp(C::kState_Idle); }
void ZazEvezov3_ConnectionManagement::onBTControllerBTv2Disconnected() {
  controller_.PS_onBTDisconnected(ofThisConnection(), true, "onBTControllerBTv2Disconnected");
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv2ScanTimeout() {
  controller_.performHandler("PS_onBTv2ScanTimeout:", {});
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv4DeviceListRefresh(const platform::Array& devices) {
  controller_.performHandler("PS_onBTv4DeviceListRefresh:", {{kArray1, devices}});
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv4Connected() { linkUpStartUp(C::kState_WaitingForResponse); }
void ZazEvezov3_ConnectionManagement::onBTControllerBTv4Disconnected() {
  // The state is set before the report, so a handler that looks at it or reconnects at once does
  // not find the old link's state.
  setState("onBTControllerBTv4Disconnected", C::kState_CommLinkUninitialized);
  controller_.PS_onBTv4Disconnected(ofThisConnection(), true, "onBTControllerBTv4Disconnected");
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv4ScanTimeout() {
  controller_.performHandler("PS_onBTv4ScanTimeout:", {});
}
void ZazEvezov3_ConnectionManagement::onBTControllerBTv4ConnectTimeout() {
  // The peripheral may have connected just as the time ran out. Mode and state are then left to
  // the live link, though the time-out is still reported.
  if (!controller_.channel().isConnectedBTv4Device()) {
    mode().setCommMode("onBTControllerBTv4ConnectTimeout", Mode::kMode_Unknown);
    setState("onBTControllerBTv4ConnectTimeout", C::kState_CommLinkUninitialized);
  }
  controller_.performHandler("PS_onBTv4ConnectTimeout:", {});
}
void ZazEvezov3_ConnectionManagement::onBTControllerRequestEnableBluetoothInSettings() {
  controller_.performHandler("PS_onRequestEnableBluetoothInSettings:", {});
}
void ZazEvezov3_ConnectionManagement::onBTControllerReturnError(int errorType, const std::string& errorMessage) {
  // Only a failed LE start means that no link came up. Other error types pass through without
  // touching the state of a link that may still be working.
  if (errorType == kErrorType_BTv4FailToStart) setState("onBTControllerReturnError", C::kState_CommLinkUninitialized);
  controller_.TriggerCallback_onError(errorType, errorMessage);
}

// ---------------------------------------------------------------------------------------------------------------
// Steps of the receive path (they run on the controller's owner)

Dictionary ZazEvezov3_ConnectionManagement::getReturnData_onBTConnected() {
  auto& ch = controller_.channel();
  if (ch.isConnectedBTv2Device()) return {{kObject, accessoryValue(ch.getConnectedEAAccessory())}};
  if (ch.isConnectedBTv4Device()) return {{kObject, peripheralValue(ch.getConnectedPeripheral())}};
  return {};
}

// The last step of start-up, and the point where the app learns of a Bluetooth connection. If a
// serial number was asked for, the report is held back: the device information is requested first
// and handleDeviceInfoForSerialNumber decides. Audio and USB get no report from here.
void ZazEvezov3_ConnectionManagement::onInitCompletedAfterStartUp(const std::string& deviceSerialNumber) {
  if (!deviceSerialNumber.empty()) {
    // The string holds two tags written one after the other, DF826E and DF834F. In BER-TLV a
    // second byte with its high bit set, such as 82 or 83, means that another tag byte follows, so
    // each tag is three bytes long.
    const Dictionary input{{"DOL", "DF826EDF834F"}};
    ZazEvezov3_DeviceCommands::sharedInstance().getDeviceInfo_Internal(&input);
    return;
  }
  if (mode().isBTv2Mode()) {
    controller_.performHandler("PS_onBTv2Connected:", {});
  } else if (mode().isBTv4Mode()) {
    // The flag says whether the app used the LE calls or the combined Bluetooth calls. It is told
    // through the callback that belongs to the calls it made.
    if (bt().isTriggerBTv4Callback()) {
      controller_.performHandler("PS_onBTv4Connected:", getReturnData_onBTConnected());
    } else {
      controller_.performHandler("PS_onBTConnected:callFrom:", getReturnData_onBTConnected());
    }
  }
}

// The reader is told to disconnect and the link goes after the same wait as in
// disconnectBT4_ZazEvezov, without that method's checks of mode and connection.
void ZazEvezov3_ConnectionManagement::onInitRefused() {
  ZazEvezov3_DeviceCommands::sharedInstance().forceDisconnectBT_Internal();
  afterDelay("performSelector_disconnectBTv4AndResetState", kForceDisconnectWait,
             [this] { performSelector_disconnectBTv4AndResetState(); });
}

// Returns true when the device information belonged to a pending serial number check and has been
// used up, whether it matched or not. False means no check was pending and the caller should treat
// it as an ordinary reply.
bool ZazEvezov3_ConnectionManagement::handleDeviceInfoForSerialNumber(const Dictionary& tlv) {
  std::string expected;
  controller_.runOnOwnerAndWait([&] { expected = scratch().SubAction_connectBT_deviceSerialNumber; });
  if (expected.empty()) return false;
  // Only the expected number is raised to upper case, so "ab12" matches a decoded "AB12". The cast
  // is needed because toupper is undefined for negative char values.
  for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A match with either the decoded bID or the decoded serial number is enough.
  if (expected == ZazEvezov3_TagDecodeUtility::decodeTagData_bID(tlv) ||
      expected == ZazEvezov3_TagDecodeUtility::decodeTagData_serialNumber(tlv)) {
    // Cleared before the handler runs, so device information requested from inside it is not taken
    // for another check.
    controller_.runOnOwnerAndWait([] { scratch().SubAction_connectBT_deviceSerialNumber.clear(); });
    controller_.performHandler("PS_onBTConnected:callFrom:", getReturnData_onBTConnected());
    // Comes after the connected report: a command held back during start-up goes on only once the
    // app knows the link is up.
    controller_.continuePreviousCommandAfterInit("Serial number checked after start-up");
    return true;
  }
  // The disconnect is started before the error is reported, so an app reacting to the error does
  // not go on using the wrong reader.
  disconnectBT_Internal();
  controller_.TriggerCallback_onError(ZazEvezov3_BluetoothController::kErrorType_BTFailToStart,
                                      "Device serial number not match");
  return true;
}

// Handles a frame that shows the reader runs an old protocol: picks the matching legacy core,
// notes the product and lets a held command go on. Returns true if the frame needs no more
// handling, false if the current mode has no case for it.
bool ZazEvezov3_ConnectionManagement::onOldFirmwareFrame(const Dictionary& received, bool isLastSentInit) {
  const auto setProduct = [this](const char* product) {
    controller_.runOnOwnerAndWait([product] {
      scratch().currDeviceInfoDictionary["kZazEvezov3_currDeviceInfoDictionary_deviceProductID"] = product;
    });
  };
  // The old reader's answer to the host's start-up: its frame carries this marker.
  const auto hasStartUpMarker = [&received] {
    // Searches the hex text of the whole frame. If the entry is missing or does not hold bytes,
    // the answer is false and no connection is reported.
    const platform::Value* v = platform::lookup(received, "wholeReceivedData");
    return v != nullptr && v->isBytes() && platform::toHex(*v->bytesValue()).find("AAF150F1") != std::string::npos;
  };
  auto& ch = controller_.channel();
  if (isLastSentInit && controller_.getInit0x50Or0x5001Flag("isReceivedOldFirmwareCommand")) {
    // The flag is removed as it is used, so a further old frame goes on to the handling by mode
    // below.
    controller_.removeInit0x50Or0x5001Flag("isReceivedOldFirmwareCommand");
    controller_.stopTimerInAllThread();
    // The link is found by asking the channel, not the mode. A classic link with the HALVEK
    // protocol comes first, a PP1 USB link takes the last branch, and what remains is treated as
    // LE. On LE and USB the connection is reported only if the start-up marker is in the frame.
    if (ch.isConnectedBTv2DeviceWithProtocolOfHALVEK()) {
      switchAPITo_ZazEvezov3_PPOldProtocl_BTv2();
    } else if (!ch.isConnectedUsbDevice_PP1()) {
      switchAPITo_ZazEvezov3_PPOldProtocl_BTv4(true, "isWaiting0x50Result && isReceivedOldFirmwareCommand");
      if (hasStartUpMarker()) controller_.performHandler("PS_onBTv4Connected:", {{kObject, peripheralValue(ch.getConnectedPeripheral())}});
    } else {
      switchAPITo_ZazEvezov3_PPOldProtocl_USB();
      if (hasStartUpMarker()) controller_.performHandler("PS_onUsbConnected:", {});
    }
    setProduct("ProductID_OldFW_DadiDar");
    return true;
  }
  switch (mode().getCommMode()) {
    case Mode::kMode_Audio:
      // On audio, a frame that does not answer an init command is swallowed without switching, so
      // a stray frame cannot change the protocol of a running session.
      if (!isLastSentInit) return true;
      controller_.stopTimerInAllThread();
      switchAPITo_ZodEzire0();
      setProduct("ProductID_OldFW_ZodEzire");
      // Must follow the switch, because the held command has to be sent through the old core just
      // selected.
      controller_.continuePreviousCommandAfterInit("DetectOldCmd Audio");
      // An amount given while the reader was still unknown was only kept: the old reader gets it now.
      controller_.resendPresetAmount();
      return true;
    case Mode::kMode_BTv2:
      controller_.stopTimerInAllThread();
      switchAPITo_ZazEvezov3_PPOldProtocl_BTv2();
      setProduct("ProductID_OldFW_DadiDar");
      // The switch to the old protocol happens for a frame at any time, but a command was held
      // back only if an init was out. Without one there is nothing to continue.
      if (isLastSentInit) controller_.continuePreviousCommandAfterInit("DetectOldCmd BTv2");
      return true;
    case Mode::kMode_BTv4:
      controller_.stopTimerInAllThread();
      switchAPITo_ZazEvezov3_PPOldProtocl_BTv4(false, "isReceivedOldFirmwareCommand");
      setProduct("ProductID_OldFW_DadiDar");
      if (isLastSentInit) controller_.continuePreviousCommandAfterInit("DetectOldCmd BTv4");
      return true;
    // USB and unknown mode end here. Except for the init case at the top, a frame on them is left
    // to the caller.
    default:
      return false;
  }
}

}  // namespace drennik
