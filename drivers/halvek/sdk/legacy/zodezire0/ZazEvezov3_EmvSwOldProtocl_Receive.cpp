// The front of the receive path: naming the frame, acknowledging it, dropping stray and repeated frames, the
// reader's acknowledgements with their status codes, and the command-format probe.
#include <algorithm>
#include <string_view>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using namespace zodezire0;

namespace {

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// Acknowledgement status codes of the reader.
constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kReaderChecksumError = 0xF0;
constexpr uint8_t kNotAvailable = 0xF1;
// Counts as a success in handleAck(): the delegate gets the notice with code 35 and the command
// then runs on like one answered with 0x00. Status 0xF6 ends the command instead, with code 36.
constexpr uint8_t kAcceptedBatteryLow = 0xF5;
constexpr uint8_t kAbandonedBatteryTooLow = 0xF6;
constexpr unsigned kBatteryLow = 35;
constexpr unsigned kBatteryTooLow = 36;
constexpr uint8_t kNewFormatStatus = 0x80;
constexpr double kResultWait = 5.0;
constexpr double kWaitingForCardDelay = 0.2;

// Compares the characters, not the pointers, so a name built at run time matches a constant of the
// same text.
bool inList(std::string_view name, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* n) { return name == n; });
}

// Replies to this side's own requests; every other frame belongs to an EMV flow.
bool isExpectedReply(const std::string& r) {
  // Exact names, apart from the _CAPK_ family, which is matched by substring. A reply kind that is
  // not listed is dropped as stray unless an EMV flow has started, so a new request of this side
  // needs its reply added here.
  return inList(r, {kCmdSet_GetDeviceInfo_0x09, kCmdSet_PowerOnIcc_0x27, kCmdSet_PowerOffIcc_0x29,
                    kCmdSet_APDU_Receive_0x79, kCmdSet_getKsn_0x2B, kCmdSet_getEmvCardData_0x2D,
                    kCmdSet_SelectApplicationList_0x07, kCmdSet_encryptPin_0x41, kCmdSet_encryptData_0x43,
                    kCmdSet_CancelCheckCard_0x7E, kCmdSet_CheckCardStatus_0x7B, kCmdSet_UpdateTerminalSetting_0x47,
                    kCmdSet_ReadTerminalSetting_0x49, kCmdSet_StartEmvWithOtherData_0x87, kCmdSet_StartEMVResult_0x87,
                    kCmdSet_Init_0x51, kCmdSet_ExchangeApdu_0x77, kCmdSet_PowerDown_0x4E, kCmdSet_Ack_0xF1}) ||
         r.find("_CAPK_") != std::string::npos;
}

// Replies that keep the response timer running between their frames.
bool keepsTimer(const std::string& r) {
  // For these the decoder handles the timer itself: decodeTlvGroup() restarts the wait after each
  // accepted frame that is not the last, and decodeEncryptedData() stops it when the frame number
  // equals the total.
  return inList(r, {kCmdSet_RequestAdvice_0x1B, kCmdSet_ReversalData_0x19, kCmdSet_BatchDataCapture_0x15,
                    kCmdSet_TransactionLog_0x17, kCmdSet_onRequestOnlineProcess_0x0F, kCmdSet_onRequestAuthorisation_0x95,
                    kCmdSet_onRequestFinancialTransaction_0x97, kCmdSet_onReturnFinancialConfirmationMessage_0x93,
                    kCmdSet_onReturnFailureMessage_0x4D, kCmdSet_getEmvCardData_0x2D, kCmdSet_APDU_Receive_0x79,
                    kCmdSet_encryptData_0x43, kCmdSet_PowerDown_0x4E});
}

}  // namespace

// False covers both a stored 0 and a format not yet known, since a missing entry reads as -1.
// isCheckedDeviceCommandFormat() is the one that tells these two apart.
bool ZazEvezov3_EmvSwOldProtocl_MainController::isSupportNewCommandFormat() const {
  platform::MutexLock g(lock_);
  return platform::integerFor(ZazEvezov3_EmvSwOldProtocl_CmdTempData::sharedInstance().unifiedDeviceInfoDict,
                              "commandFormat")
             .value_or(-1) == 1;
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::isReceivedNewCommandFormat() const {
  platform::MutexLock g(lock_);
  return ZazEvezov3_EmvSwOldProtocl_CmdTempData::sharedInstance().currReceivedResendByte == kNewFormatStatus;
}

// Storing any value but -1 ends the probing, because isCheckedDeviceCommandFormat() then returns
// true.
void ZazEvezov3_EmvSwOldProtocl_MainController::setCommandFormat(int format) {
  platform::MutexLock g(lock_);
  record().unifiedDeviceInfoDict["commandFormat"] = format;
  record().unifiedDeviceInfoDict["productName"] = "ZodEzire";
}

// True lets the caller go on with its command. False means that the command was put aside and the
// probe sent in its place, so the caller must stop; sendCommandAfterCheckedDeviceCommandFormat()
// picks the held name up once the probe is answered or refused.
bool ZazEvezov3_EmvSwOldProtocl_MainController::isCheckedDeviceCommandFormat(const std::string& cmdName) {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    if (platform::integerFor(r.unifiedDeviceInfoDict, "commandFormat").value_or(-1) != -1) return true;
    // Held before the probe goes out, so that its answer finds the name. The lock ends with this
    // block because init0x50() takes it again.
    r.tempCmdNameAfterCheckedDeviceCommandFormat = cmdName;
  }
  reportState("isCheckedDeviceCommandFormat:", 2);
  init0x50();
  return false;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::init0x50() {
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_Init_0x50, CH3_MappingByteFormat::buildMappingByteCommandFormat({}, false));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// Runs after the probe's outcome is known. Swapping the name out uses it up, so a second call
// finds an empty string and sends nothing; a held name other than the device info request is
// dropped.
void ZazEvezov3_EmvSwOldProtocl_MainController::sendCommandAfterCheckedDeviceCommandFormat() {
  stopTimerInAllThread();
  reportState("sendCommandAfterCheckedDeviceCommandFormat", 1);
  std::string held;
  {
    platform::MutexLock g(lock_);
    held.swap(record().tempCmdNameAfterCheckedDeviceCommandFormat);
  }
  if (held == kCmdSet_GetDeviceInfo_0x08) getDeviceInfo();
}

// Entry for each decoded frame. The order matters: the record is updated first, the
// acknowledgement is queued before the filters so that a dropped frame is still answered, then
// stray, repeated and owed frames fall out. Only what is left reaches handleAck(), the probe's
// answer or decodeReply(). Missing fields read as id 0, status 0 and an empty payload.
void ZazEvezov3_EmvSwOldProtocl_MainController::ZodEzire0DecodeCommandData(const Dictionary& frame) {
  Frame f;
  f.id = static_cast<uint8_t>(platform::integerFor(frame, "cCmdID").value_or(0));
  f.status = static_cast<uint8_t>(platform::integerFor(frame, "cResendByte").value_or(0));
  if (const platform::Value* p = platform::lookup(frame, "commandPayload"); p && p->bytesValue()) f.payload = *p->bytesValue();
  f.received = ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(f.id);
  bool newFormat = false;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.currReceivedCmdID = f.id;
    r.currReceivedResendByte = f.status;
    r.currReceivedCmdName = f.received;
    // Copied under the lock so that the whole handling of this frame judges by the same command,
    // even when a step below prepares another one.
    f.inFlight = r.currCmdName;
    newFormat = platform::integerFor(r.unifiedDeviceInfoDict, "commandFormat").value_or(-1) == 1;
    // Something came back: the command is no longer waiting unanswered.
    awaitingAnswer_ = false;
  }
  if (f.received.empty()) {
    ResetTimerAndResetTempData();
    // The controller resets are posted to the main loop, so this call does not wait for them.
    platform::RunLoop::main().post([this] {
      resetZazEvezov3_EmvSwOldProtocl_MainController();
      ZazEvezov3_MainController::sharedController().resetZazEvezovController(true);
    });
    reportError(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - API do not recognize this command (ZodEzire0)");
    return;
  }
  f.hex = platform::toHex(f.payload);
  const std::string& r = f.received;
  if (r != kCmdSet_PowerDown_0x4E) performSelector_stopAudioAfterPressedHome(10.0);
  // In the new format only frames whose first byte is above 0x0F want an acknowledgement.
  const bool acknowledged = r != kCmdSet_Ack_0xF1 && r != kCmdSet_PowerDown_0x4E &&
                            (!newFormat || (!f.payload.empty() && f.payload[0] > 0x0F));
  // In the old format an empty frame is acknowledged too. In the new one a first byte of 0x10 gets
  // an acknowledgement, while 0x0F or an empty payload gets none.
  if (acknowledged) queueAck(f.id);
  const platform::Array history = channel().commandHistory();
  if (!isExpectedReply(r)) {
    // Asking for card data can bring a display message without a started EMV flow, so that one
    // pair is let through.
    const bool accepted = isAlreadyStartEMV(history) ||
                          (f.inFlight == kCmdSet_getEmvCardData_0x2C && r == kCmdSet_DisplayMessage_0x21);
    if (!accepted) {
      // A stray frame ends the current wait. A pending card check or device info request is then
      // sent anew; other commands are not repeated here.
      stopTimerInAllThread();
      reportState("ZodEzire0DecodeCommandData:", 1);
      if (f.inFlight == kCmdSet_CheckCardStatus_0x7A) {
        checkCard();
      } else if (f.inFlight == kCmdSet_GetDeviceInfo_0x08) {
        getDeviceInfo();
      }
      return;
    }
  }
  if (isReceivedDuplicatedCmd(r, f.status, f.payload)) return;
  if (dropOwedOrResentFrame(f.id, r, f.status, f.payload, acknowledged)) return;
  if (r == kCmdSet_Ack_0xF1) {
    handleAck(f);
    return;
  }
  if (r == kCmdSet_Init_0x51) {
    // Any format other than 1 is settled as 0 before the held command resumes.
    if (!newFormat) setCommandFormat(0);
    sendCommandAfterCheckedDeviceCommandFormat();
    return;
  }
  if (!keepsTimer(r)) stopTimerInAllThread();
  {
    platform::MutexLock g(lock_);
    // The flag set by handleAck() covers the time between acknowledgement and answer; the answer
    // is here now.
    record().isReceivedAck = false;
  }
  decodeReply(f);
}

// The payload holds the acknowledged command id and then its status: 04 00 says that 0x04 was
// accepted. The refusal branch first looks at the acknowledged id, while later follow-ups go by
// the command that was in flight when the frame came in.
void ZazEvezov3_EmvSwOldProtocl_MainController::handleAck(const Frame& f) {
  {
    platform::MutexLock g(lock_);
    record().isReceivedAck = true;
  }
  // An acknowledgement without its two bytes has no status: it takes the unknown-status path.
  const int acked = f.payload.size() >= 2 ? f.payload[0] : -1;
  const int status = f.payload.size() >= 2 ? f.payload[1] : -1;
  const std::string& s = f.inFlight;
  if (status == kReaderChecksumError) {
    platform::Console::log("ZodEzireLog_CSE_1: Checksum Error");
    answerRefused();  // the reader could not read the send; the resend owes the answer
    return;
  }
  // These three leave the command as it is: no timer is stopped and no error raised.
  if (status == 0xF2 || status == 0xF3 || status == 0xF4) return;
  if (status == kAbandonedBatteryTooLow) {
    ResetTimerAndResetTempData();
    deliver("onZodEzire0BatteryLow:", [](Delegate& d) { d.onZodEzire0BatteryLow(kBatteryTooLow); });
    return;
  }
  if (status == kNotAvailable) {
    // The status names the request, not the send: one for a request that already ended leaves the one under way
    // (maybe of the same kind) alone.
    if (acked >= 0 && dropStatusOfEndedRequest(static_cast<uint8_t>(acked))) return;
    if (acked == 0x87) {
      // The reader refuses the start with terminal data: the plain start, and its requests are answered here.
      unsigned option = 37;
      {
        platform::MutexLock g(lock_);
        option = record().tempEmvOption;
      }
      stopTimerInAllThread();
      reportState("ZodEzire0DecodeCommandData:", 1);
      startEmv(static_cast<int>(option));
      platform::MutexLock g(lock_);
      // Set after startEmv(). decodeReply() reads it for frames 0x81 and 0x0D and then answers the
      // reader itself instead of asking the delegate.
      record().isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = true;
      return;
    }
    if (acked == 0x12) return;
    if (acked == 0x00) {
      if (!s.empty()) failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - Err00");
      return;
    }
    if (s == kCmdSet_SetAmount_0x04) {
      stopTimerInAllThread();
      reportState("ZodEzire0DecodeCommandData:", 1);
    } else if (s == kCmdSet_CancelCheckCard_0x7E) {
      stopTimerInAllThread();
      reportState("ZodEzire0DecodeCommandData:", 1);
      {
        platform::MutexLock g(lock_);
        record().clearPresetAmountData();
      }
      deliver("onZodEzire0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onZodEzire0ReturnCancelCheckCardResult(false); });
    } else if (s == kCmdSet_Init_0x50) {
      // An old reader refuses the probe.
      setCommandFormat(0);
      // With the format already stored, the check returns true for the resumed command and no
      // second probe is sent.
      sendCommandAfterCheckedDeviceCommandFormat();
    } else {
      failWith(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable");
    }
    return;
  }
  if (status != kAccepted && status != kAcceptedBatteryLow) {
    failWith(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - Unknown command status 1");
    return;
  }
  stopTimerInAllThread();
  if (status == kAcceptedBatteryLow) {
    deliver("onZodEzire0BatteryLow:", [](Delegate& d) { d.onZodEzire0BatteryLow(kBatteryLow); });
  }
  if (s == kCmdSet_getEmvCardData_0x2C) {
    reportState("ZodEzire0DecodeCommandData:", 1);
  } else if (s == kCmdSet_CancelCheckCard_0x7E) {
    reportState("ZodEzire0DecodeCommandData:", 1);
    {
      platform::MutexLock g(lock_);
      record().clearPresetAmountData();
    }
    // The acknowledgement itself is the result of a cancel, so no result wait is started. Accepted
    // or refused, the preset amount is cleared.
    deliver("onZodEzire0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onZodEzire0ReturnCancelCheckCardResult(true); });
    return;
  } else if (s == kCmdSet_CAPK_updateCAPK_0x68) {
    // Each acceptance moves on to the next block. With three blocks and the index at 2, it becomes
    // 3 and block 3 is sent; the next acceptance makes it 4, past the array, so next turns 0 and
    // nothing more goes out.
    int next = 0;
    {
      platform::MutexLock g(lock_);
      auto& r = record();
      next = ++r.currSendEncryptDataIndex;
      if (static_cast<std::size_t>(next) > r.tempEncryptDataInputArray.size()) next = 0;
    }
    if (next > 0) sendCommand_updateCAPK(next);
  }
  if (!isWaitingResultCmdAndReceivedAck()) return;
  if (s == kCmdSet_CheckCardStatus_0x7A) {
    {
      platform::MutexLock g(lock_);
      pendingTimerStarts_ = 1;
    }
    // A card check does not use restartResultWait(). Its wait begins in the delayed call, which
    // decodeCheckCard() cancels under this same name if the result comes first.
    performAfter("performSelector_onWaitingForCard", kWaitingForCardDelay, [this] { performSelector_onWaitingForCard(); });
    reportState("ZodEzire0DecodeCommandData:", 1);
    return;
  }
  restartResultWait(kResultWait);
}

}  // namespace drennik
