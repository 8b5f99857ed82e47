// The one decoder of every reply and reader event: bookkeeping shared by all replies (history, state, timers, the
// acknowledgement the reader expects, duplicates, the generic error tag), the init results, and the dispatch to
// the rows built in here or registered by the feature modules.
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCodes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
using platform::Bytes;
using platform::Dictionary;

std::string tag(const Dictionary& tlv, std::string_view name) { return platform::stringFor(tlv, name).value_or(""); }
bool has(const Dictionary& tlv, std::string_view name) { return platform::lookup(tlv, name) != nullptr; }
std::string ascii(const Dictionary& tlv, std::string_view name) {
  return CH3_UtilityController::sharedController().hexStringToAscii(tag(tlv, name));
}
bool boolTag(const Dictionary& tlv, std::string_view name) {
  return CH3_UtilityController::sharedController().getBoolTagValue_DF35_DE(tag(tlv, name));
}
int64_t hexInt(const std::string& hex) { return CH3_UtilityController::sharedController().hexStringToInt(hex); }

// Received reply or event -> the host's answer.
constexpr std::pair<int, int> kAckTable[] = {
    {zaz3::kCmd_PowerButtonPressed, zaz3::kCmd_AckPowerButtonPressed},
    {zaz3::kCmd_DeviceReset, zaz3::kCmd_AckDeviceReset},
    {zaz3::kCmd_PowerDownEvent, zaz3::kCmd_AckPowerDownEvent},
    {zaz3::kCmd_StandbyModeEntered, zaz3::kCmd_AckStandbyModeEntered},
    {zaz3::kCmd_DisconnectNotice, zaz3::kCmd_AckDisconnectNotice},
    {zaz3::kCmd_EmvCardData, zaz3::kCmd_AckEmvCardData},
    {zaz3::kCmd_EmvCardBalance, zaz3::kCmd_AckEmvCardBalance},
    {zaz3::kCmd_EmvTransactionLog, zaz3::kCmd_AckEmvTransactionLog},
    {zaz3::kCmd_EmvLoadLog, zaz3::kCmd_AckEmvLoadLog},
    {zaz3::kCmd_CheckCardResult, zaz3::kCmd_AckCheckCardResult},
    {zaz3::kCmd_WaitingForCard, zaz3::kCmd_AckWaitingForCard},
    {zaz3::kCmd_AmountKeyed, zaz3::kCmd_AckAmountKeyed},
    {zaz3::kCmd_AmountConfirm, zaz3::kCmd_AckAmountConfirm},
    {zaz3::kCmd_RequestSetAmount, zaz3::kCmd_AckRequestSetAmount},
    {zaz3::kCmd_RequestTerminalTime, zaz3::kCmd_AckRequestTerminalTime},
    {zaz3::kCmd_RequestSelectApplication, zaz3::kCmd_AckRequestSelectApplication},
    {zaz3::kCmd_RequestPinEntry, zaz3::kCmd_AckRequestPinEntry},
    {zaz3::kCmd_PinEntryResult_0106, zaz3::kCmd_AckPinEntryResult_0106},
    {zaz3::kCmd_PinEntryResult_0210, zaz3::kCmd_AckPinEntryResult_0210},
    {zaz3::kCmd_RequestFinalConfirm, zaz3::kCmd_AckRequestFinalConfirm},
    {zaz3::kCmd_RequestVerifyId, zaz3::kCmd_AckRequestVerifyId},
    {zaz3::kCmd_OnlineProcessOrBatch, zaz3::kCmd_AckOnlineProcessOrBatch},
    {zaz3::kCmd_TransactionResult, zaz3::kCmd_AckTransactionResult},
    {zaz3::kCmd_SecurePinStatus, zaz3::kCmd_AckSecurePinStatus},
    {zaz3::kCmd_PhoneNumber, zaz3::kCmd_AckPhoneNumber},
    {zaz3::kCmd_RequestPrintData, zaz3::kCmd_AckRequestPrintData},
    {zaz3::kCmd_PrintResult, zaz3::kCmd_AckPrintResult},
    {zaz3::kCmd_PrintEnd, zaz3::kCmd_AckPrintEnd},
    {zaz3::kCmd_EncryptDataResult, zaz3::kCmd_AckEncryptDataResult},
    {zaz3::kCmd_NfcDetectCardResult, zaz3::kCmd_AckNfcDetectCardResult},
    {zaz3::kCmd_VasResult, zaz3::kCmd_AckVasResult},
    {zaz3::kCmd_RequestStartEmv, zaz3::kCmd_AckRequestStartEmv},
    {zaz3::kCmd_AccountSelectionResult, zaz3::kCmd_AckAccountSelectionResult},
    {zaz3::kCmd_DisplayPromptResult, zaz3::kCmd_AckDisplayPromptResult},
    {zaz3::kCmd_RequestPanConfirm, zaz3::kCmd_AckRequestPanConfirm},
    {zaz3::kCmd_PanConfirmResult, zaz3::kCmd_AckPanConfirmResult},
    {zaz3::kCmd_FirmwareDebugMessage, zaz3::kCmd_AckFirmwareDebugMessage},
    {zaz3::kCmd_DisplayText, zaz3::kCmd_AckDisplayText},
};
}  // namespace

int ZazEvezov3_MainController::getResponseAckEnum(int receivedEnum) {
  for (const auto& [received, ack] : kAckTable) {
    if (received == receivedEnum) return ack;
  }
  return 0;
}

void ZazEvezov3_MainController::registerReplyDecoder(int receivedEnum, ReplyDecoder decoder) {
  std::lock_guard g(extensionsMutex_);
  replyDecoders_[receivedEnum] = std::move(decoder);
}

void ZazEvezov3_MainController::setDisconnectBT4Operation(std::function<void(ZazEvezov3_MainController&)> operation) {
  std::lock_guard g(extensionsMutex_);
  disconnectBT4Operation_ = std::move(operation);
}

void ZazEvezov3_MainController::setStatusMessageDecoder(StatusMessageDecoder decoder) {
  std::lock_guard g(extensionsMutex_);
  statusMessageDecoder_ = std::move(decoder);
}

std::string ZazEvezov3_MainController::getStatusMessage_DF822D(const std::string& df822dValue) const {
  StatusMessageDecoder decoder;
  {
    std::lock_guard g(extensionsMutex_);
    decoder = statusMessageDecoder_;
  }
  return decoder ? decoder(df822dValue) : getErrorMessage_UnknownStatus("DF822D", df822dValue);
}

void ZazEvezov3_MainController::setTriggerBTCallbacks(bool isTriggerBTv2Callback, bool isTriggerBTv4Callback) {
  isTriggerBTv2Callback_.store(isTriggerBTv2Callback);
  isTriggerBTv4Callback_.store(isTriggerBTv4Callback);
}

void ZazEvezov3_MainController::disconnectBT4_ZazEvezov() {
  std::function<void(ZazEvezov3_MainController&)> operation;
  {
    std::lock_guard g(extensionsMutex_);
    operation = disconnectBT4Operation_;
  }
  if (operation) operation(*this);
}

void ZazEvezov3_MainController::decodeTlvCommandFormat(const Dictionary& reply) {
  ZAZ_POST_TO_OWNER(decodeTlvCommandFormat(reply));
  const std::string cmdID = platform::stringFor(reply, "apiCommandID").value_or("");
  const platform::Value* dataValue = platform::lookup(reply, "apiCommandData");
  const Bytes data = (dataValue != nullptr && dataValue->isBytes()) ? *dataValue->bytesValue() : Bytes{};
  const bool isResendFromFw = platform::boolFor(reply, "isResendFromFw").value_or(false);
  const bool isEqualToPrevious = platform::boolFor(reply, "isEqualToPreviousChannelData").value_or(false);

  int sent = 0;
  const int received = getCommandNameByCommandID(cmdID);
  {
    sent = static_cast<int>(objCmdQueue.currSentCmdName);
    objCmdQueue.currReceivedCmdName = static_cast<uint64_t>(received);
  }
  addCommandHistory_Received(received);

  // Every answer is matched before any gate below may drop it, so that the record keeps the reader's order: the
  // first answer to the command under way is its result and ends its resends; an answer owed to a send of a
  // command answered already (or no longer waiting) changes nothing and reports nothing, whatever its bytes: the
  // command under way waits on for its own, resending as its time-out says.
  const bool owedElsewhere = tmp().exchange.takeReply(cmdID, platform::now()) == ZazEvezov3_Exchange::Answer::Again;
  // Such an answer is no unexpected reply to an init handshake under way either (after a give-up the reader's
  // product is asked again): it neither counts towards giving the handshake up nor starts it again.
  if (owedElsewhere && isUnknownProduct()) {
    platform::Console::logf("🍕 Answer to a resend of 0x%s dropped: its command was answered", cmdID.c_str());
    return;
  }

  // Until the reader has told us what it is, only init results count.
  if (received != zaz3::kCmd_InitResult_5003 && received != zaz3::kCmd_InitResult_5007 &&
      received != zaz3::kCmd_InitResult_5005 && isUnknownProduct() && received != zaz3::kCmd_InitReply_5001) {
    if (sent != zaz3::kCmd_Init0x50) return;
    int counter = 0;
    {
      counter = ++tmp().receivedInvalidCommandCounter;
      if (counter > 4) tmp().receivedInvalidCommandCounter = 0;
    }
    if (counter > 4) {
      resetZazEvezovController(true);
      TriggerCallback_onError(zaz3::kErrorType_CommError, "Invalid init result");
    } else {
      init0x50(false, "After received unexpected command");
    }
    return;
  }
  // The count of unexpected replies starts over only once a reply gets past the gate above, so that the
  // fifth unexpected reply in a row does end the retries.
  {
    tmp().receivedInvalidCommandCounter = 0;
  }
  if (received != zaz3::kCmd_DisplayText && !mode().isBTv2Mode() && !mode().isBTv4Mode() && sent == zaz3::kCmd_None)
    return;

  if (received == zaz3::kCmd_None) {
    platform::Console::log("⛔️Unknown command");
    ResetTimerAndResetTempData();
    TriggerCallback_onError(zaz3::kErrorType_Unknown, "API receive unknown command, maybe API is too old to support new firmware command, "
                                "please try to update API. (" +
                                    (cmdID.empty() ? std::string("UKN") : cmdID) + ")");
    return;
  }

  const Dictionary tlv = CH3_TlvCodec::convertTlvToDict(Dictionary{{"tlvData", data}});
  currentReplyData_ = data;
  Dictionary wrapper;

  if (sent == zaz3::kCmd_StopNfcDetection) {
    bool waiting = false;
    {
      if (received == zaz3::kCmd_StopNfcDetectionReply) tmp().isWaitingStopNfcDetectionAck = false;
      waiting = tmp().isWaitingStopNfcDetectionAck;
    }
    if (received == zaz3::kCmd_NfcDetectCardResult) {
      platform::Console::log("🚫Not 0x0263, Send 0x8267 ack and wait stopNfc resend");
    } else if (received != zaz3::kCmd_StopNfcDetectionReply && waiting) {
      platform::Console::log("🚫Not 0x0263, Resend stopNfc command");
      sendCommandWithIsResendFlag(true, true, true, std::nullopt);
      return;
    }
  }

  // A reader event while a command is under way answers no command: it is acknowledged and handled, and the
  // command's wait, resends and queued send go on.
  const bool eventUnderCommand = isEventUnderCommand(reply);
  currentReplyIsEventUnderCommand_ = eventUnderCommand;
  if (owedElsewhere) {
    platform::Console::logf("🍕 Answer to a resend of 0x%s dropped: its command was answered", cmdID.c_str());
    return;
  }

  if (received != zaz3::kCmd_ReaderEvent_0010 && !eventUnderCommand) {
    stopTimerInAllThread();
    updateControllerState("decodeTlvCommandFormat:", kState_Idle);
  }

  if (!isWaiting0x50Result()) {
    if (const int ack = getResponseAckEnum(received); ack != 0) {
      if (eventUnderCommand) {
        acknowledgeEventLeavingWait(ack);
      } else {
        generateResponseAckWithAckName(ack);
      }
    }
  }

  if (isRepeatedEvent(received, data, isResendFromFw, isEqualToPrevious)) {
    platform::Console::logf("🍕 Duplicate command 0x%s", cmdID.c_str());
    return;
  }

  static constexpr int kOwnDF822D[] = {zaz3::kCmd_InitResult_5005,     zaz3::kCmd_StartEmvWithDataReply,
                                       zaz3::kCmd_EncryptPinReply,     zaz3::kCmd_EncryptDataResult,
                                       zaz3::kCmd_NfcDetectCardResult, zaz3::kCmd_NfcDataExchangeReply,
                                       zaz3::kCmd_VasResult,           zaz3::kCmd_ControlLEDReply};
  const bool ownsDF822D = std::find(std::begin(kOwnDF822D), std::end(kOwnDF822D), received) != std::end(kOwnDF822D);
  if (!ownsDF822D && has(tlv, "DF822D")) {
    // The status-tag decoder turns DF822D into its error; it registers under enum 0.
    ReplyDecoder errorDecoder;
    {
      std::lock_guard g(extensionsMutex_);
      if (auto it = replyDecoders_.find(0); it != replyDecoders_.end()) errorDecoder = it->second;
    }
    if (errorDecoder) {
      errorDecoder(*this, received, tlv, wrapper);
    } else {
      wrapper[zaz3::kWrapper_EnumValue1] = 57;
      wrapper[zaz3::kWrapper_StringData1] = getErrorMessage_UnknownStatus("DF822D", tag(tlv, "DF822D"));
      scheduleHandler("PS_onError:", std::move(wrapper));
    }
    return;
  }

  if (received == zaz3::kCmd_FirmwareDebugMessage) {
    wrapper[zaz3::kWrapper_StringData1] = ascii(tlv, "DF8369");
    scheduleHandler("PS_onReturnFirmwareDebugMessage:", std::move(wrapper));
    return;
  }

  if (received >= zaz3::kCmd_InitReply_5001 && received <= zaz3::kCmd_InitResult_5005) {
    decodeInitResult(received, tlv);
    if (received == zaz3::kCmd_InitReply_5001) return;
  }
  if (received == zaz3::kCmd_ForceDisconnectBTReply) {
    // The reader confirmed the forced disconnect: the link can go now.
    ZazEvezov3_ConnectionManagement::shared().disconnectBTv4AndResetState("decodeTlvCommandFormat:");
  }

  if (isWaiting0x50Result()) {
    init0x50(false, "⚠️ After received valid TLV command but not init result");
    return;
  }
  if (received == zaz3::kCmd_ReaderEvent_0010) return;
  // The transaction's online request goes to its handler now; the reader sending it again is a repeat.
  if (isOnlineRequest(received, tlv)) tmp().onlineRequests.take(data);

  ReplyDecoder decoder;
  {
    std::lock_guard g(extensionsMutex_);
    if (auto it = replyDecoders_.find(received); it != replyDecoders_.end()) decoder = it->second;
  }
  if (decoder) {
    decoder(*this, received, tlv, wrapper);
    return;
  }
  decodeBuiltInRow(received, tlv, wrapper);
}

void ZazEvezov3_MainController::decodeInitResult(int received, const Dictionary& tlv) {
  if (received == zaz3::kCmd_InitReply_5001) {
    tmp().outCommand.frame.apiCommandName = zaz3::kCmd_None;
    // Block sizes the reader gives: a command block has to leave room for its 5 framing bytes and a write size
    // of 0 means none was given.
    const auto readerCmdBlock = [&](int64_t fallback) {
      const int64_t v = tag(tlv, "DF3A").empty() ? fallback : hexInt(tag(tlv, "DF3A"));
      return v > 5 ? v : fallback;
    };
    int64_t start = mode().isAudioMode() ? readerCmdBlock(256) : 100;
    int64_t cmdBlock = start;
    int64_t channelBlock = start;
    std::string chipset;
    if (channel().isConnectedBTv4Device()) {
      chipset = ascii(tlv, "DF8608");
      cmdBlock = readerCmdBlock(256);
      channelBlock = tag(tlv, "DF8607").empty() ? 100 : hexInt(tag(tlv, "DF8607"));
      if (channelBlock <= 0) channelBlock = 100;
    }
    if (channel().isConnectedBTv2Device()) cmdBlock = channelBlock = 218;
    if (mode().isUsbMode()) cmdBlock = channelBlock = 50;
    bool afterStartUp = false;
    std::string serial;
    {
      tmp().IsInitCompleted = true;
      auto& cache = tmp().currDeviceInfoDictionary;
      cache["kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize"] = cmdBlock;
      cache["kZazEvezov3_currDeviceInfoDictionary_CommChannelBlockSize"] = channelBlock;
      cache["kZazEvezov3_currDeviceInfoDictionary_BTChipsetModel"] = chipset;
      cache["kZazEvezov3_currDeviceInfoDictionary_FirmwareVersion"] = ascii(tlv, "D7");
      cache["kZazEvezov3_currDeviceInfoDictionary_deviceProductID"] = ascii(tlv, "D3");
      serial = tmp().SubAction_connectBT_deviceSerialNumber;
    }
    afterStartUp = getInit0x50Or0x5001Flag("Decode 0x5001");
    if (afterStartUp) {
      removeInit0x50Or0x5001Flag("Decode 0x5001");
      ZazEvezov3_ConnectionManagement::shared().onInitCompletedAfterStartUp(serial);
      // A call deferred behind an init while the start-up's own init went unanswered waits for this answer too: it
      // goes once the link is up (after the serial number's check, when there is one), or it never ends.
      if (serial.empty()) continuePreviousCommandAfterInit("Received 0x5001 after start-up");
      return;
    }
    // A session set-up (vendor token present) is judged by the session module; plain inits continue here.
    if (decodeInitResult_Session(tlv)) return;
    continuePreviousCommandAfterInit("Received 0x5001");
    if (mode().isUsbMode()) performHandler("PS_onUsbConnected:", {});
    return;
  }
  if (received == zaz3::kCmd_InitResult_5003 || received == zaz3::kCmd_InitResult_5007) {
    const std::string id = received == zaz3::kCmd_InitResult_5003 ? "5003" : "5007";
    updateControllerState(id, kState_WaitingForResponse);
    mode().setCommMode(id, 3);
    if (received == zaz3::kCmd_InitResult_5007) performHandler("PS_onBTRequestPairing:", {});
    return;
  }
  if (received == zaz3::kCmd_InitResult_5005 && !tag(tlv, "DF822D").empty()) {
    ZazEvezov3_ConnectionManagement::shared().onInitRefused();
    tmp().callbackReplacementDictionary = Dictionary{
        {"receivedCommandName", "5005"}, {"DF822DValue", tag(tlv, "DF822D")}, {"DF8663Value", tag(tlv, "DF8663")}};
  }
}

bool ZazEvezov3_MainController::decodeBuiltInRow(int received, const Dictionary& tlv, Dictionary& wrapper) {
  switch (received) {
    case zaz3::kCmd_PowerButtonPressed:
      scheduleHandler("PS_onPowerButtonPressed:", std::move(wrapper));
      return true;
    case zaz3::kCmd_DeviceReset:
    case zaz3::kCmd_PowerDownEvent:
      // The reader is going away: report it, then drop the Bluetooth LE link a little later.
      scheduleHandler(received == zaz3::kCmd_DeviceReset ? "PS_onDeviceReset:" : "PS_onPowerDown:", std::move(wrapper));
      scheduleDelayed("disconnectBT4_ZazEvezov", 1.12, [this] { disconnectBT4_ZazEvezov(); });
      return true;
    case zaz3::kCmd_StandbyModeEntered:
      scheduleHandler("PS_onEnterStandbyMode:", std::move(wrapper));
      return true;
    case zaz3::kCmd_DisconnectNotice:
      scheduleDelayed("disconnectBT4_ZazEvezov", 1.12, [this] { disconnectBT4_ZazEvezov(); });
      return true;
    case zaz3::kCmd_GetKsnReply: {
      static constexpr std::pair<const char*, const char*> kKsn[] = {
          {"pinKsn", "DF05"}, {"emvKsn", "DF06"}, {"trackKsn", "DF07"},   {"macKsn", "DF08"},
          {"csn", "DF31"},    {"uid", "D8"},      {"nfcKsn", "DF8349"}, {"messageKsn", "DF834A"},
      };
      Dictionary ksn;
      for (const auto& [key, t] : kKsn) {
        if (has(tlv, t)) ksn[key] = tag(tlv, t);
      }
      wrapper[zaz3::kWrapper_DictData] = std::move(ksn);
      scheduleHandler("PS_onReturnKsn:", std::move(wrapper));
      return true;
    }
    case zaz3::kCmd_EnableBluetoothByAudioReply: {
      wrapper[zaz3::kWrapper_BoolStatus1] = has(tlv, "DE") ? boolTag(tlv, "DE") : true;
      bool enable = true;
      {
        enable = tmp().isEnableBluetoothByAudio;
      }
      scheduleHandler(enable ? "PS_onReturnEnableBluetoothByAudioResult:" : "PS_onReturnDisableBluetoothByAudioResult:",
                      std::move(wrapper));
      return true;
    }
    case zaz3::kCmd_IntegrityCheckReply:
      wrapper[zaz3::kWrapper_BoolStatus1] = boolTag(tlv, "DE");
      scheduleHandler("PS_onReturnIntegrityCheckResult:", std::move(wrapper));
      return true;
    case zaz3::kCmd_ControlLEDReply:
      wrapper[zaz3::kWrapper_BoolStatus1] = boolTag(tlv, "DE");
      if (has(tlv, "DF822D")) wrapper[zaz3::kWrapper_StringData1] = getStatusMessage_DF822D(tag(tlv, "DF822D"));
      scheduleHandler("PS_onReturnControlLEDResult:", std::move(wrapper));
      return true;
    case zaz3::kCmd_SpocOTAReply: {
      // Reader answers to update commands: the secure-PIN library's own update first, else the update object.
      auto hooks = bridgeHooks();
      if (!hooks) return true;
      if (hooks->Spoc_isSetSpocCommController() && hooks->isSPoCOTAInProgress()) {
        hooks->reportSpocCommandResult(tlv);
      } else {
        hooks->receiveOTAResponse({{"isTlvCommandFormat", true}, {"otaDict_ZazEvezov", tlv}});
      }
      return true;
    }
    case zaz3::kCmd_SpocCommandReply:
      if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) hooks->reportSpocCommandResult(tlv);
      return true;
    case zaz3::kCmd_SecurePinStatus:
      if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) {
        hooks->reportHVDeviceCallback(zaz3::kReport_SecurePinStatus,
                                      {{zaz3::spoc::kKey_SecurePinStatus_DF8650, tag(tlv, "DF8650")},
                                       {zaz3::spoc::kKey_SecurePinStatus_DF8651, tag(tlv, "DF8651")}});
      }
      return true;
    default:
      return false;
  }
}

}  // namespace drennik
