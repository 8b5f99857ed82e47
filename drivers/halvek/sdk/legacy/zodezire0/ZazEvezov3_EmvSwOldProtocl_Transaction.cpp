// The transaction commands: card detection, the EMV start, answers to the reader's requests during the flow,
// cancels, and the amount payload.
#include <cstdlib>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using namespace zodezire0;

namespace {

// Every use goes through the shared controller, so clearing the command history here clears it for
// anything else that uses that same object.
CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }
uint8_t volumeByte() { return CH3_UtilityController::getVolumeByteByIPhoneModelNumber(); }

// Spelled exactly like the method sendOnlineProcessResultAgain below. checkCard and the three EMV
// starts pass it to cancelPerform, so a repeat of an old answer should not run into a new
// transaction. Rename the two together.
constexpr const char* kAgain = "sendOnlineProcessResultAgain";
// The start commands compare the option with this value alone: 38 puts 1 in the option byte and
// every other number puts 0.
constexpr int kEmvOptionForceOnline = 38;
// The largest number that the two bytes written by appendTwoBytes can hold. A larger timeout would
// lose its high bits there, so the range is checked before any payload is built.
constexpr int64_t kMaxTimeout = 65535;
// Twelve nines, the most that fits the twelve digits (six bytes) of an amount field.
constexpr double kMaxAmountMinorUnits = 999999999999.0;
constexpr const char* kInvalidTerminalTime =
    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.";
constexpr const char* kInvalidHex = "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";
constexpr const char* kOutOfRange = "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: ";

// High byte first: 60 becomes 00 3C and 300 becomes 01 2C. Bits above the low sixteen are dropped,
// so callers check the range beforehand.
void appendTwoBytes(platform::Bytes& out, int64_t v) {
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// One byte for the count of bytes, then the bytes (a single 0 when absent).
void appendCountedHex(platform::Bytes& out, const std::optional<std::string>& hex) {
  const auto bytes = hex ? platform::fromHex(*hex) : std::nullopt;
  // A count above 255 does not fit the single count byte. Such a field goes out as the same lone 0
  // as an absent one, which keeps the fields after it at a readable position.
  if (!bytes || bytes->size() > 255) {
    out.push_back(0x00);
    return;
  }
  out.push_back(static_cast<uint8_t>(bytes->size()));
  out.insert(out.end(), bytes->begin(), bytes->end());
}

// Twelve digits, two a byte, each pair read as a decimal number ("59" -> 0x3B).
platform::Bytes digitPairs(const std::string& digits) {
  platform::Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>((digits[i] - '0') * 10 + (digits[i + 1] - '0')));
  }
  return out;
}

// Accepts a comma as the decimal mark, so "12,50" and "12.50" both give 12.5. Empty text counts as
// zero, which is why the amount checks below test the text for emptiness separately from the
// value.
double amountValue(const std::string& text) {
  std::string t = text;
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
}

// Lets callers pass an amount or currency code as text or as a number. An absent key and a value
// of another kind both come back as empty text.
std::string textOf(const platform::Dictionary& d, const char* key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return "";
  if (auto s = v->asString()) return *s;
  if (auto i = v->asInteger()) return std::to_string(*i);
  if (auto x = v->asDouble()) return std::to_string(*x);
  return "";
}

// A time-out entry as a number: the default when absent; std::nullopt when it is no number.
std::optional<int64_t> timeoutOf(const platform::Dictionary& d, const char* key, int64_t fallback) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return fallback;
  if (auto i = v->asInteger()) return *i;
  if (auto s = v->asString()) {
    // Digits only, so a text with a sign or a space is refused, and at most eleven of them, so
    // std::stoll cannot overflow. The range itself is left to the caller, since integers pass
    // through unchecked above.
    if (!s->empty() && s->find_first_not_of("0123456789") == std::string::npos && s->size() < 12) return std::stoll(*s);
  }
  return std::nullopt;
}

}  // namespace

bool ZazEvezov3_EmvSwOldProtocl_MainController::isTwelveDigits(const std::string& text) {
  return text.size() == 12 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reports the error itself before returning false, so the caller only has to return. Empty text
// passes only when allowEmpty is set; otherwise it is refused like malformed hex.
bool ZazEvezov3_EmvSwOldProtocl_MainController::checkHexInput(const std::string& hex, bool allowEmpty) {
  if ((hex.empty() && allowEmpty) || (!hex.empty() && platform::fromHex(hex))) return true;
  reportState("checkHexInput", 1);
  reportError(54, kInvalidHex);
  return false;
}

// Begins a payload with the volume byte and, in the new format, adds 0x11 and the mapping byte.
// With the flag set, checkCard starts with volume, 11, 00 and startEmvWithData with volume, 11,
// 76. It takes lock_ itself, and its callers call it before they lock.
void ZazEvezov3_EmvSwOldProtocl_MainController::appendAdditionalDataByte(Bytes& data, uint8_t mappingByte,
                                                                         const std::string& cmdName) {
  data.push_back(volumeByte());
  bool newFormat = false;
  {
    platform::MutexLock g(lock_);
    newFormat = record().isUsingNewCommandFormat;
  }
  if (newFormat && (cmdName == kCmdSet_CheckCardStatus_0x7A || cmdName == kCmdSet_StartEmvWithOtherData_0x87)) {
    data.push_back(0x11);
    data.push_back(mappingByte);
  }
}

// --- Card detection -----------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::checkCard() { checkCard(Dictionary{}); }

// Empty options send only the leading bytes; any entry at all adds the timeout, order ID and
// random number fields. Everything is validated before timers, history or the record are touched,
// so a refused call leaves the current state as it was.
void ZazEvezov3_EmvSwOldProtocl_MainController::checkCard(const Dictionary& options) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CheckCardStatus_0x7A)) return;
  const bool withOptions = !options.empty();
  const auto timeout = timeoutOf(options, "checkCardTimeout", 60);
  // The timeout is judged only when options were given, because only then is it sent. Passing this
  // test also guarantees that the later dereferences of timeout have a value.
  if (withOptions && (!timeout || *timeout < 0 || *timeout > kMaxTimeout)) {
    reportState("checkCard:", 1);
    reportError(53, std::string(kOutOfRange) + "timeout is out of range.");
    return;
  }
  const auto random = platform::stringFor(options, "randomNumber");
  const auto order = platform::stringFor(options, "orderID");
  if ((random && (random->size() % 2 != 0 || !platform::fromHex(*random))) ||
      (order && (order->size() % 2 != 0 || !platform::fromHex(*order)))) {
    reportState("checkCard:", 1);
    // When both texts are bad, the random number is the one reported, as message 1; message 2
    // means that only the order ID failed.
    reportError(51, random && (random->size() % 2 != 0 || !platform::fromHex(*random))
                        ? "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid hex format 1"
                        : "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid hex format 2");
    return;
  }
  Bytes payload;
  // Must run before isUsingNewCommandFormat is cleared further down, because it reads that flag to
  // choose the format of the leading bytes.
  appendAdditionalDataByte(payload, 0x00, kCmdSet_CheckCardStatus_0x7A);
  if (withOptions) {
    appendTwoBytes(payload, *timeout);
    appendCountedHex(payload, order);
    appendCountedHex(payload, random);
  }
  stopTimerInAllThread();
  cancelPerform(kAgain);
  channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    if (withOptions) r.tempCheckCardTimeout = static_cast<int32_t>(*timeout);
    r.tempOnlineProcessResult.clear();
    r.ignoreCmdArray.clear();
    // The new format lasts for one command: the payload above has already used the flag, so it has
    // to be set again before another command can use it.
    r.isUsingNewCommandFormat = false;
    prepareCommand(kCmdSet_CheckCardStatus_0x7A, payload);
  }
  // Sent after the lock is released; the command was stored by prepareCommand while it was held.
  // The other commands here that call prepareCommand keep the same order.
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::cancelCheckCard() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CancelCheckCard_0x7E)) return;
  stopTimerInAllThread();
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_CancelCheckCard_0x7E, {volumeByte()});
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// --- EMV start -----------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::startEmv(int emvOption) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEMV_0x86)) return;
  cancelPerform(kAgain);
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // With this flag down, sendOnlineProcessResultAgain returns at once, so an answer from an
    // earlier transaction cannot be repeated into this one.
    r.isCalledSendOnlineProcessResult = false;
    r.tempOnlineProcessResult.clear();
    r.ignoreCmdArray.clear();
    r.isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
    prepareCommand(kCmdSet_StartEMV_0x86, {volumeByte(), static_cast<uint8_t>(emvOption == kEmvOptionForceOnline ? 1 : 0)});
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// Appends 01 and the amount fields when a stored amount is usable, or a lone 00 when there is
// none. A stored amount that fails its check also gives 00: the error is reported, but the EMV
// start goes on. The stored amount is not removed here.
void ZazEvezov3_EmvSwOldProtocl_MainController::appendPresetAmount(Bytes& payload) {
  std::optional<Dictionary> preset;
  {
    // The amount is copied out under the lock and checked after it is released, because the
    // payload builder takes lock_ itself when it refuses an input.
    platform::MutexLock g(lock_);
    if (const Dictionary* p = platform::dictionaryFor(record().amountDataDict, ZazEvezov3_EmvSwOldProtocl_CmdTempData::kPresetAmountDict);
        p != nullptr && !p->empty()) {
      preset = *p;
    }
  }
  std::optional<Bytes> amount;
  if (preset) amount = getAmountPayload_CompletedAmount_StartEmvOrSetAmount(*preset);
  if (amount) {
    payload.push_back(0x01);
    payload.insert(payload.end(), amount->begin(), amount->end());
  } else {
    payload.push_back(0x00);
  }
}

void ZazEvezov3_EmvSwOldProtocl_MainController::startEmv(int emvOption, const std::string& terminalTime) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEmvWithOtherData_0x87)) return;
  // Twelve ASCII digits only (a "." used to pass and go out as a garbled time).
  if (!isTwelveDigits(terminalTime)) {
    reportState("startEmv:terminalTime:", 1);
    reportError(54, kInvalidTerminalTime);
    return;
  }
  // The payload is volume, option, six time bytes, then the amount part. Option 38 with
  // "240131235959" gives volume, 01, 18 01 1F 17 3B 3B, followed by 00 when no amount was stored.
  Bytes payload{volumeByte(), static_cast<uint8_t>(emvOption == kEmvOptionForceOnline ? 1 : 0)};
  const Bytes time = digitPairs(terminalTime);
  payload.insert(payload.end(), time.begin(), time.end());
  appendPresetAmount(payload);
  cancelPerform(kAgain);
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.isCalledSendOnlineProcessResult = false;
    r.tempOnlineProcessResult.clear();
    r.ignoreCmdArray.clear();
    // True only for this form of the start; the other two set it to false. Each start writes it,
    // so no value is carried over from the one before.
    r.isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = true;
    r.isDeviceRequireLowOutputFreq = false;
    r.tempEmvOption = static_cast<unsigned>(emvOption);
    r.tempTerminalTime = terminalTime;
    prepareCommand(kCmdSet_StartEmvWithOtherData_0x87, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// The EMV start with its settings in one dictionary. terminalTime is required; the five timeouts
// default to 60, 30, 10, 15 and 10, the option to 37, and the order ID and random number may be
// absent. The first bad entry is reported and nothing is sent.
void ZazEvezov3_EmvSwOldProtocl_MainController::startEmvWithData(const Dictionary& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEmvWithOtherData_0x87)) return;
  const auto fail = [this](unsigned type, const std::string& message) {
    reportState("startEmvWithData:", 1);
    reportError(type, message);
  };
  const std::string terminalTime = platform::stringFor(data, "terminalTime").value_or("");
  if (!isTwelveDigits(terminalTime)) return fail(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid terminalTime");
  struct Timeout {
    const char* key;
    int64_t fallback;
    int64_t value = 0;
  };
  Timeout checkCard{"checkCardTimeout", 60}, setAmount{"setAmountTimeout", 30},
      selectApplication{"selectApplicationTimeout", 10}, onlineProcess{"onlineProcessTimeout", 15},
      finalConfirm{"finalConfirmTimeout", 10};
  // The loop goes through pointers so that each checked value is written back into its own struct,
  // from where the payload loop reads it later. The key doubles as the name shown in the error
  // message.
  for (Timeout* t : {&checkCard, &setAmount, &selectApplication, &onlineProcess, &finalConfirm}) {
    const auto v = timeoutOf(data, t->key, t->fallback);
    if (!v || *v < 0 || *v > kMaxTimeout) {
      return fail(51, std::string("ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid ") + t->key);
    }
    t->value = *v;
    if (t == &checkCard) {
      platform::MutexLock g(lock_);
      record().tempCheckCardTimeout = static_cast<int32_t>(*v);
    }
  }
  const auto random = platform::stringFor(data, "randomNumber");
  if (random && (random->size() % 2 != 0 || !platform::fromHex(*random))) {
    return fail(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid hex format 1");
  }
  const auto order = platform::stringFor(data, "orderID");
  if (order && (order->size() % 2 != 0 || !platform::fromHex(*order))) {
    return fail(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid hex format 2");
  }
  const int64_t option = platform::integerFor(data, "emvOption").value_or(37);
  Bytes payload;
  appendAdditionalDataByte(payload, 0x76, kCmdSet_StartEmvWithOtherData_0x87);
  payload.push_back(option == kEmvOptionForceOnline ? 0x01 : 0x00);
  const Bytes time = digitPairs(terminalTime);
  payload.insert(payload.end(), time.begin(), time.end());
  appendPresetAmount(payload);
  payload.push_back(0x01);
  // The sending order differs from the checking order above: setAmount comes before checkCard.
  // With the defaults the ten bytes are 00 1E, 00 3C, 00 0A, 00 0F, 00 0A. Reordering this list
  // changes which timeout the reader sees in each place.
  for (const Timeout* t : {&setAmount, &checkCard, &selectApplication, &onlineProcess, &finalConfirm}) {
    appendTwoBytes(payload, t->value);
  }
  // Order ID first, then random number. Each writes at least its count byte, so the second can
  // still be found when the first is absent.
  appendCountedHex(payload, order);
  appendCountedHex(payload, random);
  cancelPerform(kAgain);
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.isCalledSendOnlineProcessResult = false;
    r.tempOnlineProcessResult.clear();
    r.ignoreCmdArray.clear();
    r.isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
    r.isDeviceRequireLowOutputFreq = false;
    r.tempTerminalTime = terminalTime;
    r.isUsingNewCommandFormat = false;
    prepareCommand(kCmdSet_StartEmvWithOtherData_0x87, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// --- Amount ----------------------------------------------------------------------------------------------------------

bool ZazEvezov3_EmvSwOldProtocl_MainController::isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& amountData) {
  // Builds the whole payload and drops it, so it applies the same rules as sending does. It is not
  // a silent test: a refused amount is also reported as an error.
  return getAmountPayload_CompletedAmount_StartEmvOrSetAmount(amountData).has_value();
}

// Builds six bytes of amount, six of cashback, the currency code and one transaction type byte.
// std::nullopt means that the error has already been reported, so callers just stop. Call it
// without holding lock_, as the failure path takes it.
std::optional<platform::Bytes> ZazEvezov3_EmvSwOldProtocl_MainController::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(
    const Dictionary& amountData) {
  const char* kSelf = "getAmountPayload_CompletedAmount_StartEmvOrSetAmount:";
  if (const auto error = ZazEvezov3_Amount::check_InputData_StartEmvOrSetAmount(amountData)) {
    reportState(kSelf, 1);
    reportError(static_cast<unsigned>(error->errorType), error->errorMessage);
    return std::nullopt;
  }
  // These refusals are stored in the record and delivered by performSelector_onErrorForSetAmount,
  // after the lock is released. Format errors, by contrast, go straight to reportError.
  const auto fail = [&](unsigned type, const std::string& message) -> std::optional<Bytes> {
    {
      platform::MutexLock g(lock_);
      record().setAmountErrorType = type;
      record().setAmountErrorMessage = message;
    }
    performSelector_onErrorForSetAmount();
    return std::nullopt;
  };
  const auto formatOk = [&](const std::string& text, int e) {
    if (const auto error = ZazEvezov3_Amount::check_AmountOrCashbackFormat(text, e)) {
      reportState(kSelf, 1);
      reportError(static_cast<unsigned>(error->errorType), error->errorMessage);
      return false;
    }
    return true;
  };
  const std::string amountText = textOf(amountData, "amount");
  const std::string cashbackText = textOf(amountData, "cashbackAmount");
  const std::string currencyText = textOf(amountData, "currencyCode");
  const int64_t code = std::strtoll(currencyText.c_str(), nullptr, 10);
  const int64_t type = platform::integerFor(amountData, "transactionType").value_or(ZazEvezov3_Amount::kTransactionType_Goods);
  const int e = ZazEvezov3_Amount::getNumberOfExponent(amountData);
  const double amount = amountValue(amountText);
  const double cashback = amountValue(cashbackText);
  const Bytes zeros(6, 0x00);
  Bytes payload;
  // An inquiry carries no amount: a value other than zero is refused, and both fields go out as
  // zeros so that the layout stays the same.
  if (type == ZazEvezov3_Amount::kTransactionType_Inquiry) {
    if (amount != 0) return fail(55, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType");
    payload.insert(payload.end(), zeros.begin(), zeros.end());
    payload.insert(payload.end(), zeros.begin(), zeros.end());
  } else {
    // Missing text skips the format check and counts as zero, which the next test then accepts
    // only for a void or a reversal.
    if (!amountText.empty() && !formatOk(amountText, e)) return std::nullopt;
    const bool zeroAccepted =
        type == ZazEvezov3_Amount::kTransactionType_Void || type == ZazEvezov3_Amount::kTransactionType_Reversal;
    if (amount <= 0 && !zeroAccepted) return fail(53, std::string(kOutOfRange) + "Amount must be larger than zero.");
    const std::string digits = ZazEvezov3_EmvSwOldProtocl_CardData::appendLeadingZeroForSetAmount(amount, code);
    // The decimal digits are packed two to a byte as they stand, so "000000001050" becomes 00 00
    // 00 00 10 50. More than twelve digits would overrun the six-byte field and shift everything
    // after it.
    const auto field = platform::fromHex(digits);
    if (digits.size() > 12 || !field) return fail(53, std::string(kOutOfRange) + "Invalid amount.");
    payload.insert(payload.end(), field->begin(), field->end());
    if (type == ZazEvezov3_Amount::kTransactionType_Cashback) {
      if (!cashbackText.empty() && !formatOk(cashbackText, e)) return std::nullopt;
      if (cashback <= 0) return fail(53, std::string(kOutOfRange) + "Cashback must be larger than zero.");
      const double scale = e == 3 ? 1000 : e == 2 ? 100 : 1;
      // The sum has to fit twelve digits too, not just each part. With two decimals, 6000000000
      // and 5000000000 each fit alone, but together they make 1100000000000 minor units and are
      // refused.
      if ((amount + cashback) * scale > kMaxAmountMinorUnits) {
        return fail(53, std::string(kOutOfRange) + "Invalid amount + cashback.");
      }
      const std::string cashbackDigits = ZazEvezov3_EmvSwOldProtocl_CardData::appendLeadingZeroForSetAmount(cashback, code);
      const auto cashbackField = platform::fromHex(cashbackDigits);
      if (cashbackDigits.size() > 12 || !cashbackField) return fail(53, std::string(kOutOfRange) + "Invalid cashback.");
      payload.insert(payload.end(), cashbackField->begin(), cashbackField->end());
    } else {
      // Other types refuse a cashback above zero instead of dropping it silently, and fill its
      // place with zeros.
      if (cashback > 0) return fail(56, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType");
      payload.insert(payload.end(), zeros.begin(), zeros.end());
    }
  }
  // The code is packed as digits, not converted to binary. The option pads an odd length with a
  // leading zero, so "840" becomes 08 40.
  const auto currency = platform::fromHex(currencyText, platform::HexReadOptions{.oddLeadingZero = true});
  if (currency) payload.insert(payload.end(), currency->begin(), currency->end());
  payload.push_back(static_cast<uint8_t>(ZazEvezov3_Amount::getAmountTagValue_TransactionType_UC(type)));
  return payload;
}

// Answers the reader if it is waiting for an amount; otherwise keeps the amount for
// appendPresetAmount to use at a later EMV start. True therefore means accepted, not necessarily
// sent, and false means that the error was already reported.
bool ZazEvezov3_EmvSwOldProtocl_MainController::setAmount(const Dictionary& amountData) {
  Dictionary input = amountData;
  // Removed from the copy before the check, so neither the payload nor the stored amount depends
  // on an exponent given by the caller.
  input.erase("currencyExponent");
  const auto payload = getAmountPayload_CompletedAmount_StartEmvOrSetAmount(input);
  if (!payload) return false;
  bool asked = false;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // The erase tests and clears the request in one step under the lock, so one request from the
    // reader is answered by one amount. A second call finds no request and stores its amount
    // instead.
    asked = r.amountDataDict.erase(ZazEvezov3_EmvSwOldProtocl_CmdTempData::kIsRequestSetAmountByDevice) > 0;
    if (!asked) r.amountDataDict[ZazEvezov3_EmvSwOldProtocl_CmdTempData::kPresetAmountDict] = input;
  }
  if (asked) sendCommand(kCmdSet_SetAmount_0x04, *payload);
  return true;
}

void ZazEvezov3_EmvSwOldProtocl_MainController::cancelSetAmount() { sendCommand(kCmdSet_SetAmount_0x04, {0xF4}); }

// --- Requests during the flow --------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::selectApplication(int index) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // The index counts from zero but is sent plus one, because 0 is the byte that
    // cancelSelectApplication sends. Index 254 goes out as 255; index 255 would wrap to 0 and read
    // as a cancel, hence the limit.
    if (index < 0 || index >= r.numOfApplicationList || index >= 255) {
      // Marks the refusal, so that the error is reported below, once the lock is released.
      index = -1;
    } else {
      // Uses up the list: with the count at zero every index is refused until a new count is
      // stored, so one list cannot be answered twice.
      r.numOfApplicationList = 0;
      prepareCommand(kCmdSet_SelectApplicationList_0x06, {static_cast<uint8_t>(index + 1)});
    }
  }
  if (index < 0) {
    reportState("selectApplication:", 1);
    reportError(53, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange");
    return;
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::cancelSelectApplication() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  {
    platform::MutexLock g(lock_);
    record().numOfApplicationList = 0;
    prepareCommand(kCmdSet_SelectApplicationList_0x06, {0x00});
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::sendPinEntryResult(const std::string& pin) {
  Bytes payload;
  // Each digit travels as its value, not as its character code: "1234" becomes 01 02 03 04. Digits
  // therefore stay within 0 to 9, apart from the FF and FE that bypass and cancel send with the
  // same command.
  for (char c : pin) payload.push_back(static_cast<uint8_t>(c - '0'));
  sendCommand(kCmdSet_EnteringPin_0x0A, payload);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::bypassPinEntry() { sendCommand(kCmdSet_EnteringPin_0x0A, {0xFF}); }
void ZazEvezov3_EmvSwOldProtocl_MainController::cancelPinEntry() { sendCommand(kCmdSet_EnteringPin_0x0A, {0xFE}); }

void ZazEvezov3_EmvSwOldProtocl_MainController::sendServerConnectivity(bool isConnected) {
  sendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C, {static_cast<uint8_t>(isConnected ? 1 : 0)});
}

// Empty text is allowed and sends the command with no data. The text is kept in the record, so
// that sendOnlineProcessResultAgain can build the same answer again if the reader repeats its
// request.
void ZazEvezov3_EmvSwOldProtocl_MainController::sendOnlineProcessResult(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDataFromServer_0x12)) return;
  // An odd or non-hex text used to go out shifted.
  if (!checkHexInput(tlv, true)) return;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.isCalledSendOnlineProcessResult = true;
    r.tempOnlineProcessResult = tlv;
    prepareCommand(kCmdSet_GetDataFromServer_0x12, platform::fromHex(tlv).value_or(Bytes{}));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// The reader repeated an online request that the host has answered: the answer goes again.
void ZazEvezov3_EmvSwOldProtocl_MainController::sendOnlineProcessResultAgain() {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Without an answer given in this transaction there is nothing to repeat; the EMV starts lower
    // this flag.
    if (!r.isCalledSendOnlineProcessResult) return;
    prepareCommand(kCmdSet_GetDataFromServer_0x12, platform::fromHex(r.tempOnlineProcessResult).value_or(Bytes{}));
  }
  performSelector_stopAudioAfterPressedHome(10.0);
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::sendReferProcessResult(int result) {
  // Only 118 sends 1; any other result sends 0. The value 2 is the cancel sent by the next method.
  sendCommand(kCmdSet_Referral_0x1C, {static_cast<uint8_t>(result == 118 ? 1 : 0)});
}
void ZazEvezov3_EmvSwOldProtocl_MainController::cancelReferProcess() { sendCommand(kCmdSet_Referral_0x1C, {0x02}); }

void ZazEvezov3_EmvSwOldProtocl_MainController::sendFinalConfirmResult(bool isConfirmed) {
  // Here 0 stands for yes and 1 for no, the reverse of sendServerConnectivity.
  sendCommand(kCmdSet_FinalConfirm_0x24, {static_cast<uint8_t>(isConfirmed ? 0 : 1)});
}

void ZazEvezov3_EmvSwOldProtocl_MainController::sendTerminalTime(const std::string& terminalTime) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_TerminalTime_0x80)) return;
  // Any text used to go out as digit pairs; only twelve digits make a time.
  if (!isTwelveDigits(terminalTime)) {
    reportState("sendTerminalTime:", 1);
    reportError(54, kInvalidTerminalTime);
    return;
  }
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_TerminalTime_0x80, digitPairs(terminalTime));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// --- Card data -------------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::getEmvCardData() { getEmvCardData(Dictionary{{"checkCardTimeout", 120}}); }

// The timeout is not part of this command: the payload is the volume byte alone, and the value is
// only kept in the record. It is still held to the same range as the timeouts that are sent.
void ZazEvezov3_EmvSwOldProtocl_MainController::getEmvCardData(const Dictionary& options) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_getEmvCardData_0x2C)) return;
  const auto timeout = timeoutOf(options, "checkCardTimeout", 120);
  if (!timeout || *timeout < 0 || *timeout > kMaxTimeout) {
    reportState("getEmvCardData:", 1);
    reportError(53, std::string(kOutOfRange) + "timeout is out of range.");
    return;
  }
  channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    record().tempCheckCardTimeout = static_cast<int32_t>(*timeout);
    prepareCommand(kCmdSet_getEmvCardData_0x2C, {volumeByte()});
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::getEmvCardNumber() {
  // The card number request sends the same command as getEmvCardData, and this flag is all that
  // tells them apart. It is raised first so that it is already set when the command goes out.
  isUsingGetEmvCardNumber_.store(true);
  getEmvCardData();
}

// Sends volume, PAN digit count, PAN, PIN digit count and PIN. Short inputs are filled with zeros
// on the right to 20 and 12 digits, so a 16-digit PAN takes ten bytes and "1234" goes out as 12 34
// 00 00 00 00.
void ZazEvezov3_EmvSwOldProtocl_MainController::encryptPin(const std::string& pin, const std::string& pan) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_encryptPin_0x40)) return;
  std::string paddedPan = pan;
  std::string paddedPin = pin;
  if (paddedPan.size() < 20) paddedPan.append(20 - paddedPan.size(), '0');
  if (paddedPin.size() < 12) paddedPin.append(12 - paddedPin.size(), '0');
  const auto panBytes = platform::fromHex(paddedPan);
  const auto pinBytes = platform::fromHex(paddedPin);
  if (!panBytes || !pinBytes || pan.size() > 255 || pin.size() > 255) {
    reportState("encryptPin:pan:", 1);
    reportError(54, kInvalidHex);
    return;
  }
  // The count is that of the original digits, not of the padded text or the bytes, since it is
  // what tells real digits from the zero filling. Both counts are limited to 255 above to fit one
  // byte.
  Bytes payload{volumeByte(), static_cast<uint8_t>(pan.size())};
  payload.insert(payload.end(), panBytes->begin(), panBytes->end());
  payload.push_back(static_cast<uint8_t>(pin.size()));
  payload.insert(payload.end(), pinBytes->begin(), pinBytes->end());
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_encryptPin_0x40, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

}  // namespace drennik
