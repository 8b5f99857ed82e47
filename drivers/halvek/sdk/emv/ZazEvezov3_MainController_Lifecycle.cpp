// Creation, wiring to the channel layer, the controller state machine, resets and the background stop.
#include <atomic>
#include <mutex>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "platform/core/World.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_EmvReplyDecoders.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Connection.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_DeviceInfoHandOver.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
}  // namespace

namespace {
std::atomic<bool> ownerChecks{
#ifdef NDEBUG
    false
#else
    true
#endif
};
std::atomic<uint64_t> ownerViolationCount{0};
std::atomic<double> timeScale{1.0};
std::atomic<const ZazEvezov3_MainController*> constructed{nullptr};
}  // namespace

ZazEvezov3_MainController& ZazEvezov3_MainController::sharedController() {
  static ZazEvezov3_MainController* instance = new ZazEvezov3_MainController();  // lives for the process
  // What it keeps on the channel's threads belongs to the world they ran in: a new simulation starts it afresh.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  platform::followWorld(world, [] { resetForTesting(); });
  return *instance;
}

ZazEvezov3_MainController::ZazEvezov3_MainController() : port_(&ZazEvezov3_SharedChannelPort::instance()) {
  constructed.store(this, std::memory_order_release);
  registerTransactionCommands();
  ZazEvezov3_EmvReplyDecoders::install(*this);
  registerDeviceCommands(*this);
  registerKeyCommands(*this);
  ZazEvezov3_MainController_Spoc::installOn(*this);
  initAllObject();
  auto& center = platform::NotificationCenter::defaultCenter();
  resignActiveObserver_ = center.addObserver(platform::app::UIApplicationWillResignActiveNotification,
                                             [this](const platform::Notification&) { WillResignActiveNotification(); });
  enterForegroundObserver_ = center.addObserver(
      platform::app::UIApplicationWillEnterForegroundNotification,
      [this](const platform::Notification&) { WillEnterForegroundNotification(); });
}


void ZazEvezov3_MainController::checkScratchOnOwner() {
  if (const auto* c = constructed.load(std::memory_order_acquire)) c->checkOnOwner();
}

bool ZazEvezov3_MainController::isOnOwner() const {
  const auto loop = port_.load()->sendAndDecodeRunLoop();
  return loop == nullptr || loop->isCurrent();
}

std::shared_ptr<platform::RunLoop> ZazEvezov3_MainController::ownerLoop() const {
  if (auto loop = port_.load()->sendAndDecodeRunLoop()) return loop;
  // No owner thread (stopped, or ended with its simulation): the caller's own loop, which lives as long as the
  // caller's thread runs.
  return std::shared_ptr<platform::RunLoop>(std::shared_ptr<platform::RunLoop>(), &platform::RunLoop::current());
}

void ZazEvezov3_MainController::runOnOwnerAndWait(const std::function<void()>& work) const {
  // Held for the whole wait: the threads may be stopped meanwhile (a world torn down under an application
  // thread), which drops the work unrun and ends the wait, never frees the loop under it.
  const auto loop = port_.load()->sendAndDecodeRunLoop();
  if (loop == nullptr || loop->isCurrent()) {
    work();
    return;
  }
  if (loop->postAndWait(work) == platform::WaitResult::dropped) {
    // The owner thread has ended (its world is going): the call is ignored, its results left as they were.
    platform::Console::log("ERROR - EMV controller call dropped: its thread has ended");
  }
}

void ZazEvezov3_MainController::checkOnOwner() const {
  if (!ownerChecks.load(std::memory_order_relaxed) || isOnOwner()) return;
  ownerViolationCount.fetch_add(1);
  platform::Console::log("ERROR - EMV controller state touched off its owner thread");
}

void ZazEvezov3_MainController::setOwnerChecksEnabled(bool enabled) { ownerChecks.store(enabled); }
void ZazEvezov3_MainController::setTimeScaleForTesting(double scale) { timeScale.store(scale); }
double ZazEvezov3_MainController::scaled(double seconds) { return seconds * timeScale.load(std::memory_order_relaxed); }
uint64_t ZazEvezov3_MainController::ownerViolations() { return ownerViolationCount.load(); }

void ZazEvezov3_MainController::resetForTesting(ZazEvezov3_ChannelPort* port) {
  auto& c = sharedController();
  // The previous port may be gone already: switch first, then cancel what is left on this thread's loops.
  c.port_.store(port != nullptr ? port : &ZazEvezov3_SharedChannelPort::instance());
  if (port != nullptr) c.cancelAllCallbackSelector();
  c.delegate_.store(nullptr);
  {
    std::lock_guard g(c.extensionsMutex_);
    c.bridgeHooks_.reset();
    c.amountCodec_.reset();
    c.replyDecoders_.clear();
    c.deferrableFunctions_.clear();
    c.disconnectBT4Operation_ = nullptr;
  }
  ZazEvezov3_EmvReplyDecoders::install(c);
  c.runOnOwnerAndWait([&c] {
    c.ownerLoop()->cancelAll(&c);
    ZazEvezov3_CmdTempData::sharedInstance().resetForTesting();
    detail::dropDeviceInfoHandOver();
    c.objCmdQueue.clearCurrCmdQueueData();
    c.initFlags_.clear();
    c.registerTransactionCommands();
    registerDeviceCommands(c);
    registerKeyCommands(c);
    ZazEvezov3_MainController_Spoc::installOn(c);
    c.initAllObject();
  });
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(c.resignActiveObserver_);
  center.removeObserver(c.enterForegroundObserver_);
  c.resignActiveObserver_ = center.addObserver(platform::app::UIApplicationWillResignActiveNotification,
                                               [&c](const platform::Notification&) { c.WillResignActiveNotification(); });
  c.enterForegroundObserver_ = center.addObserver(
      platform::app::UIApplicationWillEnterForegroundNotification,
      [&c](const platform::Notification&) { c.WillEnterForegroundNotification(); });
}

void ZazEvezov3_MainController::initAllObject() {
  ZAZ_ON_OWNER(initAllObject());
  detectAudioPlugged_.store(false);
  // The bridges are the application's objects: they are kept as they are, never re-created here.
  {
    objCmdQueue = ZazEvezov3_CmdQueue{};
    tmp().isReleasedAudioResource = false;
  }
  ZazEvezov3_CommModeController::sharedController().setCommMode("initAllObject", 0);
  updateHVProjectSettings();
  updateControllerState("initAllObject", kState_CommLinkUninitialized);
  ZazEvezov3_CommModeController::sharedController().setCommMode("initAllObject", 0);
}

void ZazEvezov3_MainController::setDelegate(ZazEvezov3_MainControllerDelegate* delegate) {
  ZAZ_ON_OWNER(setDelegate(delegate));
  delegate_.store(delegate);
  installConnectionDelegates(*this);
  if (delegate != nullptr) {
    ZazEvezov3_ConnectionManagement::shared().install();
    if (channel().isReleasedAudioResource()) initAllObject();
    updateHVProjectSettings();
  } else {
    channel().setDelegate(nullptr);
  }
  setCallbackType(1);
}

void ZazEvezov3_MainController::setCallbackType(int /*ignored*/) {
  ZAZ_ON_OWNER(setCallbackType(1));
  tmp().callbackType = 1;
}

void ZazEvezov3_MainController::updateHVProjectSettings() {
  ZAZ_ON_OWNER(updateHVProjectSettings());
  if (delegate() == nullptr) return;
  uint64_t afterInit = 0;
  {
    tmp().currApiCore = "ZazEvezov";
    afterInit = objCmdQueue.CmdNameAfterInitCmd;
  }
  channel().setDelegate(this);
  if (afterInit == zaz3::kCmd_IsDeviceHere) {
    const Dictionary option{{"decoderDataRate2", 2000}};
    channel().setHVProjectCode(13, &option);
  } else {
    channel().setHVProjectCode(13, nullptr);
  }
  channel().setCmdSetDictForValidation(ZazEvezov3_FormatProtocol::GetCmdSetDict());
  channel().setDetectDeviceChange(detectAudioPlugged());
}

void ZazEvezov3_MainController::setFlag_detectAudioPlugged(bool detect) {
  detectAudioPlugged_.store(detect);
  channel().setDetectDeviceChange(detect);
}

void ZazEvezov3_MainController::setBridgeHooks(std::shared_ptr<ZazEvezov3_BridgeHooks> hooks) {
  std::lock_guard g(extensionsMutex_);
  bridgeHooks_ = std::move(hooks);
}

std::shared_ptr<ZazEvezov3_BridgeHooks> ZazEvezov3_MainController::bridgeHooks() const {
  std::lock_guard g(extensionsMutex_);
  return bridgeHooks_;
}

void ZazEvezov3_MainController::setAmountCodec(std::shared_ptr<ZazEvezov3_AmountCodec> codec) {
  std::lock_guard g(extensionsMutex_);
  amountCodec_ = std::move(codec);
}

// ---------------------------------------------------------------------------------------------------------------
// State

std::string ZazEvezov3_MainController::getControllerStateString(int state) {
  switch (state) {
    case kState_CommLinkUninitialized: return "CommLinkUninitialized";
    case kState_Idle: return "Idle";
    case kState_WaitingForResponse: return "WaitingForResponse";
    case kState_Printing: return "Printing";
    default: return "Uncatched State";
  }
}

void ZazEvezov3_MainController::updateControllerState(const std::string& callFrom, int newState) {
  ZAZ_ON_OWNER(updateControllerState(callFrom, newState));
  const int old = state_.load();
  if (tmp().isStateChangeDebugLogEnabled) {
    platform::Console::logf("🔄State change from \"%s\" to \"%s\", callFrom: %s", getControllerStateString(old).c_str(),
                            getControllerStateString(newState).c_str(), callFrom.c_str());
  }
  tmp().exchange.setState(newState);
  publishState();
}

void ZazEvezov3_MainController::publishState() { state_.store(tmp().exchange.state()); }

void ZazEvezov3_MainController::resetZazEvezovControllerState() {
  ZAZ_ON_OWNER(resetZazEvezovControllerState());
  if (tmp().isStateChangeDebugLogEnabled) {
    platform::Console::logf("🔄resetZazEvezovControllerState - Current state %s",
                            getControllerStateString(state_.load()).c_str());
  }
  const int s = state_.load();
  if (s == kState_WaitingForResponse || s == kState_Printing) {
    updateControllerState("resetZazEvezovControllerState", kState_Idle);
  }
}

void ZazEvezov3_MainController::setStateChangeDebugLogEnabled(bool enabled) {
  ZAZ_ON_OWNER(setStateChangeDebugLogEnabled(enabled));
  tmp().isStateChangeDebugLogEnabled = enabled;
}

// ---------------------------------------------------------------------------------------------------------------
// Resets

void ZazEvezov3_MainController::ResetTimerAndResetTempData(bool isResetInitCompleted) {
  ZAZ_ON_OWNER(ResetTimerAndResetTempData(isResetInitCompleted));
  cancelAllCallbackSelector();
  stopTimerInAllThread();
  if (isResetInitCompleted) tmp().IsInitCompleted = false;
  tmp().receivedInvalidCommandCounter = 0;
  tmp().clearCmdTempData();
  // A reassembly in progress belongs to the exchange being dropped.
  tmp().allReceivedDataDict.clear();
  objCmdQueue.clearCurrCmdQueueData();
  if (state_.load() != kState_CommLinkUninitialized) updateControllerState("ResetTimerAndResetTempData", kState_Idle);
  tmp().printModeDict.clear();
  tmp().clearCommandHistory();
  detail::dropDeviceInfoHandOver();
}

void ZazEvezov3_MainController::ResetTimerAndResetTempData_WithoutCancelPerformSelector() {
  ZAZ_ON_OWNER(ResetTimerAndResetTempData_WithoutCancelPerformSelector());
  stopTimerInAllThread();
  tmp().clearCmdTempData();
  tmp().allReceivedDataDict.clear();
  objCmdQueue.clearCurrCmdQueueData();
  updateControllerState("ResetTimerAndResetTempData_WithoutCancelPerformSelector", kState_Idle);
  tmp().clearCommandHistory();
}

void ZazEvezov3_MainController::resetZazEvezovController(bool isSwitchToCurrentProtocol) {
  ZAZ_ON_OWNER(resetZazEvezovController(isSwitchToCurrentProtocol));
  if (isSwitchToCurrentProtocol) {
    // Back to the current protocol: the cached product (which names an old generation) goes with the cache.
    tmp().clearCurrDeviceInfoDictionary();
  }
  if (auto hooks = bridgeHooks()) hooks->Spoc_resetCachedCommand();
  {
    tmp().printModeDict.clear();
  }
  ResetTimerAndResetTempData();
  // The commands the reset ends are owed nothing more; the time-out's give-up alone leaves their sends owed.
  tmp().exchange.controllerReset();
  tmp().previousCallbackName.clear();
  tmp().clearPresetAmountData();
  objCmdQueue.currSentCmdName = zaz3::kCmd_None;
  tmp().clearCommandHistory();
}

void ZazEvezov3_MainController::resetAfterAudioPluggedAndUnplugged() {
  if (!isAudioMode()) return;
  resetZazEvezovController(true);
  // A reader plugged in or pulled out answers nothing sent over the jack before.
  runOnOwnerAndWait([] { tmp().exchange.linkChanged(); });
}

void ZazEvezov3_MainController::cancelAllCallbackSelector() {
  platform::RunLoop::current().cancelAll(this);
  platform::RunLoop::main().cancelAll(this);
  if (const auto loop = channel().sendAndDecodeRunLoop()) loop->cancelAll(this);
  if (const auto loop = channel().timerRunLoop()) loop->cancelAll(this);
}

void ZazEvezov3_MainController::stopZazEvezov() {
  ZAZ_ON_OWNER(stopZazEvezov());
  ResetTimerAndResetTempData();
  channel().CH3_stopAudio();
}

void ZazEvezov3_MainController::releaseAudioResource() {
  ZAZ_ON_OWNER(releaseAudioResource());
  {
    if (tmp().isReleasedAudioResource) return;
    tmp().isReleasedAudioResource = true;
  }
  cancelAllCallbackSelector();
  detail::dropDeviceInfoHandOver();
  channel().CH3_stopAudio();
  channel().setDelegate(nullptr);
  channel().releaseSharedController();
}

// ---------------------------------------------------------------------------------------------------------------
// Background stop (audio-jack readers only)

namespace {
// How long audio runs on in the background: a card read under way waits longer than a reader left idle.
constexpr double kBackgroundWaitUnderRead = 10.0;
constexpr double kBackgroundWaitIdle = 3.0;

// Whether the sent history holds a card read (check card or start EMV). Runs on the owner.
bool historyHoldsCardRead() {
  for (const platform::Value& v : tmp().commandHistoryArray_Sent) {
    const auto e = v.asInteger();
    if (e && (*e == zaz3::kCmd_StartEmvWithData || *e == zaz3::kCmd_CheckCardWithData)) return true;
  }
  return false;
}

// A card read counts from the moment it is asked: its device check under way, its answer on its way to the
// delegate (who hands the read's start over from there) and the start itself are the read's, and wait as long as a
// read in the sent history. Runs on the owner.
bool cardReadUnderWay(uint64_t loaded) {
  if (historyHoldsCardRead() || detail::deviceInfoHandOverUnderWay()) return true;
  const bool readCommand = loaded == zaz3::kCmd_GetDeviceInfo || loaded == zaz3::kCmd_StartEmvWithData ||
                           loaded == zaz3::kCmd_CheckCardWithData;
  return readCommand && tmp().exchange.isCommandUnderWay();
}
}  // namespace

void ZazEvezov3_MainController::WillResignActiveNotification() {
  if (delegate() == nullptr || getApiCoreFormat() != 10) return;
  platform::mainQueue().async([this] {
    platform::RunLoop::main().cancel({this, "stopAudioAfterPressedHome"});
    platform::RunLoop::main().cancel({this, "stopAudioAfterPressedHome_WithoutBackgroundError"});
    bool transactionSent = false;
    runOnOwnerAndWait([&] { transactionSent = cardReadUnderWay(objCmdQueue.currSentCmdName); });
    if (transactionSent) {
      postToLoop(platform::RunLoop::main(), "stopAudioAfterPressedHome", kBackgroundWaitUnderRead,
                 [this] { stopAudioAfterPressedHome(); });
    } else {
      postToLoop(platform::RunLoop::main(), "stopAudioAfterPressedHome_WithoutBackgroundError", kBackgroundWaitIdle,
                 [this] { stopAudioAfterPressedHome_WithoutBackgroundError(); });
    }
  });
}

void ZazEvezov3_MainController::WillEnterForegroundNotification() {
  platform::RunLoop::main().cancel({this, "stopAudioAfterPressedHome"});
  platform::RunLoop::main().cancel({this, "stopAudioAfterPressedHome_WithoutBackgroundError"});
}

namespace {
bool inBackground() {
  return platform::app::Application::shared().applicationState() == platform::app::ApplicationState::Background;
}
}  // namespace

void ZazEvezov3_MainController::stopAudioAfterPressedHome() {
  platform::mainQueue().async([this] {
    if (!inBackground() || !ZazEvezov3_CommModeController::sharedController().isAudioMode()) return;
    resetZazEvezovController(true);
    channel().CH3_stopAudio();
    updateControllerState("stopAudioAfterPressedHome", kState_Idle);
    ZazEvezov3_CommModeController::sharedController().setCommMode("stopAudioAfterPressedHome", 1);
    TriggerCallback_onError(zaz3::kErrorType_AudioBackgroundTimeout, "ErrorType_AudioBackgroundTimeout");
  });
}

void ZazEvezov3_MainController::stopAudioAfterPressedHome_WithoutBackgroundError() {
  ZAZ_ON_OWNER(stopAudioAfterPressedHome_WithoutBackgroundError());
  uint64_t sent = 0;
  {
    sent = objCmdQueue.currSentCmdName;
  }
  if (sent == zaz3::kCmd_SpocOTA) return;  // an over-the-air update keeps running in the background
  if (cardReadUnderWay(sent)) {
    // A card read asked before the move to the background, or started since: it has the read's wait, counted from
    // the move to the background, before audio stops under it.
    postToLoop(platform::RunLoop::main(), "stopAudioAfterPressedHome", kBackgroundWaitUnderRead - kBackgroundWaitIdle,
               [this] { stopAudioAfterPressedHome(); });
    return;
  }
  stopAudioAfterPressedHome();
}

void ZazEvezov3_MainController::stopAudioAutomaticallyInBackground() {
  platform::mainQueue().async([this] {
    if (!inBackground() || !ZazEvezov3_CommModeController::sharedController().isAudioMode()) return;
    // A command handed over after the answer (a card read's start after its device check) is left to run: the
    // reset would cancel its send and its time-out, and it would never end. The background stop still stands.
    bool underWay = false;
    runOnOwnerAndWait([&] { underWay = tmp().exchange.isCommandUnderWay(); });
    if (underWay) return;
    resetZazEvezovController(true);
    channel().CH3_stopAudio();
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Device information on its way to the delegate

namespace {
// The hand-over under way (its number), or 0; and the last number given. Owner only.
uint64_t handOverUnderWay = 0;
uint64_t handOversGiven = 0;
}  // namespace

void detail::beginDeviceInfoHandOver() {
  ZazEvezov3_MainController::checkScratchOnOwner();
  handOverUnderWay = ++handOversGiven;
}

void detail::endDeviceInfoHandOver(const ZazEvezov3_MainController& controller) {
  ZazEvezov3_MainController::checkScratchOnOwner();
  const uint64_t handOver = handOverUnderWay;
  if (handOver == 0) return;
  // Behind the delegate call on the main queue, then behind what that call asked of the owner (a read's start):
  // once the hand-over ends, the start is under way. A later answer's hand-over is left to its own end.
  platform::mainQueue().async([&controller, handOver] {
    controller.ownerLoop()->post([handOver] {
      if (handOverUnderWay == handOver) handOverUnderWay = 0;
    });
  });
}

void detail::dropDeviceInfoHandOver() {
  ZazEvezov3_MainController::checkScratchOnOwner();
  handOverUnderWay = 0;
}

bool detail::deviceInfoHandOverUnderWay() {
  ZazEvezov3_MainController::checkScratchOnOwner();
  return handOverUnderWay != 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers

ZazEvezov3_MainController::Dictionary ZazEvezov3_MainController::decodeTlv(const std::string& tlv) const {
  return CH3_TlvCodec::decodeTlv(tlv);
}

std::string ZazEvezov3_MainController::virarGetIccData(const std::string& tlv) const {
  static const std::vector<std::string> kTags = {"9F26", "9F27", "9F10", "9F37", "9F36", "95",   "9A",
                                                 "9C",   "9F02", "5F2A", "82",   "9F1A", "9F03", "9F33",
                                                 "9F34", "9F35", "9F1E", "84",   "9F09", "9F41", "91",
                                                 "71",   "72",   "DF31", "9F74", "9F63"};
  // One item per listed tag, in the list's order.
  std::string out;
  for (const std::string& tag : kTags) {
    const std::string one = CH3_TlvCodec::filterTlv(tlv, {tag});
    out += one;
  }
  return out;
}

std::string ZazEvezov3_MainController::CAPKUtility_findCAPKLocationString(const std::string& tlv) const {
  if (tlv.empty()) return "";
  return platform::stringFor(CH3_TlvCodec::convertTlvHexStringToDict(tlv), "DF824A").value_or("");
}

ZazEvezov3_MainController::Dictionary ZazEvezov3_MainController::EmvReportUtility_getEmvReportDict(
    const std::string& tlv) const {
  Dictionary reports;
  for (const platform::Value& item : CH3_TlvCodec::convertTlvHexStringToArrayOfDict(tlv)) {
    const Dictionary* one = item.dictionaryValue();
    if (one == nullptr) continue;
    const auto report = platform::stringFor(*one, "FF8240");
    if (!report) continue;
    const Dictionary fields = CH3_TlvCodec::convertTlvHexStringToDict(*report);
    const auto index = platform::stringFor(fields, "DF24");
    if (!index) continue;
    reports[*index] = platform::stringFor(fields, "9F06").value_or("");
  }
  return reports;
}

std::string ZazEvezov3_MainController::encodeTlv(const Dictionary& tagsAndValues) const {
  return CH3_UtilityController::sharedController().encodeTlv(tagsAndValues);
}

std::optional<platform::Bytes> ZazEvezov3_MainController::getTlvData(const std::string& tag,
                                                                     const std::string& value) const {
  return CH3_UtilityController::sharedController().getTlvData(tag, value);
}

std::optional<platform::Bytes> ZazEvezov3_MainController::getTlvData(const std::string& tag, const Bytes& value) const {
  return CH3_UtilityController::sharedController().getTlvData(tag, value);
}

std::string ZazEvezov3_MainController::getTagIdByTagName(const std::string& name) const {
  // The name table is fixed: build its dictionary once (every command with a tag of its own asks).
  static const Dictionary tags = CH3_TlvCodec::getCustomTagDict();
  if (auto tag = platform::stringFor(tags, name)) return *tag;
  platform::Console::logf("ERROR - Tag Mapping Error - TagName: %s", name.c_str());
  return "";
}

std::string ZazEvezov3_MainController::getTagNameByTagID(const std::string& tag) const {
  return CH3_TlvCodec::getCustomTagName(tag);
}

int ZazEvezov3_MainController::getCommandNameByCommandID(const std::string& cmdID) {
  ZAZ_ON_OWNER_RETURN(int, getCommandNameByCommandID(cmdID));
  uint64_t lastSent = 0;
  {
    lastSent = objCmdQueue.currSentCmdName;
  }
  return ZazEvezov3_FormatProtocol::getCommandNameByCommandID(cmdID, static_cast<int64_t>(lastSent));
}

// ---------------------------------------------------------------------------------------------------------------
// Delayed work, keyed by (controller, name) so that cancelAllCallbackSelector finds it.

void ZazEvezov3_MainController::postToLoop(platform::RunLoop& loop, const std::string& name, double delay,
                                           std::function<void()> work) {
  loop.postAfter(platform::fromSeconds(delay), std::move(work), platform::RunLoopKey{this, name});
}

void ZazEvezov3_MainController::scheduleDelayed(const std::string& name, double delay, std::function<void()> work) {
  postToLoop(platform::RunLoop::current(), name, delay, std::move(work));
}

void ZazEvezov3_MainController::scheduleHandler(const std::string& selector, Dictionary wrapper, double delay) {
  scheduleDelayed(selector, scaled(delay),
                  [this, selector, w = std::move(wrapper)]() mutable { performHandler(selector, std::move(w)); });
}

}  // namespace drennik
