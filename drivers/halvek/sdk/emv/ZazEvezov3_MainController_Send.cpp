// The send path: the admission gate, block split, send counts, transport choice, the time-out timer and the
// acknowledgements the host sends.
#include <cmath>
#include <mutex>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_CommandBuilder.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
constexpr const char* kInitFlag = "kZazEvezov3_AfterRec0x66AndSent0x50_Waiting0x51or0x5001";
constexpr int kFirstSendCount = 4;
constexpr double kDefaultWait = 2.0;  // seconds a command waits for its answer unless its own wait differs

int64_t dictInt(const platform::Dictionary& d, std::string_view key, int64_t fallback = 0) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return fallback;
  if (auto i = v->asInteger()) return *i;
  if (auto b = v->asBool()) return *b ? 1 : 0;
  return fallback;
}
}  // namespace

bool ZazEvezov3_MainController::isAudioMode() const { return mode().isAudioMode(); }

// ---------------------------------------------------------------------------------------------------------------
// Admission

bool ZazEvezov3_MainController::isAllowToSendCommand(int cmdEnum, const std::string& functionName,
                                                     const Dictionary* functionInputDict) {
  ZAZ_ON_OWNER_RETURN(bool, isAllowToSendCommand(cmdEnum, functionName, functionInputDict));
  if (channel().isReleasedAudioResource()) initAllObject();

  // A print-only printer takes raw printer bytes only (sendBT2DataWithoutCommandProtocol), never a command.
  if (ZazEvezov3_PrinterUtility::isDuroveZudevAdi()) {
    TriggerCallback_onError(61, "ErrorType_CommandNotAvailable (RozizeRedid 01)");
    return false;
  }

  if (!ZazEvezov3_CommModeController::sharedController().isPassCommModeChecking_isValidCommMode()) return false;

  if (!channel().isConnectedBTv2Device() && functionName != "sendStartUpCommand") {
    bool refuse = false;
    {
      const platform::Value* flag = platform::lookup(initFlags_, kInitFlag);
      refuse = objCmdQueue.currSentCmdName == zaz3::kCmd_StartUp || (flag != nullptr && flag->asBool().value_or(false));
    }
    if (refuse) {
      TriggerCallback_onError(zaz3::kErrorType_CommLinkUninitialized, "ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed.");
      return false;
    }
  }

  const bool alwaysAllowed = cmdEnum == zaz3::kCmd_StartUp || cmdEnum == zaz3::kCmd_SpocCommand ||
                             cmdEnum == zaz3::kCmd_Heartbeat ||
                             (cmdEnum == zaz3::kCmd_Init0x50 && tmp().currDeviceInfoType != zaz3::kDeviceInfoType_Audio);
  const int state = state_.load();
  // A command whose first send is still queued is under way too: admitting another would stop its timer, which
  // cancels that send, and the command would never go out nor end. Init goes out without a wait of its own, only
  // its time-out running: while that runs, init and the call deferred behind it are under way.
  const bool initUnderWay = objCmdQueue.currSentCmdName == static_cast<uint64_t>(zaz3::kCmd_Init0x50) &&
                            (tmp().exchange.isCommandUnderWay() || tmp().exchange.armed());
  const bool underWay = state == kState_WaitingForResponse ||
                        (state == kState_Idle && (tmp().exchange.isCommandUnderWay() || initUnderWay));
  // Refused before any deferral behind init: a command asked while init (and the call waiting for it) is under way
  // would take the waiting call's place and start init again, and neither call would ever end.
  if (!alwaysAllowed && underWay && cmdEnum != zaz3::kCmd_SendPrintData) {
    TriggerCallback_onError(zaz3::kErrorType_IllegalStateException, "ErrorType_IllegalStateException");
    return false;
  }

  // A call replayed after init goes out even when the reader named no product: deferring it again would start
  // init after init for as long as the reader answers.
  if (cmdEnum != zaz3::kCmd_StartUp && cmdEnum != zaz3::kCmd_Init0x50 && isUnknownProduct() &&
      !isReplayingAfterInit_) {
    {
      objCmdQueue.CmdNameAfterInitCmd = static_cast<uint64_t>(cmdEnum);
      tmp().currDeviceInfoDictionary[zaz3::kWrapper_FunctionName] = functionName;
      // The deferred call replays with its own input: an earlier call's input never stays behind.
      if (functionInputDict != nullptr && !functionInputDict->empty()) {
        tmp().currDeviceInfoDictionary["kZazEvezov3_CmdDataDictAfterInitCmd"] = *functionInputDict;
      } else {
        tmp().currDeviceInfoDictionary.erase("kZazEvezov3_CmdDataDictAfterInitCmd");
      }
    }
    init0x50(true, "init0x50 Unknown Product 3");
    return false;
  }

  if (auto hooks = bridgeHooks()) {
    if (!hooks->Spoc_isValidExecPermission(cmdEnum, functionName, functionInputDict)) return false;
  }

  if (!alwaysAllowed && state == kState_CommLinkUninitialized) {
    if (auto hooks = bridgeHooks()) {
      hooks->stopOtaImmediately();
      hooks->reportHVDeviceCommandError(zaz3::kCommandError_CommLinkUninitialized, "CommLinkUninitialized (02)");
    }
    TriggerCallback_onError(zaz3::kErrorType_CommLinkUninitialized, "ErrorType_CommLinkUninitialized");
    return false;
  }
  stopTimerInAllThread();
  updateHVProjectSettings();
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Loading and splitting

void ZazEvezov3_MainController::setOutCommandDictionary(int cmdEnum, const Bytes& cmdData) {
  ZAZ_ON_OWNER(setOutCommandDictionary(cmdEnum, cmdData));
  objCmdQueue.currSentCmdName = static_cast<uint64_t>(cmdEnum);
  // The reader answers the init handshake and a transaction's start itself, at once; the rest in turn.
  tmp().exchange.commandLoaded(ZazEvezov3_FormatProtocol::getReplyIDByCmdEnum(cmdEnum),
                               cmdEnum == zaz3::kCmd_Init0x50 || cmdEnum == zaz3::kCmd_StartEmvWithData);
  const ZazEvezov3_OutFrame loaded = detail::commandFrame(cmdEnum, cmdData);
  tmp().outCommand.frame.apiCommandID = loaded.apiCommandID;
  tmp().outCommand.frame.apiCommandData = loaded.apiCommandData;
}

void ZazEvezov3_MainController::clearTempCommandDataAndDictionary() {
  ZAZ_ON_OWNER(clearTempCommandDataAndDictionary());
  tmp().allReceivedDataDict.clear();
  tmp().outCommand.clear();
}

int ZazEvezov3_MainController::getCommCmdBlockSizeFromInitResult() {
  ZAZ_ON_OWNER_RETURN(int, getCommCmdBlockSizeFromInitResult());
  int64_t readerSize = 0;
  {
    readerSize = dictInt(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize", 0);
  }
  // A reader size that leaves no room for the 5 bytes of block framing counts as not given.
  if (readerSize > 5) return static_cast<int>(readerSize - 5);
  if (mode().isBTv2Mode() || mode().isBTv4Mode()) return 213;
  return -5;  // audio jack and USB: never split
}

void ZazEvezov3_MainController::generateCommandBlock() {
  ZAZ_ON_OWNER(generateCommandBlock());
  int cmd = 0;
  {
    cmd = static_cast<int>(objCmdQueue.currSentCmdName);
  }
  if (cmd != zaz3::kCmd_StartUp && cmd != zaz3::kCmd_Init0x50) {
    const std::string token = ZazEvezov3_SessionTokenUtility::sharedInstance().getCurrentSessionToken("generateCommandBlock");
    auto& frame = tmp().outCommand.frame;
    frame.isEnabledChannelEncryption = !token.empty();
    frame.sessionToken = token;
    const int blockSize = getCommCmdBlockSizeFromInitResult();
    // The channel payload is the command's data plus its identifier, status, length and CRC-8, and at most one
    // DES block of PKCS#7 padding when encrypted: a command with that much room in a block goes whole, and its
    // channel payload need not be built twice.
    constexpr std::size_t kCommandFraming = 2 + 1 + 2 + 1, kMaxPadding = 8;
    if (blockSize <= 0 || frame.apiCommandData.size() + kCommandFraming + kMaxPadding <= static_cast<std::size_t>(blockSize)) {
      sendCommandWithIsResendFlag(false, false, true, std::nullopt);
      return;
    }
    const Dictionary channelData = channel().getChannelData_C11(frame.channelDictionary());
    const platform::Value* bytes = platform::lookup(channelData, "channelData");
    const Bytes payload = (bytes != nullptr && bytes->isBytes()) ? *bytes->bytesValue() : Bytes{};
    if (const auto maxBlock = detail::maxBlockIndexFor(payload.size(), blockSize)) {
      tmp().outCommand.wholePayload = payload;
      tmp().outCommand.frame.maxBlockIndex = *maxBlock;
      generateCommandBlockWithBlockIndex(0);
      return;
    }
  }
  sendCommandWithIsResendFlag(false, false, true, std::nullopt);
}

void ZazEvezov3_MainController::generateCommandBlockWithBlockIndex(int blockIndex) {
  ZAZ_ON_OWNER(generateCommandBlockWithBlockIndex(blockIndex));
  const int blockSize = getCommCmdBlockSizeFromInitResult();
  {
    auto& out = tmp().outCommand;
    // The reader names the block; one outside the command, or a command that was never split, is not sent.
    auto block = detail::commandBlock(out, blockIndex, blockSize);
    if (!block) return;
    out.frame.currentBlockIndex = blockIndex;
    out.frame.apiCommandData = std::move(*block);
  }
  sendCommandWithIsResendFlag(false, false, true, std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------------
// One send

void ZazEvezov3_MainController::sendCommandWithIsResendFlag(bool isResend, bool isDecreaseTotalRemainingSendCount,
                                                           bool isStartNewTimer,
                                                           const std::optional<std::string>& NACKMessage) {
  ZAZ_POST_TO_OWNER(sendCommandWithIsResendFlag(isResend, isDecreaseTotalRemainingSendCount, isStartNewTimer, NACKMessage));
  int cmd = 0;
  {
    if (isDecreaseTotalRemainingSendCount) tmp().totalRemainingSendCount -= 1;
    if (!isResend) tmp().totalRemainingSendCount = kFirstSendCount;
    cmd = static_cast<int>(objCmdQueue.currSentCmdName);
    if (tmp().totalRemainingSendCount >= 1) {
      tmp().outCommand.frame.isResend = isResend;
      tmp().outCommand.isStartNewTimer = isStartNewTimer;
      tmp().outCommand.frame.isAudioCommand = isAudioMode();
      // Queued behind the work under way; a timer stop before it runs cancels it with the exchange.
      tmp().exchange.queueSend();
      publishState();
      if (const auto loop = channel().sendAndDecodeRunLoop()) {
        postToLoop(*loop, "sendCommandInCurrentCommChannel", 0, [this] { sendCommandInCurrentCommChannel(); });
      } else {
        channel().addToThread("sendAndDecodeThread", [this] { sendCommandInCurrentCommChannel(); });
      }
      return;
    }
  }
  // The command gives up: it takes no answer any more, and a late one is dropped.
  tmp().exchange.commandTimedOut(platform::now(), platform::fromSeconds(scaled(kDefaultWait)));
  if (cmd == zaz3::kCmd_ForceDisconnectBT) return;  // a forced disconnect that got no answer ends quietly
  updateControllerState("sendCommandWithIsResendFlag", kState_Idle);
  platform::Console::log("No more resend");
  ResetTimerAndResetTempData(false);
  stopTimerInAllThread();
  TriggerCallback_onError(zaz3::kErrorType_CommError, NACKMessage ? "ErrorType_CommError - DeviceNoResponse (" + *NACKMessage + ")"
                                          : std::string("ErrorType_CommError - DeviceNoResponse (RS)"));
}

void ZazEvezov3_MainController::handleWaitingForResultCmd() {
  ZAZ_ON_OWNER(handleWaitingForResultCmd());
  const int cmd = static_cast<int>(objCmdQueue.currSentCmdName);
  addCommandHistory_Sent(cmd);
  // Init waits only as the audio device-here probe; a CA key list is read without waiting; the legacy
  // generations keep their own exchange.
  bool waits = tmp().currApiCore == "ZazEvezov" && cmd != zaz3::kCmd_GetCAPKList;
  if (cmd == zaz3::kCmd_Init0x50) waits = tmp().currDeviceInfoType == zaz3::kDeviceInfoType_Audio;
  const bool printing = waits && cmd == zaz3::kCmd_StartPrinting;
  const int before = state_.load();
  tmp().exchange.sent(waits, printing);
  publishState();
  if (tmp().isStateChangeDebugLogEnabled && state_.load() != before) {
    platform::Console::logf("🔄State change from \"%s\" to \"%s\", callFrom: %s", getControllerStateString(before).c_str(),
                            getControllerStateString(state_.load()).c_str(), "handleWaitingForResultCmd");
  }
}

void ZazEvezov3_MainController::sendCommandInCurrentCommChannel() {
  ZAZ_ON_OWNER(sendCommandInCurrentCommChannel());
  int cmd = 0;
  bool isResend = false;
  bool isStartNewTimer = false;
  bool deviceHereProbe = false;
  {
    cmd = static_cast<int>(objCmdQueue.currSentCmdName);
    deviceHereProbe = objCmdQueue.CmdNameAfterInitCmd == zaz3::kCmd_IsDeviceHere;
    if (deviceHereProbe) tmp().totalRemainingSendCount = 0;
  }
  if (deviceHereProbe) {
    // The device-here probe: two tones instead of a command.
    startNewTimer(1.9, 0, false, "sendCommandInCurrentCommChannel - IsDeviceHere_Freq");
    handleWaitingForResultCmd();
    channel().GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
    return;
  }
  {
    isResend = tmp().outCommand.frame.isResend;
    const std::string& id = tmp().outCommand.frame.apiCommandID;
    if (isResend) {
      platform::Console::logf("------ ❗️Did Resend %s (getDeviceInfoType: %d)------", id.c_str(),
                              static_cast<int>(tmp().currDeviceInfoType));
      if (cmd != zaz3::kCmd_SpocOTA && tmp().currDeviceInfoType != 4) tmp().isDeviceRequireLowOutputFreq = true;
    } else {
      platform::Console::logf("------ 🍄 1st Send %s ------", id.c_str());
    }
  }
  if (isAudioMode()) {
    int frequency = 3000;
    bool lowFreq = false;
    {
      lowFreq = tmp().isDeviceRequireLowOutputFreq;
    }
    if (cmd == zaz3::kCmd_Init0x50) {
      platform::Console::log("*** 📢Set to send 3k (0x50 always 3k) ***");
    } else if (channel().receivedFrequency() == 7350) {
      if (lowFreq) {
        platform::Console::log("*** 📢Set to send 3k (01) ***");
      } else {
        frequency = 11025;
        platform::Console::log("*** 📢Set to send 11k (02) ***");
      }
    } else {
      platform::Console::log("*** 📢Set to send 3k (02) ***");
    }
    const std::string machine = CH3_UtilityController::deviceInfo().machineIdentifier;
    if (machine == "iPad6,3" || machine == "iPad6,4") {
      frequency = 3000;
      platform::Console::log("*** 📢Always send 3k (iPad Pro 9.7 inch) ***");
    }
    channel().setOutputFrequency(frequency);
  }
  {
    const platform::Value* logFlag =
        platform::lookup(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_IsLogChannelCommand");
    tmp().outCommand.frame.isLogChannelCommand = logFlag != nullptr ? logFlag->asBool().value_or(true) : true;
    isStartNewTimer = tmp().outCommand.isStartNewTimer;
  }
  if (isStartNewTimer) startCommandTimeoutTimer(cmd);
  // The command waits for its reply only once its time-out runs.
  handleWaitingForResultCmd();

  auto& frame = tmp().outCommand.frame;
  // A whole command (or its last block) on the line owes one answer; earlier blocks are answered by the reader's
  // channel acknowledgement.
  if (frame.currentBlockIndex >= frame.maxBlockIndex) tmp().exchange.commandSent(platform::now(), isAudioMode());
  const Bytes payload = frame.apiCommandData;
  if (mode().isBTv2Mode()) {
    if (cmd == zaz3::kCmd_Init0x50) {
      channel().sendBTv2Data_OldCmdFormat({{"cCmdID", 0x50},
                                           {"isResend", false},
                                           {"BT2ChannelBlockSize", -1},
                                           {"sendNextBlockDelay", -1.0},
                                           {"data", payload}});
    } else {
      Dictionary out = frame.channelDictionary();
      out["BT2ChannelBlockSize"] = 218;
      out["sendNextBlockDelay"] = -1.0;
      channel().sendBTv2Data(out);
    }
  } else if (mode().isBTv4Mode()) {
    bool withResponse = !(cmd == zaz3::kCmd_SpocOTA || cmd == zaz3::kCmd_NoOperation || cmd == zaz3::kCmd_SendPrintData) ||
                        cmd == zaz3::kCmd_Init0x50;
    // This reader chipset drops writes that follow each other too closely on an iPad Pro.
    double writeDelay = ZazEvezov3_DeviceCommands::sharedInstance().is501TaviroAndIpadPro() ? 0.015 : 0.0;
    int writeSize = 100;
    {
      const auto& ble = tmp().BLEAutoConfigDictionary;
      if (platform::boolFor(ble, "kZazEvezov3_BLEAutoConfigDictionary_IsStarted").value_or(false)) {
        withResponse = platform::boolFor(ble, "kZazEvezov3_BLEAutoConfigDictionary_IsRunning").value_or(false)
                           ? false
                           : !platform::boolFor(ble, "kZazEvezov3_BLEAutoConfigDictionary_IsWithoutResponseWorking")
                                  .value_or(false);
      }
      if (cmd != zaz3::kCmd_StartUp && cmd != zaz3::kCmd_Init0x50) {
        writeSize = static_cast<int>(
            dictInt(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_CommChannelBlockSize", 100));
        if (writeSize <= 0) writeSize = 100;
      }
      frame.writeValueDelay = writeDelay;
      frame.isWithResponse = withResponse;
      tmp().outCmdDictionary["writeValueDelay"] = writeDelay;
      tmp().outCmdDictionary["isWithResponse"] = withResponse;
    }
    if (cmd == zaz3::kCmd_Init0x50) {
      channel().sendBTv4Data(0x50, false, payload, 0, true, nullptr);
    } else {
      Dictionary out = frame.channelDictionary();
      out["BT4ChannelBlockSize"] = writeSize;
      channel().sendBTv4Data(out);
    }
  } else if (mode().isUsbMode()) {
    channel().sendUsbData(frame.channelDictionary());
  } else {
    if (cmd == zaz3::kCmd_Init0x50) {
      channel().GenerateCommand(0x50, false, getInit0x50Data(false));
    } else {
      Dictionary out = frame.channelDictionary();
      out["isFSK"] = false;
      channel().GenerateAudioCommand(out);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Time-outs

ZazEvezov3_MainController::TimeoutSetting ZazEvezov3_MainController::timeoutSettingForCommand(
    int cmdEnum, const TimeoutContext& c) {
  TimeoutSetting t{c.currentSends, kDefaultWait, false};
  const bool usb = c.commMode == 4;
  const bool audio = c.commMode == 1;
  if ((cmdEnum == zaz3::kCmd_Init0x50 || cmdEnum == zaz3::kCmd_GetDeviceInfo) && c.currDeviceInfoType == 2) {
    t.sends = (c.machineName == "iPhone8,1" || c.machineName == "iPhone8,2") ? 12 : 10;
    t.wait = 0.2;
  } else {
    switch (cmdEnum) {
      case zaz3::kCmd_StartUp: t = {8, 1.0, false}; break;
      case zaz3::kCmd_Init0x50:
        if (usb) {
          t = {10, 1.0, false};
        } else if (c.isRequestingSessionToken) {
          t = {5, 2.0, false};
        } else if (audio) {
          t = {7, 1.0, false};
        } else {
          t = {4, 2.0, false};
        }
        break;
      case zaz3::kCmd_ForceDisconnectBT: t = {2, 0.3, false}; break;
      case zaz3::kCmd_StartEmvWithData: t = {3, 3.0, false}; break;
      case zaz3::kCmd_SpocOTA:
        t.sends = c.otaResendCount.value_or(4);
        t.wait = c.otaResendCount ? c.otaResendTimeout.value_or(2.0) : 6.0;
        break;
      case zaz3::kCmd_SpocCommand: t = {2, 4.0, false}; break;
      case zaz3::kCmd_Heartbeat: return {c.currentSends, 0.0, true};
      case zaz3::kCmd_InjectMasterKey:
      case zaz3::kCmd_InjectSessionKey:
      case zaz3::kCmd_InjectWorkingKey:
      case zaz3::kCmd_InjectMasterKey_SetTSK:
      case zaz3::kCmd_InjectMasterKey_SetTKEK:
      case zaz3::kCmd_InjectMasterKey_SetTCMACK:
      case zaz3::kCmd_InjectMasterKey_InjectKeybundle:
      case zaz3::kCmd_DisableInjectMasterKey:
      case zaz3::kCmd_InjectMasterKey_8044:
      case zaz3::kCmd_UpdateTerminalSetting:
      case zaz3::kCmd_UpdateTerminalSettings:
      case zaz3::kCmd_UpdateGprsSettings:
      case zaz3::kCmd_UpdateWiFiSettings:
      case zaz3::kCmd_GetCAPKList:
      case zaz3::kCmd_GetCAPKDetail:
      case zaz3::kCmd_FindCAPKLocation:
      case zaz3::kCmd_UpdateCAPK:
      case zaz3::kCmd_GetEmvReportList:
      case zaz3::kCmd_GetEmvReport:
      case zaz3::kCmd_KeyExchange: t = {6, 10.0, false}; break;
      case zaz3::kCmd_UpdateAID: t = {1, 180.0, false}; break;
      case zaz3::kCmd_StopNfcDetection: t = {6, 1.5, false}; break;
      case zaz3::kCmd_EnableBluetoothByAudio: t = {12, 1.0, false}; break;
      default: break;
    }
  }
  if (c.isBLEAutoConfigRunning) t = {1, 1.0, false};
  return t;
}

void ZazEvezov3_MainController::startCommandTimeoutTimer(int cmdEnum) {
  ZAZ_ON_OWNER(startCommandTimeoutTimer(cmdEnum));
  TimeoutContext c;
  {
    c.commMode = mode().getCommMode();
    c.currentSends = tmp().totalRemainingSendCount;
    c.currDeviceInfoType = tmp().currDeviceInfoType;
    const platform::Value* requesting = platform::lookup(initFlags_, "kZazEvezov3_init0x51_isRequestingSessionToken");
    c.isRequestingSessionToken = requesting != nullptr && requesting->asBool().value_or(false);
    c.isBLEAutoConfigRunning =
        platform::boolFor(tmp().BLEAutoConfigDictionary, "kZazEvezov3_BLEAutoConfigDictionary_IsRunning").value_or(false);
    c.machineName = CH3_UtilityController::deviceInfo().machineIdentifier;
    if (const platform::Value* v = platform::lookup(tmp().outCmdDictionary, zaz3::kOutCmdKey_OTA_resendCount)) {
      if (auto i = v->asInteger()) c.otaResendCount = static_cast<int>(*i);
    }
    if (const platform::Value* v = platform::lookup(tmp().outCmdDictionary, zaz3::kOutCmdKey_OTA_resendTimeout)) {
      c.otaResendTimeout = v->asDouble();
    }
  }
  const TimeoutSetting t = timeoutSettingForCommand(cmdEnum, c);
  if (t.noTimer) {
    stopTimerInAllThread();
    updateControllerState("startCommandTimeoutTimer", kState_Idle);
    return;
  }
  startNewTimer(t.wait, t.sends, false, "sendCommandInCurrentCommChannel");
}

void ZazEvezov3_MainController::startNewTimer(double seconds, int totalRemainingSendCount, bool isSendNackAfterTimeout,
                                             const std::string& triggerFrom) {
  ZAZ_ON_OWNER(startNewTimer(seconds, totalRemainingSendCount, isSendNackAfterTimeout, triggerFrom));
  const double playing = isAudioMode() ? channel().getSignalPlayingTime() : 0.0;
  tmp().totalRemainingSendCount = totalRemainingSendCount;
  ZazEvezov3_TimerRecord rec;
  rec.TimerDict_TimerStartTime = platform::now();
  rec.TimerDict_maxResendCount = totalRemainingSendCount;
  rec.TimerDict_maxSecondToWait = scaled(seconds) + playing;
  rec.isSendNackAfterTimeout = isSendNackAfterTimeout;
  tmp().exchange.arm(rec);
  publishState();
  Timer_StartTimerWithMaxResendCount();
}

namespace {
constexpr const char* kTimerCheck = "Timer_CheckAndNotifyTimeout";
}  // namespace

void ZazEvezov3_MainController::Timer_StartTimerWithMaxResendCount() {
  // One check at a time: a new timer replaces the pending check of the old one.
  ownerLoop()->cancel({this, kTimerCheck});
  const ZazEvezov3_TimerRecord* rec = tmp().exchange.timer();
  if (rec == nullptr) return;
  postToLoop(*ownerLoop(), kTimerCheck, rec->TimerDict_maxSecondToWait, [this] { Timer_CheckAndNotifyTimeout(); });
}

bool ZazEvezov3_MainController::Timer_isTimeout() {
  const ZazEvezov3_TimerRecord* running = tmp().exchange.timer();
  if (running == nullptr) return false;
  const ZazEvezov3_TimerRecord rec = *running;
  const double wait = rec.TimerDict_maxSecondToWait;
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - rec.TimerDict_TimerStartTime).count();
  const auto waitMs = static_cast<int64_t>(std::llround(wait * 1000.0));
  if (elapsedMs <= waitMs) {
    // Fired at or before the deadline: look again when it has passed, so the command never stays waiting.
    const double remaining = static_cast<double>(waitMs - elapsedMs + 1) / 1000.0;
    postToLoop(*ownerLoop(), kTimerCheck, remaining, [this] { Timer_CheckAndNotifyTimeout(); });
    return false;
  }
  if (tmp().totalRemainingSendCount < 2) {
    tmp().exchange.commandTimedOut(platform::now(), platform::fromSeconds(wait));
    tmp().exchange.stopTimer(0);
    publishState();
    tmp().totalRemainingSendCount = 0;
    restartAudioAfterTimeout();
    return true;
  }
  if (rec.isSendNackAfterTimeout) {
    // Asking again for the missing block uses up a send too, so a silent reader still ends in a time-out.
    tmp().totalRemainingSendCount -= 1;
    const auto& re = tmp().allReceivedDataDict;
    generateChannelAck(6, std::max(std::min(re.currMaxReceivedIndex, re.maxBlockIndex), 0), re.maxBlockIndex,
                       "Timer_isTimeout");
  } else {
    // The resend is queued on this loop; a reply that stops the timer before it runs cancels it too.
    sendCommandWithIsResendFlag(true, true, false, std::nullopt);
  }
  if (tmp().exchange.armed()) postToLoop(*ownerLoop(), kTimerCheck, wait, [this] { Timer_CheckAndNotifyTimeout(); });
  return false;
}

void ZazEvezov3_MainController::Timer_CheckAndNotifyTimeout() {
  if (!Timer_isTimeout()) return;
  stopTimerInAllThread();
  handleOutCmdTimeout();
}

void ZazEvezov3_MainController::Timer_StopTimer() {
  ownerLoop()->cancel({this, kTimerCheck});
  ownerLoop()->cancel({this, "sendCommandInCurrentCommChannel"});
}

void ZazEvezov3_MainController::stopTimerInAllThread() {
  ZAZ_ON_OWNER(stopTimerInAllThread());
  // The check and any send it queued are cancelled on the loop they wait on: nothing of this exchange runs later.
  tmp().exchange.stopTimer(tmp().totalRemainingSendCount);
  publishState();
  Timer_StopTimer();
}

void ZazEvezov3_MainController::restartAudioAfterTimeout() {
  if (!isAudioMode()) return;
  channel().forceResetIsStartedAudioPlayerAndRecorder();
  channel().addToThread("timerThread", [this] { channel().CH3_startAudio(); });
}

// ---------------------------------------------------------------------------------------------------------------
// Acknowledgements

void ZazEvezov3_MainController::generateChannelAck(int channelStatus, int currentBlockIndex, int maxBlockIndex,
                                                  const std::string& triggerFrom) {
  ZAZ_ON_OWNER(generateChannelAck(channelStatus, currentBlockIndex, maxBlockIndex, triggerFrom));
  ZazEvezov3_OutFrame ack;
  ack.currentBlockIndex = currentBlockIndex;
  ack.maxBlockIndex = maxBlockIndex;
  ack.intChannelStatus = channelStatus;
  ack.isAudioCommand = isAudioMode();
  tmp().currAckData = std::move(ack);
  sendAckInCurrCommChannel(true);
}

void ZazEvezov3_MainController::generateResponseAckWithAckName(int ackEnum) {
  ZAZ_ON_OWNER(generateResponseAckWithAckName(ackEnum));
  tmp().outCommand.frame.apiCommandName = ackEnum;
  sendResponseAck(ackEnum, true);
}

void ZazEvezov3_MainController::acknowledgeEventLeavingWait(int ackEnum) {
  ZAZ_ON_OWNER(acknowledgeEventLeavingWait(ackEnum));
  sendResponseAck(ackEnum, false);
}

void ZazEvezov3_MainController::sendResponseAck(int ackEnum, bool endsExchange) {
  const std::string token = ZazEvezov3_SessionTokenUtility::sharedInstance().getCurrentSessionToken("generateResponseAck");
  ZazEvezov3_OutFrame ack;
  ack.apiCommandID = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(ackEnum);
  ack.isAudioCommand = isAudioMode();
  ack.isEnabledChannelEncryption = !token.empty();
  ack.sessionToken = token;
  tmp().currAckData = std::move(ack);
  sendAckInCurrCommChannel(endsExchange);
}

void ZazEvezov3_MainController::sendAckInCurrCommChannel(bool endsExchange) {
  Dictionary ack;
  uint64_t lastSent = 0;
  {
    // An acknowledgement ends the exchange; a NACK asks the reader for a frame again and leaves it waiting, and so
    // does the acknowledgement of a repeated event, which answers no command of ours.
    const int s = state_.load();
    const bool isNack = tmp().currAckData.intChannelStatus != 0;
    if (endsExchange && !isNack && (s == kState_WaitingForResponse || s == kState_Printing)) {
      updateControllerState("sendAckInCurrCommChannel", kState_Idle);
    }
    ack = tmp().currAckData.channelDictionary();
    lastSent = objCmdQueue.currSentCmdName;
  }
  if (mode().isAudioMode()) {
    ack["isFSK"] = false;
    channel().GenerateAudioCommand(ack);
  } else if (mode().isBTv2Mode()) {
    channel().sendBTv2Data(ack);
  } else if (mode().isBTv4Mode()) {
    if (lastSent == zaz3::kCmd_NoOperation || lastSent == zaz3::kCmd_SpocCommand) ack["isWithResponse"] = false;
    channel().sendBTv4Data(ack);
  } else if (mode().isUsbMode()) {
    channel().sendUsbData(ack);
  }
}

}  // namespace drennik
