// The dispatcher: every event of the protocol controllers reaches the facade as one generic callback carrying a
// wrapper dictionary. The callback name picks one row of the table below; the row says which delegate methods
// receive which of the wrapper's values and what the debug line shows. Delegate calls run on the main queue, in
// the order the events were raised, each only when the delegate (read when the call runs) implements it.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using M = HVDelegateMethod;
using D = HVDeviceControllerDelegate;

// Removed wherever it occurs in the callback name, not just at the front, because
// removeCallbackNamePrefix uses replaceAll.
constexpr std::string_view kHandlerPrefix = "PS_";
// Holds the event's object: the connected device in the connection rows, the CAPK in
// onReturnCAPKDetail.
constexpr std::string_view kWrapper_NSObject = "kZazEvezov3_Wrapper_NSObject";
// Its presence in the wrapper, not its content, makes pickScanResults choose the two-array scan
// result.
constexpr std::string_view kWrapper_ArrayData2 = "kZazEvezov3_Wrapper_ArrayData2";
constexpr std::string_view kKey_FirmwareVersion = "firmwareVersion";
constexpr std::string_view kGlobalEnumPrefix = "ZazEvezov3_GlobalEnum_";
// This is also the beginning of kGlobalEnumPrefix, so the longer prefix has to be replaced first;
// see rewriteErrorMessage.
constexpr std::string_view kControllerName = "ZazEvezov";
constexpr std::string_view kFacadeName = "HVDevice";
// The secure-PIN library's "device busy" code, reported as the reader's own busy error.
constexpr int64_t kSPoCDeviceBusy = 9771000;
// Takes the place of whatever text came with the busy code, so the delegate and the debug line
// both show this message.
constexpr std::string_view kSPoCDeviceBusyMessage = "Device Busy. (SPoC)";
// Kept as an int because Args::E is an int; the row casts it back to HVDeviceErrorType when it
// delivers.
constexpr int kErrorType_DeviceBusy = static_cast<int>(HVDeviceErrorType::DeviceBusy);
constexpr int kCheckCardMode_SwipeOrInsert = static_cast<int>(HVDeviceCheckCardMode::CheckCardMode_SwipeOrInsert);

// What a block reads, derived once per wrapper.
struct Args {
  // Kept whole because some rows must tell a missing value from an empty one, which the derived
  // fields below cannot do.
  Dictionary W;        // the wrapper as received
  // This is the key into the row table, and it is also handed to the enum conversion, so it must
  // be set before E and settings are derived.
  std::string N;       // callback name without its handler prefix and arguments
  std::string S, S2;   // StringData1 and StringData2 ("" when missing)
  // For onSPoCError this starts as the library's raw code instead of a converted value. The -1 for
  // a missing value is passed on to the delegate unless a special row replaces it.
  int E = -1;          // EnumValue1 as a facade value (-1 when missing)
  bool flag = false;   // BoolStatus1
  int int1 = 0;        // IntValue1
  Dictionary dict;     // DictData (empty when missing)
  Array array;         // ArrayData1 (empty when missing)
  // Filled only for rows whose Settings is not None, and empty otherwise.
  Dictionary settings; // DictData with its values converted, for the settings results
  // A disconnection's stamp: the connection it ends (none when the wrapper carries no stamp).
  std::optional<int64_t> ofConnection;
};

using Deliver = void (*)(D&, const Args&);
// One delegate method of a row. `method` is what the delegate is asked about through implements(),
// `deliver` makes the actual call. The two are separate because overloads share one C++ name but
// have a selector each.
struct Call {
  M method = M::count_;
  // Null marks an unused slot. The dispatcher skips it or stops there, so a row's calls must be
  // filled from the front.
  Deliver deliver = nullptr;
};

// The values a debug line shows, in placeholder order after the header.
enum class Shown : uint8_t { Flag, S, S2, E, Int1, Dict, DictAsIs, Settings, Array, ArrayAsIs, Object, ApiVersion, Firmware };
// Block prints on the main queue just ahead of the row's calls; BeforeSubmit prints on the thread
// that raised the event, before anything is queued.
enum class LineAt : uint8_t { Block, BeforeSubmit, BlockWhenImplemented };
// Describes a debug line without building it, so the text is put together only if debug logging is
// on when the line is due.
struct Line {
  // Null means that the row has no line of its own. The first placeholder belongs to the header,
  // so a format has one placeholder more than `count`.
  const char* format = nullptr;  // "%@" / "%d" placeholders: the header, then `shown`
  std::array<Shown, 3> shown{};
  uint8_t count = 0;
  LineAt at = LineAt::Block;
  // Lets a line appear under the delegate method's name when that differs from the callback's, as
  // with onAudioPlugged and onAudioDevicePlugged.
  std::string_view headerName;  // the callback name when empty
  // Turns E into a readable name under "%@". When it is null, or under "%d", the number is
  // printed.
  std::string (*enumName)(int) = nullptr;
};

// How the settings results convert their dictionary.
enum class Settings : uint8_t { None, AllWhenFailed, NumbersOnly };

// Declared ahead because Special takes and returns rows while Row itself holds a Special.
struct Row;
using Special = const Row* (*)(HVDeviceController&, const Row&, Args&);

// One entry of the dispatch table. Rows are filled with designated initializers, so a new field
// must be named in the entries in the same order as it is declared here.
struct Row {
  // The callback name as removeCallbackNamePrefix leaves it: no handler prefix, and nothing from
  // the first colon on.
  std::string_view name;
  // Calls are checked separately, so a delegate that implements two of a row's methods receives
  // both, in this order.
  std::array<Call, 3> calls{};
  // Used by rows that deliver in a single block; a blockPerCall row puts its Block lines in
  // callLines instead.
  Line line{};
  // Anything but None makes the dispatcher fill Args::settings before the special step and the
  // delivery.
  Settings settings = Settings::None;
  // Steps of a special row before delivery; answers the row to deliver, or nullptr when it is done.
  Special special = nullptr;
  // Each call is a block of its own, with its own line (printed only when it is implemented).
  bool blockPerCall = false;
  // Indexed in step with `calls`, so a blockPerCall row may have at most two calls although
  // `calls` has room for three.
  std::array<Line, 2> callLines{};
};

// ---- lines -------------------------------------------------------------------------------------------------

template <typename... S>
constexpr Line line(const char* format, S... shown) {
  Line l;
  l.format = format;
  // The array has three places, so passing a fourth value fails to compile. Unused places hold the
  // zero enumerator, and `count` keeps them from being read.
  l.shown = {shown...};
  l.count = sizeof...(S);
  return l;
}
constexpr Line withEnum(Line l, std::string (*name)(int)) {
  // Applies to each Shown::E in the line. The line is taken and returned by value, so a shared one
  // such as kHeaderOnly stays unchanged.
  l.enumName = name;
  return l;
}
constexpr Line before(Line l, std::string_view header = {}) {
  // Moves the line to the thread that raised the event. It then prints whether or not the delegate
  // implements the method, and ahead of the queued block.
  l.at = LineAt::BeforeSubmit;
  l.headerName = header;
  return l;
}
constexpr Line headed(Line l, std::string_view header) {
  // Changes the name in the header alone; the row is still found under its callback name.
  l.headerName = header;
  return l;
}

// The text a placeholder shows: `asObject` for "%@", `asNumber` for "%d".
struct Text {
  // Both forms are made up front and printLine takes the one its placeholder asks for. For S and
  // S2 only asObject goes through HVLogRedaction, so string values belong under "%@".
  std::string asObject, asNumber;
};

// The word before ": %@" names the value, so card data under it is masked ("cardNumber", "tlv", "cardData").
std::string labelBefore(std::string_view format, size_t at) {
  // `at` is the position of the '%'. In "%@ - isSuccess: %d, tlv: %@" the last placeholder is at
  // 25, the nearest colon before it at 23 and the separator before that at 19, so characters 20 to
  // 22 give "tlv".
  const size_t colon = format.rfind(':', at);
  // Without a label the value is handed to the redaction under an empty name.
  if (colon == std::string_view::npos) return "";
  // Space, comma and hyphen end the search backwards, so a label must be a single word. Renaming a
  // label in a format changes what HVLogRedaction is told about the value.
  size_t start = format.find_last_of(" ,-", colon);
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(format.substr(start, colon - start));
}

// Produces the text for one value. `label` is the word in front of the placeholder and steers the
// masking; `facade` is needed only for the API version.
Text shownText(const Line& l, Shown s, const Args& a, const std::string& label, const HVDeviceController& facade) {
  // Whole objects have no number form, so a "%d" placeholder for one of them would print nothing.
  auto object = [&](const Value& v) { return Text{HVLogRedaction::valueText(label, v), ""}; };
  switch (s) {
    case Shown::Flag:
      // The same flag reads "YES" under "%@" and "1" under "%d"; the table uses both styles.
      return {a.flag ? "YES" : "NO", a.flag ? "1" : "0"};
    case Shown::S:
      return {HVLogRedaction::valueText(label, a.S), a.S};
    case Shown::S2:
      return {HVLogRedaction::valueText(label, a.S2), a.S2};
    case Shown::E:
      // With an enumName, "%@" shows the name and "%d" still shows the number, so
      // onReturnPinEntryResult, which has no enumName, prints digits.
      return {l.enumName != nullptr ? l.enumName(a.E) : std::to_string(a.E), std::to_string(a.E)};
    case Shown::Int1:
      return {std::to_string(a.int1), std::to_string(a.int1)};
    case Shown::Dict:
      return object(a.dict);
    case Shown::DictAsIs: {
      // Looks in the wrapper instead of a.dict, because a.dict is empty both for a missing and for
      // an empty dictionary, while here a missing one shows as "(null)".
      const Value* v = platform::lookup(a.W, zaz3::kWrapper_DictData);
      return v != nullptr ? object(*v) : Text{"(null)", "0"};
    }
    case Shown::Settings:
      // Shows the dictionary after conversion, which is the one the delegate receives, not the raw
      // DictData.
      return object(a.settings);
    case Shown::Array:
      return object(a.array);
    case Shown::ArrayAsIs: {
      // As with DictAsIs, a missing array shows as "(null)" although the delegate may be given an
      // empty one.
      const Value* v = platform::lookup(a.W, zaz3::kWrapper_ArrayData1);
      return v != nullptr ? object(*v) : Text{"(null)", "0"};
    }
    case Shown::Object: {
      const Value* v = platform::lookup(a.W, kWrapper_NSObject);
      return v != nullptr ? object(*v) : Text{"(null)", "0"};
    }
    case Shown::ApiVersion:
      return {facade.getApiVersion(), facade.getApiVersion()};
    case Shown::Firmware: {
      // Read from the top level of the wrapper, not from DictData. A missing version prints as
      // empty text.
      const std::string fw = platform::stringFor(a.W, kKey_FirmwareVersion).value_or("");
      return {fw, fw};
    }
  }
  // Reached only by a value outside the enumeration; it prints as nothing.
  return {};
}

// Builds the line in one pass over the format: the header stands in for the first placeholder,
// then literal text and values alternate. With flag set and a tlv, "%@ - isSuccess: %d, tlv: %@"
// becomes the header, " - isSuccess: 1", ", tlv: " and the masked value.
void printLine(const HVDeviceController& facade, const Line& l, const Args& a) {
  const std::string_view format = l.format;
  std::string out = facade.getDebugLogHeaderString_Callback(l.headerName.empty() ? std::string_view(a.N) : l.headerName);
  size_t next = 0;
  // Starts at -1 so that, once the header's placeholder has moved it to 0, it indexes `shown`
  // directly.
  int filled = -1;  // the first placeholder is the header
  // The bound leaves room to read the character after i, so a lone '%' at the end is kept as
  // ordinary text.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%' || (format[i + 1] != '@' && format[i + 1] != 'd')) continue;
    // The header is already in `out`, so the first placeholder adds nothing. Text in front of it
    // would be lost, which is why formats begin with "%@".
    if (filled >= 0) {
      out += format.substr(next, i - next);
      // A placeholder without a matching value prints as nothing and does not read beyond the
      // values given.
      if (filled < l.count) {
        const Text t = shownText(l, l.shown[static_cast<size_t>(filled)], a, labelBefore(format, i), facade);
        out += format[i + 1] == '@' ? t.asObject : t.asNumber;
      }
    }
    ++filled;
    // Literal text resumes after the two characters of the placeholder, and the extra step of i
    // keeps its second character from being examined again.
    next = i + 2;
    ++i;
  }
  // Adds what follows the last placeholder. For a header-only format this is empty.
  out += format.substr(next);
  platform::Console::log(out);
}

// ---- calls -------------------------------------------------------------------------------------------------

#define HV_CALL(m, ...) \
  Call { M::m, [](D& d, [[maybe_unused]] const Args& a) { d.m(__VA_ARGS__); } }
// For overloads: `m` is the C++ method called, `selector` the HVDelegateMethod checked first. The
// arguments are written in terms of `a` and are evaluated when the call runs on the main queue,
// not when the table is built.
#define HV_CALL_AS(m, selector, ...) \
  Call { M::selector, [](D& d, [[maybe_unused]] const Args& a) { d.m(__VA_ARGS__); } }

template <typename E>
E as(int value) {
  // A plain cast without a range check, so a missing enumeration reaches the delegate as -1 in the
  // enum's type.
  return static_cast<E>(value);
}

// Gives the delegate nullopt when DictData is missing, where a.dict would be an empty dictionary.
// onReturnAmount and onReturnApduResult depend on the difference.
std::optional<Dictionary> dictAsIs(const Args& a) {
  if (const Dictionary* d = platform::dictionaryFor(a.W, zaz3::kWrapper_DictData)) return *d;
  return std::nullopt;
}
// Lets onReturnControlLEDResult pass "no message" as nullopt; its debug line uses a.S and shows
// empty text in that case.
std::optional<std::string> stringAsIs(const Args& a) { return platform::stringFor(a.W, zaz3::kWrapper_StringData1); }
// Hands over a value in whatever type it arrived, or a default Value when the key is missing.
Value valueAsIs(const Args& a, std::string_view key) {
  const Value* v = platform::lookup(a.W, key);
  return v != nullptr ? *v : Value();
}
// A missing key, or a value that is not an array, becomes an empty array, so the scan and
// application lists need no null case.
Array arrayAt(const Args& a, std::string_view key) {
  const Array* v = platform::arrayFor(a.W, key);
  return v != nullptr ? *v : Array{};
}

// ---- special rows ------------------------------------------------------------------------------------------

const Row* answerServerConnectivity(HVDeviceController&, const Row&, Args&) {
  // Answered at once, on the controller's thread: the reader is waiting for it.
  HVDeviceController::sharedController().sendServerConnectivity(true);
  // Ends the dispatch here. The row has no calls, so nothing goes to the main queue.
  return nullptr;
}

// The busy code is turned into an ordinary onError delivery. Any other code goes straight to
// HVDeviceTC_onSPoCError on the current thread, and the dispatcher queues nothing for it.
const Row* routeSPoCError(HVDeviceController& facade, const Row& row, Args& a) {
  // Read again from the wrapper in its full 64 bits, because a.E holds the code already narrowed
  // to int.
  const int64_t raw = platform::integerFor(a.W, zaz3::kWrapper_EnumValue1).value_or(-1);
  if (raw == kSPoCDeviceBusy) {
    // E and S are overwritten before the block is queued, so the row's line and its onError call
    // both show the reader's busy error.
    a.E = kErrorType_DeviceBusy;
    a.S = kSPoCDeviceBusyMessage;
    return &row;
  }
  facade.HVDeviceTC_onSPoCError(HVDeviceController::convertToSPoCErrorEnum(raw), a.S);
  return nullptr;
}

// `from` must not be empty, or the search would match at every position without end. The search
// resumes after the inserted text, so a replacement that contains `from` is not replaced again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

const Row* rewriteErrorMessage(HVDeviceController&, const Row& row, Args& a) {
  // Must come before the controller name is replaced. "ZazEvezov3_GlobalEnum_Timeout" becomes
  // "Timeout"; in the other order it would turn into "HVDevice3_GlobalEnum_Timeout" and the prefix
  // would no longer match.
  replaceAll(a.S, kGlobalEnumPrefix, "");
  replaceAll(a.S, kControllerName, kFacadeName);
  return &row;
}

const Row* defaultCheckCardMode(HVDeviceController&, const Row& row, Args& a) {
  // Tests the wrapper, not a.E for -1, so a mode that was sent keeps its converted value and the
  // default fills in only for a missing one.
  if (platform::lookup(a.W, zaz3::kWrapper_EnumValue1) == nullptr) a.E = kCheckCardMode_SwipeOrInsert;
  return &row;
}

const Row* rearmDisconnection(HVDeviceController&, const Row& row, Args&) {
  // Opens the gate that the previous disconnection closed. It happens on this thread before the
  // delivery is queued, so a disconnection raised right after the connection is not held back by
  // the old state.
  ZazEvezov3_ConnectionManagement::shared().setIsAllowToTriggerOnBTDisconnected(true);
  return &row;
}

// pickScanResults needs the addresses of these two rows before they are defined, and a const
// object can be declared without its initializer only with extern.
extern const Row kRow_ScanResultsWithRssi;
extern const Row kRow_ScanResults;
const Row* pickScanResults(HVDeviceController&, const Row&, Args& a) {
  // The row returned replaces the table's entry for the line and the calls. Its own `special` is
  // not consulted, since the dispatcher runs that step once.
  return platform::lookup(a.W, kWrapper_ArrayData2) != nullptr ? &kRow_ScanResultsWithRssi : &kRow_ScanResults;
}

// Has no line, and onBTDeviceListRefresh is listed in ownLineNames, so a scan result with a second
// array leaves no debug line.
const Row kRow_ScanResultsWithRssi{
    .name = "onBTDeviceListRefresh",
    .calls = {HV_CALL_AS(onBTReturnScanResults, onBTReturnScanResults_rssi, arrayAt(a, zaz3::kWrapper_ArrayData1),
                         arrayAt(a, kWrapper_ArrayData2))}};
// Its line carries the delegate method's name. A wrapper without ArrayData1 prints "(null)" while
// the delegate gets an empty array.
const Row kRow_ScanResults{
    .name = "onBTDeviceListRefresh",
    .calls = {HV_CALL(onBTReturnScanResults, arrayAt(a, zaz3::kWrapper_ArrayData1))},
    .line = headed(line("%@ - foundDevices: %@", Shown::ArrayAsIs), "onBTReturnScanResults")};

// ---- the table -----------------------------------------------------------------------------------------------

const Line kHeaderOnly = line("%@");

// To add an event, give the row the bare callback name. If it has a line of its own, add the name
// to ownLineNames too, or the plain line is printed as well. Position in the table does not
// matter, but a name must occur once.
const Row kRows[] = {
    // No arguments.
    {.name = "onPowerButtonPressed", .calls = {HV_CALL(onPowerButtonPressed)}},
    {.name = "onDeviceReset", .calls = {HV_CALL(onDeviceReset)}},
    {.name = "onPowerDown", .calls = {HV_CALL(onPowerDown)}},
    {.name = "onEnterStandbyMode", .calls = {HV_CALL(onEnterStandbyMode)}},
    {.name = "onRequestClearDisplay", .calls = {HV_CALL(onRequestClearDisplay)}},
    {.name = "onRequestTerminalTime", .calls = {HV_CALL(onRequestTerminalTime)}},
    {.name = "onRequestSetAmount", .calls = {HV_CALL(onRequestSetAmount)}},
    {.name = "onRequestFinalConfirm", .calls = {HV_CALL(onRequestFinalConfirm)}},
    {.name = "onAudioInterrupted", .calls = {HV_CALL(onAudioInterrupted)}},
    {.name = "onBTScanStopped", .calls = {HV_CALL(onBTScanStopped)}},
    {.name = "onBTScanTimeout", .calls = {HV_CALL(onBTScanTimeout)}},
    {.name = "onBTConnectTimeout", .calls = {HV_CALL(onBTConnectTimeout)}},
    {.name = "onRequestEnableBluetoothInSettings", .calls = {HV_CALL(onRequestEnableBluetoothInSettings)}},
    {.name = "onUsbConnected", .calls = {HV_CALL(onUsbConnected)}},
    {.name = "onUsbDisconnected", .calls = {HV_CALL(onUsbDisconnected)}},
    {.name = "onWaitingReprintOrPrintNext", .calls = {HV_CALL(onWaitingReprintOrPrintNext)}},
    {.name = "onPrintDataEnd", .calls = {HV_CALL(onPrintDataEnd)}},
    {.name = "onPrintDataCancelled", .calls = {HV_CALL(onPrintDataCancelled)}},
    {.name = "onSessionInitialized", .calls = {HV_CALL(onSessionInitialized)}},
    {.name = "onSessionReset", .calls = {HV_CALL(onSessionReset)}},
    {.name = "onRequestPanConfirm", .calls = {HV_CALL(onRequestPanConfirm)}},
    {.name = "onDeviceDisplayingPrompt", .calls = {HV_CALL(onDeviceDisplayingPrompt)}},
    {.name = "onRequestKeypadResponse", .calls = {HV_CALL(onRequestKeypadResponse)}},
    {.name = "onSPoCRequestSetupSecureSession", .calls = {HV_CALL(onSPoCRequestSetupSecureSession)}},
    {.name = "onSPoCAttestationInProgress", .calls = {HV_CALL(onSPoCAttestationInProgress)}},
    {.name = "onSPoCSetupSecureSessionCompleted", .calls = {HV_CALL(onSPoCSetupSecureSessionCompleted)}},
    {.name = "onBTRequestPairing", .calls = {HV_CALL(onBTRequestPairing)}, .line = kHeaderOnly},
    {.name = "onBTDisconnected", .calls = {HV_CALL(onBTDisconnected)}, .line = kHeaderOnly},
    {.name = "onRequestStartEmv", .calls = {HV_CALL(onRequestStartEmv)}, .line = kHeaderOnly},
    // No arguments, under another name.
    {.name = "onAudioPlugged", .calls = {HV_CALL(onAudioDevicePlugged)}, .line = before(kHeaderOnly, "onAudioDevicePlugged")},
    {.name = "onAudioUnplugged",
     .calls = {HV_CALL(onAudioDeviceUnplugged)},
     .line = before(kHeaderOnly, "onAudioDeviceUnplugged")},
    {.name = "onAudioNoDeviceDetected",
     .calls = {HV_CALL(onNoAudioDeviceDetected)},
     .line = before(kHeaderOnly, "onNoAudioDeviceDetected")},
    {.name = "onBTv2ScanTimeout", .calls = {HV_CALL(onBTScanTimeout)}},
    {.name = "onBTv4ScanTimeout", .calls = {HV_CALL(onBTScanTimeout)}},
    {.name = "onBTv4ConnectTimeout", .calls = {HV_CALL(onBTConnectTimeout)}},
    {.name = "onBTv2Disconnected", .calls = {HV_CALL(onBTDisconnected)}},
    {.name = "onBTv4Disconnected", .calls = {HV_CALL(onBTDisconnected)}},
    // One flag.
    {.name = "onReturnAmountConfirmResult",
     .calls = {HV_CALL(onReturnAmountConfirmResult, a.flag)},
     .line = line("%@ - isConfirm: %d", Shown::Flag)},
    {.name = "onReturnCancelCheckCardResult", .calls = {HV_CALL(onReturnCancelCheckCardResult, a.flag)}},
    {.name = "onReturnPowerOffIccResult", .calls = {HV_CALL(onReturnPowerOffIccResult, a.flag)}},
    {.name = "onReturnEnableInputAmountResult",
     .calls = {HV_CALL(onReturnEnableInputAmountResult, a.flag)},
     .line = before(line("%@ - isSuccess: %@", Shown::Flag))},
    {.name = "onReturnDisableInputAmountResult",
     .calls = {HV_CALL(onReturnDisableInputAmountResult, a.flag)},
     .line = before(line("%@ - isSuccess: %@", Shown::Flag))},
    {.name = "onReturnUpdateCAPKResult",
     .calls = {HV_CALL(onReturnUpdateCAPKResult, a.flag)},
     .line = line("%@ - isSuccess: %d", Shown::Flag)},
    {.name = "onReturnRemoveCAPKResult",
     .calls = {HV_CALL(onReturnRemoveCAPKResult, a.flag)},
     .line = line("%@ - isSuccess: %d", Shown::Flag)},
    {.name = "onReturnEnableAccountSelectionResult",
     .calls = {HV_CALL(onReturnEnableAccountSelectionResult, a.flag)},
     .line = line("%@ - isSuccess: %@", Shown::Flag)},
    {.name = "onReturnDisableAccountSelectionResult",
     .calls = {HV_CALL(onReturnDisableAccountSelectionResult, a.flag)},
     .line = line("%@ - isSuccess: %@", Shown::Flag)},
    {.name = "onReturnDeviceHere", .calls = {HV_CALL(onDeviceHere, a.flag)}, .line = line("%@ - isHere: %@", Shown::Flag)},
    {.name = "onReturnIntegrityCheckResult",
     .calls = {HV_CALL(onReturnIntegrityCheckResult, a.flag)},
     .line = line("%@ - isSuccess: %d", Shown::Flag)},
    {.name = "onReturnEnableBluetoothByAudioResult", .calls = {HV_CALL(onReturnEnableBluetoothByAudioResult, a.flag)}},
    {.name = "onReturnPanConfirmResult", .calls = {HV_CALL(onReturnPanConfirmResult, a.flag)}},
    // One string.
    {.name = "onReturnFirmwareDebugMessage",
     .calls = {HV_CALL(onReturnFirmwareDebugMessage, a.S)},
     .line = line("%@ - message: %@", Shown::S)},
    {.name = "onRequestOnlineProcess", .calls = {HV_CALL(onRequestOnlineProcess, a.S)}, .line = line("%@ - tlv: %@", Shown::S)},
    {.name = "onReturnBatchData", .calls = {HV_CALL(onReturnBatchData, a.S)}, .line = line("%@ - tlv: %@", Shown::S)},
    {.name = "onReturnReversalData", .calls = {HV_CALL(onReturnReversalData, a.S)}, .line = line("%@ - tlv: %@", Shown::S)},
    {.name = "onReturnCAPKLocation",
     .calls = {HV_CALL(onReturnCAPKLocation, a.S)},
     .line = line("%@ - location: %@", Shown::S)},
    {.name = "onReturnEmvReport", .calls = {HV_CALL(onReturnEmvReport, a.S)}},
    {.name = "onRequestVerifyID", .calls = {HV_CALL(onRequestVerifyID, a.S)}},
    {.name = "onReturnEmvCardBalance", .calls = {HV_CALL(onReturnEmvCardBalance, a.S)}},
    {.name = "onReturnVirarExchangeApduResult", .calls = {HV_CALL(onReturnVirarExchangeApduResult, a.S)}},
    // One dictionary.
    {.name = "onReturnDeviceInfo",
     .calls = {HV_CALL(onReturnDeviceInfo, a.dict)},
     .line = line("%@ - deviceInfo: %@", Shown::Dict)},
    {.name = "onReturnKsn", .calls = {HV_CALL(onReturnKsn, a.dict)}},
    {.name = "onReturnEmvReportList", .calls = {HV_CALL(onReturnEmvReportList, a.dict)}},
    {.name = "onReturnVirarBatchExchangeApduResult", .calls = {HV_CALL(onReturnVirarBatchExchangeApduResult, a.dict)}},
    // One array.
    {.name = "onReturnCAPKList", .calls = {HV_CALL(onReturnCAPKList, a.array)}},
    {.name = "onReturnEmvTransactionLog", .calls = {HV_CALL(onReturnEmvTransactionLog, a.array)}},
    {.name = "onReturnEmvLoadLog", .calls = {HV_CALL(onReturnEmvLoadLog, a.array)}},
    // One enumeration.
    {.name = "onBatteryLow",
     .calls = {HV_CALL(onBatteryLow, as<HVDeviceBatteryStatus>(a.E))},
     .line = withEnum(line("%@ - batteryStatus: %@", Shown::E), HVDeviceController::getBatteryStatusString)},
    {.name = "onReturnTransactionResult",
     .calls = {HV_CALL(onReturnTransactionResult, as<HVDeviceTransactionResult>(a.E))},
     .line = withEnum(line("%@ - transactionResult: %@", Shown::E), HVDeviceController::getTransactionResultString)},
    {.name = "onRequestDisplayText",
     .calls = {HV_CALL(onRequestDisplayText, as<HVDeviceDisplayText>(a.E))},
     .line = withEnum(line("%@ - DisplayText: %@", Shown::E), HVDeviceController::getDisplayTextString)},
    {.name = "onReturnUpdateTerminalSettingResult",
     .calls = {HV_CALL(onReturnUpdateTerminalSettingResult, as<HVDeviceTerminalSettingStatus>(a.E))},
     .line = withEnum(line("%@ - TerminalSettingStatus: %@", Shown::E),
                      HVDeviceController::getTerminalSettingStatusString)},
    {.name = "onReturnPrintResult",
     .calls = {HV_CALL(onReturnPrintResult, as<HVDevicePrintResult>(a.E))},
     .line = withEnum(line("%@ - PrintResult: %@", Shown::E), HVDeviceController::getPrintResultString)},
    {.name = "onReturnDisplayPromptResult",
     .calls = {HV_CALL(onReturnDisplayPromptResult, as<HVDeviceDisplayPromptResult>(a.E))},
     .line = withEnum(line("%@ - result: %@", Shown::E), HVDeviceController::getDisplayPromptResultString)},
    // Flag and string.
    {.name = "onReturnEmvCardDataResult",
     .calls = {HV_CALL(onReturnEmvCardDataResult, a.flag, a.S)},
     .line = line("%@ - isSuccess: %d, tlv: %@", Shown::Flag, Shown::S)},
    {.name = "onReturnEmvCardNumber",
     .calls = {HV_CALL(onReturnEmvCardNumber, a.flag, a.S)},
     .line = line("%@ - isSuccess: %d, cardNumber: %@", Shown::Flag, Shown::S)},
    // Flag and dictionary.
    {.name = "onReturnEncryptPinResult",
     .calls = {HV_CALL(onReturnEncryptPinResult, a.flag, a.dict)},
     .line = line("%@ - isSuccess: %@, data: %@", Shown::Flag, Shown::Dict)},
    {.name = "onReturnEncryptDataResult",
     .calls = {HV_CALL(onReturnEncryptDataResult, a.flag, a.dict)},
     .line = line("%@ - isSuccess: %@, data: %@", Shown::Flag, Shown::Dict)},
    {.name = "onReturnKeyExchangeResult",
     .calls = {HV_CALL(onReturnKeyExchangeResult, a.flag, a.dict)},
     .line = line("%@ - isSuccess: %@, data: %@", Shown::Flag, Shown::Dict)},
    {.name = "onReturnNfcDataExchangeResult",
     .calls = {HV_CALL(onReturnNfcDataExchangeResult, a.flag, a.dict)},
     .line = line("%@ - isSuccess: %d, data: %@", Shown::Flag, Shown::Dict)},
    {.name = "onReturnInjectMasterKeyResult",
     .calls = {HV_CALL(onReturnInjectMasterKeyResult, a.flag, a.dict)},
     .line = before(line("%@ - isSuccess: %@, data: %@", Shown::Flag, Shown::Dict))},
    {.name = "onReturnDisableInjectMasterKeyResult", .calls = {HV_CALL(onReturnDisableInjectMasterKeyResult, a.flag, a.dict)}},
    // Flag and the converted settings.
    {.name = "onReturnReadGprsSettingsResult",
     .calls = {HV_CALL(onReturnReadGprsSettingsResult, a.flag, a.settings)},
     .line = line("%@ - isSuccess: %d, data: %@", Shown::Flag, Shown::Settings),
     .settings = Settings::AllWhenFailed},
    {.name = "onReturnUpdateGprsSettingsResult",
     .calls = {HV_CALL(onReturnUpdateGprsSettingsResult, a.flag, a.settings)},
     .line = line("%@ - isSuccess: %d, data: %@", Shown::Flag, Shown::Settings),
     .settings = Settings::AllWhenFailed},
    {.name = "onReturnReadWiFiSettingsResult",
     .calls = {HV_CALL(onReturnReadWiFiSettingsResult, a.flag, a.settings)},
     .line = line("%@ - isSuccess: %d, data: %@", Shown::Flag, Shown::Settings),
     .settings = Settings::AllWhenFailed},
    {.name = "onReturnUpdateWiFiSettingsResult",
     .calls = {HV_CALL(onReturnUpdateWiFiSettingsResult, a.flag, a.settings)},
     .line = line("%@ - isSuccess: %d, data: %@", Shown::Flag, Shown::Settings),
     .settings = Settings::AllWhenFailed},
    // The converted settings alone.
    {.name = "onReturnReadTerminalSettingResult",
     .calls = {HV_CALL(onReturnReadTerminalSettingResult, a.settings)},
     .line = line("%@ - data: %@", Shown::Settings),
     .settings = Settings::NumbersOnly},
    {.name = "onReturnReadAIDResult",
     .calls = {HV_CALL(onReturnReadAIDResult, a.settings)},
     .line = line("%@ - data: %@", Shown::Settings),
     .settings = Settings::NumbersOnly},
    {.name = "onReturnUpdateAIDResult",
     .calls = {HV_CALL(onReturnUpdateAIDResult, a.settings)},
     .line = line("%@ - data: %@", Shown::Settings),
     .settings = Settings::AllWhenFailed},
    // Enumeration and string.
    {.name = "onSessionError",
     .calls = {HV_CALL(onSessionError, a.E, a.S)},
     .line = line("%@ - sessionError: %d, errorMessage: %@", Shown::E, Shown::S)},
    {.name = "onReturnPhoneNumber", .calls = {HV_CALL(onReturnPhoneNumber, a.E, a.S)}},
    {.name = "onReturnMagStripeCardNumber", .calls = {HV_CALL(onReturnMagStripeCardNumber, a.E, a.S)}},
    // Enumeration and dictionary.
    {.name = "onReturnCheckCardResult",
     .calls = {HV_CALL(onReturnCheckCardResult, as<HVDeviceCheckCardResult>(a.E), a.dict)},
     .line = withEnum(line("%@ - checkCardResult: %@, cardData: %@", Shown::E, Shown::Dict),
                      HVDeviceController::getCheckCardResultString)},
    {.name = "onReturnNfcDetectCardResult",
     .calls = {HV_CALL(onReturnNfcDetectCardResult, as<HVDeviceNfcDetectCardResult>(a.E), a.dict)},
     .line = withEnum(line("%@ - nfcDetectCardResult: %@, data: %@", Shown::E, Shown::Dict),
                      HVDeviceController::getNfcDetectCardResultString)},
    {.name = "onReturnVASResult",
     .calls = {HV_CALL(onReturnVASResult, as<HVDeviceVASResult>(a.E), a.dict)},
     .line = withEnum(line("%@ - result: %@, data: %@", Shown::E, Shown::Dict), HVDeviceController::getVASResultString)},
    // Special rows.
    {.name = "onRequestCheckServerConnectivity", .special = answerServerConnectivity},
    {.name = "onSPoCError",
     .calls = {HV_CALL(onError, as<HVDeviceErrorType>(a.E), a.S)},
     .line = withEnum(line("%@ - errorType: %@, errorMessage: %@", Shown::E, Shown::S),
                      HVDeviceController::getEnumString_HVDeviceErrorType),
     .special = routeSPoCError},
    {.name = "onError",
     .calls = {HV_CALL(onError, as<HVDeviceErrorType>(a.E), a.S)},
     .line = withEnum(line("%@ - errorType: %@, errorMessage: %@", Shown::E, Shown::S),
                      HVDeviceController::getEnumString_HVDeviceErrorType),
     .special = rewriteErrorMessage},
    {.name = "onWaitingForCard",
     .calls = {HV_CALL(onWaitingForCard, as<HVDeviceCheckCardMode>(a.E))},
     .line = withEnum(line("%@ - checkCardMode: %@", Shown::E), HVDeviceController::getCheckCardModeString),
     .special = defaultCheckCardMode},
    {.name = "onRequestPinEntry", .calls = {HV_CALL(onRequestPinEntry), HV_CALL_AS(onRequestPinEntry, onRequestPinEntry_source, a.E)}},
    {.name = "onReturnPinEntryResult",
     .calls = {HV_CALL(onReturnPinEntryResult, a.E, a.dict),
               HV_CALL_AS(onReturnPinEntryResult, onReturnPinEntryResult_epb_ksn, a.E, a.S, a.S2)},
     .line = line("%@ - pinEntryResult: %d", Shown::E)},
    {.name = "onReturnAmount",
     .calls = {HV_CALL_AS(onReturnAmount, onReturnAmount_currencyCode, a.S, a.S2), HV_CALL(onReturnAmount, dictAsIs(a))},
     .blockPerCall = true,
     .callLines = {line("%@ - amount: %@, currencyCode: %@", Shown::S, Shown::S2),
                   line("%@ - returnDictionary: %@", Shown::DictAsIs)}},
    {.name = "onReturnInjectSessionKeyResult",
     .calls = {HV_CALL(onReturnInjectSessionKeyResult, a.flag),
               HV_CALL_AS(onReturnInjectSessionKeyResult, onReturnInjectSessionKeyResult_message, a.flag,
                          a.flag ? "Success" : "Failed"),
               HV_CALL_AS(onReturnInjectSessionKeyResult, onReturnInjectSessionKeyResult_data, a.flag, a.dict)},
     .line = line("%@ - isSuccess: %@, data: %@", Shown::Flag, Shown::Dict)},
    {.name = "onReturnPowerOnIccResult", .calls = {HV_CALL(onReturnPowerOnIccResult, a.flag, a.S, a.S2, a.int1)}},
    {.name = "onReturnApduResult", .calls = {HV_CALL(onReturnApduResult, a.flag, dictAsIs(a))}},
    {.name = "onReturnAccountSelectionResult",
     .calls = {HV_CALL(onReturnAccountSelectionResult, as<HVDeviceAccountSelectionResult>(a.E), a.int1)},
     .line = withEnum(line("%@ - result: %@, selectedAccountType: %d", Shown::E, Shown::Int1),
                      HVDeviceController::getAccountSelectionResultString)},
    {.name = "onRequestPrintData",
     .calls = {HV_CALL(onRequestPrintData, a.int1, a.flag)},
     .line = line("%@ - index: %d, isReprint: %d", Shown::Int1, Shown::Flag)},
    {.name = "onReturnControlLEDResult",
     .calls = {HV_CALL(onReturnControlLEDResult, a.flag, stringAsIs(a))},
     .line = line("%@ - isSuccess: %@, errorMessage: %@", Shown::Flag, Shown::S)},
    {.name = "onRequestSelectApplication",
     .calls = {HV_CALL(onRequestSelectApplication, arrayAt(a, zaz3::kWrapper_ArrayData1))},
     .line = line("%@ - applicationArray: %@", Shown::Array)},
    {.name = "onReturnCAPKDetail",
     .calls = {HV_CALL(onReturnCAPKDetail, valueAsIs(a, kWrapper_NSObject).objectAs<CAPK>())}},
    {.name = "onReturnEchoResult", .calls = {HV_CALL(onReturnEchoResult, valueAsIs(a, zaz3::kWrapper_StringData1))}},
    {.name = "onReturnChannelStatus", .line = headed(line("%@ - Status: %d", Shown::Int1), "HALVEK Log")},
    {.name = "onBTConnected",
     .calls = {HV_CALL(onBTConnected, valueAsIs(a, kWrapper_NSObject))},
     .line = line("%@ - device: %@, HVDeviceControllerVersion: %@, firmwareVersion: %@", Shown::Object,
                  Shown::ApiVersion, Shown::Firmware),
     .special = rearmDisconnection},
    {.name = "onBTv4Connected",
     .calls = {HV_CALL(onBTConnected, valueAsIs(a, kWrapper_NSObject))},
     .line = line("%@ - device: %@, firmwareVersion: %@", Shown::Object, Shown::Firmware)},
    {.name = "onBTv2Connected", .calls = {HV_CALL(onBTConnected, valueAsIs(a, kWrapper_NSObject))}},
    {.name = "onBTDeviceListRefresh", .special = pickScanResults},
    {.name = "onBTv2DeviceListRefresh", .calls = {HV_CALL(onBTReturnScanResults, arrayAt(a, zaz3::kWrapper_ArrayData1))}},
    {.name = "onBTv4DeviceListRefresh", .calls = {HV_CALL(onBTReturnScanResults, arrayAt(a, zaz3::kWrapper_ArrayData1))}},
};

#undef HV_CALL
#undef HV_CALL_AS

// The tables below are never destroyed: the SDK's threads (the jack's device poll among them) may still deliver a
// callback while the process exits.
const std::unordered_map<std::string_view, const Row*>& rowIndex() {
  // Built on first use; the initialization of a local static is thread-safe, so callbacks on
  // several threads may be the first to arrive.
  static const auto* index = [] {
    auto* out = new std::unordered_map<std::string_view, const Row*>();
    // emplace keeps the first entry for a name, so a repeated row would have no effect. The map
    // holds pointers into kRows, whose elements do not move.
    for (const Row& row : kRows) out->emplace(row.name, &row);
    return out;
  }();
  return *index;
}

// Callbacks whose debug line is their row's own (or that print none), not the dispatcher's plain one.
const std::unordered_set<std::string_view>& ownLineNames() {
  // Listed by bare callback name, before the v2 and v4 names are shortened. A name such as
  // onBTConnectTimeout, whose row has no line, prints nothing at all.
  static const auto* names = new std::unordered_set<std::string_view>{
      "onError", "onSPoCError", "onSessionError", "onBatteryLow", "onReturnDeviceHere", "onReturnDeviceInfo",
      "onWaitingForCard", "onReturnCheckCardResult", "onReturnEnableInputAmountResult",
      "onReturnDisableInputAmountResult", "onReturnAmount", "onReturnAmountConfirmResult",
      "onRequestSelectApplication", "onReturnPinEntryResult", "onRequestDisplayText", "onRequestOnlineProcess",
      "onReturnBatchData", "onReturnReversalData", "onReturnTransactionResult", "onReturnEncryptPinResult",
      "onReturnEncryptDataResult", "onReturnInjectSessionKeyResult", "onReturnInjectMasterKeyResult",
      "onReturnKeyExchangeResult", "onReturnReadTerminalSettingResult", "onReturnUpdateTerminalSettingResult",
      "onReturnReadGprsSettingsResult", "onReturnUpdateGprsSettingsResult", "onReturnReadWiFiSettingsResult",
      "onReturnUpdateWiFiSettingsResult", "onReturnReadAIDResult", "onReturnUpdateAIDResult", "onBTRequestPairing",
      "onBTDeviceListRefresh", "onBTConnected", "onBTConnectTimeout", "onBTv4Connected", "onBTDisconnected",
      "onReturnIntegrityCheckResult", "onAudioPlugged", "onAudioUnplugged", "onAudioNoDeviceDetected",
      "onReturnEmvCardDataResult", "onReturnEmvCardNumber", "onReturnFirmwareDebugMessage",
      "onReturnNfcDetectCardResult", "onReturnNfcDataExchangeResult", "onReturnVASResult", "onRequestStartEmv",
      "onReturnUpdateCAPKResult", "onReturnRemoveCAPKResult", "onRequestPrintData", "onReturnPrintResult",
      "onReturnChannelStatus", "onReturnEnableAccountSelectionResult", "onReturnDisableAccountSelectionResult",
      "onReturnAccountSelectionResult", "onReturnControlLEDResult", "onReturnCAPKLocation",
      "onReturnDisplayPromptResult"};
  return *names;
}

bool isDisconnection(std::string_view name) {
  // Compares whole names, so it must be given the name after removeCallbackNamePrefix. A new kind
  // of disconnection has to be added here to pass through the gate and the stamp check.
  return name == "onBTDisconnected" || name == "onBTv2Disconnected" || name == "onBTv4Disconnected";
}

// The settings results carry enumerated values; a failed read or update carries only such values.
Dictionary convertedSettings(const Args& a, Settings kind) {
  // Uses a.flag and a.N, so the dispatcher must set both before calling this. A missing DictData
  // yields an empty result.
  const Dictionary* source = platform::dictionaryFor(a.W, zaz3::kWrapper_DictData);
  Dictionary out = source != nullptr ? *source : Dictionary{};
  // Taken out before the loop so it is not converted. This is the entry inside DictData; the
  // wrapper's own EnumValue1, from which a.E is read, is untouched.
  if (kind == Settings::AllWhenFailed) out.erase(zaz3::kWrapper_EnumValue1);
  // Conversions read from this copy while the loop overwrites `out`, so no lookup sees a value
  // that has already been converted.
  const Dictionary readFrom = out;
  for (auto& [key, value] : out) {
    // AllWhenFailed leaves the values alone when the flag is set and converts each one when it is
    // not. NumbersOnly ignores the flag: with {"x": 3, "y": "abc"} the 3 is converted and "abc"
    // stays.
    if (kind == Settings::AllWhenFailed ? a.flag : !value.isNumber()) continue;
    const int global = ZazEvezov3_MainController::getDictData_ZazEvezov3_GlobalEnum(readFrom, key);
    value = HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, a.N);
  }
  // Erased after the loop because removing an entry while iterating could invalidate the iterator.
  // A converted value for it is simply discarded.
  if (kind == Settings::NumbersOnly) out.erase(zaz3::kWrapper_EnumValue1);
  return out;
}

// Runs on the main queue for one call of a row. `callLine` is null when the block has already
// printed the row's line; otherwise it is printed here, once the delegate is known to implement
// the method.
void deliverCall(const HVDeviceController& facade, const Call& call, const Args& a, const Line* callLine) {
  // The gate let the disconnection through on the thread that raised it; a connection asked for since (the main
  // queue may run a connect before this call) makes it an earlier connection's, which is not the new link's loss.
  if (a.ofConnection && *a.ofConnection != ZazEvezov3_ConnectionManagement::shared().connectionCount()) {
    // For example, a disconnection stamped 4 that is still queued when the connection count
    // reaches 5 ends here, and the delegate does not hear of it.
    platform::Console::log("\nHVDevice: Disconnection of an earlier connection - dropped\n");
    return;
  }
  // Read once, so the null test, the implements() check and the call all concern the same delegate
  // even if it is replaced meanwhile.
  const auto receiver = facade.delegate();
  // Returning before the line is printed keeps the log from showing a call that was not made.
  if (!receiver || !receiver->implements(call.method)) return;
  if (callLine != nullptr && facade.isDebugLogEnabled()) printLine(facade, *callLine, a);
  call.deliver(*receiver, a);
}

}  // namespace

// "PS_onError:message:" first becomes "onError:message:" and is then cut at the colon to
// "onError". A name that begins with a colon comes out empty, and the dispatcher ignores it.
std::string HVDeviceController::removeCallbackNamePrefix(std::string_view callbackName) {
  std::string name(callbackName);
  replaceAll(name, kHandlerPrefix, "");
  const size_t colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  return name;
}

int HVDeviceController::getHVDeviceEnumWithKeyName(const std::string& keyName, const Dictionary& wrapper,
                                                   std::string_view callbackName) {
  // A missing key answers -1 without going through the conversion, so an absent value is not
  // translated as if it were a real code.
  if (platform::lookup(wrapper, keyName) == nullptr) return -1;
  return convertGlobalEnumToHVDeviceEnum(ZazEvezov3_MainController::getDictData_ZazEvezov3_GlobalEnum(wrapper, keyName),
                                         callbackName);
}

// Runs on the thread that raised the event: it names the callback, applies the disconnection gate,
// fills Args, lets a special row adjust or end the dispatch, and then queues the delivery. Args
// must be complete before the first block is submitted, because the main queue may read it from
// then on.
void HVDeviceController::onZazEvezovGenericCallback(const Dictionary& wrapper) {
  // Declared outside the try so that the handler can say which callback failed; it stays empty if
  // the failure comes before the name is known.
  std::string name;
  try {
    // Shared because the queued blocks run after this method has returned, and a blockPerCall row
    // has several blocks reading the same values.
    auto args = std::make_shared<Args>();
    Args& a = *args;
    a.W = wrapper;
    const std::optional<std::string> callbackName = platform::stringFor(a.W, zaz3::kWrapper_CallbackName);
    // A wrapper without a callback name cannot be matched to a row and is dropped without a line.
    if (!callbackName) return;
    a.N = name = removeCallbackNamePrefix(*callbackName);
    if (a.N.empty()) return;

    // Each connection reports at most one disconnection: the gate closes here and opens again on the next
    // connection (or connection request).
    if (isDisconnection(a.N)) {
      auto& links = ZazEvezov3_ConnectionManagement::shared();
      // A disconnection of a connection before the one under way belongs to no link of this one.
      const platform::Value* count = platform::lookup(a.W, ZazEvezov3_ConnectionManagement::kWrapper_ConnectionCount);
      // Checked before the gate is touched: a late disconnection stamped 3 while connection 4 is
      // under way must not use up the one report that connection 4 may make. Without a stamp the
      // gate alone decides.
      if (count != nullptr && count->asInteger() != links.connectionCount()) return;
      // A second disconnection of the same connection stops here, which matters because the plain,
      // v2 and v4 callbacks share the one gate.
      if (!links.getIsAllowToTriggerOnBTDisconnected()) return;
      // Closed on this thread and not in the queued block, so a repeat that arrives before the
      // main queue runs is already stopped.
      links.setIsAllowToTriggerOnBTDisconnected(false);
      // Kept for deliverCall, which compares it again on the main queue, since a new connection
      // may start in between.
      if (count != nullptr) a.ofConnection = count->asInteger();
    }
    if (isDebugLogEnabled() && ownLineNames().count(a.N) == 0) {
      // A copy, because a.N must keep its v2 or v4 form for the row lookup. onBTv2ScanTimeout is
      // thus logged as onBTScanTimeout.
      std::string shownName = a.N;
      replaceAll(shownName, "onBTv2", "onBT");
      replaceAll(shownName, "onBTv4", "onBT");
      platform::Console::log(getDebugLogHeaderString_Callback(shownName));
    }
    // Placed after the gate and the plain line, so both take effect without a delegate.
    // deliverCall reads the delegate again, as it may have changed by the time the block runs.
    if (!delegate()) return;

    const auto found = rowIndex().find(a.N);
    // An unknown callback is not an error: it has had its plain debug line and ends at the null
    // check below.
    const Row* row = found != rowIndex().end() ? found->second : nullptr;
    // Must precede the settings conversion. With the flag still at its default of false, a
    // successful read would be converted as if it had failed.
    a.flag = ZazEvezov3_MainController::getDictData_BoolValue(a.W);
    if (row != nullptr && row->settings != Settings::None) a.settings = convertedSettings(a, row->settings);
    // The strings and E are filled before the special step because the error rows rewrite them.
    a.S = ZazEvezov3_MainController::getDictData_StringData(a.W, zaz3::kWrapper_StringData1);
    a.S2 = ZazEvezov3_MainController::getDictData_StringData(a.W, zaz3::kWrapper_StringData2);
    // The secure-PIN code is kept as sent, since the global-enum conversion does not apply to it;
    // routeSPoCError interprets it.
    a.E = a.N == "onSPoCError" ? static_cast<int>(platform::integerFor(a.W, zaz3::kWrapper_EnumValue1).value_or(-1))
                               : getHVDeviceEnumWithKeyName(zaz3::kWrapper_EnumValue1, a.W, a.N);
    a.int1 = ZazEvezov3_MainController::getDictData_IntValue(a.W, zaz3::kWrapper_IntValue1);
    a.dict = ZazEvezov3_MainController::getDictData_DictData(a.W);
    a.array = ZazEvezov3_MainController::getDictData_ArrayData(a.W);
    if (row == nullptr) return;
    // May change Args, switch to another row or finish the event itself. No block exists yet, so
    // nothing else is reading Args while it writes.
    if (row->special != nullptr) row = row->special(*this, *row, a);
    if (row == nullptr) return;

    // Checked after the special step, so the line shows the adjusted values and belongs to the row
    // that will be delivered.
    if (row->line.format != nullptr && row->line.at == LineAt::BeforeSubmit && isDebugLogEnabled()) {
      printLine(*this, row->line, a);
    }
    if (row->blockPerCall) {
      // Stops at the first unused slot. The blocks are queued in table order, and other work on
      // the main queue may run between them.
      for (size_t i = 0; i < row->calls.size() && row->calls[i].deliver != nullptr; ++i) {
        // Points into a row that lives as long as the program, so the block can hold it safely
        // without a copy.
        const Line* callLine = row->callLines[i].format != nullptr ? &row->callLines[i] : nullptr;
        // `args` is captured by value and keeps the values alive, but `this` is a plain pointer,
        // so the controller must outlive the blocks it queues.
        platform::mainQueue().async([this, row, i, args, callLine] { deliverCall(*this, row->calls[i], *args, callLine); });
      }
      return;
    }
    platform::mainQueue().async([this, row, args] {
      // Printed once for the whole row, even when the delegate implements none of its methods or
      // deliverCall then drops the disconnection. onReturnChannelStatus relies on this, as it has
      // a line and no calls.
      if (row->line.format != nullptr && row->line.at == LineAt::Block && isDebugLogEnabled()) printLine(*this, row->line, *args);
      for (const Call& call : row->calls) {
        // Each call makes its own check, so one unimplemented method does not hold back the next.
        // The null line avoids printing a second one.
        if (call.deliver != nullptr) deliverCall(*this, call, *args, nullptr);
      }
    });
  } catch (const std::exception& e) {
    // The exception is logged and goes no further, so it does not unwind into the protocol
    // controller that raised the event. The handler covers the work up to submission, not the
    // blocks that run later.
    platform::Console::log(std::string("\u274CError at -[HVDeviceController onZazEvezovGenericCallback:] - exception: ") +
                           e.what() + " (" + name + ")");
  }
}

}  // namespace drennik
