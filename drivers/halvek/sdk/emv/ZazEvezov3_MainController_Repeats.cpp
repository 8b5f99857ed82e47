// Reader events that answer no command. A reader that missed our acknowledgement of an event sends the event once
// more; the repeat is acknowledged again and dropped. An event (a display text, an online request of an earlier
// read) may also arrive while another command waits for its reply or is queued to go out. Neither answers the
// command, so neither may end its wait: its resends, or a send queued behind it, would be lost and the transaction
// would stall. Only the command's own reply (or a frame failing its checks) ends the wait.
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
// The tag of the online request in event "0248" (batch and reversal data use the event's other tags).
constexpr const char* kOnlineRequestTag = "DF3B";
}  // namespace

bool ZazEvezov3_MainController::isOnlineRequest(int receivedEnum, const Dictionary& tlv) {
  return receivedEnum == zaz3::kCmd_OnlineProcessOrBatch && platform::lookup(tlv, kOnlineRequestTag) != nullptr;
}

bool ZazEvezov3_MainController::isRepeatedEvent(int receivedEnum, const Bytes& data, bool isResendFromFw,
                                                bool isEqualToPrevious) const {
  // The reader's own resend of the previous frame, byte for byte (its debug messages are taken each time).
  if (isResendFromFw && isEqualToPrevious && receivedEnum != zaz3::kCmd_FirmwareDebugMessage) return true;
  // An online request already taken (of this transaction or an earlier one), or a second one in one transaction
  // whatever its bytes: the card gave its cryptogram once.
  if (receivedEnum != zaz3::kCmd_OnlineProcessOrBatch || !tmp().onlineRequests.isRepeat(data)) return false;
  return isOnlineRequest(receivedEnum, CH3_TlvCodec::convertTlvDataToDict(data));
}

bool ZazEvezov3_MainController::isFrameLeftToDecoderGates(int receivedEnum) {
  const int sent = static_cast<int>(objCmdQueue.currSentCmdName);
  const bool bluetooth = mode().isBTv2Mode() || mode().isBTv4Mode();
  return receivedEnum == zaz3::kCmd_None || isUnknownProduct() || isWaiting0x50Result() ||
         sent == zaz3::kCmd_StopNfcDetection || (sent == zaz3::kCmd_None && !bluetooth);
}

bool ZazEvezov3_MainController::isEventUnderCommand(const Dictionary& reply) {
  const std::string cmdID = platform::stringFor(reply, "apiCommandID").value_or("");
  return !isFrameLeftToDecoderGates(getCommandNameByCommandID(cmdID)) && tmp().exchange.isEventUnderCommand(cmdID);
}

bool ZazEvezov3_MainController::dropRepeatedEvent(const Dictionary& reply) {
  const std::string cmdID = platform::stringFor(reply, "apiCommandID").value_or("");
  const int received = getCommandNameByCommandID(cmdID);
  if (isFrameLeftToDecoderGates(received)) return false;
  const platform::Value* data = platform::lookup(reply, "apiCommandData");
  if (!isRepeatedEvent(received, (data != nullptr && data->isBytes()) ? *data->bytesValue() : Bytes{},
                       platform::boolFor(reply, "isResendFromFw").value_or(false),
                       platform::boolFor(reply, "isEqualToPreviousChannelData").value_or(false))) {
    return false;
  }
  platform::Console::logf("🍕 Duplicate command 0x%s", cmdID.c_str());
  if (const int ack = getResponseAckEnum(received); ack != 0) acknowledgeEventLeavingWait(ack);
  return true;
}

bool ZazEvezov3_MainController::dropAnswerToAnsweredCommand(const std::string& cmdID) {
  // While the reader's product is asked again after a give-up, an answer owed to an ended command's send (an init
  // handshake that gave up, whose sends the reader may never have heard, is answered in turn with the new one) is
  // no reply to the handshake under way: it must leave the handshake's wait and resends alone, or a reader that
  // answers only the new handshake's sends would never be asked again.
  if (isFrameLeftToDecoderGates(getCommandNameByCommandID(cmdID)) && !isUnknownProduct()) return false;
  const platform::TimePoint now = platform::now();
  if (!tmp().exchange.isOwedToAnswered(cmdID, now)) return false;
  (void)tmp().exchange.takeReply(cmdID, now);
  platform::Console::logf("🍕 Answer to a resend of 0x%s dropped: its command was answered or gave up", cmdID.c_str());
  return true;
}

}  // namespace drennik
