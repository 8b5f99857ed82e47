/*
 * Checks the functions that turn command arguments into payload bytes, with no controller, channel
 * or clock involved. Each builder returns a record holding either bytes, an error with code and
 * message, or a local result that the controller reports without asking the reader. Two helpers
 * check the first two outcomes: one returns the bytes as hex text, the other compares the error
 * and makes sure no bytes came with it. Expected payloads are written as adjacent string literals,
 * split roughly at tag, length and value, so a wrong item is easy to find. Numbers need care
 * throughout: some fields are packed as decimal digits and others as binary.
 */
#include <gtest/gtest.h>

#include <memory>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/VASMerchantConfig.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DevicePayloads.h"
#include "platform/Hex.h"

namespace {

using drennik::CAPK;
using drennik::VASMerchantConfig;
using drennik::ZazEvezov3_DevicePayloads;
using drennik::ZazEvezov3_Payload;
using P = ZazEvezov3_DevicePayloads;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// The check does not stop the test, so the bytes are returned even when the payload is not ok, and
// the comparison at the call site then fails as well. When there is no error to print, the cause
// is a local result.
std::string hex(const ZazEvezov3_Payload& p) {
  EXPECT_TRUE(p.ok()) << (p.error ? p.error->message : std::string("local result"));
  return platform::toHex(p.bytes);
}
// An empty message means that only the code is compared. The ASSERT leaves just this helper, so
// the calling test goes on with its next check.
void expectError(const ZazEvezov3_Payload& p, int code, const std::string& message) {
  ASSERT_TRUE(p.error) << platform::toHex(p.bytes);
  EXPECT_EQ(p.error->code, code);
  if (!message.empty()) {
    EXPECT_EQ(p.error->message, message);
  }
  // A refused command must carry no bytes, so a half-built payload cannot be sent by accident.
  EXPECT_TRUE(p.bytes.empty());
}

// Builds the merchant record for the NFC tests. With the default empty filter, no DF8613 item is
// expected in the payload.
std::shared_ptr<VASMerchantConfig> vas(int mode, std::string id, std::string url, std::string filter = "") {
  auto c = std::make_shared<VASMerchantConfig>();
  c->protocolMode = mode;
  c->merchantID = std::move(id);
  c->url = std::move(url);
  c->filter = std::move(filter);
  return c;
}

// ---------------------------------------------------------------------------------------------------------------
// Records in values

TEST(DeviceRecords, RecordsTravelSharedInValuesAndAreCheckedByClass) {
  auto key = std::make_shared<CAPK>();
  EXPECT_EQ(key->rid, "");
  EXPECT_EQ(key->checksum, "");
  // The value holds the shared pointer, not a copy of the record. Changing rid after the second
  // value was made is what proves it: both see the new text.
  const Value v(key);
  const Value copy = v;  // NOLINT(performance-unnecessary-copy-initialization): copies share the object
  key->rid = "A000000003";
  ASSERT_TRUE(copy.isObject());
  EXPECT_EQ(copy.objectAs<CAPK>()->rid, "A000000003");
  EXPECT_TRUE(copy.isKindOfClass<CAPK>());
  EXPECT_FALSE(copy.isKindOfClass<VASMerchantConfig>());
  // Asking for the wrong class yields a null pointer rather than a mistyped one, so callers can
  // test the result directly.
  EXPECT_EQ(copy.objectAs<VASMerchantConfig>(), nullptr);
  EXPECT_EQ(v, copy);
  // Equality goes by object identity: two blank CAPK records with the same contents are still
  // unequal.
  EXPECT_NE(v, Value(std::make_shared<CAPK>()));
  EXPECT_EQ(v.description(), "<CAPK>");
  // An empty shared pointer turns into a null value, not into an object value that holds nothing.
  EXPECT_TRUE(Value(std::shared_ptr<CAPK>()).isNull());
  EXPECT_EQ(Value("text").objectAs<CAPK>(), nullptr);
  const VASMerchantConfig fresh;
  // These defaults matter to the NFC checks: mode 0 requires a url, so a freshly made record is
  // refused.
  EXPECT_EQ(fresh.protocolMode, 0);
  EXPECT_EQ(fresh.url, "");
}

// ---------------------------------------------------------------------------------------------------------------
// NFC

TEST(DevicePayloads, NfcDetectionTimeoutsModesAndMerchants) {
  // Both timeouts go out under DF60 as decimal digits, 30 as 0030 and 120 as 0120. The operation
  // mode is binary and grows with its value: 300 is 012C with length 02, while small modes take
  // one byte.
  EXPECT_EQ(hex(P::startNfcDetection({{"nfcCardDetectionTimeout", 30}, {"checkCardTimeout", 120},
                                      {"nfcOperationMode", 300}})),
            "DF60020030" "DF60020120" "DF836102012C");
  expectError(P::startNfcDetection({}), 51, "Missing nfcOperationMode");
  // The last field does double duty: two characters are an expected error code, anything longer is
  // the expected DF8610 item.
  struct Mode {
    int terminalMode, operationMode;
    std::string itemOrError;
  };
  // The same terminal mode can be valid or not depending on the operation mode: 264 is accepted
  // with mode 3 but gives error 51 with mode 1. An unknown terminal mode, 267, gives 53 instead.
  const Mode modes[] = {{263, 1, "DF86100102"}, {264, 3, "DF86100101"}, {265, 3, "DF86100100"},
                        {266, 3, "DF86100103"}, {264, 1, "51"},         {267, 3, "53"}};
  for (const Mode& m : modes) {
    const auto p = P::startNfcDetection({{"nfcOperationMode", m.operationMode}, {"vasTerminalMode", m.terminalMode}});
    if (m.itemOrError.size() == 2) {
      expectError(p, std::stoi(m.itemOrError), "Invalid vasTerminalMode");
    } else {
      EXPECT_EQ(hex(p), "DF836101" + platform::toHex(Bytes{static_cast<uint8_t>(m.operationMode)}) + m.itemOrError);
    }
  }
  Array ten, eleven;
  // Ten records is the most accepted, so the two lists sit on either side of the limit.
  for (int i = 0; i < 10; ++i) ten.emplace_back(vas(1, "M", ""));
  eleven = ten;
  eleven.emplace_back(vas(1, "M", ""));
  const std::string sent = hex(P::startNfcDetection({{"nfcOperationMode", 3}, {"vasMerchantConfigs", ten}}));
  for (int i = 1; i <= 10; ++i) {
    // Full mode with an empty url still sends an empty DF8612.
    char item[64];
    // The E6 length 13 is 19 bytes: 5 for the mode, 5 for the one-letter merchant, 4 for the empty
    // url and 5 for the index. The index in DF861A starts at 1, not 0.
    std::snprintf(item, sizeof item, "E613DF862001" "01" "DF8611014D" "DF861200" "DF861A01%02X", i);
    EXPECT_NE(sent.find(item), std::string::npos) << i;
  }
  expectError(P::startNfcDetection({{"nfcOperationMode", 3}, {"vasMerchantConfigs", eleven}}), 51,
              "Invalid vasMerchantConfigs - Do not accept more than 10 vasMerchantConfig");
  struct Bad {
    Value configs;
    std::string message;
  };
  // One row per check, from the container inwards: not an array, an object of another class, a
  // missing url, a missing merchant ID and a filter that is not hex.
  const Bad bad[] = {
      {Value("x"), "Invalid vasMerchantConfigs"},
      {Value(Array{Value(std::make_shared<CAPK>())}), "Invalid VASMerchantConfig class"},
      {Value(Array{Value(std::make_shared<VASMerchantConfig>())}), "Invalid url - url length cannot empty for url mode"},
      {Value(Array{Value(vas(0, "", "u"))}), "Invalid merchantID - merchantID cannot be empty"},
      {Value(Array{Value(vas(0, "M", "u", "0G"))}), "Invalid filter - Invalid hex string format"},
  };
  for (const Bad& b : bad) {
    expectError(P::startNfcDetection({{"nfcOperationMode", 3}, {"vasMerchantConfigs", b.configs}}), 51, b.message);
  }
  // Merchant ID and url are sent as the ASCII bytes of their text, but the filter is hex text
  // turned into bytes, so "0a" is the single byte 0A. The filter comes before the url. The length
  // 1A is 26 bytes: 5 + 6 + 5 + 5 + 5.
  EXPECT_EQ(hex(P::startNfcDetection({{"nfcOperationMode", 3}, {"vasMerchantConfigs", Array{Value(vas(0, "AB", "u", "0a"))}}})),
            "DF83610103" "E61ADF862001" "00" "DF8611024142" "DF8613010A" "DF86120175" "DF861A0101");
  // The builder fixes the order: the removal timeout comes first although it is given second, and
  // both use the same tag.
  EXPECT_EQ(hex(P::stopNfcDetection({{"checkCardTimeout", 5}, {"nfcCardRemovalTimeout", 7}})),
            "DF60020007" "DF60020005");
}

TEST(DevicePayloads, NfcDataExchangeHexFields) {
  // A short AID is padded on the left to three bytes, so "1" becomes 000001.
  EXPECT_EQ(hex(P::nfcDataExchange({{"mifareDesFireCardAID", "1"}})), "DF850303000001");
  // Both commands share tag DF8509, so only their order tells them apart: the DESFire one comes
  // first.
  EXPECT_EQ(hex(P::nfcDataExchange({{"mifareCardCommand", "A0"}, {"mifareDesFireCardCommand", "B0"}})),
            "DF850901B0" "DF850901A0");
  EXPECT_EQ(hex(P::nfcDataExchange({{"readNdefRecord", 1}})), "DF835801" "01");
  expectError(P::nfcDataExchange({{"readNdefRecord", 1}, {"writeNdefRecord", "00"}}), 51,
              "ErrorType_InvalidInput: Do not support read and write at the same time.");
  // An odd number of digits (ABC) and characters that are not hex (ZZ) give the same message,
  // which names the field at fault.
  expectError(P::nfcDataExchange({{"mifareCardKey", "ABC"}}), 51,
              "ErrorType_InvalidInput: Invalid hex string format of mifareCardKey.");
  expectError(P::nfcDataExchange({{"mifareCardKey", "ZZ"}}), 51,
              "ErrorType_InvalidInput: Invalid hex string format of mifareCardKey.");
}

// ---------------------------------------------------------------------------------------------------------------
// Terminal settings, AIDs, GPRS, Wi-Fi

TEST(DevicePayloads, TerminalSettingReadAndUpdate) {
  // The second argument receives the tags found in the request. 9F1ADF8401 is split into a
  // two-byte and a three-byte tag, which gives the length 05 and a list of two.
  std::vector<std::string> tags;
  EXPECT_EQ(hex(P::readTerminalSetting("9F33", &tags)), "DF0A029F33");
  EXPECT_EQ(tags, (std::vector<std::string>{"9F33"}));
  EXPECT_EQ(hex(P::readTerminalSetting("9F1ADF8401", &tags)), "DF0A059F1ADF8401");
  EXPECT_EQ(tags.size(), 2u);
  // Three kinds of refusal have different codes: 53 for empty input, 54 for text that is not whole
  // hex bytes, and 51 for a well-formed tag that may not be read.
  expectError(P::readTerminalSetting("", nullptr), 53, "Invalid Input. dol input is empty.");
  expectError(P::readTerminalSetting("9F3", nullptr), 54, "Invalid Input. Invalid hex string format.");
  expectError(P::readTerminalSetting("9G33", nullptr), 54, "Invalid Input. Invalid hex string format.");
  expectError(P::readTerminalSetting("9F02", nullptr), 51, "Invalid Input. Tag 9F02 not allowed to read.");

  // 9F33 is readable but not writable: the controller answers 222 itself and sends nothing.
  const auto readOnly = P::updateTerminalSetting("9F3303E0F8C8");
  ASSERT_TRUE(readOnly.localResult);
  EXPECT_EQ(*readOnly.localResult,
            (drennik::ZazEvezov3_LocalResult{"PS_onReturnUpdateTerminalSettingResult:", 222, false}));
  // Input that is not a usable item also ends in a local result, with 218 instead of the 222 for a
  // read-only tag.
  EXPECT_EQ(P::updateTerminalSetting("00").localResult->enumValue, 218);
  // The length is checked per tag: 9F1A takes two bytes, so a well-formed item with three is
  // refused with 53.
  expectError(P::updateTerminalSetting("9F1A03000840"), 53,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: The value length of tag 9F1A should "
              "be 2 byte(s).");
  EXPECT_EQ(hex(P::updateTerminalSetting("9F1A020840")), "E0059F1A020840");
  // The single form takes one item. Two valid items in a row give 51, although the plural form
  // exists for exactly this input.
  expectError(P::updateTerminalSetting("9F1A0208405F2A020840"), 51, "");
  expectError(P::updateTerminalSetting(""), 53, "");
  expectError(P::updateTerminalSetting("9F1A02084X"), 54, "");
  // The text is 244 hex characters, or 122 bytes, which is over the limit of 120.
  expectError(P::updateTerminalSetting("DF8401" + std::string(2, '7') + std::string(236, '0')), 53,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.");
  // The plural form uses template E1 instead of E0 and does not stop at a read-only tag: the 9F33
  // refused above goes out to the reader here.
  EXPECT_EQ(hex(P::updateTerminalSettings("9F3303E0F8C8")), "E1069F3303E0F8C8");
  // Bad input is still answered locally, but under the plural handler's name, so the delegate
  // hears from the callback that matches its call.
  EXPECT_EQ(P::updateTerminalSettings("00").localResult->handler, "PS_onReturnUpdateTerminalSettingsResult:");
}

TEST(DevicePayloads, AidRecords) {
  // The page is padded to four bytes. The length 23 is hex for the 35 bytes of the fixed tag list
  // that follows.
  EXPECT_EQ(hex(P::readAID("1")), "DF837C0400000001" "DF0A23DF837C9F069F09DF8120DF8121DF8122DF20DF21DF22979F49DF24DF25"
                                  "DF26DF239F1B");
  expectError(P::readAID(""), 51, "Invalid page input");
  expectError(P::readAID("XY"), 54, "Invalid page input");
  // An empty AID is filled with sixteen FF bytes, and the unknown key is dropped without an error.
  // The length 13 is 19 bytes: two for the tag, one for the length, sixteen of value.
  EXPECT_EQ(hex(P::updateAID({{"aid", ""}, {"unknownKey", "00"}})), "E1139F0610" + std::string(32, 'F'));
  EXPECT_EQ(hex(P::updateAID({{"appIndex", "01"}, {"terminalType", "22"}})), "E109DF837C01019F350122");
  // Eleven digits do not make whole bytes, so the AID is refused.
  expectError(P::updateAID({{"aid", "A0000000031"}}), 54, "");
}

TEST(DevicePayloads, GprsSettingsPackDecimalLengths) {
  const Dictionary gprs{{"operator", "abc"}, {"apn", "internet.com"}, {"username", ""}, {"password", "pw"}};
  // Lengths are written in decimal digits: the 12 characters of internet.com give 12, not 0C. The
  // operator's length counts the 01 byte in front of it, so abc gives 04. The outer lengths are
  // binary: 16 for 22 bytes, and 1A for 26 once the DF8238 tag and length are added.
  EXPECT_EQ(hex(P::updateGprsSettings(gprs)), "E01ADF8238160401616263" "12696E7465726E65742E636F6D" "00" "02" "7077");
  Dictionary missing = gprs;
  // A missing key is an error, whereas an empty value, such as the username above, is sent as
  // length 00.
  missing.erase("apn");
  expectError(P::updateGprsSettings(missing), 51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: apn is missing.");
  // Lengths are two decimal digits: the operator (written plus one) up to 98 characters, the others up to 99.
  Dictionary longest = gprs;
  longest["operator"] = std::string(98, 'o');
  longest["password"] = std::string(99, 'p');
  EXPECT_TRUE(P::updateGprsSettings(longest).ok());
  Dictionary tooLong = gprs;
  tooLong["operator"] = std::string(99, 'o');
  expectError(P::updateGprsSettings(tooLong), 53,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid operator length.");
  tooLong = gprs;
  tooLong["username"] = std::string(100, 'u');
  expectError(P::updateGprsSettings(tooLong), 53,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid username length.");
  EXPECT_EQ(hex(P::readGprsSettings()), "DF0A03DF8238");
}

TEST(DevicePayloads, WiFiSettings) {
  // The port is a four-byte little-endian number: 8080 is 1F90 and goes out as 901F0000. An absent
  // setting is left out, so the next call sends the port alone.
  EXPECT_EQ(hex(P::updateWiFiSettings({{"ssid", "ab"}, {"portNumber", 8080}})), "E10EDF8209026162" "DF821204901F0000");
  EXPECT_EQ(hex(P::updateWiFiSettings({{"portNumber", "443"}})), "E108DF821204BB010000");
  // A port given as text is accepted only as a whole number. The rows cover a fraction, a word, a
  // negative number and 4294967296, the first value that does not fit in four bytes.
  for (const Value& port : {Value("80.5"), Value("x"), Value(-1), Value("4294967296")}) {
    expectError(P::updateWiFiSettings({{"portNumber", port}}), 51,
                "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid portNumber 1.");
  }
  EXPECT_EQ(hex(P::readWiFiSettings()), "DF0A0CDF8209DF820ADF8214DF8212");
}

// ---------------------------------------------------------------------------------------------------------------
// Peripherals, prompts, printing, VIRAR

TEST(DevicePayloads, LedsAccountsAndPrompts) {
  // The LED index is counted from 0 on the wire, so ledIndex3 becomes 02 in DF8614; the second 02
  // is the mode. Intervals are binary, 500 being 01F4. The length 10 is 16 bytes: 5 + 5 + 6.
  EXPECT_EQ(hex(P::controlLED({{"ledIndex3", Dictionary{{"mode", 2}, {"flashOnInterval", 500}}}})),
            "E510DF861401" "02" "DF861501" "02" "DF861702" "01F4");
  // An entry for ledIndex11 adds nothing and raises no error, while the duration outside any LED
  // entry is sent by itself.
  EXPECT_EQ(hex(P::controlLED({{"duration", 1000}, {"ledIndex11", Dictionary{{"mode", 1}}}})), "DF861602" "03E8");
  expectError(P::controlLED({{"ledIndex1", Dictionary{}}}), 51, "Missing mode input in ledIndex1 dictionary");
  expectError(P::controlLED({{"ledIndex1", Dictionary{{"mode", 4}}}}), 53,
              "ErrorType_InvalidInput_InputValueOutOfRange: Unknown LEDMode.");
  // 65535 is the largest duration that fits the two-byte field.
  expectError(P::controlLED({{"ledIndex1", Dictionary{{"mode", 1}, {"duration", 65536}}}}), 53, "");

  // Both spellings of the account key are read, and each present one adds its own DF860D item, so
  // giving both sends two.
  EXPECT_EQ(hex(P::enableAccountSelection({{"selectionTimeout", 15}, {"numberOfAccounTypes", 3},
                                           {"numberOfAccountTypes", 4}})),
            "DF860B020015" "DF860D0103" "DF860D0104");
  expectError(P::enableAccountSelection({{"numberOfAccountTypes", "3"}}), 51, "Invalid numberOfAccountTypes");
  expectError(P::enableAccountSelection({{"numberOfAccountTypes", 256}}), 53, "");
  // The timeout is packed into four decimal digits, so 9999 is the most it can hold.
  expectError(P::enableAccountSelection({{"selectionTimeout", 10000}}), 53, "");

  // One row per input, with the payload and the display-only flag expected from it. The flag stays
  // unset when the input has no option.
  struct Prompt {
    Dictionary input;
    std::string payload;
    std::optional<bool> displayOnly;
  };
  // Options 276, 277 and 278 are sent as 00, 01 and 02. A missing or negative timeout becomes 0030
  // and 45 becomes 0045, but option 278 with a timeout of 20 is expected to send 0001. Only 277
  // turns the display-only flag off. Without an option the timeout is not sent either, and the
  // payload is empty but still valid.
  const Prompt prompts[] = {
      {{{"option", 278}, {"displayPromptTimeout", 20}}, "DF852301" "02" "DF85210200" "01", true},
      {{{"option", 277}}, "DF852301" "01" "DF85210200" "30", false},
      {{{"option", 276}, {"displayPromptTimeout", -5}}, "DF852301" "00" "DF85210200" "30", true},
      {{{"option", 276}, {"displayPromptTimeout", 45}, {"promptData", "0102"}}, "DF8522020102DF852301" "00" "DF85210200" "45", true},
      {{{"displayPromptTimeout", 20}}, "", std::nullopt},
  };
  for (const Prompt& p : prompts) {
    std::optional<bool> displayOnly;
    EXPECT_EQ(hex(P::displayPrompt(p.input, &displayOnly)), p.payload);
    EXPECT_EQ(displayOnly, p.displayOnly);
  }
  expectError(P::displayPrompt({{"promptData", "012"}}, nullptr), 54, "Invalid promptData");
  expectError(P::displayPrompt({{"promptData", "01GG"}}, nullptr), 54, "Invalid promptData");
  // The status byte is inverted against the argument: true is sent as 00 and false as 01.
  EXPECT_EQ(hex(P::sendVerifyIDResult(true)), "DE0100");
  EXPECT_EQ(hex(P::sendVerifyIDResult(false)), "DE0101");
  EXPECT_EQ(hex(P::startGetPhoneNumber()), "DF66020120");
  EXPECT_EQ(hex(P::cancelCommand("823A")), "DF5902823A");
}

TEST(DevicePayloads, PrintingBlocks) {
  EXPECT_EQ(hex(P::startPrinting(3, 120)), "DF190103" "DF62020120");
  // The first argument has one binary byte, so 255 is its limit; the second has four decimal
  // digits, so 9999 is.
  expectError(P::startPrinting(256, 1), 53, "");
  expectError(P::startPrinting(1, 10000), 53, "");

  drennik::ZazEvezov3_CommandError error;
  const auto blocks = P::splitPrintData(Bytes(1100, 0x41), &error);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].size(), 512u);
  EXPECT_EQ((*blocks)[1].size(), 512u);
  EXPECT_EQ((*blocks)[2].size(), 76u);
  const std::string first = hex(P::printDataBlock((*blocks)[0], 0, 2));
  // These 30 characters are the 15 bytes before the data: the block index, the last index and the
  // DF1C header. The data is 512 bytes long, so its length takes the long form 82 0200.
  EXPECT_EQ(first.substr(0, 30), "DF822201" "00" "DF822301" "02" "DF1C820200");
  EXPECT_EQ(first.size(), (5 + 5 + 5 + 512) * 2u);
  // The index is one byte, so 256 blocks (0 to 255) are the most a job can have. One byte more
  // would need a block 256, and the split is refused with error 53.
  EXPECT_TRUE(P::splitPrintData(Bytes(256 * 512, 0), &error));
  EXPECT_FALSE(P::splitPrintData(Bytes(256 * 512 + 1, 0), &error));
  EXPECT_EQ(error.code, 53);
  expectError(P::printDataBlock(Bytes{1}, 256, 256), 53, "");
}

TEST(DevicePayloads, VirarExchanges) {
  EXPECT_EQ(hex(P::virarExchangeApdu("00A40400")), "DF2B0400A40400");
  expectError(P::virarExchangeApdu(""), 51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Data cannot be empty.");
  expectError(P::virarExchangeApdu("00A4040"), 54, "");
  // The key index is padded to two digits, and the date's ten digits are packed into five bytes.
  // The APDU uses the same DF2B tag as the single exchange.
  EXPECT_EQ(hex(P::virarBatchEntry(Array{"7", "2312091530", "00B2"})), "DF2E0107" "DF4F052312091530" "DF2B0200B2");
  expectError(P::virarBatchEntry(Array{"7", "2312"}), 51, "");
  // An empty optional means the batch is valid. The checks below run on the whole dictionary, so a
  // bad entry is found before any exchange has started.
  EXPECT_FALSE(P::checkVirarBatch({{"a", Array{"7", "23", "00B2"}}}));
  struct Bad {
    Dictionary batch;
    int code;
    std::string message;
  };
  // An entry that is not an array gets the same message as one with too few elements. Only the hex
  // check names the entry, here a.
  const Bad bad[] = {
      {{}, 51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Data cannot be empty."},
      {{{"a", Array{"7", "23"}}}, 51, "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3."},
      {{{"a", "x"}}, 51, "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3."},
      {{{"a", Array{"123", "23", "00"}}}, 51, "ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2."},
      {{{"a", Array{"1", std::string(15, '0'), "00"}}}, 51, "ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid."},
      {{{"a", Array{"1", "23", "0G"}}}, 54, "ERROR_INVALID_INPUT_DATA: Invalid hex format of a."},
  };
  for (const Bad& b : bad) {
    const auto error = P::checkVirarBatch(b.batch);
    ASSERT_TRUE(error) << b.message;
    EXPECT_EQ(error->code, b.code);
    EXPECT_EQ(error->message, b.message);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Device and utility commands

TEST(DevicePayloads, DeviceAndUtilityCommands) {
  // The length 11 is 17 bytes for eight tags of one, two or three bytes.
  EXPECT_EQ(hex(P::getKsn()), "DF0A11DF05DF06DF07DF08DF31D8DF8349DF834A");
  EXPECT_EQ(hex(P::heartbeat()), "DF4501AA");
  EXPECT_EQ(hex(P::genericCancel({{"cmdID", "8100"}})), "DF59028100");
  // 81 is valid hex, but a command identifier has to be two bytes.
  expectError(P::genericCancel({{"cmdID", "81"}}), 54, "");
  // With no slot given the payload is empty, which counts as valid and not as an error.
  EXPECT_EQ(hex(P::powerOnIcc({})), "");
  // The slot number is binary and widens to two bytes for 300 (012C), unlike the timeouts, which
  // are packed as decimal digits.
  EXPECT_EQ(hex(P::powerOnIcc({{"samCardSlotNumber", 300}})), "DF835402012C");
  expectError(P::powerOnIcc({{"samCardSlotNumber", "1"}}), 54,
              "ErrorType_InvalidInput_InvalidDataFormat: samCardSlotNumber should be NSNumber.");
  expectError(P::powerOnIcc({{"samCardSlotNumber", -1}}), 53, "");
  const Dictionary query{{"autoSelectApplication", true}, {"checkCardTimeout", 60}, {"selectApplicationTimeout", 30}};
  // The second argument decides whether the application selection timeout is sent. When it is
  // false, the value is left out even though the dictionary contains it.
  EXPECT_EQ(hex(P::emvCardQuery(query, false)), "DF230101" "DF60020060");
  EXPECT_EQ(hex(P::emvCardQuery(query, true)), "DF230101" "DF60020060" "DF64020030");
  // An empty request is replaced by the default tag list, 4D or 77 bytes long. A list given by the
  // caller is sent as it is.
  EXPECT_EQ(hex(P::deviceInfo("")), "DF0A" "4D" + std::string(P::defaultDeviceInfoDOL()));
  EXPECT_EQ(hex(P::deviceInfo("DF05")), "DF0A02DF05");
  EXPECT_EQ(hex(P::bleAutoConfig()), "DF0A820200" + platform::toHex(Bytes(512, 0xD0)));
}

TEST(DevicePayloads, ApduPinAndDataEncryption) {
  // Type 6 is sent as DF44 01 and leaves the length argument out. Type 0 is sent as 00 and adds
  // the length in DF43 as two binary bytes, hence the refusal of 65536 below.
  EXPECT_EQ(hex(P::sendApdu(6, "00A4", 2)), "DF440101" "DF140200A4");
  EXPECT_EQ(hex(P::sendApdu(0, "00A4", 2)), "DF440100" "DF43020002" "DF140200A4");
  expectError(P::sendApdu(0, "00A", 2), 54, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  expectError(P::sendApdu(0, "00AZ", 2), 54, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
  expectError(P::sendApdu(0, "00A4", 65536), 53, "");

  // Spaces in the PIN are dropped and each digit becomes a byte of its own, 01020304. The PAN is
  // sent as ASCII instead, so 4761 becomes 34373631, and the remaining fields are plain hex.
  EXPECT_EQ(hex(P::encryptPin({{"pin", "12 34"}, {"pan", "4761"}, {"randomNumber", "AB"}, {"encPinKey", "11"}})),
            "DF280401020304" "DF030434373631" "CA01AB" "DF82540111");
  expectError(P::encryptPin({{"pin", "123"}}), 54,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN length.");
  expectError(P::encryptPin({{"pin", "12a4"}}), 54,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN format.");
  expectError(P::encryptPin({{"pin", "1234"}, {"encMacKey", "1"}}), 54, "Invalid hex string format of encMacKey");

  const Dictionary settings{{"data", "00 11"}, {"encryptionMethod", 0}, {"encryptionKeySource", 1},
                            {"encryptionPaddingMethod", 2}};
  // Method, key source and padding are each sent plus one: 0, 1 and 2 become 01, 02 and 03. The
  // fourth byte is the MAC length, 08 when none is given.
  EXPECT_EQ(hex(P::encryptDataWithSettings(settings)), "DF390203E8" "DF1E020011" "DF5B0401020308");
  Dictionary full = settings;
  full["macLength"] = 4;
  full["encWorkingKey"] = "AA";
  full["kcvOfWorkingKey"] = "BB";
  full["keyUsage"] = 2;
  // The working key and its check value are joined into one item, AA and BB giving AABB. The key
  // usage is sent unchanged, without the plus one of the settings above.
  EXPECT_EQ(hex(P::encryptDataWithSettings(full)), "DF390203E8" "DF1E020011" "DF5B0401020304" "DF5C02AABB" "DF5A0102");
  Dictionary missing = settings;
  missing.erase("encryptionKeySource");
  expectError(P::encryptDataWithSettings(missing), 51,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Missing encryptionKeySource input.");
  // The settings are missing here too, yet the data error is reported, so the data is checked
  // first.
  expectError(P::encryptDataWithSettings({{"data", "001"}}), 54,
              "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is not hex format.");
  Dictionary wide = settings;
  wide["keyUsage"] = 256;
  expectError(P::encryptDataWithSettings(wide), 53, "");
  wide = settings;
  // 255 would fit in a byte by itself, but the plus one makes it 256, so it is refused. The key
  // usage above is sent as it is and fails only from 256.
  wide["encryptionMethod"] = 255;
  expectError(P::encryptDataWithSettings(wide), 53, "");
}

}  // namespace
