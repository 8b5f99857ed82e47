// The send gate, first sends and resends with their carrier choice, the acknowledgement wait after a signal has
// played, the response timer and the time-out, this side's acknowledgements, and the history checks.
#include <algorithm>
#include <array>
#include <string_view>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/LegacyRepeatRule.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using namespace zodezire0;

namespace {

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

constexpr const char* kCheckTimeout = "Timer_CheckAndNotifyTimeout";
constexpr const char* kFirstSend = "GenerateCommandUsingTempDataWithDelay";
constexpr const char* kResend = "GenerateCommandUsingTempDataWithDelay_isResend";
constexpr const char* kAgain = "sendOnlineProcessResultAgain";
// Shortest re-arm of a check that came at or before its deadline, so that it cannot spin.
constexpr double kMinimumRearm = 0.001;
// The reader's fast reply carrier; a reader heard on it takes commands at 11025 Hz unless it asked for 3000 Hz.
constexpr int kFastReplyFrequency = 7350;
// The reply's data rate in whole hertz; a rate no int holds (or NaN) is none.
int wholeHertz(double rate) { return rate >= 0 && rate < 2147483648.0 ? static_cast<int>(rate) : 0; }
constexpr int kFastCommandFrequency = 11025;
constexpr int kSlowCommandFrequency = 3000;

// Delays (seconds) by delay code: fast reply carrier, any other.
struct DelayRow {
  int code;
  double fast;
  double other;
};
constexpr std::array<DelayRow, 8> kDelays{{
    {1000, 0.0, 0.03},   // before this side's acknowledgement
    {1001, 0.12, 0.12},  // before a first send; after an acknowledgement
    {1002, 0.12, 0.12},  // before a resend
    {1003, 0.0, 0.18},
    {1004, 0.0, 0.25},
    {1005, 0.03, 0.03},  // before a preset-amount error
    {1006, 0.15, 0.18},
    {1007, 0.10, 0.20},
}};

// Wait per attempt and resends of the acknowledgement wait, by command; "pt" adds the signal's playing time.
struct WaitRow {
  std::array<const char*, 3> names;
  double seconds;
  bool plusPlayingTime;
  int resends;
};
constexpr std::array<WaitRow, 6> kWaitTable{{
    {{kCmdSet_Init_0x50}, 0.5, false, 1},
    {{kCmdSet_CheckCardStatus_0x7A, kCmdSet_GetDeviceInfo_0x08, kCmdSet_StartEMV_0x86}, 1.0, true, 6},
    {{kCmdSet_StartEmvWithOtherData_0x87}, 1.0, true, 6},
    {{kCmdSet_getEmvCardData_0x2C}, 0.8, false, 6},
    {{kCmdSet_getKsn_0x2A}, 0.4, true, 2},
    {{kCmdSet_encryptData_0x42}, 1.6, true, 6},
}};
constexpr double kDefaultWait = 0.9;  // plus the playing time
constexpr int kDefaultResends = 6;
constexpr int kPresenceProbeResends = 2;

bool inList(std::string_view name, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* n) { return name == n; });
}

using legacy_repeat::historyId;

// The requests of the command table that have an answer of their own, the reader's message under the request's ID
// plus one, and whether it comes in numbered parts. The table's other requests have none: the host's answers to
// the reader's own requests (0x04, 0x06, 0x0A, 0x0C, 0x1C, 0x24, 0x44, 0x80) and its online result (0x12), the
// command-format probe answered by its own handshake (0x50), the check card and EMV start whose messages come when
// the card holder acts (0x7A, 0x86, 0x87) and the cancel (0x7E, answered by the acknowledgement alone).
constexpr std::array<legacy_repeat::AnswerRow, 17> kAnswers{{
    {0x08, 0x09, false},  // device information
    {0x26, 0x27, false},  // ICC power on
    {0x28, 0x29, false},  // ICC power off
    {0x2A, 0x2B, false},  // key serial numbers
    {0x2C, 0x2D, true},   // EMV card data
    {0x40, 0x41, false},  // PIN encryption
    {0x42, 0x43, false},  // data encryption
    {0x46, 0x47, false},  // update a terminal setting
    {0x48, 0x49, false},  // read a terminal setting
    {0x60, 0x61, true},   // the CA key list
    {0x64, 0x65, true},  // a CA key's detail
    {0x66, 0x67, false},  // a CA key's location
    {0x68, 0x69, false},  // a CA key update
    {0x6A, 0x6B, true},  // the EMV report list
    {0x6C, 0x6D, true},   // an EMV report
    {0x76, 0x77, false},  // the APDU batch
    {0x78, 0x79, true},   // an APDU
}};

}  // namespace

double ZazEvezov3_EmvSwOldProtocl_MainController::getDelayByReceivedFrequency(int receivedFrequency, int delayCode) {
  for (const DelayRow& row : kDelays) {
    if (row.code == delayCode) return receivedFrequency == kFastReplyFrequency ? row.fast : row.other;
  }
  return 0;
}

double ZazEvezov3_EmvSwOldProtocl_MainController::delayFor(int delayCode) {
  return getDelayByReceivedFrequency(wholeHertz(channel().receivedFrequency()), delayCode);
}

// --- Gate and queueing ----------------------------------------------------------------------------------------------

bool ZazEvezov3_EmvSwOldProtocl_MainController::isPassedCheckingBeforeSendCommand(const std::string& cmdName) {
  if (channel().isReleasedAudioResource()) {
    reportError(80, "ZazEvezov3_GlobalEnum_ErrorType_AudioNotYetStarted 1");
    return false;
  }
  if (!channel().isAllowMicrophoneUsage()) {
    reportError(81, "ZazEvezov3_GlobalEnum_ErrorType_AudioRecordingPermissionDenied");
    return false;
  }
  if (!ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName)) {
    {
      platform::MutexLock g(lock_);
      record().currCmdName.clear();
    }
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: Err_URCID_1");
    return false;
  }
  stopTimerInAllThread();
  updateAudioSetting();
  return true;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::prepareCommand(const std::string& cmdName, const Bytes& payload) {
  auto& r = record();
  r.currCmdName = cmdName;
  r.currCmdID = ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName).value_or(0);
  r.currCmdData = payload;
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::sendCommand(const std::string& cmdName, const Bytes& payload) {
  if (!isPassedCheckingBeforeSendCommand(cmdName)) return false;
  {
    platform::MutexLock g(lock_);
    prepareCommand(cmdName, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
  return true;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) {
  uint64_t seq = 0;
  uint64_t generation = 0;
  {
    platform::MutexLock g(lock_);
    record().isJustSendAck = false;
    // A first send belongs to the command prepared last; a resend to the timer generation that asked for it.
    if (!isResend) ++commandSeq_;
    seq = commandSeq_;
    generation = timerGeneration_;
    ++pendingSends_;
  }
  postTo(kCH3_SendAndDecodeThread, [this, isResend, seq, generation] {
    bool lowFrequency = false;
    {
      platform::MutexLock g(lock_);
      lowFrequency = record().isDeviceRequireLowOutputFreq;
    }
    if (isResend) {
      platform::Console::log("====== Resend =====");
    } else if (wholeHertz(channel().receivedFrequency()) == kFastReplyFrequency && !lowFrequency) {
      platform::Console::log("Sending 11k");
      channel().setOutputFrequency(kFastCommandFrequency);
    } else {
      platform::Console::log(lowFrequency ? "Sending 3k (Case 1)" : "Sending 3k (Case 2)");
      channel().setOutputFrequency(kSlowCommandFrequency);
    }
    performAfter(isResend ? kResend : kFirstSend, delayFor(isResend ? 1002 : 1001),
                 [this, isResend, seq, generation] { generateCommandNow(isResend, seq, generation); });
  });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::generateCommandNow(bool isResend, uint64_t commandSeq,
                                                                   uint64_t timerGeneration) {
  uint8_t id = 0;
  Bytes data;
  bool stale = false;
  // The audio jack may lose a send unheard; the other links deliver every send, so each of its resends is answered.
  using Line = legacy_repeat::AnswerRecord::Line;
  const Line line = ZazEvezov3_CommModeController::sharedController().isAudioMode() ? Line::MayLose : Line::Delivers;
  {
    platform::MutexLock g(lock_);
    // A send overtaken by a newer command, or a resend whose timer was stopped meanwhile, is stale.
    stale = commandSeq != commandSeq_ || (isResend && timerGeneration != timerGeneration_);
    id = record().currCmdID;
    data = record().currCmdData;
    if (!stale && id != 0) {
      if (isResend) record().isDeviceRequireLowOutputFreq = true;
      if (!isResend) awaitingAnswer_ = true;
      ++playing_;
      line_.sent(id);
      if (!isResend) answers_.commandLoaded(legacy_repeat::answerOfRequest(kAnswers, id));
      answers_.sent(platform::now(), line);
    }
  }
  if (!stale && id != 0) {
    if (isResend) {
      // A reader that missed a command is spoken to on the slow carrier from now on.
      platform::Console::log("Sending 3k (Resend)");
      channel().setOutputFrequency(kSlowCommandFrequency);
    } else {
      performSelector_stopAudioAfterPressedHome(10.0);
    }
    channel().GenerateCommand(id, isResend, data, 0, nullptr);
  }
  // Counted down only now, so that no one sees the command sent but not yet playing.
  platform::MutexLock g(lock_);
  pendingSends_ = std::max(0, pendingSends_ - 1);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::onAudioStateChange(int audioState) {
  if (audioState == 2) handleWaitingForResultCmd();
}

// A signal has finished playing: unless it was this side's acknowledgement, the first send of a command arms the
// acknowledgement wait.
void ZazEvezov3_EmvSwOldProtocl_MainController::handleWaitingForResultCmd() {
  platform::Console::log("ZodEzire0 CH3_Send >>>: " + channel().getDebugHexString_SendByte());
  std::string name;
  bool probe = false;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    playing_ = std::max(0, playing_ - 1);
    if (r.isJustSendAck) {
      r.isJustSendAck = false;
      // The command's own signal may already have finished: it still needs its wait.
      if (!(awaitingAnswer_ && !timerArmed_ && playing_ == 0 && r.resentCmdCount < 1)) return;
    }
    if (r.resentCmdCount >= 1 || r.currCmdID == 0 || !awaitingAnswer_) return;
    name = r.currCmdName;
    probe = r.getDeviceInfoFlag_isDeviceHere;
  }
  startAckWait(name, probe);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::startAckWait(const std::string& name, bool probe) {
  const double pt = channel().getSignalPlayingTime();
  double wait = kDefaultWait + pt;
  int resends = kDefaultResends;
  for (const WaitRow& row : kWaitTable) {
    if (std::any_of(row.names.begin(), row.names.end(), [&](const char* n) { return n != nullptr && name == n; })) {
      wait = row.seconds + (row.plusPlayingTime ? pt : 0.0);
      resends = row.resends;
      break;
    }
  }
  if (probe) resends = kPresenceProbeResends;
  armTimer(resends, wait);
  reportState("handleWaitingForResultCmd", 2);
}

// --- Timer ---------------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::armTimer(int maxResendCount, double maxSecondToWait) {
  uint64_t generation = 0;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.timerInfoDict.TimerDict_TimerStartTime = platform::now();
    r.timerInfoDict.TimerDict_maxResendCount = maxResendCount;
    r.timerInfoDict.TimerDict_maxSecondToWait = maxSecondToWait;
    r.resentCmdCount = 0;
    generation = ++timerGeneration_;
    timerArmed_ = true;
  }
  postTo(kCH3_TimerThread, [this, generation, maxSecondToWait] {
    auto& loop = platform::RunLoop::current();
    loop.cancel({this, kCheckTimeout});
    loop.postAfter(platform::fromSeconds(maxSecondToWait), [this, generation] { timerCheck(generation); },
                   {this, kCheckTimeout});
  });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::restartResultWait(double seconds) { armTimer(0, seconds); }

// A check at or before its deadline waits for the rest (it used to answer "not yet" and leave the command without
// a timer); a check of a stopped or replaced timer does nothing.
void ZazEvezov3_EmvSwOldProtocl_MainController::timerCheck(uint64_t generation) {
  enum class Next { Rearm, Resend, RestartAndResend, Timeout } next = Next::Rearm;
  double again = 0;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    auto& t = r.timerInfoDict;
    if (generation != timerGeneration_ || !timerArmed_ || t.empty() || !t.TimerDict_TimerStartTime) return;
    const double wait = *t.TimerDict_maxSecondToWait;
    const double elapsed = platform::toSeconds(platform::now() - *t.TimerDict_TimerStartTime);
    if (elapsed <= wait) {
      again = std::max(wait - elapsed, kMinimumRearm);
    } else if (t.TimerDict_maxResendCount <= r.resentCmdCount) {
      t.clear();
      r.resentCmdCount = 0;
      timerArmed_ = false;
      awaitingAnswer_ = false;
      next = Next::Timeout;
    } else {
      ++r.resentCmdCount;
      next = r.resentCmdCount == t.TimerDict_maxResendCount - 2 ? Next::RestartAndResend : Next::Resend;
      again = wait;
    }
  }
  if (next == Next::Timeout) {
    restartAudioAfterTimeout();
    stopTimerInAllThread();
    handleTimeout();
    return;
  }
  if (next == Next::RestartAndResend) restartAudioAfterTimeout();
  if (next != Next::Rearm) GenerateCommandUsingTempDataWithIsResendStatus(true);
  platform::RunLoop::current().postAfter(platform::fromSeconds(again), [this, generation] { timerCheck(generation); },
                                         {this, kCheckTimeout});
}

void ZazEvezov3_EmvSwOldProtocl_MainController::restartAudioAfterTimeout() {
  channel().forceResetIsStartedAudioPlayerAndRecorder();
  postTo(kCH3_TimerThread, [] { (void)channel().CH3_startAudio(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::stopTimerInAllThread() {
  {
    platform::MutexLock g(lock_);
    record().resentCmdCount = 0;
    ++timerGeneration_;
    timerArmed_ = false;
  }
  // A queued first send is left alone: it belongs to the command prepared last (a newer command supersedes it by
  // its sequence number). Cancelling it here let the acknowledgement of one command, arriving in the short delay
  // before the next command's first send, drop that send: the command never went out and waited for ever.
  cancelPerform(kResend);
  cancelPerform(kAgain);
  postTo(kCH3_TimerThread, [this] { platform::RunLoop::current().cancel({this, kCheckTimeout}); });
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::isTimerArmed() const {
  platform::MutexLock g(lock_);
  return timerArmed_;
}

int ZazEvezov3_EmvSwOldProtocl_MainController::signalsInPlay() const {
  platform::MutexLock g(lock_);
  return playing_;
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::isCommandWaitingWithoutTimer() const {
  platform::MutexLock g(lock_);
  return awaitingAnswer_ && !timerArmed_ && pendingSends_ == 0 && playing_ == 0 && pendingTimerStarts_ == 0;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onWaitingForCard() {
  int timeout = 120;
  {
    platform::MutexLock g(lock_);
    timeout = record().tempCheckCardTimeout;
    pendingTimerStarts_ = std::max(0, pendingTimerStarts_ - 1);
  }
  armTimer(0, static_cast<double>(timeout) + 10.0);
  deliver("onZodEzire0WaitingForCard", [](Delegate& d) { d.onZodEzire0WaitingForCard(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::handleTimeout() {
  std::string name;
  bool probe = false;
  {
    platform::MutexLock g(lock_);
    name = record().currCmdName;
    probe = record().getDeviceInfoFlag_isDeviceHere;
    answers_.gaveUp();
  }
  if (name == kCmdSet_Init_0x50) {
    reportState("handleTimeout", 1);
    setCommandFormat(0);
    sendCommandAfterCheckedDeviceCommandFormat();
    return;
  }
  if (probe) {
    {
      platform::MutexLock g(lock_);
      record().getDeviceInfoFlag_isDeviceHere = false;
    }
    ResetTimerAndResetTempData();
    deliver("onZodEzire0DeviceHere:", [](Delegate& d) { d.onZodEzire0DeviceHere(false); });
    return;
  }
  ResetTimerAndResetTempData();
  if (name == kCmdSet_CancelCheckCard_0x7E) {
    {
      platform::MutexLock g(lock_);
      record().clearPresetAmountData();
    }
    deliver("onZodEzire0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onZodEzire0ReturnCancelCheckCardResult(false); });
  } else {
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse");
  }
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onErrorForSetAmount() {
  performAfterDelayCode("triggerCallback_onErrorForSetAmount", 1005, [this] {
    unsigned type = 51;
    std::string message;
    {
      platform::MutexLock g(lock_);
      type = record().setAmountErrorType;
      message = record().setAmountErrorMessage;
    }
    reportError(type, message);
  });
}

// --- Acknowledgements ----------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::queueAck(uint8_t id) {
  {
    platform::MutexLock g(lock_);
    record().tempAckData = {id, 0x00};
  }
  // Not keyed by name: a reset that follows the frame must not swallow its acknowledgement.
  const double delay = delayFor(1000);
  postTo(kCH3_SendAndDecodeThread, [this, delay] {
    platform::RunLoop::current().postAfter(platform::fromSeconds(delay), [this] { generateAckNow(); });
  });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::generateAckNow() {
  Bytes ack;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.isJustSendAck = true;
    ack = r.tempAckData;
    r.isGeneratingAck = true;
    ++playing_;
  }
  channel().GenerateCommand(kAckId, false, ack);
  performAfterDelayCode("completeGeneratingAck", 1001, [this] {
    platform::MutexLock g(lock_);
    record().isGeneratingAck = false;
  });
}

// --- Checks ----------------------------------------------------------------------------------------------------------

bool ZazEvezov3_EmvSwOldProtocl_MainController::isWaitingResultCmdAndReceivedAck() {
  platform::MutexLock g(lock_);
  return record().isReceivedAck &&
         inList(record().currCmdName, {kCmdSet_CheckCardStatus_0x7A, kCmdSet_GetDeviceInfo_0x08,
                                       kCmdSet_UpdateTerminalSetting_0x46, kCmdSet_ReadTerminalSetting_0x48,
                                       kCmdSet_ExchangeApdu_0x76});
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::isCmdSeparatedIntoPieces(const std::string& cmdName) {
  return inList(cmdName, {kCmdSet_SelectApplicationList_0x07, kCmdSet_onRequestOnlineProcess_0x0F,
                          kCmdSet_BatchDataCapture_0x15, kCmdSet_TransactionLog_0x17, kCmdSet_ReversalData_0x19,
                          kCmdSet_RequestAdvice_0x1B, kCmdSet_getEmvCardData_0x2D, kCmdSet_onReturnFailureMessage_0x4D,
                          kCmdSet_APDU_Receive_0x79, kCmdSet_onReturnFinancialConfirmationMessage_0x93,
                          kCmdSet_onRequestAuthorisation_0x95, kCmdSet_onRequestFinancialTransaction_0x97});
}

// Display messages may well repeat. Numbered and pieced replies are no exception: their numbers tell the frames of
// a long reply apart, and a reply that fits in one frame (1 of 1, or empty) is resent whole like any other.
bool ZazEvezov3_EmvSwOldProtocl_MainController::isReceivedDuplicatedCmd(const std::string& cmdName, uint8_t cResendByte,
                                                                       const Bytes& payload) {
  if (cmdName == kCmdSet_DisplayMessage_0x21) return false;
  const auto id = ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName);
  platform::MutexLock g(lock_);
  return id && line_.isRepeat(*id, cResendByte, payload);
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::dropOwedOrResentFrame(uint8_t cmdId, const std::string& cmdName, uint8_t cResendByte,
                                      const Bytes& payload, bool acknowledged) {
  legacy_repeat::FrameFate fate = legacy_repeat::FrameFate::Decode;
  {
    platform::MutexLock g(lock_);
    fate = legacy_repeat::sortFrame(answers_, line_, cmdId, cResendByte, payload, acknowledged,
                                    cmdName != kCmdSet_DisplayMessage_0x21,
                                    legacy_repeat::isNumberedAnswer(kAnswers, cmdId), platform::now());
  }
  if (fate != legacy_repeat::FrameFate::OwedElsewhere) return fate == legacy_repeat::FrameFate::Repeat;
  platform::Console::logf("Answer to a resend of 0x%02X dropped: its request was answered", cmdId);
  std::string name;
  bool probe = false;
  {
    platform::MutexLock g(lock_);
    if (!legacy_repeat::mustAskAgain(answers_, legacy_repeat::resendRunning(record(), timerArmed_), cmdId)) return true;
    name = record().currCmdName;
    probe = record().getDeviceInfoFlag_isDeviceHere;
  }
  startAckWait(name, probe);
  return true;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::answerRefused() {
  platform::MutexLock g(lock_);
  answers_.refused();
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::dropStatusOfEndedRequest(uint8_t acked) {
  {
    platform::MutexLock g(lock_);
    if (!answers_.takeStatusOfEnded(legacy_repeat::answerOfRequest(kAnswers, acked), platform::now())) return false;
  }
  platform::Console::logf("Busy status of 0x%02X dropped: its request gave up or was answered", acked);
  return true;
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::isAlreadyStartEMV(const platform::Array& history) {
  for (std::size_t i = 0; i + 1 < history.size(); ++i) {
    const int id = historyId(history[i]);
    if ((id == 0x86 || id == 0x87) && historyId(history[i + 1]) == kAckId) return true;
  }
  return false;
}

}  // namespace drennik
