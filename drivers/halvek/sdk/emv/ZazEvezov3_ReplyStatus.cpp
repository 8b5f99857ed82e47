/*
 * Turns the status tags of a reader's reply into status numbers, dictionaries and error actions.
 * Codes are looked up in the constant tables at the top, and a code without a row gets a fallback
 * answer instead of being dropped. The decoders keep no state: a result is returned, or appended
 * to the action list the caller passes in, behind what is already there. An error status goes from
 * its tag to a table row, then to a small dictionary, and ends as one action, either raised at
 * once or scheduled.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DecimalText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik {

namespace {
using platform::Dictionary;
namespace dec = zaz_decimal;

uint32_t hexInt(std::string_view hex) { return CH3_UtilityController::sharedController().hexStringToInt(hex); }
// Null when the tag is absent, so callers can tell a missing tag from an empty value. The text is
// not copied: use the pointer only while the dictionary lives.
const std::string* valueOf(const Dictionary& tlv, std::string_view tag) {
  const platform::Value* v = platform::lookup(tlv, tag);
  return v == nullptr ? nullptr : v->stringValue();
}

// Global enumeration error types of the reader's error statuses.
constexpr int kInvalidInput = 51;
constexpr int kUnknown = 62;
constexpr int kPCIError = 66;
constexpr int kInvalidFunctionInCurrentConnectionMode = 75;
constexpr int kBLESecureConnectionNotSupported = 83;
constexpr int kPairingError = 84;
constexpr int kIncorrectPasskey = 85;
constexpr int kAlreadyPairedWithAnotherDevice = 86;

// How a row's text becomes the message. Decorated puts "Error Code N - " in front and may add the
// expected key lengths; Bare passes the text on as it stands. SPoC is worded like Decorated, but
// also marks the error for the secure-PIN callback.
enum class Style { Decorated, Bare, SPoC };
struct ErrorStatus {
  int code;
  int errorType;
  const char* text;
  Style style;
};
// DF822D codes (75 and 76 are not in use).
constexpr ErrorStatus kErrorStatuses[] = {
    {1, kInvalidInput, "No Encrypted Method", Style::Decorated},
    {2, kInvalidInput, "No Initial Vector", Style::Decorated},
    {3, kInvalidInput, "No Raw Data", Style::Decorated},
    {4, kInvalidInput, "No Key Index", Style::Decorated},
    {5, kInvalidInput, "No Random Number", Style::Decorated},
    {6, kInvalidInput, "No Encrypted Key", Style::Decorated},
    {7, kInvalidInput, "Encrypted Key Wrong Length", Style::Decorated},
    {8, kInvalidInput, "Padding and Encryption Algorithm not Match", Style::Decorated},
    {9, kInvalidInput, "Encrypted Key Wrong KCV", Style::Decorated},
    {10, kInvalidInput, "Initial Vector Wrong Length", Style::Decorated},
    {11, kInvalidInput, "Working Key Wrong Length", Style::Decorated},
    {12, kInvalidInput, "Random Number Wrong Length", Style::Decorated},
    {13, kInvalidInput, "No order ID", Style::Decorated},
    {14, kInvalidInput, "Order ID Wrong Length", Style::Decorated},
    {15, kInvalidInput, "Unknown Input Error", Style::Decorated},
    {16, kInvalidInput, "Encrypted Data Key Wrong Length", Style::Decorated},
    {17, kInvalidInput, "Encrypted PIN Key Wrong Length", Style::Decorated},
    {18, kInvalidInput, "Encrypted MAC Key Wrong Length", Style::Decorated},
    {19, kInvalidInput, "Encrypted Data Key Wrong KCV", Style::Decorated},
    {20, kInvalidInput, "Encrypted PIN Key Wrong KCV", Style::Decorated},
    {21, kInvalidInput, "Encrypted MAC Key Wrong KCV", Style::Decorated},
    {22, kInvalidInput, "No Encrypted Data Key", Style::Decorated},
    {23, kInvalidInput, "No Encrypted PIN Key", Style::Decorated},
    {24, kInvalidInput, "No Encrypted MAC Key", Style::Decorated},
    {25, kInvalidInput, "No Check Card Mode", Style::Decorated},
    {26, kInvalidInput, "PIN Block Wrong Length", Style::Decorated},
    {27, kInvalidInput, "PAN Wrong Length", Style::Decorated},
    {28, kInvalidInput,
     "PIN entry cannot be enabled. Please check the PAN is in swipe card data before calling startPinEntry.",
     Style::Decorated},
    {29, kInvalidInput, "startPinEntry has to be called within 1s after onReturnCheckCardResult.", Style::Decorated},
    {30, kInvalidInput, "Command Disabled", Style::Decorated},
    {31, kInvalidInput, "Card Scheme Not Match", Style::Decorated},
    {32, kInvalidInput, "Raw Data Wrong Length", Style::Decorated},
    {33, kInvalidInput, "Integrity Check Failed", Style::Decorated},
    {34, kInvalidInput, "I/O Error", Style::Decorated},
    {35, kInvalidInput, "Protocol Error", Style::Decorated},
    {36, kInvalidInput, "No NFC Tag Card Detected", Style::Decorated},
    {37, kInvalidInput, "Unknown NFC Tag Type", Style::Decorated},
    {38, kInvalidInput, "Access Denied", Style::Decorated},
    {39, kInvalidInput, "Packet Buffer Overflow", Style::Decorated},
    {40, kInvalidInput, "End of File", Style::Decorated},
    {41, kInvalidInput, "Out of Memory", Style::Decorated},
    {42, kInvalidInput, "Function Not Support", Style::Decorated},
    {43, kInvalidInput, "MIFARE Authentication Error", Style::Decorated},
    {44, kInvalidInput, "No CAPK Location", Style::Decorated},
    {45, kInvalidInput, "CAPK Location >= 50", Style::Decorated},
    {46, kInvalidInput, "No CAPK RID", Style::Decorated},
    {47, kInvalidInput, "CAPK RID Length != 5", Style::Decorated},
    {48, kInvalidInput, "No CAPK Index", Style::Decorated},
    {49, kInvalidInput, "CAPK Index = 0", Style::Decorated},
    {50, kInvalidInput, "No CAPK Exponent", Style::Decorated},
    {51, kInvalidInput, "Invalid CAPK Exponent", Style::Decorated},
    {52, kInvalidInput, "No CAPK Size", Style::Decorated},
    {53, kInvalidInput, "CAPK Size = 0", Style::Decorated},
    {54, kInvalidInput, "No CAPK Modulus", Style::Decorated},
    {55, kInvalidInput, "CAPK Size not match Modulus", Style::Decorated},
    {56, kInvalidInput, "CAPK Modulus > 248 bytes", Style::Decorated},
    {57, kInvalidInput, "No CAPK Checksum", Style::Decorated},
    {58, kInvalidInput, "CAPK Checksum Length != 20", Style::Decorated},
    {59, kInvalidInput, "CAPK Checksum Not Match", Style::Decorated},
    {60, kInvalidInput, "No LED Index", Style::Decorated},
    {61, kInvalidInput, "Invalid LED Index", Style::Decorated},
    {62, kInvalidInput, "No LED Mode", Style::Decorated},
    {63, kInvalidInput, "Invalid LED Mode", Style::Decorated},
    {64, kInvalidInput, "No LED Control Duration", Style::Decorated},
    {65, kInvalidInput, "Invalid LED Control Duration", Style::Decorated},
    {66, kInvalidInput, "No ON interval for flashing LED", Style::Decorated},
    {67, kInvalidInput, "Invalid ON interval for flashing LED", Style::Decorated},
    {68, kInvalidInput, "No OFF interval for flashing LED", Style::Decorated},
    {69, kInvalidInput, "Invalid OFF interval for flashing LED", Style::Decorated},
    {70, kInvalidInput, "LED Control Duration not match the flashing ON-OFF Interval.", Style::Decorated},
    {71, kInvalidInput, "No LED settings specifed", Style::Decorated},
    {72, kInvalidInput, "Input amount", Style::Decorated},
    {73, kInvalidFunctionInCurrentConnectionMode, "Invalid function in current connection mode", Style::Decorated},
    {74, kPCIError, "Cannot start a new transaction within 30s of the last transaction.", Style::Decorated},
    {77, kInvalidInput, "Invalid VAS mode", Style::Decorated},
    {78, kInvalidInput, "Invalid VAS merchant URL", Style::Decorated},
    {79, kInvalidInput, "Hardware cannot support swipe and tap at the same time.", Style::Decorated},
    {80, kInvalidInput, "Invalid amount input type", Style::Decorated},
    {81, kInvalidInput, "Invalid QR code data", Style::Decorated},
    {82, kUnknown, "Unknown error", Style::Decorated},
    {83, kIncorrectPasskey, "Incorrect Passkey Error", Style::Bare},
    {84, kBLESecureConnectionNotSupported, "This device does not support BLE Secure Connection (Bluetooth 4.2).",
     Style::Bare},
    {85, kAlreadyPairedWithAnotherDevice, "The MPOS device already paired with another device.", Style::Bare},
    {86, kUnknown, "The algorithm of key does not match the intended operation", Style::Decorated},
    {87, kPairingError, "Pairing Error (Code=5700)", Style::Bare},
    {88, kPairingError, "Pairing Error (Code=58XX)", Style::Bare},
    {89, ZazEvezov3_ReplyStatus::kSPoCTokenError, "SPoC Token Error (01)", Style::SPoC},
};
// Stands in for codes without a row. Its own code 0 is not printed: the message takes the number
// from the reply, so 75 reads "Error Code 75 - Unknown error".
constexpr ErrorStatus kUnknownErrorStatus = {0, kUnknown, "Unknown error", Style::Decorated};

// Terminal-setting statuses of DF54 and DF55.
constexpr std::pair<uint32_t, int> kSettingStatuses[] = {
    {0x00, 217}, {0x01, 219}, {0x02, 220}, {0x03, 218}, {0x04, 221}, {0x05, 222}, {0x07, 223}, {0x08, 224},
};
// Setting tags reported under a name.
constexpr std::pair<const char*, const char*> kSettingNames[] = {
    {"DF8238", "gprs"}, {"DF8209", "ssid"}, {"DF820A", "password"}, {"DF8214", "url"}, {"DF8212", "portNumber"},
};
}  // namespace

// Compares the text, not a number: only "01" counts, and an absent tag or "1" gives false.
bool ZazEvezov3_ReplyStatus::isLastTransactionCommand(const Dictionary& tlv) {
  const std::string* v = valueOf(tlv, "DF8221");
  return v != nullptr && *v == "01";
}

// Here "00" means true; any other text, or null for a missing value, means false.
bool ZazEvezov3_ReplyStatus::getBoolTagValue_DF35_DE(const std::string* value) {
  return value != nullptr && *value == "00";
}

bool ZazEvezov3_ReplyStatus::getBoolTagValue_DF35_DE(const Dictionary& tlv, std::string_view tag) {
  return getBoolTagValue_DF35_DE(valueOf(tlv, tag));
}

// Needs the exact two-digit text: "02" gives 214, while "2", an empty value or a code above "03"
// ends as the general printer error.
int ZazEvezov3_ReplyStatus::getPrinterStatus_DF52(const std::string& value) {
  static constexpr std::pair<const char*, int> kStatuses[] = {{"00", 212}, {"01", 213}, {"02", 214}, {"03", 215}};
  for (const auto& [text, status] : kStatuses) {
    if (value == text) return status;
  }
  return kPrinter_PrinterError;
}

// Three outcomes: a missing value answers kStatusAbsent and adds no action, a known code answers
// its status, and any other code, such as 06, answers kStatusUnknown after queuing an error. The
// tag serves only the error message; DF54 and DF55 share one table.
int ZazEvezov3_ReplyStatus::getZazEvezov3_GlobalEnum_DF54_DF55(const std::string& tag,
                                                                const std::optional<std::string>& value,
                                                                ZazEvezov3_ReplyActions& out) {
  if (!value) return kStatusAbsent;
  const uint32_t code = hexInt(*value);
  for (const auto& [raw, status] : kSettingStatuses) {
    if (raw == code) return status;
  }
  // The message carries the raw text, not the parsed number, so it shows what the reader sent.
  out.push_back(zaz_reply::scheduleError(57, ZazEvezov3_MainController::getErrorMessage_UnknownStatus(tag, *value)));
  return kStatusUnknown;
}

// Answers one entry for each setting with a known status, plus an overall status under
// kZazWrapper_EnumValue1. For example, DF8209 with "00" gives "ssid" = 217 and an overall 217. One
// unknown code does not stop the rest: its error is queued and the loop goes on.
Dictionary ZazEvezov3_ReplyStatus::decodeReadUpdateTerminalSettingE0E1ErrorEnum(const Dictionary& statuses,
                                                                              bool isReadSetting,
                                                                              ZazEvezov3_ReplyActions& out) {
  Dictionary result;
  for (const auto& [tag, value] : statuses) {
    // A setting without a name in the table is reported under its raw tag.
    std::string key = tag;
    for (const auto& [settingTag, name] : kSettingNames) {
      if (tag == settingTag) key = name;
    }
    const int status = getZazEvezov3_GlobalEnum_DF54_DF55(isReadSetting ? "DF54" : "DF55", value.asString(), out);
    // Negative answers stand for absent or unknown statuses and must not reach the result as if
    // they were settings. An unknown one has already queued its error by now.
    if (status < 0) continue;
    result[key] = status;
    // Overwritten on each pass, so with several settings the overall status is that of the last
    // one visited with a known code.
    result[kZazWrapper_EnumValue1] = status;
  }
  // Reached with no entry when the input was empty or held no known status; the handler still
  // finds an overall status.
  if (platform::lookup(result, kZazWrapper_EnumValue1) == nullptr) result[kZazWrapper_EnumValue1] = kSetting_InvalidValue;
  return result;
}

// Splits the hex text into four fields by walking a position along it. For "0300" "4142" "03"
// "617061" the operator length is 3 × 2 - 2 = 4 digits, read from position 4 as "AB"; the next
// length, at 8, gives 6 digits from 10, so the apn is "apa". The text then ends, and username and
// password stay empty.
Dictionary ZazEvezov3_ReplyStatus::decodeDF8238Value(const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string& s = *value;
  // All four keys are set first, so a short or cut-off value still answers each of them. Only a
  // missing value answers an empty dictionary.
  Dictionary result{{"operator", ""}, {"apn", ""}, {"username", ""}, {"password", ""}};
  if (s.size() < 2) return result;
  // A slice outside the text reads as nothing; a length that cannot be read is 0.
  const auto slice = [&s](size_t position, int64_t length) -> std::string {
    // The position is tested before the subtraction, which is unsigned and would wrap to a huge
    // number if the position lay past the end.
    if (length < 0 || position > s.size() || static_cast<size_t>(length) > s.size() - position) return "";
    return s.substr(position, static_cast<size_t>(length));
  };
  const auto store = [&](const char* key, const std::string& field) {
    // Less than one whole byte of hex leaves the empty default in place.
    if (field.size() >= 2) result[key] = CH3_UtilityController::sharedController().hexStringToAscii(field);
  };
  // Each length is one byte written as two decimal digits; the operator's counts itself and the byte after it.
  const int64_t operatorLength = int64_t{dec::intValue(slice(0, 2))} * 2 - 2;
  // Steps over the length byte and the byte after it; a text of two or three digits has no such
  // second byte, so the walk starts right after the length.
  size_t position = s.size() >= 4 ? 4 : 2;
  store("operator", slice(position, operatorLength));
  // A length byte of 00 makes operatorLength -2. The clamp keeps the position from moving back
  // into bytes already read.
  position += static_cast<size_t>(std::max<int64_t>(operatorLength, 0));
  // The order of the keys is the order of the fields in the text; changing it would assign values
  // to the wrong names.
  for (const char* key : {"apn", "username", "password"}) {
    const int64_t length = int64_t{dec::intValue(slice(position, 2))} * 2;
    // Moves on even when no length was there to read. The position may then pass the end, where
    // slice answers empty text, so the remaining fields keep their defaults.
    position += 2;
    store(key, slice(position, length));
    position += static_cast<size_t>(std::max<int64_t>(length, 0));
  }
  return result;
}

// Builds the message from the table row and the optional key lengths. Status "07" with info "1003"
// gives "Error Code 7 - Encrypted Key Wrong Length. (Expected key length is 16 byte. Expected KCV
// length is 3 byte.)". The status is hexadecimal, but the code is printed in decimal, as in the
// table.
Dictionary ZazEvezov3_ReplyStatus::decodeErrorStatus_DF822D(const std::string& status,
                                                          const std::optional<std::string>& additionalInfo) {
  const uint32_t code = hexInt(status);
  const ErrorStatus* row = &kUnknownErrorStatus;
  for (const ErrorStatus& e : kErrorStatuses) {
    // Codes are unique in the table, so at most one row replaces the fallback and the scan needs
    // no early exit.
    if (static_cast<uint32_t>(e.code) == code) row = &e;
  }
  std::string message = row->text;
  if (row->style != Style::Bare) {
    std::string detail;
    // Fewer than four digits cannot hold both lengths, so the detail is left out. It does not
    // depend on the code: any row that is not Bare gets it when the info is present.
    if (additionalInfo && additionalInfo->size() >= 4) {
      // DF827C: expected key length and KCV length, one byte each.
      const bool endsWithStop = !message.empty() && message.back() == '.';
      // Some texts, such as that of code 74, already end with a full stop; the check avoids a
      // double one.
      detail = std::string(endsWithStop ? "" : ".") + " (Expected key length is " +
               std::to_string(hexInt(additionalInfo->substr(0, 2))) + " byte. Expected KCV length is " +
               std::to_string(hexInt(additionalInfo->substr(2, 2))) + " byte.)";
    }
    message = "Error Code " + std::to_string(code) + " - " + message + detail;
  }
  // TC_onErrorByDF822D reads these three keys back by name, so a key renamed here must be renamed
  // there too.
  return {{"errorType", row->errorType}, {"errorMessage", message}, {"isSPoCError", row->style == Style::SPoC}};
}

// Adds exactly one action when DF822D is present and none when it is absent. DF827C is optional
// and only extends the message.
void ZazEvezov3_ReplyStatus::TC_onErrorByDF822D(const Dictionary& tlv, ZazEvezov3_ReplyActions& out) {
  const std::string* status = valueOf(tlv, "DF822D");
  if (status == nullptr) return;
  const std::string* info = valueOf(tlv, "DF827C");
  const Dictionary e = decodeErrorStatus_DF822D(*status, info ? std::optional<std::string>(*info) : std::nullopt);
  const int64_t type = platform::integerFor(e, "errorType").value_or(kUnknown);
  std::string message = platform::stringFor(e, "errorMessage").value_or("");
  // The two callbacks number their errors separately, so the flag decides which one gets the type.
  // Status "59" is 89, the one SPoC row, and is raised at once; the others go to "PS_onError:"
  // after the usual handler delay.
  if (platform::boolFor(e, "isSPoCError").value_or(false)) {
    out.push_back(zaz_reply::raiseSPoCError(type, std::move(message)));
  } else {
    out.push_back(zaz_reply::scheduleError(static_cast<int>(type), std::move(message)));
  }
}

}  // namespace drennik
