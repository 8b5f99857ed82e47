/*
 * Turns the input of the reader commands into tag-length-value bytes, or into an error when a
 * value cannot be sent. A method looks up its keys in the input, checks them and feeds a Builder,
 * which keeps the first failure and skips later items; done() then gives the bytes or that
 * failure. Nested templates such as E0, E1, E5 and E6 are built in a second Builder, whose failure
 * must be returned before its bytes are wrapped. The two terminal-setting updates can also end in
 * a local status for a named handler, with no bytes. Nothing is sent from here, and no command
 * state is kept between calls.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_DevicePayloads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/VASMerchantConfig.h"
#include "platform/Hex.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using Payload = ZazEvezov3_Payload;

namespace {

// Answered for missing keys, wrong object kinds and combinations that are not accepted. The NFC
// builders also use it for malformed hexadecimal text, so the code alone does not tell which of
// these happened; the message does.
constexpr int kInvalidInput = 51;
// Answered for numbers outside the range of their field, for values too long for an item, and for
// an empty or oversized settings text.
constexpr int kOutOfRange = 53;
// Answered for text that is not whole hexadecimal bytes, and for a PIN that is not digits or has
// the wrong length.
constexpr int kInvalidFormat = 54;

// Handler names for updates that are settled here: the payload then carries the handler and a
// status instead of bytes, so a bad TLV arrives as an update result and not as an input error.
constexpr const char* kUpdateTerminalSettingHandler = "PS_onReturnUpdateTerminalSettingResult:";
constexpr const char* kUpdateTerminalSettingsHandler = "PS_onReturnUpdateTerminalSettingsResult:";
// Status for a settings text that is valid hexadecimal but decodes to no items at all.
constexpr int kSettingStatus_InvalidTlvFormat = 218;
// Status for a single-tag update that names a tag outside the writable set.
constexpr int kSettingStatus_TagNotAllowedToAccess = 222;
// Controller values of the prompt options and VAS terminal modes (the facade maps its own enums onto them).
constexpr int kPromptOption_DisplayAndWait = 276, kPromptOption_DisplayAndConfirm = 277,
              kPromptOption_DisplayOnly = 278;
// The one padding method for which sendApdu leaves out the length item.
constexpr int kPaddingMethod_PKCS7 = 6;

// Builds the shared range message around the key name, so that the caller can tell which input was
// refused.
std::string outOfRange(std::string_view key) {
  return "ErrorType_InvalidInput_InputValueOutOfRange: Invalid " + std::string(key) + ".";
}

// Builds a payload item by item; the first failure sticks and later items are skipped.
class Builder {
 public:
  // The other item helpers end up here. When the utility controller gives no encoding, the builder
  // records a too-long error and adds nothing, so the bytes never hold half an item.
  Builder& item(const std::string& tag, const Bytes& value) {
    if (error_) return *this;
    auto tlv = CH3_UtilityController::sharedController().getTlvData(tag, value);
    if (!tlv) return fail(kOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Value of tag " + tag +
                                           " is too long.");
    bytes_.insert(bytes_.end(), tlv->begin(), tlv->end());
    return *this;
  }
  // `hex` is known to be hexadecimal text.
  Builder& hexItem(const std::string& tag, const std::string& hex) {
    // A failed conversion would silently become an empty value, which is why callers must test
    // outside text with isHexBytes first; the literals in this code need no test.
    return item(tag, platform::fromHex(hex).value_or(Bytes{}));
  }
  Builder& textItem(const std::string& tag, const std::string& text) { return item(tag, Bytes(text.begin(), text.end())); }
  Builder& raw(const Bytes& bytes) {
    if (!error_) bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Four decimal digits read as hexadecimal (120 -> 01 20).
  Builder& dec4(const std::string& tag, int64_t value, std::string_view key) {
    if (value < 0 || value > 9999) return fail(kOutOfRange, outOfRange(key));
    return digits(tag, value, 4);
  }
  // Two decimal digits packed into one byte, so 45 goes out as 45 hexadecimal and not as 2D.
  Builder& dec2(const std::string& tag, int64_t value, std::string_view key) {
    if (value < 0 || value > 99) return fail(kOutOfRange, outOfRange(key));
    return digits(tag, value, 2);
  }
  // A plain binary byte, unlike dec2: 45 goes out as 2D. The range test comes before the cast,
  // which would otherwise cut 256 down to 0.
  Builder& byte1(const std::string& tag, int64_t value, std::string_view key) {
    if (value < 0 || value > 0xFF) return fail(kOutOfRange, outOfRange(key));
    return item(tag, Bytes{static_cast<uint8_t>(value)});
  }
  // Two bytes with the high one first and always both present: 500 gives 01 F4, and 5 gives 00 05.
  Builder& be2(const std::string& tag, int64_t value, std::string_view key) {
    if (value < 0 || value > 0xFFFF) return fail(kOutOfRange, outOfRange(key));
    return item(tag, Bytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
  }
  // The fewest whole bytes, big-endian, at least one (0 -> 00, 300 -> 01 2C).
  Builder& hexN(const std::string& tag, int64_t value, std::string_view key) {
    // Negative values must be refused before the unsigned cast below, which would turn -1 into
    // eight bytes of FF. Callers rely on this by passing -1 for an input that is not a number.
    if (value < 0) return fail(kOutOfRange, outOfRange(key));
    Bytes out;
    auto v = static_cast<uint64_t>(value);
    // The loop body runs before the test, so zero still gives one byte. Bytes are taken from the
    // low end and put in front: 300 gives 2C first, then 01 before it.
    do {
      out.insert(out.begin(), static_cast<uint8_t>(v & 0xFF));
      v >>= 8;
    } while (v != 0);
    return item(tag, out);
  }
  // Keeps an error that is already set, so a chain of calls reports its earliest failure.
  // Returning the builder lets range helpers end with this call.
  Builder& fail(int code, std::string message) {
    if (!error_) error_ = ZazEvezov3_CommandError{code, std::move(message)};
    return *this;
  }
  bool failed() const { return error_.has_value(); }
  const Bytes& bytes() const { return bytes_; }
  // With an error set, the bytes gathered before it are dropped, so a caller gets either a
  // complete payload or an error, never a partial one.
  Payload done() const { return error_ ? Payload{{}, error_, std::nullopt} : Payload::of(bytes_); }

 private:
  // Zero-pads the number and reads its decimal digits as hexadecimal: 7 at width 4 becomes the
  // text 0007 and then 00 07. The callers' range tests keep the text within the width, which also
  // keeps it inside the buffer and its digit count even.
  Builder& digits(const std::string& tag, int64_t value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", width, static_cast<int>(value));
    return hexItem(tag, text);
  }
  Bytes bytes_;
  std::optional<ZazEvezov3_CommandError> error_;
};

// Hexadecimal text of whole bytes: hex digits only, an even count of them.
bool isHexBytes(std::string_view text) { return text.size() % 2 == 0 && platform::isHexText(text); }

const Value* find(const Dictionary& d, std::string_view key) { return platform::lookup(d, key); }

// A number as a number object answers it; nullopt for anything else (text included).
std::optional<int64_t> number(const Dictionary& d, std::string_view key) {
  // An absent key and a value that is not a number both give nullopt. Callers that must tell them
  // apart test find() first.
  const Value* v = find(d, key);
  return v ? v->asInteger() : std::nullopt;
}

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}
// Only ever lengthens: text already at or above the width comes back unchanged, so this does not
// enforce a maximum.
std::string leftPadded(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}
// True for empty text, since there is no character to fail. Callers that need at least one digit
// test the length too.
bool isDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tags that terminal-setting reads and writes may name, besides the reader's DF84xx range.
constexpr std::array<std::string_view, 20> kSettingTags = {
    "9F01",   "9F1A",   "5F2A",   "5F36",   "9F4E",   "9F16",   "9F1C",   "DF8272", "DF8273", "DF8274",
    "DF8275", "DF8276", "DF8277", "DF8367", "DF8370", "DF837B", "DFDF02", "DFDF05", "DFDF45", "DFDF46"};
// Accepted when reading terminal settings and refused when updating one, because they are looked
// up only with isRead set.
constexpr std::array<std::string_view, 2> kReadOnlySettingTags = {"9F33", "9F35"};

// Tags with a fixed value length in bytes (EMV Book 4 Annex A: acquirer identifier, country code, currency code
// and exponent, merchant identifier, terminal identification).
struct FixedLength {
  // Tag in upper case, the form in which isValidTagValueLength compares it.
  std::string_view tag;
  // Length in bytes, not in hexadecimal characters; the values being checked are text with two
  // characters a byte.
  int bytes;
};
constexpr FixedLength kFixedLengthTags[] = {{"9F01", 6}, {"9F1A", 2}, {"5F2A", 2}, {"5F36", 1}, {"9F16", 15}, {"9F1C", 8}};

// Pairs an input key with the tag its value is sent under.
struct AidField {
  const char* key;
  const char* tag;
};
// updateAID walks this table and not the input, so the order of rows is the order of items in the
// payload. A key that is not listed here is ignored.
constexpr AidField kAidFields[] = {
    {"appIndex", "DF837C"},
    {"aid", "9F06"},
    {"appVersion", "9F09"},
    {"contactTACDefault", "DF8120"},
    {"contactTACDenial", "DF8121"},
    {"contactTACOnline", "DF8122"},
    {"contactlessTACDefault", "DF20"},
    {"contactlessTACDenial", "DF21"},
    {"contactlessTACOnline", "DF22"},
    {"defaultTDOL", "97"},
    {"defaultDDOL", "9F49"},
    {"contactlessTransactionLimit", "DF24"},
    {"contactlessTransactionLimitODCV", "DF25"},
    {"contactlessCVMRequiredLimit", "DF26"},
    {"contactlessFloorLimit", "DF23"},
    {"terminalFloorLimit", "9F1B"},
    {"terminalCapabilities", "9F33"},
    {"terminalType", "9F35"},
};

struct MifareField {
  const char* key;
  const char* tag;
  // Left-pads the text to three whole bytes before the hexadecimal test, so a short number such as
  // 1A2 is accepted and sent as 00 01 A2.
  bool padToSixDigits;
};
// Several keys share a tag, for example both data-length keys use DF8506 but only one row per key
// is consulted. If an input holds both keys of such a pair, two items with the same tag go out, in
// row order.
constexpr MifareField kMifareFields[] = {
    {"writeNdefRecord", "DF8359", false},
    {"mifareCardKey", "DF8500", false},
    {"mifareCardBlockNumber", "DF8501", false},
    {"mifareCardKeyNumber", "DF8502", false},
    {"mifareDesFireCardAID", "DF8503", true},
    {"mifareDesFireCardFID", "DF8504", false},
    {"mifareDesFireCardFileOffset", "DF8505", true},
    {"mifareDesFireCardDataLength", "DF8506", true},
    {"mifareCardDataLength", "DF8506", true},
    {"mifareDesFireCardCommand", "DF8509", false},
    {"mifareCardCommand", "DF8509", false},
    {"mifareDesFireCardCommandData", "DF850A", false},
    {"mifareCardCommandData", "DF850A", false},
};

// The tag list of an AID record read.
constexpr const char* kReadAidTagList = "DF837C9F069F09DF8120DF8121DF8122DF20DF21DF22979F49DF24DF25DF26DF239F1B";
// Tags written one after another with no separators; the whole list is sent as the value of one
// DF0A item.
constexpr const char* kKsnTagList = "DF05DF06DF07DF08DF31D8DF8349DF834A";
// The adjacent literals join into one string, so each piece must hold whole tags or at least whole
// bytes. It is used when the caller gives no list of its own.
constexpr const char* kDeviceInfoDOL =
    "D3D4D6D7D8D9DADBDF05DF06DF07DF08DF12DF31DF5EDF5DDF3FDF40DF0FDF10DF11DF25DF8239DF8237DF826EDF8328DF8349DF834A"
    "DF834FDF8363DF5FDF8625DF8626DF866BDF8704DF8645";

// Tags of a data-object list, through the channel layer's tag reader.
std::vector<std::string> tagsOf(const std::string& dol) {
  // Splits a run of tags into separate tags so that they can be checked one by one; an empty
  // result is treated by the caller as a decoding failure.
  return CH3_UtilityController::sharedController().decodeTagsString(dol);
}

// Key fields shared with check card: encrypted working keys and a random number, hexadecimal.
void appendKeyFields(Builder& b, const Dictionary& input) {
  // Adds whichever keys are present to the caller's builder, in table order. A malformed one is
  // recorded in that builder, so the caller learns of it from done().
  struct KeyField {
    const char* key;
    const char* tag;
  };
  static constexpr KeyField kKeys[] = {{"encPinKey", "DF8254"}, {"encDataKey", "DF8255"}, {"encMacKey", "DF8256"}};
  for (const KeyField& k : kKeys) {
    const Value* v = find(input, k.key);
    if (v == nullptr) continue;
    // Used throughout: a value that does not read as text becomes a question mark, which is not
    // hexadecimal, so one format test refuses both wrong types and bad text.
    const std::string text = v->asString().value_or("?");
    if (!isHexBytes(text)) {
      b.fail(kInvalidFormat, std::string("Invalid hex string format of ") + k.key);
      return;
    }
    b.hexItem(k.tag, text);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Settings, NFC, printing

Payload ZazEvezov3_DevicePayloads::startGetPhoneNumber() { return Builder().hexItem("DF66", "0120").done(); }

// Takes exactly four hexadecimal digits, the two bytes of a command number. The length test alone
// would let four other characters through to hexItem, which would send an empty value.
Payload ZazEvezov3_DevicePayloads::cancelCommand(const std::string& cmdID) {
  if (cmdID.size() != 4 || !isHexBytes(cmdID)) {
    return Payload::failure(kInvalidFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid cmdID.");
  }
  return Builder().hexItem("DF59", cmdID).done();
}

// Both inputs are optional, and with neither present the payload is empty but still valid. A range
// error recorded by the builder is returned only at the end, so a count that is not a number is
// reported ahead of it.
Payload ZazEvezov3_DevicePayloads::enableAccountSelection(const Dictionary& input) {
  Builder b;
  if (find(input, "selectionTimeout")) {
    const auto seconds = number(input, "selectionTimeout");
    if (!seconds) return Payload::failure(kOutOfRange, outOfRange("selectionTimeout"));
    b.dec4("DF860B", *seconds, "selectionTimeout");
  }
  // Both spellings are accepted; each present one gives an item.
  for (const char* key : {"numberOfAccounTypes", "numberOfAccountTypes"}) {
    if (!find(input, key)) continue;
    const auto count = number(input, key);
    if (!count) return Payload::failure(kInvalidInput, "Invalid numberOfAccountTypes");
    b.byte1("DF860D", *count, "numberOfAccountTypes");
  }
  return b.done();
}

// Puts an optional common duration first, then one E5 template for each LED present. For ledIndex3
// with mode 1 and duration 500 the template holds DF8614 = 02, DF8615 = 01 and DF8616 = 01 F4.
Payload ZazEvezov3_DevicePayloads::controlLED(const Dictionary& input) {
  static constexpr int kMaxLeds = 10;
  static constexpr int kMaxLedMode = 3;
  Builder b;
  // A present value that is not a number becomes -1, which the range test refuses. The other
  // builders use the same substitute, so no separate type test is needed.
  if (find(input, "duration")) b.be2("DF8616", number(input, "duration").value_or(-1), "duration");
  // Keys run from ledIndex1 to ledIndex10 and gaps are allowed. The loop ends on a recorded
  // failure so that a later LED's error cannot replace the first one.
  for (int n = 1; n <= kMaxLeds && !b.failed(); ++n) {
    const std::string key = "ledIndex" + std::to_string(n);
    const Value* led = find(input, key);
    if (led == nullptr) continue;
    const Dictionary* settings = led->dictionaryValue();
    // The mode is the only required setting of an LED; the three times below are added only when
    // given.
    if (settings == nullptr || !find(*settings, "mode")) {
      return Payload::failure(kInvalidInput, "Missing mode input in " + key + " dictionary");
    }
    const int64_t mode = number(*settings, "mode").value_or(-1);
    if (mode < 0 || mode > kMaxLedMode) {
      return Payload::failure(kOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Unknown LEDMode.");
    }
    Builder inner;
    // Input keys count from 1 but the reader's index counts from 0, hence the minus one: ledIndex1
    // is sent as 00.
    inner.hexN("DF8614", n - 1, key).byte1("DF8615", mode, "mode");
    static constexpr std::pair<const char*, const char*> kTimes[] = {
        {"duration", "DF8616"}, {"flashOnInterval", "DF8617"}, {"flashOffInterval", "DF8618"}};
    for (const auto& [timeKey, tag] : kTimes) {
      if (find(*settings, timeKey)) inner.be2(tag, number(*settings, timeKey).value_or(-1), timeKey);
    }
    // The inner builder's error is not seen by the outer one, so it must be returned here;
    // otherwise a cut-short template would be wrapped and sent.
    if (inner.failed()) return inner.done();
    b.item("E5", inner.bytes());
  }
  return b.done();
}

// The prompt text and the option are independent and both optional. The timeout is sent only along
// with an option, because its default depends on which option was chosen. The output flag is left
// untouched when no option is given, so the caller can tell that case apart.
Payload ZazEvezov3_DevicePayloads::displayPrompt(const Dictionary& input, std::optional<bool>* isDisplayOnly) {
  Builder b;
  std::optional<int64_t> timeout;
  if (find(input, "displayPromptTimeout")) {
    timeout = number(input, "displayPromptTimeout");
    if (!timeout) return Payload::failure(kOutOfRange, outOfRange("displayPromptTimeout"));
  }
  if (const Value* prompt = find(input, "promptData")) {
    const std::string text = prompt->asString().value_or("?");
    if (!isHexBytes(text)) return Payload::failure(kInvalidFormat, "Invalid promptData");
    b.hexItem("DF8522", text);
  }
  if (find(input, "option")) {
    const int64_t option = number(input, "option").value_or(-1);
    // Starting values, which also stand for an option outside the three known ones: mode 00,
    // flagged as display only, with the caller's timeout if there is one.
    bool displayOnly = true;
    std::string mode = "00";
    if (option == kPromptOption_DisplayOnly) {
      // Replaces any timeout the caller gave: this option always goes out with 1.
      timeout = 1;
      mode = "02";
    } else if (option == kPromptOption_DisplayAndConfirm || option == kPromptOption_DisplayAndWait) {
      // The flag is true for display-and-wait as well as for display-only. Only
      // display-and-confirm clears it.
      displayOnly = option == kPromptOption_DisplayAndWait;
      mode = option == kPromptOption_DisplayAndConfirm ? "01" : "00";
      // A missing or negative timeout becomes 30, while an explicit 0 is kept and sent as 00 00.
      if (!timeout || *timeout < 0) timeout = 30;
    }
    // Written before the timeout's range is tested, so the flag may be set even when the returned
    // payload is an error, for example with a timeout of 10000.
    if (isDisplayOnly != nullptr) *isDisplayOnly = displayOnly;
    b.hexItem("DF8523", mode);
    if (timeout) b.dec4("DF8521", *timeout, "displayPromptTimeout");
  }
  return b.done();
}

// Zero means success here, so the boolean is inverted: verified gives 00, not verified gives 01.
Payload ZazEvezov3_DevicePayloads::sendVerifyIDResult(bool isVerified) {
  return Builder().hexItem("DE", isVerified ? "00" : "01").done();
}

// The count is one binary byte, 0 to 255, while the timeout is four decimal digits, 0 to 9999: 3
// and 60 give the values 03 and 00 60. If both are out of range, the count's error is the one
// reported.
Payload ZazEvezov3_DevicePayloads::startPrinting(int64_t numOfData, int64_t printNextDataTimeout) {
  return Builder().byte1("DF19", numOfData, "numOfData").dec4("DF62", printNextDataTimeout, "printNextDataTimeout").done();
}

// The size is tested on the whole data before splitting, so nothing is cut when it is too long.
// Data of exactly the maximum size passes. The error pointer may be null when the caller needs
// only the nullopt.
std::optional<std::vector<Bytes>> ZazEvezov3_DevicePayloads::splitPrintData(const Bytes& data,
                                                                             ZazEvezov3_CommandError* error) {
  if (data.size() > kPrintBlockSize * kMaxPrintBlocks) {
    if (error != nullptr) {
      *error = {kOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Print data is longer than 131072 bytes."};
    }
    return std::nullopt;
  }
  return CH3_TlvCodec::splitNSDataIntoXbyteArray(data, static_cast<int>(kPrintBlockSize));
}

// Both indexes are one byte each, so 255 is the highest that can be expressed. They precede the
// data so that each block tells its place in the job.
Payload ZazEvezov3_DevicePayloads::printDataBlock(const Bytes& block, int64_t blockIndex, int64_t lastBlockIndex) {
  return Builder()
      .byte1("DF8222", blockIndex, "blockIndex")
      .byte1("DF8223", lastBlockIndex, "lastBlockIndex")
      .item("DF1C", block)
      .done();
}

// Needs nfcOperationMode and takes the rest as options. Order of items: timeout, operation mode,
// terminal mode, then one E6 template for each merchant configuration.
Payload ZazEvezov3_DevicePayloads::startNfcDetection(const Dictionary& input) {
  Builder b;
  // Either key sets the timeout under the same tag; giving both sends two items, with
  // nfcCardDetectionTimeout first.
  for (const char* key : {"nfcCardDetectionTimeout", "checkCardTimeout"}) {
    if (find(input, key)) b.dec4("DF60", number(input, key).value_or(-1), key);
  }
  // Later checks return their own failures directly and would hide an error already recorded in
  // the builder, so a bad timeout is returned now.
  if (b.failed()) return b.done();
  if (!find(input, "nfcOperationMode")) return Payload::failure(kInvalidInput, "Missing nfcOperationMode");
  const int64_t operationMode = number(input, "nfcOperationMode").value_or(-1);
  b.hexN("DF8361", operationMode, "nfcOperationMode");

  if (find(input, "vasTerminalMode")) {
    // Maps controller values to the reader's byte. The two do not run in the same order, so a row
    // must be looked up and not computed: 263 gives 02 but 265 gives 00.
    static constexpr std::pair<int64_t, const char*> kTerminalModes[] = {
        {263, "02"}, {264, "01"}, {265, "00"}, {266, "03"}};
    const int64_t mode = number(input, "vasTerminalMode").value_or(-1);
    const auto* row = std::find_if(std::begin(kTerminalModes), std::end(kTerminalModes),
                                   [&](const auto& r) { return r.first == mode; });
    // Covers unknown numbers and, through -1, values that are not numbers.
    if (row == std::end(kTerminalModes)) return Payload::failure(kOutOfRange, "Invalid vasTerminalMode");
    // Only operation mode 3 takes the VAS-only and dual terminal modes.
    if (mode != 263 && operationMode != 3) return Payload::failure(kInvalidInput, "Invalid vasTerminalMode");
    b.hexItem("DF8610", row->second);
  }

  if (const Value* configs = find(input, "vasMerchantConfigs")) {
    const platform::Array* list = configs->arrayValue();
    if (list == nullptr) return Payload::failure(kInvalidInput, "Invalid vasMerchantConfigs");
    // The limit is tested before any configuration is read, so an oversized list is refused as a
    // whole.
    if (list->size() > static_cast<size_t>(kMaxVasMerchantConfigs)) {
      return Payload::failure(kInvalidInput,
                              "Invalid vasMerchantConfigs - Do not accept more than 10 vasMerchantConfig");
    }
    for (size_t i = 0; i < list->size(); ++i) {
      // Gives nothing when the element is of another class. One such element refuses the whole
      // list, and no shorter list is sent in its place.
      const auto config = (*list)[i].objectAs<VASMerchantConfig>();
      if (!config) return Payload::failure(kInvalidInput, "Invalid VASMerchantConfig class");
      Builder inner;
      // Zero is the url mode, which makes the url mandatory. Any other value is sent as 01 and may
      // have an empty url.
      if (config->protocolMode != 0) {
        inner.hexItem("DF8620", "01");
      } else {
        if (config->url.empty()) {
          return Payload::failure(kInvalidInput, "Invalid url - url length cannot empty for url mode");
        }
        inner.hexItem("DF8620", "00");
      }
      if (config->merchantID.empty()) {
        return Payload::failure(kInvalidInput, "Invalid merchantID - merchantID cannot be empty");
      }
      inner.textItem("DF8611", config->merchantID);
      // The filter is optional and hexadecimal, unlike the merchant identifier and url, which are
      // sent as their text bytes.
      if (!config->filter.empty()) {
        if (!isHexBytes(config->filter)) {
          return Payload::failure(kInvalidInput, "Invalid filter - Invalid hex string format");
        }
        inner.hexItem("DF8613", config->filter);
      }
      // The url item is added in both modes, even when empty. DF861A numbers the configurations
      // from 1 in list order, so the first gets 01 and the tenth 0A.
      inner.textItem("DF8612", config->url).hexN("DF861A", static_cast<int64_t>(i) + 1, "vasMerchantConfigs");
      if (inner.failed()) return inner.done();
      b.item("E6", inner.bytes());
    }
  }
  return b.done();
}

Payload ZazEvezov3_DevicePayloads::nfcDataExchange(const Dictionary& input) {
  // Decided by the presence of the keys, not by their values: readNdefRecord set to 0 together
  // with writeNdefRecord is still refused.
  if (find(input, "readNdefRecord") && find(input, "writeNdefRecord")) {
    return Payload::failure(kInvalidInput, "ErrorType_InvalidInput: Do not support read and write at the same time.");
  }
  Builder b;
  // Only the number 1 gives 01. Another number, or a value that is not a number, compares unequal
  // and gives 00 without an error.
  if (find(input, "readNdefRecord")) b.hexItem("DF8358", number(input, "readNdefRecord") == 1 ? "01" : "00");
  for (const MifareField& field : kMifareFields) {
    const Value* v = find(input, field.key);
    if (v == nullptr) continue;
    std::string text = v->asString().value_or("?");
    // Must come before the hexadecimal test, which would refuse an odd number of digits. Padding
    // cannot hide a bad value, since the offending character stays in the text.
    if (field.padToSixDigits) text = leftPadded(text, 6);
    if (!isHexBytes(text)) {
      return Payload::failure(kInvalidInput,
                              std::string("ErrorType_InvalidInput: Invalid hex string format of ") + field.key + ".");
    }
    b.hexItem(field.tag, text);
  }
  return b.done();
}

Payload ZazEvezov3_DevicePayloads::stopNfcDetection(const Dictionary& input) {
  Builder b;
  // Uses the same tag DF60 as the detection timeout; here it carries the removal time. With
  // neither key present the payload is empty.
  for (const char* key : {"nfcCardRemovalTimeout", "checkCardTimeout"}) {
    if (find(input, key)) b.dec4("DF60", number(input, key).value_or(-1), key);
  }
  return b.done();
}

std::string ZazEvezov3_DevicePayloads::checkReadWriteTerminalSettingTagIDPermission(
    const std::vector<std::string>& tags, bool isRead) {
  // Stops at the first tag that is refused and returns it in the caller's own spelling for the
  // error message. An empty answer means that every tag passed, which is also the answer for an
  // empty list.
  for (const std::string& tag : tags) {
    const std::string t = upper(tag);
    // Any six-digit tag starting with DF84 passes without being listed, in either letter case:
    // df8412 is accepted, while DF84 alone is not.
    const bool readerRange = t.size() == 6 && t.compare(0, 4, "DF84") == 0 && isHexBytes(t);
    const bool listed = std::find(kSettingTags.begin(), kSettingTags.end(), t) != kSettingTags.end();
    const bool readOnly =
        isRead && std::find(kReadOnlySettingTags.begin(), kReadOnlySettingTags.end(), t) != kReadOnlySettingTags.end();
    if (!readerRange && !listed && !readOnly) return tag;
  }
  return "";
}

// Tests only tags with a fixed length; others pass at any length. It ends at the first mismatch,
// and nullopt means that no mismatch was found.
std::optional<ZazEvezov3_CommandError> ZazEvezov3_DevicePayloads::isValidTagValueLength(
    const Dictionary& tagsAndValues) {
  for (const auto& [tag, value] : tagsAndValues) {
    const std::string t = upper(tag);
    for (const FixedLength& fixed : kFixedLengthTags) {
      if (t != fixed.tag) continue;
      // Two characters make one byte: 0840 for 9F1A counts as 2 and passes. A value that is not
      // text counts as 0 and fails.
      const size_t bytes = value.asString().value_or("").size() / 2;
      if (bytes != static_cast<size_t>(fixed.bytes)) {
        return ZazEvezov3_CommandError{
            kOutOfRange, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: The value length of tag " +
                             tag + " should be " + std::to_string(fixed.bytes) + " byte(s)."};
      }
    }
  }
  return std::nullopt;
}

Payload ZazEvezov3_DevicePayloads::readTerminalSetting(const std::string& dol, std::vector<std::string>* tags) {
  if (dol.empty()) return Payload::failure(kOutOfRange, "Invalid Input. dol input is empty.");
  if (!isHexBytes(dol)) return Payload::failure(kInvalidFormat, "Invalid Input. Invalid hex string format.");
  const std::vector<std::string> decoded = tagsOf(dol);
  // Handed out before the checks that follow, so the caller has the decoded tags even when one of
  // them is refused. It is not written when the text is empty or not hexadecimal.
  if (tags != nullptr) *tags = decoded;
  if (decoded.empty()) return Payload::failure(kInvalidInput, "Invalid Input. Failed to decode the dol.");
  const std::string refused = checkReadWriteTerminalSettingTagIDPermission(decoded, true);
  if (!refused.empty()) return Payload::failure(kInvalidInput, "Invalid Input. Tag " + refused + " not allowed to read.");
  // A single tag is sent as the decoder returned it, several as the caller's own text.
  return Builder().hexItem("DF0A", decoded.size() == 1 ? decoded.front() : dol).done();
}

// Checks run from cheap to specific, and the later ones need the earlier: decoding needs
// hexadecimal text, the permission test needs exactly one item, and the length test needs a
// permitted tag. Errors in the input give an error, while a TLV that cannot be decoded or a
// forbidden tag gives a local status.
Payload ZazEvezov3_DevicePayloads::updateTerminalSetting(const std::string& tlv) {
  static constexpr size_t kMaxTlvCharacters = 240;  // 120 bytes
  if (tlv.empty()) {
    return Payload::failure(kOutOfRange, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.");
  }
  if (!isHexBytes(tlv)) {
    return Payload::failure(kInvalidFormat, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  }
  if (tlv.size() > kMaxTlvCharacters) {
    return Payload::failure(kOutOfRange,
                            "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.");
  }
  const Dictionary items = CH3_TlvCodec::convertTlvHexStringToDict(tlv);
  // Counted on the decoded items, so this must precede the permission test, which looks at the
  // first item only.
  if (items.size() >= 2) {
    return Payload::failure(kInvalidInput,
                            "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Call updateTerminalSettings to update multiple tags.");
  }
  if (items.empty()) return Payload::local(kUpdateTerminalSettingHandler, kSettingStatus_InvalidTlvFormat, false);
  if (!checkReadWriteTerminalSettingTagIDPermission({items.begin()->first}, false).empty()) {
    return Payload::local(kUpdateTerminalSettingHandler, kSettingStatus_TagNotAllowedToAccess, false);
  }
  // Catches, for example, a country code in 9F1A that is not 2 bytes long, before the reader sees
  // it.
  if (auto error = isValidTagValueLength(items)) return Payload{{}, error, std::nullopt};
  // Sends the caller's text as given; the decoded items served only for checking. A single setting
  // travels in E0, several in E1.
  return Builder().hexItem("E0", tlv).done();
}

// Asks only that the text decodes to at least one item, so a single setting is accepted here too.
// The 120-byte limit of the single update does not apply.
Payload ZazEvezov3_DevicePayloads::updateTerminalSettings(const std::string& tlv) {
  if (tlv.empty()) {
    return Payload::failure(kOutOfRange, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.");
  }
  if (!isHexBytes(tlv)) {
    return Payload::failure(kInvalidFormat, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  }
  if (CH3_TlvCodec::convertTlvHexStringToDict(tlv).empty()) {
    return Payload::local(kUpdateTerminalSettingsHandler, kSettingStatus_InvalidTlvFormat, false);
  }
  return Builder().hexItem("E1", tlv).done();
}

Payload ZazEvezov3_DevicePayloads::readAID(const std::string& page) {
  if (page.empty()) return Payload::failure(kInvalidInput, "Invalid page input");
  // Pages are four bytes, so 1 becomes 00000001. Padding first also lets an odd number of digits
  // through.
  const std::string padded = leftPadded(page, 8);
  if (!isHexBytes(padded)) return Payload::failure(kInvalidFormat, "Invalid page input");
  // The page item comes first, followed by the list of tags wanted from that record.
  return Builder().hexItem("DF837C", padded).hexItem("DF0A", kReadAidTagList).done();
}

// Fields are optional and each is sent only when present, so the same builder serves full and
// partial records.
Payload ZazEvezov3_DevicePayloads::updateAID(const Dictionary& input) {
  Builder inner;
  for (const AidField& field : kAidFields) {
    const Value* v = find(input, field.key);
    if (v == nullptr) continue;
    std::string text = v->asString().value_or("?");
    // An empty aid is replaced by sixteen bytes of FF, where the other fields keep an empty text
    // as it is.
    if (std::string_view(field.key) == "aid" && text.empty()) text = std::string(32, 'F');
    if (!isHexBytes(text)) {
      return Payload::failure(kInvalidFormat, std::string("ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: "
                                                          "Invalid hex format of ") + field.key + ".");
    }
    inner.hexItem(field.tag, text);
  }
  if (inner.failed()) return inner.done();
  return Builder().item("E1", inner.bytes()).done();
}

Payload ZazEvezov3_DevicePayloads::readGprsSettings() { return Builder().hexItem("DF0A", "DF8238").done(); }

// Packs the four texts into one DF8238 value, each preceded by its length, and wraps that in E0.
// Lengths count characters of the text, not of its hexadecimal form.
Payload ZazEvezov3_DevicePayloads::updateGprsSettings(const Dictionary& input) {
  // Each length is written as decimal digits read as one hexadecimal byte, so it must stay below 100 (the
  // operator's is written plus one).
  struct Field {
    const char* key;
    int lengthBias;
  };
  // Both the order of the fields and their bias are part of the packed layout. The operator's bias
  // counts the extra 01 byte placed before its text.
  static constexpr Field kFields[] = {{"operator", 1}, {"apn", 0}, {"username", 0}, {"password", 0}};
  for (const Field& f : kFields) {
    // All four are checked before any packing, so a missing field is reported ahead of a length
    // error in an earlier one. An empty text counts as present and is packed with its length.
    if (!platform::stringFor(input, f.key)) {
      return Payload::failure(kInvalidInput, std::string("ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: ") + f.key +
                                                 " is missing.");
    }
  }
  std::string packed;
  for (const Field& f : kFields) {
    const std::string value = *platform::stringFor(input, f.key);
    // An operator of abc gives length 4 and packs as 04 01 61 62 63. A 12-character apn packs its
    // length as 12 hexadecimal, not 0C.
    const size_t length = value.size() + static_cast<size_t>(f.lengthBias);
    // Two digits are all the length byte can hold. For the operator this allows 98 characters, for
    // the others 99.
    if (length > 99) {
      return Payload::failure(kOutOfRange, std::string("ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_"
                                                       "InputValueOutOfRange: Invalid ") + f.key + " length.");
    }
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(length));
    packed += digits;
    if (f.lengthBias != 0) packed += "01";
    packed += platform::toHex(Bytes(value.begin(), value.end()));
  }
  Builder inner;
  inner.hexItem("DF8238", packed);
  if (inner.failed()) return inner.done();
  return Builder().item("E0", inner.bytes()).done();
}

Payload ZazEvezov3_DevicePayloads::readWiFiSettings() {
  return Builder().hexItem("DF0A", "DF8209DF820ADF8214DF8212").done();
}

// Each setting is optional and absent ones are left out. The port is checked before the builder is
// used, so its error comes ahead of a text that is too long.
Payload ZazEvezov3_DevicePayloads::updateWiFiSettings(const Dictionary& input) {
  std::optional<int64_t> port;
  if (const Value* v = find(input, "portNumber")) {
    std::string text;
    if (auto s = v->asString()) text = *s;
    else if (v->isInteger()) text = std::to_string(*v->integerValue());
    // The order matters: digits only, then at most ten of them, so that stoll neither meets other
    // characters nor overflows. A negative number fails on its minus sign, and a value of another
    // type leaves the text empty.
    if (text.empty() || !isDigits(text) || text.size() > 10 || std::stoll(text) > 0xFFFFFFFFLL) {
      return Payload::failure(kInvalidInput, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid portNumber 1.");
    }
    port = std::stoll(text);
  }
  Builder inner;
  static constexpr std::pair<const char*, const char*> kTexts[] = {
      {"ssid", "DF8209"}, {"password", "DF820A"}, {"url", "DF8214"}};
  for (const auto& [key, tag] : kTexts) {
    if (auto text = platform::stringFor(input, key)) inner.textItem(tag, *text);
  }
  if (port) {
    // Four bytes with the lowest first, the reverse of the other numbers built here: 8080 is 1F90
    // hexadecimal and goes out as 90 1F 00 00.
    const auto p = static_cast<uint32_t>(*port);
    inner.item("DF8212", Bytes{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                               static_cast<uint8_t>(p >> 24)});
  }
  if (inner.failed()) return inner.done();
  return Builder().item("E1", inner.bytes()).done();
}

Payload ZazEvezov3_DevicePayloads::virarExchangeApdu(const std::string& apdu) {
  if (apdu.empty()) return Payload::failure(kInvalidInput, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Data cannot be empty.");
  if (!isHexBytes(apdu)) {
    return Payload::failure(kInvalidFormat, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  }
  return Builder().hexItem("DF2B", apdu).done();
}

// Goes through the complete batch and returns the first error, so that a bad entry can be found
// before any is sent. An entry is an array of key index, date and time, and APDU, in that order.
std::optional<ZazEvezov3_CommandError> ZazEvezov3_DevicePayloads::checkVirarBatch(const Dictionary& batch) {
  if (batch.empty()) {
    return ZazEvezov3_CommandError{kInvalidInput, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Data cannot be empty."};
  }
  for (const auto& [key, value] : batch) {
    const platform::Array* entry = value.arrayValue();
    if (entry == nullptr || entry->size() != 3) {
      return ZazEvezov3_CommandError{kInvalidInput, "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3."};
    }
    // An element that is not text reads as empty. For the key index this later becomes 00, while
    // an empty APDU is refused below.
    const std::string keyIndex = (*entry)[0].asString().value_or("");
    const std::string dateTime = (*entry)[1].asString().value_or("");
    const std::string apdu = (*entry)[2].asString().value_or("");
    if (keyIndex.size() >= 3) {
      return ZazEvezov3_CommandError{kInvalidInput, "ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2."};
    }
    // Allows up to 14 characters; together with the even-count test below, that is at most seven
    // bytes.
    if (dateTime.size() >= 15) {
      return ZazEvezov3_CommandError{kInvalidInput, "ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid."};
    }
    // The key index is padded before its test, just as virarBatchEntry pads it, so 5 is accepted
    // and sent as 05.
    if (!isHexBytes(leftPadded(keyIndex, 2)) || !isHexBytes(dateTime) || apdu.empty() ||
        !isHexBytes(apdu)) {
      return ZazEvezov3_CommandError{kInvalidFormat, "ERROR_INVALID_INPUT_DATA: Invalid hex format of " + key + "."};
    }
  }
  return std::nullopt;
}

// Repeats the shape and format tests because it takes any entry on its own. It does not repeat the
// length limits or the empty-APDU test of checkVirarBatch, so the batch must go through that
// first.
Payload ZazEvezov3_DevicePayloads::virarBatchEntry(const platform::Array& entry) {
  if (entry.size() != 3) {
    return Payload::failure(kInvalidInput, "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3.");
  }
  const std::string keyIndex = leftPadded(entry[0].asString().value_or(""), 2);
  const std::string dateTime = entry[1].asString().value_or("");
  const std::string apdu = entry[2].asString().value_or("");
  if (!isHexBytes(keyIndex) || !isHexBytes(dateTime) || !isHexBytes(apdu)) {
    return Payload::failure(kInvalidFormat, "ERROR_INVALID_INPUT_DATA: Invalid hex format.");
  }
  return Builder().hexItem("DF2E", keyIndex).hexItem("DF4F", dateTime).hexItem("DF2B", apdu).done();
}

// ---------------------------------------------------------------------------------------------------------------
// Device and utility

Payload ZazEvezov3_DevicePayloads::getKsn() { return Builder().hexItem("DF0A", kKsnTagList).done(); }

Payload ZazEvezov3_DevicePayloads::genericCancel(const Dictionary& input) {
  // A missing or non-text cmdID becomes empty text and is refused by the length test in
  // cancelCommand.
  return cancelCommand(platform::stringFor(input, "cmdID").value_or(""));
}

Payload ZazEvezov3_DevicePayloads::heartbeat() { return Builder().hexItem("DF45", "AA").done(); }

Payload ZazEvezov3_DevicePayloads::powerOnIcc(const Dictionary& input) {
  const Value* slot = find(input, "samCardSlotNumber");
  // No slot given is valid and yields an empty payload, with no slot item for the reader.
  if (slot == nullptr) return Payload::of({});
  if (!slot->isNumber()) {
    return Payload::failure(kInvalidFormat,
                            "ErrorType_InvalidInput_InvalidDataFormat: samCardSlotNumber should be NSNumber.");
  }
  // A number that cannot be read as an integer becomes -1 and gives a range error, apart from the
  // format error above for a value of another type.
  return Builder().hexN("DF8354", slot->asInteger().value_or(-1), "samCardSlotNumber").done();
}

// Shared by the card queries, with every item optional. The flag decides whether
// selectApplicationTimeout is taken at all; when it is false, that key is ignored even if its
// value is bad.
Payload ZazEvezov3_DevicePayloads::emvCardQuery(const Dictionary& input, bool withSelectApplicationTimeout) {
  Builder b;
  if (find(input, "autoSelectApplication")) {
    // A present value that does not read as a boolean counts as false and is sent as 00, with no
    // error.
    b.hexItem("DF23", platform::boolFor(input, "autoSelectApplication").value_or(false) ? "01" : "00");
  }
  if (find(input, "checkCardTimeout")) b.dec4("DF60", number(input, "checkCardTimeout").value_or(-1), "checkCardTimeout");
  if (withSelectApplicationTimeout && find(input, "selectApplicationTimeout")) {
    b.dec4("DF64", number(input, "selectApplicationTimeout").value_or(-1), "selectApplicationTimeout");
  }
  return b.done();
}

const char* ZazEvezov3_DevicePayloads::defaultDeviceInfoDOL() { return kDeviceInfoDOL; }

// Only an empty list gets as far as the default one; a malformed list is an error and does not
// fall back to it.
Payload ZazEvezov3_DevicePayloads::deviceInfo(const std::string& dol) {
  if (!isHexBytes(dol)) {
    return Payload::failure(kInvalidFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid DOL.");
  }
  if (!dol.empty()) return Builder().hexItem("DF0A", dol).done();
  // The default list goes with every device-information read: decoded once.
  static const Bytes defaultDOL = platform::fromHex(kDeviceInfoDOL).value_or(Bytes{});
  return Builder().item("DF0A", defaultDOL).done();
}

Payload ZazEvezov3_DevicePayloads::bleAutoConfig() {
  // A long answer on purpose: 512 tag bytes make the reader answer in many packets, which tests the link.
  return Builder().item("DF0A", Bytes(512, 0xD0)).done();
}

// With PKCS7 padding DF44 is 01 and the length argument is ignored, even if out of range.
// Otherwise DF44 is 00 and DF43 carries the length in two bytes, so a length of 13 gives 00 0D.
Payload ZazEvezov3_DevicePayloads::sendApdu(int64_t paddingMethod, const std::string& apdu, int64_t apduLength) {
  if (!isHexBytes(apdu)) {
    return Payload::failure(kInvalidFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  }
  Builder b;
  if (paddingMethod == kPaddingMethod_PKCS7) {
    b.hexItem("DF44", "01");
  } else {
    b.hexItem("DF44", "00").be2("DF43", apduLength, "apduLength");
  }
  return b.hexItem("DF14", apdu).done();
}

// The PIN is required; the PAN, random number and working keys are added when present. Order of
// items: PIN, PAN, random number, keys.
Payload ZazEvezov3_DevicePayloads::encryptPin(const Dictionary& input) {
  static constexpr size_t kMinPinLength = 4, kMaxPinLength = 12;
  // Spaces are removed before the tests, so a PIN typed as 12 34 counts as four digits.
  const std::string pin = withoutSpaces(platform::stringFor(input, "pin").value_or(""));
  const std::string pan = withoutSpaces(platform::stringFor(input, "pan").value_or(""));
  // An empty PIN passes this test and is refused by the length test that follows, so it is
  // reported as a wrong length.
  if (!isDigits(pin)) {
    return Payload::failure(kInvalidFormat,
                            "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN format.");
  }
  if (pin.size() < kMinPinLength || pin.size() > kMaxPinLength) {
    return Payload::failure(kInvalidFormat,
                            "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN length.");
  }
  Bytes digits;
  // One byte for each digit, holding its value and not its character: 1234 gives 01 02 03 04.
  for (char c : pin) digits.push_back(static_cast<uint8_t>(c - '0'));
  Builder b;
  b.item("DF28", digits);
  // Sent as its characters, one byte each, with no digit test; without a PAN the item is left out.
  if (!pan.empty()) b.textItem("DF03", pan);
  const std::string random = platform::stringFor(input, "randomNumber").value_or("");
  if (!random.empty()) {
    if (!isHexBytes(random)) return Payload::failure(kInvalidFormat, "Invalid hex string format of randomNumber");
    b.hexItem("CA", random);
  }
  appendKeyFields(b, input);
  return b.done();
}

// Returns the data as hexadecimal text with the spaces removed, not as bytes. The error pointer
// may be null.
std::optional<std::string> ZazEvezov3_DevicePayloads::encryptDataText(const Dictionary& input,
                                                                      ZazEvezov3_CommandError* error) {
  const std::string data = withoutSpaces(platform::stringFor(input, "data").value_or(""));
  if (!isHexBytes(data)) {
    if (error != nullptr) {
      *error = {kInvalidFormat, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is not hex format."};
    }
    return std::nullopt;
  }
  return data;
}

// Three settings are required; the key, initial vector, key usage and random number are optional
// and follow in that order. Format errors return at once, while a bad keyUsage or a value too long
// for its item is reported by the final done().
Payload ZazEvezov3_DevicePayloads::encryptDataWithSettings(const Dictionary& input) {
  ZazEvezov3_CommandError error;
  const auto data = encryptDataText(input, &error);
  if (!data) return Payload{{}, error, std::nullopt};
  Builder b;
  b.hexItem("DF39", "03E8").hexItem("DF1E", *data);
  // The order of these names is the order of the first three bytes of DF5B.
  static constexpr const char* kRequired[] = {"encryptionMethod", "encryptionKeySource", "encryptionPaddingMethod"};
  Bytes settings;
  for (const char* key : kRequired) {
    if (!find(input, key)) {
      return Payload::failure(kInvalidInput, std::string("ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Missing ") + key +
                                                 " input.");
    }
    // Sent as the value plus one, one byte.
    const int64_t value = number(input, key).value_or(-2) + 1;
    // A value that is not a number becomes -2, then -1 after the addition, and is refused. The
    // accepted inputs are therefore -1 to 254.
    if (value < 0 || value > 0xFF) return Payload::failure(kOutOfRange, outOfRange(key));
    settings.push_back(static_cast<uint8_t>(value));
  }
  // Defaults to 8 only when the key is absent; a present value that is not a number is an error.
  // Unlike the three before it, it is sent without adding one.
  const int64_t macLength = find(input, "macLength") ? number(input, "macLength").value_or(-1) : 8;
  if (macLength < 0 || macLength > 0xFF) return Payload::failure(kOutOfRange, outOfRange("macLength"));
  settings.push_back(static_cast<uint8_t>(macLength));
  // Always four bytes: method 0, key source 1 and padding 2 with no macLength give 01 02 03 08.
  b.item("DF5B", settings);

  if (const Value* key = find(input, "encWorkingKey")) {
    std::string text = key->asString().value_or("?");
    // The check value is appended to the key, and both share one item and one format test, whose
    // message names encWorkingKey in either case. Without encWorkingKey, kcvOfWorkingKey is
    // ignored.
    if (const Value* kcv = find(input, "kcvOfWorkingKey")) text += kcv->asString().value_or("?");
    if (!isHexBytes(text)) return Payload::failure(kInvalidFormat, "Invalid hex string format of encWorkingKey");
    b.hexItem("DF5C", text);
  }
  if (const Value* iv = find(input, "initialVector")) {
    const std::string text = iv->asString().value_or("?");
    if (!isHexBytes(text)) return Payload::failure(kInvalidFormat, "Invalid hex string format of initialVector");
    b.hexItem("DF1D", text);
  }
  if (find(input, "keyUsage")) b.byte1("DF5A", number(input, "keyUsage").value_or(-1), "keyUsage");
  if (const Value* random = find(input, "randomNumber")) {
    const std::string text = random->asString().value_or("?");
    if (!isHexBytes(text)) return Payload::failure(kInvalidFormat, "Invalid hex string format of randomNumber");
    b.hexItem("CA", text);
  }
  return b.done();
}

}  // namespace drennik
