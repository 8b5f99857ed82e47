// The reply decoders behind the receive front, and the delayed deliveries of their results.
#include <cstdio>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using namespace zodezire0;

namespace {

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }
ZazEvezov3_MainController& mainController() { return ZazEvezov3_MainController::sharedController(); }

constexpr const char* kSelf = "ZodEzire0DecodeCommandData:";
constexpr const char* kLengthError = "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch ";
// Wait for the next frame of a TLV reply, restarted after each accepted frame that is not the
// last.
constexpr double kBlockWait = 4.0;
constexpr double kListWait = 2.0;
constexpr double kCapkWait = 5.0;
constexpr double kOnlineRepeatDelay = 0.3;
// Put in the block counter once card data or an APDU answer is dealt with. Being negative, it
// equals no frame number, so a late follow-up frame is refused while a new first frame is
// accepted.
constexpr int32_t kCardDataDelivered = -10000;
// Exclusive end index in the payload. Name bytes start at index 2, so a name has at most 39
// characters.
constexpr std::size_t kMaxApplicationNameEnd = 41;

std::string hex2(uint8_t v) { return platform::toHex(platform::Bytes{v}); }

// Check-card status byte to result code; 10 and unmapped values are errors.
std::optional<unsigned> checkCardCode(uint8_t b) {
  // Indexed by the status byte. The codes are not in rising order: 5 gives 45 and 6 gives 44, so
  // entries must keep their places.
  static constexpr unsigned kCodes[] = {39, 40, 41, 42, 43, 45, 44, 46, 47, 48};
  if (b < 10) return kCodes[b];
  return std::nullopt;
}

// Bytes 0 to 13 index the table, for example 9 gives 96 and 13 gives 95, and 20 is mapped apart.
// decodeTransactionResult() handles 14 before it calls this; the remaining values have no code and
// end in an error there.
std::optional<unsigned> transactionResultCode(uint8_t b) {
  static constexpr unsigned kCodes[] = {87, 88, 89, 90, 91, 92, 97, 98, 99, 96, 100, 101, 102, 95};
  if (b < 14) return kCodes[b];
  if (b == 20) return 103;
  return std::nullopt;
}

// The two ranges are shifted by 118, so 2 becomes 120 and 26 becomes 144. 27 and 31 break the
// pattern with 146 and 145. Without a code the caller shows nothing and raises no error.
std::optional<unsigned> displayCode(uint8_t m) {
  if ((m >= 2 && m <= 7) || (m >= 10 && m <= 26)) return 118U + m;
  if (m == 27) return 146;
  if (m == 31) return 145;
  return std::nullopt;
}

// Replies that arrive as numbered TLV blocks. keepsTimer() in the receive front names the same
// kinds, and the two lists must agree: a kind missing there would have its timer stopped before
// decodeTlvGroup() could manage it.
bool isTlvGroup(uint8_t id) {
  for (uint8_t g : {0x1B, 0x19, 0x15, 0x17, 0x0F, 0x95, 0x97, 0x93, 0x4D, 0x2D, 0x79}) {
    if (id == g) return true;
  }
  return false;
}

}  // namespace

// The marker tells the places apart in the error text. It is often the command id, but not
// everywhere: a short 0x27 reply reports "4", and a failed check in a 0x79 reply reports "7".
void ZazEvezov3_EmvSwOldProtocl_MainController::dataLengthNotMatch(const std::string& which) {
  failWith(60, kLengthError + which);
}

// Call with the lock held and at least two payload bytes, as neither is checked here. Returns
// total and number for the frame that comes next, or nothing for a repeat or a gap. With the
// counter at 2, frame 2 is a repeat, frame 4 a gap, and frame 3 is taken and moves the counter to
// 3. Callers set the counter to a negative value and clear blockReplyName_ after the last frame.
std::optional<std::pair<int, int>> ZazEvezov3_EmvSwOldProtocl_MainController::acceptNumberedFrame(const Frame& f) {
  auto& r = record();
  const int total = f.payload[0];
  const int number = f.payload[1];
  const int counter = r.currCmdBlockNum_OldProtocol;
  // A new first frame of the reply in progress starts it again: the reply before was cut on the line. The reader's
  // own resend of a frame it sent is marked as such and dropped before it gets here.
  const bool restart = number == 1 && counter >= 1 && blockReplyName_ == f.received;
  if (number == counter && !restart) return std::nullopt;
  // Applies only inside a running reply. A zero or negative counter means that none is running,
  // and a first frame may then open one.
  if (counter > 0 && number != counter + 1 && !restart) return std::nullopt;
  // A later frame joins only the reply its own first frame started.
  if (number > 1 && (blockReplyName_ != f.received || counter != number - 1)) return std::nullopt;
  if (number == 1) blockReplyName_ = f.received;
  r.currCmdBlockNum_OldProtocol = number;
  return std::make_pair(total, number);
}

// Chooses the decoder by command id. Three kinds with their own handling go first, then the TLV
// group, then the rest. Results that can go out at once are delivered here after the timer is
// stopped and the state reported; others are saved in the record and delivered by a delayed
// performSelector_ method, which reports the state itself.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeReply(const Frame& f) {
  const std::string& rk = f.received;
  // On an empty payload this has already raised the error, so the caller must return when it gets
  // false.
  const auto needByte0 = [&]() {
    if (!f.payload.empty()) return true;
    dataLengthNotMatch(hex2(f.id));
    return false;
  };
  switch (f.id) {
    case 0x7B: return decodeCheckCard(f);
    case 0x07: return decodeApplicationList(f);
    case 0x43: return decodeEncryptedData(f);
    default: break;
  }
  // Has to come before the second switch, where these ids have no case and would end in the
  // default error.
  if (isTlvGroup(f.id)) return decodeTlvGroup(f);
  switch (f.id) {
    case 0x1D: {
      std::string pan;
      for (std::size_t i = 0; i + 1 < f.hex.size(); i += 2) {
        // Drops whole FF bytes wherever they stand: "12FF34FF" becomes "1234". An F that shares
        // its byte with a digit stays.
        if (f.hex.compare(i, 2, "FF") != 0) pan += f.hex.substr(i, 2);
      }
      stopTimerInAllThread();
      reportState(kSelf, 1);
      deliver("onZodEzire0RequestReferProcess:", [pan](Delegate& d) { d.onZodEzire0RequestReferProcess(pan); });
      return;
    }
    case 0x41: {
      stopTimerInAllThread();
      reportState(kSelf, 1);
      // 18 bytes exactly: the first 20 hex digits are the key serial number, the remaining 16 the
      // encrypted PIN block.
      if (f.hex.size() != 36) return dataLengthNotMatch("41");
      const std::string epb = f.hex.substr(20, 16);
      const std::string ksn = f.hex.substr(0, 20);
      deliver("onZodEzire0ReturnEncryptPinResult:ksn:", [epb, ksn](Delegate& d) { d.onZodEzire0ReturnEncryptPinResult(epb, ksn); });
      return;
    }
    case 0x45: {
      stopTimerInAllThread();
      {
        platform::MutexLock g(lock_);
        // Kept in the record for performSelector_onRequestVerifyID(), which takes it out again.
        record().tlvHexString = f.hex;
      }
      performAfterDelayCode("performSelector_onRequestVerifyID", 1003, [this] { performSelector_onRequestVerifyID(); });
      return;
    }
    case 0x0B:
      stopTimerInAllThread();
      performAfterDelayCode("performSelector_onRequestPinEntry", 1003, [this] { performSelector_onRequestPinEntry(); });
      return;
    case 0x81:
    case 0x0D: {
      stopTimerInAllThread();
      bool autoAnswer = false;
      std::string time;
      {
        // Both values are copied under the lock, because the sends below run without it.
        platform::MutexLock g(lock_);
        autoAnswer = record().isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck;
        time = record().tempTerminalTime;
      }
      if (!autoAnswer) {
        if (f.id == 0x81) {
          performAfterDelayCode("performSelector_onRequestTerminalTime", 1003, [this] { performSelector_onRequestTerminalTime(); });
        } else {
          performAfterDelayCode("performSelector_onRequestCheckServerConnectivity", 1003,
                                [this] { performSelector_onRequestCheckServerConnectivity(); });
        }
        return;
      }
      // The start carried the terminal time: the reader's requests are answered here.
      reportState(kSelf, 1);
      if (f.id == 0x81) {
        sendTerminalTime(time);
        platform::MutexLock g(lock_);
        // The time is cleared after it was sent, so it serves one request. The flag is left set,
        // so a later 0x0D request is still answered here.
        record().tempTerminalTime.clear();
      } else {
        sendServerConnectivity(true);
      }
      return;
    }
    case 0x21: {
      if (!needByte0()) return;
      stopTimerInAllThread();
      reportState(kSelf, 1);
      // A message byte without a code passes in silence, though the timer is already stopped and
      // the state reported.
      if (const auto code = displayCode(f.payload[0])) {
        const unsigned c = *code;
        deliver("onZodEzire0RequestDisplayText:", [c](Delegate& d) { d.onZodEzire0RequestDisplayText(c); });
      }
      return;
    }
    case 0x23:
      stopTimerInAllThread();
      reportState(kSelf, 1);
      deliver("onZodEzire0RequestClearDisplay", [](Delegate& d) { d.onZodEzire0RequestClearDisplay(); });
      return;
    case 0x11: return decodeTransactionResult(f);
    case 0x09: return decodeDeviceInformation(f);
    case 0x05: return decodeSetAmountRequest(f);
    // Nothing to decode; the case keeps the frame from reaching the default error.
    case 0x4E: return;
    case 0x25:
      stopTimerInAllThread();
      performAfterDelayCode("performSelector_onRequestFinalConfirm", 1003, [this] { performSelector_onRequestFinalConfirm(); });
      return;
    case 0x87:
      stopTimerInAllThread();
      reportState(kSelf, 1);
      return;
    case 0x29: {
      if (!needByte0()) return;
      stopTimerInAllThread();
      reportState(kSelf, 1);
      const bool ok = f.payload[0] == 0;
      deliver("onZodEzire0ReturnPowerOffIccResult:", [ok](Delegate& d) { d.onZodEzire0ReturnPowerOffIccResult(ok); });
      return;
    }
    case 0x27: {
      stopTimerInAllThread();
      reportState(kSelf, 1);
      // An empty reply means that the power-on failed. It is delivered as a result with false, not
      // raised as an error.
      if (f.payload.empty()) {
        scheduleAudioStopWithoutError();
        deliver("onZodEzire0ReturnPowerOnIccResult:ksn:atr:atrLength:",
                [](Delegate& d) { d.onZodEzire0ReturnPowerOnIccResult(false, "", "", 0); });
        return;
      }
      // Ten bytes of key serial number and two of length must be there, which also keeps
      // substr(24) within the text: with exactly 12 bytes the ATR is empty.
      if (f.payload.size() < 12) return dataLengthNotMatch("4");
      const std::string ksn = f.hex.substr(0, 20);
      const std::string atr = f.hex.substr(24);
      // High byte first, so 00 0B gives 11.
      const int atrLength = (f.payload[10] << 8) | f.payload[11];
      deliver("onZodEzire0ReturnPowerOnIccResult:ksn:atr:atrLength:", [ksn, atr, atrLength](Delegate& d) {
        d.onZodEzire0ReturnPowerOnIccResult(true, ksn, atr, atrLength);
      });
      return;
    }
    case 0x49:
    case 0x47: {
      if (!needByte0()) return;
      stopTimerInAllThread();
      reportState(kSelf, 1);
      const uint8_t b = f.payload[0];
      if (f.id == 0x49) {
        const unsigned code = b == 0 ? 217 : b == 1 ? 219 : 218;
        // Everything after the status byte. With a status alone the text has two digits and the
        // value is empty.
        const std::string value = f.hex.substr(2);
        deliver("onZodEzire0ReturnReadTerminalSettingResult:tagValue:",
                [code, value](Delegate& d) { d.onZodEzire0ReturnReadTerminalSettingResult(code, value); });
      } else {
        // Differs from the read case in one value: 2 maps to 220 here but falls under 218 there.
        const unsigned code = b == 0 ? 217 : b == 1 ? 219 : b == 2 ? 220 : 218;
        deliver("onZodEzire0ReturnUpdateTerminalSettingResult:",
                [code](Delegate& d) { d.onZodEzire0ReturnUpdateTerminalSettingResult(code); });
      }
      return;
    }
    case 0x2B: {
      stopTimerInAllThread();
      reportState(kSelf, 1);
      const Dictionary ksn = ZazEvezov3_EmvSwOldProtocl_CardData::decodeKsn(f.payload);
      bool withDeviceInfo = false;
      {
        platform::MutexLock g(lock_);
        auto& r = record();
        r.tempKsnResultDict = ksn;
        // Set by decodeDeviceInformation() when the device info came without a serial number. The
        // serial number is then merged into the saved info and both go out as one result. With an
        // empty dictionary the flag stays set and the reply is delivered as a plain serial number
        // result.
        if (r.getDeviceInfoFlag_isGetDeviceInfoWithGetKsn && !ksn.empty()) {
          r.getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = false;
          for (const auto& [k, v] : ksn) r.tempDeviceInfoResultDict[k] = v;
          withDeviceInfo = true;
        }
      }
      if (withDeviceInfo) {
        performAfterDelayCode("performSelector_onReturnDeviceInfo", 1004, [this] { performSelector_onReturnDeviceInfo(); });
      } else {
        performAfterDelayCode("performSelector_onReturnKsn", 1004, [this] { performSelector_onReturnKsn(); });
      }
      return;
    }
    case 0x77: return decodeExchangeApdu(f);
    case 0x61:
    case 0x65:
    case 0x6B:
    case 0x6D: return decodeCapk(f);
    case 0x67: {
      stopTimerInAllThread();
      reportState(kSelf, 1);
      const std::string location = mainController().CAPKUtility_findCAPKLocationString(f.hex);
      deliver("onZodEzire0ReturnCAPKLocation:", [location](Delegate& d) { d.onZodEzire0ReturnCAPKLocation(location); });
      return;
    }
    case 0x69: {
      stopTimerInAllThread();
      reportState(kSelf, 1);
      // True for exactly one zero byte; an empty or longer reply counts as a failure.
      const bool ok = f.hex == "00";
      deliver("onZodEzire0ReturnUpdateCAPKResult:", [ok](Delegate& d) { d.onZodEzire0ReturnUpdateCAPKResult(ok); });
      return;
    }
    default:
      (void)rk;
      failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError: ERCD_ELS");
      return;
  }
}

// Turns the first payload byte into a result code and, for a card with track data, decodes the
// rest. The result is stored and handed over later by performSelector_onReturnCheckCardResult(). A
// frame that comes while another command is in flight only reports the state and changes no stored
// card data.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeCheckCard(const Frame& f) {
  if (f.inFlight != kCmdSet_CheckCardStatus_0x7A) {
    reportState(kSelf, 1);
    return;
  }
  // The card came: the wait for it is over (a pending start of that wait used to outlive the result).
  cancelPerform("performSelector_onWaitingForCard");
  {
    platform::MutexLock g(lock_);
    pendingTimerStarts_ = 0;
  }
  if (f.status == 0x80) {
    reportState(kSelf, 1);
    reportError(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - Unknown command status ES-FF");
    return;
  }
  if (f.payload.empty()) return dataLengthNotMatch("7B");
  const uint8_t b = f.payload[0];
  if (b == 10) {
    reportState(kSelf, 1);
    // A delivery still pending from an earlier frame is called off and its card data wiped before
    // the error goes out, so the delegate does not get an old card after the failure.
    cancelPerform("performSelector_onReturnCheckCardResult");
    {
      platform::MutexLock g(lock_);
      record().cardDataDict.clear();
    }
    failWith(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput");
    return;
  }
  const auto code = checkCardCode(b);
  if (!code) {
    reportState(kSelf, 1);
    reportError(61, "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - Unknown command status ES-" + hex2(b));
    return;
  }
  // Each mapped status but 1 (code 40) forgets the command names and the history. Status 1 keeps
  // them, and the history is what isAlreadyStartEMV() is given to judge whether later EMV frames
  // are expected.
  if (b != 1) {
    {
      platform::MutexLock g(lock_);
      record().currCmdName.clear();
      record().currReceivedCmdName.clear();
    }
    channel().clearCommandHistory();
  }
  Dictionary card;
  // Status bytes 4, 7 and 8. Only these carry track data, which begins right after the status
  // byte.
  if (*code == 43 || *code == 46 || *code == 47) {
    const auto decoded = channel().decodeTrackDataPacketFormat(std::span<const uint8_t>(f.payload).subspan(1));
    if (!decoded) {
      failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - Card format is not support, please update API.");
      return;
    }
    // The decoder can return a dictionary that holds an error text instead of a card, so this is
    // checked before anything is stored.
    if (const auto error = platform::stringFor(*decoded, "Error")) {
      failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - " + *error);
      return;
    }
    card = *decoded;
    // These entries are taken out and so do not reach the delegate.
    for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length"}) card.erase(key);
    // A service code of four characters loses its last one: "2010" becomes "201". Other lengths
    // stay as they are.
    if (auto sc = platform::stringFor(card, "serviceCode"); sc && sc->size() == 4) card["serviceCode"] = sc->substr(0, 3);
  } else {
    reportState(kSelf, 1);
  }
  {
    platform::MutexLock g(lock_);
    record().checkCardResult = *code;
    // For results without track data the dictionary is empty, and storing it removes the data of a
    // card read before.
    record().cardDataDict = card;
  }
  performAfterDelayCode("performSelector_onReturnCheckCardResult", 1006, [this] { performSelector_onReturnCheckCardResult(); });
}

// Collects application names over several frames. Frame 1 only empties the list, and each later
// frame adds one name: with a total of 3, frames 2 and 3 bring two names and frame 3 triggers the
// delivery. Outside an EMV flow, a card data request or a selection, the frame only reports the
// state.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeApplicationList(const Frame& f) {
  const platform::Array history = channel().commandHistory();
  if (f.inFlight != kCmdSet_getEmvCardData_0x2C && f.inFlight != kCmdSet_SelectApplicationList_0x06 &&
      !isAlreadyStartEMV(history)) {
    reportState(kSelf, 1);
    return;
  }
  // A frame without its count and number used to stand for a whole list.
  if (f.payload.size() < 2) return dataLengthNotMatch("07");
  // The next step is chosen under the lock and carried out after it is released.
  enum class Next { Nothing, Wait, Deliver } next = Next::Nothing;
  {
    platform::MutexLock g(lock_);
    const auto frame = acceptNumberedFrame(f);
    if (!frame) return;
    auto& r = record();
    r.numOfApplicationList = frame->first;
    if (frame->second == 1) {
      r.selectApplicationArray.clear();
      return;
    }
    std::string name;
    const std::size_t end = std::min(f.payload.size(), kMaxApplicationNameEnd);
    // The name ends at the first zero byte, at the end of the payload or at the length limit,
    // whichever comes first.
    for (std::size_t i = 2; i < end && f.payload[i] != 0; ++i) name += static_cast<char>(f.payload[i]);
    r.selectApplicationArray.emplace_back(name);
    if (frame->second == frame->first) {
      // Marks the list as finished. A repeat of the last frame no longer follows the counter and
      // is refused by acceptNumberedFrame(), so it adds no second entry.
      r.currCmdBlockNum_OldProtocol = -0x07;
      blockReplyName_.clear();
      next = Next::Deliver;
    } else {
      next = Next::Wait;
    }
  }
  if (next == Next::Wait) restartResultWait(kListWait);
  if (next == Next::Deliver) {
    performAfterDelayCode("performSelector_onRequestSelectApplication", 1006,
                          [this] { performSelector_onRequestSelectApplication(); });
  }
}

// Works in lockstep with sendCommand_encryptData(): each answered block calls for the next. For a
// total of 2, reply 1 stores the key serial number and the first part and sends block 2; reply 2
// adds its part and schedules the delivery.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeEncryptedData(const Frame& f) {
  // The count and number, and in the first frame the ten bytes of the key serial number, used to be read unchecked.
  if (f.payload.size() < 2 || (f.payload[1] == 1 && f.payload.size() < 12)) return dataLengthNotMatch("43");
  const int total = f.payload[0];
  const int number = f.payload[1];
  int nextBlock = 0;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Only the reply to the block last sent adds data and moves the index. With another number
    // nextBlock stays 0, so no block is sent twice.
    if (number == r.currSendEncryptDataIndex) {
      nextBlock = ++r.currSendEncryptDataIndex;
      if (number == 1) {
        // Digits 0 to 3 are count and number, the next 20 the key serial number. Later frames have
        // no serial number, so their data starts at digit 4.
        r.tempEncryptDataKsn = f.hex.substr(4, 20);
        r.tempEncryptDataResult = f.hex.substr(24);
      } else {
        r.tempEncryptDataResult += f.hex.substr(4);
      }
    }
  }
  if (number == total) {
    stopTimerInAllThread();
    performAfterDelayCode("performSelector_onReturnEncryptDataResult", 1003, [this] { performSelector_onReturnEncryptDataResult(); });
    return;
  }
  if (nextBlock > 0) sendCommand_encryptData(nextBlock);
}

// Joins the numbered frames of a TLV reply in tlvHexString and passes the complete text to
// deliverTlvGroup(). An empty payload is an answer of its own: for 0x79 it reports a failed APDU,
// for 0x2D an empty result, and for the other ids it resets the command state.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeTlvGroup(const Frame& f) {
  if (f.payload.empty()) {
    if (f.id == 0x79) {
      reportState(kSelf, 1);
      bool pkcs7 = false;
      {
        platform::MutexLock g(lock_);
        pkcs7 = record().isSendApduWithPkcs7;
      }
      // The answer goes to the callback that matches how the APDU was sent.
      if (pkcs7) {
        deliver("onZodEzire0ReturnApduResultWithPkcs7Padding:apdu:",
                [](Delegate& d) { d.onZodEzire0ReturnApduResultWithPkcs7Padding(false, ""); });
      } else {
        deliver("onZodEzire0ReturnApduResult:apdu:apduLength:", [](Delegate& d) { d.onZodEzire0ReturnApduResult(false, "", 0); });
      }
    } else if (f.id == 0x2D) {
      reportState(kSelf, 1);
      scheduleAudioStopWithoutError();
      {
        platform::MutexLock g(lock_);
        record().currCmdBlockNum_OldProtocol = kCardDataDelivered;
      }
      // Reads and clears the flag in one step, so a card number request claims one reply and the
      // next is delivered as card data again.
      if (isUsingGetEmvCardNumber_.exchange(false)) {
        deliver("onZodEzire0ReturnEmvCardNumber:", [](Delegate& d) { d.onZodEzire0ReturnEmvCardNumber(""); });
      } else {
        deliver("onZodEzire0ReturnEmvCardDataResult:", [](Delegate& d) { d.onZodEzire0ReturnEmvCardDataResult(""); });
      }
    } else {
      ResetTimerAndResetTempData();
    }
    return;
  }
  // A frame without its count and number used to count as complete and hand over an earlier reply's text.
  if (f.payload.size() < 2) return dataLengthNotMatch(hex2(f.id));
  std::string tlv;
  bool complete = false;
  bool repeatedOnlineRequest = false;
  {
    platform::MutexLock g(lock_);
    const auto frame = acceptNumberedFrame(f);
    if (!frame) return;
    auto& r = record();
    // A first frame discards whatever an unfinished or earlier reply left behind.
    if (frame->second == 1) r.tlvHexString.clear();
    r.tlvHexString += f.hex.substr(4);
    complete = frame->second == frame->first;
    if (complete) {
      tlv = r.tlvHexString;
      // The negated id, for example -15 for 0x0F, closes the reply: no frame number can equal it,
      // and a follow-up frame is refused.
      r.currCmdBlockNum_OldProtocol = -static_cast<int32_t>(f.id);
      blockReplyName_.clear();
      const bool isOnline = f.id == 0x0F || f.id == 0x95 || f.id == 0x97;
      bool delivered = false;
      for (const auto& v : r.ignoreCmdArray) delivered = delivered || v.asString().value_or("") == f.received;
      // The reader asks to go online again although this reply kind was already handed over and
      // the app has answered. The stored answer is then sent once more instead of asking the app a
      // second time, so ignoreCmdArray must hold the names of the replies delivered so far.
      repeatedOnlineRequest = isOnline && delivered && r.isCalledSendOnlineProcessResult;
      if (!repeatedOnlineRequest) r.ignoreCmdArray.emplace_back(f.received);
    }
  }
  if (!complete) {
    restartResultWait(kBlockWait);
    return;
  }
  stopTimerInAllThread();
  if (repeatedOnlineRequest) {
    // Scheduled under a name so that decodeTransactionResult() can cancel it when the transaction
    // ends first.
    performAfter("sendOnlineProcessResultAgain", kOnlineRepeatDelay, [this] { sendOnlineProcessResultAgain(); });
    return;
  }
  deliverTlvGroup(f, tlv);
}

// Expects the complete text of a reply and picks the callback by id. Three ids, 0x15, 0x93 and
// 0x4D, share the batch data callback.
void ZazEvezov3_EmvSwOldProtocl_MainController::deliverTlvGroup(const Frame& f, const std::string& t) {
  switch (f.id) {
    case 0x1B:
      reportState(kSelf, 1);
      deliver("onZodEzire0RequestAdviceProcess:", [t](Delegate& d) { d.onZodEzire0RequestAdviceProcess(t); });
      return;
    case 0x19: {
      reportState(kSelf, 1);
      const std::string data = ZazEvezov3_EmvSwOldProtocl_CardData::validateFormat61(t);
      deliver("onZodEzire0ReturnReversalData:", [data](Delegate& d) { d.onZodEzire0ReturnReversalData(data); });
      return;
    }
    case 0x15:
    case 0x93:
    case 0x4D: {
      reportState(kSelf, 1);
      const std::string data = ZazEvezov3_EmvSwOldProtocl_CardData::validateFormat61(t);
      deliver("onZodEzire0ReturnBatchData:", [data](Delegate& d) { d.onZodEzire0ReturnBatchData(data); });
      return;
    }
    case 0x17:
      reportState(kSelf, 1);
      deliver("onZodEzire0ReturnTransactionLog:", [t](Delegate& d) { d.onZodEzire0ReturnTransactionLog(t); });
      return;
    case 0x0F:
    case 0x95:
    case 0x97:
      performSelector_stopAudioAfterPressedHome(10.0);
      // The text is not passed along. The delayed method takes it from tlvHexString, which must
      // stay untouched until then.
      performAfterDelayCode("performSelector_onRequestOnlineProcess", 1006, [this] { performSelector_onRequestOnlineProcess(); });
      return;
    case 0x2D: {
      reportState(kSelf, 1);
      scheduleAudioStopWithoutError();
      {
        platform::MutexLock g(lock_);
        record().currCmdBlockNum_OldProtocol = kCardDataDelivered;
      }
      if (!isUsingGetEmvCardNumber_.exchange(false)) {
        deliver("onZodEzire0ReturnEmvCardDataResult:", [t](Delegate& d) { d.onZodEzire0ReturnEmvCardDataResult(t); });
        return;
      }
      const Dictionary tags = CH3_TlvCodec::convertTlvHexStringToDict(t);
      std::string number = platform::stringFor(tags, "C4").value_or("");
      // One trailing F is padding for an odd number of digits: "12345F" becomes "12345". Without
      // tag C4 the number stays empty and is delivered so.
      if (number.size() > 1 && number.back() == 'F') number.pop_back();
      deliver("onZodEzire0ReturnEmvCardNumber:", [number](Delegate& d) { d.onZodEzire0ReturnEmvCardNumber(number); });
      return;
    }
    case 0x79: {
      reportState(kSelf, 1);
      {
        platform::MutexLock g(lock_);
        record().currCmdBlockNum_OldProtocol = kCardDataDelivered;
      }
      if (t.size() < 2) return dataLengthNotMatch("79");
      const auto bytes = platform::fromHex(t);
      // The check covers the whole reply, so it comes before the text is cut. Text that is not
      // valid hex fails in the same way.
      if (!bytes || !CH3_ChannelUtility::validateSpCrc(*bytes)) return dataLengthNotMatch("7");
      // A head word and a check byte at least (a shorter reply used to be read past its end).
      if (t.size() < 6) return dataLengthNotMatch("79");
      const int word = (bytes->at(0) << 8) | bytes->at(1);
      // Leaves out the four digits of the head word and the two of the check byte: a reply of 10
      // digits gives an APDU of 4.
      const std::string apdu = t.substr(4, t.size() - 6);
      bool pkcs7 = false;
      {
        platform::MutexLock g(lock_);
        pkcs7 = record().isSendApduWithPkcs7;
      }
      // The top two bits of the head word must be 10 for the padded form: 0x8010 matches, 0xC010
      // and 0x0012 do not. A send with padding takes this callback whatever the word says. In the
      // plain form the whole word is passed on as the length.
      if ((word & 0xC000) == 0x8000 || pkcs7) {
        deliver("onZodEzire0ReturnApduResultWithPkcs7Padding:apdu:",
                [apdu](Delegate& d) { d.onZodEzire0ReturnApduResultWithPkcs7Padding(true, apdu); });
      } else {
        deliver("onZodEzire0ReturnApduResult:apdu:apduLength:",
                [apdu, word](Delegate& d) { d.onZodEzire0ReturnApduResult(true, apdu, word); });
      }
      return;
    }
    default: return;
  }
}

// Ends a transaction: stores the mapped result for performSelector_onReturnTransactionResult(). An
// empty payload, byte 14 and values without a code each raise their own error instead.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeTransactionResult(const Frame& f) {
  stopTimerInAllThread();
  // The transaction is over, so a repeat of the online result that is still waiting must not go
  // out any more.
  cancelPerform("sendOnlineProcessResultAgain");
  if (f.payload.empty()) return dataLengthNotMatch("11");
  const uint8_t b = f.payload[0];
  if (b == 14) return failWith(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput");
  const auto code = transactionResultCode(b);
  if (!code) return failWith(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown transaction result (" + hex2(b) + ")");
  std::string receipt;
  if (f.payload.size() >= 2) {
    const std::size_t l = f.payload[1];
    // The second byte counts the receipt bytes after it: 00 02 AB CD gives "ABCD". If fewer bytes
    // arrived than announced, the receipt stays empty and the result is still delivered.
    if (l != 0 && f.payload.size() >= 2 + l) receipt = f.hex.substr(4, 2 * l);
  }
  {
    platform::MutexLock g(lock_);
    auto& d = record().tempTransactionResultData;
    d["IsNewEmvKernel"] = f.payload.size() >= 2;
    d["ReceiptData"] = receipt;
    d["TransactionResult"] = static_cast<int64_t>(*code);
  }
  performAfterDelayCode("performSelector_onReturnTransactionResult", 1007, [this] { performSelector_onReturnTransactionResult(); });
}

// Saves the device info and picks one of three ways on: a presence check is answered at once, info
// that already holds a serial number is delivered, and otherwise the serial number is requested
// and its reply, 0x2B, completes the result.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeDeviceInformation(const Frame& f) {
  stopTimerInAllThread();
  if (isSupportNewCommandFormat()) return;
  const auto info = ZazEvezov3_EmvSwOldProtocl_CardData::decodeDeviceInfo(f.payload);
  if (!info) return dataLengthNotMatch("2");
  enum class Next { DeviceHere, DeviceInfo, Ksn } next = Next::Ksn;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.tempDeviceInfoResultDict = *info;
    // The presence check wins over the other two and its flag is used up here, so the next reply
    // counts as ordinary device info.
    if (r.getDeviceInfoFlag_isDeviceHere) {
      r.getDeviceInfoFlag_isDeviceHere = false;
      next = Next::DeviceHere;
    } else if (platform::lookup(*info, "emvKsn") != nullptr) {
      r.getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = false;
      next = Next::DeviceInfo;
    } else {
      r.getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = true;
    }
  }
  if (next == Next::DeviceHere) {
    performAfterDelayCode("performSelector_onDeviceHere", 1004, [this] { performSelector_onDeviceHere(); });
  } else if (next == Next::DeviceInfo) {
    performAfterDelayCode("performSelector_onReturnDeviceInfo", 1004, [this] { performSelector_onReturnDeviceInfo(); });
  } else {
    getKsn();
    // The command just prepared clears the flag with the rest of the command state: set it again.
    platform::MutexLock g(lock_);
    record().getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = true;
  }
}

// Answers the reader's request for an amount. A preset amount is sent straight away without asking
// the app; otherwise the request is noted in amountDataDict and the delegate is asked.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeSetAmountRequest(const Frame& /*f*/) {
  stopTimerInAllThread();
  std::optional<Dictionary> preset;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    if (const Dictionary* p = platform::dictionaryFor(r.amountDataDict, ZazEvezov3_EmvSwOldProtocl_CmdTempData::kPresetAmountDict);
        p != nullptr && !p->empty()) {
      // Copied, because p points into the record and may be used only while the lock is held.
      preset = *p;
      r.amountDataDict.erase(ZazEvezov3_EmvSwOldProtocl_CmdTempData::kIsRequestSetAmountByDevice);
    } else {
      r.amountDataDict[ZazEvezov3_EmvSwOldProtocl_CmdTempData::kIsRequestSetAmountByDevice] = true;
    }
  }
  if (!preset) {
    performAfterDelayCode("performSelector_onRequestSetAmount", 1003, [this] { performSelector_onRequestSetAmount(); });
    return;
  }
  const auto payload = getAmountPayload_CompletedAmount_StartEmvOrSetAmount(*preset);
  // Without a payload no command is prepared and nothing is sent.
  if (!payload) return;
  {
    platform::MutexLock g(lock_);
    // The command is prepared under the lock and sent after it is released, as in init0x50().
    prepareCommand(kCmdSet_SetAmount_0x04, *payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// Stores each block under its number and joins them when the block numbered as the total arrives.
// Blocks in between may come in any order, and a repeated one overwrites itself, but block 1
// clears the store and so has to come first. Four reply kinds share this and part only at the
// delivery.
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeCapk(const Frame& f) {
  if (f.payload.size() < 2) return dataLengthNotMatch(f.received.substr(f.received.size() - 2));
  // Each block restarts the wait, the last one too; that one stops it again below.
  restartResultWait(kCapkWait);
  const int total = f.payload[0];
  const int number = f.payload[1];
  char line[48];
  std::snprintf(line, sizeof line, "CAPK block: %d/%d", number, total);
  platform::Console::log(line);
  std::optional<std::string> joined;
  {
    platform::MutexLock g(lock_);
    auto& parts = record().tempCAPKResult;
    if (number == 1) parts.clear();
    parts["CAPKBlock_" + std::to_string(number)] = f.hex.substr(4);
    if (number == total) {
      std::string all;
      bool complete = true;
      // Stops at the first missing number. With a total of 3 and block 2 lost, nothing is joined
      // and the length error is raised instead of a list with a gap.
      for (int i = 1; i <= total && complete; ++i) {
        const auto part = platform::stringFor(parts, "CAPKBlock_" + std::to_string(i));
        complete = part.has_value();
        if (part) all += *part;
      }
      if (complete) joined = all;
      else joined = std::nullopt;
    }
  }
  if (number != total) return;
  stopTimerInAllThread();
  reportState(kSelf, 1);
  if (!joined) return dataLengthNotMatch(f.received.substr(f.received.size() - 2));
  const std::string t = *joined;
  auto& mc = mainController();
  switch (f.id) {
    case 0x61: {
      const platform::Array list = mc.CAPKUtility_getCAPKListArray(t);
      deliver("onZodEzire0ReturnCAPKList:", [list](Delegate& d) { d.onZodEzire0ReturnCAPKList(list); });
      return;
    }
    case 0x65: {
      const auto capk = mc.CAPKUtility_getCAPKListDetailObject(t);
      deliver("onZodEzire0ReturnCAPKDetail:", [capk](Delegate& d) { d.onZodEzire0ReturnCAPKDetail(capk); });
      return;
    }
    case 0x6B: {
      const Dictionary reports = mc.EmvReportUtility_getEmvReportDict(t);
      deliver("onZodEzire0ReturnEmvReportList:", [reports](Delegate& d) { d.onZodEzire0ReturnEmvReportList(reports); });
      return;
    }
    // Only 0x6D gets here, since decodeReply() sends no other id than these four. Its text is
    // delivered without conversion.
    default:
      deliver("onZodEzire0ReturnEmvReport:", [t](Delegate& d) { d.onZodEzire0ReturnEmvReport(t); });
      return;
  }
}

// --- Delayed deliveries ----------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onDeviceHere() {
  scheduleAudioStopWithoutError();
  reportState("performSelector_onDeviceHere", 1);
  deliver("onZodEzire0DeviceHere:", [](Delegate& d) { d.onZodEzire0DeviceHere(true); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onReturnKsn() {
  scheduleAudioStopWithoutError();
  reportState("performSelector_onReturnKsn", 1);
  Dictionary ksn;
  {
    platform::MutexLock g(lock_);
    // Swapped out rather than copied, so the record keeps no old serial number. The delegate is
    // called after the lock is released, as in the other deliveries here.
    ksn.swap(record().tempKsnResultDict);
  }
  deliver("onZodEzire0ReturnKsn:", [ksn](Delegate& d) { d.onZodEzire0ReturnKsn(ksn); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onReturnDeviceInfo() {
  scheduleAudioStopWithoutError();
  reportState("performSelector_onReturnDeviceInfo", 1);
  Dictionary info;
  {
    platform::MutexLock g(lock_);
    // Holds the device info and, if it was fetched separately, the serial number that the 0x2B
    // reply merged in.
    info.swap(record().tempDeviceInfoResultDict);
  }
  deliver("onZodEzire0ReturnDeviceInfo:", [info](Delegate& d) { d.onZodEzire0ReturnDeviceInfo(info); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestSetAmount() {
  reportState("performSelector_onRequestSetAmount", 1);
  deliver("onZodEzire0RequestSetAmount", [](Delegate& d) { d.onZodEzire0RequestSetAmount(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestTerminalTime() {
  reportState("performSelector_onRequestTerminalTime", 1);
  deliver("onZodEzire0RequestTerminalTime", [](Delegate& d) { d.onZodEzire0RequestTerminalTime(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestSelectApplication() {
  reportState("performSelector_onRequestSelectApplication", 1);
  platform::Array apps;
  {
    platform::MutexLock g(lock_);
    // Leaves an empty list behind, so the names are handed over once.
    apps.swap(record().selectApplicationArray);
  }
  deliver("onZodEzire0RequestSelectApplication:", [apps](Delegate& d) { d.onZodEzire0RequestSelectApplication(apps); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestPinEntry() {
  reportState("performSelector_onRequestPinEntry", 1);
  deliver("onZodEzire0RequestPinEntry", [](Delegate& d) { d.onZodEzire0RequestPinEntry(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestCheckServerConnectivity() {
  reportState("performSelector_onRequestCheckServerConnectivity", 1);
  deliver("onZodEzire0RequestCheckServerConnectivity", [](Delegate& d) { d.onZodEzire0RequestCheckServerConnectivity(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestOnlineProcess() {
  reportState("performSelector_onRequestOnlineProcess", 1);
  std::string tlv;
  {
    platform::MutexLock g(lock_);
    // Takes the text that decodeTlvGroup() left and empties the field. The format step below works
    // on the local copy without the lock.
    tlv.swap(record().tlvHexString);
  }
  const std::string data = ZazEvezov3_EmvSwOldProtocl_CardData::validateFormat61(tlv);
  deliver("onZodEzire0RequestOnlineProcess:", [data](Delegate& d) { d.onZodEzire0RequestOnlineProcess(data); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestFinalConfirm() {
  reportState("performSelector_onRequestFinalConfirm", 1);
  deliver("onZodEzire0RequestFinalConfirm", [](Delegate& d) { d.onZodEzire0RequestFinalConfirm(); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onRequestVerifyID() {
  reportState("performSelector_onRequestVerifyID", 1);
  std::string tlv;
  {
    platform::MutexLock g(lock_);
    tlv.swap(record().tlvHexString);
  }
  // Here the text goes out as received, without the format step that the online request applies.
  deliver("onZodEzire0RequestVerifyID:", [tlv](Delegate& d) { d.onZodEzire0RequestVerifyID(tlv); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onReturnCheckCardResult() {
  unsigned result = 39;
  Dictionary card;
  {
    platform::MutexLock g(lock_);
    result = record().checkCardResult;
    // Card data leaves the record with this delivery and is not kept for a later one.
    card.swap(record().cardDataDict);
  }
  // 39 is the code for status byte 0. It schedules the audio stop without an error, while the
  // other results take the delayed stop.
  if (result == 39) {
    scheduleAudioStopWithoutError();
  } else {
    performSelector_stopAudioAfterPressedHome(10.0);
  }
  reportState("performSelector_onReturnCheckCardResult", 1);
  deliver("onZodEzire0ReturnCheckCardResult:cardDataDict:",
          [result, card](Delegate& d) { d.onZodEzire0ReturnCheckCardResult(result, card); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onReturnTransactionResult() {
  int64_t result = 0;
  {
    platform::MutexLock g(lock_);
    // Read before the reset below, which clears the command's temporary data.
    result = platform::integerFor(record().tempTransactionResultData, "TransactionResult").value_or(0);
  }
  ResetTimerAndResetTempData();
  {
    platform::MutexLock g(lock_);
    // The preset amount belonged to the finished transaction and must not answer the amount
    // request of the next one.
    record().clearPresetAmountData();
  }
  scheduleAudioStopWithoutError();
  const auto r = static_cast<unsigned>(result);
  deliver("onZodEzire0ReturnTransactionResult:data:", [r](Delegate& d) { d.onZodEzire0ReturnTransactionResult(r, {}); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onReturnEncryptDataResult() {
  reportState("performSelector_onReturnEncryptDataResult", 1);
  std::string data;
  std::string ksn;
  {
    platform::MutexLock g(lock_);
    // Copied and left in the record; the first block of the next encryption overwrites both
    // values.
    data = record().tempEncryptDataResult;
    ksn = record().tempEncryptDataKsn;
  }
  deliver("onZodEzire0ReturnEncryptDataResult:ksn:", [data, ksn](Delegate& d) { d.onZodEzire0ReturnEncryptDataResult(data, ksn); });
}

}  // namespace drennik
