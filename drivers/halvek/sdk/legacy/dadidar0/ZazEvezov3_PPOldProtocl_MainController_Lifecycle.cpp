// Creation, binding to the channel, channel events, reception and delivery of callbacks.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

namespace {
// Binds one process-wide controller to the shared channel and carries traffic both ways: channel
// events become resets, errors or delegate callbacks, and received frames go to the decoding
// thread. A delegate must be set before the controller claims the channel or accepts frames.
// Command, timer and answer state sits behind lock_, which is released before calls into the
// channel or other controllers. Resets both cancel keyed work and advance counters, so tasks
// already under way can recognise that they are stale. Callbacks reach the delegate through the
// main run loop.
CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }
}  // namespace

ZazEvezov3_PPOldProtocl_MainController::ZazEvezov3_PPOldProtocl_MainController() {
  platform::MutexLock g(lock_);
  installDefaultDecoders();
}

std::shared_ptr<ZazEvezov3_PPOldProtocl_MainController> ZazEvezov3_PPOldProtocl_MainController::sharedPointer() {
  // Lives for the life of the process; the legacy port shares it.
  static auto* shared = new std::shared_ptr<ZazEvezov3_PPOldProtocl_MainController>(
      new ZazEvezov3_PPOldProtocl_MainController());
  // The caller gets its own owner, but the heap-held static pointer is never destroyed, so queued
  // tasks that captured this stay valid even while the process exits.
  return *shared;
}

ZazEvezov3_PPOldProtocl_MainController& ZazEvezov3_PPOldProtocl_MainController::sharedController() {
  return *sharedPointer();
}

void ZazEvezov3_PPOldProtocl_MainController::resetForTesting() {
  delegate_.store(nullptr);
  setAmountErrorType_.store(51);
  lastState_.store(0);
  initialised_.store(false);
  platform::MutexLock g(lock_);
  record().resetForTesting();
  // Both counters move forward instead of returning to zero, so a send or timer check queued
  // before the reset still compares unequal and does nothing.
  ++timerGeneration_;
  ++commandSeq_;
  timerArmed_ = false;
  awaitingAnswer_ = false;
  // A send queued earlier may still count itself down after this; generateCommandNow stops at zero
  // for that case.
  pendingSends_ = 0;
  installDefaultDecoders();
  supportBitMap_ = false;
  line_.clear();
  answers_.clear();
}

// Creation is cheap and silent (the legacy port holds the controller from the start); what a fresh controller
// does to the link and the mode runs when it is first given work.
void ZazEvezov3_PPOldProtocl_MainController::ensureInitialised() {
  // The exchange lets one caller through even if two threads arrive together. The others return at
  // once, without waiting for the setup to finish.
  if (initialised_.exchange(true)) return;
  {
    platform::MutexLock g(lock_);
    record().connectRetryCountBTv4 = 0;
  }
  initAllObject();
}

void ZazEvezov3_PPOldProtocl_MainController::initAllObject() {
  initialised_.store(true);
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Clearing this re-arms releaseAudioResource, which otherwise returns early. That matters
    // because this method runs again after the channel's audio was released, not just on first
    // use.
    r.isReleasedAudioResource = false;
    r.isConnectingBTv4Device = false;
    r.isRetryingConnectionBTv4 = false;
  }
  setAmountErrorType_.store(51);
  updateHVProjectSettings();
  // An attached USB device keeps the current mode. Otherwise a connected BTv4 device selects 3,
  // and anything else selects 2.
  if (!channel().isConnectedUsbDevice()) {
    ZazEvezov3_CommModeController::sharedController().setCommMode("initAllObject",
                                                                   channel().isBTv4DeviceConnected() ? 3 : 2);
  }
  reportState("initAllObject", 1);
}

void ZazEvezov3_PPOldProtocl_MainController::setDelegate(Delegate* delegate) {
  // Stored before any setup, because updateHVProjectSettings does nothing while the delegate is
  // null. Only the raw pointer is kept, so the owner must set nullptr before destroying the
  // delegate.
  delegate_.store(delegate);
  if (delegate == nullptr) {
    // The channel is shared, so unbinding must not disconnect another controller that has become
    // its delegate since.
    if (channel().delegate() == this) channel().setDelegate(nullptr);
    return;
  }
  if (!initialised_.load() || channel().isReleasedAudioResource()) {
    ensureInitialised();
    // On a controller that is already initialised, ensureInitialised returns at once, so a channel
    // released since then needs this explicit rerun.
    if (channel().isReleasedAudioResource()) initAllObject();
  }
  updateHVProjectSettings();
}

// The send gate also calls this for a known command, so a controller with a delegate takes the
// shared channel back, with its own project code and command table, before sending.
void ZazEvezov3_PPOldProtocl_MainController::updateHVProjectSettings() {
  if (delegate() == nullptr) return;
  auto& c = channel();
  c.setDelegate(this);
  c.setHVProjectCode(kHVProjectCode);
  c.setCmdSetDictForValidation(ZazEvezov3_PPOldProtocl_FormatProtocol::GetCmdSetDict());
  c.setDetectDeviceChange(true);
}

// Unlike updateHVProjectSettings, this leaves device-change detection alone and reports a state
// even when no delegate is set.
void ZazEvezov3_PPOldProtocl_MainController::updateControllerDelegateSetting(int /*unused*/) {
  if (delegate() != nullptr) {
    auto& c = channel();
    c.setDelegate(this);
    c.setHVProjectCode(kHVProjectCode);
    c.setCmdSetDictForValidation(ZazEvezov3_PPOldProtocl_FormatProtocol::GetCmdSetDict());
  }
  reportState("updateControllerDelegateSetting:", 1);
}

void ZazEvezov3_PPOldProtocl_MainController::releaseAudioResource() {
  {
    platform::MutexLock g(lock_);
    // Test and set share one lock, so of two simultaneous calls just one tears the channel down.
    if (record().isReleasedAudioResource) return;
    record().isReleasedAudioResource = true;
  }
  // Delayed sends and timer checks are dropped before the audio stops, so they do not come due on
  // a released channel.
  cancelAllCallbackSelector();
  channel().CH3_stopAudio();
  if (channel().delegate() == this) channel().setDelegate(nullptr);
  channel().releaseSharedController();
}

// The shared controller and its delegate survive this call; only the running command and the audio
// end.
void ZazEvezov3_PPOldProtocl_MainController::releaseZazEvezov3_PPOldProtocl_MainController() { stopDadiDar0(); }

void ZazEvezov3_PPOldProtocl_MainController::stopDadiDar0() {
  ResetTimerAndResetTempData();
  channel().CH3_stopAudio();
}

void ZazEvezov3_PPOldProtocl_MainController::ResetTimerAndResetTempData() {
  cancelAllCallbackSelector();
  stopTimerInAllThread();
  {
    platform::MutexLock g(lock_);
    record().clearCmdTempData();
    // Cancelling by key misses a send still in its first, unkeyed hop to the send thread. The new
    // number catches it: a send queued as 7 finds 8 here and is discarded as stale.
    ++commandSeq_;
    awaitingAnswer_ = false;
  }
  channel().clearCommandHistory();
  reportState("ResetTimerAndResetTempData", 1);
}

// Preset amount data survives a plain ResetTimerAndResetTempData; this variant drops it too.
void ZazEvezov3_PPOldProtocl_MainController::resetZazEvezov3_PPOldProtocl_MainController() {
  ResetTimerAndResetTempData();
  platform::MutexLock g(lock_);
  record().clearPresetAmountData();
}

void ZazEvezov3_PPOldProtocl_MainController::linkChanged() {
  platform::MutexLock g(lock_);
  answers_.linkChanged();
  // Frames remembered from the old link could make the first frame on the new one look like a
  // repeat and be dropped.
  line_.clear();
}

void ZazEvezov3_PPOldProtocl_MainController::clearCurrDeviceInfoDictionary() {
  platform::MutexLock g(lock_);
  // Only the firmware version is overwritten; the other entries stay.
  record().unifiedDeviceInfoDict["firmwareVersion"] = "0";
}

bool ZazEvezov3_PPOldProtocl_MainController::isDevicePresent() {
  auto& mode = ZazEvezov3_CommModeController::sharedController();
  // Only the current mode's link is asked, so a connected BTv4 device does not count in audio
  // mode. A mode other than these three gives false.
  if (mode.isAudioMode()) return channel().isDevicePresent();
  if (mode.isBTv2Mode()) return channel().isConnectedBTv2Device();
  if (mode.isBTv4Mode()) return channel().isBTv4DeviceConnected();
  return false;
}

bool ZazEvezov3_PPOldProtocl_MainController::isAllowMicrophoneUsage() { return channel().isAllowMicrophoneUsage(); }

// This method and the three below only queue an error. They neither reset the running command nor
// stop the caller, which must return by itself.
void ZazEvezov3_PPOldProtocl_MainController::triggerInvalidModeError_Unknown() {
  reportError(59, "ZazEvezov3_GlobalEnum_ErrorType_CommLinkUninitialized");
}
void ZazEvezov3_PPOldProtocl_MainController::triggerInvalidModeError_Audio() {
  reportError(72, "ZazEvezov3_GlobalEnum_ErrorType_InvalidFunctionInAudioMode");
}
void ZazEvezov3_PPOldProtocl_MainController::triggerInvalidModeError_BTv2() {
  reportError(73, "ZazEvezov3_GlobalEnum_ErrorType_InvalidFunctionInBTv2Mode");
}
void ZazEvezov3_PPOldProtocl_MainController::triggerInvalidModeError_BTv4() {
  reportError(74, "ZazEvezov3_GlobalEnum_ErrorType_InvalidFunctionInBTv4Mode");
}

// --- Channel events ----------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::onEvent(int eventCode) {
  switch (eventCode) {
    case 0:
    case 3:
    case 6:
    case 7:
    case 8:
      ResetTimerAndResetTempData();
      break;
    case 1:
    case 2:
      ResetTimerAndResetTempData();
      ZazEvezov3_CommModeController::sharedController().setCommMode("onEvent:", 0);
      break;
    case 5:
      // The reset comes before the callback is queued. In the other order, a command started from
      // the callback could be wiped by the reset.
      ResetTimerAndResetTempData();
      deliver("onDadiDar0Interrupted", [](Delegate& d) { d.onDadiDar0Interrupted(); });
      break;
    case 10:
      ResetTimerAndResetTempData();
      reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown: Err_UKN_4");
      break;
    case 12:
      ResetTimerAndResetTempData();
      reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: CRC");
      break;
    // Codes 13 and 14 report without a reset, unlike 12, so the current command and any armed
    // timer carry on and a resend remains possible.
    case 13:
      reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: Command format error 1.");
      break;
    case 14:
      reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: Command format error 2.");
      break;
    default:
      break;  // 4, 9, 11 and unknown codes
  }
}

void ZazEvezov3_PPOldProtocl_MainController::onDataReceived(uint8_t cCmdID, const Bytes& data, uint8_t cResendByte) {
  // Without a delegate the frame is dropped here, before decoding.
  if (delegate() == nullptr) return;
  Dictionary frame{{"cCmdID", static_cast<int>(cCmdID)}, {"cResendByte", static_cast<int>(cResendByte)},
                   {"commandPayload", data}};
  // Sends run on this same thread, so decoding a frame and generating a command do not overlap.
  postTo(kCH3_SendAndDecodeThread, [this, frame = std::move(frame)] { DadiDar0DecodeCommandData(frame); });
}

void ZazEvezov3_PPOldProtocl_MainController::onDevicePlugged() {
  // Only in audio mode is the jack the link to the reader. In other modes a plug event leaves the
  // running command untouched, though the delegate still hears of it.
  if (ZazEvezov3_CommModeController::sharedController().isAudioMode()) {
    linkChanged();
    ResetTimerAndResetTempData();
    {
      platform::MutexLock g(lock_);
      record().clearPresetAmountData();
    }
    channel().clearCommandHistory();
  }
  deliver("onDadiDar0DevicePlugged", [](Delegate& d) { d.onDadiDar0DevicePlugged(); });
}

void ZazEvezov3_PPOldProtocl_MainController::onDeviceUnplugged() {
  if (ZazEvezov3_CommModeController::sharedController().isAudioMode()) {
    linkChanged();
    // This disarms the timer as well, so the interrupted command does not later end in a time-out
    // report.
    ResetTimerAndResetTempData();
    {
      platform::MutexLock g(lock_);
      record().clearPresetAmountData();
    }
    channel().clearCommandHistory();
  }
  deliver("onDadiDar0DeviceUnplugged", [](Delegate& d) { d.onDadiDar0DeviceUnplugged(); });
}

void ZazEvezov3_PPOldProtocl_MainController::onBTv2RawDataSent(const Bytes& data) {
  printDebugMessage("PP0 BTv2RawSendData: " + platform::toHex(data));
}
void ZazEvezov3_PPOldProtocl_MainController::onBTv2RawDataReceived(const Bytes& data) {
  printDebugMessage("PP0 BTv2RawReceivedData: " + platform::toHex(data));
}

// --- Delivery ----------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::reportState(const std::string& callFrom, int state) {
  lastState_.store(state);
  ZazEvezov3_MainController::sharedController().updateControllerState(callFrom, state);
}

// The delegate is read when the call runs, so a callback queued before an unbind goes nowhere.
void ZazEvezov3_PPOldProtocl_MainController::deliver(const char* selector, std::function<void(Delegate&)> fn) {
  // The selector is captured as a bare pointer and read later, so it must be a string literal or
  // otherwise outlive the queued call.
  platform::RunLoop::main().post([this, selector, fn = std::move(fn)] {
    Delegate* d = delegate();
    if (d != nullptr && d->implementsCallback(selector)) fn(*d);
  });
}

void ZazEvezov3_PPOldProtocl_MainController::reportError(int errorType, const std::string& message) {
  deliver("onDadiDar0Error:errorMessage:", [errorType, message](Delegate& d) { d.onDadiDar0Error(errorType, message); });
}

std::shared_ptr<platform::RunLoop> ZazEvezov3_PPOldProtocl_MainController::loopOf(const char* threadName) {
  // The comparison is by text, not by pointer. Any name other than the timer thread's selects the
  // send-and-decode loop.
  const auto loop = std::string_view(threadName) == kCH3_TimerThread ? channel().timerRunLoop()
                                                                    : channel().sendAndDecodeRunLoop();
  if (loop != nullptr) return loop;
  // With no channel loop available, work falls back to the calling thread's loop. The empty owner
  // makes this a non-owning pointer, so it must not be kept beyond that loop's life.
  return std::shared_ptr<platform::RunLoop>(std::shared_ptr<platform::RunLoop>(), &platform::RunLoop::current());
}

void ZazEvezov3_PPOldProtocl_MainController::postTo(const char* threadName, std::function<void()> fn) {
  loopOf(threadName)->post(std::move(fn));
}

void ZazEvezov3_PPOldProtocl_MainController::performAfter(const std::string& name, double delay, std::function<void()> fn) {
  const auto loop = loopOf(kCH3_SendAndDecodeThread);
  const platform::RunLoop::Key key{this, name};
  // A later request under the same name replaces the earlier one. Two first sends 0.05 s apart,
  // each with a 0.12 s delay, leave only the second queued.
  loop->cancel(key);
  loop->postAfter(platform::fromSeconds(delay), std::move(fn), key);
}

void ZazEvezov3_PPOldProtocl_MainController::cancelPerform(const std::string& name) {
  loopOf(kCH3_SendAndDecodeThread)->cancel({this, name});
}

// Covers work keyed to this controller under any name, on both threads. Tasks from postTo carry no
// key and still run, which is how a queued acknowledgement outlives a reset.
void ZazEvezov3_PPOldProtocl_MainController::cancelAllCallbackSelector() {
  loopOf(kCH3_SendAndDecodeThread)->cancelAll(this);
  loopOf(kCH3_TimerThread)->cancelAll(this);
}

}  // namespace drennik
