// Creation, binding to the channel, channel events, the background audio stop and delivery of callbacks.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/app/Application.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using namespace zodezire0;

namespace {
CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// Serves as the run loop key for both cancelling and scheduling the stop, so the two must keep
// using the same text.
constexpr const char* kBackgroundStop = "stopAudioAfterPressedHome";

// Any state other than Background counts as the foreground, so an application that is merely
// inactive still passes.
bool inForeground() {
  return platform::app::Application::shared().applicationState() != platform::app::ApplicationState::Background;
}
}  // namespace

ZazEvezov3_EmvSwOldProtocl_MainController::ZazEvezov3_EmvSwOldProtocl_MainController() = default;

// The pointer itself sits on the heap and is not deleted, so its reference keeps the controller
// alive through process exit. Plain new is used because the constructor is private and out of
// reach for std::make_shared.
std::shared_ptr<ZazEvezov3_EmvSwOldProtocl_MainController> ZazEvezov3_EmvSwOldProtocl_MainController::sharedPointer() {
  // Lives for the life of the process; the legacy port shares it.
  static auto* shared = new std::shared_ptr<ZazEvezov3_EmvSwOldProtocl_MainController>(
      new ZazEvezov3_EmvSwOldProtocl_MainController());
  return *shared;
}

ZazEvezov3_EmvSwOldProtocl_MainController& ZazEvezov3_EmvSwOldProtocl_MainController::sharedController() {
  return *sharedPointer();
}

void ZazEvezov3_EmvSwOldProtocl_MainController::resetForTesting() {
  delegate_.store(nullptr);
  detectDeviceChange_.store(true);
  isReleasedAudioResource_.store(false);
  isUsingGetEmvCardNumber_.store(false);
  lastState_.store(0);
  initialised_.store(false);
  observers_.clear();
  platform::MutexLock g(lock_);
  record().resetForTesting();
  // The two counters are bumped, not zeroed: work queued before the reset carries an older number,
  // and going back to 0 could make that number current again.
  ++timerGeneration_;
  ++commandSeq_;
  timerArmed_ = false;
  awaitingAnswer_ = false;
  playing_ = 0;
  pendingSends_ = 0;
  pendingTimerStarts_ = 0;
  blockReplyName_.clear();
  line_.clear();
  answers_.clear();
}

// Drops the tokens of an earlier call first, so repeated initialisation leaves one pair of
// observers and one reaction per notification.
void ZazEvezov3_EmvSwOldProtocl_MainController::observeApplication() {
  observers_.clear();
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(platform::app::UIApplicationWillResignActiveNotification,
                                                     [this](const platform::Notification&) { WillResignActiveNotification(); }));
  observers_.emplace_back(center, center.addObserver(platform::app::UIApplicationWillEnterForegroundNotification,
                                                     [this](const platform::Notification&) { WillEnterForegroundNotification(); }));
}

// Switches device detection back on even when setDetectDeviceChange(false) was called before, and
// clears the released flag so that releaseAudioResource() can do its work again.
void ZazEvezov3_EmvSwOldProtocl_MainController::initAllObject() {
  initialised_.store(true);
  detectDeviceChange_.store(true);
  isReleasedAudioResource_.store(false);
  observeApplication();
  updateAudioSetting();
}

// The new delegate is stored before anything else because updateAudioSetting(), reached on both
// paths below, returns at once while there is none.
void ZazEvezov3_EmvSwOldProtocl_MainController::setDelegate(Delegate* delegate) {
  delegate_.store(delegate);
  if (delegate == nullptr) {
    // The channel is unbound only while it still points here; a controller that has taken it over
    // in the meantime keeps its binding.
    if (channel().delegate() == this) channel().setDelegate(nullptr);
    return;
  }
  // First use, or audio released by the channel, needs the full initialisation with observers and
  // flags. Otherwise renewing the channel binding is enough.
  if (!initialised_.load() || channel().isReleasedAudioResource()) {
    initAllObject();
    return;
  }
  updateAudioSetting();
}

void ZazEvezov3_EmvSwOldProtocl_MainController::updateAudioSetting() {
  if (delegate() == nullptr) return;
  auto& c = channel();
  c.setDelegate(this);
  c.setDetectDeviceChange(true);
  if (c.objHVProjectCode() != kHVProjectCode) c.setHVProjectCode(kHVProjectCode);
  c.setCmdSetDictForValidation(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::GetCmdSetDict());
}

// Rebinds the channel like updateAudioSetting(), but leaves the channel's device detection as it
// is, unless the controller was not initialised yet and initAllObject() runs first.
void ZazEvezov3_EmvSwOldProtocl_MainController::updateControllerDelegateSetting(int /*unused*/) {
  if (delegate() == nullptr) return;
  if (!initialised_.load()) initAllObject();
  auto& c = channel();
  c.setDelegate(this);
  if (c.objHVProjectCode() != kHVProjectCode) c.setHVProjectCode(kHVProjectCode);
  c.setCmdSetDictForValidation(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::GetCmdSetDict());
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::CH3_startAudio() { return channel().CH3_startAudio(); }
void ZazEvezov3_EmvSwOldProtocl_MainController::CH3_stopAudio() { channel().CH3_stopAudio(); }
bool ZazEvezov3_EmvSwOldProtocl_MainController::isDevicePresent() { return channel().isDevicePresent(); }
bool ZazEvezov3_EmvSwOldProtocl_MainController::isAllowMicrophoneUsage() { return channel().isAllowMicrophoneUsage(); }

// Names the numbers passed to reportState(): releasing the audio reports 0 and a command reset
// reports 1. Any value outside 0 to 2 gets the default text.
std::string ZazEvezov3_EmvSwOldProtocl_MainController::getControllerStateString(int state) {
  switch (state) {
    case 0: return "AudioStopped";
    case 1: return "Idle";
    case 2: return "WaitingForResponse";
    default: return "Uncatched State";
  }
}

void ZazEvezov3_EmvSwOldProtocl_MainController::releaseAudioResource() {
  // The exchange lets one caller through; further calls do nothing until the flag is cleared, for
  // example by initAllObject().
  if (isReleasedAudioResource_.exchange(true)) return;
  observers_.clear();
  // Pending sends and timer checks go before the audio stops, so none of them comes due on a
  // stopped channel.
  cancelAllCallbackSelector();
  channel().CH3_stopAudio();
  reportState("releaseAudioResource", 0);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::releaseZazEvezov3_EmvSwOldProtocl_MainController() {
  // Stands outside the guard in releaseAudioResource(), so the connection's audio is stopped even
  // when this controller has already released its own.
  ZazEvezov3_ConnectionManagement::shared().stopAudio();
  releaseAudioResource();
}

// The widest reset: delayed deliveries, the command in flight, the preset amount and finally the
// current controller. The names must match those given to performAfter(), since a pending run is
// found by its exact name.
void ZazEvezov3_EmvSwOldProtocl_MainController::resetZazEvezov3_EmvSwOldProtocl_MainController() {
  for (const char* name :
       {"performSelector_onDeviceHere", "performSelector_onReturnKsn", "performSelector_onReturnDeviceInfo",
        "performSelector_onRequestSetAmount", "performSelector_onRequestTerminalTime",
        "performSelector_onRequestSelectApplication", "performSelector_onRequestPinEntry",
        "performSelector_onRequestCheckServerConnectivity", "performSelector_onRequestOnlineProcess",
        "performSelector_onRequestFinalConfirm", "performSelector_onReturnCheckCardResult",
        "performSelector_onReturnTransactionResult", "performSelector_onReturnEncryptDataResult",
        "performSelector_onZodEzire0ReturnVirarBatchExchangeApduResult:"}) {
    cancelPerform(name);
  }
  ResetTimerAndResetTempData();
  {
    // The lock covers just the record and is released before the call into the current controller
    // below, which may call back here.
    platform::MutexLock g(lock_);
    record().clearPresetAmountData();
  }
  ZazEvezov3_MainController::sharedController().resetZazEvezovController(true);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::linkChanged() {
  // Both records change under one hold of the lock, so a frame being checked can't meet a cleared
  // line record beside answers still owed from the old link.
  platform::MutexLock g(lock_);
  answers_.linkChanged();
  line_.clear();
}

void ZazEvezov3_EmvSwOldProtocl_MainController::ResetTimerAndResetTempData() {
  cancelAllCallbackSelector();
  ResetTimerAndResetTempData_WithoutCancelPerformSelector();
}

// For callers whose delayed callbacks must survive the reset. Sends already queued stay in their
// loop too, which is why pendingSends_ is not zeroed here; cancelAllCallbackSelector() does that
// together with the cancelling.
void ZazEvezov3_EmvSwOldProtocl_MainController::ResetTimerAndResetTempData_WithoutCancelPerformSelector() {
  stopTimerInAllThread();
  {
    platform::MutexLock g(lock_);
    record().clearCmdTempData();
    // Makes a first send that is still queued stale although no new command follows: one queued
    // under number 7 finds 8 and is dropped.
    ++commandSeq_;
    awaitingAnswer_ = false;
    pendingTimerStarts_ = 0;
    playing_ = 0;
    blockReplyName_.clear();
  }
  channel().clearCommandHistory();
  // Reports Idle after the lock is released, because reportState() calls the current controller.
  reportState("ResetTimerAndResetTempData", 1);
}

// --- Application lifecycle ----------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::WillResignActiveNotification() {
  if (delegate() == nullptr) return;
  // With no command in the history the audio stops after 0.1 s; otherwise the exchange gets 10 s
  // to finish in the background.
  performSelector_stopAudioAfterPressedHome(channel().commandHistory().empty() ? 0.1 : 10.0);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::WillEnterForegroundNotification() {
  // A negative delay takes the cancelling step alone. A stop that has already run is not undone:
  // nothing here starts the audio again.
  performSelector_stopAudioAfterPressedHome(-1);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_stopAudioAfterPressedHome(double delay) {
  // Cancelling and scheduling happen in one task on the main loop, so calls from several threads
  // can't interleave and at most one stop stays pending.
  platform::RunLoop::main().post([this, delay] {
    auto& main = platform::RunLoop::main();
    main.cancel({this, kBackgroundStop});
    if (delay >= 0) main.postAfter(platform::fromSeconds(delay), [this] { stopAudioAfterPressedHome(); }, {this, kBackgroundStop});
  });
}

// Tells whether the history holds one of the listed command identifiers. An entry with cCmdID 45
// (0x2D) gives true, while a history of just 0x50, or an empty one, gives false.
bool ZazEvezov3_EmvSwOldProtocl_MainController::isTriggerBackgroundTimeoutError(const platform::Array& history) {
  for (const auto& entry : history) {
    const platform::Value* id = entry.find("cCmdID");
    // A missing or non-integer identifier becomes -1, which equals none of the listed values.
    const int64_t v = id ? id->asInteger().value_or(-1) : -1;
    for (int64_t card : {0x2C, 0x2D, 0x3A, 0x3B, 0x78, 0x79, 0x86, 0x87}) {
      if (v == card) return true;
    }
  }
  return false;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::stopAudioAfterPressedHome() {
  // Checked again when the delay is over, since the application may have come back or the delegate
  // may have gone.
  if (inForeground() || delegate() == nullptr) return;
  // The copy must be taken before the reset, which clears the channel's history; read afterwards,
  // it would be empty and error 79 would never be reported.
  const platform::Array history = channel().commandHistory();
  resetZazEvezov3_EmvSwOldProtocl_MainController();
  ZazEvezov3_ConnectionManagement::shared().stopAudio();
  channel().clearCommandHistory();
  if (isTriggerBackgroundTimeoutError(history)) {
    reportError(79, "ZazEvezov3_GlobalEnum_ErrorType_AudioBackgroundTimeout");
  }
}

// Same stop as above without consulting the history, so the delegate gets no time-out error.
void ZazEvezov3_EmvSwOldProtocl_MainController::stopAudioAfterPressedHome_WithoutBackgroundError() {
  if (inForeground() || delegate() == nullptr) return;
  resetZazEvezov3_EmvSwOldProtocl_MainController();
  ZazEvezov3_ConnectionManagement::shared().stopAudio();
}

void ZazEvezov3_EmvSwOldProtocl_MainController::scheduleAudioStopWithoutError() {
  platform::RunLoop::main().post([this] {
    auto& main = platform::RunLoop::main();
    // This key differs from the home-press one, so neither stop replaces the other. Returning to
    // the foreground does not cancel this one; the check at its start turns it into a no-op
    // instead.
    const platform::RunLoop::Key key{this, "stopAudioAfterPressedHome_WithoutBackgroundError"};
    main.cancel(key);
    main.postAfter(platform::fromSeconds(1.0), [this] { stopAudioAfterPressedHome_WithoutBackgroundError(); }, key);
  });
}

// --- Channel events ------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::onEvent(int eventCode) {
  const auto stop = [] { ZazEvezov3_ConnectionManagement::shared().stopAudio(); };
  // Where a code ends the command, the reset comes first and the callback is queued after it, so
  // the delegate finds the controller idle. Code 11, for example, resets, stops the audio and then
  // reports error 82.
  switch (eventCode) {
    case 0:
      ResetTimerAndResetTempData();
      deliver("onZodEzire0NoDeviceDetected", [](Delegate& d) { d.onZodEzire0NoDeviceDetected(); });
      break;
    case 1:
      ResetTimerAndResetTempData();
      stop();
      reportError(68, "ZazEvezov3_GlobalEnum_ErrorType_AudioFailToStart: Initialization fail");
      break;
    case 2:
    case 3:
      // Only while the application is in front: in the background the audio is expected to go.
      platform::RunLoop::main().post([this, eventCode, stop] {
        // Evaluated when the task runs on the main loop, not when the event arrived, and it guards
        // the reset as well: in the background the command is left alone.
        if (!inForeground()) return;
        ResetTimerAndResetTempData();
        if (eventCode == 2) {
          stop();
          reportError(68, "ZazEvezov3_GlobalEnum_ErrorType_AudioFailToStart: Err_FTS_1");
        } else {
          // Code 3 says that stopping failed, so the error is reported without another attempt to
          // stop.
          reportError(62, "ERROR: Failed to stop audio session.");
        }
      });
      break;
    case 5:
      ResetTimerAndResetTempData();
      deliver("onZodEzire0Interrupted", [](Delegate& d) { d.onZodEzire0Interrupted(); });
      break;
    case 6:
      ResetTimerAndResetTempData();
      reportError(80, "ZazEvezov3_GlobalEnum_ErrorType_AudioNotYetStarted: Err_FTS_2");
      break;
    case 7:
      ResetTimerAndResetTempData();
      reportError(80, "ZazEvezov3_GlobalEnum_ErrorType_AudioNotYetStarted: Err_FTS_3");
      break;
    // Ends the command with no callback to the delegate; the state change still reaches the
    // current controller through reportState().
    case 8:
      ResetTimerAndResetTempData();
      break;
    case 10:
      ResetTimerAndResetTempData();
      stop();
      reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown: Err_UKN_4");
      break;
    case 11:
      ResetTimerAndResetTempData();
      stop();
      reportError(82, "ZazEvezov3_GlobalEnum_ErrorType_AudioFailToStart_OtherAudioIsPlaying");
      break;
    // Codes 12 to 14 just log the received bytes. The command in flight and its response timer go
    // on, so a resend can still follow.
    case 12:
      platform::Console::log("*** ZodEzireLog_CRC ***");
      platform::Console::log("ZodEzire0 CH3_Received <<<: " + channel().getDebugHexString_ReceivedByte());
      break;
    case 13:
      platform::Console::log("*** ZodEzireLog_DLNM_2 ***");
      platform::Console::log("ZodEzire0 CH3_Received <<<: " + channel().getDebugHexString_ReceivedByte());
      break;
    case 14:
      platform::Console::log("ZodEzire0 CH3_Received <<<: " + channel().getDebugHexString_ReceivedByte());
      break;
    default:
      break;  // 4, 9 and codes above 14
  }
}

void ZazEvezov3_EmvSwOldProtocl_MainController::onDataReceived(uint8_t cCmdID, const Bytes& data, uint8_t cResendByte) {
  if (delegate() == nullptr) return;
  // The task owns this frame because decoding happens later on another thread, when the caller's
  // data may be gone.
  Dictionary frame{{"cCmdID", static_cast<int>(cCmdID)}, {"cResendByte", static_cast<int>(cResendByte)},
                   {"commandPayload", data}};
  postTo(kCH3_SendAndDecodeThread, [this, frame = std::move(frame)] { ZodEzire0DecodeCommandData(frame); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::onDevicePlugged() {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Only information stored under this product name is dropped; that of another reader stays. A
    // missing name reads as empty and does not match.
    if (platform::stringFor(r.unifiedDeviceInfoDict, "productName").value_or("") == "ZodEzire") {
      r.clearunifiedDeviceInfoDict();
    }
  }
  linkChanged();
  ResetTimerAndResetTempData();
  {
    platform::MutexLock g(lock_);
    record().clearPresetAmountData();
  }
  channel().clearCommandHistory();
  // The setting silences the notice alone; the cleanup above runs either way.
  if (detectDeviceChange()) deliver("onZodEzire0DevicePlugged", [](Delegate& d) { d.onZodEzire0DevicePlugged(); });
}

// Does the same cleanup as plugging in, so a reader swapped for another never inherits a command,
// a preset amount or owed answers.
void ZazEvezov3_EmvSwOldProtocl_MainController::onDeviceUnplugged() {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    if (platform::stringFor(r.unifiedDeviceInfoDict, "productName").value_or("") == "ZodEzire") {
      r.clearunifiedDeviceInfoDict();
    }
  }
  linkChanged();
  ResetTimerAndResetTempData();
  {
    platform::MutexLock g(lock_);
    record().clearPresetAmountData();
  }
  channel().clearCommandHistory();
  if (detectDeviceChange()) deliver("onZodEzire0DeviceUnplugged", [](Delegate& d) { d.onZodEzire0DeviceUnplugged(); });
}

// --- Delivery ----------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::reportState(const std::string& callFrom, int state) {
  // Stored before the call, so lastReportedState() already gives the new value if the current
  // controller asks for it from inside the update.
  lastState_.store(state);
  ZazEvezov3_MainController::sharedController().updateControllerState(callFrom, state);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::deliver(const char* selector, std::function<void(Delegate&)> fn) {
  platform::RunLoop::main().post([this, selector, fn = std::move(fn)] {
    Delegate* d = delegate();
    // A delegate that was cleared meanwhile, or does not implement the selector, loses the
    // callback silently.
    if (d != nullptr && d->implementsCallback(selector)) fn(*d);
  });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::reportError(unsigned errorType, const std::string& message) {
  // The selector text must be spelled exactly as the delegate's implementsCallback() knows it,
  // colons included. The message is captured by value because the callback runs later.
  deliver("onZodEzire0Error:errorMessage:", [errorType, message](Delegate& d) { d.onZodEzire0Error(errorType, message); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::failWith(unsigned errorType, const std::string& message) {
  // Resetting before the error is queued keeps a command that the delegate starts from its error
  // callback from being wiped by this reset.
  ResetTimerAndResetTempData();
  reportError(errorType, message);
}

std::shared_ptr<platform::RunLoop> ZazEvezov3_EmvSwOldProtocl_MainController::loopOf(const char* threadName) {
  // Any name other than the timer thread's selects the send and decode loop.
  const auto loop = std::string_view(threadName) == kCH3_TimerThread ? channel().timerRunLoop()
                                                                    : channel().sendAndDecodeRunLoop();
  if (loop != nullptr) return loop;
  // Without a loop from the channel the work goes to the calling thread's own loop. The empty
  // owner makes this a non-owning pointer: it never deletes the loop and must not be kept beyond
  // that thread's life.
  return std::shared_ptr<platform::RunLoop>(std::shared_ptr<platform::RunLoop>(), &platform::RunLoop::current());
}

void ZazEvezov3_EmvSwOldProtocl_MainController::postTo(const char* threadName, std::function<void()> fn) {
  // Posted without a key, so the cancels by name or owner don't match it: a received frame already
  // queued still reaches the decoder after a reset.
  loopOf(threadName)->post(std::move(fn));
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performAfter(const std::string& name, double delay,
                                                             std::function<void()> fn) {
  const auto loop = loopOf(kCH3_SendAndDecodeThread);
  const platform::RunLoop::Key key{this, name};
  // Cancelling first means a repeated name restarts the delay. Two calls with 1.0 s, made at 0 s
  // and 0.5 s, give a single run at 1.5 s.
  loop->cancel(key);
  loop->postAfter(platform::fromSeconds(delay), std::move(fn), key);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performAfterDelayCode(const std::string& name, int delayCode,
                                                                      std::function<void()> fn) {
  performAfter(name, delayFor(delayCode), std::move(fn));
}

// Looks in the loop that performAfter() uses; the background stops wait on the main loop and are
// not affected.
void ZazEvezov3_EmvSwOldProtocl_MainController::cancelPerform(const std::string& name) {
  loopOf(kCH3_SendAndDecodeThread)->cancel({this, name});
}

void ZazEvezov3_EmvSwOldProtocl_MainController::cancelAllCallbackSelector() {
  loopOf(kCH3_SendAndDecodeThread)->cancelAll(this);
  loopOf(kCH3_TimerThread)->cancelAll(this);
  {
    // The cancelled steps will not run to count themselves off. Left above zero, these counts
    // would make isCommandWaitingWithoutTimer() believe that something can still end the wait.
    platform::MutexLock g(lock_);
    pendingTimerStarts_ = 0;
    pendingSends_ = 0;
  }
}

}  // namespace drennik
