// The front of the reply decoder: naming, session decryption, acknowledgement, repeats, the reader's own
// acknowledgements, start-up and init messages, numbered blocks, and the order in which replies are matched.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_Intake.h"

#include <algorithm>
#include <cstdio>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_DeviceReplies.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MappingByte.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_SessionPort.h"
#include "platform/ByteReader.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

// Status codes of the reader's acknowledgement: it could not read the send (send it again), and the command is not
// available now.
constexpr uint8_t kAckRefused = 0xF0;
constexpr uint8_t kAckNotAvailable = 0xF1;

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// Gives exactly two upper-case digits, so 0x0F becomes "0F"; the three bytes hold the digits and
// the terminator.
std::string hex2(uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Compares by content, since one side is a std::string; the addresses of the constants play no
// part.
bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Replies that decode hands to assembleBlocks. Their payload opens with the total number of blocks
// and the number of this one, so a name added here must use that layout.
constexpr std::initializer_list<const char*> kBlockReplies = {
    kCmdSet_RequestAdvice_0x1B, kCmdSet_ReversalData_0x19, kCmdSet_BatchDataCapture_0x15,
    kCmdSet_TransactionLog_0x17, kCmdSet_onRequestOnlineProcess_0x0F, kCmdSet_onRequestAuthorisation_0x95,
    kCmdSet_onRequestFinancialTransaction_0x97, kCmdSet_onReturnFinancialConfirmationMessage_0x93,
    kCmdSet_onReturnFailureMessage_0x4D, kCmdSet_CheckCardStatus_0x7B, kCmdSet_SelectApplicationList_0x07,
    kCmdSet_getEmvCardData_0x2D, kCmdSet_APDU_Receive_0x79};

// Device and maintenance replies, in matching order around the transaction replies: each name's decoder is the
// device decoder hook.
constexpr std::initializer_list<const char*> kDeviceRepliesFirst = {
    kCmdSet_encryptData_0x43, kCmdSet_PowerOffIcc_0x29, kCmdSet_PowerOnIcc_0x27, kCmdSet_keyExchangeResult_0xA1,
    kCmdSet_InjectSessionKeyWithDataResult_0xA3};
constexpr std::initializer_list<const char*> kDeviceRepliesLater = {
    kCmdSet_GetDeviceInfo_0x09,         kCmdSet_PowerDown_0x4E,           kCmdSet_EndPrinterOperation_0x5B,
    kCmdSet_RequestReceipt_0x59,        kCmdSet_PrintCommand_0x5F,        kCmdSet_ReadTerminalSetting_0x49,
    kCmdSet_UpdateTerminalSetting_0x47, kCmdSet_CAPK_getCAPKList_0x6F,    kCmdSet_CAPK_getCAPKDetail_0x65,
    kCmdSet_CAPK_getEmvReportList_0x6B, kCmdSet_CAPK_getEmvReport_0x6D,   kCmdSet_CAPK_findCAPKLocation_0x67,
    kCmdSet_CAPK_updateCAPK_0x69};
// Tested against the frame's identifier instead of its name, after the first device list and the
// block list have had their turn.
constexpr uint8_t kOtaOrKeyReplyId = 0x91;

}  // namespace

// The decoder object lives for one frame and holds just a reference to the controller, so whatever
// must last from one frame to the next has to be kept in the controller or its scratch record.
void ZazEvezov3_PPOldProtocl_MainController::DadiDar0DecodeCommandData(const Dictionary& frame) {
  ZazEvezov3_PPOldProtocl_Intake(*this).decode(frame);
}

// An empty function is accepted: device replies then count as not taken and decode reports them as
// unknown commands. A frame already past the point where decode copies the hooks keeps the old
// one.
void ZazEvezov3_PPOldProtocl_MainController::setDeviceReplyDecoder(ReplyDecoder decoder) {
  platform::MutexLock g(lock_);
  deviceReplyDecoder_ = std::move(decoder);
}

void ZazEvezov3_PPOldProtocl_MainController::setMappingByteReplyDecoder(ReplyDecoder decoder) {
  platform::MutexLock g(lock_);
  mappingByteReplyDecoder_ = std::move(decoder);
}

// Needs both the switch and a decoder, so an empty decoder turns the format off even while the
// switch is on. The decode method applies the same two conditions by itself.
bool ZazEvezov3_PPOldProtocl_MainController::isSupportBitMapCommandFormat() const {
  platform::MutexLock g(lock_);
  return supportBitMap_ && static_cast<bool>(mappingByteReplyDecoder_);
}

void ZazEvezov3_PPOldProtocl_MainController::setSupportBitMapCommandFormat(bool isSupported) {
  platform::MutexLock g(lock_);
  supportBitMap_ = isSupported;
}

// Takes no lock of its own; the caller must already hold lock_, as the declaration demands.
void ZazEvezov3_PPOldProtocl_MainController::installDefaultDecoders() {
  deviceReplyDecoder_ = &ZazEvezov3_PPOldProtocl_DeviceReplies::decode;
  mappingByteReplyDecoder_ = &ZazEvezov3_PPOldProtocl_MappingByte::decode;
}

// Ends the exchange before it reports, and leaves it to the caller to return without reading
// further into the short payload.
void ZazEvezov3_PPOldProtocl_Intake::dataLengthNotMatch(uint8_t id) {
  c_.ResetTimerAndResetTempData();
  c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch " + hex2(id));
}

// Takes one frame through naming, decryption, acknowledgement and the repeat checks, then offers
// it to the decoders in a fixed order. The order matters: the repeat checks need the deciphered
// payload, and the decoders must see a message once only.
void ZazEvezov3_PPOldProtocl_Intake::decode(const platform::Dictionary& dict) {
  Frame f;
  f.id = static_cast<uint8_t>(platform::integerFor(dict, "cCmdID").value_or(0));
  f.status = static_cast<uint8_t>(platform::integerFor(dict, "cResendByte").value_or(0));
  // A missing payload, or one that is not bytes, leaves rawPayload empty and the frame goes on;
  // the later steps judge the length.
  if (const platform::Value* v = platform::lookup(dict, "commandPayload"); v && v->bytesValue()) f.rawPayload = *v->bytesValue();
  f.receivedName = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdNameByCmdID(f.id);
  // The start-up message has no status byte: the channel hands it over with the status of the frame before it,
  // whose resend or cipher bit says nothing of this one. A reader that comes up again is never a repeat.
  if (f.receivedName == kCmdSet_StartUp_0x66) f.status = 0x00;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    r.currReceivedCmdID = f.id;
    r.currCmdResendByte = f.status;
    r.currReceivedCmdName = f.receivedName;
    // A snapshot taken under the lock. The application may ask for another command while this
    // frame is being decoded, and handleAck compares against the command that was in flight on
    // arrival.
    f.commandInFlight = r.currCmdName;
    c_.awaitingAnswer_ = false;  // the reader answered something
  }
  // An identifier without a name ends here, before sendAck, so the reader gets no acknowledgement
  // for it.
  if (f.receivedName.empty()) {
    c_.ResetTimerAndResetTempData();
    c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: Command not available, please update API.");
    return;
  }
  f.payload = f.rawPayload;
  f.hex = platform::toHex(f.rawPayload);

  // Frames enciphered under the session token carry bit 0x40 in their status byte.
  auto& session = ZazEvezov3_PPOldProtocl_SessionPort::current();
  // With no result the frame stays as it was received. A result with an error text ends the frame
  // at once, before it is acknowledged or entered in the repeat records.
  if (auto decrypted = session.getDecryptCommandDict_OldFormat(f.id, f.status, f.hex)) {
    if (!platform::stringFor(*decrypted, "errorMessage").value_or("").empty()) {
      c_.deliver("onDadiDar0SessionError:", [error = *decrypted](ZazEvezov3_PPOldProtocl_MainController::Delegate& d) { d.onDadiDar0SessionError(error); });
      return;
    }
    f.hex = platform::stringFor(*decrypted, "commandDataString").value_or("");
    f.payload = platform::fromHex(f.hex, {.trimWhitespace = true, .oddLeadingZero = true}).value_or(platform::Bytes{});
    // Writing the bytes back to text keeps hex and payload describing the same data; if the
    // deciphered text cannot be parsed, both end up empty.
    f.hex = platform::toHex(f.payload);
  }

  // An acknowledgement is not acknowledged in turn, and neither is the power-down message. For the
  // rest the reply is the received identifier and a zero status, sent ahead of the repeat checks
  // so that a resent frame is acknowledged again even though it is not decoded again.
  const bool acknowledged = f.receivedName != kCmdSet_Ack_0xF1 && f.receivedName != kCmdSet_PowerDown_0x4E;
  if (acknowledged) c_.sendAck({f.id, 0x00});
  if (c_.isReceivedDuplicatedCmd(f.receivedName, f.status, f.payload)) return;
  // Runs second because it also records the frame as the reader's last message, which must not
  // happen for a repeat that the check above has caught.
  if (c_.dropOwedOrResentFrame(f.id, f.receivedName, f.status, f.payload, acknowledged)) return;
  // Branches off before the timer is stopped: an acknowledgement does not end the wait by itself,
  // and handleAck decides by its status whether the timer runs on.
  if (f.receivedName == kCmdSet_Ack_0xF1) {
    handleAck(f);
    return;
  }
  // Replies that come in pieces keep their timer here; assembleBlocks starts a new wait after each
  // block it takes and stops it after the last.
  if (!Controller::isCmdSeparatedIntoPieces(f.receivedName) && f.receivedName != kCmdSet_PowerDown_0x4E) {
    c_.stopTimerInAllThread();
  }
  {
    platform::MutexLock g(c_.lock_);
    // Clears the mark that handleAck sets, now that a proper message has come in.
    c_.record().isReceivedAck = false;
  }
  // Comes before the decoder hooks, so the connection callbacks work the same whichever reply
  // format is switched on.
  if (handleStartUpOrInit(f)) return;

  Controller::ReplyDecoder mapping;
  Controller::ReplyDecoder device;
  {
    // The hooks are copied under the lock and called after it is released, because a decoder takes
    // the same lock to reach the record.
    platform::MutexLock g(c_.lock_);
    if (c_.supportBitMap_) mapping = c_.mappingByteReplyDecoder_;
    device = c_.deviceReplyDecoder_;
  }
  // While the mapping-byte format is on, its decoder gets every reply that reaches this point. One
  // it turns down is reported as unknown and is not tried against the lists below.
  if (mapping) {
    if (!mapping(c_, f)) {
      c_.ResetTimerAndResetTempData();
      c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command PP1-" + hex2(f.id));
    }
    return;
  }

  const std::string& R = f.receivedName;
  bool taken = false;
  if (isOneOf(R, kDeviceRepliesFirst)) {
    taken = device && device(c_, f);
  } else if (isOneOf(R, kBlockReplies)) {
    // An empty APDU reply goes straight to the device decoder; assembleBlocks would only reset the
    // exchange and nobody would get the answer.
    if (R == kCmdSet_APDU_Receive_0x79 && f.payload.empty()) {
      taken = device && device(c_, f);
    } else {
      assembleBlocks(f);
      // Counts as taken even when the block was dropped or was too short, as assembleBlocks deals
      // with those cases itself.
      taken = true;
    }
  } else if (f.id == kOtaOrKeyReplyId || isOneOf(R, kDeviceRepliesLater)) {
    taken = device && device(c_, f);
  } else {
    taken = decodeTransactionReply(f);
  }
  // Also reached when a device reply arrives and no device decoder is set.
  if (!taken) {
    c_.ResetTimerAndResetTempData();
    c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command PP1-" + hex2(f.id));
  }
}

// --- The reader's acknowledgements -----------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_Intake::handleAck(const Frame& f) {
  // The payload is the identifier of the acknowledged command followed by a status: 7A 00 gives A
  // = 0x7A and C = 0x00. Fewer than two bytes is a length error, and further bytes are not read.
  platform::ByteReader reader(f.payload);
  const auto acknowledged = reader.u8();
  const auto code = reader.u8();
  if (!acknowledged || !code) {
    dataLengthNotMatch(f.id);
    return;
  }
  const uint8_t A = *acknowledged;
  const uint8_t C = *code;
  const std::string& S = f.commandInFlight;
  // A busy status names the request, not the send: by order, one for a send of a request that gave up or was
  // answered is that request's, even of the kind now in flight, and leaves the command in flight alone.
  if (C == kAckNotAvailable && A != 0 && c_.dropStatusOfEndedRequest(A)) return;
  {
    platform::MutexLock g(c_.lock_);
    // The acknowledgement names the command it is for: a refusal or a busy status of a command no longer in flight
    // (it gave up, or the application asked another since) neither ends nor repeats the command now in flight.
    if ((C == kAckRefused || C == kAckNotAvailable) && A != 0 && A != c_.record().currCmdID) return;
    // Set for each status that gets this far, including a refusal of the command in flight and one
    // whose identifier is zero.
    c_.record().isReceivedAck = true;
    c_.record().isReceivedAckAndThisFwRequireAck = true;
  }
  const char* kDecoder = "DadiDar0DecodeCommandData:";
  switch (C) {
    case kAckRefused: {
      // The reader could not read the send; the resend owes the answer.
      c_.answerRefused();
      bool third = false;
      {
        platform::MutexLock g(c_.lock_);
        auto& r = c_.record();
        // The first two refusals raise the counter to 1 and 2 and leave the resend to the timer;
        // the third sets it back to 0 and gives up. An accepted command clears the counter too, so
        // refusals on either side of one are not added up.
        if (++r.crcErrorCounter >= 3) {
          r.crcErrorCounter = 0;
          third = true;
        }
      }
      if (!third) return;  // the running timer resends
      // With a session token in use, repeated refusals are reported as an invalid session and not
      // as a line error.
      if (!ZazEvezov3_PPOldProtocl_SessionPort::current().getCurrentSessionToken(kDecoder).empty()) {
        c_.deliver("onDadiDar0SessionError:", [](Controller::Delegate& d) {
          d.onDadiDar0SessionError({{"kZazEvezov3_Wrapper_EnumValue1", 254},
                                    {"kZazEvezov3_Wrapper_StringData1", "Invalid session (W04)"}});
        });
        return;
      }
      c_.ResetTimerAndResetTempData();
      c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - CRC Error");
      return;
    }
    // What a busy status means depends on the command in flight. For power-off and the start of
    // EMV nothing more is done after the state report, so the timer runs on.
    case kAckNotAvailable: {
      c_.reportState(kDecoder, 1);
      // A zero identifier names no command. It passed both checks above, which test for non-zero,
      // and it ends the exchange with an error.
      if (A == 0) {
        c_.ResetTimerAndResetTempData();
        c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - Err00");
        return;
      }
      // A busy answer to the init command still counts as a connection over Bluetooth. No version
      // came with it, so firmwareVersion is left alone, unlike in handleStartUpOrInit.
      if (S == kCmdSet_Init_0x50) {
        {
          platform::MutexLock g(c_.lock_);
          c_.record().unifiedDeviceInfoDict["commandFormat"] = "0";
          c_.record().unifiedDeviceInfoDict["productName"] = "DadiDar0";
        }
        if (channel().isConnectedBTv2Device()) c_.triggerCallback_onDadiDar0BTv2Connected();
        if (channel().isConnectedBTv4Device()) c_.triggerCallback_onDadiDar0BTv4Connected();
      } else if (S == kCmdSet_PowerOff_0x34 || S == kCmdSet_StartEMV_0x86) {
      } else if (S == kCmdSet_SetAmount_0x04 || S == kCmdSet_ForceDisconnectBT_0x60) {
        c_.stopTimerInAllThread();
        c_.reportState(kDecoder, 1);
      } else if (S == kCmdSet_CancelCheckCard_0x7E) {
        c_.stopTimerInAllThread();
        c_.reportState(kDecoder, 1);
        // Busy means the cancel was not carried out, hence false; the accepted case further down
        // delivers true.
        c_.deliver("onDadiDar0ReturnCancelCheckCardResult:", [](Controller::Delegate& d) { d.onDadiDar0ReturnCancelCheckCardResult(false); });
      } else if (S == kCmdSet_CancelGetPhoneNumber_0x74) {
        c_.stopTimerInAllThread();
        c_.reportState(kDecoder, 1);
        c_.deliver("onDadiDar0ReturnPhoneNumber:phoneNumber:", [](Controller::Delegate& d) { d.onDadiDar0ReturnPhoneNumber(228, ""); });
      } else {
        bool lastResend = false;
        {
          platform::MutexLock g(c_.lock_);
          // Busy answers pass without an error while resends remain. With a maximum of 2, nothing
          // is reported at 0 or 1 resends, and at 2 the timer is stopped and the error goes out.
          lastResend = c_.record().timerInfoDict.TimerDict_maxResendCount == c_.record().resentCmdCount;
        }
        if (lastResend) {
          c_.stopTimerInAllThread();
          c_.reportState(kDecoder, 1);
          c_.reportError(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable " + hex2(A));
        }
      }
      return;
    }
    // The command was accepted, 0xF5 adding a battery warning. Some commands are finished by this
    // alone and return early; the others go on to the wait for their result.
    case 0x00:
    case 0xF5: {
      {
        platform::MutexLock g(c_.lock_);
        c_.record().crcErrorCounter = 0;
      }
      // Stops the resending of a command the reader already has. A command that still owes a
      // result needs a new wait, which the end of this case starts.
      c_.stopTimerInAllThread();
      if (C == 0xF5) c_.deliver("onDadiDar0BatteryLow:", [](Controller::Delegate& d) { d.onDadiDar0BatteryLow(35); });
      if (S == kCmdSet_PowerOff_0x34) {
        // The power-off command itself belongs to the device commands; its acknowledgement ends the exchange.
        c_.ResetTimerAndResetTempData();
        return;
      }
      if (S == kCmdSet_CancelCheckCard_0x7E) {
        c_.reportState(kDecoder, 1);
        c_.deliver("onDadiDar0ReturnCancelCheckCardResult:", [](Controller::Delegate& d) { d.onDadiDar0ReturnCancelCheckCardResult(true); });
        return;
      }
      // Both constants end in the same identifier, so A could not tell them apart; the name in
      // flight does.
      if (S == kCmdSet_EnableInputAmount_0x5C || S == kCmdSet_DisableInputAmount_0x5C) {
        c_.reportState(kDecoder, 1);
        if (S == kCmdSet_EnableInputAmount_0x5C) {
          c_.deliver("onDadiDar0ReturnEnableInputAmountResult:", [](Controller::Delegate& d) { d.onDadiDar0ReturnEnableInputAmountResult(true); });
        } else {
          c_.deliver("onDadiDar0ReturnDisableInputAmountResult:", [](Controller::Delegate& d) { d.onDadiDar0ReturnDisableInputAmountResult(true); });
        }
        return;
      }
      // Does not return, so a result may still be waited for below.
      if (S == kCmdSet_SelectApplicationList_0x06 || S == kCmdSet_CancelGetPhoneNumber_0x74) {
        c_.reportState(kDecoder, 1);
      }
      if (S == kCmdSet_CAPK_updateCAPK_0x68) {
        // Each key block goes out once the reader has taken the one before.
        int next = 0;
        {
          platform::MutexLock g(c_.lock_);
          auto& r = c_.record();
          // Moves on to the next block, counted from 1. With three blocks stored, an index raised
          // to 2 or 3 sends that block, while 4 lies past the end and becomes 0, which sends
          // nothing. The send itself happens after the lock is released.
          next = ++r.currSendEncryptDataIndex;
          if (r.tempEncryptDataInputArray.size() < static_cast<std::size_t>(next)) next = 0;
        }
        if (next != 0) c_.sendCommand_updateCAPK(next);
      }
      if (!c_.isWaitingResultCmdAndReceivedAck()) return;
      std::string name;
      {
        platform::MutexLock g(c_.lock_);
        // Read afresh instead of using S, since the wait started below belongs to the command in
        // flight now, which may have changed since the snapshot.
        name = c_.record().currCmdName;
      }
      if (name == kCmdSet_CheckCardStatus_0x7A) {
        // The lambda captures the controller and not this object, which is gone by the time the
        // delayed call runs. A pending call of the same name is replaced, and no result wait is
        // started for the card check.
        c_.performAfter("performSelector_onWaitingForCard", 0.2, [c = &c_] { c->performSelector_onWaitingForCard(); });
      } else if (name == kCmdSet_StartSwipe_0xFA) {
      } else if (name == kCmdSet_PrintCommand_0x5E || name == kCmdSet_EnteringPin_0x0A) {
        c_.startResultWaitTimer(20.0);
      } else if (name == kCmdSet_GetPhoneNumber_0x72) {
        c_.reportState(kDecoder, 1);
        c_.startResultWaitTimer(20.0);
      } else if (name == kCmdSet_getEmvCardData_0x2C) {
        c_.reportState(kDecoder, 1);
      } else if (name == kCmdSet_keyExchange_0xA0) {
        c_.startResultWaitTimer(30.0);
      } else {
        // The default wait. Printing, PIN entry and the phone number get 20 seconds and the key
        // exchange 30; card check, swipe and card data start none here.
        c_.startResultWaitTimer(10.0);
      }
      return;
    }
    // These three statuses change nothing further: a running timer goes on and still decides about
    // a resend or time-out.
    case 0xF2:
    case 0xF3:
    case 0xF7:
      return;
    // Ends the wait with a state report alone; no error or result is delivered.
    case 0xF4:
      c_.stopTimerInAllThread();
      c_.reportState(kDecoder, 1);
      return;
    // Unlike 0xF5, this status is not an acceptance: the wait ends, no result is expected, and the
    // warning carries a different code.
    case 0xF6:
      c_.stopTimerInAllThread();
      c_.reportState(kDecoder, 1);
      c_.deliver("onDadiDar0BatteryLow:", [](Controller::Delegate& d) { d.onDadiDar0BatteryLow(36); });
      return;
    case 0xF8:
    case 0xF9: {
      c_.ResetTimerAndResetTempData();
      // S is the frame's own copy, so it still names the command after the reset above. A forced
      // disconnect reports no session error.
      if (S == kCmdSet_ForceDisconnectBT_0x60) return;
      // 0xF8 gives 252 and 0xF9 gives 254, the code also used after three refusals under a
      // session; the text tells those two apart.
      const int errorCode = C == 0xF8 ? 252 : 254;
      const std::string text = C == 0xF8 ? "Invalid session (W05-F8)" : "Invalid session (W06-F9)";
      c_.deliver("onDadiDar0SessionError:", [errorCode, text](Controller::Delegate& d) {
        d.onDadiDar0SessionError({{"kZazEvezov3_Wrapper_EnumValue1", errorCode}, {"kZazEvezov3_Wrapper_StringData1", text}});
      });
      return;
    }
    default:
      c_.reportState(kDecoder, 1);
      c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 1 (" + hex2(C) + ")");
      return;
  }
}

// --- Start-up and init -----------------------------------------------------------------------------------------------

bool ZazEvezov3_PPOldProtocl_Intake::handleStartUpOrInit(const Frame& f) {
  // True means the message is dealt with and decode stops; false sends it on to the ordinary
  // matching.
  const std::string& R = f.receivedName;
  const char* kOldFirmware = "isReceivedOldFirmwareCommand == YES";
  auto& session = ZazEvezov3_PPOldProtocl_SessionPort::current();
  if (R == kCmdSet_StartUp_0x66) {
    const bool btv2 = channel().isConnectedBTv2Device();
    const bool btv4 = channel().isConnectedBTv4Device();
    if (btv2 || btv4) {
      {
        platform::MutexLock g(c_.lock_);
        // The restarted reader no longer knows the command in flight. With the name cleared, a
        // late acknowledgement matches none of the command branches in handleAck.
        c_.record().currCmdName.clear();
        c_.record().tempConnectingPeripheral.clear();
      }
      channel().clearFoundPeripherals();
      c_.stopTimerInAllThread();
      if (btv2) {
        c_.triggerCallback_onDadiDar0BTv2Connected();
      } else {
        c_.triggerCallback_onDadiDar0BTv4Connected();
      }
      return true;
    }
    // Over USB the start-up message is taken without a callback. On any other link it is not taken
    // and goes on through the matching in decode.
    return channel().isConnectedUsbDevice();
  }
  if (R == kCmdSet_Init_0x51) {
    // Firmware that answers with this message cannot open a session. If one was asked for, the
    // method returns before device details are stored or a connection is reported.
    if (session.isRequestingSessionToken(true, kOldFirmware)) {
      c_.printDebugMessage("⚠️ Session Error - Old PP1 FW do not support session mode.");
      c_.deliver("onDadiDar0SessionError:", [](Controller::Delegate& d) {
        d.onDadiDar0SessionError({{"kZazEvezov3_Wrapper_EnumValue1", 251},
                                  {"kZazEvezov3_Wrapper_StringData1", "Current firmware do not support session mode."}});
      });
      return true;
    }
    // Bytes 6 and 7 of the (deciphered) payload are the firmware's major and minor version.
    std::string version = "0";
    // Byte 7 is the eighth, hence the minimum of 8. The bytes are written in decimal: 0x01 and
    // 0x0C give "01.12". A shorter payload leaves "0".
    if (f.payload.size() >= 8) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d.%02d", f.payload[6], f.payload[7]);
      version = buf;
    }
    {
      // The details are stored before the callbacks below, so a delegate told of the connection
      // can already find them.
      platform::MutexLock g(c_.lock_);
      auto& info = c_.record().unifiedDeviceInfoDict;
      info["commandFormat"] = "0";
      info["productName"] = "DadiDar0";
      info["firmwareVersion"] = version;
    }
    if (channel().isConnectedBTv2Device()) {
      c_.triggerCallback_onDadiDar0BTv2Connected();
    } else if (channel().isConnectedBTv4Device()) {
      c_.triggerCallback_onDadiDar0BTv4Connected();
    } else if (channel().isConnectedUsbDevice()) {
      c_.triggerCallback_onDadiDar0UsbConnected();
    }
    return true;
  }
  if (R == kCmdSet_Init_0x53) {
    // The payload is read only while a session is being requested and a vendor token is present.
    // Otherwise the message is still taken, with nothing reported.
    if (session.isRequestingSessionToken(true, kOldFirmware) &&
        !session.getCurrentVendorToken("DadiDar0DecodeCommandData:").empty()) {
      const platform::Dictionary tlv = channel().decodeTlv(f.hex);
      const auto result = session.handleSessionTokenTlvDict_AllCmdFormat(tlv);
      if (!result) return true;  // the store reports a deferred outcome itself
      if (!platform::stringFor(*result, "errorMessage").value_or("").empty()) {
        c_.deliver("onDadiDar0SessionError:", [result = *result](Controller::Delegate& d) { d.onDadiDar0SessionError(result); });
      } else {
        c_.deliver("onDadiDar0SessionInitialized", [](Controller::Delegate& d) { d.onDadiDar0SessionInitialized(); });
      }
    }
    return true;
  }
  return false;
}

// --- Numbered blocks -------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_Intake::assembleBlocks(const Frame& f) {
  // Joins a reply from its blocks. In currCmdBlockNum_OldProtocol a value of 1 or more is the last
  // block taken, and the negated identifier marks a finished reply. For identifier 0x2D, header 02
  // 01 sets it to 1, and 02 02 completes the text and sets it to -45.
  const std::string& R = f.receivedName;
  const int negativeId = -static_cast<int>(f.id);
  if (f.payload.empty()) {
    if (R == kCmdSet_getEmvCardData_0x2D) {
      c_.reportState("DadiDar0DecodeCommandData:", 1);
      {
        platform::MutexLock g(c_.lock_);
        // Lower than any negated identifier, which reaches -255 at most, so it matches no finished
        // reply, and being below 1 it lets a new reply start with block 1.
        c_.record().currCmdBlockNum_OldProtocol = -10000;
      }
      // An empty card data reply is a valid answer and is delivered as empty text; the other block
      // replies only reset the exchange when empty.
      c_.deliver("onDadiDar0ReturnEmvCardDataResult:", [](Controller::Delegate& d) { d.onDadiDar0ReturnEmvCardDataResult(""); });
      return;
    }
    c_.ResetTimerAndResetTempData();
    return;
  }
  // Without its two header bytes a block cannot be placed; it used to complete with an earlier reply's text.
  if (f.payload.size() < 2) {
    dataLengthNotMatch(f.id);
    return;
  }
  platform::ByteReader reader(f.payload);
  // The size check above guarantees that both reads yield a value.
  const int T = *reader.u8();
  const int K = *reader.u8();
  c_.printDebugMessage("Total block: " + std::to_string(T));
  c_.printDebugMessage("Current block: " + std::to_string(K));
  std::string joined;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    const int B = r.currCmdBlockNum_OldProtocol;
    // A new first block of the reply in progress starts it again: the reply before was cut on the line. The
    // reader's own resend of a block it sent is marked as such and dropped before it gets here.
    const bool restart = K == 1 && B >= 1 && c_.blockReplyName_ == R;
    // With B = 2, another block 2 is dropped here, and block 4 by the next check. A block 1 after
    // B = 1 of the same reply is a restart and passes. Dropped blocks return before the 4-second
    // wait is renewed, so they cannot prolong it.
    if (K == B && !restart) return;                // a repeat of the block just taken
    if (B >= 1 && K != B + 1 && !restart) return;  // out of order
    // The number alone is not enough: block 2 of a different reply would fit after block 1 of this
    // one and mix two texts.
    if (B >= 1 && c_.blockReplyName_ != R) return;  // a block of another reply
    // This reply was already completed, so its blocks are dropped until the number takes another
    // value. The application list is exempt and may come again straight away.
    if (R != kCmdSet_SelectApplicationList_0x07 && B == negativeId) {
      c_.printDebugMessage("*** Duplicate " + hex2(f.id) + " ***");
      return;
    }
    // A reply starts with its first block; a later block with nothing in progress belongs to no reply we hold.
    if (B < 1 && K != 1) return;
    r.currCmdBlockNum_OldProtocol = K;
    c_.blockReplyName_ = R;
    // Clearing on block 1 also discards the half-collected text when a reply is restarted.
    if (K == 1) r.cmdPayloadString.clear();
    // The reader has already passed the two header bytes, so only the data is appended.
    r.cmdPayloadString += platform::toHex(reader.takeUpTo(reader.remaining()));
    if (K != T) {
      joined.clear();
    } else {
      joined = r.cmdPayloadString;
      // Marks the reply as finished, which is what the duplicate check above looks for; clearing
      // the name ends its claim on further blocks.
      r.currCmdBlockNum_OldProtocol = negativeId;
      c_.blockReplyName_.clear();
    }
  }
  // More blocks are due: wait up to 4 seconds for the next one, counted anew from each block
  // taken.
  if (K != T) {
    c_.startResultWaitTimer(4.0);
    return;
  }
  c_.stopTimerInAllThread();
  c_.reportState("DadiDar0DecodeCommandData:", 1);
  // These two replies are collected and acknowledged, but their text is not passed to the
  // delegate.
  if (R == kCmdSet_RequestAdvice_0x1B || R == kCmdSet_TransactionLog_0x17) return;
  if (R == kCmdSet_APDU_Receive_0x79) {
    Controller::ReplyDecoder device;
    {
      platform::MutexLock g(c_.lock_);
      device = c_.deviceReplyDecoder_;
    }
    // The copy keeps the identifier, names and status of the last block and swaps in the whole
    // text and its bytes. Its rawPayload is still that of the last block alone.
    Frame joinedFrame = f;
    joinedFrame.hex = joined;
    joinedFrame.payload = platform::fromHex(joined).value_or(platform::Bytes{});
    // Reported here because decode already counts each block reply as taken and would stay silent.
    if (!(device && device(c_, joinedFrame))) {
      c_.ResetTimerAndResetTempData();
      c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command PP1-" + hex2(f.id));
    }
    return;
  }
  // The frame holds just the last block, so the joined text is passed beside it.
  decodeJoinedBlocks(f, joined);
}

}  // namespace drennik
