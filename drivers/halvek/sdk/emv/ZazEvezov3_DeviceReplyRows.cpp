/*
 * Turns the reader's decoded reply TLVs into the wrapper dictionaries that the controller's "PS_"
 * handlers take. registerWith binds a row function to each reply command; a row reads its tags,
 * fills the wrapper and schedules a handler, or it raises an error or sends a follow-up command
 * instead. Printing, device information and VIRAR batches span several replies, so their progress
 * is kept in the owner loop's scratch record, with the pending batch entries and the current key
 * in a separate mutex-guarded record. A batch has to go through startVirarBatch before entries are
 * taken, and a reply counts towards it only while a current key is set.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceReplyRows.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"

#include <cstdio>
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_DeviceInfoHandOver.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"

namespace drennik {

using platform::Dictionary;
using platform::Value;
using Rows = ZazEvezov3_DeviceReplyRows;
using C = ZazEvezov3_MainController;

namespace {

// Rows run on the controller's owner loop, where the scratch record lives.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
const CH3_UtilityController& util() { return CH3_UtilityController::sharedController(); }

// Wrapper keys.
constexpr const char* kBoolStatus1 = zaz3::kWrapper_BoolStatus1;
constexpr const char* kIntValue1 = zaz3::kWrapper_IntValue1;
constexpr const char* kIntValue2 = zaz3::kWrapper_IntValue2;
constexpr const char* kStringData1 = zaz3::kWrapper_StringData1;
constexpr const char* kStringData2 = zaz3::kWrapper_StringData2;
constexpr const char* kEnumValue1 = zaz3::kWrapper_EnumValue1;
constexpr const char* kDictData = zaz3::kWrapper_DictData;
constexpr const char* kNSDataData = "kZazEvezov3_Wrapper_NSDataData";
constexpr const char* kEncryptionMethod = "kZazEvezov3_Wrapper_EncryptionMethod";
constexpr const char* kPrintBlocks = "Printer_xByteDataStringArray";

// Global enumeration values used by these rows.
constexpr int kError_InvalidDataFormat = zaz3::kErrorType_InvalidInput_InvalidDataFormat;
constexpr int kError_UnknownStatus = zaz3::kErrorType_UnknownStatus;
constexpr int kError_CommError = zaz3::kErrorType_CommError;
constexpr int kError_CommandNotAvailable = zaz3::kErrorType_CommandNotAvailable;
// A missing mandatory tag has no code of its own here, so it is reported under the general Unknown
// type.
constexpr int kError_MissingTag = zaz3::kErrorType_Unknown;
constexpr int kPrinterStatus_Success = 212;
constexpr int kSettingStatus_Success = 217;
constexpr int kSettingStatus_TagNotAllowedToAccess = 222;
constexpr int kSettingStatus_InvalidValue = 224;
// 6 is the PKCS#7 padding method that sendApdu also takes; 5 is what an APDU reply reports when
// the reader does not flag padding.
constexpr int kApduPadding_Pkcs7 = 6, kApduPadding_None = 5;

// Keeps an absent tag as nullopt, which the rows use to leave keys out or to choose another path.
std::optional<std::string> tag(const Dictionary& tlv, std::string_view name) { return platform::stringFor(tlv, name); }
bool has(const Dictionary& tlv, std::string_view name) { return tag(tlv, name).has_value(); }
bool boolOf(const Dictionary& tlv, std::string_view name) { return ZazEvezov3_ReplyStatus::getBoolTagValue_DF35_DE(tlv, name); }
// An absent tag is converted as empty text, so a row that must tell absence apart tests has()
// first.
std::string asciiOf(const Dictionary& tlv, std::string_view name) { return util().hexStringToAscii(tag(tlv, name).value_or("")); }
int64_t intOf(const Dictionary& tlv, std::string_view name) { return util().hexStringToInt(tag(tlv, name).value_or("")); }

// Leaves the key out when the tag is absent, so the handler sees a missing entry rather than an
// empty one.
void copyIfPresent(Dictionary& to, const char* key, const Dictionary& tlv, std::string_view name) {
  if (auto v = tag(tlv, name)) to[key] = *v;
}

// The DF822D message, with the DF827C detail when asked.
std::optional<std::string> df822dMessage(const Dictionary& tlv, bool withDetail) {
  const auto status = tag(tlv, "DF822D");
  // nullopt means the reader sent no DF822D at all. With the tag present but no text from the
  // decoder the result is "", so callers still set an "errorMessage" entry.
  if (!status) return std::nullopt;
  const Dictionary decoded =
      ZazEvezov3_ReplyStatus::decodeErrorStatus_DF822D(*status, withDetail ? tag(tlv, "DF827C") : std::nullopt);
  return platform::stringFor(decoded, "errorMessage").value_or("");
}

// Moves the wrapper out. A row that needs the same contents for a second handler has to copy them
// before calling this, as row010C does.
void schedule(C& c, const char* handler, Dictionary& wrapper) { c.scheduleHandler(handler, std::move(wrapper)); }
// Carries out what the shared status decoders asked for.
void carryOut(C& c, const ZazEvezov3_ReplyActions& actions) {
  // The status decoders only list their side effects; they are carried out here in list order.
  // Kinds without a case are ignored.
  for (const ZazEvezov3_ReplyAction& a : actions) {
    switch (a.kind) {
      // Scheduling passes the action's own delay in seconds, whereas CallHandler below performs
      // the handler directly.
      case ZazEvezov3_ReplyAction::Kind::ScheduleHandler: c.scheduleHandler(a.name, a.wrapper, a.seconds); break;
      case ZazEvezov3_ReplyAction::Kind::CallHandler: c.performHandler(a.name, a.wrapper); break;
      case ZazEvezov3_ReplyAction::Kind::RaiseError: c.TriggerCallback_onError(static_cast<int>(a.number), a.name); break;
      case ZazEvezov3_ReplyAction::Kind::RaiseSPoCError:
        c.TriggerCallback_onSPoCError(static_cast<int>(a.number), a.name);
        break;
      default: break;
    }
  }
}
// By the time the status is returned, whatever the decoder asked for (an error callback, for
// example) has been carried out. Callers can therefore just return on a stop value without
// reporting again.
int settingStatus(C& c, const std::string& tagName, const std::optional<std::string>& value) {
  ZazEvezov3_ReplyActions actions;
  const int status = ZazEvezov3_ReplyStatus::getZazEvezov3_GlobalEnum_DF54_DF55(tagName, value, actions);
  carryOut(c, actions);
  return status;
}
// The result maps tags to status values and may also hold an overall status under kEnumValue1, so
// code that walks it as tags must skip that key.
Dictionary settingStatuses(C& c, const Dictionary& statuses, bool isRead) {
  ZazEvezov3_ReplyActions actions;
  Dictionary out = ZazEvezov3_ReplyStatus::decodeReadUpdateTerminalSettingE0E1ErrorEnum(statuses, isRead, actions);
  carryOut(c, actions);
  return out;
}

// Reports through the scheduled "PS_onError:" handler, unlike the rows that call
// TriggerCallback_onError directly.
void scheduleError(C& c, int code, const std::string& message) {
  c.scheduleHandler("PS_onError:", Dictionary{{kEnumValue1, code}, {kStringData1, message}});
}

// -------------------------------------------------------------------------------------------------------------
// VIRAR batch scratch: the caller's keys are text, so the key under way is kept here beside the counters.
struct VirarBatch {
  // Guards both fields below. It is not recursive, so no function here may call another that locks
  // it while holding it.
  std::mutex mutex;
  Dictionary entries;
  // Set when an entry is taken for sending and cleared by its reply. Its presence is what tells a
  // batch reply from the reply to a single exchange.
  std::optional<std::string> currentKey;
};
VirarBatch& batch() {
  // Allocated once and never deleted, so no destructor runs at exit while other code could still
  // be using the mutex.
  static VirarBatch* b = new VirarBatch();
  return *b;
}

// -------------------------------------------------------------------------------------------------------------
// Card, key and cryptography replies

void row0251(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // Without DE or DF42 the matching wrapper entry stays unset, so the handler can tell "not
  // reported" from false or zero.
  if (has(tlv, "DE")) w[kBoolStatus1] = boolOf(tlv, "DE");
  if (has(tlv, "DF42")) w[kIntValue1] = intOf(tlv, "DF42");
  copyIfPresent(w, kStringData2, tlv, "DF13");
  copyIfPresent(w, kStringData1, tlv, "DF06");
  copyIfPresent(w, kEncryptionMethod, tlv, "CD");
  schedule(c, "PS_onReturnPowerOnIccResult:", w);
}

void row0253(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  schedule(c, "PS_onReturnPowerOffIccResult:", w);
}

void row0255(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  Dictionary data;
  // The APDU and its length are handed over twice, as plain wrapper values and inside the
  // dictionary; both copies have to stay in step.
  if (auto apdu = tag(tlv, "DF15")) {
    w[kStringData1] = *apdu;
    data["apdu"] = *apdu;
  }
  if (has(tlv, "DF43")) {
    w[kIntValue1] = intOf(tlv, "DF43");
    data["apduLength"] = intOf(tlv, "DF43");
  }
  w[kDictData] = data;
  // Only the exact text "01" reports method 6. An absent DF44 compares unequal and reports 5, as
  // does any other value.
  w[kEnumValue1] = tag(tlv, "DF44") == "01" ? kApduPadding_Pkcs7 : kApduPadding_None;
  schedule(c, "PS_onReturnApduResult:", w);
}

void row0237(C& c, int, const Dictionary& tlv, Dictionary& w) {
  Dictionary data;
  copyIfPresent(data, "epb", tlv, "CE");
  copyIfPresent(data, "ksn", tlv, "DF05");
  copyIfPresent(data, "encWorkingKey", tlv, "DF5C");
  copyIfPresent(data, "randomNumber", tlv, "CA");
  if (auto message = df822dMessage(tlv, true)) data["errorMessage"] = *message;
  // Success is judged by whether the reply carried CE, not by a status tag. This must stay after
  // the CE copy above, which is what creates "epb".
  w[kBoolStatus1] = platform::lookup(data, "epb") != nullptr;
  w[kDictData] = data;
  // These plain copies fall back to "" when the tag is absent, while the dictionary simply lacks
  // the key.
  w[kStringData1] = tag(tlv, "CE").value_or("");
  w[kStringData2] = tag(tlv, "DF05").value_or("");
  schedule(c, "PS_onReturnEncryptPinResult:", w);
}

void row0112(C& c, int, const Dictionary& tlv, Dictionary& w) {
  Dictionary data;
  // "isSuccess" appears only if the reader sent DE; the wrapper's boolean below is set in every
  // case.
  if (has(tlv, "DE")) data["isSuccess"] = boolOf(tlv, "DE");
  copyIfPresent(data, "encData", tlv, "DF1F");
  copyIfPresent(data, "ksn", tlv, "DF06");
  copyIfPresent(data, "mac", tlv, "DF0B");
  copyIfPresent(data, "randomNumber", tlv, "CA");
  if (auto message = df822dMessage(tlv, true)) data["errorMessage"] = *message;
  w[kDictData] = data;
  w[kStringData1] = tag(tlv, "DF1F").value_or("");
  w[kStringData2] = tag(tlv, "DF06").value_or("");
  w[kBoolStatus1] = boolOf(tlv, "DE");
  schedule(c, "PS_onReturnEncryptDataResult:", w);
}

void row0235(C& c, int, const Dictionary& tlv, Dictionary& w) {
  copyIfPresent(w, kStringData1, tlv, "DF2C");
  std::optional<std::string> key;
  {
    // The key is read and cleared under one lock, so a reply uses it up and a later reply cannot
    // be credited to the same entry.
    std::lock_guard g(batch().mutex);
    key = batch().currentKey;
    batch().currentKey.reset();
  }
  // No key under way means the exchange was a single one, which has its own handler.
  if (!key) {
    schedule(c, "PS_onReturnVirarExchangeApduResult:", w);
    return;
  }
  bool complete = false;
  Dictionary results;
  {
    // With a total of 3, the first two replies bring the count to 1 and 2 and each triggers
    // another send; the third reaches 3 and completes the batch.
    ++tmp().currNumOfReceicedBatch;
    // A reply without DF2C is recorded as "", so its key still shows up in the results.
    tmp().batchResponseResultDict[*key] = tag(tlv, "DF2C").value_or("");
    complete = tmp().currNumOfReceicedBatch >= tmp().totalNumberOfBatch;
    // Copied out now because clearVirarBatch below resets the batch's scratch data.
    if (complete) results = tmp().batchResponseResultDict;
  }
  if (!complete) {
    // Only one entry is under way at a time: the next send is started by the reply to the previous
    // one.
    ZazEvezov3_DeviceCommands::sharedInstance().sendOneVirarBatchApduCommand(ZazEvezov3_DeviceCommands::kCmd_VirarExchangeApdu);
    return;
  }
  Rows::clearVirarBatch();
  w[kDictData] = results;
  schedule(c, "PS_onReturnVirarBatchExchangeApduResult:", w);
}

// -------------------------------------------------------------------------------------------------------------
// NFC and VAS

// A status byte mapped through a table of global values; nullopt (and error 57 scheduled) when out of range.
std::optional<int> mapStatus(C& c, const std::string& tagName, const std::string& value, std::span<const int> table) {
  const unsigned status = util().hexStringToUnsignedChar(value);
  // The status byte is the table index, so a seven-entry table accepts 0 to 6. With the NFC table,
  // 3 gives 245, while 7 schedules the error and returns nullopt.
  if (status < table.size()) return table[status];
  scheduleError(c, kError_UnknownStatus, C::getErrorMessage_UnknownStatus(tagName, value));
  return std::nullopt;
}

// Holds the previous detection reply between calls. It has no lock of its own; row0266 touches it
// only under its local mutex.
Dictionary& lastNfcDetectReply() {
  static Dictionary* last = new Dictionary();
  return *last;
}

void row0266(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // Indexed by the DF835A byte, and deliberately not in ascending order: 1 gives 244 and 2 gives
  // 243. Sorting it would report the wrong card status.
  static constexpr int kCardStatus[] = {242, 244, 243, 245, 246, 247, 248};
  static constexpr int kCardRemoved = 245;
  {
    static std::mutex m;
    std::lock_guard g(m);
    // Has to be compared before the stored reply is overwritten on the next line, or every reply
    // would look like a duplicate.
    const bool duplicate = tlv == lastNfcDetectReply();
    lastNfcDetectReply() = tlv;
    // Only a repeated status 3 is dropped; other identical replies are passed on. The comparison
    // is with the reply just before, so a different reply in between lets the same removal through
    // again.
    if (duplicate && tag(tlv, "DF835A") && util().hexStringToUnsignedChar(*tag(tlv, "DF835A")) == 3) {
      platform::Console::log("🍕🍕Received duplicated NFC CardRemoved command");
      return;
    }
  }
  Dictionary data;
  copyIfPresent(data, "ndefRecord", tlv, "DF8359");
  copyIfPresent(data, "nfcTagInfo", tlv, "DF8357");
  copyIfPresent(data, "nfcCardUID", tlv, "DF821D");
  // DF822D takes precedence; the DF827F text is used only when DF822D is absent.
  if (auto message = df822dMessage(tlv, false)) {
    data["errorMessage"] = *message;
  } else if (has(tlv, "DF827F")) {
    data["errorMessage"] = asciiOf(tlv, "DF827F");
  }
  // A reply without DF835A is still delivered, just with no enumeration value.
  if (auto status = tag(tlv, "DF835A")) {
    const auto mapped = mapStatus(c, "DF835A", *status, kCardStatus);
    // mapStatus has already scheduled the error, so the result handler is not scheduled as well.
    if (!mapped) return;
    w[kEnumValue1] = *mapped;
    (void)kCardRemoved;
  }
  w[kDictData] = data;
  schedule(c, "PS_onReturnNfcDetectCardResult:", w);
}

void row0265(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  Dictionary data;
  copyIfPresent(data, "ndefRecord", tlv, "DF8359");
  // Same precedence as in row0266: the decoded DF822D message first, the DF827F text otherwise.
  if (auto message = df822dMessage(tlv, false)) {
    data["errorMessage"] = *message;
  } else if (has(tlv, "DF827F")) {
    data["errorMessage"] = asciiOf(tlv, "DF827F");
  }
  w[kDictData] = data;
  schedule(c, "PS_onReturnNfcDataExchangeResult:", w);
}

void row0128(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // Indexed by the DF8619 byte. The last two values are swapped against numeric order: 5 gives 275
  // and 6 gives 274.
  static constexpr int kVasStatus[] = {269, 270, 271, 272, 273, 275, 274};
  const auto status = tag(tlv, "DF8619");
  // Unlike DF835A in row0266, this status is mandatory: without it only the error goes out and the
  // VAS data is not delivered.
  if (!status) {
    scheduleError(c, kError_MissingTag, C::getErrorMessage_MissingMandatoryTag("DF8619"));
    return;
  }
  const auto mapped = mapStatus(c, "DF8619", *status, kVasStatus);
  if (!mapped) return;
  Dictionary data;
  copyIfPresent(data, "vasData", tlv, "9F27");
  copyIfPresent(data, "mobileToken", tlv, "9F2A");
  if (has(tlv, "DF8611")) data["merchantID"] = asciiOf(tlv, "DF8611");
  w[kDictData] = data;
  w[kEnumValue1] = *mapped;
  schedule(c, "PS_onReturnVASResult:", w);
}

// -------------------------------------------------------------------------------------------------------------
// Printer

void row0109(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // A cancellation ends the row, so a DF52 status in the same reply is not reported.
  if (has(tlv, "DF35") && boolOf(tlv, "DF35")) {
    schedule(c, "PS_onPrintDataCancelled:", w);
    return;
  }
  if (auto df52 = tag(tlv, "DF52")) {
    const int status = ZazEvezov3_ReplyStatus::getPrinterStatus_DF52(*df52);
    // Only a failure is reported from this reply. A success schedules nothing here; the outcome of
    // the print arrives through row010C.
    if (status != kPrinterStatus_Success) {
      w[kEnumValue1] = status;
      schedule(c, "PS_onReturnPrintResult:", w);
    }
  }
}

void row010A(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // The reader names the block it wants by DF8222 (its index, one byte); DF1A says whether it asks for the
  // data again from the start (01, a reprint) or for the next block (00). DF1B is the data number.
  const int64_t index = intOf(tlv, "DF8222");
  // The flag is only passed on to the handler; the block is looked up by its index in both cases.
  const bool reprint = tag(tlv, "DF1A") == "01";
  platform::Bytes block;
  // -1 doubles as the "no usable block" marker tested below; an empty block list gives the same
  // value through size() - 1.
  int64_t lastIndex = -1;
  {
    // A reference into the scratch record, so the data number and block index are stored even when
    // the requested block turns out not to exist.
    auto& printer = tmp().printerCommandDataDict;
    printer["Printer_printDataNo"] = intOf(tlv, "DF1B");
    printer["Printer_printDataBlockIndex"] = index;
    if (const platform::Array* blocks = platform::arrayFor(printer, kPrintBlocks)) {
      lastIndex = static_cast<int64_t>(blocks->size()) - 1;
      // The range is checked before the cast and the access. With three blocks lastIndex is 2, so
      // an index of 2 is served and 3 leads to the error.
      if (index >= 0 && index <= lastIndex && (*blocks)[static_cast<size_t>(index)].bytesValue() != nullptr) {
        block = *(*blocks)[static_cast<size_t>(index)].bytesValue();
      } else {
        lastIndex = -1;
      }
    }
  }
  if (lastIndex < 0) {
    c.TriggerCallback_onError(kError_CommError, "ZazEvezov3_GlobalEnum_ErrorType_CommError: 010A index error");
    return;
  }
  // The reader is answered from the stored blocks right away; the handler scheduled afterwards
  // only informs the caller.
  ZazEvezov3_DeviceCommands::sharedInstance().sendPrintData_Internal(
      {{kIntValue1, index}, {kIntValue2, lastIndex}, {kNSDataData, block}});
  w[kIntValue1] = index;
  w[kBoolStatus1] = reprint;
  schedule(c, "PS_onRequestPrintData:", w);
}

void row010C(C& c, int, const Dictionary& tlv, Dictionary& w) {
  const auto df52 = tag(tlv, "DF52");
  // A result without DF52 counts as a successful print.
  const int status = df52 ? ZazEvezov3_ReplyStatus::getPrinterStatus_DF52(*df52) : kPrinterStatus_Success;
  w[kEnumValue1] = status;
  // Copied first because schedule moves w away, and the second handler needs the same contents.
  Dictionary next = w;
  schedule(c, "PS_onReturnPrintResult:", w);
  // Scheduled after the result, and only on success, since a failed print offers no reprint or
  // next copy.
  if (status == kPrinterStatus_Success) schedule(c, "PS_onWaitingReprintOrPrintNext:", next);
}

void row0118(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // Done before DF8216 is looked at, so the print mode is cleared even when the reply lacks that
  // tag and nothing is scheduled.
  ZazEvezov3_DeviceCommands::sharedInstance().clearPrintModeDict();
  const auto end = tag(tlv, "DF8216");
  if (!end) return;
  schedule(c, *end == "01" ? "PS_onPrintDataCancelled:" : "PS_onPrintDataEnd:", w);
}

// -------------------------------------------------------------------------------------------------------------
// Settings

// The E0 and E1 status templates of a settings reply, as one {tag: status value} dictionary.
Dictionary statusTemplates(C& c, int replyEnum, const Dictionary& tlv) {
  Dictionary statuses = Rows::getE0ToE4DecodedTlvDict(c, replyEnum, "E0", tlv);
  // A tag present in both templates ends up with its E1 status.
  for (auto& [k, v] : Rows::getE0ToE4DecodedTlvDict(c, replyEnum, "E1", tlv)) statuses[k] = v;
  return statuses;
}

bool anyRefusedTag(const Dictionary& statuses) {
  for (const auto& [k, v] : statuses) {
    // kEnumValue1 is the overall status among the tag entries, not a tag, so it is left out of the
    // check.
    if (k != kEnumValue1 && v.asInteger() == kSettingStatus_TagNotAllowedToAccess) return true;
  }
  return false;
}

void readSettingRow(C& c, int received, const Dictionary& tlv, Dictionary& w) {
  static constexpr int kReadTerminalSetting = 160, kReadAID = 165, kReadGprs = 169, kReadWiFi = 173;
  static constexpr const char* kNotSupported0271 =
      "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable: Firmware do not support this function (0271).";
  // For a terminal-setting read, DF54 marks a status reply rather than one with values. For the
  // other three reads it is taken to mean that the firmware lacks the command.
  const bool hasDF54 = has(tlv, "DF54");
  if (received == kReadTerminalSetting) {
    if (hasDF54) {
      const int status = settingStatus(c, "DF54", tag(tlv, "DF54"));
      // Negative means there is no status to deliver; anything the decoder wanted reported was
      // carried out in settingStatus.
      if (status < 0) return;
      Dictionary statuses;
      // On success the per-tag statuses are not decoded, so the wrapper then carries only the
      // overall status.
      if (status != kSettingStatus_Success) {
        statuses = settingStatuses(c, statusTemplates(c, received, tlv), true);
      }
      // A tag the reader will not read is the caller's input error, as it would have been had we known.
      if (status == kSettingStatus_TagNotAllowedToAccess || anyRefusedTag(statuses)) {
        c.TriggerCallback_onError(kError_InvalidDataFormat, "Invalid Input. Tag not allowed to read.");
        return;
      }
      w[kEnumValue1] = status;
      if (!statuses.empty()) w[kDictData] = statuses;
    } else {
      Dictionary data;
      // The templates are merged in this order, so for a tag that occurs twice the later
      // template's value stays.
      for (const char* t : {"E0", "E1", "E3", "E4"}) {
        for (auto& [k, v] : Rows::getE0ToE4DecodedTlvDict(c, received, t, tlv)) data[k] = v;
      }
      w[kBoolStatus1] = boolOf(tlv, "DE");
      w[kDictData] = data;
    }
    schedule(c, "PS_onReturnReadTerminalSettingResult:", w);
    return;
  }
  if (hasDF54) {
    c.TriggerCallback_onError(kError_CommandNotAvailable, kNotSupported0271);
    return;
  }
  // Settings read back either at the top level or inside the E0 template.
  Dictionary values = Rows::getE0ToE4DecodedTlvDict(c, received, "E0", tlv);
  // emplace does not overwrite, so a value inside E0 wins over the same tag at the top level.
  for (const auto& [k, v] : tlv) values.emplace(k, v);
  if (received == kReadAID) {
    Dictionary data;
    for (const char* t : {"E3", "E4"}) {
      for (auto& [k, v] : Rows::getE0ToE4DecodedTlvDict(c, received, t, tlv)) data[k] = v;
    }
    const Dictionary statuses = settingStatuses(c, statusTemplates(c, received, tlv), true);
    // Also emplace: a tag that already has a value from E3 or E4 keeps it, and statuses only fill
    // in the rest.
    for (const auto& [k, v] : statuses) data.emplace(k, v);
    w[kDictData] = data;
    schedule(c, "PS_onReturnReadAIDResult:", w);
  } else if (received == kReadGprs) {
    w[kBoolStatus1] = boolOf(tlv, "DE");
    w[kDictData] = ZazEvezov3_ReplyStatus::decodeDF8238Value(platform::stringFor(values, "DF8238"));
    schedule(c, "PS_onReturnReadGprsSettingsResult:", w);
  } else if (received == kReadWiFi) {
    w[kBoolStatus1] = boolOf(tlv, "DE");
    // All four keys are set even when a tag is absent. The port is converted from hex to decimal
    // text, so "1F90" becomes "8080".
    w[kDictData] = Dictionary{{"ssid", asciiOf(values, "DF8209")},
                              {"password", asciiOf(values, "DF820A")},
                              {"url", asciiOf(values, "DF8214")},
                              {"portNumber", std::to_string(intOf(values, "DF8212"))}};
    schedule(c, "PS_onReturnReadWiFiSettingsResult:", w);
  }
}

void updateSettingRow(C& c, int received, const Dictionary& tlv, Dictionary& w) {
  // Updating one setting and updating several are answered by the same reply command, so the
  // command side has to say which was sent.
  const bool several = ZazEvezov3_DeviceCommands::sharedInstance().isUpdatingSeveralSettings();
  const Dictionary statuses = statusTemplates(c, received, tlv);
  if (!has(tlv, "DF55") && statuses.empty()) {
    // Nothing to report: firmware that does not know the update answers the bare reply.
    char message[160];
    std::snprintf(message, sizeof message,
                  "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable: Firmware do not support this function "
                  "(0273_%d).",
                  received);
    c.TriggerCallback_onError(kError_CommandNotAvailable, message);
    return;
  }
  const int status = settingStatus(c, "DF55", tag(tlv, "DF55"));
  // Only -1 ends the row. Any other negative status goes on, and the overall result is taken from
  // the per-tag statuses.
  if (status == -1) return;
  Dictionary data = settingStatuses(c, statuses, false);
  // A status of 0 or more is used as it is, otherwise the overall entry from the decoded
  // templates, and failing both 224 (invalid value). So an absent overall entry never reads as
  // success.
  w[kEnumValue1] = status >= 0 ? status : platform::integerFor(data, kEnumValue1).value_or(kSettingStatus_InvalidValue);
  w[kBoolStatus1] = w[kEnumValue1].asInteger() == kSettingStatus_Success;
  w[kDictData] = data;
  static constexpr std::pair<int, const char*> kHandlers[] = {
      {zaz3::kCmd_UpdateTerminalSettingReply, "PS_onReturnUpdateTerminalSettingResult:"},
      {zaz3::kCmd_UpdateAIDReply, "PS_onReturnUpdateAIDResult:"},
      {zaz3::kCmd_UpdateGprsSettingsReply, "PS_onReturnUpdateGprsSettingsResult:"},
      {zaz3::kCmd_UpdateWiFiSettingsReply, "PS_onReturnUpdateWiFiSettingsResult:"}};
  // Fallback for a reply command that is not in the table.
  const char* handler = "PS_onReturnUpdateTerminalSettingResult:";
  for (const auto& [e, h] : kHandlers) {
    if (e == received) handler = h;
  }
  if (received == zaz3::kCmd_UpdateTerminalSettingReply && several)
    handler = "PS_onReturnUpdateTerminalSettingsResult:";
  schedule(c, handler, w);
}

// -------------------------------------------------------------------------------------------------------------
// Device information

void row0001(C& c, int, const Dictionary& tlv, Dictionary& w) {
  uint64_t type = 0;
  {
    // Read and reset together, so each request is answered once; a later reply without a new
    // request finds 0 and is dropped below.
    type = tmp().currDeviceInfoType;
    tmp().currDeviceInfoType = 0;
  }
  auto& commands = ZazEvezov3_DeviceCommands::sharedInstance();
  // The connection management gets the reply first. If it takes it, nothing further happens here,
  // although the request type has already been cleared.
  if (ZazEvezov3_ConnectionManagement::shared().handleDeviceInfoForSerialNumber(tlv)) return;
  if (type == 0) return;
  if (type == ZazEvezov3_DeviceCommands::kDeviceInfoType_Presence) {
    w[kBoolStatus1] = true;
    schedule(c, "PS_onReturnDeviceHere:", w);
    return;
  }
  if (type == ZazEvezov3_DeviceCommands::kDeviceInfoType_BLEAutoConfig) {
    static constexpr int64_t kProbes = 10;
    int64_t count = 0;
    {
      auto& ble = tmp().BLEAutoConfigDictionary;
      // Each reply adds one. Replies 1 to 9 send the next probe; the tenth marks the mode as
      // working, ends the run and resets the counter for the next run.
      count = platform::integerFor(ble, "kZazEvezov3_BLEAutoConfigDictionary_SuccessReceivedCounter").value_or(0) + 1;
      ble["kZazEvezov3_BLEAutoConfigDictionary_IsRunning"] = true;
      ble["kZazEvezov3_BLEAutoConfigDictionary_SuccessReceivedCounter"] = count;
      if (count >= kProbes) {
        ble["kZazEvezov3_BLEAutoConfigDictionary_IsWithoutResponseWorking"] = true;
        ble["kZazEvezov3_BLEAutoConfigDictionary_IsRunning"] = false;
        ble["kZazEvezov3_BLEAutoConfigDictionary_SuccessReceivedCounter"] = 0;
      }
    }
    // Tests the local count, because the stored counter is already back at 0 after the tenth
    // reply.
    if (count < kProbes) {
      commands.BLEAutoConfig_SendCommand();
    } else {
      commands.handleBLEAutoConfigCompleted();
    }
    return;
  }
  const Dictionary info = ZazEvezov3_TagDecodeUtility::decodeDeviceInfoTlv(tlv);
  w[kDictData] = info;
  auto hooks = c.bridgeHooks();
  if (type == ZazEvezov3_DeviceCommands::kDeviceInfoType_Ota) {
    // Without bridge hooks or an OTA controller there is no receiver, so the reply is dropped
    // rather than sent to the ordinary handler.
    if (!hooks || !hooks->isSetOTAController()) return;
    const Dictionary result{{"isTlvCommandFormat", true}, {"deviceInfoDict_RawTLV", tlv}, {"deviceInfoDict", info}};
    if (commands.is503TaviroAndIpadPro()) {
      {
        // The result is set aside before the BLE configuration starts, since that run needs
        // several more device information replies before it completes.
        tmp().BLEAutoConfigDictionary["kZazEvezov3_BLEAutoConfigDictionary_ReturnDeviceInfoResultDict"] = result;
      }
      commands.OTA_startBLEAutoConfig();
    } else {
      (void)hooks->receiveOTAResponse(result);
    }
    return;
  }
  if (type == ZazEvezov3_DeviceCommands::kDeviceInfoType_Spoc) {
    // These requests are answered through the hooks only; "PS_onReturnDeviceInfo:" is not
    // scheduled for them.
    if (hooks) {
      hooks->reportDeviceInfo(info, tlv);
    }
    return;
  }
  detail::beginDeviceInfoHandOver();
  schedule(c, "PS_onReturnDeviceInfo:", w);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

Dictionary Rows::getE0ToE4DecodedTlvDict(C& c, int replyEnum, const std::optional<std::string>& tagID,
                                        const Dictionary& tlvDict) {
  if (!tagID) return {};
  const std::string value = platform::stringFor(tlvDict, *tagID).value_or("");
  // A missing tag, or one without content, gives an empty dictionary, so callers can merge
  // templates without checking for them.
  if (value.empty()) return {};
  static constexpr int kReadAID = 165, kUpdateAID = 167;
  // Replies 165 and 167 carry AID data, which goes through its own TLV decoder; the rest use the
  // controller's general one.
  if (replyEnum == kReadAID || replyEnum == kUpdateAID) return CH3_TlvCodec::decodeTlv_AID(value);
  return c.decodeTlv(value);
}

void Rows::startVirarBatch(const Dictionary& entries) {
  // Drops what is left of an earlier batch. It takes the mutex itself, so it has to run before the
  // lock below.
  clearVirarBatch();
  {
    std::lock_guard g(batch().mutex);
    batch().entries = entries;
  }
  // The reply row compares its count with this total, so it has to equal the number of entries
  // stored above.
  tmp().totalNumberOfBatch = static_cast<int>(entries.size());
  tmp().currNumOfSentBatch = 0;
  tmp().currNumOfReceicedBatch = 0;
}

std::optional<platform::Array> Rows::takeNextVirarBatchEntry() {
  std::lock_guard g(batch().mutex);
  // nullopt here means the batch is used up; the current key is left as it was.
  if (batch().entries.empty()) return std::nullopt;
  auto first = batch().entries.begin();
  // Remembered so that row0235 can file the reply under the caller's key.
  batch().currentKey = first->first;
  const platform::Array* entry = first->second.arrayValue();
  // Copied before the erase, which destroys the array that entry points to. A value that is not an
  // array gives nullopt too, though its entry is still removed and counted as sent.
  std::optional<platform::Array> out = entry ? std::optional(*entry) : std::nullopt;
  batch().entries.erase(first);
  {
    ++tmp().currNumOfSentBatch;
  }
  return out;
}

void Rows::clearCurrKeyOfSentBatch() {
  std::lock_guard g(batch().mutex);
  // Without a current key, the next VIRAR reply is handled as a single exchange.
  batch().currentKey.reset();
}

void Rows::clearVirarBatch() {
  {
    // The lock covers only the entries and the key; the scratch counters and results are reset
    // after it is released.
    std::lock_guard g(batch().mutex);
    batch().entries.clear();
    batch().currentKey.reset();
  }
  tmp().clearVirarBatchExApduTempData();
}

void Rows::registerWith(C& c) {
  // The four read replies share one row and the four update replies another; those rows tell them
  // apart by the received command, which the other rows ignore.
  static constexpr std::pair<int, void (*)(C&, int, const Dictionary&, Dictionary&)> kRows[] = {
      {zaz3::kCmd_GetDeviceInfoReply, row0001},
      {zaz3::kCmd_PowerOnIccReply, row0251},
      {zaz3::kCmd_PowerOffIccReply, row0253},
      {zaz3::kCmd_SendApduReply, row0255},
      {zaz3::kCmd_EncryptPinReply, row0237},
      {zaz3::kCmd_EncryptDataResult, row0112},
      {zaz3::kCmd_VirarExchangeApduReply, row0235},
      {zaz3::kCmd_NfcDetectCardResult, row0266},
      {zaz3::kCmd_NfcDataExchangeReply, row0265},
      {zaz3::kCmd_VasResult, row0128},
      {zaz3::kCmd_StartPrintingReply, row0109},
      {zaz3::kCmd_RequestPrintData, row010A},
      {zaz3::kCmd_PrintResult, row010C},
      {zaz3::kCmd_PrintEnd, row0118},
      {zaz3::kCmd_ReadTerminalSettingReply, readSettingRow},
      {zaz3::kCmd_ReadAIDReply, readSettingRow},
      {zaz3::kCmd_ReadGprsSettingsReply, readSettingRow},
      {zaz3::kCmd_ReadWiFiSettingsReply, readSettingRow},
      {zaz3::kCmd_UpdateTerminalSettingReply, updateSettingRow},
      {zaz3::kCmd_UpdateAIDReply, updateSettingRow},
      {zaz3::kCmd_UpdateGprsSettingsReply, updateSettingRow},
      {zaz3::kCmd_UpdateWiFiSettingsReply, updateSettingRow}};
  for (const auto& [e, row] : kRows) c.registerReplyDecoder(e, row);
}

}  // namespace drennik
