// The receive path: channel errors, the reader's acknowledgements of the host's blocks, reassembly of multi-block
// replies, and the checks of a whole reply payload (CRC, session decryption, status nibble, battery bits,
// length) before it is decoded. Also the handling of a command whose last send expired.
#include <mutex>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_ReplyFrame.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
using platform::Bytes;
using platform::Dictionary;

constexpr const char* kPreviousChannelData = "kZazEvezov3_outCmdDictionaryKey_PreviousChannelData";
// Marks a validation result whose frame answers a command that has ended: it touches nothing under way.
constexpr const char* kAnswersEndedCommand = "isAnswerToEndedCommand";
// The shortest reply payload: a 2-byte identifier, a status, a 2-byte length and the check byte.
constexpr std::size_t kShortestReplyPayload = 6;
// The channel's refusal of a frame whose length is wrong: the reader sends its frame again.
constexpr int kNackLength = 2;

int dictInt(const Dictionary& d, std::string_view key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return 0;
  if (auto i = v->asInteger()) return static_cast<int>(*i);
  return 0;
}

Bytes dictBytes(const Dictionary& d, std::string_view key) {
  const platform::Value* v = platform::lookup(d, key);
  return (v != nullptr && v->isBytes()) ? *v->bytesValue() : Bytes{};
}

std::string hex4(uint8_t a, uint8_t b) {
  const uint8_t id[2] = {a, b};
  return platform::toHex(id);
}

Dictionary stopAction() { return {{"ApiCmdValidationError", "ApiCmdValidationError_StopAction"}}; }
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Small readers of a frame

Dictionary ZazEvezov3_MainController::decodeChannelPayload(const Bytes& payload) {
  CH3_ByteReader r(payload);
  const auto a = r.u8();
  const auto b = r.u8();
  const auto status = r.u8();
  const auto length = r.u16be();
  if (!a || !b || !status || !length) return {};
  std::string data;
  if (auto bytes = r.take(*length)) data = platform::toHex(*bytes);
  return {{"commandID", hex4(*a, *b)},
          {"commandStatus", static_cast<int>(*status & 0x0F)},
          {"commandLength", static_cast<int>(*length)},
          {"commandDataString", data}};
}

std::string ZazEvezov3_MainController::getCommandIdBeforeReceivedAllBlocks(const Bytes& wholeFrame) {
  if (wholeFrame.size() < 6) return "";
  return hex4(wholeFrame[4], wholeFrame[5]);
}

std::string ZazEvezov3_MainController::getFirstTagIdBeforeReceivedAllBlocks(const Bytes& wholeFrame) {
  if (wholeFrame.size() < 11) return "";
  return hex4(wholeFrame[9], wholeFrame[10]);
}

std::string ZazEvezov3_MainController::getErrorMessage_UnknownStatus(const std::string& /*status*/,
                                                                     const std::string& tagValue) {
  return "Received unknown status (" + tagValue + "), please update API.";
}

std::string ZazEvezov3_MainController::getErrorMessage_MissingMandatoryTag(const std::string& tag) {
  return "Missing command data (" + tag + "), please update API and firmware.";
}

bool ZazEvezov3_MainController::isWaiting0x50Result() {
  ZAZ_ON_OWNER_RETURN(bool, isWaiting0x50Result());
  const uint64_t r = objCmdQueue.currReceivedCmdName;
  return objCmdQueue.currSentCmdName == zaz3::kCmd_Init0x50 && r != zaz3::kCmd_InitResult_5003 &&
         r != zaz3::kCmd_InitResult_5007 && r != zaz3::kCmd_InitResult_5005;
}

void ZazEvezov3_MainController::addCommandHistory_Sent(int cmdEnum) {
  ZAZ_ON_OWNER(addCommandHistory_Sent(cmdEnum));
  tmp().commandHistoryArray_Sent.emplace_back(cmdEnum);
}

void ZazEvezov3_MainController::addCommandHistory_Received(int cmdEnum) {
  ZAZ_ON_OWNER(addCommandHistory_Received(cmdEnum));
  tmp().commandHistoryArray_Received.emplace_back(cmdEnum);
}

void ZazEvezov3_MainController::TriggerCallback_onDetectedLargeTlvData(const Bytes& wholeFrame, int currentBlockIndex) {
  ZAZ_ON_OWNER(TriggerCallback_onDetectedLargeTlvData(wholeFrame, currentBlockIndex));
  if (currentBlockIndex != 0) return;
  const int received = getCommandNameByCommandID(getCommandIdBeforeReceivedAllBlocks(wholeFrame));
  if (received != zaz3::kCmd_OnlineProcessOrBatch) return;
  const std::string tag = getFirstTagIdBeforeReceivedAllBlocks(wholeFrame);
  std::string handler;
  if (tag == "DF3B") handler = "PS_onOnlineProcessDataDetected";
  if (tag == "DF3C") handler = "PS_onBatchDataDetected";
  if (tag == "DF3D") handler = "PS_onReversalDataDetected";
  if (handler.empty()) return;
  {
    if (platform::boolFor(tmp().oneTimeCallbackDict, handler).value_or(false)) return;
    tmp().oneTimeCallbackDict[handler] = true;
  }
  performHandler(handler + ":", {});
}

// ---------------------------------------------------------------------------------------------------------------
// Entry point

void ZazEvezov3_MainController::onEvent(int eventCode) { ZazEvezov3_ConnectionManagement::shared().onEvent(eventCode); }

void ZazEvezov3_MainController::onDataReceived(const Dictionary& dict) {
  ZAZ_POST_TO_OWNER(onDataReceived(dict));
  tmp().exchange.beginFrame();
  handleReceivedFrame(dict);
  resumeHeldWait();
}

void ZazEvezov3_MainController::resumeHeldWait() {
  // Every frame either moves the exchange on or leaves the command waiting on its own deadline.
  const auto held = tmp().exchange.endFrame();
  if (!held) return;
  platform::Console::log("Frame left the command waiting: its time-out timer runs on");
  tmp().totalRemainingSendCount = held->sendsLeft;
  publishState();
  const double remaining = platform::toSeconds(held->waiting.timer.deadline() - platform::now());
  postToLoop(*ownerLoop(), "Timer_CheckAndNotifyTimeout", std::max(remaining, 0.0),
             [this] { Timer_CheckAndNotifyTimeout(); });
}

void ZazEvezov3_MainController::handleReceivedFrame(const Dictionary& dict) {
  if (platform::boolFor(dict, "isSendBT2DataWithoutCommandProtocol").value_or(false)) {
    if (auto* d = delegate(); d != nullptr && d->implementsOnZazEvezovReturnBT2Data()) {
      d->onZazEvezovReturnBT2Data(dictBytes(dict, "BT2Data"));
    }
    return;
  }
  if (platform::lookup(dict, "SwitchAPI_isSwiperCommand") != nullptr) {
    bool probe = false;
    {
      probe = objCmdQueue.CmdNameAfterInitCmd == zaz3::kCmd_IsDeviceHere;
    }
    if (probe) {
      resetZazEvezovController(true);
      {
        if (tmp().currDeviceInfoType == 2) tmp().currDeviceInfoType = 0;
      }
      performHandler("PS_onReturnDeviceHere:",
                     {{zaz3::kWrapper_BoolStatus1, false}, {zaz3::kWrapper_StringData1, "Swiper"}});
    }
    return;
  }
  if (platform::boolFor(dict, "SwitchAPI_isBT0x66StartUpResponse").value_or(false)) {
    setInit0x50Or0x5001Flag(true, "onDataReceived");
    init0x50(false, "init0x50 1");
    return;
  }
  const Bytes channelData = dictBytes(dict, "channelData");
  if (channelData.size() >= 2 && channelData[0] == 0x00 && channelData[1] == 0x10) return;
  if (platform::boolFor(dict, "SwitchAPI_isReceivedOldFirmwareCommand").value_or(false) &&
      ZazEvezov3_ConnectionManagement::shared().onOldFirmwareFrame(
          dict, objCmdQueue.currSentCmdName == zaz3::kCmd_Init0x50)) {
    return;
  }

  uint64_t lastSent = 0;
  {
    lastSent = objCmdQueue.currSentCmdName;
  }
  if (lastSent == zaz3::kCmd_StartUp) updateControllerState("onDataReceived", kState_CommLinkUninitialized);

  const std::string channelError = platform::stringFor(dict, "ChannelValidationError").value_or("");
  if (!channelError.empty()) {
    if (lastSent == zaz3::kCmd_Init0x50) return;
    int nackStatus = 0;
    std::string nackText;
    if (channelError == "ChannelValidationError_Crc") {
      nackStatus = 1;
      nackText = "Ch.Err CRC";
    } else if (channelError == "ChannelValidationError_Length") {
      nackStatus = 2;
      nackText = "Ch.Err Length";
    } else if (channelError == "ChannelValidationError_Format") {
      nackStatus = 2;
      nackText = "Ch.Err Format";
    }
    uint64_t type = 0;
    {
      tmp().outCmdDictionary.erase(kPreviousChannelData);
      type = tmp().currDeviceInfoType;
    }
    // An error we cannot name gets no answer; the command's timer is left running so that the exchange still
    // ends in a resend or a time-out rather than waiting for ever.
    if (nackStatus == 0) return;
    // The reader sends the frame again after the NACK: a command waiting for its reply goes on waiting, with its
    // time-out running, until a good frame or the time-out ends it.
    const bool commandWaits = tmp().exchange.isWaiting();
    if (!commandWaits && !(type == 1 || type == 2 || type == 4 || type == 5)) stopTimerInAllThread();
    generateChannelAck(nackStatus, 0, 0, nackText);
    return;
  }

  const int currentBlockIndex = dictInt(dict, "currentBlockIndex");
  const int maxBlockIndex = dictInt(dict, "maxBlockIndex");
  const int channelStatus = dictInt(dict, "channelStatus");
  const bool isEmpty = channelData.empty() && dictInt(dict, "channelDataLength") == 0;

  if (isEmpty) {
    handleReceivedAckOrNack(dict, channelStatus, currentBlockIndex, maxBlockIndex);
    return;
  }
  if (maxBlockIndex < 1) {
    handleReplyPayload(dict, channelData, currentBlockIndex, maxBlockIndex);
    return;
  }
  stopTimerInAllThread();
  handleDataBlock(dict, channelData, currentBlockIndex, maxBlockIndex);
}

void ZazEvezov3_MainController::reportChannelStatus(int status) {
  scheduleHandler("PS_onReturnChannelStatus:", {{zaz3::kWrapper_IntValue1, status}});
}

void ZazEvezov3_MainController::handleReceivedAckOrNack(const Dictionary& /*dict*/, int status,
                                                        int currentBlockIndex, int maxBlockIndex) {
  // Whether the host's command was split and names the block `index`; the reader's own block numbers are not
  // trusted for that.
  const auto commandHasBlock = [](int index) { return tmp().outCommand.hasBlock(index); };
  if (status == 0) {
    tmp().continuousNackCounter = 0;
    const int ourMax = tmp().outCommand.frame.maxBlockIndex;
    if (currentBlockIndex == ourMax && maxBlockIndex == ourMax) {
      // The reader has the whole command; its reply is still to come, so the command's time-out runs on until
      // the reply stops it (or it ends in the time-out error, as for a silent reader).
      return;
    }
    stopTimerInAllThread();
    if (currentBlockIndex < maxBlockIndex && commandHasBlock(currentBlockIndex + 1)) {
      generateCommandBlockWithBlockIndex(currentBlockIndex + 1);
    } else {
      // The last block (or a block index that is not ours): nothing more to send.
      updateControllerState("onDataReceived - ACK", kState_Idle);
    }
    return;
  }
  // A refusal with no command under way and no time-out running asks for a send of a command that has ended (it
  // gave up, or a reset ended it): resending would end it a second time. A session error is reported whatever.
  if (status != 3 && !tmp().exchange.isCommandUnderWay() && !tmp().exchange.armed()) {
    platform::Console::logf("NACK-%d with no command under way: nothing to send again", status);
    return;
  }
  stopTimerInAllThread();
  // The refusal is the reader's answer to that send; the resend it asks for owes the answer.
  tmp().exchange.sendRefused();
  int nacks = 0;
  {
    nacks = ++tmp().continuousNackCounter;
    if (nacks >= 5) tmp().continuousNackCounter = 0;
  }
  if (nacks >= 5) {
    ResetTimerAndResetTempData(false);
    stopTimerInAllThread();
    TriggerCallback_onError(zaz3::kErrorType_CommError, "ErrorType_CommError - DeviceNoResponse (ERROR N5-" + std::to_string(status) + ")");
    return;
  }
  const std::string nackText = "NACK-" + std::to_string(status);
  switch (status) {
    case 1: {
      auto& counter = tmp().currDeviceInfoDictionary["kZazEvezov3_currDeviceInfoDictionary_CrcErrorCounter"];
      counter = counter.asInteger().value_or(0) + 1;
    }
      sendCommandWithIsResendFlag(true, true, true, nackText);
      break;
    case 2:
    case 4:
      sendCommandWithIsResendFlag(true, true, true, nackText);
      break;
    case 5:
      sendCommandWithIsResendFlag(true, true, true, nackText);
      reportChannelStatus(status);
      break;
    case 3:
      {
        tmp().continuousNackCounter = 0;
      }
      ResetTimerAndResetTempData();
      stopTimerInAllThread();
      scheduleHandler("PS_onSessionError:", {{zaz3::kWrapper_EnumValue1, 254},
                                             {zaz3::kWrapper_StringData1, "Invalid session (E01)."}});
      break;
    case 6:
      // The reader asks for a block again. A block of the command under way is sent afresh; any other index
      // (or an unsplit command) resends what went last, counting down, so the timer keeps watching.
      if (commandHasBlock(currentBlockIndex)) {
        generateCommandBlockWithBlockIndex(currentBlockIndex);
      } else {
        sendCommandWithIsResendFlag(true, true, true, nackText);
      }
      break;
    case 7:
      {
        tmp().continuousNackCounter = 0;
      }
      ResetTimerAndResetTempData();
      stopTimerInAllThread();
      TriggerCallback_onError(zaz3::kErrorType_CommError, "ErrorType_CommError - Communication channel error (7).");
      reportChannelStatus(status);
      break;
    default:
      // A refusal we do not know is still a refusal: the timer was stopped above, so resend (counting down)
      // rather than leave the controller waiting for a reply that will not come.
      sendCommandWithIsResendFlag(true, true, true, nackText);
      break;
  }
}

void ZazEvezov3_MainController::handleDataBlock(const Dictionary& dict, const Bytes& channelData,
                                                int currentBlockIndex, int maxBlockIndex) {
  enum class Verdict { Bad, Duplicate, Accepted, Last } verdict = Verdict::Bad;
  int expected = 0;
  bool collecting = false;  // a reply is being collected, or the host still waits for one
  Bytes joined;
  {
    auto& re = tmp().allReceivedDataDict;
    const bool sane = maxBlockIndex < ZazEvezov3_ReassemblyRecord::kMaxBlocks && currentBlockIndex >= 0 &&
                      currentBlockIndex <= maxBlockIndex;
    // Block 0 starts a reply afresh; a later block has to belong to the reply being collected.
    if (sane && currentBlockIndex == 0) {
      re.clear();
      re.maxBlockIndex = maxBlockIndex;
    }
    expected = re.currMaxReceivedIndex + 1;
    if (!sane || (currentBlockIndex > 0 && (re.empty() || re.maxBlockIndex != maxBlockIndex))) {
      verdict = Verdict::Bad;
      if (re.empty()) expected = 0;
    } else if (currentBlockIndex <= re.currMaxReceivedIndex) {
      verdict = Verdict::Duplicate;
    } else if (currentBlockIndex != expected) {
      verdict = Verdict::Bad;
    } else {
      re.blocks[currentBlockIndex] = channelData;
      re.currMaxReceivedIndex = currentBlockIndex;
      verdict = Verdict::Accepted;
      if (currentBlockIndex == re.maxBlockIndex) {
        verdict = Verdict::Last;
        for (int i = 0; i <= re.maxBlockIndex; ++i) {
          const Bytes& b = re.blocks[i];
          joined.insert(joined.end(), b.begin(), b.end());
        }
        re.clear();
      }
    }
    collecting = !re.empty() || state_.load() == kState_WaitingForResponse;
  }
  switch (verdict) {
    case Verdict::Bad:
      generateChannelAck(6, expected, std::min(maxBlockIndex, ZazEvezov3_ReassemblyRecord::kMaxBlocks - 1),
                         "BlockIndexError");
      // The timer was stopped for this frame; keep waiting for the block asked for. A stray block after the
      // reply was complete starts no wait.
      if (collecting) startNewTimer(2.0, 4, true, "Waiting Next Block");
      return;
    case Verdict::Duplicate:
      generateChannelAck(0, currentBlockIndex, maxBlockIndex, "Received duplicated block");
      if (collecting) startNewTimer(2.0, 4, true, "Waiting Next Block");
      return;
    case Verdict::Accepted:
      generateChannelAck(0, currentBlockIndex, maxBlockIndex, "");
      TriggerCallback_onDetectedLargeTlvData(dictBytes(dict, "wholeReceivedData"), currentBlockIndex);
      startNewTimer(2.0, 4, true, "Waiting Next Block");
      return;
    case Verdict::Last:
      generateChannelAck(0, currentBlockIndex, maxBlockIndex, "");
      handleReplyPayload(dict, joined, currentBlockIndex, maxBlockIndex);
      return;
  }
}

void ZazEvezov3_MainController::handleReplyPayload(const Dictionary& dict, const Bytes& payload, int currentBlockIndex,
                                                   int maxBlockIndex) {
  uint64_t lastSent = 0;
  {
    lastSent = objCmdQueue.currSentCmdName;
  }
  if (lastSent == zaz3::kCmd_ForceDisconnectBT) {
    // The answer to a forced disconnect: the link is being dropped, nothing to decode.
    stopTimerInAllThread();
    updateControllerState("onDataReceived - forced disconnect", kState_Idle);
    return;
  }
  if (payload.size() < kShortestReplyPayload && !isUnknownProduct()) {
    // Too short for any reply, it answers no command: a frame that noise made and that the channel's checks
    // cannot tell from the reader's (a payload of 00 or 00 00 under a right CRC-8). A command waiting refuses it
    // and waits on: the reader sends its frame again. With none waiting it is dropped.
    if (!tmp().exchange.isWaiting()) {
      platform::Console::logf("A reply payload of %zu bytes answers no command: dropped", payload.size());
      return;
    }
    generateChannelAck(kNackLength, currentBlockIndex, maxBlockIndex, "Ch.Err Length");
    return;
  }
  const bool encrypted = platform::boolFor(dict, "isEnabledChannelEncryption").value_or(false);
  Dictionary result = validatePayloadCommand(payload, encrypted);
  const std::string error = platform::stringFor(result, "ApiCmdValidationError").value_or("");
  if (platform::boolFor(result, kAnswersEndedCommand).value_or(false)) return;
  if (error.empty()) {
    result["isResendFromFw"] = platform::boolFor(dict, "isResend").value_or(false);
    // A reader event sent again answers no command of ours: the command under way keeps its wait, its resends
    // and a send queued behind it.
    if (dropRepeatedEvent(result)) return;
    // An answer owed to a command that was answered already answers no command under way: the command keeps its
    // wait, its resends and a send queued behind it.
    if (dropAnswerToAnsweredCommand(platform::stringFor(result, "apiCommandID").value_or(""))) return;
  }
  // The command's reply, or a frame that fails its checks (the reader's error answer), ends the command's wait (a
  // wait the frame's handling does not move on resumes after it). A reader event while a command is under way
  // answers no command and leaves its wait alone.
  const bool eventUnderCommand = error.empty() && isEventUnderCommand(result);
  if (!eventUnderCommand) stopTimerInAllThread();
  if (error.empty()) {
    // A good reply ends the run of refusals: only refusals in a row count towards giving up.
    tmp().continuousNackCounter = 0;
    if (!eventUnderCommand) updateControllerState("onDataReceived", kState_Idle);
    TriggerCallback_onDetectedLargeTlvData(dictBytes(dict, "wholeReceivedData"), currentBlockIndex);
    decodeTlvCommandFormat(result);
    return;
  }
  if (isUnknownProduct()) {
    if (lastSent != zaz3::kCmd_Init0x50) return;
    int counter = 0;
    {
      counter = ++tmp().receivedInvalidCommandCounter;
      if (counter > 4) tmp().receivedInvalidCommandCounter = 0;
    }
    if (counter > 4) {
      resetZazEvezovController(true);
      TriggerCallback_onError(zaz3::kErrorType_CommError, "ErrorType_CommError - DeviceNoResponse (Unknown command format)");
    } else {
      init0x50(false, "init0x50 2");
    }
    return;
  }
  updateControllerState("onDataReceived - " + error, kState_Idle);
  if (error == "ApiCmdValidationError_Length" || error == "ApiCmdValidationError_Crc") {
    TriggerCallback_onError(zaz3::kErrorType_CommError, "ErrorType_CommError - " + error);
  } else if (error == "ApiCmdValidationError_Decrypt") {
    generateChannelAck(3, currentBlockIndex, maxBlockIndex, "ApiCmdErr Decrypt");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Checks of a whole reply payload

namespace {
const char* busyName(const std::string& id) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"0248", "onRequestOnlineProcess/onReturnBatchData/onReturnReversalData/onReturnTransactionResult"},
      {"0228", "onRequestFinalConfirm"},
      {"0212", "onRequestPinEntry"},
      {"020A", "onRequestSelectApplication"},
      {"023E", "onWaitingForCard"},
      {"0240", "onRequestSetAmount"},
      {"820E", "onRequestEnablePinEntry"},
      {"823A", "startGetPhoneNumber"},
      {"8206", "setAmount"},
      {"8202", "enableInputAmount"},
      {"8130", "enableAccountSelection"},
      {"810E", "encryptDataWithSettings"},
      {"8104", "startPinEntry"},
      {"8100", "checkCard"},
  };
  for (const auto& [k, v] : kNames) {
    if (id == k) return v;
  }
  return nullptr;
}

bool contains(std::initializer_list<int> list, int v) {
  for (int x : list) {
    if (x == v) return true;
  }
  return false;
}
bool containsId(std::initializer_list<const char*> list, const std::string& id) {
  for (const char* x : list) {
    if (id == x) return true;
  }
  return false;
}
}  // namespace

Dictionary ZazEvezov3_MainController::validatePayloadCommand(const Bytes& received, bool isEnabledChannelEncryption) {
  ZAZ_ON_OWNER_RETURN(Dictionary, validatePayloadCommand(received, isEnabledChannelEncryption));
  if (received.size() < kShortestReplyPayload) return {{"ApiCmdValidationError", "ApiCmdValidationError_Length"}};
  bool isEqualToPrevious = false;
  {
    const platform::Value* prev = platform::lookup(tmp().outCmdDictionary, kPreviousChannelData);
    isEqualToPrevious = prev != nullptr && prev->isBytes() && *prev->bytesValue() == received;
  }
  Bytes payload = received;
  if (isEnabledChannelEncryption) {
    auto& session = ZazEvezov3_SessionTokenUtility::sharedInstance();
    if (session.getCurrentSessionToken("validatePayloadCommand").empty()) {
      scheduleHandler("PS_onSessionError:", {{zaz3::kWrapper_EnumValue1, 252},
                                             {zaz3::kWrapper_StringData1, "Invalid session (E02)."}});
      return stopAction();
    }
    auto plain = session.getDecryptCommandData_ZazEvezov(received);
    if (!plain) return {{"ApiCmdValidationError", "ApiCmdValidationError_Decrypt"}};
    payload = std::move(*plain);
    if (payload.size() < 6) return {{"ApiCmdValidationError", "ApiCmdValidationError_Length"}};
  }
  if (payload.back() != CH3_crc8(std::span<const uint8_t>(payload).first(payload.size() - 1))) {
    return {{"ApiCmdValidationError", "ApiCmdValidationError_Crc"}};
  }
  {
    // Only a frame that passed its CRC may count as "the previous frame" for spotting repeats.
    tmp().outCmdDictionary[kPreviousChannelData] = received;
  }

  const auto frame = detail::parseReplyFrame(payload);
  if (!frame) return {{"ApiCmdValidationError", "ApiCmdValidationError_Length"}};
  const std::string& id = frame->commandId;
  const uint8_t statusByte = frame->statusByte;
  const int status = frame->status();
  const bool lengthFits = frame->lengthFits;
  const Bytes& data = frame->data;
  // A refusal (busy, not supported, ...) answers a send as a reply does: one owed to a command that was answered or
  // gave up ends nothing, and leaves the command under way waiting. A session error is about the session, whichever
  // send it answers.
  if (status != 0 && status != 15 && status != 10 && tmp().exchange.isOwedToAnswered(id, platform::now())) {
    (void)tmp().exchange.takeReply(id, platform::now());
    platform::Console::logf("🍕 Refusal %d of 0x%s dropped: its command was answered or gave up", status, id.c_str());
    return {{"ApiCmdValidationError", "ApiCmdValidationError_StopAction"}, {kAnswersEndedCommand, true}};
  }

  switch (status) {
    case 0:
    case 15:
      break;
    case 9:
      TriggerCallback_onError(zaz3::kErrorType_HardwareNotSupported, "Hardware not supported.");
      return stopAction();
    case 10:
      if (id == "802A" || id == "002B") break;
      scheduleHandler("PS_onSessionError:", {{zaz3::kWrapper_EnumValue1, 254},
                                             {zaz3::kWrapper_StringData1, "Invalid session (E03)."}});
      return stopAction();
    case 11:
      if (id == "802A" || id == "002B" || id == "829C") break;
      raiseDeviceBusy(data);
      return stopAction();
    case 12:
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput, "ErrorType_InvalidInput: Data value not support");
      return stopAction();
    case 13:
      if (id == "802A" || id == "002B") break;
      if (id == "8CF4" || id == "0CF5") {
        if (auto hooks = bridgeHooks()) hooks->reportHVDeviceCommandError(zaz3::kCommandError_CommandNotAvailable, "CommandNotAvailable");
        TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "Please update HVDevice SDK.");
        break;
      }
      {
        tmp().isWaitingStopNfcDetectionAck = false;
      }
      TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "ErrorType_CommandNotAvailable: Command not available.");
      return stopAction();
    default: {
      if (isUnknownProduct()) return stopAction();
      char text[64];
      std::snprintf(text, sizeof text, "ErrorType_Unknown: Error %02X", status);
      TriggerCallback_onError(zaz3::kErrorType_Unknown, text);
      return stopAction();
    }
  }

  if ((statusByte & 0xC0) != 0) {
    const int receivedEnum = getCommandNameByCommandID(id);
    onPsBatteryAndStatusBits(statusByte, id, receivedEnum);
    if ((statusByte & 0x80) != 0 && !containsId({"5001", "0301", "0005", "030E", "0313", "0314", "0310", "0010"}, id)) {
      return stopAction();
    }
  } else {
    tmp().currDeviceInfoDictionary["kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus"] = 34;
  }

  if (!lengthFits) return {{"ApiCmdValidationError", "ApiCmdValidationError_Length"}};
  return {{"apiCommandID", id}, {"apiCommandData", data}, {"isEqualToPreviousChannelData", isEqualToPrevious}};
}

void ZazEvezov3_MainController::raiseDeviceBusy(const Bytes& data) {
  const Dictionary tlv = CH3_TlvCodec::convertTlvDataToDict(data);
  const std::string busyId = platform::stringFor(tlv, "DF59").value_or("");
  const char* name = busyId.empty() ? nullptr : busyName(busyId);
  TriggerCallback_onError(zaz3::kErrorType_DeviceBusy, name != nullptr ? std::string("Device busy with command or waiting for callback: ") + name
                                              : std::string("Device Busy"));
}

void ZazEvezov3_MainController::onPsBatteryAndStatusBits(uint8_t statusByte, const std::string& id, int receivedEnum) {
  const bool critical = (statusByte & 0x80) != 0;
  const int newState = critical ? 36 : 35;
  bool changed = false;
  bool afterStartEmv = false;
  {
    auto& cache = tmp().currDeviceInfoDictionary;
    const platform::Value* prev = platform::lookup(cache, "kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus");
    const int64_t previous = prev != nullptr ? prev->asInteger().value_or(34) : 34;
    changed = previous != newState;
    cache["kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus"] = newState;
    afterStartEmv =
        platform::boolFor(tmp().outCmdDictionary, "kZazEvezov3_outCmdDictionaryKey_IsAfterStartEmvWithData").value_or(false);
    tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsAfterStartEmvWithData"] = false;
  }
  auto hooks = bridgeHooks();
  if (critical && hooks) hooks->reportHVDeviceCallback(zaz3::kReport_BatteryCritical, {});
  bool raise = false;
  if (critical) {
    raise = !containsId({"0005", "030E", "0313", "0314", "0310", "0010"}, id);
  } else {
    const bool quietReply = contains({zaz3::kCmd_CancelReply,
                                      zaz3::kCmd_WaitingForCard,
                                      zaz3::kCmd_ReaderEvent_0006,
                                      zaz3::kCmd_DisplayText,
                                      zaz3::kCmd_AmountKeyed,
                                      zaz3::kCmd_AmountConfirm,
                                      zaz3::kCmd_RequestSetAmount,
                                      zaz3::kCmd_SetAmountReply,
                                      zaz3::kCmd_RequestTerminalTime,
                                      zaz3::kCmd_SendTerminalTimeReply,
                                      zaz3::kCmd_RequestSelectApplication,
                                      zaz3::kCmd_SelectApplicationReply,
                                      zaz3::kCmd_RequestPinEntry,
                                      zaz3::kCmd_SendPinEntryResultReply,
                                      zaz3::kCmd_StartPinEntryReply,
                                      zaz3::kCmd_PinEntryResult_0106,
                                      zaz3::kCmd_PinEntryResult_0210,
                                      zaz3::kCmd_RequestFinalConfirm,
                                      zaz3::kCmd_SendFinalConfirmResultReply,
                                      zaz3::kCmd_RequestVerifyId,
                                      zaz3::kCmd_SendVerifyIDResultReply,
                                      zaz3::kCmd_OnlineProcessOrBatch,
                                      zaz3::kCmd_SendOnlineProcessResultReply,
                                      zaz3::kCmd_TransactionResult,
                                      zaz3::kCmd_RequestPanConfirm,
                                      zaz3::kCmd_PanConfirmResult},
                                     receivedEnum);
    raise = (changed && !quietReply) || afterStartEmv;
    if (hooks && hooks->Spoc_isSPoCTransactionFlow() && (id == "8CF4" || id == "0CF5")) raise = false;
  }
  if (raise) {
    performHandler("PS_onBatteryLow:",
                   {{zaz3::kWrapper_CallbackName, "onBatteryLow"}, {zaz3::kWrapper_EnumValue1, newState}});
  }
}

// ---------------------------------------------------------------------------------------------------------------
// A command whose last send expired

void ZazEvezov3_MainController::handleOutCmdTimeout() {
  ZAZ_ON_OWNER(handleOutCmdTimeout());
  tmp().clearCurrDeviceInfoDictionary();
  int cmd = 0;
  uint64_t afterInit = 0;
  {
    cmd = static_cast<int>(objCmdQueue.currSentCmdName);
    afterInit = objCmdQueue.CmdNameAfterInitCmd;
  }
  const std::string id = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmd);
  ResetTimerAndResetTempData(false);

  bool autoConfigRunning = false;
  {
    auto& ble = tmp().BLEAutoConfigDictionary;
    autoConfigRunning = platform::boolFor(ble, "kZazEvezov3_BLEAutoConfigDictionary_IsRunning").value_or(false);
    if (autoConfigRunning) {
      ble["kZazEvezov3_BLEAutoConfigDictionary_IsWithoutResponseWorking"] = false;
      ble["kZazEvezov3_BLEAutoConfigDictionary_IsRunning"] = false;
    }
  }
  if (autoConfigRunning) return;
  if (afterInit == zaz3::kCmd_IsDeviceHere) {
    performHandler("PS_onReturnDeviceHere:", {{zaz3::kWrapper_BoolStatus1, false}});
    return;
  }
  switch (cmd) {
    case zaz3::kCmd_None:
    case zaz3::kCmd_ForceDisconnectBT: return;
    case zaz3::kCmd_StartUp:
      // A reader that never answered its start-up is of no use on the link: drop it, then say why.
      if (channel().isConnectedBTv2Device()) {
        channel().disconnectBTv2Device();
        if (isTriggerBTv2Callback_.load()) {
          TriggerCallback_onError(zaz3::kErrorType_BTv2FailToStart, "ErrorType_BTv2FailToStart: Startup command no response");
        } else {
          TriggerCallback_onError(zaz3::kErrorType_BTFailToStart, "ErrorType_BTFailToStart: Startup command no response");
        }
      }
      if (channel().isConnectedBTv4Device()) {
        channel().disconnectBTv4Device();
        updateControllerState("handleOutCmdTimeout", kState_CommLinkUninitialized);
        if (isTriggerBTv4Callback_.load()) {
          TriggerCallback_onError(zaz3::kErrorType_BTv4FailToStart, "ErrorType_BTv4FailToStart: Startup command no response");
        } else {
          TriggerCallback_onError(zaz3::kErrorType_BTFailToStart, "ErrorType_BTFailToStart: Startup command no response");
        }
      }
      return;
    case zaz3::kCmd_Init0x50:
    case zaz3::kCmd_GetDeviceInfo: {
      uint64_t type = 0;
      {
        type = tmp().currDeviceInfoType;
        tmp().currDeviceInfoDOL.clear();
        tmp().currDeviceInfoType = 0;
      }
      if (type == 2) {
        scheduleHandler("PS_onReturnDeviceHere:", {{zaz3::kWrapper_BoolStatus1, false}}, 0);
      }
      if (ZazEvezov3_CommModeController::sharedController().isUsbMode()) {
        ZazEvezov3_CommModeController::sharedController().setCommMode("handleOutCmdTimeout", 0);
        TriggerCallback_onError(zaz3::kErrorType_CommError, "Failed to connect USB device. (InitCmd)");
        return;
      }
      break;
    }
    case zaz3::kCmd_CheckCardWithData:
      performHandler("PS_onReturnCheckCardResult:",
                     {{zaz3::kWrapper_EnumValue1, 39}, {zaz3::kWrapper_DictData, Dictionary{}}});
      return;
    default:
      break;
  }
  if (auto hooks = bridgeHooks()) {
    hooks->stopOtaImmediately();
    hooks->reportHVDeviceCommandError(zaz3::kCommandError_DeviceNoResponse, "DeviceNoResponse");
  }
  TriggerCallback_onError(zaz3::kErrorType_CommError, "ErrorType_CommError - DeviceNoResponse (" + id + ")");
}

void ZazEvezov3_MainController::triggerCallback_onErrorByCallbackReplacementDictionary() {
  ZAZ_ON_OWNER(triggerCallback_onErrorByCallbackReplacementDictionary());
  std::optional<Dictionary> replacement;
  {
    replacement = std::move(tmp().callbackReplacementDictionary);
    tmp().callbackReplacementDictionary.reset();
  }
  if (!replacement) return;
  const std::string df822d = platform::stringFor(*replacement, "DF822DValue").value_or("");
  const std::string df8663 = platform::stringFor(*replacement, "DF8663Value").value_or("");
  if (!df8663.empty()) {
    performHandler("PS_onError:", {{zaz3::kWrapper_EnumValue1, 84},
                                   {zaz3::kWrapper_StringData1, "Pairing Error (Code=" + df822d + df8663 + ")"}});
    return;
  }
  if (df822d.empty()) return;
  // A DF822D alone is turned into its error by the status-tag decoder (slot 0).
  ReplyDecoder errorDecoder;
  {
    std::lock_guard g(extensionsMutex_);
    if (auto it = replyDecoders_.find(0); it != replyDecoders_.end()) errorDecoder = it->second;
  }
  Dictionary wrapper;
  if (errorDecoder) {
    errorDecoder(*this, 8, Dictionary{{"DF822D", df822d}}, wrapper);
  } else {
    performHandler("PS_onError:", {{zaz3::kWrapper_EnumValue1, 57},
                                   {zaz3::kWrapper_StringData1, getErrorMessage_UnknownStatus("DF822D", df822d)}});
  }
}

void ZazEvezov3_MainController::testCommandFormat_Internal(const Dictionary* input) {
  ZAZ_ON_OWNER(testCommandFormat_Internal(input));
  if (!isAllowToSendCommand(zaz3::kCmd_TestCommandFormat, "testCommandFormat_Internal:", input)) return;
  if (getApiCoreFormat() == 3) {
    if (auto legacy = ZazEvezov3_LegacyControllerPort::shared().controllerFor(3)) legacy->testCommandFormat();
    return;
  }
  if (getApiCoreFormat() != 10) return;
  sendCommand(zaz3::kCmd_TestCommandFormat, {});
}

}  // namespace drennik
