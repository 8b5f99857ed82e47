// The card and EMV requests: the facade turns the public values of a request (check-card mode, transaction type,
// EMV option, terminal capabilities, currency characters, amount input type) into the controller's codes, checks
// what it must, and forwards on the caller's thread.
#include <cmath>
#include <optional>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FacadeEntries.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"

namespace drennik {

namespace {

// Request keys the facade reads or writes.
constexpr const char* kKey_CheckCardMode = "checkCardMode";
constexpr const char* kKey_CheckCardTimeout = "checkCardTimeout";
constexpr const char* kKey_EmvOption = "emvOption";
constexpr const char* kKey_TransactionType = "transactionType";
constexpr const char* kKey_TerminalCapabilities = "terminalCapabilities";
constexpr const char* kKey_CurrencyCharacters = "currencyCharacters";
constexpr const char* kKey_Amount = "amount";
constexpr const char* kKey_CashbackAmount = "cashbackAmount";
constexpr const char* kKey_CurrencyCode = "currencyCode";
constexpr const char* kKey_AmountInputType = "amountInputType";
constexpr const char* kKey_Apdu = "apdu";
constexpr const char* kKey_ApduLength = "apduLength";
constexpr const char* kStartEmvTimeoutKeys[] = {"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout",
                                                "onlineProcessTimeout", "finalConfirmTimeout"};

// Controller codes.
constexpr int kCheckCardMode_SwipeOrInsert = 231, kCheckCardMode_Swipe = 230, kCheckCardMode_SwipeOrTap = 232;
// The requests built here use 120 for the card check timeout, while startEmv(int) puts 30 in every
// one of its five timeout entries, the card check's among them.
constexpr int kCheckCardTimeout = 120, kStartEmvTimeout = 30;
constexpr int kEmvOption_Start = 37, kEmvOption_StartWithForceOnline = 38;
constexpr int kTerminalCapabilities_Default = 259;  // 260-262 for the public values 1-3
// The public input types 0 to 5 map onto consecutive codes by adding the first one: 0 becomes 9
// and 5 becomes 14.
constexpr int kAmountInputType_First = 9, kAmountInputTypeCount = 6;
// Default currency characters: "$" for an EMV start or card check, "$" of the amount entry's own run for an
// amount request; the long setAmount form gives the public dollar sign, which converts to the latter.
constexpr int kCurrencyCharacters_DefaultStart = 190, kCurrencyCharacters_DefaultAmount = 192;
constexpr int kPublicCurrencyCharacter_Dollar = 28;
// The padding code must match the rest of the wrapper: 5 goes with a length in kWrapper_IntValue1,
// 6 goes without one.
constexpr int kApduPadding_WithLength = 5, kApduPadding_Pkcs7 = 6;
constexpr const char* kFunction_sendApdu = "sendApdu";

constexpr const char* kError_InvalidCurrencyCharacters = "Invalid currencyCharacters";
constexpr const char* kError_MissingTransactionType = "Missing transactionType input";
constexpr const char* kError_InvalidAmountInputType = "Invalid amountInputType";
constexpr const char* kError_InvalidTransactionType = "Invalid transactionType";

// Requests leave this code by two routes: some go straight to this shared command object, the
// others through getMainController().
ZazEvezov3_DeviceCommands& device() { return ZazEvezov3_DeviceCommands::sharedInstance(); }
// The fallback covers a missing key as well as a value that cannot be read as an integer, so
// callers that must tell the two apart test for the key first.
int64_t integerOr(const platform::Dictionary& d, const char* key, int64_t fallback) {
  return platform::integerFor(d, key).value_or(fallback);
}
std::string dataText(const platform::Dictionary& data) { return " - data: " + HVLogRedaction::valueText("data", data); }

// A transaction type given as a whole number (a flag counts as 0 or 1); NaN, infinities, 1.5 or text are none, and
// must not go out as Goods.
std::optional<int64_t> transactionTypeOf(const platform::Value& v) {
  // A fraction differs from its floor (1.5 against 1) and NaN differs even from itself, so both
  // stop here, while 2.0 passes on to asInteger(). An infinity equals its own floor, so this test
  // lets it through and the answer is left to asInteger().
  if (const double* d = v.doubleValue(); d != nullptr && *d != std::floor(*d)) return std::nullopt;
  return v.asInteger();
}

// An empty list or dictionary counts as no currency characters at all.
bool isEmptyCollection(const platform::Value& v) {
  // Anything that is neither a list nor a dictionary gives false, even an empty text, so the
  // callers go on to their list check and report it as invalid instead of replacing it with the
  // default.
  if (const platform::Array* a = v.arrayValue()) return a->empty();
  if (const platform::Dictionary* d = v.dictionaryValue()) return d->empty();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Conversions of requests

std::optional<platform::Dictionary> HVDeviceController::convertHVDeviceEnumToGlobalEnum(const Dictionary& data) {
  // Public values are read from data and codes are written to the copy, so a code already
  // converted is never taken for a public value. Keys not handled below, such as the timeouts,
  // pass through unchanged.
  Dictionary out = data;
  if (out.count(kKey_EmvOption) != 0) {
    // Only 1 selects the forced online start (38). Any other number, or a value that is not an
    // integer, gives the normal start (37), and a request without the key stays without it.
    out[kKey_EmvOption] = integerOr(data, kKey_EmvOption, 0) == 1 ? kEmvOption_StartWithForceOnline : kEmvOption_Start;
  }
  // The transaction type is optional here, unlike in setAmount_Internal(), which refuses a request
  // that lacks it. A type that is present must still be a whole number.
  if (const platform::Value* type = platform::lookup(data, kKey_TransactionType)) {
    const auto value = transactionTypeOf(*type);
    if (!value) {
      // The error is reported here, and the empty result tells the caller to send nothing, so
      // callers need no error report of their own.
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidTransactionType);
      return std::nullopt;
    }
    out[kKey_TransactionType] = convertToGlobalEnum_TransactionType(*value);
  }
  // A request without a mode gets swipe or tap (232). A mode that is present but unreadable is not
  // defaulted: it goes to the converter as -1.
  out[kKey_CheckCardMode] = out.count(kKey_CheckCardMode) != 0
                                ? convertToGlobalEnum_CheckCardMode(integerOr(data, kKey_CheckCardMode, -1))
                                : kCheckCardMode_SwipeOrTap;
  if (out.count(kKey_TerminalCapabilities) != 0) {
    // The range check comes before the narrowing cast, so a large number cannot wrap into a valid
    // code. For example 2 becomes 259 + 2 = 261, while 0, 4 or an unreadable value becomes 259.
    const int64_t capabilities = integerOr(data, kKey_TerminalCapabilities, 0);
    out[kKey_TerminalCapabilities] =
        capabilities >= 1 && capabilities <= 3 ? kTerminalCapabilities_Default + static_cast<int>(capabilities)
                                               : kTerminalCapabilities_Default;
  }
  const platform::Value* characters = platform::lookup(data, kKey_CurrencyCharacters);
  if (characters == nullptr || isEmptyCollection(*characters)) {
    // The default is a list holding one code, the same shape the converter's result takes in this
    // entry. It is the start default 190; amount requests use 192 instead.
    out[kKey_CurrencyCharacters] = Array{kCurrencyCharacters_DefaultStart};
  } else if (const Array* list = characters->arrayValue()) {
    out[kKey_CurrencyCharacters] = convertToGlobalEnum_CurrencyCharacters(*list);
  } else {
    // A value that is present but is no collection, or is a dictionary with entries, refuses the
    // whole request, and the conversions already made in the copy are dropped with it.
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidCurrencyCharacters);
    return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Card check and EMV start

void HVDeviceController::checkCard() {
  logCall("checkCard");
  // These are already controller codes, so the request skips convertHVDeviceEnumToGlobalEnum(),
  // which would read 231 as a public mode. It carries no currency characters either, since the
  // default for them is added only by that conversion.
  const Dictionary request{{kKey_CheckCardMode, kCheckCardMode_SwipeOrInsert}, {kKey_CheckCardTimeout, kCheckCardTimeout}};
  // The controller gets a pointer to a local dictionary, which lives only until this method
  // returns.
  getMainController().checkCard(&request);
}

void HVDeviceController::startSwipe() {
  logCall("startSwipe");
  // Same path as checkCard() without arguments; only the mode differs, 230 in place of 231.
  const Dictionary request{{kKey_CheckCardMode, kCheckCardMode_Swipe}, {kKey_CheckCardTimeout, kCheckCardTimeout}};
  getMainController().checkCard(&request);
}

void HVDeviceController::checkCard(const Dictionary& data) {
  // Logged before the conversion, so the log shows the caller's public values and also covers
  // requests that are then refused.
  logCall("checkCard:", dataText(data));
  // A refused request reaches the reader as nothing at all: the error has been reported.
  if (const auto request = convertHVDeviceEnumToGlobalEnum(data)) getMainController().checkCard(&*request);
}

void HVDeviceController::startEmv(int emvOption) {
  logCall("startEmv:", " - emvOption: " + std::to_string(emvOption));
  Dictionary request;
  // Each stage of the transaction gets its own timeout entry, all set to the same 30. To choose
  // them separately, a caller uses startEmvWithData(), which keeps the timeouts it is given.
  for (const char* key : kStartEmvTimeoutKeys) request[key] = kStartEmvTimeout;
  // The same rule as in the conversion, applied directly because this request is built from
  // controller codes: 1 gives 38, and any other number gives 37 without an error.
  request[kKey_EmvOption] = emvOption == 1 ? kEmvOption_StartWithForceOnline : kEmvOption_Start;
  getMainController().startEmvWithData(request);
}

void HVDeviceController::startEmvWithData(const Dictionary& data) {
  logCall("startEmvWithData:", dataText(data));
  // Shares its conversion with checkCard(data), so an EMV start without a check card mode also
  // goes out with swipe or tap (232) and without currency characters with 190.
  if (const auto request = convertHVDeviceEnumToGlobalEnum(data)) getMainController().startEmvWithData(*request);
}

void HVDeviceController::getMagStripeCardNumber() {
  logCall("getMagStripeCardNumber");
  getMainController().getMagStripeCardNumber();
}

void HVDeviceController::getEmvCardData() {
  logCall("getEmvCardData");
  device().getEmvCardData({});
}

void HVDeviceController::getEmvCardNumber() {
  logCall("getEmvCardNumber");
  device().getEmvCardNumber({});
}

void HVDeviceController::getEmvCardBalance(const Dictionary& data) {
  logCall("getEmvCardBalance:", dataText(data));
  // The dictionary goes on exactly as the caller gave it. None of the enumeration conversions
  // apply to this request or to the two log requests below.
  device().getEmvCardBalance(data);
}

void HVDeviceController::getEmvTransactionLog(const Dictionary& data) {
  logCall("getEmvTransactionLog:", dataText(data));
  device().getEmvTransactionLog(data);
}

void HVDeviceController::getEmvLoadLog(const Dictionary& data) {
  logCall("getEmvLoadLog:", dataText(data));
  device().getEmvLoadLog(data);
}

void HVDeviceController::getKsn() {
  logCall("getKsn");
  device().getKsn();
}

// ---------------------------------------------------------------------------------------------------------------
// Amounts

bool HVDeviceController::setAmount(const Dictionary& data) {
  logCall("setAmount:", dataText(data));
  // Both public setAmount forms meet in setAmount_Internal(), so the checks and the conversion to
  // codes happen once, in one place.
  return setAmount_Internal(data);
}

bool HVDeviceController::setAmount(const std::optional<std::string>& amount,
                                   const std::optional<std::string>& cashbackAmount,
                                   const std::optional<std::string>& currencyCode, int transactionType,
                                   const std::optional<Array>& currencyCharacters) {
  Dictionary request;
  // An absent argument leaves its key out altogether, so the controller sees a missing entry and
  // not an empty text.
  if (amount) request[kKey_Amount] = *amount;
  if (cashbackAmount) request[kKey_CashbackAmount] = *cashbackAmount;
  if (currencyCode) request[kKey_CurrencyCode] = *currencyCode;
  // Only an absent list is replaced by the public dollar sign 28. An empty list is kept as given
  // and gets its default, 192, in setAmount_Internal(). The value written here must be a public
  // one, because that method converts it.
  request[kKey_CurrencyCharacters] = currencyCharacters.value_or(Array{kPublicCurrencyCharacter_Dollar});
  request[kKey_TransactionType] = transactionType;
  logCall("setAmount:cashbackAmount:currencyCode:transactionType:currencyCharacters:", dataText(request));
  return setAmount_Internal(request);
}

bool HVDeviceController::setAmount_Internal(const Dictionary& data) {
  Dictionary request = data;
  // A missing type has its own message, separate from the one for a type that is present but not a
  // whole number. In both cases false is returned and the controller is not called.
  if (request.count(kKey_TransactionType) == 0) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_MissingTransactionType);
    return false;
  }
  const auto type = transactionTypeOf(*platform::lookup(data, kKey_TransactionType));
  if (!type) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidTransactionType);
    return false;
  }
  // The result replaces the public value in the copy only; data keeps the caller's values, and the
  // currency characters below are still read from there.
  request[kKey_TransactionType] = convertToGlobalEnum_TransactionType(*type);
  const platform::Value* characters = platform::lookup(data, kKey_CurrencyCharacters);
  if (characters == nullptr || isEmptyCollection(*characters)) {
    // Missing or empty characters take the amount entry's default 192, not the 190 that a card
    // check or EMV start gets, so the two defaults must not be merged.
    request[kKey_CurrencyCharacters] = Array{kCurrencyCharacters_DefaultAmount};
  } else if (const Array* list = characters->arrayValue()) {
    request[kKey_CurrencyCharacters] = convertToGlobalEnum_CurrencyCharacters(*list);
  } else {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidCurrencyCharacters);
    return false;
  }
  // A true result can come only from the controller; false means either that it declined or that
  // one of the checks above refused the request.
  return getMainController().setAmount(request);
}

void HVDeviceController::enableInputAmount(const Dictionary& data) {
  logCall("enableInputAmount:", dataText(data));
  enableInputAmount_Internal(data);
}

void HVDeviceController::enableInputAmount(const std::optional<std::string>& currencyCode,
                                           const std::optional<Array>& currencyCharacters) {
  Dictionary request;
  // Characters count only together with a currency code. Given alone they are dropped without an
  // error, and the request goes out with neither entry.
  if (currencyCode) {
    request[kKey_CurrencyCode] = *currencyCode;
    if (currencyCharacters) request[kKey_CurrencyCharacters] = *currencyCharacters;
  }
  logCall("enableInputAmount:currencyCharacters:", dataText(request));
  enableInputAmount_Internal(request);
}

void HVDeviceController::enableInputAmount_Internal(const Dictionary& data) {
  Dictionary request = data;
  // A missing or unreadable input type counts as 0 and becomes code 9 without an error. A readable
  // number outside 0 to 5, such as 6 or -1, takes the error branch and also ends up as 9.
  const int64_t inputType = integerOr(data, kKey_AmountInputType, 0);
  if (inputType >= 0 && inputType < kAmountInputTypeCount) {
    request[kKey_AmountInputType] = kAmountInputType_First + static_cast<int>(inputType);
  } else {
    // Reported, and the request still goes out as a plain amount entry.
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidAmountInputType);
    request[kKey_AmountInputType] = kAmountInputType_First;
  }
  // No default is filled in here, unlike in setAmount_Internal(): absent characters stay absent,
  // and an empty list goes to the converter as it is.
  if (const platform::Value* characters = platform::lookup(data, kKey_CurrencyCharacters)) {
    const Array* list = characters->arrayValue();
    if (list == nullptr) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidCurrencyCharacters);
      // This error stops the request, whereas a bad input type does not. A request with both
      // faults therefore reports two errors and sends nothing.
      return;
    }
    request[kKey_CurrencyCharacters] = convertToGlobalEnum_CurrencyCharacters(*list);
  }
  device().enableInputAmount(request);
}

void HVDeviceController::disableInputAmount() {
  logCall("disableInputAmount");
  device().disableInputAmount();
}

// ---------------------------------------------------------------------------------------------------------------
// Plain forwards

void HVDeviceController::selectApplication(int applicationIndex) {
  logCall("selectApplication:", " - applicationIndex: " + std::to_string(applicationIndex));
  getMainController().selectApplication(applicationIndex);
}

void HVDeviceController::startPinEntry() {
  logCall("startPinEntry");
  // Without options the controller is called with no argument, so its own default applies; the
  // overload below passes a pointer to the caller's dictionary, which is not converted.
  getMainController().startPinEntry();
}

void HVDeviceController::startPinEntry(const Dictionary& data) {
  logCall("startPinEntry:", dataText(data));
  getMainController().startPinEntry(&data);
}

void HVDeviceController::sendPinEntryResult(const std::string& pin) {
  // A PIN is never written anywhere, not even its length.
  logCall("sendPinEntryResult:");
  getMainController().sendPinEntryResult(pin);
}

void HVDeviceController::cancelPinEntry() {
  logCall("cancelPinEntry");
  getMainController().cancelPinEntry();
}

void HVDeviceController::bypassPinEntry() {
  logCall("bypassPinEntry");
  getMainController().bypassPinEntry();
}

void HVDeviceController::sendTerminalTime(const std::string& terminalTime) {
  logCall("sendTerminalTime:", " - terminalTime: " + terminalTime);
  getMainController().sendTerminalTime(terminalTime);
}

void HVDeviceController::sendFinalConfirmResult(bool isConfirmed) {
  logCall("sendFinalConfirmResult:", std::string(" - isConfirmed: ") + (isConfirmed ? "YES" : "NO"));
  getMainController().sendFinalConfirmResult(isConfirmed);
}

void HVDeviceController::sendFinalConfirmResult(bool isConfirmed, const std::string& withData) {
  // Only the log text goes through redaction; the controller is given the data in full.
  logCall("sendFinalConfirmResult:withData:", std::string(" - isConfirmed: ") + (isConfirmed ? "YES" : "NO") +
                                                  ", data: " + HVLogRedaction::redactTLV(withData));
  getMainController().sendFinalConfirmResult_withData(isConfirmed, withData);
}

void HVDeviceController::sendServerConnectivity(bool isConnected) {
  logCall("sendServerConnectivity:", std::string(" - isConnected: ") + (isConnected ? "YES" : "NO"));
  getMainController().sendServerConnectivity(isConnected ? 1 : 0);
}

void HVDeviceController::sendOnlineProcessResult(const std::optional<std::string>& tlv) {
  // An absent TLV is logged as "(null)" and forwarded as an empty optional, so the controller can
  // still tell it from an empty text. The test has to come first, because an empty optional must
  // not be dereferenced.
  logCall("sendOnlineProcessResult:", " - tlv: " + (tlv ? HVLogRedaction::redactTLV(*tlv) : std::string("(null)")));
  getMainController().sendOnlineProcessResult(tlv);
}

void HVDeviceController::cancelCheckCard() {
  logCall("cancelCheckCard");
  getMainController().cancelCheckCard();
}

void HVDeviceController::cancelSetAmount() {
  logCall("cancelSetAmount");
  getMainController().cancelSetAmount();
}

void HVDeviceController::cancelSelectApplication() {
  logCall("cancelSelectApplication");
  getMainController().cancelSelectApplication();
}

void HVDeviceController::cancelReferProcess() { logCall("cancelReferProcess"); }

void HVDeviceController::powerOnIcc() {
  logCall("powerOnIcc");
  // The null pointer marks a request without options, while the overload below passes the address
  // of the caller's dictionary, even when that dictionary is empty.
  device().powerOnIcc(nullptr);
}

void HVDeviceController::powerOnIcc(const Dictionary& data) {
  logCall("powerOnIcc:", dataText(data));
  device().powerOnIcc(&data);
}

void HVDeviceController::powerOffIcc() {
  logCall("powerOffIcc");
  device().powerOffIcc();
}

void HVDeviceController::enableAccountSelection(const Dictionary& data) {
  logCall("enableAccountSelection:", dataText(data));
  device().enableAccountSelection(data);
}

void HVDeviceController::disableAccountSelection() {
  logCall("disableAccountSelection");
  device().disableAccountSelection();
}

void HVDeviceController::sendVerifyIDResult(bool isVerified) {
  logCall("sendVerifyIDResult:", std::string(" - isVerified: ") + (isVerified ? "YES" : "NO"));
  device().sendVerifyIDResult(isVerified);
}

std::string HVDeviceController::virarGetIccData(const std::string& tlv) {
  logCall("virarGetIccData:", " - tlv: " + HVLogRedaction::redactTLV(tlv));
  // The controller's answer comes back as this call's return value, so the caller has it as soon
  // as the call ends.
  return getMainController().virarGetIccData(tlv);
}

void HVDeviceController::virarExchangeApdu(const std::string& apdu) {
  logCall("virarExchangeApdu:", " - apdu: " + apdu);
  device().virarExchangeApdu(apdu);
}

void HVDeviceController::virarBatchExchangeApdu(const Dictionary& batch) {
  logCall("virarBatchExchangeApdu:", dataText(batch));
  device().virarBatchExchangeApdu(batch);
}

// ---------------------------------------------------------------------------------------------------------------
// APDUs

void HVDeviceController::sendApdu(const Dictionary& data) {
  logCall("sendApdu:", dataText(data));
  const platform::Value* apdu = platform::lookup(data, kKey_Apdu);
  // Without an APDU there is nothing to send: the call ends after its log entry, and no error is
  // reported.
  if (apdu == nullptr) return;
  Dictionary wrapper{{zaz3::kWrapper_StringData1, *apdu}};
  if (const platform::Value* length = platform::lookup(data, kKey_ApduLength)) {
    // The presence of the length key alone selects the padding code. A length that cannot be read
    // as an integer goes out as 0, still with code 5, and does not fall back to code 6.
    wrapper[zaz3::kWrapper_IntValue1] = length->asInteger().value_or(0);
    wrapper[zaz3::kWrapper_EnumValue1] = kApduPadding_WithLength;
  } else {
    wrapper[zaz3::kWrapper_EnumValue1] = kApduPadding_Pkcs7;
  }
  device().sendApdu(wrapper);
}

void HVDeviceController::sendApdu(const std::string& apdu, int apduLength) {
  logCall("sendApdu:apduLength:", " - apdu: " + apdu + ", apduLength: " + std::to_string(apduLength));
  // Builds the same wrapper entries as the dictionary form but adds the function name, because
  // this route goes through genericZazEvezovFunction() and not directly to the device commands.
  genericZazEvezovFunction({{zaz3::kWrapper_FunctionName, kFunction_sendApdu},
                            {zaz3::kWrapper_StringData1, apdu},
                            {zaz3::kWrapper_EnumValue1, kApduPadding_WithLength},
                            {zaz3::kWrapper_IntValue1, apduLength}});
}

void HVDeviceController::sendApduWithPkcs7Padding(const std::string& apdu) {
  logCall("sendApduWithPkcs7Padding:", " - apdu: " + apdu);
  // No length entry is set, which matches the dictionary form when its request has no apduLength:
  // code 6 and the APDU text alone.
  genericZazEvezovFunction({{zaz3::kWrapper_FunctionName, kFunction_sendApdu},
                            {zaz3::kWrapper_StringData1, apdu},
                            {zaz3::kWrapper_EnumValue1, kApduPadding_Pkcs7}});
}

}  // namespace drennik
