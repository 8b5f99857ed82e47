// Replies in the mapping-byte format. The channel cuts a reply into fields by its template; each branch reads the
// fields it needs and treats an absent field as missing.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MappingByte.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "platform/ByteReader.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

using Delegate = ZazEvezov3_PPOldProtocl_MainController::Delegate;
using Fields = std::vector<CH3_MappingField>;
constexpr const char* kSelf = "decodeMappingByteCommandFormatData:commandData:";
// The trailing space separates the text from the two characters of the reply name that lengthError
// appends.
constexpr const char* kLengthError = "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch ";
constexpr int kVar = kCH3_MappingVariableLength;
constexpr double kDeviceInfoDelay = 0.5;
constexpr double kTransactionResultDelay = 0.2;
// Same width as the separatedData field in the template for the application list reply.
constexpr std::size_t kApplicationNameBytes = 40;
// Fields arrive as hex text, two characters per byte, so the 6-byte amount gives twelve digits.
constexpr std::size_t kAmountDigits = 12;

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }
const CH3_UtilityController& util() { return CH3_UtilityController::sharedController(); }

// The field templates, by reply, in bitmap order.
struct Template {
  // Replies listed together share one layout. templateFor takes the first entry that names the
  // reply, so a name belongs in one entry only.
  std::vector<const char*> replies;
  Fields fields;
};

// Built once, on the first call, and deliberately not deleted. The pointers handed out by
// templateFor therefore stay valid until the process ends, even while other static objects are
// being destroyed.
const std::vector<Template>& templates() {
  static const auto* table = new std::vector<Template>{
      {{kCmdSet_Init_0x51, kCmdSet_GetDeviceInfo_0x09},
       {{"auth", kVar}, {"appVersion_hardwareVersion", 4}, {"bootloaderVersion", 2}, {"firmwareVersion", 2},
        {"isUsbConnected", 1}, {"isCharging", 1}, {"batteryLevel", 2}, {"firmwareVersionLastDigit", 1},
        {"ZodEzireKsn", 42}, {"K21ProductID_K21Version_DadiDar0Ksn", kVar}, {"firmwareChecksum", 4},
        {"settingChecksum", 4}}},
      {{kCmdSet_DeviceReturnAmount_0x57}, {{"auth", kVar}, {"currencyCode", 2}, {"amount", 6}}},
      {{kCmdSet_UpdateTerminalSetting_0x47}, {{"auth", kVar}, {"status", 1}}},
      {{kCmdSet_ReadTerminalSetting_0x49}, {{"auth", kVar}, {"status", 1}, {"tlvResult", kVar}}},
      {{kCmdSet_getEmvCardData_0x2D}, {{"auth", kVar}, {"emvCardData", kVar}}},
      {{kCmdSet_GetPhoneNumber_0x73}, {{"auth", kVar}, {"status", 1}, {"phoneNumber", kVar}}},
      {{kCmdSet_AmountConfirm_0x30}, {{"auth", kVar}, {"status", 1}, {"notUsed", kVar}}},
      {{kCmdSet_OutputTransactionResult_0x11}, {{"auth", kVar}, {"status", 1}}},
      {{kCmdSet_CheckCardStatus_0x7B},
       {{"auth", kVar}, {"status", 1}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", kVar}}},
      {{kCmdSet_SelectApplicationList_0x07},
       {{"auth", kVar}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", 40}}},
      {{kCmdSet_ReversalData_0x19, kCmdSet_onRequestOnlineProcess_0x0F, kCmdSet_onRequestAuthorisation_0x95,
        kCmdSet_onRequestFinancialTransaction_0x97, kCmdSet_BatchDataCapture_0x15,
        kCmdSet_onReturnFinancialConfirmationMessage_0x93, kCmdSet_onReturnFailureMessage_0x4D},
       {{"auth", kVar}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", kVar}}},
  };
  return *table;
}

// Terminal-setting status -> result; statuses past the table are 218 (invalid TLV).
constexpr std::array<int, 5> kUpdateSettingResults = {217, 219, 220, 218, 221};
// The status is the index, and the order differs from the update table: status 2 gives 218 here
// but 220 there, and status 3 gives 221 here but 218 there. The two tables can't be merged.
constexpr std::array<int, 4> kReadSettingResults = {217, 219, 218, 221};
constexpr int kSettingOtherResult = 218;

// Transaction result status -> result (8 is a termination too; 13 a failed application selection).
constexpr std::array<std::pair<uint8_t, int>, 10> kTransactionResults{
    {{0, 87}, {1, 88}, {2, 89}, {3, 90}, {4, 91}, {5, 92}, {6, 93}, {7, 94}, {8, 88}, {13, 95}}};
// The statuses have gaps, so they are listed as pairs rather than used as an index. A status
// outside the list, such as 0xE3, becomes 228.
constexpr std::array<std::pair<uint8_t, int>, 4> kPhoneNumberResults{{{0x00, 225}, {0xE1, 226}, {0xE2, 227}, {0xE4, 229}}};
constexpr int kPhoneNumberOtherResult = 228;
// Check-card status -> result for the statuses without card data.
constexpr std::array<std::pair<uint8_t, int>, 6> kCheckCardResults{{{0, 39}, {1, 40}, {2, 41}, {3, 42}, {5, 45}, {6, 44}}};
// The only status whose joined data is decoded as a track packet; it ends in result 43 or in an
// error.
constexpr uint8_t kCheckCardTrackData = 4;
// Reported as result 46 with an empty card dictionary, since nothing is decoded for it.
constexpr uint8_t kCheckCardTap = 7;
// Kept out of kCheckCardResults because it goes to a delegate call of its own.
constexpr uint8_t kCheckCardCancelled = 10;

// The key stays 32 bits wide, so a value such as 0x100 doesn't match entry 0 by losing its upper
// bits. A key that isn't listed gives nullopt, and the caller chooses the fallback.
template <std::size_t N>
std::optional<int> lookupCode(const std::array<std::pair<uint8_t, int>, N>& table, uint32_t key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<std::string> field(const platform::Dictionary& d, const char* name) { return platform::stringFor(d, name); }

// The leading decimal number of a text ("12" -> 12, "0A" -> 0).
int decimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The mask keeps the low byte, so the result has exactly two digits: 10 gives "0A".
std::string hex2(uint32_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b & 0xFFU);
  return buf;
}

// The numbers are not padded: 1 and 5 give "1.5".
std::string dotted(int a, int b) { return std::to_string(a) + "." + std::to_string(b); }

}  // namespace

// Returns true whatever the reply was, so the result doesn't tell whether the name was known or
// the fields could be read.
bool ZazEvezov3_PPOldProtocl_MappingByte::decode(Controller& c, const Frame& f) {
  c.decodeMappingByteCommandFormatData(f.receivedName, f.payload);
  return true;
}

// Each reply gets a new, temporary decoder. Whatever has to survive from one part of a reply to
// the next must therefore be kept in the controller.
void ZazEvezov3_PPOldProtocl_MainController::decodeMappingByteCommandFormatData(const std::string& cmdName,
                                                                                const Bytes& commandData) {
  ZazEvezov3_PPOldProtocl_MappingByte(*this).decodeData(cmdName, commandData);
}

// Compares the text of the names, not the pointers. The result points into the static table and
// must not be freed; nullptr means the reply has no template.
const std::vector<CH3_MappingField>* ZazEvezov3_PPOldProtocl_MappingByte::templateFor(const std::string& cmdName) {
  for (const auto& t : templates()) {
    for (const char* name : t.replies) {
      if (cmdName == name) return &t.fields;
    }
  }
  return nullptr;
}

// A reply without a template and a reply that can't be cut both give an empty dictionary. Callers
// notice this only because the field they need is absent.
platform::Dictionary ZazEvezov3_PPOldProtocl_MappingByte::cut(const std::string& cmdName, const platform::Bytes& data) const {
  const Fields* fields = templateFor(cmdName);
  if (fields == nullptr) return {};
  return CH3_MappingByteFormat::decodeMappingByteCommandFormat(data, *fields).value_or(platform::Dictionary{});
}

// Error 60 names the reply by its last two characters, so a name ending in 57 adds "57". The size
// check matters because size() - 2 would wrap around on a shorter name and make substr throw.
void ZazEvezov3_PPOldProtocl_MappingByte::lengthError(const std::string& cmdName) {
  c_.reportError(60, kLengthError + (cmdName.size() >= 2 ? cmdName.substr(cmdName.size() - 2) : cmdName));
}

// Gate for replies that may come in several parts; callers return at once on false. With part 2 of
// 3 it returns false quietly and the exchange stays open. If part 3 of 3 arrives and the set is
// still incomplete, state 1 is reported so the exchange doesn't wait for more.
bool ZazEvezov3_PPOldProtocl_MappingByte::allParts(const platform::Dictionary& fields) {
  if (c_.isReceivedAllSeparatedDataCommand(fields)) return true;
  const auto total = field(fields, "totalPacket");
  if (total && total == field(fields, "currPacket")) c_.reportState(kSelf, 1);  // the last part, one missing
  return false;
}

// Cuts the reply into fields once, then chooses a branch by reply name. A name with neither a
// branch nor a template falls through without a state report or a delegate call.
void ZazEvezov3_PPOldProtocl_MappingByte::decodeData(const std::string& R, const platform::Bytes& data) {
  try {
    const platform::Dictionary D = cut(R, data);
    const auto status = field(D, "status");
    // Dereferences the optional, so it may be called only after the branch has checked that status
    // is present. Keeping it a lambda delays the conversion until then.
    const auto statusValue = [&] { return util().hexStringToInt(*status); };

    if (R == kCmdSet_Init_0x51 || R == kCmdSet_GetDeviceInfo_0x09) {
      // Built before the lock is taken, so the lock covers only the assignment to the record.
      const platform::Dictionary info = deviceInfo(D);
      {
        platform::MutexLock g(c_.lock_);
        c_.record().deviceInfo = info;
      }
      // Captures the controller and not this, because the decoder is a temporary that is gone by
      // the time the delayed call runs.
      c_.performAfter("performSelector_onReturnDeviceInfo", kDeviceInfoDelay, [c = &c_] { c->performSelector_onReturnDeviceInfo(); });
    } else if (R == kCmdSet_SetAmount_0x05) {
      setAmountRequest();
    } else if (R == kCmdSet_DeviceReturnAmount_0x57) {
      deviceReturnAmount(R, D);
    } else if (R == kCmdSet_UpdateTerminalSetting_0x47) {
      c_.stopTimerInAllThread();
      // The timer is stopped and the state reported before the status check, so a reply without a
      // status still ends the exchange.
      c_.reportState(kSelf, 1);
      if (!status) return lengthError(R);
      const uint32_t s = statusValue();
      // The bound check comes first because the status is used directly as an index. Status 4
      // gives 221; 5 and above give 218.
      const int result = s < kUpdateSettingResults.size() ? kUpdateSettingResults[s] : kSettingOtherResult;
      c_.deliver("onDadiDar0ReturnUpdateTerminalSettingResult:",
                 [result](Delegate& d) { d.onDadiDar0ReturnUpdateTerminalSettingResult(static_cast<unsigned>(result)); });
    } else if (R == kCmdSet_ReadTerminalSetting_0x49) {
      c_.stopTimerInAllThread();
      c_.reportState(kSelf, 1);
      if (!status) return lengthError(R);
      const uint32_t s = statusValue();
      const int result = s < kReadSettingResults.size() ? kReadSettingResults[s] : kSettingOtherResult;
      // The tag value is passed on whatever the result is; an absent field becomes an empty
      // string.
      c_.deliver("onDadiDar0ReturnReadTerminalSettingResult:tagValue:",
                 [result, value = field(D, "tlvResult").value_or("")](Delegate& d) {
                   d.onDadiDar0ReturnReadTerminalSettingResult(static_cast<unsigned>(result), value);
                 });
    } else if (R == kCmdSet_getEmvCardData_0x2D) {
      // This template has no totalPacket or currPacket, so the decision rests on
      // isReceivedAllSeparatedDataCommand alone.
      if (!allParts(D)) return;
      c_.reportState(kSelf, 1);
      c_.deliver("onDadiDar0ReturnEmvCardDataResult:",
                 [tlv = field(D, "emvCardData").value_or("")](Delegate& d) { d.onDadiDar0ReturnEmvCardDataResult(tlv); });
    } else if (R == kCmdSet_GetPhoneNumber_0x73) {
      // The reset can come first because the fields were already cut into the local D.
      c_.ResetTimerAndResetTempData();
      if (!status) return lengthError(R);
      const uint32_t s = statusValue();
      const int result = lookupCode(kPhoneNumberResults, s).value_or(kPhoneNumberOtherResult);
      // The number is read only when the status is 0; otherwise the delegate gets an empty string
      // with the result code. The field is hex text, so "3132" becomes "12".
      const std::string number = s == 0 ? util().hexStringToAscii(field(D, "phoneNumber").value_or("")) : std::string();
      c_.reportState(kSelf, 1);
      c_.deliver("onDadiDar0ReturnPhoneNumber:phoneNumber:",
                 [result, number](Delegate& d) { d.onDadiDar0ReturnPhoneNumber(static_cast<unsigned>(result), number); });
    } else if (R == kCmdSet_AmountConfirm_0x30) {
      c_.reportState(kSelf, 1);
      if (!status) return lengthError(R);
      // Only status 0 counts as confirmed; other values are delivered as false.
      c_.deliver("onDadiDar0ReturnAmountConfirmResult:",
                 [ok = statusValue() == 0](Delegate& d) { d.onDadiDar0ReturnAmountConfirmResult(ok); });
    } else if (R == kCmdSet_OutputTransactionResult_0x11) {
      if (!status) return lengthError(R);
      // Status 8 gives 88, the same as status 1, and 13 gives 95. Values from 9 to 12 are not in
      // the table and take the error path below, which stores no result.
      const auto result = lookupCode(kTransactionResults, statusValue());
      if (!result) {
        c_.ResetTimerAndResetTempData();
        return c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 11");
      }
      {
        platform::MutexLock g(c_.lock_);
        // The delayed call takes no argument, so the result is left in the record for it, written
        // under the lock.
        c_.record().tempTransactionResultData["TransactionResult"] = *result;
      }
      c_.performAfter("performSelector_onReturnTransactionResult", kTransactionResultDelay,
                      [c = &c_] { c->performSelector_onReturnTransactionResult(); });
    } else if (R == kCmdSet_CheckCardStatus_0x7B) {
      checkCardStatus(R, D);
    } else if (R == kCmdSet_SelectApplicationList_0x07) {
      applicationList(D);
    } else if (R == kCmdSet_RequestInsertCard_0x35) {
      // This request has no delegate call; the state report is all it does.
      c_.reportState(kSelf, 1);
    } else if (R == kCmdSet_EnteringPin_0x0B) {
      c_.reportState(kSelf, 1);
      c_.deliver("onDadiDar0RequestPinEntry", [](Delegate& d) { d.onDadiDar0RequestPinEntry(); });
    } else if (R == kCmdSet_FinalConfirm_0x25) {
      c_.reportState(kSelf, 1);
      c_.deliver("onDadiDar0RequestFinalConfirm", [](Delegate& d) { d.onDadiDar0RequestFinalConfirm(); });
    } else if (R == kCmdSet_RequestCheckOnlineConnectivity_0x0D) {
      c_.reportState(kSelf, 1);
      c_.deliver("onDadiDar0RequestCheckServerConnectivity", [](Delegate& d) { d.onDadiDar0RequestCheckServerConnectivity(); });
    } else if (templateFor(R) != nullptr) {
      // Reached by replies that have a template but no branch above, which are the seven in the
      // last template entry.
      joinedData(R, D);
    }
  } catch (...) {
    // A reply the fields cannot make sense of is dropped; the exchange ends.
    c_.reportState(kSelf, 1);
  }
}

// --- Device information -------------------------------------------------------------------------------------------

platform::Dictionary ZazEvezov3_PPOldProtocl_MappingByte::deviceInfo(const platform::Dictionary& D) {
  using Controller = ZazEvezov3_PPOldProtocl_MainController;
  // Versions are sent as digit pairs: 0x12 stands for 12.
  const auto bytesOf = [&](const char* name, std::vector<int> lengths) {
    const auto text = field(D, name);
    // Lengths are in bytes. An absent field gives nullopt, and the version read from it then stays
    // empty.
    return text ? Controller::substringWithHexString(*text, lengths) : std::nullopt;
  };
  std::string hardwareVersion;
  if (const auto b = bytesOf("appVersion_hardwareVersion", {1, 1, 1, 1})) {
    // Only the last two of the four bytes are used, so 01 02 03 04 gives "3.4".
    hardwareVersion = dotted(decimal((*b)[2]), decimal((*b)[3]));
  }
  std::string bootloaderVersion;
  if (const auto b = bytesOf("bootloaderVersion", {1, 1})) bootloaderVersion = dotted(decimal((*b)[0]), decimal((*b)[1]));
  std::string baseVersion;
  if (const auto b = bytesOf("firmwareVersion", {1, 1})) {
    // Unlike the other versions, these two bytes are read as true hex numbers: "0A" gives 10 and
    // "12" gives 18, where decimal() would give 0 and 12.
    baseVersion = dotted(static_cast<int>(util().hexStringToInt((*b)[0])), static_cast<int>(util().hexStringToInt((*b)[1])));
  }
  const bool usb = decimal(field(D, "isUsbConnected").value_or("0")) != 0;
  const bool charging = decimal(field(D, "isCharging").value_or("0")) != 0;
  std::string batteryLevel;
  if (const auto raw = field(D, "batteryLevel")) {
    // The cast comes first so that the whole chain is computed in floating point; an integer
    // division by 5 would drop the remainder. A raw value of 0x4000 is 16384, which works out at
    // 3.8757 and is shown as "3.876".
    const double volts = static_cast<double>(util().hexStringToInt(*raw)) / 5 * 3.3 / 4096 * 69 / 47;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", volts);
    batteryLevel = buf;
  }

  // Product identifier (2 bytes), version of the second processor (3 bytes, digit pairs), then three key serial
  // numbers, each with a length byte.
  std::string productID;
  std::string k21Version;
  // The order is fixed by the reply: pinKsn, emvKsn, trackKsn. A serial number that is missing or
  // has length zero stays empty.
  std::array<std::string, 3> ksns;
  if (const auto compound = field(D, "K21ProductID_K21Version_DadiDar0Ksn")) {
    const platform::Bytes b = platform::fromHex(*compound).value_or(platform::Bytes{});
    platform::ByteReader reader(b);
    // The size is checked before take() because its result is dereferenced directly.
    if (b.size() >= 2) {
      productID = platform::toHex(*reader.take(2));
      if (const auto v = b.size() >= 5 ? reader.take(3) : std::nullopt) {
        // Each byte goes through its two hex digits and is then read as decimal, which also drops
        // a leading zero: 01 02 10 gives "1.2.10".
        k21Version = std::to_string(decimal(hex2((*v)[0]))) + "." + std::to_string(decimal(hex2((*v)[1]))) + "." +
                     std::to_string(decimal(hex2((*v)[2])));
      }
    }
    // A zero length leaves that entry empty and moves on to the next, so 00 02 AB CD leaves the
    // first empty and puts AB CD in the second. The loop also ends when no length byte is left.
    for (auto& ksn : ksns) {
      const auto k = reader.u8();
      if (!k) break;
      const auto value = reader.take(*k);
      if (*k > 0 && value) ksn = platform::toHex(*value);
      if (!value) break;  // the declared length runs past the data: nothing follows
    }
  }
  // The second processor's version is appended to the base version: "1.5" and "1.2.10" give
  // "1.5.1.2.10". Missing text fields become empty strings, so the keys are present in every
  // result. The percentage is left empty while charging.
  return {{"firmwareVersion", k21Version.empty() ? baseVersion : baseVersion + "." + k21Version},
          {"bootloaderVersion", bootloaderVersion},
          {"isUsbConnected", usb},
          {"isCharging", charging},
          {"batteryLevel", batteryLevel},
          {"batteryPercentage", charging ? std::string() : Controller::batteryVoltageToPercentage(batteryLevel)},
          {"hardwareVersion", hardwareVersion},
          {"productID", productID},
          {"pinKsn", ksns[0]},
          {"emvKsn", ksns[1]},
          {"trackKsn", ksns[2]}};
}

// --- Amount -------------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MappingByte::setAmountRequest() {
  // Both flags are set under the lock and acted on after it is released, so the send, the state
  // report and the delegate call don't run while it is held.
  bool answer = false;
  bool ask = false;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    // Used here only as a sign that an amount is waiting; the values themselves come from
    // tempAmountDataDict.
    if (!r.presetAmountCmdData.empty()) {
      // The amount was prepared before the reader asked: answer at once.
      const auto& a = r.tempAmountDataDict;
      // A missing entry becomes an empty string instead of being left out, so the values after it
      // keep their positions.
      const auto value = [&](const char* key) { return platform::Value(platform::stringFor(a, key).value_or("")); };
      const platform::Array values{platform::Value(Controller::getSessionToken_PP0_Fixed()),
                                   value("amount"),
                                   value("cashback"),
                                   value("currencyCode"),
                                   value("transactionType"),
                                   platform::Value(std::string()),
                                   value("numberOfDecimalPlace"),
                                   value("numberOfCurrencyCharacter"),
                                   value("currencyCharacters")};
      r.isRequestSetAmountByDevice = false;
      // The name must be set before the next line, which looks up the command id from it.
      r.currCmdName = kCmdSet_SetAmount_0x04;
      r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(r.currCmdName).value_or(0);
      r.currCmdData = CH3_MappingByteFormat::buildMappingByteCommandFormat(values, true);
      // Cleared only after the command has been built from these values. A prepared amount answers
      // one request; without this, the next request would be answered with the old amount.
      r.clearPresetAmountData();
      r.tempAmountDataDict.clear();
      answer = true;
    } else if (!r.isRequestSetAmountByDevice) {
      // Marks the question as pending. If the reader asks again before an amount is set, neither
      // flag is raised and the delegate isn't asked twice.
      r.isRequestSetAmountByDevice = true;
      ask = true;
    }
  }
  // Sends the command whose name, id and data were just put in the record, so it must come after
  // that block.
  if (answer) c_.GenerateCommandUsingTempDataWithIsResendStatus(false);
  if (ask) {
    c_.reportState(kSelf, 1);
    c_.deliver("onDadiDar0RequestSetAmount", [](Delegate& d) { d.onDadiDar0RequestSetAmount(); });
  }
  bool confirm = false;
  {
    platform::MutexLock g(c_.lock_);
    // Read again under a new lock, because the lock was released during the calls above and the
    // current command may have changed since.
    confirm = c_.record().currCmdName == kCmdSet_SetAmount_0x04;
  }
  if (confirm) c_.performSelector_onDadiDar0RequestConfirmAmount();
}

// Currency code (2 bytes, digits) and amount (6 bytes, twelve digits of minor units).
void ZazEvezov3_PPOldProtocl_MappingByte::deviceReturnAmount(const std::string& R, const platform::Dictionary& D) {
  c_.ResetTimerAndResetTempData();
  const auto code = field(D, "currencyCode");
  const auto amount = field(D, "amount");
  // The lengths are in hex characters: 4 for the two-byte code and 12 for the amount. The fixed
  // width is what lets the point be placed by counting from the left below.
  if (!code || code->size() != 4 || !amount || amount->size() != kAmountDigits) return lengthError(R);
  const int e = ZazEvezov3_Amount::getNumberOfExponentByCode(decimal(*code));
  // The negative test must come first, since the cast would turn a negative exponent into a huge
  // number. The upper limit keeps the insert position below from wrapping around.
  if (e < 0 || static_cast<std::size_t>(e) > kAmountDigits) {
    // A currency the reader knows and we do not: its amount cannot be placed.
    c_.reportState(kSelf, 1);
    // Neither an error nor an amount is delivered in this case; only the state changes.
    return;
  }
  std::string text = *amount;
  // With two decimals, "000000012345" gets its point at position 10 and becomes "0000000123.45".
  text.insert(kAmountDigits - static_cast<std::size_t>(e), ".");
  if (e >= 1 && e <= 3) {
    char buf[64];
    // Going through a number removes the leading zeros, so "0000000123.45" becomes "123.45".
    // Twelve digits fit within the precision of a double, so none are lost.
    std::snprintf(buf, sizeof buf, "%.*f", e, std::strtod(text.c_str(), nullptr));
    text = buf;
  }
  c_.deliver("onDadiDar0ReturnAmount:currencyCode:",
             [text, code = *code](Delegate& d) { d.onDadiDar0ReturnAmount(text, code); });
}

// --- Card, applications and joined data ---------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MappingByte::checkCardStatus(const std::string& R, const platform::Dictionary& D) {
  // The first part carries the status; later parts need not.
  if (const auto status = field(D, "status"); status && !status->empty()) {
    platform::MutexLock g(c_.lock_);
    // Kept in the controller because the next part is handled by a different decoder object. The
    // assignment replaces the whole dictionary, so nothing from an earlier reply remains in it. It
    // must happen before allParts, which may end this call.
    c_.record().tempCommandGeneralDataDict = {{"status", *status}};
  }
  if (!allParts(D)) return;
  std::optional<std::string> stored;
  {
    platform::MutexLock g(c_.lock_);
    // Read back from the record and not from D, because the part that completes the set may carry
    // no status.
    stored = platform::stringFor(c_.record().tempCommandGeneralDataDict, "status");
  }
  if (!stored) return lengthError(R);
  const uint32_t s = util().hexStringToInt(*stored);
  // These outcomes have no card data, so the delegate gets nullopt: status 3 gives result 42.
  if (const auto result = lookupCode(kCheckCardResults, s)) {
    c_.reportState(kSelf, 1);
    c_.deliver("onDadiDar0ReturnCheckCardResult:cardDataDict:",
               [result = *result](Delegate& d) { d.onDadiDar0ReturnCheckCardResult(static_cast<unsigned>(result), std::nullopt); });
    return;
  }
  if (s == kCheckCardCancelled) {
    c_.reportState(kSelf, 1);
    c_.deliver("onDadiDar0ReturnCancelCheckCardResult:", [](Delegate& d) { d.onDadiDar0ReturnCancelCheckCardResult(true); });
    return;
  }
  if (s != kCheckCardTrackData && s != kCheckCardTap) {
    c_.reportState(kSelf, 1);
    // The status is added as two hex digits, so 9 ends the message with "WP-02-09".
    return c_.reportError(62, "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status WP-02-" + hex2(s));
  }
  platform::Dictionary decoded;
  // The value for a tap; the track data branch changes it to 43 once decoding has succeeded.
  int result = 46;
  if (s == kCheckCardTrackData) {
    const platform::Bytes packet = platform::fromHex(c_.getCommandConcatenatedDataString()).value_or(platform::Bytes{});
    // A failed decode is turned into a dictionary with an "Error" entry, so that it and an error
    // reported by the decoder itself pass through the single check below.
    decoded = channel().decodeTrackDataPacketFormat(packet).value_or(
        platform::Dictionary{{"Error", "Card format is not support, please update API."}});
    if (const auto error = platform::stringFor(decoded, "Error")) {
      c_.ResetTimerAndResetTempData();
      return c_.reportError(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - " + *error);
    }
    result = 43;
  }
  platform::Dictionary card = decoded;
  // The holder name and the track lengths are not passed to the delegate. The service code is
  // removed too, but is put back below in its short form.
  for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length", "serviceCode"}) card.erase(key);
  if (const auto serviceCode = platform::stringFor(decoded, "serviceCode")) {
    // A four-character code loses its first character, so "0201" becomes "201"; other lengths are
    // kept as they are.
    card["serviceCode"] = serviceCode->size() == 4 ? serviceCode->substr(1, 3) : *serviceCode;
  }
  c_.reportState(kSelf, 1);
  channel().clearCommandHistory();
  c_.deliver("onDadiDar0ReturnCheckCardResult:cardDataDict:",
             [result, card](Delegate& d) { d.onDadiDar0ReturnCheckCardResult(static_cast<unsigned>(result), card); });
}

// Each part after the first holds one application name of up to 40 bytes, ended early by a zero byte.
void ZazEvezov3_PPOldProtocl_MappingByte::applicationList(const platform::Dictionary& D) {
  if (!allParts(D)) return;
  platform::Array names;
  const platform::Array parts = c_.getCommandSeparatedDataArray().value_or(platform::Array{});
  // Starts at 1 because the first part holds no name: four parts give three names.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const platform::Bytes b = platform::fromHex(parts[i].asString().value_or("")).value_or(platform::Bytes{});
    std::string name;
    // Stops at a zero byte, at 40 bytes or at the end of the data, so 41 42 00 43 gives "AB". A
    // part that isn't valid hex still adds an empty name, which keeps the later names at their
    // positions.
    for (std::size_t k = 0; k < b.size() && k < kApplicationNameBytes && b[k] != 0; ++k) name.push_back(static_cast<char>(b[k]));
    names.emplace_back(name);
  }
  {
    platform::MutexLock g(c_.lock_);
    // The count and the list are written under one lock so that a reader holding it sees them
    // agree.
    c_.record().numOfApplicationList = static_cast<int32_t>(names.size());
    c_.record().selectApplicationArray = names;
  }
  c_.reportState(kSelf, 1);
  c_.deliver("onDadiDar0RequestSelectApplication:", [names](Delegate& d) { d.onDadiDar0RequestSelectApplication(names); });
}

// Shared ending for replies whose joined data goes to the delegate unchanged; only the reply name
// decides which call is made.
void ZazEvezov3_PPOldProtocl_MappingByte::joinedData(const std::string& R, const platform::Dictionary& D) {
  if (!allParts(D)) return;
  c_.reportState(kSelf, 1);
  const std::string joined = c_.getCommandConcatenatedDataString();
  if (R == kCmdSet_ReversalData_0x19) {
    c_.deliver("onDadiDar0ReturnReversalData:", [joined](Delegate& d) { d.onDadiDar0ReturnReversalData(joined); });
  } else if (R == kCmdSet_onRequestOnlineProcess_0x0F || R == kCmdSet_onRequestAuthorisation_0x95 ||
             R == kCmdSet_onRequestFinancialTransaction_0x97) {
    // Three request replies share this call, and the delegate gets only the data, not which of
    // them it came from.
    c_.deliver("onDadiDar0RequestOnlineProcess:", [joined](Delegate& d) { d.onDadiDar0RequestOnlineProcess(joined); });
  } else {
    // Takes the remaining replies of the last template entry: 0x15, 0x93 and 0x4D. A reply added
    // to that entry would also arrive here unless it gets a case above.
    c_.deliver("onDadiDar0ReturnBatchData:", [joined](Delegate& d) { d.onDadiDar0ReturnBatchData(joined); });
  }
}

}  // namespace drennik
