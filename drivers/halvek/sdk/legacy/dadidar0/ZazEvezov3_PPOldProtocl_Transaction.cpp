// The operations that drive a card transaction: card detection, start EMV, the amount, and the answers to the
// reader's requests during the flow.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using namespace dadidar0;

namespace {

constexpr uint8_t kRequestByte = 0x10;
constexpr int kCheckCardMode_Swipe = 230;
constexpr int kCheckCardMode_SwipeOrInsert = 231;
constexpr int kCheckCardMode_Insert = 234;
constexpr int kEmvOption_Start = 37;
constexpr int kEmvOption_StartWithForceOnline = 38;
constexpr int kReferral_Approve = 118;
// Written to the record once a command that leads to card data has been accepted, in place of the
// block number an earlier exchange left there.
constexpr int kBlockNumberBeforeCardData = -10000;
// Twelve nines, the largest value that the twelve-digit amount field can hold.
constexpr double kMaxAmountMinorUnits = 999999999999.0;

// A ready TLV item given as bytes or as hexadecimal text.
std::optional<platform::Bytes> tlvBytes(const platform::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* b = v->bytesValue()) return *b;
  if (const auto* s = v->stringValue()) return platform::fromHex(*s);
  return std::nullopt;
}

// Missing, empty and unusable values all read as "0", so an input without cashbackAmount is the
// same as one with no cashback.
std::string textFor(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return "0";
  if (const auto s = v->asString()) return s->empty() ? "0" : *s;
  if (const auto n = v->asDouble()) {
    char buf[64];
    // Ten significant digits drop the tail of binary fractions: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.10g", *n);
    return buf;
  }
  return "0";
}

// The amount text as a number, "," taken as the decimal point.
double amountValue(std::string text) {
  for (char& ch : text) {
    if (ch == ',') ch = '.';
  }
  return std::strtod(text.c_str(), nullptr);
}

int exponentMultiplier(int e) {
  switch (e) {
    case 2:
      return 100;
    case 3:
      return 1000;
    case 4:
      return 10000;
    default:
      return 1;
  }
}

}  // namespace

void ZazEvezov3_PPOldProtocl_MainController::checkCard() {
  {
    platform::MutexLock g(lock_);
    // The overload below leaves this flag alone when it gets no numeric mode, so it has to be
    // cleared here or a swipe-only wait from before would persist.
    record().isWaitingForCardInSwipeMode = false;
  }
  checkCard(Dictionary{});
}

// The mode becomes an optional second byte: swipe sends 10 02, insert 10 01, and swipe or insert
// just 10. A missing or unknown mode also sends 10 alone and leaves the swipe flag as it was.
void ZazEvezov3_PPOldProtocl_MainController::checkCard(const Dictionary& options) {
  Bytes payload{kRequestByte};
  const platform::Value* mode = platform::lookup(options, "checkCardMode");
  if (mode != nullptr && mode->isNumber()) {
    const int64_t m = mode->asInteger().value_or(0);
    platform::MutexLock g(lock_);
    if (m == kCheckCardMode_Swipe) {
      payload.push_back(0x02);
      record().isWaitingForCardInSwipeMode = true;
    } else if (m == kCheckCardMode_Insert) {
      payload.push_back(0x01);
      record().isWaitingForCardInSwipeMode = false;
    } else if (m == kCheckCardMode_SwipeOrInsert) {
      record().isWaitingForCardInSwipeMode = false;
    }
  }
  // A refused command returns here, so the block number of an exchange still running is not
  // overwritten.
  if (!sendCommand(kCmdSet_CheckCardStatus_0x7A, payload, true)) return;
  platform::MutexLock g(lock_);
  record().currCmdBlockNum_OldProtocol = kBlockNumberBeforeCardData;
}

void ZazEvezov3_PPOldProtocl_MainController::startSwipe() {
  if (!sendCommand(kCmdSet_StartSwipe_0xFA, {kRequestByte}, true)) return;
  platform::MutexLock g(lock_);
  record().currCmdBlockNum_OldProtocol = kBlockNumberBeforeCardData;
  record().isWaitingForCardInSwipeMode = true;
}

void ZazEvezov3_PPOldProtocl_MainController::cancelCheckCard() { sendCommand(kCmdSet_CancelCheckCard_0x7E, {kRequestByte}); }

// The payload is the request byte, an option byte (0x01 for force online, 0x00 for a normal start,
// none for other values), then ready TLV items in a fixed order. Which items may follow depends on
// the reader's firmware: 3.57 gets the timeout item at most, 3.58 the other four too.
void ZazEvezov3_PPOldProtocl_MainController::startEmvWithData(const Dictionary& data, const Dictionary& tlvDataDict) {
  Bytes payload{kRequestByte};
  const int64_t option = platform::integerFor(data, "emvOption").value_or(0);
  if (option == kEmvOption_StartWithForceOnline) payload.push_back(0x01);
  if (option == kEmvOption_Start) payload.push_back(0x00);
  const auto append = [&](const char* key) {
    // An item that is absent, or whose text is not hexadecimal, is left out and the start goes
    // ahead without it.
    if (const auto tlv = tlvBytes(platform::lookup(tlvDataDict, key))) {
      payload.insert(payload.end(), tlv->begin(), tlv->end());
      printDebugMessage(std::string("Added ") + key);
    }
  };
  if (isDadiDar0FirmwareSupportMoreParameter(3.56F, "timeoutTlvData")) append("timeoutTlvData");
  if (isDadiDar0FirmwareSupportMoreParameter(3.58F, "moreTlvData")) {
    for (const char* key : {"voidOrRefundTlvData", "transactionTypeTlvData", "amountTlvData", "cardSchemeData"}) append(key);
  }
  sendCommand(kCmdSet_StartEMV_0x86, payload);
}

bool ZazEvezov3_PPOldProtocl_MainController::setAmount(const std::string& amount, const std::string& cashbackAmount,
                                                       const std::string& currencyCode, int transactionType,
                                                       const platform::Array& currencyCharacters) {
  return setAmount(Dictionary{{"amount", amount},
                              {"cashbackAmount", cashbackAmount},
                              {"currencyCode", currencyCode},
                              {"transactionType", transactionType},
                              {"currencyCharacters", currencyCharacters}});
}

// Checks the amounts, builds the reader's amount fields and sends them, either as an answer to the
// reader's request or as an amount set in advance. Returns true once the command has been handed
// on; false means that it was refused here. Input errors are reported at once or, through fail,
// after a short delay.
bool ZazEvezov3_PPOldProtocl_MainController::setAmount(const Dictionary& amountData) {
  const char* kSelf = "setAmount:";
  // An exponent given by the caller is not used: the currency code decides.
  Dictionary input = amountData;
  input.erase("currencyExponent");
  if (const auto error = ZazEvezov3_Amount::check_InputData_StartEmvOrSetAmount(input)) {
    reportState(kSelf, 1);
    reportError(error->errorType, error->errorMessage);
    return false;
  }
  // Stores the error and lets a delayed call report it, after this method has returned false. With
  // idle the state is also set to 1 first. The reader's pending request stays marked, so a
  // corrected second call still goes out as the answer to it.
  const auto fail = [&](int type, const std::string& message, bool idle) {
    if (idle) reportState(kSelf, 1);
    setAmountErrorType_.store(type);
    {
      platform::MutexLock g(lock_);
      record().setAmountErrorMessage = message;
    }
    performSelector_onErrorForSetAmount();
    return false;
  };
  const std::string amount = textFor(input, "amount");
  const std::string cashback = textFor(input, "cashbackAmount");
  const std::string currencyCode = platform::stringFor(input, "currencyCode").value_or("");
  const int64_t type = platform::integerFor(input, "transactionType").value_or(ZazEvezov3_Amount::kTransactionType_Goods);
  const int e = ZazEvezov3_Amount::getNumberOfExponent(input);

  std::string cmdName = kCmdSet_ActiveSetAmount_0x7C;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Earlier amounts are dropped before the new one is checked, so if this call fails no old
    // amount is left to be sent in its place.
    r.tempAmountDataDict.clear();
    r.presetAmountCmdData.clear();
    r.presetAmountCmdDataWithCurrencyCharacters.clear();
    // The reader asked (and the application was told) even when other messages came in since: answer it.
    if (r.isRequestSetAmountByDevice || r.currReceivedCmdName == kCmdSet_SetAmount_0x05) {
      cmdName = kCmdSet_SetAmount_0x04;
    } else if (r.currReceivedCmdName == kCmdSet_DeviceReturnAmount_0x57) {
      // This message counts as a request too; the mark makes the code at the end choose the
      // payload of an answer.
      r.isRequestSetAmountByDevice = true;
      cmdName = kCmdSet_SetAmount_0x04;
    }
  }
  // Must follow the choice above, because the gate is asked about the very command that will be
  // sent.
  if (!isPassedCheckingBeforeSendCommand(cmdName)) return false;

  const int T = ZazEvezov3_Amount::getAmountTagValue_TransactionType_UC(type);
  Dictionary stored;
  stored["transactionType"] = platform::toHex(Bytes{static_cast<uint8_t>(T)});
  // Six bytes hold twelve digits, two to a byte; this is the field for a zero amount.
  const Bytes zeros(6, 0x00);
  Bytes base;
  // An inquiry moves no money: a positive amount is an error, and both amount fields go out as
  // zero.
  if (type == ZazEvezov3_Amount::kTransactionType_Inquiry) {
    if (amountValue(amount) > 0) {
      return fail(55, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType", true);
    }
    base.insert(base.end(), zeros.begin(), zeros.end());
    base.insert(base.end(), zeros.begin(), zeros.end());
    stored["amount"] = "000000000000";
    stored["cashback"] = "000000000000";
  } else {
    if (const auto error = ZazEvezov3_Amount::check_AmountOrCashbackFormat(amount, e)) {
      reportState(kSelf, 1);
      reportError(error->errorType, error->errorMessage);
      return false;
    }
    const double value = amountValue(amount);
    // A void or a reversal may have a zero amount; the other types that reach this point need more
    // than zero.
    if (type != ZazEvezov3_Amount::kTransactionType_Void && type != ZazEvezov3_Amount::kTransactionType_Reversal &&
        value <= 0) {
      return fail(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Amount must be larger than zero.",
                  false);
    }
    // 12.50 with two decimals gives "000000001250", which read as hexadecimal is 00 00 00 00 12
    // 50, one decimal digit in each half byte.
    const std::string digits = appendLeadingZeroForSetAmount(value, currencyCode);
    const auto field = platform::fromHex(digits);
    // Thirteen digits would not fit the six-byte field. With two decimals, 10000000000 gives
    // "1000000000000" and is refused.
    if (digits.size() >= 13 || !field) {
      return fail(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount.", false);
    }
    base.insert(base.end(), field->begin(), field->end());
    stored["amount"] = digits;
    // Other types still send the cashback field, filled with zeros, because the fields have fixed
    // places. A positive cashback given with them is an error rather than being silently dropped.
    if (type != ZazEvezov3_Amount::kTransactionType_Cashback) {
      base.insert(base.end(), zeros.begin(), zeros.end());
      stored["cashback"] = "000000000000";
      if (amountValue(cashback) > 0) {
        return fail(56, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType", true);
      }
    } else {
      if (const auto error = ZazEvezov3_Amount::check_AmountOrCashbackFormat(cashback, e)) {
        reportState(kSelf, 1);
        reportError(error->errorType, error->errorMessage);
        return false;
      }
      const double cashbackValue = amountValue(cashback);
      if (cashbackValue <= 0) {
        return fail(53,
                    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Cashback must be larger than zero.",
                    false);
      }
      // Each amount can fit its own field while the sum does not: 9999999999.99 plus 0.01 makes
      // 1000000000000 minor units, one more than the limit.
      if ((value + cashbackValue) * exponentMultiplier(e) > kMaxAmountMinorUnits) {
        return fail(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount and cashback.",
                    false);
      }
      const std::string cashbackDigits = appendLeadingZeroForSetAmount(cashbackValue, currencyCode);
      const auto cashbackField = platform::fromHex(cashbackDigits);
      if (cashbackDigits.size() >= 13 || !cashbackField) {
        return fail(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid cashback.", false);
      }
      base.insert(base.end(), cashbackField->begin(), cashbackField->end());
      stored["cashback"] = cashbackDigits;
    }
  }
  const Bytes code = ZazEvezov3_Amount::getAmountTagValue_CurrencyCode(currencyCode);
  base.insert(base.end(), code.begin(), code.end());
  stored["currencyCode"] = platform::toHex(code);
  // The base ends here: amount (6 bytes), cashback (6), currency code, transaction type (1). The
  // longer form below only adds to its end, so both share the same start.
  base.push_back(static_cast<uint8_t>(T));

  const Bytes exponent = ZazEvezov3_Amount::getAmountTagValue_CurrencyExponent(e);
  const platform::Value* characters = platform::lookup(input, "currencyCharacters");
  const auto glyphs = ZazEvezov3_Amount::getAmountTagValue_CurrencyCharacters(characters, true);
  if (!glyphs) return false;  // reported by the amount module
  Bytes extension = exponent;
  extension.insert(extension.end(), glyphs->begin(), glyphs->end());
  stored["numberOfDecimalPlace"] = platform::toHex(exponent);
  stored["currencyCharacters"] = platform::toHex(*glyphs);
  // Counts the entries of the array, not the bytes they turn into; 0 when no array was given.
  const std::size_t characterCount = characters && characters->arrayValue() ? characters->arrayValue()->size() : 0;
  stored["numberOfCurrencyCharacter"] = std::to_string(characterCount);

  Bytes withCharacters = base;
  withCharacters.insert(withCharacters.end(), extension.begin(), extension.end());
  Bytes payload;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.tempAmountDataDict = stored;
    // An answer carries the amount itself, with exponent and currency characters only from format
    // version 1 on, and uses up the request mark. Otherwise both forms are kept in the record as
    // preset data, and the active command sends just the request byte; if 0x04 was chosen without
    // the mark, the longer form goes out.
    if (r.isRequestSetAmountByDevice) {
      r.isRequestSetAmountByDevice = false;
      payload = r.setAmountCommandFormatVersion >= 1 ? withCharacters : base;
    } else {
      r.presetAmountCmdData = base;
      r.presetAmountCmdDataWithCurrencyCharacters = withCharacters;
      payload = cmdName == kCmdSet_ActiveSetAmount_0x7C ? Bytes{kRequestByte} : withCharacters;
    }
    r.currCmdName = cmdName;
    r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName).value_or(0);
    r.currCmdData = payload;
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
  return true;
}

// Uses the same command as the amount answer, with one byte in place of the amount fields.
void ZazEvezov3_PPOldProtocl_MainController::cancelSetAmount() { sendCommand(kCmdSet_SetAmount_0x04, {0xF4}); }

// The caller counts from 0 but the reader from 1, since 0 is what cancelSelectApplication sends.
// With three applications, index 0 goes out as 01, index 2 as 03, and index 3 is refused.
void ZazEvezov3_PPOldProtocl_MainController::selectApplication(int index) {
  int count = 0;
  {
    platform::MutexLock g(lock_);
    count = record().numOfApplicationList;
  }
  if (index < 0 || index >= count) {
    reportState("selectApplication:", 1);
    reportError(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange 06");
    return;
  }
  if (!sendCommand(kCmdSet_SelectApplicationList_0x06, {static_cast<uint8_t>(index + 1)})) return;
  platform::MutexLock g(lock_);
  // Cleared only after the send was accepted: a refused send can be tried again, while a second
  // choice from the same list fails the range test.
  record().numOfApplicationList = 0;
}

void ZazEvezov3_PPOldProtocl_MainController::cancelSelectApplication() {
  if (!sendCommand(kCmdSet_SelectApplicationList_0x06, {0x00})) return;
  platform::MutexLock g(lock_);
  record().numOfApplicationList = 0;
}

void ZazEvezov3_PPOldProtocl_MainController::bypassPinEntry() { sendCommand(kCmdSet_EnteringPin_0x0A, {0xFF}); }
void ZazEvezov3_PPOldProtocl_MainController::cancelPinEntry() { sendCommand(kCmdSet_EnteringPin_0x0A, {0xFE}); }

void ZazEvezov3_PPOldProtocl_MainController::startPinEntry(const Bytes& data) {
  Bytes payload{kRequestByte};
  payload.insert(payload.end(), data.begin(), data.end());
  sendCommand(kCmdSet_EnteringPinForSwipeCard_0x70, payload);
}

void ZazEvezov3_PPOldProtocl_MainController::getEmvCardData() {
  if (!sendCommand(kCmdSet_getEmvCardData_0x2C, {kRequestByte}, true)) return;
  platform::MutexLock g(lock_);
  record().currCmdBlockNum_OldProtocol = kBlockNumberBeforeCardData;
}

// Here, as in sendServerConnectivity and sendFinalConfirmResult, 0x00 is the positive answer and
// 0x01 the negative one.
void ZazEvezov3_PPOldProtocl_MainController::sendVerifyIDResult(bool isVerified) {
  sendCommand(kCmdSet_VerifyID_0x44, {static_cast<uint8_t>(isVerified ? 0x00 : 0x01)});
}

void ZazEvezov3_PPOldProtocl_MainController::sendServerConnectivity(bool isConnected) {
  sendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C, {static_cast<uint8_t>(isConnected ? 0x00 : 0x01)});
}

void ZazEvezov3_PPOldProtocl_MainController::sendOnlineProcessResult(const std::string& tlv) {
  const auto data = platform::fromHex(tlv);
  if (!data) {
    reportError(54, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
    return;
  }
  sendCommand(kCmdSet_GetDataFromServer_0x12, *data);
}

// The other way round from the yes/no answers above: 0x01 approves. Any result other than 118 is
// sent as 0x00, and cancelling has its own value, 0x02.
void ZazEvezov3_PPOldProtocl_MainController::sendReferProcessResult(int result) {
  sendCommand(kCmdSet_Referral_0x1C, {static_cast<uint8_t>(result == kReferral_Approve ? 0x01 : 0x00)});
}

void ZazEvezov3_PPOldProtocl_MainController::cancelReferProcess() { sendCommand(kCmdSet_Referral_0x1C, {0x02}); }

void ZazEvezov3_PPOldProtocl_MainController::sendFinalConfirmResult(bool isConfirmed) {
  sendCommand(kCmdSet_FinalConfirm_0x24, {static_cast<uint8_t>(isConfirmed ? 0x00 : 0x01)});
}

// yyMMddHHmmss: each pair of digits as the byte of that number (25 -> 0x19), not BCD.
void ZazEvezov3_PPOldProtocl_MainController::sendTerminalTime(const std::string& terminalTime) {
  // Only length and digits are checked, not the calendar, so month 13 passes. The digit test is
  // what keeps the arithmetic below within 0 to 99 for each pair.
  const bool twelveDigits = terminalTime.size() == 12 &&
                            terminalTime.find_first_not_of("0123456789") == std::string::npos;
  if (!twelveDigits) {
    reportState("sendTerminalTime:", 1);
    reportError(54, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat");
    return;
  }
  Bytes payload;
  for (std::size_t i = 0; i < 12; i += 2) {
    // "251231235959" becomes 19 0C 1F 17 3B 3B.
    payload.push_back(static_cast<uint8_t>((terminalTime[i] - '0') * 10 + (terminalTime[i + 1] - '0')));
  }
  sendCommand(kCmdSet_TerminalTime_0x80, payload);
}

void ZazEvezov3_PPOldProtocl_MainController::startGetPhoneNumber() {
  sendCommand(kCmdSet_GetPhoneNumber_0x72, {kRequestByte}, true);
}

void ZazEvezov3_PPOldProtocl_MainController::cancelGetPhoneNumber() {
  sendCommand(kCmdSet_CancelGetPhoneNumber_0x74, {0x02});
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onDadiDar0RequestConfirmAmount() {
  performAfter("triggerCallback_onDadiDar0RequestConfirmAmount", 0.3,
               [this] { deliver("onDadiDar0RequestConfirmAmount", [](Delegate& d) { d.onDadiDar0RequestConfirmAmount(); }); });
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onErrorForSetAmount() {
  // Type and message are read when the delayed call runs, not when it is set up, so if setAmount
  // fails again before that, the later error is the one reported. The lock is released before
  // reporting.
  performAfter("triggerCallback_onErrorForSetAmount", 0.03, [this] {
    const int type = setAmountErrorType_.load();
    std::string message;
    {
      platform::MutexLock g(lock_);
      message = record().setAmountErrorMessage;
    }
    reportError(type, message);
  });
}

}  // namespace drennik

namespace drennik {

// Bytes that need escaping on every link: the reader answers it only when it understands the old frames.
void ZazEvezov3_PPOldProtocl_MainController::testCommandFormat() {
  sendCommand(dadidar0::kCmdSet_testCommandFormat_0xXX, {0xAA, 0xBB, 0xCC});
}

// Sent past the gate, even while another command is in flight; it waits for no answer.
void ZazEvezov3_PPOldProtocl_MainController::forceDisconnectBTv2_OldCmdFormat() {
  // The usual gate is not called here, so initialisation has to be asked for directly.
  ensureInitialised();
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // This replaces the current command in the record, so the data of a command still in flight is
    // no longer held there.
    r.currCmdName = dadidar0::kCmdSet_ForceDisconnectBT_0x60;
    r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(r.currCmdName).value_or(0);
    r.currCmdData = {0x10};
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

}  // namespace drennik
