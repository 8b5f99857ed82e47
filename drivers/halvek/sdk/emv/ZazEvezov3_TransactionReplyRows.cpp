/*
 * Maps one received reply, given as an enum and a tag dictionary, to an ordered list of actions
 * for the caller to carry out. The lookup goes through a table of rows; the matching function
 * reads its tags, picks result codes from small tables and appends to a shared output list. The
 * functions keep no state between calls: what earlier replies established arrives in the context,
 * and any change to it leaves as an action of its own, placed ahead of the handler call. In
 * several functions a missing tag or an unlisted status appends an error action and returns before
 * the handler is added.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"

#include <algorithm>
#include <iterator>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DecimalText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyTags.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRowsImpl.h"

namespace drennik {

namespace zaz_rows {
namespace {
using namespace zaz_reply;
using Kind = ZazEvezov3_ReplyAction::Kind;

// ---- reader display ----
// Display-text codes of DF0D; codes not listed show nothing.
constexpr std::pair<uint32_t, int> kDisplayTexts[] = {
    {0x03, 121}, {0x04, 122}, {0x07, 125}, {0x08, 126}, {0x09, 127}, {0x0A, 128}, {0x0B, 129}, {0x0C, 130},
    {0x0D, 131}, {0x0E, 132}, {0x10, 134}, {0x11, 152}, {0x12, 136}, {0x13, 137}, {0x14, 138}, {0x15, 139},
    {0x18, 142}, {0x1A, 154}, {0x1D, 129}, {0x1F, 145}, {0x20, 148}, {0x21, 147}, {0x22, 149}, {0x23, 150},
    {0x24, 134}, {0x25, 151}, {0x26, 152}, {0x27, 153}, {0x28, 154}, {0x2B, 155}, {0x2C, 156}, {0x2D, 157},
    {0x2E, 158}, {0x2F, 134}, {0x30, 159}, {0x31, 160}, {0x32, 161}, {0x33, 162}, {0x34, 163},
};
// The value the table gives for code 0x0E, used here when the reply carries no DF0D at all.
constexpr int kDisplay_PleaseWait = 132;

void displayText(int, const Dictionary& tlv, const Context&, Actions& out) {
  // An absent DF0D and an unlisted code are treated differently: the first still shows the wait
  // text, the second adds no action.
  if (!has(tlv, "DF0D")) {
    out.push_back(schedule("PS_onRequestDisplayText:", {{kZazWrapper_EnumValue1, kDisplay_PleaseWait}}));
    return;
  }
  const uint32_t code = hexInt(tlv, "DF0D");
  // Several codes share one display value (0x10, 0x24 and 0x2F all give 134), but each code is
  // listed once, so the scan adds at most one action. A code entered twice would show two texts.
  for (const auto& [raw, display] : kDisplayTexts) {
    if (raw == code) out.push_back(schedule("PS_onRequestDisplayText:", {{kZazWrapper_EnumValue1, display}}));
  }
}

// ---- card data, balance and logs ----
void emvCardData(int, const Dictionary& tlv, const Context& context, Actions& out) {
  const std::string df46 = text(tlv, "DF46");
  // The same reply serves two requests. The context flag decides whether DF46 is opened to extract
  // the card number or handed on whole.
  if (context.isGetEmvCardNumber) {
    // This reply is already being handled by the flag's value in the context; clearing it lets the
    // next card-data reply take the plain route below.
    out.push_back(simple(Kind::ClearIsGetEmvCardNumber));
    const Dictionary card = CH3_TlvCodec::convertTlvHexStringToDict(df46);
    const std::string c4 = platform::stringFor(card, "C4").value_or("");
    // A C4 that is missing or shorter than one byte (two hex characters) gives an empty number,
    // which the handler receives with status false.
    const std::string number = c4.size() >= 2 ? ZazEvezov3_TransactionReplyRows::maskedPan(c4) : std::string();
    out.push_back(schedule("PS_onReturnEmvCardNumber:",
                           {{kZazWrapper_StringData1, number}, {kZazWrapper_BoolStatus1, !number.empty()}}));
    return;
  }
  out.push_back(schedule("PS_onReturnEmvCardDataResult:",
                         {{kZazWrapper_StringData1, df46}, {kZazWrapper_BoolStatus1, !df46.empty()}}));
}

void emvCardBalance(int, const Dictionary& tlv, const Context&, Actions& out) {
  Dictionary wrapper;
  // Without DF7E the key is left out of the wrapper altogether, so the handler sees a missing
  // entry and not an empty text.
  if (has(tlv, "DF7E")) wrapper[kZazWrapper_StringData1] = text(tlv, "DF7E");
  out.push_back(schedule("PS_onReturnEmvCardBalance:", std::move(wrapper)));
}

// Log records come one reply each; a reply without a record ends the log.
void emvLogRecord(int received, const Dictionary& tlv, const Context& context, Actions& out) {
  const std::string record = text(tlv, "DF7F");
  // Two rows share this function; the command ID tells the transaction log ("027A") from the load
  // log when the log ends, and names the command the timer waits for.
  const std::string id = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(received);
  if (!record.empty()) {
    // The record is only collected here and no handler runs yet. The next record comes as a
    // separate reply under the same ID, so the response timer is started again for it.
    out.push_back(simple(Kind::AppendTransactionLog, 0, record));
    out.push_back(startResponseTimer(5.0, id));
    return;
  }
  // The list comes from the context, where the earlier replies' records were collected; the
  // closing reply adds nothing to it. If no record came before, the handler still runs, with
  // whatever list the context holds.
  out.push_back(schedule(id == "027A" ? "PS_onReturnEmvTransactionLog:" : "PS_onReturnEmvLoadLog:",
                         {{kZazWrapper_ArrayData1, context.transactionLog}}));
}

// ---- amount ----
void requestSetAmount(int, const Dictionary&, const Context&, Actions& out) {
  // Marks the amount as asked for by the reader. The mark is taken back by an accepted set-amount
  // answer or by the transaction result.
  out.push_back(simple(Kind::SetAmountRequestedByDevice));
  out.push_back(schedule("PS_onRequestSetAmount:", {}));
}

void setAmountAnswer(int, const Dictionary& tlv, const Context&, Actions& out) {
  // Only a DE that is present and false counts as a refusal; a reply without DE is accepted. A
  // refusal returns before the clearing action, so the reader's request for an amount stays marked
  // as open.
  if (has(tlv, "DE") && !boolTag(tlv, "DE")) {
    out.push_back(raiseError(51, "Invalid setAmount input"));
    return;
  }
  out.push_back(simple(Kind::ClearAmountRequestedByDevice));
}

void enableInputAmountResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  out.push_back(schedule("PS_onReturnEnableInputAmountResult:", {{kZazWrapper_BoolStatus1, boolTag(tlv, "DE")}}));
}

void amountKeyedOnReader(int, const Dictionary& tlv, const Context&, Actions& out) {
  // DF53 is optional. Status 1, 2 and 7 end the function early; any other status, or none, means
  // the reply carries an amount.
  if (has(tlv, "DF53")) {
    const uint32_t status = hexInt(tlv, "DF53");
    if (status == 1 || status == 2) {
      // Amount entry was switched off.
      out.push_back(callNow("PS_onReturnDisableInputAmountResult:", {{kZazWrapper_BoolStatus1, true}}));
      return;
    }
    if (status == 7) {
      out.push_back(raiseError(51, "Invalid input of enableInputAmount"));
      return;
    }
  }
  std::string code = text(tlv, "5F2A");
  // Only a code of exactly four characters is shortened; an empty one or one already of three
  // characters passes unchanged.
  if (code.size() == 4) code.erase(0, 1);  // "0840" -> "840"
  // One exponent applies to all three amounts and is also handed to the application, so that it
  // can interpret the amount texts the same way.
  const int exponent = zaz_decimal::intValue(text(tlv, "5F36"));
  const auto amount = [&](const char* tag) {
    return ZazEvezov3_Amount::getAmountStringByNumberOfExponent(exponent, text(tlv, tag));
  };
  // All five keys are present in the dictionary even when the reader left out the tags behind
  // them, for instance when there is no cashback or tip.
  out.push_back(schedule("PS_onReturnAmount:", {{kZazWrapper_DictData, Dictionary{{"currencyCode", code},
                                                                                   {"amount", amount("9F02")},
                                                                                   {"cashbackAmount", amount("9F03")},
                                                                                   {"tipsAmount", amount("DF861F")},
                                                                                   {"currencyExponent", exponent}}}}));
}

void amountConfirmResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  out.push_back(schedule("PS_onReturnAmountConfirmResult:", {{kZazWrapper_BoolStatus1, boolTag(tlv, "DE")}}));
}

// ---- terminal time, application, start ----
void requestTerminalTime(int, const Dictionary&, const Context&, Actions& out) {
  out.push_back(schedule("PS_onRequestTerminalTime:", {}));
}

void requestStartEmv(int, const Dictionary&, const Context&, Actions& out) {
  out.push_back(schedule("PS_onRequestStartEmv:", {}));
}

// DF27: application labels separated by zero bytes.
platform::Array applicationLabels(const std::string& hex) {
  platform::Array labels;
  std::string label;
  // Traced for "4142004300": 41 and 42 build "AB", the zero byte stores it, 43 builds "C" and the
  // last zero stores that, giving two labels.
  for (uint8_t byte : CH3_UtilityController::hexStringToNSData(hex)) {
    if (byte == 0) {
      // Leading or doubled zero bytes meet an empty label here and add no blank entry to the list.
      if (!label.empty()) labels.emplace_back(label);
      label.clear();
    } else {
      label.push_back(static_cast<char>(byte));
    }
  }
  // The last label may come without a closing zero byte; without this step it would be lost.
  if (!label.empty()) labels.emplace_back(label);
  return labels;
}

void selectApplication(int, const Dictionary& tlv, const Context&, Actions& out) {
  platform::Array list;
  // BF0C takes precedence: when it is present DF27 is not read, even if the template yields no
  // entries.
  if (has(tlv, "BF0C")) {
    for (std::string& item : CH3_UtilityController::decodeTlv_TemplateTag61(text(tlv, "BF0C"))) {
      list.emplace_back(std::move(item));
    }
  } else {
    list = applicationLabels(text(tlv, "DF27"));
  }
  // The count has to be taken before the next statement moves the list away; after that its size
  // can no longer be relied on.
  out.push_back(simple(Kind::SetNumOfApplicationList, static_cast<int64_t>(list.size())));
  out.push_back(schedule("PS_onRequestSelectApplication:", {{kZazWrapper_ArrayData1, std::move(list)}}));
}

// ---- PIN ----
void requestPinEntry(int, const Dictionary& tlv, const Context& context, Actions& out) {
  const std::string source = text(tlv, "DF8205");
  // "00" gives 249 and "01" gives 250. Any other text, or no DF8205, falls back to the default
  // from the context. The replies 0212 and 0105 both come through here.
  const int keySource = source == "00" ? 249 : (source == "01" ? 250 : context.defaultPinEntryKeySource);
  out.push_back(schedule("PS_onRequestPinEntry:", {{kZazWrapper_EnumValue1, keySource}}));
}

void pinEntryResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  if (!has(tlv, "DF51")) {
    out.push_back(missingTag("DF51"));
    return;
  }
  // The helper gets the output list as well as the tags, so it can add its own actions. An empty
  // return means there is no PIN result to report, and the function stops with what the list then
  // holds.
  const auto pin = pinEntryStatus(tlv, "ErrorType_InvalidInput - Key error (0106/0210)",
                                  "ErrorType_InvalidInput: Invalid input in startPinEntry.", out);
  if (!pin) return;
  Dictionary data;
  static constexpr std::pair<const char*, const char*> kFields[] = {
      {"epb", "CE"}, {"ksn", "DF05"}, {"encWorkingKey", "DF5C"}, {"randomNumber", "CA"}};
  // Only tags that are present are copied, so the application can tell a field that was not sent
  // from one that was sent empty.
  for (const auto& [key, tag] : kFields) {
    if (has(tlv, tag)) data[key] = text(tlv, tag);
  }
  Dictionary wrapper{{kZazWrapper_DictData, std::move(data)}, {kZazWrapper_EnumValue1, *pin}};
  // The PIN block and the key serial number go out twice: under their names in the dictionary and
  // as the two plain string entries of the wrapper.
  if (has(tlv, "CE")) wrapper[kZazWrapper_StringData1] = text(tlv, "CE");
  if (has(tlv, "DF05")) wrapper[kZazWrapper_StringData2] = text(tlv, "DF05");
  out.push_back(schedule("PS_onReturnPinEntryResult:", std::move(wrapper)));
}

// ---- online, batch, reversal, confirmation, result ----
void onlineBatchOrReversal(int, const Dictionary& tlv, const Context&, Actions& out) {
  // The reset is placed ahead of the data handler, and it is added even if none of the three data
  // tags follows.
  if (ZazEvezov3_ReplyStatus::isLastTransactionCommand(tlv)) out.push_back(simple(Kind::ResetForLastTransaction));
  static constexpr std::pair<const char*, const char*> kKinds[] = {
      {"DF3B", "PS_onRequestOnlineProcess:"}, {"DF3C", "PS_onReturnBatchData:"}, {"DF3D", "PS_onReturnReversalData:"}};
  // The first tag found in table order wins. A reply with both DF3B and DF3C would reach only the
  // online-process handler; one with none of the three calls no handler.
  for (const auto& [tag, handler] : kKinds) {
    if (has(tlv, tag)) {
      out.push_back(schedule(handler, {{kZazWrapper_StringData1, text(tlv, tag)}}));
      return;
    }
  }
}

void requestFinalConfirm(int, const Dictionary&, const Context&, Actions& out) {
  out.push_back(schedule("PS_onRequestFinalConfirm:", {}));
}

void requestVerifyId(int, const Dictionary& tlv, const Context&, Actions& out) {
  Dictionary wrapper;
  if (has(tlv, "DF47")) wrapper[kZazWrapper_StringData1] = text(tlv, "DF47");
  out.push_back(schedule("PS_onRequestVerifyID:", std::move(wrapper)));
}

// Transaction results of DF2A.
constexpr std::pair<uint32_t, int> kTransactionResults[] = {
    {0x00, 87}, {0x01, 88}, {0x02, 89},  {0x03, 90},  {0x04, 91},  {0x05, 92},  {0x06, 97},  {0x07, 98},
    {0x08, 99}, {0x09, 96}, {0x0A, 100}, {0x0B, 101}, {0x0C, 102}, {0x0D, 95},  {0x0E, 88},  {0x14, 103},
    {0x16, 104}, {0x17, 105}, {0x18, 106},
};
// Also the value of codes 0x01 and 0x0E in the table; it stands in when the reply has no DF2A.
constexpr int kResult_Terminated = 88;

void transactionResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  // This and the reset below come before the result is looked at, so they are carried out even
  // when the status turns out to be unknown.
  out.push_back(simple(Kind::ClearAmountRequestedByDevice));
  if (ZazEvezov3_ReplyStatus::isLastTransactionCommand(tlv)) out.push_back(simple(Kind::ResetForLastTransaction));
  // The optional separates three cases: no DF2A keeps 88, a listed code takes its table value
  // (0x07 gives 98), and an unlisted code leaves it empty.
  std::optional<int> result = kResult_Terminated;
  if (has(tlv, "DF2A")) {
    // Drops the default, so that an unlisted code is reported as unknown instead of passing as
    // terminated.
    result.reset();
    const uint32_t code = hexInt(tlv, "DF2A");
    for (const auto& [raw, value] : kTransactionResults) {
      if (raw == code) result = value;
    }
  }
  if (!result) {
    out.push_back(unknownStatus("DF2A", text(tlv, "DF2A")));
    return;
  }
  // The reader's own error code goes out first; the result still follows.
  if (has(tlv, "DF825D") && hexInt(tlv, "DF825D") >= 1) {
    // A reader code of 0 is not reported. The error number is the one also used for missing tags,
    // so only the message text tells the two apart.
    out.push_back(raiseError(62, "ErrorCode: " + text(tlv, "DF825D")));
  }
  out.push_back(schedule("PS_onReturnTransactionResult:", {{kZazWrapper_EnumValue1, *result}}));
}

// The secure-PIN-on-glass flow asks for its session through this status.
constexpr const char* kDF822D_SPoCSetupSecureSession = "59";
constexpr int64_t kReport_StartEmvAccepted = 8782010;

void startEmvAnswer(int, const Dictionary& tlv, const Context&, Actions& out) {
  // This check must come before the general DF822D branch, which would otherwise handle the
  // session request as an error. DE is looked at only when DF822D is absent.
  if (text(tlv, "DF822D") == kDF822D_SPoCSetupSecureSession) {
    out.push_back(callNow("PS_onSPoCRequestSetupSecureSession:", {}));
    return;
  }
  if (has(tlv, "DF822D")) {
    ZazEvezov3_ReplyStatus::TC_onErrorByDF822D(tlv, out);
    return;
  }
  if (boolTag(tlv, "DE")) {
    // An accepted start is reported through this action alone; no application handler is called on
    // this path.
    out.push_back(simple(Kind::ReportToSPoC, kReport_StartEmvAccepted));
  } else {
    out.push_back(raiseError(51, "ErrorType_InvalidInput: Invalid input in startEmvWithData (01)."));
  }
}

// ---- PAN confirmation, phone number, accounts, prompts ----
void requestPanConfirm(int, const Dictionary&, const Context&, Actions& out) {
  out.push_back(schedule("PS_onRequestPanConfirm:", {}));
}

void panConfirmResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  out.push_back(schedule("PS_onReturnPanConfirmResult:", {{kZazWrapper_BoolStatus1, boolTag(tlv, "DE")}}));
}

void phoneNumber(int, const Dictionary& tlv, const Context&, Actions& out) {
  const uint32_t status = hexInt(tlv, "DF56");
  // Status 0 to 4 maps to 225 to 229, for example 2 to 227. A missing DF56 or a higher status
  // gives 228, the same value as status 3.
  const int result = has(tlv, "DF56") && status < 5 ? 225 + static_cast<int>(status) : 228;
  // DF2D carries one digit per byte in its low half.
  const std::string packed = text(tlv, "DF2D");
  std::string digits;
  // Takes the second hex character of each byte: "3132" gives "12". With an odd length the
  // unpaired last character is ignored.
  for (size_t i = 1; i < packed.size(); i += 2) digits.push_back(packed[i]);
  out.push_back(schedule("PS_onReturnPhoneNumber:", {{kZazWrapper_EnumValue1, result}, {kZazWrapper_StringData1, digits}}));
}

void enableAccountSelectionResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  out.push_back(
      schedule("PS_onReturnEnableAccountSelectionResult:", {{kZazWrapper_BoolStatus1, boolTag(tlv, "DE")}}));
}

void accountSelectionResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  // The results do not follow the raw order ("01" is 257, "02" is 256), so they need a table and
  // cannot be computed as an offset. Statuses are compared as text and must match both characters.
  static constexpr std::pair<const char*, int> kStatuses[] = {{"00", 255}, {"01", 257}, {"02", 256}, {"03", 258}};
  if (!has(tlv, "DF860E")) {
    out.push_back(raiseError(62, ZazEvezov3_MainController::getErrorMessage_MissingMandatoryTag("DF860E")));
    return;
  }
  const std::string status = text(tlv, "DF860E");
  for (const auto& [raw, result] : kStatuses) {
    if (status == raw) {
      // A missing DE counts as success here, since the listed status has already identified the
      // outcome.
      out.push_back(schedule("PS_onReturnAccountSelectionResult:",
                             {{kZazWrapper_BoolStatus1, has(tlv, "DE") ? boolTag(tlv, "DE") : true},
                              {kZazWrapper_EnumValue1, result},
                              {kZazWrapper_IntValue1, static_cast<int64_t>(hexInt(tlv, "DF860C"))}}));
      return;
    }
  }
  out.push_back(raiseError(57, ZazEvezov3_MainController::getErrorMessage_UnknownStatus("DF860E", status)));
}

void promptShown(int, const Dictionary& tlv, const Context& context, Actions& out) {
  if (!boolTag(tlv, "DE")) {
    out.push_back(raiseError(51, "Invalid input (135)"));
    return;
  }
  // The reply is the same for both kinds of prompt, so only the context can tell whether key input
  // is to be expected.
  out.push_back(schedule(context.isDisplayOnlyPrompt ? "PS_onDeviceDisplayingPrompt:" : "PS_onRequestKeypadResponse:",
                         {}));
}

void promptResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  // The value 281 is left out of this table because it does not come from DF8524: it is set when
  // the answer to a cancel names the prompt command.
  static constexpr std::pair<const char*, int> kResults[] = {{"00", 279}, {"01", 280}, {"02", 282}, {"03", 283}};
  if (!has(tlv, "DF8524")) {
    out.push_back(raiseError(62, ZazEvezov3_MainController::getErrorMessage_MissingMandatoryTag("DF8524")));
    return;
  }
  const std::string status = text(tlv, "DF8524");
  for (const auto& [raw, result] : kResults) {
    if (status == raw) {
      out.push_back(schedule("PS_onReturnDisplayPromptResult:",
                             {{kZazWrapper_BoolStatus1, boolTag(tlv, "DE")}, {kZazWrapper_EnumValue1, result}}));
      return;
    }
  }
  // "FF" is a known refusal of the input and gets error 51; other unlisted texts, including an
  // empty one, are reported as an unknown status with error 57.
  if (status == "FF") {
    out.push_back(raiseError(51, "Invalid input (136)"));
  } else {
    out.push_back(raiseError(57, ZazEvezov3_MainController::getErrorMessage_UnknownStatus("DF8524", status)));
  }
}

// The answer to a cancel or disable command names the command it answers in DF59.
void cancelAnswer(int, const Dictionary& tlv, const Context&, Actions& out) {
  // An answer without DE counts as a successful cancel.
  const bool ok = has(tlv, "DE") ? boolTag(tlv, "DE") : true;
  const std::string answered = text(tlv, "DF59");
  // DF59 holds a command ID as text, so each candidate enum is converted to its ID before the
  // comparison.
  const auto is = [&answered](int cmdEnum) { return answered == ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmdEnum); };
  Dictionary wrapper{{kZazWrapper_BoolStatus1, ok}};
  // Stays in force when DF59 names none of the commands tested below.
  std::string handler = "PS_onReturnCancelCheckCardResult:";
  if (is(zaz3::kCmd_StartGetPhoneNumber)) {  // phone number
    wrapper[kZazWrapper_EnumValue1] = 228;
    handler = "PS_onReturnPhoneNumber:";
  } else if (is(zaz3::kCmd_EnableInputAmount)) {  // amount entry
    handler = "PS_onReturnDisableInputAmountResult:";
  } else if (is(zaz3::kCmd_EnableAccountSelection)) {  // account selection
    handler = "PS_onReturnDisableAccountSelectionResult:";
  } else if (is(zaz3::kCmd_StartPinEntry) || is(zaz3::kCmd_SendPinEntryResult)) {  // PIN entry
    // Only a successful cancel is reported as a PIN result, with 205. Otherwise the default
    // handler stays and receives status false.
    if (ok) {
      wrapper[kZazWrapper_EnumValue1] = 205;
      handler = "PS_onReturnPinEntryResult:";
    }
  } else if (is(zaz3::kCmd_DisplayPrompt)) {  // prompt
    wrapper[kZazWrapper_EnumValue1] = 281;
    // Overrides the status taken from DE: the end of a prompt is reported as true in every case,
    // and 281 carries the outcome.
    wrapper[kZazWrapper_BoolStatus1] = true;
    handler = "PS_onReturnDisplayPromptResult:";
  }
  out.push_back(schedule(handler, std::move(wrapper)));
}

// Dispatch compares the enum only; the ID text beside it is not used for the lookup. A function
// may serve several rows, and a reply is handled here only once it has a row.
constexpr ZazEvezov3_TransactionReplyRows::Row kRows[] = {
    {zaz3::kCmd_CheckCardWithDataReply, "0101", checkCardStarted},
    {zaz3::kCmd_WaitingForCard, "023E", waitingForCard},
    {zaz3::kCmd_CheckCardResult, "0102", checkCardResult},
    {zaz3::kCmd_EmvCardData, "0230", emvCardData},
    {zaz3::kCmd_EmvCardBalance, "0276", emvCardBalance},
    {zaz3::kCmd_EmvTransactionLog, "027A", emvLogRecord},
    {zaz3::kCmd_EmvLoadLog, "027E", emvLogRecord},
    {zaz3::kCmd_DisplayText, "0008", displayText},
    {zaz3::kCmd_RequestSetAmount, "0240", requestSetAmount},
    {zaz3::kCmd_SetAmountReply, "0207", setAmountAnswer},
    {zaz3::kCmd_EnableInputAmountReply, "0203", enableInputAmountResult},
    {zaz3::kCmd_AmountKeyed, "0204", amountKeyedOnReader},
    {zaz3::kCmd_AmountConfirm, "0208", amountConfirmResult},
    {zaz3::kCmd_RequestTerminalTime, "0110", requestTerminalTime},
    {zaz3::kCmd_RequestStartEmv, "012A", requestStartEmv},
    {zaz3::kCmd_RequestSelectApplication, "020A", selectApplication},
    {zaz3::kCmd_RequestPinEntry, "0212", requestPinEntry},
    {zaz3::kCmd_StartPinEntryReply, "0105", requestPinEntry},
    {zaz3::kCmd_PinEntryResult_0106, "0106", pinEntryResult},
    {zaz3::kCmd_PinEntryResult_0210, "0210", pinEntryResult},
    {zaz3::kCmd_OnlineProcessOrBatch, "0248", onlineBatchOrReversal},
    {zaz3::kCmd_RequestFinalConfirm, "0228", requestFinalConfirm},
    {zaz3::kCmd_RequestVerifyId, "0232", requestVerifyId},
    {zaz3::kCmd_TransactionResult, "0226", transactionResult},
    {zaz3::kCmd_StartEmvWithDataReply, "0201", startEmvAnswer},
    {zaz3::kCmd_RequestPanConfirm, "004C", requestPanConfirm},
    {zaz3::kCmd_PanConfirmResult, "004E", panConfirmResult},
    {zaz3::kCmd_PhoneNumber, "023C", phoneNumber},
    {zaz3::kCmd_EnableAccountSelectionReply, "0131", enableAccountSelectionResult},
    {zaz3::kCmd_AccountSelectionResult, "0132", accountSelectionResult},
    {zaz3::kCmd_DisplayPromptReply, "0135", promptShown},
    {zaz3::kCmd_DisplayPromptResult, "0136", promptResult},
    {zaz3::kCmd_CancelReply, "0011", cancelAnswer},
};
}  // namespace
}  // namespace zaz_rows

// The span points at a constant table with static storage, so callers may keep it for the life of
// the program.
std::span<const ZazEvezov3_TransactionReplyRows::Row> ZazEvezov3_TransactionReplyRows::rows() {
  return zaz_rows::kRows;
}

ZazEvezov3_ReplyActions ZazEvezov3_TransactionReplyRows::decode(int receivedEnum, const Dictionary& tlv,
                                                                const ZazEvezov3_ReplyContext& context) {
  ZazEvezov3_ReplyActions out;
  for (const Row& row : rows()) {
    // The loop does not stop at a match. Two rows with the same enum would both run and append
    // their actions in table order, so enums must stay unique for a reply to be handled once.
    if (row.cmdEnum == receivedEnum) row.decode(receivedEnum, tlv, context, out);
  }
  return out;
}

std::string ZazEvezov3_TransactionReplyRows::maskedPan(const std::string& c4) {
  std::string pan = c4;
  // The padding must go before the replacement, or it would turn into a masked digit: "1234FF567F"
  // becomes "1234FF567" and then "1234XX567". Just one trailing "F" is dropped, so "12FF" gives
  // "12X".
  if (!pan.empty() && pan.back() == 'F') pan.pop_back();
  std::replace(pan.begin(), pan.end(), 'F', 'X');
  return pan;
}

}  // namespace drennik
