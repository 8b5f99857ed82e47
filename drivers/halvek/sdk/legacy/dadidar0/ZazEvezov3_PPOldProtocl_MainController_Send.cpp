// The send gate, queued sends per transport, the response timer with its resends and time-out, acknowledgements,
// and the history checks of the reply decoder.
#include <algorithm>
#include <array>
#include <string_view>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/LegacyRepeatRule.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_SessionPort.h"
#include "platform/Console.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using namespace dadidar0;

namespace {

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

constexpr const char* kCheckTimeout = "Timer_CheckAndNotifyTimeout";
constexpr const char* kFirstSend = "performSelector_GenerateCommand_PP0";
constexpr const char* kResend = "performSelector_GenerateCommand_PP0_isResend";
// Shortest re-arm of a check that came before its deadline, so that a check at the deadline itself cannot spin.
constexpr double kMinimumRearm = 0.001;

// Wait per send (seconds, plus the signal's playing time where marked) and resends, by command name.
struct WaitRow {
  std::array<const char*, 5> names;
  double seconds;
  bool plusPlayingTime;
  int resends;
};
constexpr std::array<WaitRow, 5> kWaitTable{{
    {{kCmdSet_PowerOff_0x34}, 1.0, true, 3},
    {{kCmdSet_StartUp_0x55}, 1.0, false, 2},
    {{kCmdSet_KeyInjection_0x90, kCmdSet_encryptData_0x42}, 2.0, false, 5},
    {{kCmdSet_CheckCardStatus_0x7A, kCmdSet_StartSwipe_0xFA, kCmdSet_StartEMV_0x86, kCmdSet_SetAmount_0x04,
      kCmdSet_GetDeviceInfo_0x08},
     1.0, false, 8},
    {{kCmdSet_PrintCommand_0x5E}, 3.5, false, 2},
}};

bool inList(std::string_view name, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* n) { return name == n; });
}

// Commands whose answer the reader sends after its acknowledgement.
constexpr std::initializer_list<const char*> kResultAfterAck = {
    kCmdSet_CheckCardStatus_0x7A, kCmdSet_StartSwipe_0xFA,        kCmdSet_GetDeviceInfo_0x08,
    kCmdSet_KeyInjection_0x90,    kCmdSet_PrintCommand_0x5E,      kCmdSet_UpdateTerminalSetting_0x46,
    kCmdSet_ReadTerminalSetting_0x48, kCmdSet_EnteringPin_0x0A,  kCmdSet_GetPhoneNumber_0x72,
    kCmdSet_getEmvCardData_0x2C,  kCmdSet_keyExchange_0xA0};

constexpr std::initializer_list<const char*> kSeparatedIntoPieces = {
    kCmdSet_RequestAdvice_0x1B, kCmdSet_ReversalData_0x19, kCmdSet_BatchDataCapture_0x15,
    kCmdSet_TransactionLog_0x17, kCmdSet_onRequestOnlineProcess_0x0F, kCmdSet_onRequestAuthorisation_0x95,
    kCmdSet_onRequestFinancialTransaction_0x97, kCmdSet_onReturnFinancialConfirmationMessage_0x93,
    kCmdSet_onReturnFailureMessage_0x4D, kCmdSet_SelectApplicationList_0x07, kCmdSet_CheckCardStatus_0x7B,
    kCmdSet_PrintCommand_0x5F, kCmdSet_getEmvCardData_0x2D, kCmdSet_encryptData_0x43};

using legacy_repeat::historyId;

// The requests of the command table that have an answer of their own, the reader's message under the request's ID
// plus one, and whether it comes in numbered parts. The table's other requests have none: the host's answers to
// the reader's own requests (0x04, 0x06, 0x0A, 0x0C, 0x12, 0x1C, 0x24, 0x44, 0x80), cancels and the power off
// (answered by the acknowledgement alone), the starts of a flow whose messages come when the card holder acts
// (0x70, 0x72, 0x7A, 0x7C, 0x86, 0xFA), block transfers answered block by block (0x42, 0x68, 0x90), the start-up
// and init handshake (0x50, 0x55), printing and keypad amount entry (0x52, 0x5C, 0x5E).
constexpr std::array<legacy_repeat::AnswerRow, 14> kAnswers{{
    {0x08, 0x09, false},  // device information
    {0x26, 0x27, false},  // ICC power on
    {0x28, 0x29, false},  // ICC power off
    {0x2C, 0x2D, true},   // EMV card data
    {0x46, 0x47, false},  // update a terminal setting
    {0x48, 0x49, false},  // read a terminal setting
    {0x64, 0x65, true},  // a CA key's detail
    {0x66, 0x67, false},  // a CA key's location
    {0x6A, 0x6B, true},  // the EMV report list
    {0x6C, 0x6D, true},   // an EMV report
    {0x6E, 0x6F, true},   // the CA key list
    {0x78, 0x79, true},   // an APDU
    {0xA0, 0xA1, false},  // key exchange
    {0xA2, 0xA3, false},  // session key with data
}};

}  // namespace

// --- Gate and queueing ----------------------------------------------------------------------------------------------

bool ZazEvezov3_PPOldProtocl_MainController::isPassedCheckingBeforeSendCommand(const std::string& cmdName) {
  ensureInitialised();
  if (channel().isReleasedAudioResource()) initAllObject();
  if (ZazEvezov3_CommModeController::sharedController().isBTv4Mode() && channel().isCBCentralManagerStatePoweredOff()) {
    deliver("onDadiDar0RequestEnableBluetoothInSettings", [](Delegate& d) { d.onDadiDar0RequestEnableBluetoothInSettings(); });
    return false;
  }
  if (!ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName)) {
    {
      platform::MutexLock g(lock_);
      record().currCmdName.clear();
    }
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: Err_URCID_1");
    return false;
  }
  stopTimerInAllThread();
  updateHVProjectSettings();
  return true;
}

bool ZazEvezov3_PPOldProtocl_MainController::sendCommand(const std::string& cmdName, const Bytes& payload,
                                                         bool clearHistory) {
  if (!isPassedCheckingBeforeSendCommand(cmdName)) return false;
  if (clearHistory) channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.currCmdName = cmdName;
    r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName).value_or(0);
    r.currCmdData = payload;
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
  return true;
}

void ZazEvezov3_PPOldProtocl_MainController::GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) {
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
  const bool btv4 = ZazEvezov3_CommModeController::sharedController().isBTv4Mode();
  const double delay = btv4 ? (isResend ? 0.05 : 0.0) : 0.12;
  postTo(kCH3_SendAndDecodeThread, [this, isResend, seq, generation, delay] {
    performAfter(isResend ? kResend : kFirstSend, delay,
                 [this, isResend, seq, generation] { generateCommandNow(isResend, seq, generation); });
  });
}

void ZazEvezov3_PPOldProtocl_MainController::generateCommandNow(bool isResend, uint64_t commandSeq,
                                                                uint64_t timerGeneration) {
  uint8_t id = 0;
  Bytes data;
  std::string name;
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
    name = record().currCmdName;
    if (!stale && id != 0) line_.sent(id);
    if (!stale && id != 0) {
      if (!isResend) answers_.commandLoaded(legacy_repeat::answerOfRequest(kAnswers, id));
      answers_.sent(platform::now(), line);
    }
  }
  if (!stale && id != 0) {
    handleWaitingForResultCmd(isResend);
    sendFrame(id, isResend, data, name, false);
  }
  // Counted down only now, so that no one sees the command sent but its timer not yet armed.
  platform::MutexLock g(lock_);
  pendingSends_ = std::max(0, pendingSends_ - 1);
}

void ZazEvezov3_PPOldProtocl_MainController::sendFrame(uint8_t id, bool isResend, const Bytes& data,
                                                       const std::string& name, bool isAck) {
  auto& mode = ZazEvezov3_CommModeController::sharedController();
  auto& c = channel();
  if (mode.isBTv2Mode()) {
    c.sendBTv2Data_OldCmdFormat({{"cCmdID", static_cast<int>(id)},
                                 {"isResend", isResend},
                                 {"BT2ChannelBlockSize", -1},
                                 {"sendNextBlockDelay", -1.0},
                                 {"data", data}});
    return;
  }
  if (mode.isBTv4Mode() || mode.isUsbMode()) {
    Bytes payload = data;
    Dictionary options;
    if (!isAck) {
      auto& session = ZazEvezov3_PPOldProtocl_SessionPort::current();
      if (!session.getCurrentSessionToken("GenerateCommand_PP0:").empty()) {
        payload = session.getEncryptedCommandData_OldFormat(payload);
        options["isEnabledChannelEncryption"] = true;
      }
    }
    if (mode.isBTv4Mode()) {
      const bool withResponse = isAck || name != kCmdSet_OTA_0x90 || !c.isFoundCharacteristic_SendDataWithoutResponse();
      c.sendBTv4Data(id, isResend, payload, 0, withResponse, isAck ? nullptr : &options);
    } else {
      c.sendUsbData(id, isResend, payload, 0, false, isAck ? nullptr : &options);
    }
    return;
  }
  c.GenerateCommand(id, isResend, data);
}

// The first send of a command arms its timer. (An acknowledgement sent between queueing and sending used to
// skip the timer, so commands sent by the decoder itself waited for ever; every command but the forced
// disconnect now waits with a timer.)
void ZazEvezov3_PPOldProtocl_MainController::handleWaitingForResultCmd(bool isResend) {
  std::string name;
  {
    platform::MutexLock g(lock_);
    record().isJustSendAck = false;
    name = record().currCmdName;
  }
  if (name == kCmdSet_ForceDisconnectBT_0x60 || isResend) return;
  double wait = 1.0 + channel().getSignalPlayingTime();
  int resends = 7;
  for (const auto& row : kWaitTable) {
    if (std::any_of(row.names.begin(), row.names.end(), [&](const char* n) { return n && name == n; })) {
      wait = row.seconds + (row.plusPlayingTime ? channel().getSignalPlayingTime() : 0.0);
      resends = row.resends;
      break;
    }
  }
  armTimer(resends, wait, true);
  if (name == kCmdSet_PowerOff_0x34) {
    reportState("PP0_handleWaitingForResultCmd", 1);
  } else if (name == kCmdSet_StartPrintingMode_0x52 || name == kCmdSet_PrintCommand_0x5E) {
    reportState("PP0_handleWaitingForResultCmd", 3);
  } else {
    reportState("PP0_handleWaitingForResultCmd", 2);
  }
}

// --- Timer ---------------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::armTimer(int maxResendCount, double maxSecondToWait, bool forSentCommand) {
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
    if (forSentCommand) awaitingAnswer_ = true;
  }
  postTo(kCH3_TimerThread, [this, generation, maxSecondToWait] {
    platform::RunLoop::current().cancel({this, kCheckTimeout});
    platform::RunLoop::current().postAfter(platform::fromSeconds(maxSecondToWait),
                                           [this, generation] { timerCheck(generation); }, {this, kCheckTimeout});
  });
}

void ZazEvezov3_PPOldProtocl_MainController::startResultWaitTimer(double seconds) { armTimer(0, seconds, false); }

void ZazEvezov3_PPOldProtocl_MainController::timerCheck(uint64_t generation) {
  enum class Next { Nothing, Rearm, Resend, Timeout } next = Next::Nothing;
  double again = 0;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    auto& t = r.timerInfoDict;
    if (generation != timerGeneration_ || !timerArmed_ || !t.TimerDict_maxSecondToWait || !t.TimerDict_TimerStartTime)
      return;  // stale: stopped or replaced since
    const double wait = *t.TimerDict_maxSecondToWait;
    const double elapsed = platform::toSeconds(platform::now() - *t.TimerDict_TimerStartTime);
    if (elapsed <= wait) {
      next = Next::Rearm;
      again = std::max(wait - elapsed, kMinimumRearm);
    } else if (r.resentCmdCount >= t.TimerDict_maxResendCount) {
      t.clear();
      r.resentCmdCount = 0;
      timerArmed_ = false;
      awaitingAnswer_ = false;
      next = Next::Timeout;
    } else {
      ++r.resentCmdCount;
      next = Next::Resend;
      again = wait;
    }
  }
  if (next == Next::Timeout) {
    stopTimerInAllThread();
    handleTimeout();
    return;
  }
  if (next == Next::Resend) GenerateCommandUsingTempDataWithIsResendStatus(true);
  platform::RunLoop::current().postAfter(platform::fromSeconds(again), [this, generation] { timerCheck(generation); },
                                         {this, kCheckTimeout});
}

void ZazEvezov3_PPOldProtocl_MainController::stopTimerInAllThread() {
  {
    platform::MutexLock g(lock_);
    record().resentCmdCount = 0;
    ++timerGeneration_;
    timerArmed_ = false;
  }
  postTo(kCH3_TimerThread, [this] { platform::RunLoop::current().cancel({this, kCheckTimeout}); });
}

bool ZazEvezov3_PPOldProtocl_MainController::isTimerArmed() const {
  platform::MutexLock g(lock_);
  return timerArmed_;
}

std::size_t ZazEvezov3_PPOldProtocl_MainController::answersOwedToCurrentCommand() const {
  platform::MutexLock g(lock_);
  return answers_.owedToCurrent();
}

bool ZazEvezov3_PPOldProtocl_MainController::isCommandWaitingWithoutTimer() const {
  platform::MutexLock g(lock_);
  return awaitingAnswer_ && !timerArmed_ && pendingSends_ == 0;
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onWaitingForCard() {
  reportState("performSelector_onWaitingForCard", 1);
  int timeout = 120;
  {
    platform::MutexLock g(lock_);
    timeout = record().tempCheckCardTimeout;
  }
  armTimer(0, static_cast<double>(timeout) + 10.0, false);
}

void ZazEvezov3_PPOldProtocl_MainController::handleTimeout() {
  std::string name;
  {
    platform::MutexLock g(lock_);
    name = record().currCmdName;
    answers_.gaveUp();
  }
  ResetTimerAndResetTempData();
  if (name == kCmdSet_Init_0x50) {
    reportState("handleTimeout", 1);
    platform::MutexLock g(lock_);
    record().unifiedDeviceInfoDict["commandFormat"] = "0";
    record().unifiedDeviceInfoDict["productName"] = "DadiDar0";
  } else if (name == kCmdSet_PowerOff_0x34) {
    if (ZazEvezov3_CommModeController::sharedController().isBTv4Mode()) channel().disconnectBT4_CH();
  } else if (name == kCmdSet_StartUp_0x55) {
    {
      platform::MutexLock g(lock_);
      record().connectRetryCountBTv4 = 0;
    }
    reportError(70, "ZazEvezov3_GlobalEnum_ErrorType_BTv4FailToStart: Startup command no response");
  } else if (name == kCmdSet_CancelCheckCard_0x7E) {
    deliver("onDadiDar0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onDadiDar0ReturnCancelCheckCardResult(false); });
  } else if (name == kCmdSet_CancelGetPhoneNumber_0x74) {
    deliver("onDadiDar0ReturnPhoneNumber:phoneNumber:", [](Delegate& d) { d.onDadiDar0ReturnPhoneNumber(228, ""); });
  } else if (name == kCmdSet_PrintCommand_0x5E) {
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - PrinterNoRespond");
  } else if (name == kCmdSet_EnableInputAmount_0x5C) {
    deliver("onDadiDar0ReturnEnableInputAmountResult:", [](Delegate& d) { d.onDadiDar0ReturnEnableInputAmountResult(false); });
  } else if (name == kCmdSet_DisableInputAmount_0x5C) {
    deliver("onDadiDar0ReturnDisableInputAmountResult:", [](Delegate& d) { d.onDadiDar0ReturnDisableInputAmountResult(false); });
  } else if (name == kCmdSet_EnteringPin_0x0A) {
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - Do not receive PIN result.");
  } else if (!name.empty()) {
    if (name == kCmdSet_KeyInjection_0x90) reportState("handleTimeout", 1);
    reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse");
  }
}

// --- Acknowledgements ----------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::sendAck(const Bytes& ack) {
  {
    platform::MutexLock g(lock_);
    record().isJustSendAck = true;
    record().tempAckData = ack;
  }
  // Not keyed: a reset that follows the frame must not swallow its acknowledgement.
  postTo(kCH3_SendAndDecodeThread, [this, ack] {
    platform::RunLoop::current().post([this, ack] {
      {
        platform::MutexLock g(lock_);
        record().isJustSendAck = true;
      }
      sendFrame(kAckId, false, ack, kCmdSet_Ack_0xF1, true);
    });
  });
}

// --- Checks ----------------------------------------------------------------------------------------------------------

bool ZazEvezov3_PPOldProtocl_MainController::isWaitingResultCmdAndReceivedAck() {
  platform::MutexLock g(lock_);
  return record().isReceivedAck && inList(record().currCmdName, kResultAfterAck);
}

bool ZazEvezov3_PPOldProtocl_MainController::isCmdSeparatedIntoPieces(const std::string& cmdName) {
  return inList(cmdName, kSeparatedIntoPieces);
}

// Display messages may well repeat. Numbered and pieced replies are no exception: their numbers tell the frames of
// a long reply apart, and a reply that fits in one frame (1 of 1, or empty) is resent whole like any other.
bool ZazEvezov3_PPOldProtocl_MainController::isReceivedDuplicatedCmd(const std::string& cmdName, uint8_t cResendByte,
                                                                     const Bytes& payload) {
  if (cmdName == kCmdSet_DisplayMessage_0x21) return false;
  const auto id = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName);
  platform::MutexLock g(lock_);
  return id && line_.isRepeat(*id, cResendByte, payload);
}

bool ZazEvezov3_PPOldProtocl_MainController::dropOwedOrResentFrame(uint8_t cmdId, const std::string& cmdName, uint8_t cResendByte,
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
  {
    platform::MutexLock g(lock_);
    if (!legacy_repeat::mustAskAgain(answers_, legacy_repeat::resendRunning(record(), timerArmed_), cmdId)) return true;
  }
  handleWaitingForResultCmd(false);
  return true;
}

void ZazEvezov3_PPOldProtocl_MainController::answerRefused() {
  platform::MutexLock g(lock_);
  answers_.refused();
}

bool ZazEvezov3_PPOldProtocl_MainController::dropStatusOfEndedRequest(uint8_t acked) {
  {
    platform::MutexLock g(lock_);
    if (!answers_.takeStatusOfEnded(legacy_repeat::answerOfRequest(kAnswers, acked), platform::now())) return false;
  }
  platform::Console::logf("Busy status of 0x%02X dropped: its request gave up or was answered", acked);
  return true;
}

bool ZazEvezov3_PPOldProtocl_MainController::isAlreadyCheckCard() {
  const platform::Array history = channel().commandHistory();
  for (std::size_t i = 0; i + 1 < history.size(); ++i) {
    const int id = historyId(history[i]);
    if ((id == 0x7A || id == 0x86 || id == 0xFA) && historyId(history[i + 1]) == kAckId) return true;
  }
  return false;
}

bool ZazEvezov3_PPOldProtocl_MainController::isReceivedIncorrectCmd(const std::string& cmdName) {
  if (cmdName == kCmdSet_Ack_0xF1 || cmdName == kCmdSet_GetDeviceInfo_0x09) return false;
  return !isAlreadyCheckCard();
}

}  // namespace drennik
