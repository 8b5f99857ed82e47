// Legacy callbacks to result handlers: one table names each callback's handler and whether it runs 0.12 s late;
// the methods only pack their arguments under the wrapper keys.
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"

#include <array>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Console.h"

namespace drennik {

namespace {

using platform::Dictionary;
using platform::Value;

// These short names are the keys of the wrapper, the dictionary each handler receives as its one
// argument. A method here packs its arguments under them by kind of value, so the handler named in
// kRoutes must look under the same key: changing the key in one method silently hides the value
// from its handler.
constexpr const char* kEnum = zaz3::kWrapper_EnumValue1;
constexpr const char* kInt = zaz3::kWrapper_IntValue1;
constexpr const char* kBool = zaz3::kWrapper_BoolStatus1;
constexpr const char* kString1 = zaz3::kWrapper_StringData1;
constexpr const char* kString2 = zaz3::kWrapper_StringData2;
constexpr const char* kDict = zaz3::kWrapper_DictData;
constexpr const char* kArray = zaz3::kWrapper_ArrayData1;
// Carries an object instead of plain data: a CAPK for the CAPK detail callbacks, the connected
// peripheral for onDadiDar0BTv4Connected. The key is spelled out here, so it has to stay letter
// for letter what the handlers look up.
constexpr const char* kObject = "kZazEvezov3_Wrapper_NSObject";
// Not a wrapper key: this one is looked up in outCmdDictionary, the record of the command sent
// out, to tell a card-number request from a plain card-data request.
constexpr const char* kIsGetEmvCardNumber = "kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber";

// The enumeration values an older reader's callback stands for where it carries none of its own.
constexpr int kWaitingForCard_InsertOrSwipe = 231;
// Sent with onDadiDar0RequestPinEntry, whose callback has no argument to say where the PIN is
// typed. The first-generation counterpart sends an empty wrapper instead.
constexpr int kPinEntry_FromReaderKeypad = 250;
// Marks an APDU answer that came with its own length, which then travels under kInt.
constexpr int kApduResult_Plain = 5;
// Marks an APDU answer that came without a length. The wrapper then has no kInt entry, so this
// value is what tells a handler not to expect one.
constexpr int kApduResult_Pkcs7Padded = 6;
// The one result code for which a read terminal setting is reported as its value; any other code
// is reported itself in place of the value.
constexpr unsigned kReadTerminalSetting_Success = 217;
// While currDeviceInfoType holds this value, the next third-generation device information report
// is taken as the answer to an update, not to the application.
constexpr uint64_t kDeviceInfoType_Ota = 4;
// Taken from the controller so that delayed routes here wait exactly as long as the controller's
// own constant says; there is no second copy to keep in step.
constexpr double kDelay = ZazEvezov3_MainController::kHandlerDelay;

// One row of the routing table. The views point at string literals, which live as long as the
// program, so a row owns nothing and the table can be built at compile time.
struct Route {
  std::string_view callback;
  // The name keeps its trailing colon because it is handed to the controller as it stands, whereas
  // the callback names in this table carry none.
  std::string_view handler;
  // True sends the wrapper through scheduleHandler with kDelay, false through performHandler.
  bool isDelayed;
};

// The key of a row is the callback name, and it must equal the literal the method passes to
// route(); a misspelt name compiles and only shows up as a log line at run time. Both generations
// usually share a handler, but the delay is set per row: PS_onRequestFinalConfirm: and
// PS_onRequestSelectApplication: run late only for the DadiDar callback. Errors, the BTv4
// disconnect, update results and read terminal settings have no row, because their methods call
// the controller or its hooks directly.
constexpr std::array kRoutes{
    Route{"onZodEzire0RequestClearDisplay", "PS_onRequestClearDisplayText:", false},
    Route{"onDadiDar0RequestClearDisplay", "PS_onRequestClearDisplayText:", false},
    Route{"onZodEzire0RequestTerminalTime", "PS_onRequestTerminalTime:", false},
    Route{"onDadiDar0RequestTerminalTime", "PS_onRequestTerminalTime:", false},
    Route{"onZodEzire0RequestSetAmount", "PS_onRequestSetAmount:", false},
    Route{"onDadiDar0RequestSetAmount", "PS_onRequestSetAmount:", false},
    Route{"onZodEzire0RequestPinEntry", "PS_onRequestPinEntry:", false},
    Route{"onDadiDar0RequestPinEntry", "PS_onRequestPinEntry:", false},
    Route{"onZodEzire0RequestFinalConfirm", "PS_onRequestFinalConfirm:", false},
    Route{"onDadiDar0RequestFinalConfirm", "PS_onRequestFinalConfirm:", true},
    Route{"onZodEzire0RequestCheckServerConnectivity", "PS_onRequestCheckServerConnectivity:", false},
    Route{"onDadiDar0RequestCheckServerConnectivity", "PS_onRequestCheckServerConnectivity:", false},
    Route{"onDadiDar0RequestConfirmAmount", "PS_onRequestConfirmAmount:", false},
    Route{"onZodEzire0Interrupted", "PS_onAudioInterrupted:", false},
    Route{"onDadiDar0Interrupted", "PS_onAudioInterrupted:", false},
    Route{"onZodEzire0NoDeviceDetected", "PS_onAudioNoDeviceDetected:", false},
    Route{"onDadiDar0NoDeviceDetected", "PS_onAudioNoDeviceDetected:", false},
    Route{"onZodEzire0DevicePlugged", "PS_onAudioPlugged:", false},
    Route{"onDadiDar0DevicePlugged", "PS_onAudioPlugged:", false},
    Route{"onZodEzire0DeviceUnplugged", "PS_onAudioUnplugged:", false},
    Route{"onDadiDar0DeviceUnplugged", "PS_onAudioUnplugged:", false},
    Route{"onDadiDar0BTv2Connected", "PS_onBTv2Connected:", false},
    Route{"onDadiDar0BTv4ScanTimeout", "PS_onBTv4ScanTimeout:", false},
    Route{"onDadiDar0BTv4ConnectTimeout", "PS_onBTv4ConnectTimeout:", false},
    Route{"onDadiDar0RequestEnableBluetoothInSettings", "PS_onRequestEnableBluetoothInSettings:", false},
    Route{"onDadiDar0UsbConnected", "PS_onUsbConnected:", false},
    Route{"onDadiDar0SessionInitialized", "PS_onSessionInitialized:", true},
    Route{"onZodEzire0BatteryLow", "PS_onBatteryLow:", false},
    Route{"onDadiDar0BatteryLow", "PS_onBatteryLow:", false},
    Route{"onZodEzire0RequestDisplayText", "PS_onRequestDisplayText:", false},
    Route{"onDadiDar0RequestDisplayText", "PS_onRequestDisplayText:", false},
    Route{"onZodEzire0WaitingForCard", "PS_onWaitingForCard:", false},
    Route{"onDadiDar0WaitingForCard", "PS_onWaitingForCard:", false},
    Route{"onZodEzire0ReturnUpdateTerminalSettingResult", "PS_onReturnUpdateTerminalSettingResult:", false},
    Route{"onDadiDar0ReturnUpdateTerminalSettingResult", "PS_onReturnUpdateTerminalSettingResult:", false},
    Route{"onZodEzire0DeviceHere", "PS_onReturnDeviceHere:", false},
    Route{"onZodEzire0ReturnCancelCheckCardResult", "PS_onReturnCancelCheckCardResult:", false},
    Route{"onDadiDar0ReturnCancelCheckCardResult", "PS_onReturnCancelCheckCardResult:", false},
    Route{"onZodEzire0ReturnPowerOffIccResult", "PS_onReturnPowerOffIccResult:", false},
    Route{"onDadiDar0ReturnPowerOffIccResult", "PS_onReturnPowerOffIccResult:", false},
    Route{"onDadiDar0ReturnAmountConfirmResult", "PS_onReturnAmountConfirmResult:", false},
    Route{"onDadiDar0ReturnEnableInputAmountResult", "PS_onReturnEnableInputAmountResult:", false},
    Route{"onDadiDar0ReturnDisableInputAmountResult", "PS_onReturnDisableInputAmountResult:", false},
    Route{"onZodEzire0ReturnUpdateCAPKResult", "PS_onReturnUpdateCAPKResult:", true},
    Route{"onDadiDar0ReturnUpdateCAPKResult", "PS_onReturnUpdateCAPKResult:", true},
    Route{"onZodEzire0RequestOnlineProcess", "PS_onRequestOnlineProcess:", false},
    Route{"onDadiDar0RequestOnlineProcess", "PS_onRequestOnlineProcess:", false},
    Route{"onZodEzire0ReturnReversalData", "PS_onReturnReversalData:", false},
    Route{"onDadiDar0ReturnReversalData", "PS_onReturnReversalData:", false},
    Route{"onZodEzire0ReturnBatchData", "PS_onReturnBatchData:", false},
    Route{"onDadiDar0ReturnBatchData", "PS_onReturnBatchData:", false},
    Route{"onZodEzire0RequestVerifyID", "PS_onRequestVerifyID:", false},
    Route{"onDadiDar0RequestVerifyID", "PS_onRequestVerifyID:", false},
    Route{"onZodEzire0ReturnVirarExchangeApduResult", "PS_onReturnVirarExchangeApduResult:", false},
    Route{"onDadiDar0ReturnVirarExchangeApduResult", "PS_onReturnVirarExchangeApduResult:", false},
    Route{"onZodEzire0ReturnCAPKLocation", "PS_onReturnCAPKLocation:", true},
    Route{"onDadiDar0ReturnCAPKLocation", "PS_onReturnCAPKLocation:", true},
    Route{"onZodEzire0ReturnEmvReport", "PS_onReturnEmvReport:", true},
    Route{"onDadiDar0ReturnEmvReport", "PS_onReturnEmvReport:", true},
    Route{"onZodEzire0ReturnDeviceInfo", "PS_onReturnDeviceInfo:", false},
    Route{"onDadiDar0ReturnDeviceInfo", "PS_onReturnDeviceInfo:", false},
    Route{"onZodEzire0ReturnKsn", "PS_onReturnKsn:", false},
    Route{"onZodEzire0ReturnVirarBatchExchangeApduResult", "PS_onReturnVirarBatchExchangeApduResult:", false},
    Route{"onDadiDar0ReturnVirarBatchExchangeApduResult", "PS_onReturnVirarBatchExchangeApduResult:", false},
    Route{"onZodEzire0ReturnEmvReportList", "PS_onReturnEmvReportList:", true},
    Route{"onDadiDar0ReturnEmvReportList", "PS_onReturnEmvReportList:", true},
    Route{"onZodEzire0RequestSelectApplication", "PS_onRequestSelectApplication:", false},
    Route{"onDadiDar0RequestSelectApplication", "PS_onRequestSelectApplication:", true},
    Route{"onZodEzire0ReturnCAPKList", "PS_onReturnCAPKList:", true},
    Route{"onDadiDar0ReturnCAPKList", "PS_onReturnCAPKList:", true},
    Route{"onDadiDar0BTv4DeviceListRefresh", "PS_onBTv4DeviceListRefresh:", false},
    Route{"onZodEzire0ReturnCAPKDetail", "PS_onReturnCAPKDetail:", true},
    Route{"onDadiDar0ReturnCAPKDetail", "PS_onReturnCAPKDetail:", true},
    Route{"onZodEzire0ReturnCheckCardResult", "PS_onReturnCheckCardResult:", false},
    Route{"onDadiDar0ReturnCheckCardResult", "PS_onReturnCheckCardResult:", false},
    Route{"onZodEzire0ReturnTransactionResult", "PS_onReturnTransactionResult:", false},
    Route{"onDadiDar0ReturnTransactionResult", "PS_onReturnTransactionResult:", false},
    Route{"onZodEzire0ReturnPowerOnIccResult", "PS_onReturnPowerOnIccResult:", false},
    Route{"onDadiDar0ReturnPowerOnIccResult", "PS_onReturnPowerOnIccResult:", false},
    Route{"onZodEzire0ReturnApduResult", "PS_onReturnApduResult:", false},
    Route{"onDadiDar0ReturnApduResult", "PS_onReturnApduResult:", false},
    Route{"onDadiDar0ReturnPhoneNumber", "PS_onReturnPhoneNumber:", false},
    Route{"onZodEzire0ReturnEncryptPinResult", "PS_onReturnEncryptPinResult:", false},
    Route{"onZodEzire0ReturnEncryptDataResult", "PS_onReturnEncryptDataResult:", false},
    Route{"onDadiDar0ReturnEncryptDataResult", "PS_onReturnEncryptDataResult:", false},
    Route{"onDadiDar0ReturnPinEntryResult", "PS_onReturnPinEntryResult:", false},
    Route{"onZodEzire0ReturnEmvCardDataResult", "PS_onReturnEmvCardDataResult:", false},
    Route{"onDadiDar0ReturnEmvCardDataResult", "PS_onReturnEmvCardDataResult:", false},
    Route{"onZodEzire0ReturnEmvCardNumber", "PS_onReturnEmvCardNumber:", false},
    Route{"onDadiDar0BTv4Connected", "PS_onBTv4Connected:", true},
    Route{"onDadiDar0ReturnAmount", "PS_onReturnAmount:", false},
    Route{"onDadiDar0SessionError", "PS_onSessionError:", true},
    Route{"onDadiDar0ReturnInjectSessionKeyResult", "PS_onReturnInjectSessionKeyResult:", true},
    Route{"onDadiDar0ReturnKeyExchangeResult", "PS_onReturnKeyExchangeResult:", true},
};

// The callbacks the controller does not take: nobody hears them.
constexpr std::array<std::string_view, 8> kNotImplemented{
    "onZodEzire0PowerDown",           "onZodEzire0ReturnTransactionLog:",   "onZodEzire0RequestAdviceProcess:",
    "onZodEzire0RequestReferProcess:", "onDadiDar0ReturnAmount:currencyCode:", "onDadiDar0RequestPrintData:isReprint:",
    "onDadiDar0ReturnPrintResult:",   "onDadiDar0PrintDataEnd"};

// A DadiDar argument the reader may leave out goes into the wrapper only when present.
template <typename T>
void putIfPresent(Dictionary& w, const char* key, const std::optional<T>& v) {
  // An absent argument leaves no key at all, while a present but empty one is stored as empty, so
  // a handler can tell the two apart. Storing a default here would erase that difference.
  if (v) w[key] = *v;
}

// Shared by both generations and by the padded and unpadded callbacks. The presence of the length,
// not its value, picks the kind: apdu "9000" with length 2 gives kInt 2 and kEnum 5, a length of 0
// still gives kInt 0 and kEnum 5, and std::nullopt gives kEnum 6 with no kInt.
Dictionary apduWrapper(bool isSuccess, const std::string& apdu, std::optional<int> apduLength) {
  Dictionary w{{kBool, isSuccess}, {kString1, apdu}};
  if (apduLength) {
    w[kInt] = *apduLength;
    w[kEnum] = kApduResult_Plain;
  } else {
    w[kEnum] = kApduResult_Pkcs7Padded;
  }
  return w;
}

// Keeps the two strings apart by position: the KSN goes under kString1 and the ATR under kString2.
// The length is passed on as reported and is not checked against the ATR text.
Dictionary powerOnWrapper(bool isSuccess, const std::string& ksn, const std::string& atr, int atrLength) {
  return {{kBool, isSuccess}, {kString1, ksn}, {kString2, atr}, {kInt, atrLength}};
}

// For callbacks that bring only a text and no success flag: the flag is derived, true exactly when
// the text is not empty. The text is stored even when empty, so kString1 is there in both cases.
Dictionary nonEmptyText(const std::string& text) { return {{kString1, text}, {kBool, !text.empty()}}; }

}  // namespace

// Binds the one instance to the shared main controller on first use; later calls return the same
// object.
ZazEvezov3_LegacyCallbacks& ZazEvezov3_LegacyCallbacks::shared() {
  // The language runs this initialization once, even if several threads arrive together. The
  // object is never deleted, so a callback that comes in while the program is shutting down does
  // not meet a destroyed instance.
  static ZazEvezov3_LegacyCallbacks* instance =
      new ZazEvezov3_LegacyCallbacks(ZazEvezov3_MainController::sharedController());
  return *instance;
}

// Answers by exclusion: any selector not listed in kNotImplemented counts as implemented, even one
// that kRoutes does not know. A true result is therefore no promise that route() will find a
// handler.
bool ZazEvezov3_LegacyCallbacks::implementsCallback(std::string_view selector) const {
  for (std::string_view name : kNotImplemented) {
    // The comparison covers the whole selector, colons included.
    // "onDadiDar0ReturnAmount:currencyCode:" is refused, while "onDadiDar0ReturnAmount" is
    // accepted and has a route.
    if (name == selector) return false;
  }
  return true;
}

// Finds the row by exact name in a linear scan and hands the wrapper to the controller, at once or
// late. The wrapper is taken by value so it can be moved on without another copy, which matters
// for the delayed case, where it has to outlive the callback's own arguments.
void ZazEvezov3_LegacyCallbacks::route(std::string_view callback, Dictionary wrapper) {
  for (const Route& r : kRoutes) {
    // The first match wins, so a second row for the same callback would never be reached.
    if (r.callback != callback) continue;
    if (r.isDelayed) {
      // The caller returns before the handler runs, so whatever the handler needs must already be
      // in the wrapper. Delayed and immediate routes can also overtake each other: an immediate
      // callback arriving within the delay is handed over before the earlier delayed one runs.
      controller_.scheduleHandler(std::string(r.handler), std::move(wrapper), kDelay);
    } else {
      controller_.performHandler(std::string(r.handler), std::move(wrapper));
    }
    // Leaving here is what limits a callback to one handler, and it also keeps the moved-from
    // wrapper from being used again.
    return;
  }
  // Reached only when no row matched; the wrapper is dropped and no handler runs. The length is
  // passed with the text because a string_view need not end in a null character.
  platform::Console::logf("ERROR - legacy callback without a handler: %.*s", static_cast<int>(callback.size()),
                          callback.data());
}

// ---------------------------------------------------------------------------------------------------------------
// First generation

void ZazEvezov3_LegacyCallbacks::onZodEzire0BatteryLow(unsigned s) { route("onZodEzire0BatteryLow", {{kEnum, s}}); }
// This generation does not say which ways of presenting a card are open, so a fixed value stands
// in; onDadiDar0WaitingForCard forwards the mode it is given.
void ZazEvezov3_LegacyCallbacks::onZodEzire0WaitingForCard() {
  route("onZodEzire0WaitingForCard", {{kEnum, kWaitingForCard_InsertOrSwipe}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnCheckCardResult(unsigned result, const Dictionary& card) {
  route("onZodEzire0ReturnCheckCardResult", {{kEnum, result}, {kDict, card}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnCancelCheckCardResult(bool ok) {
  route("onZodEzire0ReturnCancelCheckCardResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnBatchData(const std::string& tlv) {
  route("onZodEzire0ReturnBatchData", {{kString1, tlv}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnTransactionResult(unsigned result, const Dictionary& data) {
  route("onZodEzire0ReturnTransactionResult", {{kEnum, result}, {kDict, data}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnDeviceInfo(const Dictionary& info) {
  route("onZodEzire0ReturnDeviceInfo", {{kDict, info}});
}
// An empty number is still reported, with kBool false, so the application gets an answer to its
// request either way.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEmvCardNumber(const std::string& number) {
  route("onZodEzire0ReturnEmvCardNumber", nonEmptyText(number));
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnReversalData(const std::string& tlv) {
  route("onZodEzire0ReturnReversalData", {{kString1, tlv}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnKsn(const Dictionary& ksn) {
  route("onZodEzire0ReturnKsn", {{kDict, ksn}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestSelectApplication(const Array& apps) {
  route("onZodEzire0RequestSelectApplication", {{kArray, apps}});
}
// Requests without arguments pass an empty wrapper; the handler's name alone tells the controller
// what the reader wants.
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestSetAmount() { route("onZodEzire0RequestSetAmount", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestPinEntry() { route("onZodEzire0RequestPinEntry", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestCheckServerConnectivity() {
  route("onZodEzire0RequestCheckServerConnectivity", {});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestOnlineProcess(const std::string& tlv) {
  route("onZodEzire0RequestOnlineProcess", {{kString1, tlv}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestTerminalTime() { route("onZodEzire0RequestTerminalTime", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestFinalConfirm() { route("onZodEzire0RequestFinalConfirm", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestDisplayText(unsigned m) {
  route("onZodEzire0RequestDisplayText", {{kEnum, m}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestClearDisplay() { route("onZodEzire0RequestClearDisplay", {}); }
// Errors skip the table and go straight to the controller's error callback, so they are never held
// back by the route delay. The cast only adapts the reader's unsigned code to the int the
// controller takes.
void ZazEvezov3_LegacyCallbacks::onZodEzire0Error(unsigned type, const std::string& message) {
  controller_.TriggerCallback_onError(static_cast<int>(type), message);
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0Interrupted() { route("onZodEzire0Interrupted", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0NoDeviceDetected() { route("onZodEzire0NoDeviceDetected", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0DevicePlugged() { route("onZodEzire0DevicePlugged", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0DeviceUnplugged() { route("onZodEzire0DeviceUnplugged", {}); }
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnPowerOnIccResult(bool ok, const std::string& ksn,
                                                                   const std::string& atr, int atrLength) {
  route("onZodEzire0ReturnPowerOnIccResult", powerOnWrapper(ok, ksn, atr, atrLength));
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnPowerOffIccResult(bool ok) {
  route("onZodEzire0ReturnPowerOffIccResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnApduResult(bool ok, const std::string& apdu, int length) {
  route("onZodEzire0ReturnApduResult", apduWrapper(ok, apdu, length));
}
// Uses the same route as the unpadded answer, so one handler serves both. Passing no length is
// what makes apduWrapper mark the data as padded and leave out kInt.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {
  route("onZodEzire0ReturnApduResult", apduWrapper(ok, apdu, std::nullopt));
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEmvCardDataResult(const std::string& tlv) {
  route("onZodEzire0ReturnEmvCardDataResult", nonEmptyText(tlv));
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0DeviceHere(bool isHere) {
  route("onZodEzire0DeviceHere", {{kBool, isHere}});
}
// The PIN block and KSN go in twice, flat under kString1 and kString2 and by name inside kDict, so
// both copies must be changed together. Success is judged by the PIN block alone: a block with an
// empty KSN still reports true.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) {
  route("onZodEzire0ReturnEncryptPinResult", {{kString1, epb},
                                              {kString2, ksn},
                                              {kBool, !epb.empty()},
                                              {kDict, Dictionary{{"epb", epb}, {"ksn", ksn}}}});
}
// Has the shape of the encrypted PIN result, except that the inner dictionary names the payload
// "encData". An empty payload gives kBool false whatever the KSN holds.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) {
  route("onZodEzire0ReturnEncryptDataResult", {{kString1, data},
                                               {kString2, ksn},
                                               {kBool, !data.empty()},
                                               {kDict, Dictionary{{"encData", data}, {"ksn", ksn}}}});
}
// Has no row in kRoutes: the answer carries no tag, so the shared helper has to add it before the
// handler can be called.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnReadTerminalSettingResult(unsigned result, const std::string& v) {
  PS_onReturnReadTerminalSettingResult_OldProtocol(result, v);
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnUpdateTerminalSettingResult(unsigned result) {
  route("onZodEzire0ReturnUpdateTerminalSettingResult", {{kEnum, result}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0RequestVerifyID(const std::string& data) {
  route("onZodEzire0RequestVerifyID", {{kString1, data}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnVirarExchangeApduResult(const std::string& apdu) {
  route("onZodEzire0ReturnVirarExchangeApduResult", {{kString1, apdu}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnVirarBatchExchangeApduResult(const Dictionary& d) {
  route("onZodEzire0ReturnVirarBatchExchangeApduResult", {{kDict, d}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnCAPKList(const Array& list) {
  route("onZodEzire0ReturnCAPKList", {{kArray, list}});
}
// The shared pointer is wrapped explicitly, so the dictionary holds the object itself. This route
// is delayed, and the wrapper is what carries the key to the handler after this call has returned.
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) {
  route("onZodEzire0ReturnCAPKDetail", {{kObject, Value(capk)}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnCAPKLocation(const std::string& location) {
  route("onZodEzire0ReturnCAPKLocation", {{kString1, location}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnUpdateCAPKResult(bool ok) {
  route("onZodEzire0ReturnUpdateCAPKResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEmvReportList(const Dictionary& list) {
  route("onZodEzire0ReturnEmvReportList", {{kDict, list}});
}
void ZazEvezov3_LegacyCallbacks::onZodEzire0ReturnEmvReport(const std::string& tlv) {
  route("onZodEzire0ReturnEmvReport", {{kString1, tlv}});
}

// ---------------------------------------------------------------------------------------------------------------
// Third generation

void ZazEvezov3_LegacyCallbacks::onDadiDar0BatteryLow(unsigned s) { route("onDadiDar0BatteryLow", {{kEnum, s}}); }

// Chooses the receiver from a marker left in the shared scratch data when the request was made,
// since the report itself does not say who asked for it.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnDeviceInfo(const Dictionary& info) {
  // Device information an over-the-air update asked for goes to the update object, not to the application.
  bool isForOta = false;
  // The scratch data is touched only on the controller's owner. The block captures isForOta by
  // reference and the code below reads it at once, so this must be the waiting call: a posted
  // block would run too late and write to a dead local.
  controller_.runOnOwnerAndWait([&] {
    auto& scratch = ZazEvezov3_CmdTempData::sharedInstance();
    // Leaves only the block, not the method, and leaves the marker as it is: a request of another
    // type is not consumed here.
    if (scratch.currDeviceInfoType != kDeviceInfoType_Ota) return;
    // The marker is cleared in the same block that tests it, so one update request claims exactly
    // one report. With the marker at 4, the first report goes to the update object, and the next
    // finds 0 and goes to the application.
    scratch.currDeviceInfoType = 0;
    isForOta = true;
  });
  if (!isForOta) {
    route("onDadiDar0ReturnDeviceInfo", {{kDict, info}});
    return;
  }
  // The hooks may be absent, in which case the report ends here: it was meant for the update and
  // is not passed to the application instead. The call is made outside the owner block, so the
  // owner is not held up by it.
  if (auto hooks = controller_.bridgeHooks()) {
    (void)hooks->receiveOTAResponse({{"deviceInfoDict", info}, {"isTlvCommandFormat", false}});
  }
}

// The result code is always sent, but card data only when the reader supplied it, so the handler
// must allow for a wrapper without kDict.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnCheckCardResult(unsigned result,
                                                                 const std::optional<Dictionary>& card) {
  Dictionary w{{kEnum, result}};
  putIfPresent(w, kDict, card);
  route("onDadiDar0ReturnCheckCardResult", std::move(w));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnCancelCheckCardResult(bool ok) {
  route("onDadiDar0ReturnCancelCheckCardResult", {{kBool, ok}});
}
// With no data the handler still runs, on an empty wrapper; the callback is never swallowed for
// want of its argument.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnBatchData(const OptionalText& tlv) {
  Dictionary w;
  putIfPresent(w, kString1, tlv);
  route("onDadiDar0ReturnBatchData", std::move(w));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnTransactionResult(unsigned result,
                                                                   const std::optional<Dictionary>& data) {
  Dictionary w{{kEnum, result}};
  putIfPresent(w, kDict, data);
  route("onDadiDar0ReturnTransactionResult", std::move(w));
}
// Flat and named copies are filled side by side from the same optionals, so a missing value is
// missing from both. There is no kBool here: the outcome is told by the result code under kEnum.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnPinEntryResult(unsigned result, const OptionalText& epb,
                                                                const OptionalText& ksn) {
  Dictionary w{{kEnum, result}};
  Dictionary inner;
  putIfPresent(w, kString1, epb);
  putIfPresent(inner, "epb", epb);
  putIfPresent(w, kString2, ksn);
  putIfPresent(inner, "ksn", ksn);
  // Set even when both values are absent, so kDict is always there and may be an empty dictionary.
  // The move comes after the last putIfPresent on inner, since nothing may be added to it through
  // this name afterwards.
  w[kDict] = std::move(inner);
  route("onDadiDar0ReturnPinEntryResult", std::move(w));
}

// One reader answer serves two requests. The command sent decides which: a card-number request
// gets just the number, any other gets the full TLV text unchanged.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnEmvCardDataResult(const std::string& tlv) {
  bool isCardNumberRequest = false;
  // Reads the command record on the owner and waits, because the flag is captured by reference and
  // decides the branch right below. A missing flag counts as false, so an ordinary card-data
  // request need not set it.
  controller_.runOnOwnerAndWait([&] {
    isCardNumberRequest =
        platform::boolFor(ZazEvezov3_CmdTempData::sharedInstance().outCmdDictionary, kIsGetEmvCardNumber)
            .value_or(false);
  });
  if (!isCardNumberRequest) {
    route("onDadiDar0ReturnEmvCardDataResult", nonEmptyText(tlv));
    return;
  }
  // The old reader answers a card-number request with its card data; the PAN is tag C4, padded with a trailing
  // F to whole bytes (EMV Book 3, 5A: compressed numeric).
  const Dictionary tags = CH3_TlvCodec::convertTlvHexStringToDict(tlv);
  // Without a C4 tag the number becomes empty, and nonEmptyText then reports kBool false, so the
  // application hears of a failed request instead of waiting.
  std::string number = platform::stringFor(tags, "C4").value_or("");
  // An odd count of digits needs one filler: "123456789012345F" becomes the 15 digits
  // "123456789012345", while an even number such as "1234567890123456" is left alone. Only one F
  // is removed, and the size test keeps a lone character from being stripped to nothing.
  if (number.size() >= 2 && number.back() == 'F') number.pop_back();
  // Calls the handler by name because kRoutes has a card-number row only for the first-generation
  // callback; this reaches the same handler, also without delay.
  controller_.performHandler("PS_onReturnEmvCardNumber:", nonEmptyText(number));
}

// An absent list and an empty list stay distinct: the first leaves out kArray, the second sends it
// with no entries. The handler runs late here, unlike for the first-generation callback.
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestSelectApplication(const std::optional<Array>& apps) {
  Dictionary w;
  putIfPresent(w, kArray, apps);
  route("onDadiDar0RequestSelectApplication", std::move(w));
}
// The fixed value tells the shared handler that the PIN is typed on the reader, something the
// callback's empty argument list cannot say.
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestPinEntry() {
  route("onDadiDar0RequestPinEntry", {{kEnum, kPinEntry_FromReaderKeypad}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestCheckServerConnectivity() {
  route("onDadiDar0RequestCheckServerConnectivity", {});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestOnlineProcess(const OptionalText& tlv) {
  Dictionary w;
  putIfPresent(w, kString1, tlv);
  route("onDadiDar0RequestOnlineProcess", std::move(w));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestTerminalTime() { route("onDadiDar0RequestTerminalTime", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestFinalConfirm() { route("onDadiDar0RequestFinalConfirm", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestDisplayText(unsigned m) {
  route("onDadiDar0RequestDisplayText", {{kEnum, m}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestClearDisplay() { route("onDadiDar0RequestClearDisplay", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0WaitingForCard(unsigned mode) {
  route("onDadiDar0WaitingForCard", {{kEnum, mode}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestConfirmAmount() { route("onDadiDar0RequestConfirmAmount", {}); }
// As in the first generation, errors bypass the table and its delay.
void ZazEvezov3_LegacyCallbacks::onDadiDar0Error(unsigned type, const std::string& message) {
  controller_.TriggerCallback_onError(static_cast<int>(type), message);
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0Interrupted() { route("onDadiDar0Interrupted", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnReversalData(const OptionalText& tlv) {
  Dictionary w;
  putIfPresent(w, kString1, tlv);
  route("onDadiDar0ReturnReversalData", std::move(w));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0DevicePlugged() { route("onDadiDar0DevicePlugged", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0DeviceUnplugged() { route("onDadiDar0DeviceUnplugged", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0NoDeviceDetected() { route("onDadiDar0NoDeviceDetected", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv2Connected() { route("onDadiDar0BTv2Connected", {}); }
// The whole list is passed on as reported; nothing is merged with an earlier one here. If the
// reader gives no list, the handler runs without kArray.
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv4DeviceListRefresh(const std::optional<Array>& devices) {
  Dictionary w;
  putIfPresent(w, kArray, devices);
  route("onDadiDar0BTv4DeviceListRefresh", std::move(w));
}
// The peripheral is fetched now, while the route is delayed, so the handler sees the one connected
// when the callback came in, even if the connection changes during the delay.
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv4Connected(const std::shared_ptr<platform::ble::Peripheral>&) {
  // The peripheral reported is the one the channel layer holds, whatever the legacy controller passed.
  route("onDadiDar0BTv4Connected", {{kObject, peripheralValue(controller_.channel().getConnectedPeripheral())}});
}
// Goes straight to the controller's own disconnect method instead of through route(), so it runs
// without the delay that onDadiDar0BTv4Connected has. The last argument names the callback it came
// from.
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv4Disconnected() {
  controller_.PS_onBTv4Disconnected({}, true, "onDadiDar0BTv4Disconnected");
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv4ScanTimeout() { route("onDadiDar0BTv4ScanTimeout", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0BTv4ConnectTimeout() { route("onDadiDar0BTv4ConnectTimeout", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestEnableBluetoothInSettings() {
  route("onDadiDar0RequestEnableBluetoothInSettings", {});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0UsbConnected() { route("onDadiDar0UsbConnected", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestSetAmount() { route("onDadiDar0RequestSetAmount", {}); }
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnAmountConfirmResult(bool ok) {
  route("onDadiDar0ReturnAmountConfirmResult", {{kBool, ok}});
}
// Works on a copy because the reader's dictionary is read-only here. Its other fields are kept,
// and the two fields set below replace any values of the same name.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnAmount(const Dictionary& amountDict) {
  Dictionary amount = amountDict;
  // The exponent says how many decimal places the amount has and is derived from the currency
  // code. If the code is missing, an empty string is looked up, so the field is filled in that
  // case too.
  amount["currencyExponent"] =
      ZazEvezov3_Amount::getNumberOfExponentByCodeString(platform::stringFor(amountDict, "currencyCode").value_or(""));
  // The old reader takes no tips: the field is always there and always empty.
  amount["tipsAmount"] = "";
  route("onDadiDar0ReturnAmount", {{kDict, std::move(amount)}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnEnableInputAmountResult(bool ok) {
  route("onDadiDar0ReturnEnableInputAmountResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnDisableInputAmountResult(bool ok) {
  route("onDadiDar0ReturnDisableInputAmountResult", {{kBool, ok}});
}
// The number goes in only when the reader supplied one; the result code is what tells the handler
// how the entry ended.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnPhoneNumber(unsigned result, const OptionalText& phone) {
  Dictionary w{{kEnum, result}};
  putIfPresent(w, kString1, phone);
  route("onDadiDar0ReturnPhoneNumber", std::move(w));
}
// Treats absence in two ways: the flat keys are left out, while the inner dictionary always has
// both "encData" and "ksn", empty if need be. Code reading kDict may therefore rely on the names,
// and code reading the flat keys may not.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnEncryptDataResult(const OptionalText& data, const OptionalText& ksn) {
  Dictionary w;
  putIfPresent(w, kString1, data);
  putIfPresent(w, kString2, ksn);
  // Presence is tested first because reading an empty optional would be undefined. Absent data and
  // empty data both count as failure.
  w[kBool] = data.has_value() && !data->empty();
  w[kDict] = Dictionary{{"encData", data.value_or("")}, {"ksn", ksn.value_or("")}};
  route("onDadiDar0ReturnEncryptDataResult", std::move(w));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnReadTerminalSettingResult(unsigned result, const std::string& v) {
  PS_onReturnReadTerminalSettingResult_OldProtocol(result, v);
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnUpdateTerminalSettingResult(unsigned result) {
  route("onDadiDar0ReturnUpdateTerminalSettingResult", {{kEnum, result}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0RequestVerifyID(const OptionalText& data) {
  Dictionary w;
  putIfPresent(w, kString1, data);
  route("onDadiDar0RequestVerifyID", std::move(w));
}
// The reader's dictionary is itself the wrapper, not an entry under kDict, so the handler reads
// the reader's own key names. Nesting it like the other dictionaries would hide them from the
// handler.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnInjectSessionKeyResult(const Dictionary& result) {
  route("onDadiDar0ReturnInjectSessionKeyResult", result);
}
// Has no row in kRoutes and no handler: the raw bytes go to the update hooks, marked as not being
// in TLV command format. Without hooks the data is dropped.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnOtaResult(const platform::Bytes& otaData) {
  // Update results belong to the update object: the reader's answer as it came.
  if (auto hooks = controller_.bridgeHooks()) {
    (void)hooks->receiveOTAResponse({{"otaData_PP0", otaData}, {"isTlvCommandFormat", false}});
  }
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnPowerOnIccResult(bool ok, const std::string& ksn,
                                                                  const std::string& atr, int atrLength) {
  route("onDadiDar0ReturnPowerOnIccResult", powerOnWrapper(ok, ksn, atr, atrLength));
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnPowerOffIccResult(bool ok) {
  route("onDadiDar0ReturnPowerOffIccResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnApduResult(bool ok, const std::string& apdu, int length) {
  route("onDadiDar0ReturnApduResult", apduWrapper(ok, apdu, length));
}
// Shares the route of the unpadded answer; kEnum 6 and the missing kInt are what set the two apart
// for the handler.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {
  route("onDadiDar0ReturnApduResult", apduWrapper(ok, apdu, std::nullopt));
}
// Like the session key result, the dictionary is passed on as the wrapper itself, under the keys
// the reader used.
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnKeyExchangeResult(const Dictionary& result) {
  route("onDadiDar0ReturnKeyExchangeResult", result);
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnCAPKList(const Array& list) {
  route("onDadiDar0ReturnCAPKList", {{kArray, list}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) {
  route("onDadiDar0ReturnCAPKDetail", {{kObject, Value(capk)}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnCAPKLocation(const std::string& location) {
  route("onDadiDar0ReturnCAPKLocation", {{kString1, location}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnUpdateCAPKResult(bool ok) {
  route("onDadiDar0ReturnUpdateCAPKResult", {{kBool, ok}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnEmvReportList(const Dictionary& list) {
  route("onDadiDar0ReturnEmvReportList", {{kDict, list}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnEmvReport(const std::string& tlv) {
  route("onDadiDar0ReturnEmvReport", {{kString1, tlv}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0SessionInitialized() { route("onDadiDar0SessionInitialized", {}); }
// Despite its name this does not take the path of onDadiDar0Error: the dictionary becomes the
// wrapper as it is and goes to a handler of its own, after the delay.
void ZazEvezov3_LegacyCallbacks::onDadiDar0SessionError(const Dictionary& error) {
  route("onDadiDar0SessionError", error);
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnVirarExchangeApduResult(const std::string& apdu) {
  route("onDadiDar0ReturnVirarExchangeApduResult", {{kString1, apdu}});
}
void ZazEvezov3_LegacyCallbacks::onDadiDar0ReturnVirarBatchExchangeApduResult(const Dictionary& d) {
  route("onDadiDar0ReturnVirarBatchExchangeApduResult", {{kDict, d}});
}

// Serves both generations, which report only a result code and a value. It pairs them with the tag
// that was asked for and passes on a dictionary with that single entry.
void ZazEvezov3_LegacyCallbacks::PS_onReturnReadTerminalSettingResult_OldProtocol(unsigned result,
                                                                                   const std::string& tagValue) {
  std::string tag;
  // The tag comes from the stored input of the request, so it must still be the one this answer
  // belongs to when the answer arrives. It is read on the owner, and the waiting call makes sure
  // it is filled in before it is used below.
  controller_.runOnOwnerAndWait([&] { tag = ZazEvezov3_InputOption::sharedInstance().readTerminalSetting_inputTag; });
  // The type of the entry tells success from failure: text is the setting's value, a number is the
  // reader's code. For tag "9F1A", result 217 with "0840" gives {"9F1A": "0840"}, while result 218
  // gives {"9F1A": 218} and the text is ignored.
  const Value value = result == kReadTerminalSetting_Success ? Value(tagValue) : Value(result);
  controller_.performHandler("PS_onReturnReadTerminalSettingResult:", {{kDict, Dictionary{{tag, value}}}});
}

}  // namespace drennik
