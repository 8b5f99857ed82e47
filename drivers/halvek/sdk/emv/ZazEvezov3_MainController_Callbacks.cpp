// Result handlers (PS_on...), the generic callback and its wrapper, global enumeration conversion and the product
// capability checks.
#include <mutex>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

namespace drennik {

namespace {
// Scratch state that belongs to the owner. Code here reaches it inside runOnOwnerAndWait, or in
// methods that open with a ZAZ_ON_OWNER line or are called from one that does; new code has to
// keep to that.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
using platform::Dictionary;

// The wrapper key under which a callback's selector travels; the delegate gets one generic call
// and tells the callbacks apart by it.
constexpr const char* kName = zaz3::kWrapper_CallbackName;

// The older controllers keep their own record of what the reader owes; a link that went down empties it too.
void legacyLinkChanged() {
  for (const int generation : {1, 3}) {
    // A generation without a controller is skipped.
    if (auto legacy = ZazEvezov3_LegacyControllerPort::shared().controllerFor(generation)) legacy->linkChanged();
  }
}

// Gives the whole product ID; the callers cut it to four characters where they need a prefix. A
// missing entry gives "", which matches no product in the checks below.
std::string productPrefix() {
  return platform::stringFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_deviceProductID")
      .value_or("");
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The generic callback

void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback(Dictionary wrapper) {
  const std::string name = platform::stringFor(wrapper, kName).value_or("");
  bool repeated = false;
  runOnOwnerAndWait([&] {
    // A second "PS_onUsbConnected:" straight after the first is dropped, since decodeInitResult
    // performs it after each plain init over USB. With another callback between the two, both go
    // out. Other names may repeat freely.
    const std::string& previous = tmp().previousCallbackName;
    repeated = !previous.empty() && previous == name && previous == "PS_onUsbConnected:";
  });
  if (repeated) return;
  // The diagnostic line "📦<name>" would go to the debug printer, which discards its messages.
  TriggerCallback_onZazEvezovGenericCallback_CurrentThread(std::move(wrapper));
}

void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback_CurrentThread(Dictionary wrapper) {
  const std::string name = platform::stringFor(wrapper, kName).value_or("");
  // The bookkeeping belongs to the owner; the delegate hears on the calling thread (the delayed disconnection
  // callbacks come from the main queue).
  runOnOwnerAndWait([&] {
    // Recorded before the delegate is called, and also when no delegate listens, so the repeat
    // test above compares with the last callback triggered, not the last one heard.
    tmp().previousCallbackName = name;
    tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_LastCallbackName"] = name;
  });
  ZazEvezov3_MainControllerDelegate* d = delegate();
  if (d != nullptr && d->implementsOnZazEvezovGenericCallback()) d->onZazEvezovGenericCallback(wrapper);
}

void ZazEvezov3_MainController::TriggerCallback_onError(int errorCode, const std::string& errorMessage) {
  // Code and text go under the same two keys that decodeTlvCommandFormat fills for its own
  // "PS_onError:", so one reader serves both.
  performHandler("PS_onError:",
                 {{zaz3::kWrapper_EnumValue1, errorCode}, {zaz3::kWrapper_StringData1, errorMessage}});
}

void ZazEvezov3_MainController::TriggerCallback_onSPoCError(int errorCode, const std::string& errorMessage) {
  performHandler("PS_onSPoCError:",
                 {{zaz3::kWrapper_EnumValue1, errorCode}, {zaz3::kWrapper_StringData1, errorMessage}});
}

// ---------------------------------------------------------------------------------------------------------------
// Wrapper readers

int ZazEvezov3_MainController::getDictData_ZazEvezov3_GlobalEnum(const Dictionary& wrapper, const std::string& keyName) {
  // An empty wrapper reads as 0, but a filled one without a number under the key reads as 4. The
  // conversion below returns 0 quietly for the first and logs a mapping error for the second, as 4
  // lies in no run.
  if (wrapper.empty()) return 0;
  const platform::Value* v = platform::lookup(wrapper, keyName);
  if (v == nullptr || !v->isNumber()) return 4;
  // asInteger cuts a double to its whole part; one that no 64-bit integer holds (1e300, NaN) reads as missing.
  return static_cast<int>(v->asInteger().value_or(4));
}

std::string ZazEvezov3_MainController::getDictData_StringData(const Dictionary& wrapper, const std::string& keyName) {
  // Keys outside these three read as empty even when the wrapper holds text under them.
  if (keyName != zaz3::kWrapper_StringData1 && keyName != zaz3::kWrapper_StringData2 &&
      keyName != zaz3::kWrapper_StringData3) {
    return "";
  }
  return platform::stringFor(wrapper, keyName).value_or("");
}

bool ZazEvezov3_MainController::getDictData_BoolValue(const Dictionary& wrapper) {
  const platform::Value* v = platform::lookup(wrapper, zaz3::kWrapper_BoolStatus1);
  // A value that does not read as a boolean counts as true when its integer is not 0; a missing
  // one is false.
  return v != nullptr && v->asBool().value_or(v->asInteger().value_or(0) != 0);
}

int ZazEvezov3_MainController::getDictData_IntValue(const Dictionary& wrapper, const std::string& keyName) {
  // As with the texts, a key outside the two integer keys gives 0, the same result as a missing
  // number.
  if (keyName != zaz3::kWrapper_IntValue1 && keyName != zaz3::kWrapper_IntValue2) return 0;
  return static_cast<int>(platform::integerFor(wrapper, keyName).value_or(0));
}

Dictionary ZazEvezov3_MainController::getDictData_DictData(const Dictionary& wrapper) {
  const Dictionary* d = platform::dictionaryFor(wrapper, zaz3::kWrapper_DictData);
  // The caller gets a copy, empty when the wrapper holds no dictionary, so it may change the
  // result without touching the wrapper.
  return d != nullptr ? *d : Dictionary{};
}

platform::Array ZazEvezov3_MainController::getDictData_ArrayData(const Dictionary& wrapper) {
  const platform::Array* a = platform::arrayFor(wrapper, zaz3::kWrapper_ArrayData1);
  return a != nullptr ? *a : platform::Array{};
}

int ZazEvezov3_MainController::convertZazEvezov3_GlobalEnumToZazEvezovEnum(const Dictionary& wrapper,
                                                                          const std::string& keyName) {
  const int v = getDictData_ZazEvezov3_GlobalEnum(wrapper, keyName);
  // Runs of consecutive global values, each numbering one enumeration from 0. The error-type run skips 57 and
  // 65..67, and 77/78 are swapped.
  if (v == 0) return 0;
  if (v >= 1 && v <= 3) return v;
  // The offset grows with each gap: 51..56 give 0..5, 58..64 give 6..12, 68..76 give 13..21 and
  // 79..82 give 24..27. The swapped pair fills the hole between them, 78 as 22 and 77 as 23. The
  // skipped values fall through to the error log.
  if (v >= 51 && v <= 82 && v != 57 && !(v >= 65 && v <= 67)) {
    if (v <= 56) return v - 51;
    if (v <= 64) return v - 52;
    if (v <= 76) return v - 55;
    if (v == 77) return 23;
    if (v == 78) return 22;
    return v - 55;
  }
  static constexpr std::pair<int, int> kRuns[] = {{35, 36},   {39, 49},   {87, 106},  {117, 118}, {119, 154},
                                                  {204, 211}, {212, 216}, {217, 223}, {225, 229}, {239, 241},
                                                  {249, 250}, {251, 254}};
  // Both ends of a run belong to it and no two runs overlap, so their order does not matter. For
  // example, 121 lies in 119..154 and gives 2, while 37 lies in none and is logged.
  for (const auto& [first, last] : kRuns) {
    if (v >= first && v <= last) return v - first;
  }
  platform::Console::logf("ERROR - API Enum Mapping Error C11 (%d)", v);
  // 0 is also the first value of every run, so a caller cannot tell a failed mapping from a real
  // 0; only the log line shows it.
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Product

int ZazEvezov3_MainController::getApiCoreFormat() const {
  ZAZ_ON_OWNER_RETURN(int, getApiCoreFormat());
  const std::string product = productPrefix();
  if (product == "ProductID_OldFW_ZodEzire") return 1;
  if (product == "ProductID_OldFW_DadiDar") return 3;
  // Every other product gets 10, and so does a reader whose product ID is not known yet.
  return 10;
}

bool ZazEvezov3_MainController::isUnknownProduct() const {
  ZAZ_ON_OWNER_RETURN(bool, isUnknownProduct());
  const platform::Value* v =
      platform::lookup(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  // The ID is stored from tag D3 of the 5001 reply, and an empty D3 still counts as unknown. While
  // this is true, decodeTlvCommandFormat lets only init replies through.
  return v == nullptr || !v->isString() || v->stringValue()->empty();
}

bool ZazEvezov3_MainController::isProductHasLCD() const {
  ZAZ_ON_OWNER_RETURN(bool, isProductHasLCD());
  const std::string product = productPrefix();
  // Compared by its full name, because its first four characters, "Prod", are in no list.
  if (product == "ProductID_OldFW_DadiDar") return true;
  // An ID shorter than four characters becomes "" and matches nothing. The comparison is exact, so
  // "0C00" matches and "0c00" does not.
  const std::string p = product.size() >= 4 ? product.substr(0, 4) : "";
  for (const char* id : {"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00", "PPC1", "PPC2", "PPP2"}) {
    if (p == id) return true;
  }
  return false;
}

bool ZazEvezov3_MainController::isProductHasKeypad() const {
  ZAZ_ON_OWNER_RETURN(bool, isProductHasKeypad());
  const std::string product = productPrefix();
  if (product == "ProductID_OldFW_DadiDar") return true;
  const std::string p = product.size() >= 4 ? product.substr(0, 4) : "";
  // The display list without PPC1, PPC2 and PPP2: those three report a display but no keypad.
  for (const char* id : {"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00"}) {
    if (p == id) return true;
  }
  return false;
}

}  // namespace drennik

// ---------------------------------------------------------------------------------------------------------------
// Disconnection

namespace drennik {

bool ZazEvezov3_MainController::isBTConnectionRecoveryEnabled() const {
  ZAZ_ON_OWNER_RETURN(bool, isBTConnectionRecoveryEnabled());
  return platform::boolFor(tmp().BTConnectionRecoveryDict, "isBTConnectionRecoveryMode").value_or(false);
}

void ZazEvezov3_MainController::resetAfterBTDisconnected() {
  ZAZ_ON_OWNER(resetAfterBTDisconnected());
  ResetTimerAndResetTempData();
  channel().clearFoundPeripherals();
  mode().setCommMode("resetAfterBTDisconnected", 0);
  updateControllerState("resetAfterBTDisconnected", kState_CommLinkUninitialized);
  tmp().clearCurrDeviceInfoDictionary();
  // The bridge is optional; without it the reset ends here.
  if (auto hooks = bridgeHooks()) {
    hooks->stopOtaImmediately();
    hooks->Spoc_Reset();
    hooks->reportHVDeviceCommandError(zaz3::kCommandError_ResetAfterBTDisconnected, "resetAfterBTDisconnected");
  }
}

// Adds no wait itself: reportDisconnectionLate has already spent the delay when this runs. The
// callback still passes the repeat test.
void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback_withDelay(Dictionary wrapper) {
  TriggerCallback_onZazEvezovGenericCallback(std::move(wrapper));
}

void ZazEvezov3_MainController::disconnectedCommon(Dictionary& wrapper, const std::string& selector, bool isReset,
                                                   bool isGeneric) {
  // Set first, because the late report copies the wrapper and the generic callback reads the name
  // from that copy. The method has no owner guard of its own; the two handlers that call it take
  // care of that.
  wrapper[kName] = selector;
  bool serialPending = false;
  {
    if (isGeneric) tmp().BLEAutoConfigDictionary.clear();
    // Read before the reset below and used only at the end, so that nothing the reset clears can
    // change whether the disconnection is reported.
    serialPending = !tmp().SubAction_connectBT_deviceSerialNumber.empty();
  }
  ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData(selector);
  if (isReset) resetAfterBTDisconnected();
  // The link is gone, and with it every answer the reader still owed, to this controller or an older one.
  tmp().exchange.linkChanged();
  legacyLinkChanged();
  mode().setCommMode(selector, 0);
  {
    tmp().IsInitCompleted = false;
  }
  // A start-up still waiting for its init's answer ends with the link: left marked, it would refuse every command
  // of the next link (the jack's too) as a start-up not yet through.
  removeInit0x50Or0x5001Flag(selector);
  // With recovery on, the generic disconnection ends silently here, after the clean-up.
  // PS_onBTv4Disconnected passes isGeneric as false and goes on to report.
  if (isGeneric && isBTConnectionRecoveryEnabled()) return;
  bool replacement = false;
  {
    // Filled, for instance, when the reader refuses an init with 5005 and a DF822D status: the
    // application then hears that error in place of the disconnection.
    replacement = tmp().callbackReplacementDictionary.has_value();
  }
  if (replacement) {
    triggerCallback_onErrorByCallbackReplacementDictionary();
    return;
  }
  // A connection by serial number is still under way, so this disconnection is not reported.
  if (serialPending) return;
  // Disconnections reach the delegate from the main thread, one second late, and only in the world the link was
  // lost in.
  reportDisconnectionLate(wrapper);
}

void ZazEvezov3_MainController::PS_onBTDisconnected(Dictionary wrapper, bool isReset, const std::string& callFrom) {
  ZAZ_ON_OWNER(PS_onBTDisconnected(wrapper, isReset, callFrom));
  disconnectedCommon(wrapper, "PS_onBTDisconnected:isReset:callFrom:", isReset, true);
}

void ZazEvezov3_MainController::PS_onBTv4Disconnected(Dictionary wrapper, bool isReset, const std::string& callFrom) {
  ZAZ_ON_OWNER(PS_onBTv4Disconnected(wrapper, isReset, callFrom));
  disconnectedCommon(wrapper, "PS_onBTv4Disconnected:isReset:callFrom:", isReset, false);
}

// Does its own clean-up instead of using disconnectedCommon, so neither recovery mode, a
// replacement error nor a pending serial number holds its report back.
void ZazEvezov3_MainController::PS_onBTv2Disconnected(Dictionary wrapper) {
  ZAZ_ON_OWNER(PS_onBTv2Disconnected(wrapper));
  ResetTimerAndResetTempData();
  tmp().exchange.linkChanged();
  legacyLinkChanged();
  removeInit0x50Or0x5001Flag("PS_onBTv2Disconnected");
  channel().stopScanBTv2();
  mode().setCommMode("PS_onBTv2Disconnected", 0);
  updateControllerState("PS_onBTv2Disconnected", kState_CommLinkUninitialized);
  wrapper[kName] = "PS_onBTv2Disconnected:";
  reportDisconnectionLate(wrapper);
}

void ZazEvezov3_MainController::reportDisconnectionLate(const Dictionary& wrapper) {
  // The wrapper is copied because the handler's own is gone by the time the report runs. The
  // controller is held as a plain pointer and has to outlive the delay.
  auto report = platform::inThisWorld(
      [this, copy = wrapper] { TriggerCallback_onZazEvezovGenericCallback_withDelay(copy); });
  // Two steps run later, the hop to the main queue and the delayed report, and each is bound to
  // the world on its own.
  platform::mainQueue().async(
      platform::inThisWorld([report] { ZazEvezov3_ConnectionManagement::shared().reportLate(1.0, report); }));
}

void ZazEvezov3_MainController::sendBT2DataWithoutCommandProtocol(const Dictionary& dict) {
  // Without the flag set to true nothing is sent and no error is raised.
  if (!platform::boolFor(dict, "isDuroveZudevAdi").value_or(false)) return;
  const platform::Value* data = platform::lookup(dict, "data");
  channel().sendBTv2Data({{"isSendBT2DataWithoutCommandProtocol", true},
                          {"apiCommandID", "sendBT2DataWithoutCommandProtocol"},
                          {"apiCommandName", "sendBT2DataWithoutCommandProtocol"},
                          {"apiCommandData", data != nullptr ? *data : platform::Value(platform::Bytes{})},
                          {"BT2ChannelBlockSize", 218},
                          {"sendNextBlockDelay", -1.0}});
}

}  // namespace drennik
