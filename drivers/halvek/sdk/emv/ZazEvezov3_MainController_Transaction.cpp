// The commands of a card read: set amount, check card, start EMV, terminal time, select application, PIN,
// final confirmation, server connectivity, the online result, termination and the cancels. Each asks the send
// gate, checks its input, builds its TLV payload and sends it under its command enum.
//
// Readers of the older protocol generations are served by the legacy controllers; this controller sends only
// for the current protocol (format 10).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"

namespace drennik {

namespace {

// The controller of the reader's older generation (1 ZodEzire, 3 DadiDar), or nullptr.
std::shared_ptr<ZazEvezov3_LegacyController> legacyFor(int format) {
  return ZazEvezov3_LegacyControllerPort::shared().controllerFor(format);
}
// State shared by the commands below, such as the flags of the outgoing command, the preset amount
// and the application count. The commands move to the owner before they touch it.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
using platform::Bytes;
using platform::Dictionary;

// Keys under which a single argument is wrapped in a dictionary, so that the gate can keep the
// call and replay it. selectApplication(2), for instance, travels as {kIntValue1: 2}.
constexpr const char* kStringData1 = zaz3::kWrapper_StringData1;
constexpr const char* kIntValue1 = zaz3::kWrapper_IntValue1;
constexpr const char* kBoolStatus1 = zaz3::kWrapper_BoolStatus1;

// True for an empty string as well, so callers that need a minimum length check it themselves.
// Only ASCII digits count, whatever the locale.
bool isDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool isHex(const std::string& s) { return CH3_UtilityController::sharedController().isValidHexString(s); }

// A double no 64-bit integer holds (NaN, infinities, 1e300) is no number here: never read it as a flag.
std::optional<int64_t> number(const Dictionary& d, std::string_view key) {
  // A missing key and a value that is no integer both give nullopt; callers that must tell them
  // apart look the key up themselves.
  const platform::Value* v = platform::lookup(d, key);
  return v != nullptr ? v->asInteger() : std::nullopt;
}

// The reader takes a time-out as four decimal digits of seconds.
constexpr int64_t kMaxTimeoutSeconds = 9999;

// A time-out given by the caller, judged on the number itself so that NaN, 1e300, -0.5 or 0.5 fall outside the
// reader's whole seconds instead of turning into a flag or a truncated zero; nullopt for anything out of range, not
// whole or not a number.
std::optional<int64_t> timeoutSeconds(const platform::Value& v) {
  const auto seconds = v.asDouble();
  // The range is written as a negated "inside" test because every comparison with NaN is false:
  // NaN fails the inner test and is refused, while "below 0 or above 9999" would let it through.
  if (!seconds || !(*seconds >= 0 && *seconds <= static_cast<double>(kMaxTimeoutSeconds))) return std::nullopt;
  if (*seconds != std::floor(*seconds)) return std::nullopt;
  return v.asInteger();
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Payload helpers

std::string ZazEvezov3_MainController::getCheckCardModeByte(const Dictionary& input) {
  // Maps the application's mode numbers to the DF0E byte, for example 234 to "02". Mode 238 also
  // needs qrCodeData, which the callers check.
  static constexpr std::pair<int, const char*> kModes[] = {{230, "01"}, {231, "03"}, {232, "05"},
                                                           {233, "07"}, {234, "02"}, {235, "06"},
                                                           {236, "04"}, {237, "09"}, {238, "0A"}};
  if (auto m = number(input, "checkCardMode")) {
    for (const auto& [value, byte] : kModes) {
      if (*m == value) return byte;
    }
  }
  // A missing or unlisted mode is not an error; it gives the same byte as mode 231.
  return "03";
}

// Translates the application's choice into a three-byte value, for example 260 into "6020C8". An
// unlisted choice gives an empty text and no error.
std::string ZazEvezov3_MainController::getTerminalCapabilitiesValue(int64_t value) {
  switch (value) {
    case 259: return "60F0C8";
    case 260: return "6020C8";
    case 261: return "60B0C8";
    case 262: return "6008C8";
    default: return "";
  }
}

// Each pair of digits becomes one binary byte, not packed decimal as in getTimeoutBytes:
// "240315093000" gives 18 03 0F 09 1E 00. Length and digits are checked here, calendar ranges are
// not.
std::optional<platform::Bytes> ZazEvezov3_MainController::getTerminalTimeBytes(const std::string& terminalTime) {
  if (terminalTime.size() != 12 || !isDigits(terminalTime)) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < 12; i += 2) {
    out.push_back(static_cast<uint8_t>((terminalTime[i] - '0') * 10 + (terminalTime[i + 1] - '0')));
  }
  return out;
}

std::optional<platform::Bytes> ZazEvezov3_MainController::getTimeoutBytes(int64_t seconds) {
  // Four decimal digits packed two per byte: 120 -> "0120" -> 01 20.
  if (seconds < 0 || seconds > kMaxTimeoutSeconds) return std::nullopt;
  char digits[8];
  // The range check above guarantees exactly four digits, so the text fits the buffer, the cast to
  // int loses nothing and the result is two bytes.
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(seconds));
  return CH3_hexToBytes(digits);
}

void ZazEvezov3_MainController::appendTlv(Bytes& payload, const std::string& tag, const Bytes& value) {
  // When getTlvData gives no item, the payload stays as it was and no error is raised, so callers
  // validate their values beforehand.
  if (auto item = getTlvData(tag, value)) payload.insert(payload.end(), item->begin(), item->end());
}

void ZazEvezov3_MainController::appendTlvHex(Bytes& payload, const std::string& tag, const std::string& value) {
  if (auto item = getTlvData(tag, value)) payload.insert(payload.end(), item->begin(), item->end());
}

// Adds an optional time-out. True means added or absent; false means the error has already been
// reported and the caller must return without sending. An input of 45 adds the bytes 00 45, while
// 45.5 or 10000 is refused.
bool ZazEvezov3_MainController::appendTimeout(Bytes& payload, const Dictionary& input, const char* key,
                                              const char* tagName) {
  const platform::Value* v = platform::lookup(input, key);
  if (v == nullptr) return true;
  const auto seconds = timeoutSeconds(*v);
  const auto bytes = seconds ? getTimeoutBytes(*seconds) : std::nullopt;
  if (!bytes) {
    // The state is set to idle before the callback, so an error handler that looks at it does not
    // find a command under way.
    updateControllerState(key, kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, std::string("ErrorType_InvalidInput_InputValueOutOfRange: Invalid ") + key + ".");
    return false;
  }
  appendTlv(payload, getTagIdByTagName(tagName), *bytes);
  return true;
}

// Adds an optional hexadecimal item under the same contract as appendTimeout: true when absent or
// added, false once the error has been reported. Surrounding whitespace is trimmed before the
// check.
bool ZazEvezov3_MainController::appendHexItem(Bytes& payload, const Dictionary& input, const char* key,
                                              const std::string& tag, const std::string& errorMessage,
                                              bool setIdleOnError) {
  const platform::Value* v = platform::lookup(input, key);
  if (v == nullptr) return true;
  // A value that is not text is replaced by "?", which is no hexadecimal digit, so it takes the
  // same error path as malformed text.
  const std::string text = v->isString() ? CH3_trimWhitespace(*v->stringValue()) : std::string("?");
  if (!isHex(text)) {
    // Not all callers want the state touched: check card passes true for its key items, start EMV
    // and start PIN entry pass false.
    if (setIdleOnError) updateControllerState(key, kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, errorMessage);
    return false;
  }
  appendTlvHex(payload, tag, text);
  return true;
}

// The chain stops at the first bad item, so at most one error is reported. Items before it are
// already in the payload, which is why callers must drop the payload on false.
bool ZazEvezov3_MainController::appendKeyItems(Bytes& payload, const Dictionary& input, bool setIdleOnError) {
  return appendHexItem(payload, input, "orderID", "DF21", "Invalid hex string format of orderID", setIdleOnError) &&
         appendHexItem(payload, input, "randomNumber", "CA", "Invalid hex string format of randomNumber",
                       setIdleOnError) &&
         appendHexItem(payload, input, "encPinKey", "DF8254", "Invalid hex string format of encPinKey", setIdleOnError) &&
         appendHexItem(payload, input, "encDataKey", "DF8255", "Invalid hex string format of encDataKey",
                       setIdleOnError) &&
         appendHexItem(payload, input, "encMacKey", "DF8256", "Invalid hex string format of encMacKey", setIdleOnError);
}

// Turns a list of tags into one item whose value is the joined tag list. An absent key, or a value
// that is not an array, adds nothing and returns true.
bool ZazEvezov3_MainController::appendEncryptedTagList(Bytes& payload, const Dictionary& input, const char* key,
                                                       const std::string& tag) {
  const platform::Array* list = platform::arrayFor(input, key);
  if (list == nullptr) return true;
  std::vector<std::string> tags;
  for (const platform::Value& v : *list) {
    const std::string t = v.asString().value_or("");
    // Duplicates are dropped and the first position is kept: 9F02, 5A, 9F02 becomes 9F02, 5A.
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  }
  std::string invalid;
  for (const std::string& t : tags) {
    if (t.empty() || !isHex(t)) {
      invalid = t;
      break;
    }
  }
  const Dictionary dol = CH3_TlvCodec::convertTagArrayToDolData(tags, false);
  // The codec can reject a tag that is valid hexadecimal; its verdict is used only when the check
  // above named no tag.
  if (invalid.empty()) invalid = platform::stringFor(dol, "invalidTag").value_or("");
  if (!invalid.empty()) {
    updateControllerState(key, kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, "ErrorType_InvalidInput - Invalid tag " + invalid + " from key " + key);
    return false;
  }
  appendTlvHex(payload, tag, platform::stringFor(dol, "dolString").value_or(""));
  return true;
}

// Flags let one command leave a mark for a later one. startPinEntry_Internal, for example, sets
// one that cancelPinEntry_Internal reads to choose its cancel code.
void ZazEvezov3_MainController::setOutCmdFlag(const std::string& key, bool value) {
  tmp().outCmdDictionary[key] = value;
}

bool ZazEvezov3_MainController::outCmdFlag(const std::string& key) const {
  // A flag that was never set reads as false.
  return platform::boolFor(tmp().outCmdDictionary, key).value_or(false);
}

// On false the caller must stop at once. The command may have been put off rather than refused,
// and functionName and input are what a replay needs, so both must match the registration in
// registerTransactionCommands.
bool ZazEvezov3_MainController::gate(int cmdEnum, const std::string& functionName, const Dictionary* input) {
  return isAllowToSendCommand(cmdEnum, functionName, input);
}

void ZazEvezov3_MainController::sendCommand(int cmdEnum, const Bytes& payload) {
  // The order matters: clearing after setOutCommandDictionary would hit the payload just stored,
  // and generateCommandBlock comes last because it works on the command stored before it.
  clearTempCommandDataAndDictionary();
  setOutCommandDictionary(cmdEnum, payload);
  generateCommandBlock();
}

// Returns false so that setAmount can pass the result straight on; the callers that return nothing
// ignore it.
bool ZazEvezov3_MainController::reportNoAmountCodec() {
  updateControllerState("amount", kState_Idle);
  TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "ErrorType_CommandNotAvailable: Amount encoding is not available.");
  return false;
}

// Makes the commands replayable by name. Each name must equal the text its method passes to the
// gate, and a colon in it marks a function that takes a dictionary, which the secure-PIN bridge
// relies on when it resumes a command.
void ZazEvezov3_MainController::registerTransactionCommands() {
  // Adapts a member function to the registry's signature and turns a null input into an empty
  // dictionary. It fits only methods that return void, so setAmount, which returns bool, has its
  // own lambda below.
  const auto withInput = [](void (ZazEvezov3_MainController::*fn)(const Dictionary&)) {
    return [fn](ZazEvezov3_MainController& c, const Dictionary* input) { (c.*fn)(input ? *input : Dictionary{}); };
  };
  registerDeferrableFunction("startEmvWithData_Internal:", withInput(&ZazEvezov3_MainController::startEmvWithData_Internal));
  registerDeferrableFunction("checkCardWithData_Internal:", withInput(&ZazEvezov3_MainController::checkCardWithData_Internal));
  registerDeferrableFunction("sendTerminalTime_Internal:", withInput(&ZazEvezov3_MainController::sendTerminalTime_Internal));
  registerDeferrableFunction("selectApplication_Internal:", withInput(&ZazEvezov3_MainController::selectApplication_Internal));
  registerDeferrableFunction("startPinEntry_Internal:", withInput(&ZazEvezov3_MainController::startPinEntry_Internal));
  registerDeferrableFunction("sendPinEntryResult_Internal:",
                             withInput(&ZazEvezov3_MainController::sendPinEntryResult_Internal));
  registerDeferrableFunction("sendFinalConfirmResult_Internal:",
                             withInput(&ZazEvezov3_MainController::sendFinalConfirmResult_Internal));
  registerDeferrableFunction("sendOnlineProcessResult_Internal:",
                             withInput(&ZazEvezov3_MainController::sendOnlineProcessResult_Internal));
  registerDeferrableFunction("setAmount:", [](ZazEvezov3_MainController& c, const Dictionary* input) {
    c.setAmount(input ? *input : Dictionary{});
  });
  registerDeferrableFunction("cancelPinEntry_Internal", [](ZazEvezov3_MainController& c, const Dictionary*) {
    c.cancelPinEntry_Internal();
  });
  registerDeferrableFunction("bypassPinEntry_Internal", [](ZazEvezov3_MainController& c, const Dictionary*) {
    c.bypassPinEntry_Internal();
  });
  registerDeferrableFunction("cancelCheckCard", [](ZazEvezov3_MainController& c, const Dictionary*) {
    c.cancelCheckCard();
  });
  registerDeferrableFunction("cancelSetAmount", [](ZazEvezov3_MainController& c, const Dictionary*) {
    c.cancelSetAmount();
  });
  registerDeferrableFunction("cancelSelectApplication", [](ZazEvezov3_MainController& c, const Dictionary*) {
    c.cancelSelectApplication();
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Set amount

bool ZazEvezov3_MainController::setAmount(const Dictionary& amountDict) {
  ZAZ_ON_OWNER_RETURN(bool, setAmount(amountDict));
  // The codec pointer is copied under the lock and used outside it. The copy keeps the codec alive
  // if another one is installed meanwhile, and the lock is not held while the codec works.
  std::shared_ptr<ZazEvezov3_AmountCodec> codec;
  {
    std::lock_guard g(extensionsMutex_);
    codec = amountCodec_;
  }
  if (!codec) return reportNoAmountCodec();
  // No error is raised at this point when the codec rejects the amount; the caller just gets
  // false.
  if (!codec->isValidAmount_InputData_StartEmvOrSetAmount(amountDict)) return false;
  // Stores the amount instead of sending it and reports success. startEmvWithData_Internal adds it
  // to the next start that brings no amount of its own, and resendPresetAmount offers it to
  // setAmount again.
  const auto keepAsPreset = [&] {
    tmp().amountDataDict["kZazEvezov3_AmountDataDict_PresetAmountDict"] = amountDict;
    return true;
  };
  if (isUnknownProduct()) return keepAsPreset();
  if (const int f = getApiCoreFormat(); f == 1 || f == 3) {
    Dictionary copy = amountDict;
    // Format 3 is given the amount without currencyExponent; start EMV removes the same key for
    // it.
    if (f == 3) copy.erase("currencyExponent");
    auto legacy = legacyFor(f);
    return legacy != nullptr && legacy->setAmount(copy);
  }
  if (getApiCoreFormat() != 10) return keepAsPreset();
  if (!gate(zaz3::kCmd_SetAmount, "setAmount:", &amountDict)) return false;
  bool requested = false;
  {
    // Only the presence of the entry counts; its value is not looked at.
    requested = platform::lookup(tmp().amountDataDict, "kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice") != nullptr;
  }
  // A reader without a display that has not asked for the amount gets it with the next EMV start.
  // If it has asked, the amount is sent now.
  if (!isProductHasLCD() && !requested) return keepAsPreset();
  const Bytes payload = codec->getAmountPayload_CompletedAmount_StartEmvOrSetAmount(amountDict);
  // These are the steps of sendCommand with one more in between: the preset is cleared because
  // this amount is now being sent and must not go out again with the next EMV start.
  clearTempCommandDataAndDictionary();
  setOutCommandDictionary(zaz3::kCmd_SetAmount, payload);
  tmp().clearPresetAmountData();
  generateCommandBlock();
  return true;
}

void ZazEvezov3_MainController::resendPresetAmount() {
  ZAZ_POST_TO_OWNER(resendPresetAmount());
  const Dictionary* stored = platform::dictionaryFor(tmp().amountDataDict, "kZazEvezov3_AmountDataDict_PresetAmountDict");
  // With no stored amount, or an empty one, there is nothing to send again.
  if (stored == nullptr || stored->empty()) return;
  const Dictionary preset = *stored;  // setAmount may replace the stored one
  (void)setAmount(preset);
}

// ---------------------------------------------------------------------------------------------------------------
// Cancels and termination

void ZazEvezov3_MainController::cancelSetAmount() {
  ZAZ_POST_TO_OWNER(cancelSetAmount());
  if (!gate(zaz3::kCmd_GenericCancel, "cancelSetAmount", nullptr)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->cancelSetAmount();
    return;
  }
  // Without this the next EMV start would pick up the amount that has just been cancelled.
  tmp().clearPresetAmountData();
  Bytes payload;
  // The cancels share one command, and the DF59 value names what is cancelled: 8206 set amount,
  // 8100 check card, 820C select application, 8104 or 8214 PIN entry.
  appendTlvHex(payload, "DF59", "8206");
  sendCommand(zaz3::kCmd_GenericCancel, payload);
}

void ZazEvezov3_MainController::cancelCheckCard() {
  ZAZ_POST_TO_OWNER(cancelCheckCard());
  if (!gate(zaz3::kCmd_GenericCancel, "cancelCheckCard", nullptr)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->cancelCheckCard();
    return;
  }
  Bytes payload;
  appendTlvHex(payload, "DF59", "8100");
  sendCommand(zaz3::kCmd_GenericCancel, payload);
}

void ZazEvezov3_MainController::cancelSelectApplication() {
  ZAZ_POST_TO_OWNER(cancelSelectApplication());
  if (!gate(zaz3::kCmd_GenericCancel, "cancelSelectApplication", nullptr)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->cancelSelectApplication();
    return;
  }
  {
    // With a count of 0 no index is in range, so a selection that arrives after the cancel is
    // refused by selectApplication_Internal.
    tmp().numOfApplicationList = 0;
  }
  Bytes payload;
  appendTlvHex(payload, "DF59", "820C");
  sendCommand(zaz3::kCmd_GenericCancel, payload);
}

void ZazEvezov3_MainController::terminateTransaction_Internal(const Dictionary* input) {
  ZAZ_ON_OWNER(terminateTransaction_Internal(input));
  // Unlike the cancels, termination does not ask the gate and has no legacy path: other protocol
  // formats ignore it. The command carries no payload.
  if (getApiCoreFormat() != 10) return;
  sendCommand(zaz3::kCmd_TerminateTransaction, {});
}

// ---------------------------------------------------------------------------------------------------------------
// Check card

void ZazEvezov3_MainController::checkCard(const Dictionary* checkCardDict) {
  ZAZ_ON_OWNER(checkCard(checkCardDict));
  // Cleared so that an ordinary check card is not taken for an earlier getMagStripeCardNumber.
  // Without a dictionary the defaults are mode 231 and 120 seconds.
  setOutCmdFlag("kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber", false);
  checkCardWithData_Internal(checkCardDict != nullptr ? *checkCardDict
                                                      : Dictionary{{"checkCardMode", 231}, {"checkCardTimeout", 120}});
}

void ZazEvezov3_MainController::getMagStripeCardNumber() {
  ZAZ_POST_TO_OWNER(getMagStripeCardNumber());
  // The reader gets a normal check card command with mode 230, which becomes "01", and no PIN
  // entry. This flag is what sets it apart from checkCard on the controller's side.
  setOutCmdFlag("kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber", true);
  checkCardWithData_Internal({{"checkCardMode", 230}, {"checkCardTimeout", 120}, {"requirePinEntry", false}});
}

// Builds the whole payload locally and sends it in the last line, so input refused on the way
// sends nothing. Legacy readers get the raw input before these checks run.
void ZazEvezov3_MainController::checkCardWithData_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(checkCardWithData_Internal(input));
  if (!gate(zaz3::kCmd_CheckCardWithData, "checkCardWithData_Internal:", &input)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->checkCard(input);
    return;
  }
  // An item already in encoded form: tag DF39, length 2, value 03 E8. Start EMV opens its payload
  // with the same bytes for the current protocol.
  Bytes payload{0xDF, 0x39, 0x02, 0x03, 0xE8};
  appendTlvHex(payload, "DF0E", getCheckCardModeByte(input));
  const platform::Value* given = platform::lookup(input, "checkCardTimeout");
  // Only an absent time-out falls back to 120 seconds. One that is given but invalid is refused,
  // so a mistake is not hidden by the default.
  const std::optional<int64_t> timeout = given != nullptr ? timeoutSeconds(*given) : std::optional<int64_t>(120);
  const auto timeoutBytes = timeout ? getTimeoutBytes(*timeout) : std::nullopt;
  if (!timeoutBytes) {
    updateControllerState("checkCardWithData_Internal:", kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid checkCardTimeout.");
    return;
  }
  appendTlv(payload, "DF60", *timeoutBytes);
  // Kept for the card wait that follows. A later EMV start replaces or removes it, so this value
  // does not shorten that transaction's wait.
  tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_CheckCardTimeout", *timeout);
  if (!appendKeyItems(payload, input, true)) return;
  if (!appendTimeout(payload, input, "pinEntryTimeout", "pinEntryTimeout")) return;
  // Any non-zero number gives "01" and zero gives "00". Without the key the item is left out
  // altogether.
  if (auto require = number(input, "requirePinEntry")) appendTlvHex(payload, "DF02", *require ? "01" : "00");
  if (platform::lookup(input, "amount") != nullptr) {
    std::shared_ptr<ZazEvezov3_AmountCodec> codec;
    {
      std::lock_guard g(extensionsMutex_);
      codec = amountCodec_;
    }
    if (!codec) {
      reportNoAmountCodec();
      return;
    }
    // Two decimal places are assumed when no currencyCode is given. The currency serves only to
    // find the exponent here; the command carries just the amount, in 9F02.
    int exponent = 2;
    if (auto currency = platform::stringFor(input, "currencyCode")) {
      // When the codec rejects the currency or the amount, this method raises no error of its own;
      // it sets the state to idle and leaves.
      if (!codec->isValidAmount_CurrencyCode(*currency)) {
        updateControllerState("checkCardWithData_Internal:", kState_Idle);
        return;
      }
      exponent = codec->getNumberOfExponent(*currency);
    }
    const std::string amount = platform::lookup(input, "amount")->asString().value_or("");
    if (!codec->isValidAmount_AmountOrCashbackFormat(amount, exponent)) {
      updateControllerState("checkCardWithData_Internal:", kState_Idle);
      return;
    }
    appendTlvHex(payload, "9F02", codec->getAmountTagValue_AmountOrCashback(amount, exponent));
  }
  if (!appendHexItem(payload, input, "data", "DF8314", "Invalid hex string format of data", true)) return;
  if (!appendHexItem(payload, input, "epbRandomNumber", "DF8321", "Invalid hex string format of epbRandomNumber",
                     true)) {
    return;
  }
  // The data is sent with any mode when it is present, but mode 238 cannot go without it. A
  // missing mode counts as 0 and so does not require it.
  if (platform::lookup(input, "qrCodeData") != nullptr) {
    if (!appendHexItem(payload, input, "qrCodeData", "DF851F", "Invalid hex string format of qrCodeData", true)) return;
  } else if (number(input, "checkCardMode").value_or(0) == 238) {
    updateControllerState("checkCardWithData_Internal:", kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, "Missing qrCodeData input");
    return;
  }
  sendCommand(zaz3::kCmd_CheckCardWithData, payload);
}

// ---------------------------------------------------------------------------------------------------------------
// Start EMV

void ZazEvezov3_MainController::startEmv(int emvOption) {
  ZAZ_POST_TO_OWNER(startEmv(emvOption)); startEmvWithData({{"emvOption", emvOption}}); }

void ZazEvezov3_MainController::startEmvWithData(const Dictionary& data) {
  ZAZ_POST_TO_OWNER(startEmvWithData(data)); startEmvWithData_Internal(data); }

// Validates the input piece by piece and builds two results side by side: one payload for the
// current protocol, and a dictionary of groups from which the format 3 controller builds its
// command. A failed check returns before either is handed over.
void ZazEvezov3_MainController::startEmvWithData_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(startEmvWithData_Internal(input));
  // The input goes to the gate so that a start deferred for the init handshake replays with it.
  if (!gate(zaz3::kCmd_StartEmvWithData, "startEmvWithData_Internal:", &input)) return;
  {
    // The online, batch and reversal callbacks fire once per transaction, so their marks go back
    // to false for the new one.
    tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsAfterStartEmvWithData"] = true;
    tmp().oneTimeCallbackDict["PS_onOnlineProcessDataDetected"] = false;
    tmp().oneTimeCallbackDict["PS_onBatchDataDetected"] = false;
    tmp().oneTimeCallbackDict["PS_onReversalDataDetected"] = false;
  }
  tmp().clearCommandHistory();
  // Format 1 has two entries: without a terminalTime only the emvOption number is passed, with 0
  // when it is missing; with one, the whole input goes along.
  if (getApiCoreFormat() == 1) {
    if (auto legacy = legacyFor(1)) {
      if (platform::lookup(input, "terminalTime") == nullptr) {
        legacy->startEmv(static_cast<int>(number(input, "emvOption").value_or(0)));
      } else {
        legacy->startEmvWithData(input);
      }
    }
    return;
  }
  const int format = getApiCoreFormat();
  // Formats other than 10 and 3 end here without an error callback.
  if (format != 10 && format != 3) return;
  // From here on a PIN cancel belongs to the EMV transaction, so cancelPinEntry_Internal will
  // choose 8214 instead of 8104.
  setOutCmdFlag("kZazEvezov3_outCmdDictionaryKey_IsAfterSwipeStartPinEnty", false);

  // The third generation's controller builds its own command from these groups, so they are kept apart as well.
  Dictionary tlvDataDict;
  Bytes payload;
  if (format == 10) payload = {0xDF, 0x39, 0x02, 0x03, 0xE8};
  // Each word serves both as the input key and as the tag name, so a new entry must be known to
  // getTagIdByTagName under the same spelling.
  static constexpr const char* kTimeouts[] = {"checkCardTimeout", "setAmountTimeout",  "selectApplicationTimeout",
                                              "finalConfirmTimeout", "pinEntryTimeout", "onlineProcessTimeout"};
  // Collected apart from the payload because format 3 needs the time-outs as a group of their own.
  Bytes timeouts;
  for (const char* key : kTimeouts) {
    if (!appendTimeout(timeouts, input, key, key)) return;
  }
  payload.insert(payload.end(), timeouts.begin(), timeouts.end());
  if (!timeouts.empty()) tlvDataDict["timeoutTlvData"] = timeouts;
  // The card wait the reader announces lasts this long; a time-out of an earlier check card must not cut it short.
  if (auto seconds = number(input, "checkCardTimeout")) {
    // appendTimeout has already accepted this value, so it is a whole number from 0 to 9999.
    tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_CheckCardTimeout", *seconds);
  } else {
    tmp().removeObjectFromCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_CheckCardTimeout");
  }
  if (auto date = platform::lookup(input, "transactionDate")) {
    // Four characters such as "0131" are required; only the length is checked. The date is used in
    // the format 3 groups alone and does not enter the current protocol's payload.
    if (date->asString().value_or("").size() != 4) {
      updateControllerState("startEmvWithData_Internal:", kState_Idle);
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "Invalid transactionDate length. transactionDate format is MMDD.");
      return;
    }
  }
  if (format == 3) addVoidOrRefundGroups(input, tlvDataDict);
  // Only 38 and 37 have a DF20 value, "01" and "00". Any other option sends no such item and is
  // not refused.
  if (auto option = number(input, "emvOption")) {
    if (*option == 38) appendTlvHex(payload, "DF20", "01");
    if (*option == 37) appendTlvHex(payload, "DF20", "00");
  }
  if (const platform::Value* time = platform::lookup(input, "terminalTime")) {
    // A terminalTime that is not text is read as empty and fails the twelve-digit check like any
    // malformed one.
    const auto bytes = getTerminalTimeBytes(time->asString().value_or(""));
    if (!bytes) {
      updateControllerState("startEmvWithData_Internal:", kState_Idle);
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat");
      return;
    }
    appendTlv(payload, getTagIdByTagName("terminalTime"), *bytes);
  }
  // The codec may be absent. That is an error only when a transaction type, an amount or a stored
  // preset needs it; a start without them goes ahead.
  std::shared_ptr<ZazEvezov3_AmountCodec> codec;
  {
    std::lock_guard g(extensionsMutex_);
    codec = amountCodec_;
  }
  if (auto type = number(input, "transactionType")) {
    if (!codec) {
      reportNoAmountCodec();
      return;
    }
    // Built separately because the same bytes go into the payload and into the group for format 3.
    Bytes item;
    appendTlvHex(item, "9C", codec->getAmountTagValue_TransactionType(*type));
    payload.insert(payload.end(), item.begin(), item.end());
    tlvDataDict["transactionTypeTlvData"] = item;
  }
  // Without a mode the item is left out, whereas check card sends the default "03".
  if (platform::lookup(input, "checkCardMode") != nullptr) appendTlvHex(payload, "DF0E", getCheckCardModeByte(input));
  if (!appendKeyItems(payload, input, false)) return;
  if (auto enable = number(input, "enableDisplayText")) appendTlvHex(payload, "DF22", *enable ? "01" : "00");

  if (platform::lookup(input, "amount") != nullptr) {
    if (!codec) {
      reportNoAmountCodec();
      return;
    }
    Dictionary amountInput = input;
    if (format == 3) amountInput.erase("currencyExponent");
    // As in setAmount, the codec's refusal ends the call without a further error from here.
    if (!codec->isValidAmount_InputData_StartEmvOrSetAmount(amountInput)) return;
    const Bytes amount = codec->getAmountPayload_CompletedAmount_StartEmvOrSetAmount(amountInput);
    payload.insert(payload.end(), amount.begin(), amount.end());
    tlvDataDict["amountTlvData"] = amount;
    // An amount given with the start wins over a stored one. The preset is dropped so that it does
    // not turn up in the next transaction.
    tmp().clearPresetAmountData();
  } else {
    // With no amount in the input, the one that setAmount stored is used. It passed the codec's
    // check before it was stored, so it is not checked again, and it is used up by this start.
    std::optional<Dictionary> preset;
    {
      if (const Dictionary* p = platform::dictionaryFor(tmp().amountDataDict, "kZazEvezov3_AmountDataDict_PresetAmountDict")) {
        if (!p->empty()) preset = *p;
      }
    }
    if (preset) {
      if (!codec) {
        reportNoAmountCodec();
        return;
      }
      const Bytes amount = codec->getAmountPayload_CompletedAmount_StartEmvOrSetAmount(*preset);
      payload.insert(payload.end(), amount.begin(), amount.end());
      tlvDataDict["amountTlvData"] = amount;
      tmp().clearPresetAmountData();
    }
  }
  // The three lists are tried in turn and the first bad one stops the start, with its error
  // already reported.
  if (!appendEncryptedTagList(payload, input, "encOnlineMessageTags", getTagIdByTagName("encOnlineMessageTags")) ||
      !appendEncryptedTagList(payload, input, "encBatchDataTags", getTagIdByTagName("encBatchDataTags")) ||
      !appendEncryptedTagList(payload, input, "encReversalDataTags", getTagIdByTagName("encReversalDataTags"))) {
    return;
  }
  if (!appendHexItem(payload, input, "data", "DF8314", "Invalid hex string format of data", true)) return;
  if (!appendHexItem(payload, input, "epbRandomNumber", "DF8321", "Invalid hex string format of epbRandomNumber",
                     true)) {
    return;
  }
  // Only a number (or a flag) counts; text is ignored.
  const platform::Value* quick = platform::lookup(input, "disableQuickChip");
  if (quick != nullptr && (quick->isBool() || quick->isNumber())) {
    // The item says whether quick chip is on, so the input is inverted: true or 1 gives "00", 0
    // gives "01". A number that has no integer value counts as 0.
    appendTlvHex(payload, "DF8356", number(input, "disableQuickChip").value_or(0) != 0 ? "00" : "01");
  }
  if (auto caps = number(input, "terminalCapabilities")) {
    appendTlvHex(payload, "9F33", getTerminalCapabilitiesValue(*caps));
  }
  // The same rule as in check card: mode 238 needs this data, other modes may carry it.
  if (platform::lookup(input, "qrCodeData") != nullptr) {
    if (!appendHexItem(payload, input, "qrCodeData", "DF851F", "Invalid hex string format of qrCodeData", true)) return;
  } else if (number(input, "checkCardMode").value_or(0) == 238) {
    updateControllerState("startEmvWithData_Internal:", kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, "Missing qrCodeData input");
    return;
  }
  // The format 3 controller gets the original input and the groups; the payload built above is not
  // used for it.
  if (format == 3) {
    if (auto legacy = legacyFor(3)) legacy->startEmvWithData(input, tlvDataDict);
    return;
  }
  // Placed after all the checks, so a start refused for bad input leaves the record of online
  // requests alone.
  tmp().onlineRequests.transactionStarted();  // a new transaction: its online request is still to come
  sendCommand(zaz3::kCmd_StartEmvWithData, payload);
}

// Adds the void or refund group and the card scheme for format 3. An entry appears only when the
// input supplies something for it, so the receiver can tell absent from empty.
void ZazEvezov3_MainController::addVoidOrRefundGroups(const Dictionary& input, Dictionary& tlvDataDict) {
  const auto twoDigits = [](int64_t v) {
    // Room for the longest 64-bit number with its sign and end mark. One-digit values are padded
    // to a full byte of hexadecimal text: 5 becomes "05".
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(v));
    return std::string(text);
  };
  Bytes group;
  if (auto type = number(input, "voidType")) appendTlvHex(group, "DF8234", twoDigits(*type));
  static constexpr std::pair<const char*, const char*> kTexts[] = {
      {"authCode", "DF8235"}, {"systemRef", "DF8236"}, {"transactionNo", "DF826C"}, {"transactionDate", "DF826D"}};
  for (const auto& [key, tag] : kTexts) {
    // These texts are taken as hexadecimal without a check here; one that getTlvData refuses is
    // left out without an error.
    if (auto text = platform::stringFor(input, key)) appendTlvHex(group, tag, *text);
  }
  if (!group.empty()) tlvDataDict["voidOrRefundTlvData"] = group;
  if (auto scheme = number(input, "cardScheme")) {
    Bytes item;
    // The value sent is one higher than the input, written as decimal digits: scheme 0 gives "01"
    // and scheme 9 gives "10".
    appendTlvHex(item, "DF8318", twoDigits(*scheme + 1));
    tlvDataDict["cardSchemeData"] = item;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Terminal time, application, PIN

void ZazEvezov3_MainController::sendTerminalTime(const std::string& terminalTime) {
  ZAZ_POST_TO_OWNER(sendTerminalTime(terminalTime));
  sendTerminalTime_Internal({{kStringData1, terminalTime}});
}

void ZazEvezov3_MainController::sendTerminalTime_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(sendTerminalTime_Internal(input));
  if (!gate(zaz3::kCmd_SendTerminalTime, "sendTerminalTime_Internal:", &input)) return;
  // Checked before the format is looked at, so a legacy controller, too, only ever receives a time
  // of twelve digits.
  const auto bytes = getTerminalTimeBytes(platform::stringFor(input, kStringData1).value_or(""));
  if (!bytes) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.");
    return;
  }
  // Format 3 answers with an error, while other formats without this command are passed over in
  // silence below.
  if (getApiCoreFormat() == 3) {
    TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "ErrorType_CommandNotAvailable: DadiDar do not support this command.");
    return;
  }
  if (getApiCoreFormat() == 1) {
    if (auto legacy = legacyFor(1)) legacy->sendTerminalTime(platform::stringFor(input, kStringData1).value_or(""));
    return;
  }
  if (getApiCoreFormat() != 10) return;
  Bytes payload;
  appendTlv(payload, getTagIdByTagName("terminalTime"), *bytes);
  sendCommand(zaz3::kCmd_SendTerminalTime, payload);
}

void ZazEvezov3_MainController::selectApplication(int applicationIndex) {
  ZAZ_POST_TO_OWNER(selectApplication(applicationIndex));
  selectApplication_Internal({{kIntValue1, applicationIndex}});
}

void ZazEvezov3_MainController::selectApplication_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(selectApplication_Internal(input));
  if (!gate(zaz3::kCmd_SelectApplication, "selectApplication_Internal:", &input)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->selectApplication(static_cast<int>(number(input, kIntValue1).value_or(-1)));
    return;
  }
  // A missing index becomes -1, which the range check refuses.
  const int64_t index = number(input, kIntValue1).value_or(-1);
  bool inRange = false;
  {
    // With three applications offered, 0 to 2 pass and 3 is refused. The limit of 99 keeps the
    // index within the two digits sent. An accepted choice sets the count to 0, so a second choice
    // for the same list is refused; a refused one leaves the count for another try.
    inRange = index >= 0 && index < tmp().numOfApplicationList && index <= 99;
    if (inRange) tmp().numOfApplicationList = 0;
  }
  if (!inRange) {
    updateControllerState("selectApplication_Internal:", kState_Idle);
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange 06");
    return;
  }
  char text[8];
  // The index goes out as decimal digits in one byte: 7 becomes "07" and 12 becomes "12".
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(index));
  Bytes payload;
  appendTlvHex(payload, getTagIdByTagName("applicationIndex"), text);
  sendCommand(zaz3::kCmd_SelectApplication, payload);
}

void ZazEvezov3_MainController::startPinEntry(const Dictionary* data) {
  ZAZ_ON_OWNER(startPinEntry(data));
  // Only this public entry is closed during a secure-PIN flow. startPinEntry_Internal does not
  // make the check, so a replayed command is not stopped by it.
  if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) {
    TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "startPinEntry is not available.");
    return;
  }
  startPinEntry_Internal(data != nullptr ? *data : Dictionary{{"pinEntryTimeout", 120}});
}

void ZazEvezov3_MainController::startPinEntry_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(startPinEntry_Internal(input));
  if (!gate(zaz3::kCmd_StartPinEntry, "startPinEntry_Internal:", &input)) return;
  // Tells a later cancel that this PIN entry was started on its own and not by an EMV transaction;
  // cancelPinEntry_Internal then sends 8104. startEmvWithData_Internal clears it again.
  setOutCmdFlag("kZazEvezov3_outCmdDictionaryKey_IsAfterSwipeStartPinEnty", true);
  const int format = getApiCoreFormat();
  if (format != 10 && format != 3) return;
  Bytes payload;
  if (!appendTimeout(payload, input, "pinEntryTimeout", "pinEntryTimeout")) return;
  if (!appendKeyItems(payload, input, false)) return;
  if (auto pan = platform::stringFor(input, "pan")) {
    if (!isDigits(*pan)) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_NotNumeric, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NotNumeric");
      return;
    }
    // The number goes out as ASCII characters, so "4" is sent as 34. The PIN digits in
    // sendPinEntryResult_Internal are sent as plain values instead.
    appendTlv(payload, "DF03", Bytes(pan->begin(), pan->end()));
  }
  if (format == 3) {
    // This legacy controller takes the finished TLV payload, not the input dictionary.
    if (auto legacy = legacyFor(3)) legacy->startPinEntry(payload);
    return;
  }
  sendCommand(zaz3::kCmd_StartPinEntry, payload);
}

void ZazEvezov3_MainController::sendPinEntryResult(const std::string& pin) {
  ZAZ_POST_TO_OWNER(sendPinEntryResult(pin));
  if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) {
    TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "sendPinEntryResult is not available for SPoC flow.");
    return;
  }
  // isPlainText selects the branch that checks the digits and encodes them; without it the
  // internal method expects ready-made TLV.
  sendPinEntryResult_Internal({{kStringData1, pin}, {"isPlainText", true}});
}

// Accepts two forms of input: a plain PIN under kStringData1, checked and encoded here, or
// hexadecimal text under "TLV" that already holds the complete payload.
void ZazEvezov3_MainController::sendPinEntryResult_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(sendPinEntryResult_Internal(input));
  if (!gate(zaz3::kCmd_SendPinEntryResult, "sendPinEntryResult_Internal:", &input)) return;
  const bool plain = platform::boolFor(input, "isPlainText").value_or(false);
  const std::string pin = platform::stringFor(input, kStringData1).value_or("");
  if (plain) {
    // The digit test alone would accept an empty PIN; the length rule of 4 to 12 that follows
    // excludes it.
    if (!isDigits(pin)) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_NotNumeric, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NotNumeric");
      return;
    }
    if (pin.size() < 4 || pin.size() > 12) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange");
      return;
    }
  }
  if (getApiCoreFormat() == 1) {
    if (auto legacy = legacyFor(1)) legacy->sendPinEntryResult(pin);
    return;
  }
  if (getApiCoreFormat() != 10) return;
  Bytes payload;
  if (plain) {
    Bytes digits;
    // One byte per digit, holding its value: "1234" becomes 01 02 03 04.
    for (char c : pin) digits.push_back(static_cast<uint8_t>(c - '0'));
    appendTlv(payload, "DF28", digits);
  } else {
    const std::string tlv = platform::stringFor(input, "TLV").value_or("");
    if (!isHex(tlv)) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
      return;
    }
    // The decoded text is the whole payload; no DF28 or other tag is put around it.
    payload = CH3_hexToBytes(tlv);
  }
  sendCommand(zaz3::kCmd_SendPinEntryResult, payload);
}

void ZazEvezov3_MainController::cancelPinEntry() {
  ZAZ_POST_TO_OWNER(cancelPinEntry());
  if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) {
    TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "cancelPinEntry is not available for SPoC flow.");
    return;
  }
  cancelPinEntry_Internal();
}

void ZazEvezov3_MainController::cancelPinEntry_Internal() {
  ZAZ_POST_TO_OWNER(cancelPinEntry_Internal());
  if (!gate(zaz3::kCmd_GenericCancel, "cancelPinEntry_Internal", nullptr)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->cancelPinEntry();
    return;
  }
  Bytes payload;
  // A PIN entry started by startPinEntry_Internal is cancelled with 8104, one that belongs to an
  // EMV transaction with 8214.
  appendTlvHex(payload, "DF59", outCmdFlag("kZazEvezov3_outCmdDictionaryKey_IsAfterSwipeStartPinEnty") ? "8104" : "8214");
  sendCommand(zaz3::kCmd_GenericCancel, payload);
}

void ZazEvezov3_MainController::bypassPinEntry() {
  ZAZ_POST_TO_OWNER(bypassPinEntry());
  if (auto hooks = bridgeHooks(); hooks && hooks->Spoc_isSPoCTransactionFlow()) {
    TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, "bypassPinEntry is not available for SPoC flow.");
    return;
  }
  bypassPinEntry_Internal();
}

void ZazEvezov3_MainController::bypassPinEntry_Internal() {
  ZAZ_POST_TO_OWNER(bypassPinEntry_Internal());
  if (!gate(zaz3::kCmd_SendPinEntryResult, "bypassPinEntry_Internal", nullptr)) return;
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->bypassPinEntry();
    return;
  }
  Bytes payload;
  auto hooks = bridgeHooks();
  // A bypass uses the PIN result command with DF28 holding no digits. During a secure-PIN flow the
  // item is left out and the payload stays empty.
  if (!(hooks && hooks->Spoc_isSPoCTransactionFlow())) appendTlv(payload, "DF28", Bytes{});
  sendCommand(zaz3::kCmd_SendPinEntryResult, payload);
}

// ---------------------------------------------------------------------------------------------------------------
// Final confirmation, connectivity, online result

void ZazEvezov3_MainController::sendFinalConfirmResult(bool isConfirmed) {
  ZAZ_POST_TO_OWNER(sendFinalConfirmResult(isConfirmed));
  sendFinalConfirmResult_Internal({{kBoolStatus1, isConfirmed}});
}

void ZazEvezov3_MainController::sendFinalConfirmResult_withData(bool isConfirmed, const std::string& data) {
  ZAZ_POST_TO_OWNER(sendFinalConfirmResult_withData(isConfirmed, data));
  sendFinalConfirmResult_Internal({{kBoolStatus1, isConfirmed}, {kStringData1, data}});
}

void ZazEvezov3_MainController::sendFinalConfirmResult_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(sendFinalConfirmResult_Internal(input));
  if (!gate(zaz3::kCmd_SendFinalConfirmResult, "sendFinalConfirmResult_Internal:", &input)) return;
  const std::string data = platform::stringFor(input, kStringData1).value_or("");
  // Checked before the format is looked at, so malformed data is refused for legacy readers as
  // well, although they are passed only the yes or no.
  if (!isHex(data)) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "Invalid hex string format.");
    return;
  }
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->sendFinalConfirmResult(platform::boolFor(input, kBoolStatus1).value_or(false));
    return;
  }
  Bytes payload;
  // The reader's status runs against the usual flag: "00" means confirmed and "01" means not
  // confirmed. A missing status counts as not confirmed.
  appendTlvHex(payload, getTagIdByTagName("statusResult"),
               platform::boolFor(input, kBoolStatus1).value_or(false) ? "00" : "01");
  // Without data the item is left out, not sent empty.
  if (!data.empty()) appendTlvHex(payload, "DF3B", data);
  sendCommand(zaz3::kCmd_SendFinalConfirmResult, payload);
}

void ZazEvezov3_MainController::sendServerConnectivity(int isConnected) {
  ZAZ_POST_TO_OWNER(sendServerConnectivity(isConnected));
  // Any non-zero value, negative ones included, counts as connected.
  sendServerConnectivity_Internal({{kBoolStatus1, isConnected != 0}});
}

void ZazEvezov3_MainController::sendServerConnectivity_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(sendServerConnectivity_Internal(input));
  // The current protocol has no such command; only the legacy generations take it.
  if (!gate(zaz3::kCmd_ServerConnectivity, "sendServerConnectivity_Internal:", &input)) return;
  // With the current protocol the call ends here, without a command and without an error.
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->sendServerConnectivity(platform::boolFor(input, kBoolStatus1).value_or(false));
  }
}

void ZazEvezov3_MainController::sendOnlineProcessResult(const std::optional<std::string>& tlv) {
  ZAZ_POST_TO_OWNER(sendOnlineProcessResult(tlv));
  // A missing result is treated as an empty text. Trimming comes first, so stray spaces or line
  // ends around the host's answer do not fail the hexadecimal check.
  sendOnlineProcessResult_Internal({{kStringData1, CH3_trimWhitespace(tlv.value_or(""))}});
}

void ZazEvezov3_MainController::sendOnlineProcessResult_Internal(const Dictionary& input) {
  ZAZ_POST_TO_OWNER(sendOnlineProcessResult_Internal(input));
  if (!gate(zaz3::kCmd_SendOnlineProcessResult, "sendOnlineProcessResult_Internal:", &input)) return;
  const std::string tlv = platform::stringFor(input, kStringData1).value_or("");
  if (!isHex(tlv)) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
    return;
  }
  if (const int f = getApiCoreFormat(); f != 10) {
    if (auto legacy = legacyFor(f)) legacy->sendOnlineProcessResult(tlv);
    return;
  }
  Bytes payload;
  // The answer is not parsed: all its bytes become the value of a single DF3B item. For "8A023030"
  // that value is 8A 02 30 30.
  appendTlv(payload, "DF3B", CH3_hexToBytes(tlv));
  sendCommand(zaz3::kCmd_SendOnlineProcessResult, payload);
}

}  // namespace drennik
