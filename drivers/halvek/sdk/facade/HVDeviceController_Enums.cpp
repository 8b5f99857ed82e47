// The facade's enumerations against the controller's one global numbering: global to facade for every value a
// callback carries, facade to global for the inputs of a card request, the secure-PIN error codes and the names
// the debug lines show.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Console.h"

namespace drennik {
namespace {

// The one callback name that convertGlobalEnumToHVDeviceEnum treats specially. The match is on the
// exact text, so a caller that spells the name differently gets the logged fallback of 0 instead
// of the PROCESSING prompt.
constexpr std::string_view kCallback_onRequestDisplayText = "onRequestDisplayText";
// An unknown reader prompt shows as "PROCESSING".
constexpr int kUnknownDisplayText = static_cast<int>(HVDeviceDisplayText::PROCESSING);
// Highest global value in kGlobalTable, found in row 4. It sizes the lookup array at 284 entries
// and bounds the range check before every read. A table entry above it would be written past the
// end of the array, so raise this constant in the same change that adds a higher value.
constexpr int kLastMappedGlobal = 283;

// Global values by facade value. A value belongs to one row at most; the runs at the end continue in order.
struct GlobalRow {
  // Facade value shared by all globals of the row. It is stored as int8_t in the lookup array, so
  // it must stay between 0 and 127; -1 is taken as the mark for "no mapping".
  int facade;
  // An initializer_list does not own its elements. These lists stay valid because each row is
  // brace-initialised in place in kGlobalTable, which gives the backing arrays the lifetime of the
  // table. A row built inside a function and returned from it would point at elements that are
  // gone.
  std::initializer_list<int> globals;
};
// Each facade enumeration counts from 0 while the global numbering gives its values separate
// numbers, so many globals share a row: 117 and 121 both become 0, 118 and 122 both become 1. The
// result is therefore a bare number, and the caller must know which enumeration the callback
// carries. A row can also hold several neighbouring globals, such as 72 to 75 in row 12, which all
// collapse to one facade value. To add a value, put it in the row of its facade number and check
// that no other row has it.
const GlobalRow kGlobalTable[] = {
    {0, {0, 35, 37, 39, 45, 51, 87, 117, 121, 164, 204, 212, 217, 225, 230, 242, 249, 251, 255, 259, 263, 269, 279}},
    {1, {1, 36, 38, 40, 52, 88, 118, 122, 165, 205, 213, 218, 226, 234, 243, 250, 252, 256, 260, 264, 270, 280}},
    {2, {2, 41, 53, 89, 125, 166, 206, 214, 219, 227, 236, 244, 253, 257, 261, 265, 271, 281}},
    {3, {42, 54, 90, 126, 167, 208, 209, 215, 220, 228, 231, 245, 254, 258, 262, 266, 272, 282}},
    {4, {43, 46, 55, 91, 127, 168, 210, 216, 221, 229, 232, 246, 273, 283}},
    {5, {44, 56, 92, 128, 169, 211, 222, 233, 247, 274}},
    {6, {48, 57, 62, 63, 97, 129, 170, 223, 235, 248, 275}},
    {7, {47, 49, 58, 94, 98, 130, 171, 224, 237}},
    {8, {50, 60, 93, 131, 172}},
    {9, {61, 99, 132, 173}},
    {10, {64, 96, 134, 174}},
    {11, {59, 80, 100, 136, 175}},
    {12, {72, 73, 74, 75, 101, 137, 176}},
    {13, {68, 102, 138, 177}},
    {14, {82, 95, 139, 178}},
    {15, {81, 103, 142, 179}},
    {16, {79, 104, 145, 180}},
    {17, {76, 105, 147, 181}},
    {18, {69, 70, 71, 106, 148, 182}},
    {19, {77, 78, 149, 183}},
    {20, {65, 150, 184}},
    {21, {66, 151, 185}},
    {22, {83, 152, 186}},
    {23, {84, 153, 187}},
    {24, {85, 154, 188}},
    {25, {86, 155, 189}},
    // The eight currency characters 26-33 have two global runs each.
    {26, {156, 190}}, {27, {157, 191}}, {28, {158, 192}}, {29, {159, 193}},
    {30, {160, 194}}, {31, {161, 195}}, {32, {162, 196}}, {33, {163, 197}},
    {34, {198}}, {35, {199}}, {36, {200}}, {37, {201}}, {38, {202}}, {39, {203}},
};

// Global value -> facade value, -1 where the table has none.
const std::array<int8_t, kLastMappedGlobal + 1>& globalLookup() {
  // Built on the first call and kept for the life of the program. Initialisation of a local static
  // is thread-safe, and the array is const afterwards, so callbacks on different threads can read
  // it without a lock.
  static const auto lookup = [] {
    // The braces only zero the array, and 0 is a valid facade value. The fill with -1 must come
    // before the rows are written, or each gap in the numbering would look like a mapping to 0.
    std::array<int8_t, kLastMappedGlobal + 1> out{};
    out.fill(-1);
    for (const GlobalRow& row : kGlobalTable) {
      // Inverts the row: for row 2 this writes 2 at indexes 2, 41, 53 and so on. The index is not
      // checked here, and if a global stood in two rows the later row would silently win.
      for (int global : row.globals) out[static_cast<size_t>(global)] = static_cast<int8_t>(row.facade);
    }
    return out;
  }();
  // The reference stays valid after the return because the array is static, so callers index it
  // directly and pay for no copy.
  return lookup;
}

// Facade-to-global codes of the request inputs.
constexpr std::array<int, 9> kCheckCardModeCodes = {230, 234, 236, 231, 232, 233, 235, 237, 238};
// Sent for a mode outside 0 to 8. It is the code of facade mode 3 in kCheckCardModeCodes, so an
// unknown mode behaves exactly like an explicit swipe-or-insert request.
constexpr int kCheckCardMode_Default = 231;  // swipe or insert
// Ten consecutive globals, 107 to 116, in facade order, so adding the facade value to the first is
// enough and no table is needed. A type that breaks the run would need one, as the check card
// modes have.
constexpr int kTransactionType_First = 107, kTransactionTypeCount = 10;
// Forty consecutive globals, 164 to 203. The default 190 lies inside the run at 164 + 26, so it is
// also what facade character 26 converts to.
constexpr int kCurrencyCharacter_First = 164, kCurrencyCharacterCount = 40, kCurrencyCharacter_Default = 190;

// Names of the facade's values, in value order.
using Names = std::span<const std::string_view>;
// In this and the following name tables the position is the facade value: "Idle" is second and so
// names value 1. Add a new name at the position of its enumerator; one inserted too early shifts
// all later names in the debug lines. The lengths need no upkeep, because nameOf receives each
// array as a span that carries its size.
constexpr std::string_view kControllerStateNames[] = {"CommLinkUninitialized", "Idle", "WaitingForResponse"};
constexpr std::string_view kConnectionModeNames[] = {"None", "Audio", "Bluetooth", "USB"};
// These names are looked up with the facade's error number, not the global one.
// TriggerCallback_onError converts its code first and only then asks for the name.
constexpr std::string_view kErrorTypeNames[] = {"InvalidInput",
                                                "InvalidInput_NotNumeric",
                                                "InvalidInput_InputValueOutOfRange",
                                                "InvalidInput_InvalidDataFormat",
                                                "InvalidInput_NotAcceptAmountForThisTransactionType",
                                                "InvalidInput_NotAcceptCashbackForThisTransactionType",
                                                "Unknown",
                                                "IllegalStateException",
                                                "CommError",
                                                "CommandNotAvailable",
                                                "DeviceBusy",
                                                "CommLinkUninitialized",
                                                "InvalidFunctionInCurrentConnectionMode",
                                                "AudioFailToStart",
                                                "AudioFailToStart_OtherAudioIsPlaying",
                                                "AudioRecordingPermissionDenied",
                                                "AudioBackgroundTimeout",
                                                "BTv4NotSupported",
                                                "BTFailToStart",
                                                "BTAlreadyConnected",
                                                "HardwareNotSupported",
                                                "PCIError",
                                                "BLESecureConnectionNotSupported",
                                                "PairingError",
                                                "IncorrectPasskey",
                                                "AlreadyPairedWithAnotherDevice"};
constexpr std::string_view kBatteryStatusNames[] = {"Low", "CriticallyLow"};
// The order here is that of kCheckCardModeCodes, which has the same nine positions. A mode added
// to one must be added at the same position in the other, or the debug line would name a different
// mode from the one requested.
constexpr std::string_view kCheckCardModeNames[] = {
    "CheckCardMode_Swipe",       "CheckCardMode_Insert",           "CheckCardMode_Tap",
    "CheckCardMode_SwipeOrInsert", "CheckCardMode_SwipeOrTap",     "CheckCardMode_SwipeOrInsertOrTap",
    "CheckCardMode_InsertOrTap", "CheckCardMode_ManualPanEntry",   "CheckCardMode_QRCode"};
constexpr std::string_view kCheckCardResultNames[] = {"NoCard",     "InsertedCard", "NotIccCard",
                                                      "BadSwipe",   "SwipedCard",   "MagHeadFail",
                                                      "UseIccCard", "TapCardDetected", "ManualPanEntry"};
// Position 15 is "PROCESSING", the text that stands in for an unknown prompt, provided the names
// keep the order of HVDeviceDisplayText. In the debug line such a prompt looks the same as a real
// PROCESSING request.
constexpr std::string_view kDisplayTextNames[] = {"APPROVED",
                                                  "CALL_YOUR_BANK",
                                                  "DECLINED",
                                                  "ENTER_AMOUNT",
                                                  "ENTER_PIN",
                                                  "INCORRECT_PIN",
                                                  "INSERT_CARD",
                                                  "NOT_ACCEPTED",
                                                  "PIN_OK",
                                                  "PLEASE_WAIT",
                                                  "REMOVE_CARD",
                                                  "USE_MAG_STRIPE",
                                                  "TRY_AGAIN",
                                                  "REFER_TO_YOUR_PAYMENT_DEVICE",
                                                  "TRANSACTION_TERMINATED",
                                                  "PROCESSING",
                                                  "LAST_PIN_TRY",
                                                  "SELECT_ACCOUNT",
                                                  "PRESENT_CARD",
                                                  "APPROVED_PLEASE_SIGN",
                                                  "PRESENT_CARD_AGAIN",
                                                  "AUTHORISING",
                                                  "INSERT_SWIPE_OR_TRY_ANOTHER_CARD",
                                                  "INSERT_OR_SWIPE_CARD",
                                                  "MULTIPLE_CARDS_DETECTED",
                                                  "TIMEOUT",
                                                  "APPLICATION_EXPIRED",
                                                  "FINAL_CONFIRM",
                                                  "SHOW_THANK_YOU",
                                                  "PIN_TRY_LIMIT_EXCEEDED",
                                                  "NOT_ICC_CARD",
                                                  "CARD_INSERTED",
                                                  "CARD_REMOVED",
                                                  "NO_EMV_APPS"};
constexpr std::string_view kTransactionResultNames[] = {
    "Approved",           "Terminated",          "Declined",      "CanceledOrTimeout",
    "CapkFail",           "NotIcc",              "CardBlocked",   "DeviceError",
    "SelectApplicationFail", "CardNotSupported", "MissingMandatoryData", "NoEmvApps",
    "InvalidIccData",     "ConditionsOfUseNotSatisfied", "ApplicationBlocked", "IccCardRemoved",
    "CardSchemeNotMatched", "Canceled",          "Timeout"};
constexpr std::string_view kNfcDetectCardResultNames[] = {"WaitingForCard", "WaitingCardRemoval", "CardDetected",
                                                          "CardRemoved",    "Timeout",            "CardNotSupported",
                                                          "MultipleCardDetected"};
constexpr std::string_view kPrintResultNames[] = {"Success", "NoPaperOrCoverOpened", "WrongPrinterCommand", "Overheat",
                                                  "PrinterError"};
constexpr std::string_view kTerminalSettingStatusNames[] = {
    "Success",        "InvalidTlvFormat",      "TagNotFound",           "InvalidLength",
    "BootLoaderNotSupported", "TagNotAllowedToAccess", "TagNotWrittenCorrectly", "InvalidValue"};
constexpr std::string_view kAccountSelectionResultNames[] = {"Success", "Canceled", "Timeout", "InvalidSelection"};
constexpr std::string_view kVASResultNames[] = {"Success",       "VASDataNotFound",       "VASDataNotActivated",
                                                "UserInterventionRequired", "IncorrectData", "UnsupportedAppVersion",
                                                "NonVASCardDetected"};
constexpr std::string_view kDisplayPromptResultNames[] = {"ConfirmButtonPressed", "CancelButtonPressed",
                                                          "CancelledByCommand", "ButtonConfirmationTimeout",
                                                          "DisplayEnd"};
// Sixteen names: position 0 is the unknown error, and positions 1 to 15 belong to the fifteen
// codes that convertToSPoCErrorEnum recognises.
constexpr std::string_view kSPoCErrorNames[] = {"HVDeviceSPoCError_Unknown",
                                                "HVDeviceSPoCError_NotSCRPDevice",
                                                "HVDeviceSPoCError_NoNetworkConnection",
                                                "HVDeviceSPoCError_COTSDeviceNotSupported",
                                                "HVDeviceSPoCError_DebuggerDetected",
                                                "HVDeviceSPoCError_RequiredSDKUpdate",
                                                "HVDeviceSPoCError_RequiredFirmwareUpdate",
                                                "HVDeviceSPoCError_LocationServiceIsDisabled",
                                                "HVDeviceSPoCError_SetupError",
                                                "HVDeviceSPoCError_ServerCommError",
                                                "HVDeviceSPoCError_SecureChannelError",
                                                "HVDeviceSPoCError_AttestationFailed",
                                                "HVDeviceSPoCError_PinPadLostFocus",
                                                "HVDeviceSPoCError_SCRPDeviceTampered",
                                                "HVDeviceSPoCError_SCRPDeviceAndAppPairNotMatch",
                                                "HVDeviceSPoCError_AppDecommissioned"};

// The value's name, or its decimal number outside the enumeration.
std::string nameOf(Names names, int value) {
  // The sign is tested before the cast, because a negative value turned into size_t would become a
  // huge number. The name is copied into a new string, so the caller does not depend on the table.
  if (value >= 0 && static_cast<size_t>(value) < names.size()) return std::string(names[static_cast<size_t>(value)]);
  // Keeps an unknown value visible in the log instead of hiding it: battery status 1 gives
  // "CriticallyLow", while 2 gives "2" and -1 gives "-1".
  return std::to_string(value);
}

// Secure-PIN library error codes 9771002..9771016 are its errors 1..15.
constexpr int64_t kSPoCErrorCode_First = 9771002, kSPoCErrorCode_End = 9771017;

}  // namespace

// Translates a value carried by a callback in two steps: a range check, then one array read. For
// example, 234 reads 1 from the lookup and returns 1. The callback name does not influence a
// successful mapping; it only selects the fallback and appears in the error line.
int HVDeviceController::convertGlobalEnumToHVDeviceEnum(int64_t globalValue, std::string_view callbackName) {
  // Rejects both ends before the value is used as an index. The comparison is made on the full
  // 64-bit value, so a large number cannot wrap into the range.
  if (globalValue >= 0 && globalValue <= kLastMappedGlobal) {
    const int facade = globalLookup()[static_cast<size_t>(globalValue)];
    // A value can be in range and still have no row, such as 67, 119 or 207. The lookup then holds
    // -1 and control falls through to the same fallback as an out-of-range value.
    if (facade >= 0) return facade;
  }
  // Prompts leave before the error line is written, so an unknown prompt is shown as PROCESSING
  // and leaves no trace in the log.
  if (callbackName == kCallback_onRequestDisplayText) return kUnknownDisplayText;
  platform::Console::log("ERROR - API Enum Mapping Error HVDevice (" + std::to_string(static_cast<int>(globalValue)) +
                         ") " + std::string(callbackName));
  // 0 is also the proper result for every global in row 0, so the caller cannot tell this fallback
  // from a real mapping. The console line above is the only sign that the value was unknown.
  return 0;
}

// A table is needed because the global codes do not follow the facade order. Mode 1 gives 234 and
// mode 3 gives 231; kGlobalTable turns these back into 1 and 3.
int HVDeviceController::convertToGlobalEnum_CheckCardMode(int64_t mode) {
  if (mode >= 0 && mode < static_cast<int64_t>(kCheckCardModeCodes.size())) {
    return kCheckCardModeCodes[static_cast<size_t>(mode)];
  }
  return kCheckCardMode_Default;
}

int HVDeviceController::convertToGlobalEnum_TransactionType(int64_t type) {
  // Type 3 gives 107 + 3 = 110 and the last valid type, 9, gives 116. The cast to int comes after
  // the range check, so it cannot lose digits.
  if (type >= 0 && type < kTransactionTypeCount) return kTransactionType_First + static_cast<int>(type);
  // Type 10 or a negative type is sent as 107, the same code as type 0. Nothing is logged or
  // reported, so a caller that must refuse unknown types has to check before converting.
  return kTransactionType_First;
}

int HVDeviceController::convertToGlobalEnum_CurrencyCharacter(int64_t character) {
  // Character 0 gives 164 and character 39 gives 203. Characters 26 to 33 give 190 to 197, which
  // is the second global in each of their table rows; the first ones, 156 to 163, are never
  // produced here.
  if (character >= 0 && character < kCurrencyCharacterCount) return kCurrencyCharacter_First + static_cast<int>(character);
  return kCurrencyCharacter_Default;
}

// Converts element by element and keeps length and order, so position i of the result belongs to
// position i of the input. For example, {0, 39, 40} becomes {164, 203, 190}. An empty array stays
// empty.
platform::Array HVDeviceController::convertToGlobalEnum_CurrencyCharacters(const Array& characters) {
  Array out;
  out.reserve(characters.size());
  // An element that is not a number is no character the reader knows: it gets the default, like an unknown one.
  for (const platform::Value& c : characters) out.emplace_back(convertToGlobalEnum_CurrencyCharacter(c.asInteger().value_or(-1)));
  return out;
}

// These codes have their own range outside the global numbering and so never pass through
// kGlobalTable.
HVDeviceSPoCError HVDeviceController::convertToSPoCErrorEnum(int64_t code) {
  if (code >= kSPoCErrorCode_First && code < kSPoCErrorCode_End) {
    // The added 1 keeps 0 free for the unknown error. 9771002 becomes 1, 9771011 becomes 10 and
    // the last code, 9771016, becomes 15.
    return static_cast<HVDeviceSPoCError>(code - kSPoCErrorCode_First + 1);
  }
  return HVDeviceSPoCError::HVDeviceSPoCError_Unknown;
}

// This and the getters below expect facade values. A global value passed by mistake is not
// detected: it prints as a bare number if it lies beyond the table, or as the name of some other
// value if it lies within it.
std::string HVDeviceController::getSPoCErrorString(int error) { return nameOf(kSPoCErrorNames, error); }
std::string HVDeviceController::getControllerStateString(int value) { return nameOf(kControllerStateNames, value); }
std::string HVDeviceController::getConnectionModeString(int value) { return nameOf(kConnectionModeNames, value); }
std::string HVDeviceController::getEnumString_HVDeviceErrorType(int value) { return nameOf(kErrorTypeNames, value); }
std::string HVDeviceController::getBatteryStatusString(int value) { return nameOf(kBatteryStatusNames, value); }
std::string HVDeviceController::getCheckCardModeString(int value) { return nameOf(kCheckCardModeNames, value); }
std::string HVDeviceController::getCheckCardResultString(int value) { return nameOf(kCheckCardResultNames, value); }
std::string HVDeviceController::getDisplayTextString(int value) { return nameOf(kDisplayTextNames, value); }
std::string HVDeviceController::getTransactionResultString(int value) { return nameOf(kTransactionResultNames, value); }
std::string HVDeviceController::getNfcDetectCardResultString(int value) {
  return nameOf(kNfcDetectCardResultNames, value);
}
std::string HVDeviceController::getPrintResultString(int value) { return nameOf(kPrintResultNames, value); }
std::string HVDeviceController::getTerminalSettingStatusString(int value) {
  return nameOf(kTerminalSettingStatusNames, value);
}
std::string HVDeviceController::getAccountSelectionResultString(int value) {
  return nameOf(kAccountSelectionResultNames, value);
}
std::string HVDeviceController::getVASResultString(int value) { return nameOf(kVASResultNames, value); }
std::string HVDeviceController::getDisplayPromptResultString(int value) {
  return nameOf(kDisplayPromptResultNames, value);
}

}  // namespace drennik
