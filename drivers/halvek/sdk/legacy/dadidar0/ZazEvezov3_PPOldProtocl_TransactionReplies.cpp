// The reader's messages during a card transaction: card detection, card waits, application list, PIN, amount,
// confirmation, terminal time, connectivity, online processing, display, batch and reversal data, the result and
// the phone number typed on the keypad.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_Intake.h"
#include "platform/ByteReader.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

using Delegate = ZazEvezov3_PPOldProtocl_MainController::Delegate;
constexpr const char* kDecoder = "DadiDar0DecodeCommandData:";

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// The mask keeps the text at two digits whatever is passed, so 10 gives "0A" and buf has room to
// spare. The error texts below end with it.
std::string hex2(int b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
  return buf;
}

// Check-card status byte -> result (39 no card ... 46 tap detected); 5 and 6 are not in numeric order.
constexpr std::array<int, 8> kCheckCardResults = {39, 40, 41, 42, 43, 45, 44, 46};
// Lies beyond the eight table entries, as does the next value, so checkCardResult tests both by
// hand after the table lookup has been ruled out.
constexpr uint8_t kCheckCardCancelled = 10;
constexpr uint8_t kCheckCardKeyError = 11;

// Transaction result byte -> result code.
constexpr std::array<std::pair<uint8_t, int>, 16> kTransactionResults{{{0x00, 87}, {0x01, 88}, {0x02, 89}, {0x03, 90},
                                                                        {0x04, 91}, {0x05, 92}, {0x06, 93}, {0x07, 94},
                                                                        {0x08, 88}, {0x09, 96}, {0x0A, 100}, {0x0B, 101},
                                                                        {0x0C, 102}, {0x0D, 95}, {0x14, 103}, {0x16, 104}}};

// Answers to the PIN entry result 0x33. A byte not listed here is reported as an error and then
// delivered as kPinCancelledResult.
constexpr std::array<std::pair<uint8_t, int>, 5> kPinEntryResults{{{0xF8, 204}, {0xFC, 211}, {0xFD, 206}, {0xFE, 205}, {0xFF, 208}}};
// Answers for a PIN with a swiped card, 0x71. The codes overlap with the table above but the keys
// differ, so the two must not be merged: 0x00 means 204 here and is unknown there.
constexpr std::array<std::pair<uint8_t, int>, 7> kPinForSwipeResults{
    {{0x00, 204}, {0x01, 207}, {0x02, 210}, {0xE1, 206}, {0xE2, 210}, {0xE3, 205}, {0xE4, 209}}};
constexpr std::array<std::pair<uint8_t, int>, 4> kPhoneNumberResults{{{0x00, 225}, {0xE1, 226}, {0xE2, 227}, {0xE4, 229}}};
// Stands in for a status byte outside the table, for example 0xE3. Unlike an unknown PIN status,
// it is delivered without an error report.
constexpr int kPhoneNumberOtherResult = 228;
constexpr int kPinCancelledResult = 205;

// N is deduced from the table, so tables of different lengths share one search. The first matching
// key wins, and the caller decides what an unknown byte means.
template <std::size_t N>
std::optional<int> lookupCode(const std::array<std::pair<uint8_t, int>, N>& table, uint8_t key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Display message number -> display code; nullopt for messages that show nothing.
std::optional<int> displayCode(int m) {
  // A fixed offset covers both ranges: 2 gives 120 and 26 gives 144. Message 8 is left out on
  // purpose of the condition and shows nothing, and 27 and 31 break the numeric order.
  if ((m >= 2 && m <= 7) || (m >= 9 && m <= 26)) return 118 + m;
  if (m == 27) return 146;
  if (m == 31) return 145;
  if (m == 33) return 147;
  return std::nullopt;
}

// An empty text counts as not decimal. The callers rely on that before std::stoi, std::stoll and
// std::stoull, which throw when there are no digits to read.
bool allDecimal(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Twelve digits of minor units as a decimal text with `e` decimals ("000000001000", 2 -> "10.00"). With no or four
// decimals the digits stay as the reader sent them, the point placed ("000000001000", 0 -> "000000001000."). Digits
// of a currency whose exponent is unknown (or not digits at all) pass unchanged.
std::string amountText(const std::string& digits, int e) {
  // Missing digits become a zero with the currency's decimals: exponent 2 gives "0.00". Exponents
  // 0, 4 and -1 give plain "0".
  if (digits.empty()) return e >= 1 && e <= 3 ? "0." + std::string(static_cast<std::size_t>(e), '0') : "0";
  // Requiring more digits than decimals leaves at least one digit before the point, so the
  // conversion at the end has something to read.
  if (!allDecimal(digits) || e < 0 || e > 4 || static_cast<std::size_t>(e) >= digits.size()) return digits;
  const std::size_t cut = digits.size() - static_cast<std::size_t>(e);
  if (e == 0 || e == 4) return digits.substr(0, cut) + "." + digits.substr(cut);
  // Going through a number drops the leading zeros. With "000000001000" and 2, cut is 10,
  // "0000000010" becomes 10 and the last two digits follow the point. Twelve digits fit easily in
  // an unsigned long long.
  return std::to_string(std::stoull(digits.substr(0, cut))) + "." + digits.substr(cut);
}

}  // namespace

// Takes the hex text put together from a reply's blocks and picks the handler by the received
// command's name. Most kinds pass the text on as it is; card check and application list are turned
// back into bytes for the parsers below. False tells the caller that the name was not one of
// these.
bool ZazEvezov3_PPOldProtocl_Intake::decodeJoinedBlocks(const Frame& f, const std::string& joined) {
  const std::string& R = f.receivedName;
  if (R == kCmdSet_ReversalData_0x19) {
    // The lambda holds its own copy of the text, so it does not depend on the argument still being
    // alive when it runs.
    c_.deliver("onDadiDar0ReturnReversalData:", [joined](Delegate& d) { d.onDadiDar0ReturnReversalData(joined); });
  } else if (R == kCmdSet_BatchDataCapture_0x15 || R == kCmdSet_onReturnFinancialConfirmationMessage_0x93 ||
             R == kCmdSet_onReturnFailureMessage_0x4D) {
    c_.deliver("onDadiDar0ReturnBatchData:", [joined](Delegate& d) { d.onDadiDar0ReturnBatchData(joined); });
    c_.checkPaperSignatureRequired(joined);
  } else if (R == kCmdSet_onRequestOnlineProcess_0x0F || R == kCmdSet_onRequestAuthorisation_0x95 ||
             R == kCmdSet_onRequestFinancialTransaction_0x97) {
    c_.deliver("onDadiDar0RequestOnlineProcess:", [joined](Delegate& d) { d.onDadiDar0RequestOnlineProcess(joined); });
  } else if (R == kCmdSet_getEmvCardData_0x2D) {
    c_.deliver("onDadiDar0ReturnEmvCardDataResult:", [joined](Delegate& d) { d.onDadiDar0ReturnEmvCardDataResult(joined); });
  } else if (R == kCmdSet_CheckCardStatus_0x7B) {
    // The result can overtake the card wait that its acknowledgement scheduled; that wait is over now.
    c_.cancelPerform("performSelector_onWaitingForCard");
    // Text that is not valid hex becomes an empty byte list, which checkCardResult then reports as
    // a length mismatch. The application list below handles bad hex the same way.
    checkCardResult(f, platform::fromHex(joined).value_or(platform::Bytes{}));
  } else if (R == kCmdSet_SelectApplicationList_0x07) {
    selectApplicationMessage(f, platform::fromHex(joined).value_or(platform::Bytes{}));
  } else {
    return false;
  }
  return true;
}

// The first byte is the status and, for statuses 4 and 7, the remaining bytes are track data. Each
// path ends in one outcome: a result, a cancel notice or an error.
void ZazEvezov3_PPOldProtocl_Intake::checkCardResult(const Frame& f, const platform::Bytes& data) {
  platform::ByteReader reader(data);
  const auto status = reader.u8();
  if (!status) {
    dataLengthNotMatch(f.id);
    return;
  }
  const uint8_t s = *status;
  // The size test must come before the table is indexed. Statuses 4 and 7 are held back because
  // their result needs the decoded card data; the others go out without any, for example 5 as
  // result 45.
  if (s < kCheckCardResults.size() && s != 4 && s != 7) {
    c_.reportState(kDecoder, 1);
    const int result = kCheckCardResults[s];
    c_.deliver("onDadiDar0ReturnCheckCardResult:cardDataDict:", [result](Delegate& d) { d.onDadiDar0ReturnCheckCardResult(result, std::nullopt); });
    return;
  }
  if (s == 4 || s == 7) {
    const auto packet = reader.takeUpTo(reader.remaining());
    const auto decoded = channel().decodeTrackDataPacketFormat(packet);
    // A packet that cannot be decoded gets an "Error" entry of its own, so it takes the same exit
    // as an error named by the decoder. No card result is delivered in either case.
    const platform::Dictionary F = decoded.value_or(platform::Dictionary{{"Error", "Invalid track data format"}});
    if (const auto error = platform::stringFor(F, "Error")) {
      c_.ResetTimerAndResetTempData();
      c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - " + *error);
      return;
    }
    c_.reportState(kDecoder, 1);
    // The copy is trimmed while F stays whole, because the service code is removed from M in the
    // loop and then read again from F.
    platform::Dictionary M = F;
    // The cardholder's name and the track lengths stay on the reader side (the decoder spells them two ways).
    for (const char* key : {"cardHolderName", "cardholderName", "track1length", "track2length", "track3length",
                            "track1Length", "track2Length", "track3Length", "serviceCode"}) {
      M.erase(key);
    }
    if (const auto serviceCode = platform::stringFor(F, "serviceCode")) {
      // A four-character code loses its first character, so "1234" is delivered as "234". Other
      // lengths pass unchanged, and without a code the key stays absent.
      M["serviceCode"] = serviceCode->size() == 4 ? serviceCode->substr(1, 3) : *serviceCode;
    }
    channel().clearCommandHistory();
    const int result = kCheckCardResults[s];
    c_.deliver("onDadiDar0ReturnCheckCardResult:cardDataDict:", [result, M](Delegate& d) { d.onDadiDar0ReturnCheckCardResult(result, M); });
    return;
  }
  // What remains is 8, 9 and everything from 10 up. Only 10 and 11 have a meaning here; the others
  // are reported as unknown with the byte in the text.
  c_.reportState(kDecoder, 1);
  if (s == kCheckCardCancelled) {
    c_.deliver("onDadiDar0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onDadiDar0ReturnCancelCheckCardResult(true); });
  } else if (s == kCheckCardKeyError) {
    c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - Key Error (WP-01-" + hex2(s) + ")");
  } else {
    c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status (WP-01-" + hex2(s) + ")");
  }
}

// Collects the application names from numbered messages, each holding the count, its own index and
// a name. Index 1 opens the list and its name is not stored, so a count of 3 yields two names,
// from indexes 2 and 3.
void ZazEvezov3_PPOldProtocl_Intake::selectApplicationMessage(const Frame& f, const platform::Bytes& data) {
  platform::ByteReader reader(data);
  const auto count = reader.u8();
  const auto index = reader.u8();
  if (!count || !index) {
    c_.ResetTimerAndResetTempData();
    c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 07");
    return;
  }
  // Marks a finished list in the block counter. Being negative, it cannot equal an index byte.
  const int negativeId = -static_cast<int>(f.id);
  // Filled under the lock and used after it is released, so the delegate call is made without
  // holding the lock.
  std::optional<platform::Array> complete;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    const int B = r.currCmdBlockNum_OldProtocolForSelectApplication;
    // A repeat of the block last accepted is dropped, so a name is not added twice.
    if (*index == B) return;
    // While a list is being collected the next index must follow directly: after 2 only 3 is
    // accepted, and 4 is ignored without changing the record.
    if (B >= 1 && *index != B + 1) return;
    if (B == negativeId) c_.printDebugMessage("*** Duplicate " + hex2(f.id) + " ***");
    r.numOfApplicationList = *count;
    r.currCmdBlockNum_OldProtocolForSelectApplication = *index;
    if (*index == 1) {
      // Names left from an earlier list are thrown away before the new ones arrive.
      r.selectApplicationArray.clear();
      return;
    }
    // The name runs to the first zero byte, 40 characters at most.
    std::string name;
    for (uint8_t ch : reader.takeUpTo(40)) {
      if (ch == 0) break;
      name.push_back(static_cast<char>(ch));
    }
    r.selectApplicationArray.push_back(name);
    if (*index == *count) {
      r.currCmdBlockNum_OldProtocolForSelectApplication = negativeId;
      // The list is copied out only when the index reaches the announced count.
      complete = r.selectApplicationArray;
    }
  }
  if (!complete) {
    // Between names the wait is started again for the next block. The first block has already
    // returned above and does not reach this line.
    c_.startResultWaitTimer(2.0);
    return;
  }
  c_.reportState(kDecoder, 1);
  c_.deliver("onDadiDar0RequestSelectApplication:", [list = *complete](Delegate& d) { d.onDadiDar0RequestSelectApplication(list); });
}

// Reads fixed positions in the hex text: one character skipped, three for the currency, twelve for
// the amount and, if present, twelve for the cashback. "0840000000001000" gives currency "840" and
// amount digits "000000001000".
void ZazEvezov3_PPOldProtocl_Intake::deviceReturnAmount(const Frame& f) {
  c_.ResetTimerAndResetTempData();
  const std::string& H = f.hex;
  if (H.size() < 16) {
    c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 57");
    return;
  }
  const std::string currency = H.substr(1, 3);
  // A currency that is not three digits gets -1, which makes amountText hand the digits back
  // unscaled.
  const int e = allDecimal(currency) ? ZazEvezov3_Amount::getNumberOfExponentByCode(std::stoll(currency)) : -1;
  const std::string amount = amountText(H.substr(4, 12), e);
  // Cashback needs 28 characters in all. A shorter reply passes an empty text, which comes out as
  // zero in the currency's format.
  const std::string cashback = amountText(H.size() >= 28 ? H.substr(16, 12) : "", e);
  // The cashback is stored under two keys with the same value, so a reader of either finds it.
  const platform::Dictionary result{
      {"amount", amount}, {"cashbackAmount", cashback}, {"cashback", cashback}, {"currencyCode", currency}};
  c_.deliver("onDadiDar0ReturnAmount:", [result](Delegate& d) { d.onDadiDar0ReturnAmount(result); });
}

// Answers the reader's request for an amount. A preset amount is sent at once; otherwise the
// delegate is asked, and a repeated request does not ask again while the flag is set. The
// decisions are made under the lock and carried out after it.
void ZazEvezov3_PPOldProtocl_Intake::setAmountRequest(const Frame& f) {
  int version = 0;
  // The two characters are read as decimal, not hex: "10" is version 10, and "0A" or a short reply
  // leaves 0.
  if (f.hex.size() >= 2 && allDecimal(f.hex.substr(0, 2))) version = std::stoi(f.hex.substr(0, 2));
  bool sendPreset = false;
  bool askApplication = false;
  bool confirm = false;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    r.setAmountCommandFormatVersion = version;
    if (!r.presetAmountCmdData.empty()) {
      r.isRequestSetAmountByDevice = false;
      r.currCmdName = kCmdSet_SetAmount_0x04;
      r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(kCmdSet_SetAmount_0x04).value_or(0);
      // Must be copied before clearPresetAmountData below empties the source. From version 1 on,
      // the form with currency characters is sent.
      r.currCmdData = version >= 1 ? r.presetAmountCmdDataWithCurrencyCharacters : r.presetAmountCmdData;
      r.clearPresetAmountData();
      sendPreset = true;
    } else if (!r.isRequestSetAmountByDevice) {
      r.isRequestSetAmountByDevice = true;
      askApplication = true;
    }
    // Read after the branches, so it is true whenever a preset was just loaded, and also when a
    // set-amount command was already the current one.
    confirm = r.currCmdName == kCmdSet_SetAmount_0x04;
  }
  if (sendPreset) c_.GenerateCommandUsingTempDataWithIsResendStatus(false);
  if (askApplication) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0RequestSetAmount", [](Delegate& d) { d.onDadiDar0RequestSetAmount(); });
  }
  if (confirm) c_.performSelector_onDadiDar0RequestConfirmAmount();
}

// Handles the replies that fit in one frame, chosen by the received name. True means the name was
// recognised, even if the reply ended in an error report; false leaves it to the caller.
bool ZazEvezov3_PPOldProtocl_Intake::decodeTransactionReply(const Frame& f) {
  const std::string& R = f.receivedName;
  // The first payload byte, or -1 for an empty payload.
  const int firstByte = f.payload.empty() ? -1 : f.payload[0];
  // An empty payload reads as 0 here, which is a valid code in several tables. The length check
  // below is what stops an empty reply from passing as result 87 or as a confirmed amount.
  const auto first = static_cast<uint8_t>(firstByte < 0 ? 0 : firstByte);
  // Replies whose meaning is their first byte.
  const bool needsFirstByte = R == kCmdSet_OutputTransactionResult_0x11 || R == kCmdSet_DisplayMessage_0x21 ||
                              R == kCmdSet_AmountConfirm_0x30 || R == kCmdSet_PinEntryResult_0x33 ||
                              R == kCmdSet_EnteringPinForSwipeCard_0x71;
  if (needsFirstByte && firstByte < 0) {
    dataLengthNotMatch(f.id);
    return true;
  }
  if (R == kCmdSet_GetPhoneNumber_0x73) {
    // Checked apart from the group above because this reply resets the timer and temporary data
    // and has its own error text.
    if (firstByte < 0) {
      c_.ResetTimerAndResetTempData();
      c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 73-1");
      return true;
    }
    const int result = lookupCode(kPhoneNumberResults, first).value_or(kPhoneNumberOtherResult);
    std::string number;
    // The number follows the status byte, hence the two hex characters skipped. With other
    // statuses it stays empty.
    if (first == 0x00) number = channel().hexStringToAscii(f.hex.substr(2));
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0ReturnPhoneNumber:phoneNumber:", [result, number](Delegate& d) { d.onDadiDar0ReturnPhoneNumber(result, number); });
  } else if (R == kCmdSet_Referral_0x1D) {
    c_.reportState(kDecoder, 1);
  } else if (R == kCmdSet_VerifyID_0x45) {
    c_.stopTimerInAllThread();
    {
      platform::MutexLock g(c_.lock_);
      // The call scheduled below takes no argument, so the payload has to be in the record before
      // it is scheduled.
      c_.record().cmdPayloadString = f.hex;
    }
    c_.performAfter("performSelector_onRequestVerifyID", 0.0, [c = &c_] { c->performSelector_onRequestVerifyID(); });
  } else if (R == kCmdSet_EnteringPin_0x0B) {
    c_.reportState(kDecoder, 2);
    c_.deliver("onDadiDar0RequestPinEntry", [](Delegate& d) { d.onDadiDar0RequestPinEntry(); });
  } else if (R == kCmdSet_TerminalTime_0x81) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0RequestTerminalTime", [](Delegate& d) { d.onDadiDar0RequestTerminalTime(); });
  } else if (R == kCmdSet_RequestCheckOnlineConnectivity_0x0D) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0RequestCheckServerConnectivity", [](Delegate& d) { d.onDadiDar0RequestCheckServerConnectivity(); });
  } else if (R == kCmdSet_DisplayMessage_0x21) {
    c_.reportState(kDecoder, 1);
    // A message number without a code still reports the state but asks for no display.
    if (const auto code = displayCode(first)) {
      c_.deliver("onDadiDar0RequestDisplayText:", [code = *code](Delegate& d) { d.onDadiDar0RequestDisplayText(code); });
    }
  } else if (R == kCmdSet_ClearDisplayMessage_23) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0RequestClearDisplay", [](Delegate& d) { d.onDadiDar0RequestClearDisplay(); });
  } else if (R == kCmdSet_OutputTransactionResult_0x11) {
    // Looked up before the record is touched, so an unknown byte leaves the stored result data
    // unchanged. Bytes 0x01 and 0x08 both give 88.
    const auto result = lookupCode(kTransactionResults, first);
    if (!result) {
      c_.ResetTimerAndResetTempData();
      c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown transaction result (" + hex2(first) + ")");
      return true;
    }
    {
      platform::MutexLock g(c_.lock_);
      auto& data = c_.record().tempTransactionResultData;
      data["IsNewEmvKernel"] = f.payload.size() >= 2;
      // Set to empty first, so a receipt from an earlier transaction cannot remain when this reply
      // has none.
      data["ReceiptData"] = "";
      if (f.payload.size() >= 2) {
        const std::size_t L = f.payload[1];
        // The second byte counts receipt bytes, two hex characters each, after four characters of
        // header. A length of 3 needs 10 characters and takes 6; a shorter reply leaves the
        // receipt empty.
        if (L > 0 && f.hex.size() >= 4 + 2 * L) data["ReceiptData"] = f.hex.substr(4, 2 * L);
      }
      data["TransactionResult"] = *result;
    }
    // The result travels in the record, since the delayed call takes no argument.
    c_.performAfter("performSelector_onReturnTransactionResult", 0.2,
                    [c = &c_] { c->performSelector_onReturnTransactionResult(); });
  } else if (R == kCmdSet_SetAmount_0x05) {
    setAmountRequest(f);
  } else if (R == kCmdSet_AmountConfirm_0x30) {
    c_.reportState(kDecoder, 1);
    const bool confirmed = first == 0;
    c_.deliver("onDadiDar0ReturnAmountConfirmResult:", [confirmed](Delegate& d) { d.onDadiDar0ReturnAmountConfirmResult(confirmed); });
  } else if (R == kCmdSet_RequestSwipeOrInsertCard_0x32 || R == kCmdSet_RequestInsertCard_0x35) {
    c_.reportState(kDecoder, 1);
    bool swipeOnly = false;
    {
      platform::MutexLock g(c_.lock_);
      swipeOnly = c_.record().isWaitingForCardInSwipeMode;
    }
    // An insert request gives 234 whatever the flag says. The swipe flag only separates 230 from
    // 231 for the combined request.
    const int mode = R == kCmdSet_RequestInsertCard_0x35 ? 234 : (swipeOnly ? 230 : 231);
    c_.deliver("onDadiDar0WaitingForCard:", [mode](Delegate& d) { d.onDadiDar0WaitingForCard(mode); });
  } else if (R == kCmdSet_PinEntryResult_0x33 || R == kCmdSet_EnteringPinForSwipeCard_0x71) {
    c_.reportState(kDecoder, 1);
    const bool swipe = R == kCmdSet_EnteringPinForSwipeCard_0x71;
    auto result = swipe ? lookupCode(kPinForSwipeResults, first) : lookupCode(kPinEntryResults, first);
    if (!result) {
      c_.reportError(62, std::string("ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status ") +
                             (swipe ? "71-" : "33-") + hex2(first));
      // The delegate still gets a PIN result after the error report, so its PIN entry is not left
      // unanswered.
      result = kPinCancelledResult;
    }
    std::string epb;
    std::string ksn;
    // One status byte, 8 bytes of epb and 10 of ksn make 38 hex characters. If the reply is
    // shorter, both texts stay empty and the result is delivered all the same.
    if (swipe && first == 0x00 && f.hex.size() >= 38) {
      epb = f.hex.substr(2, 16);
      ksn = f.hex.substr(18, 20);
    }
    c_.deliver("onDadiDar0ReturnPinEntryResult:epb:ksn:", [result = *result, epb, ksn](Delegate& d) { d.onDadiDar0ReturnPinEntryResult(result, epb, ksn); });
  } else if (R == kCmdSet_FinalConfirm_0x25) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0RequestFinalConfirm", [](Delegate& d) { d.onDadiDar0RequestFinalConfirm(); });
  } else if (R == kCmdSet_StartEMVResult_0x87) {
    c_.reportState(kDecoder, 1);
    c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_DeviceError 87");
  } else if (R == kCmdSet_DeviceReturnAmount_0x57) {
    deviceReturnAmount(f);
  } else {
    return false;
  }
  return true;
}

}  // namespace drennik
