// The EMV transaction replies, decoded from tag dictionaries into the actions the controller carries out.
#include <gtest/gtest.h>

#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"

namespace {

using drennik::ZazEvezov3_ReplyAction;
using drennik::ZazEvezov3_ReplyActions;
using drennik::ZazEvezov3_ReplyContext;
using drennik::ZazEvezov3_TransactionReplyRows;
using platform::Array;
using platform::Dictionary;
using Kind = ZazEvezov3_ReplyAction::Kind;
using Rows = ZazEvezov3_TransactionReplyRows;

// Tags that hold text are written through this: "VISA" becomes 56495341.
std::string hexOf(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// One line per action: "S name {wrapper}" (scheduled, with its delay when not 0.12), "C name {wrapper}" (at once),
// "E type: text", "P code: text", "T seconds trigger", "R" (last transaction), "A+" / "A-" (amount requested by the
// reader), "N count", "L record", "X" (card number answered), "Q code".
std::string line(const ZazEvezov3_ReplyAction& a) {
  auto wrapper = [&] {
    std::string d = platform::Value(a.wrapper).description();
    // The erased length, 20, is that of the prefix itself, so kZazEvezov3_Wrapper_EnumValue1 is
    // printed as EnumValue1. The loop ends because each pass removes one occurrence.
    for (size_t p; (p = d.find("kZazEvezov3_Wrapper_")) != std::string::npos;) d.erase(p, 20);
    return d;
  };
  switch (a.kind) {
    case Kind::ScheduleHandler:
      // std::to_string writes six decimals and the first four characters are kept, so a delay of 0
      // prints as @0.00. The default of 0.12 is left out, which makes any other delay stand out.
      return "S " + a.name + (a.seconds != 0.12 ? " @" + std::to_string(a.seconds).substr(0, 4) : "") + " " + wrapper();
    case Kind::CallHandler: return "C " + a.name + " " + wrapper();
    case Kind::RaiseError: return "E " + std::to_string(a.number) + ": " + a.name;
    case Kind::RaiseSPoCError: return "P " + std::to_string(a.number) + ": " + a.name;
    // Five characters are kept here, so the number of decimals varies: 121.5 seconds prints as
    // 121.5, 31.5 as 31.50 and 5 as 5.000.
    case Kind::StartResponseTimer: return "T " + std::to_string(a.seconds).substr(0, 5) + " " + a.name;
    case Kind::ResetForLastTransaction: return "R";
    case Kind::SetAmountRequestedByDevice: return "A+";
    case Kind::ClearAmountRequestedByDevice: return "A-";
    case Kind::SetNumOfApplicationList: return "N " + std::to_string(a.number);
    case Kind::AppendTransactionLog: return "L " + a.name;
    case Kind::ClearIsGetEmvCardNumber: return "X";
    case Kind::ReportToSPoC: return "Q " + std::to_string(a.number);
  }
  return "?";
}
// Feeds one reply's tags through the row table and keeps the actions in the order given, so the
// expected lists fix that order as well as the content.
std::vector<std::string> run(int cmdEnum, const Dictionary& tlv, const ZazEvezov3_ReplyContext& context = {}) {
  std::vector<std::string> out;
  for (const auto& a : Rows::decode(cmdEnum, tlv, context)) out.push_back(line(a));
  return out;
}
using L = std::vector<std::string>;

struct Case {
  const char* what;
  int cmdEnum;
  Dictionary tlv;
  L expected;
};
// The cases of one call share a context, so a row that needs another flag, log or time-out takes a
// separate call.
void runCases(const std::vector<Case>& cases, const ZazEvezov3_ReplyContext& context = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.cmdEnum, c.tlv, context), c.expected);
  }
}

const std::string kUnknown = "Received unknown status (";
// Builds the line for a status value the decoder does not know, reported through a scheduled
// PS_onError with number 57. For "08" the message reads "Received unknown status (08), please
// update API."
std::string unknownError(const std::string& value) {
  return "S PS_onError: {\"EnumValue1\":57,\"StringData1\":\"" + kUnknown + value + "), please update API.\"}";
}

TEST(ZazEvezov3TransactionRows, EveryRowHasItsIdentifierOnce) {
  std::set<int> seen;
  for (const auto& row : Rows::rows()) {
    // insert reports false in second for a number already seen, so two rows sharing a cmdEnum fail
    // here, with cmdID naming the later one.
    EXPECT_TRUE(seen.insert(row.cmdEnum).second) << row.cmdID;
    EXPECT_NE(row.decode, nullptr);
  }
  // The count pins the table's size and has to change together with a row added or removed.
  EXPECT_EQ(seen.size(), 33u);
  EXPECT_TRUE(Rows::decode(94, {{"DE", "00"}}, {}).empty());  // a reply without a row here
}

TEST(ZazEvezov3TransactionRows, CardWaits) {
  ZazEvezov3_ReplyContext none;
  // No check-card time-out sent: the card wait is the reader's default of 120 s, plus the margin.
  EXPECT_EQ(run(50, {}, none), (L{"T 121.5 0101", "S PS_onWaitingForCard: @0.00 {\"EnumValue1\":231}"}));
  // The margin is 1.5 seconds, so a time-out of 30 gives a timer of 31.5, started before the
  // handler is scheduled. Value 05 turns into 232, while 0B gives the same 231 as an absent DF0E.
  ZazEvezov3_ReplyContext thirty;
  thirty.checkCardTimeout = 30;
  EXPECT_EQ(run(50, {{"DF0E", "05"}}, thirty), (L{"T 31.50 0101", "S PS_onWaitingForCard: @0.00 {\"EnumValue1\":232}"}));
  EXPECT_EQ(run(50, {{"DF0E", "0B"}}, thirty), (L{"T 31.50 0101", "S PS_onWaitingForCard: @0.00 {\"EnumValue1\":231}"}));
  // Command 53 has its own set of values: an absent DF0E leaves EnumValue1 out instead of
  // supplying a default, and 0B, which command 50 accepts, is unknown here.
  runCases({
      {"023E absent", 53, {}, {"S PS_onWaitingForCard: {}"}},
      {"023E 0A", 53, {{"DF0E", "0A"}}, {"S PS_onWaitingForCard: {\"EnumValue1\":238}"}},
      {"023E 08", 53, {{"DF0E", "08"}}, {unknownError("08")}},
      {"023E 0B", 53, {{"DF0E", "0B"}}, {unknownError("0B")}},
  });
}

TEST(ZazEvezov3TransactionRows, CheckCardResultStatuses) {
  // DF51 is looked at first. Absent or 00 lets DF50 decide the card result; 01 ends the reply with
  // the PIN result although DF50 and C4 are there; a value such as 09 ends it with an error. The
  // suffixes (0102-1) and (0102-2) tell whether DF51 or DF50 carried the key error. A DF8221 of 01
  // puts the last-transaction reset before the result, and an absent DF50 yields 39.
  runCases({
      // A PIN entered with the card: the PIN result (a copy) and then the card.
      {"DF51 0, DF50 02", 51, {{"DF51", "00"}, {"DF50", "02"}},
       {"S PS_onReturnPinEntryResult: {\"EnumValue1\":204}",
        "S PS_onReturnCheckCardResult: {\"DictData\":{},\"EnumValue1\":43}"}},
      {"DF51 1", 51, {{"DF51", "01"}, {"DF50", "02"}, {"C4", "4761"}},
       {"S PS_onReturnPinEntryResult: {\"EnumValue1\":205}"}},
      {"DF51 unknown", 51, {{"DF51", "09"}, {"DF50", "02"}}, {unknownError("09")}},
      {"DF51 3", 51, {{"DF51", "03"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"ErrorType_InvalidInput - Key error (0102-1)\"}"}},
      {"DF51 7", 51, {{"DF51", "07"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"ErrorType_InvalidInput: Invalid input (DF51-07).\"}"}},
      {"no DF50", 51, {}, {"S PS_onReturnCheckCardResult: {\"DictData\":{},\"EnumValue1\":39}"}},
      {"DF50 FC", 51, {{"DF50", "FC"}}, {"S PS_onReturnCheckCardResult: {\"DictData\":{},\"EnumValue1\":44}"}},
      {"DF50 F9", 51, {{"DF50", "F9"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"ErrorType_InvalidInput - Key error (0102-2)\"}"}},
      {"DF50 FA", 51, {{"DF50", "FA"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"Invalid input of checkCard\"}"}},
      {"DF50 05", 51, {{"DF50", "05"}}, {unknownError("05")}},
      {"last transaction", 51, {{"DF8221", "01"}, {"DF50", "01"}},
       {"R", "S PS_onReturnCheckCardResult: {\"DictData\":{},\"EnumValue1\":40}"}},
  });
}

// Runs the check-card row and returns the card dictionary from the last action, since a PIN result
// or a last-transaction reset can come before it.
Dictionary cardOf(const Dictionary& tlv) {
  const auto actions = Rows::decode(51, tlv, {});
  // A placeholder entry stands in when there is no card result, so the caller's comparison fails
  // with readable text and nothing is taken from an empty list.
  if (actions.empty() || actions.back().name != "PS_onReturnCheckCardResult:") return {{"no", "result"}};
  return *platform::dictionaryFor(actions.back().wrapper, "kZazEvezov3_Wrapper_DictData");
}

// A format 46 packet: masked PAN 4111111111111111, expiry 2512, track 2 of 21 characters, service code 201.
const std::string kPacket46 =
    "46104111111111111111000025120F0F0F0F0F0F0F0F0F0F15003B343131313131313131313131313131313D323531323130313030303030"
    "3F" + std::string(2 * (9 + 108), '0') + "01020304050607082010";

TEST(ZazEvezov3TransactionRows, CheckCardDataFromPacketAndTags) {
  // The packet and the tags overlap, which shows which one wins. C4 replaces the packet's masked
  // PAN: the F digits inside become X and the trailing F is dropped. The zeros in 5F24 blank the
  // packet's 2512, but 5F30 does not displace its service code, so 201 stays.
  const Dictionary card = cardOf({{"DF50", "02"},
                                  {"DF41", kPacket46},
                                  {"C4", "476173FFFFFF0119F"},
                                  {"5F20", hexOf("DOE/JANE")},
                                  {"5F24", "0000"},
                                  {"5F30", "0999"},
                                  {"D0", "ABCD"},
                                  {"DF8279", "00"},
                                  {"DF827A", "15"},
                                  {"DF11", "AA55"},
                                  {"DF826E", hexOf("SN1")},
                                  {"9F39", "90"},
                                  {"E1", "9F1E0411223344"}});
  // The track is 21 characters long (15 hex), yet encTrack2 has 24, the next multiple of eight, so
  // three characters beyond the counted track come out with it. 9F1E is taken from inside E1 by
  // its length byte 04, and D0 leaves no entry of its own.
  const Dictionary expected{
      {"formatID", "46"},        {"maskedPAN", "476173XXXXXX0119"},
      {"serviceCode", "201"},    {"expiryDate", ""},
      {"cardholderName", "DOE/JANE"}, {"encTrack1", ""},
      {"track1Length", "0"},     {"track2Length", "21"},
      {"track3Length", "0"},     {"encTrack2", ";4111111111111111=251210"},
      {"ksn", "0F0F0F0F0F0F0F0F0F0F"}, {"randomNumber", "0102030405060708"},
      {"mac", "AA55"},           {"serialNumber", "SN1"},
      {"posEntryMode", "90"},    {"9F1E", "11223344"},
  };
  EXPECT_EQ(platform::Value(card).description(), platform::Value(expected).description());
}

TEST(ZazEvezov3TransactionRows, CheckCardDataFromTagsOnly) {
  struct One {
    Dictionary tlv;
    Dictionary expected;
  };
  // DF03 is the full pan under format 61 and the masked one under 46. 5A takes precedence over it,
  // as DF0B does over DF11 for the mac. 5F30 gives its first three digits, so 0201 becomes 020.
  // Zeros in 5F24 are blanked under format 60 but kept under 02. In the last row E1 stops after
  // the tag name and adds nothing, and 0A turns into a track length of 10.
  const One cases[] = {
      {{{"C4", "476173FFFFFF0119F"}}, {{"maskedPAN", "476173XXXXXX0119"}}},
      {{{"D4", hexOf("61")}, {"DF03", hexOf("4111")}}, {{"formatID", "61"}, {"pan", "4111"}}},
      {{{"D4", hexOf("46")}, {"DF03", hexOf("4111")}}, {{"formatID", "46"}, {"maskedPAN", "4111"}}},
      {{{"5A", hexOf("4111")}, {"DF03", hexOf("9")}, {"D4", hexOf("61")}}, {{"formatID", "61"}, {"pan", "4111"}}},
      {{{"5F30", "0201"}, {"DF0B", "01"}, {"DF11", "02"}}, {{"serviceCode", "020"}, {"mac", "01"}}},
      {{{"D4", hexOf("60")}, {"5F30", "000"}, {"5F24", "0000"}}, {{"formatID", "60"}, {"serviceCode", ""}, {"expiryDate", ""}}},
      {{{"D4", hexOf("02")}, {"5F24", "0000"}}, {{"formatID", "02"}, {"expiryDate", "0000"}}},
      // A packet the reader got wrong: the card data comes from the tags alone.
      {{{"DF41", "46FF"}, {"5A", hexOf("4")}}, {{"pan", "4"}}},
      {{{"DF41", "65"}, {"5A", hexOf("4")}}, {{"pan", "4"}}},
      {{{"DF41", "62"}, {"5A", hexOf("4")}}, {{"pan", "4"}}},
      {{{"E1", "9F1E"}, {"DF8279", "0A"}}, {{"track1Length", "10"}}},
  };
  for (const One& c : cases) {
    SCOPED_TRACE(platform::Value(c.tlv).description());
    EXPECT_EQ(platform::Value(cardOf(c.tlv)).description(), platform::Value(c.expected).description());
  }
}

// In 0204 the exponent in 5F36 places the decimal point: 000000001250 with 02 reads as 12.50, and
// 5F2A 0840 is shortened to 840. Absent tags become empty strings and exponent 0. A DF53 of 02
// means the entry was switched off, which is reported at once, not scheduled.
TEST(ZazEvezov3TransactionRows, DisplayAmountAndApplication) {
  // An absent DE is read per command: 0207 takes it as accepted, 0208 as refused. A refused 0207
  // raises the error and leaves the amount-requested mark in place. In DF27 a leading or doubled
  // zero byte makes no empty label. BF0C is read as tag 61 entries, 02 AABB and 01 CC, and wins
  // over DF27. N comes before the handler, so the list size is stored first.
  runCases({
      {"0008 no DF0D", 57, {}, {"S PS_onRequestDisplayText: {\"EnumValue1\":132}"}},
      {"0008 05", 57, {{"DF0D", "05"}}, {}},
      {"0008 2F", 57, {{"DF0D", "2F"}}, {"S PS_onRequestDisplayText: {\"EnumValue1\":134}"}},
      {"0008 34", 57, {{"DF0D", "34"}}, {"S PS_onRequestDisplayText: {\"EnumValue1\":163}"}},
      {"0008 35", 57, {{"DF0D", "35"}}, {}},
      {"0240", 69, {}, {"A+", "S PS_onRequestSetAmount: {}"}},
      {"0207 accepted", 72, {{"DE", "00"}}, {"A-"}},
      {"0207 no DE", 72, {}, {"A-"}},
      {"0207 refused", 72, {{"DE", "01"}}, {"E 51: Invalid setAmount input"}},
      {"0203", 64, {{"DE", "00"}}, {"S PS_onReturnEnableInputAmountResult: {\"BoolStatus1\":true}"}},
      {"0208", 67, {}, {"S PS_onReturnAmountConfirmResult: {\"BoolStatus1\":false}"}},
      {"0204 keyed", 65, {{"9F02", "000000001250"}, {"DF861F", "000000000100"}, {"5F2A", "0840"}, {"5F36", "02"}},
       {"S PS_onReturnAmount: {\"DictData\":{\"amount\":\"12.50\",\"cashbackAmount\":\"\",\"currencyCode\":\"840\","
        "\"currencyExponent\":2,\"tipsAmount\":\"1.00\"}}"}},
      {"0204 bare", 65, {{"DF53", "00"}},
       {"S PS_onReturnAmount: {\"DictData\":{\"amount\":\"\",\"cashbackAmount\":\"\",\"currencyCode\":\"\","
        "\"currencyExponent\":0,\"tipsAmount\":\"\"}}"}},
      {"0204 switched off", 65, {{"DF53", "02"}}, {"C PS_onReturnDisableInputAmountResult: {\"BoolStatus1\":true}"}},
      {"0204 invalid", 65, {{"DF53", "07"}}, {"E 51: Invalid input of enableInputAmount"}},
      {"0110", 73, {}, {"S PS_onRequestTerminalTime: {}"}},
      {"012A", 188, {}, {"S PS_onRequestStartEmv: {}"}},
      // Labels end at zero bytes; the field's last byte belongs to its label.
      {"020A DF27", 77, {{"DF27", "00" + hexOf("VISA") + "0000" + hexOf("MC")}},
       {"N 2", "S PS_onRequestSelectApplication: {\"ArrayData1\":[\"VISA\",\"MC\"]}"}},
      {"020A DF27 zero end", 77, {{"DF27", hexOf("VISA") + "00"}},
       {"N 1", "S PS_onRequestSelectApplication: {\"ArrayData1\":[\"VISA\"]}"}},
      {"020A BF0C", 77, {{"BF0C", "6102AABB6101CC"}, {"DF27", hexOf("X")}},
       {"N 2", "S PS_onRequestSelectApplication: {\"ArrayData1\":[\"AABB\",\"CC\"]}"}},
      {"020A none", 77, {}, {"N 0", "S PS_onRequestSelectApplication: {\"ArrayData1\":[]}"}},
  });
}

// Entered PIN data goes out twice: epb, ksn and randomNumber in DictData, and the first two again
// in StringData1 and StringData2.
TEST(ZazEvezov3TransactionRows, PinOnlineAndResult) {
  // A DF8205 of 07 is answered with this context's default of 250, while 00 gives 249 in spite of
  // it.
  ZazEvezov3_ReplyContext keypad;
  keypad.defaultPinEntryKeySource = 250;
  runCases({
      {"0212 00", 81, {{"DF8205", "00"}}, {"S PS_onRequestPinEntry: {\"EnumValue1\":249}"}},
      {"0105 01", 86, {{"DF8205", "01"}}, {"S PS_onRequestPinEntry: {\"EnumValue1\":250}"}},
      {"0212 default", 81, {{"DF8205", "07"}}, {"S PS_onRequestPinEntry: {\"EnumValue1\":250}"}},
  }, keypad);
  // A PIN reply without DF51 is an error even if CE is there. In 0248 the presence of a tag
  // counts: DF3B wins over DF3C, and an empty DF3D still reports a reversal. 0226 begins by
  // clearing the amount mark; a DF825D other than zeros adds an error before the result, and an
  // absent DF2A gives 88. In 0201 DF822D is judged before DE: 59 asks for a secure session
  // although DE says 00, and 1E appears in the message as decimal 30.
  runCases({
      {"0106 no DF51", 87, {{"CE", "AB"}},
       {"S PS_onError: {\"EnumValue1\":62,\"StringData1\":\"Missing command data (DF51), please update API and "
        "firmware.\"}"}},
      {"0210 entered", 89, {{"DF51", "00"}, {"CE", "AB"}, {"DF05", "FF01"}, {"CA", "12"}},
       {"S PS_onReturnPinEntryResult: {\"DictData\":{\"epb\":\"AB\",\"ksn\":\"FF01\",\"randomNumber\":\"12\"},"
        "\"EnumValue1\":204,\"StringData1\":\"AB\",\"StringData2\":\"FF01\"}"}},
      {"0106 key error", 87, {{"DF51", "03"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"ErrorType_InvalidInput - Key error (0106/0210)\"}"}},
      {"0210 invalid", 89, {{"DF51", "07"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"ErrorType_InvalidInput: Invalid input in startPinEntry.\"}"}},
      {"0248 online", 100, {{"DF3B", "5A01"}, {"DF3C", "9A01"}},
       {"S PS_onRequestOnlineProcess: {\"StringData1\":\"5A01\"}"}},
      {"0248 batch, last", 100, {{"DF3C", "9A01"}, {"DF8221", "01"}},
       {"R", "S PS_onReturnBatchData: {\"StringData1\":\"9A01\"}"}},
      {"0248 reversal", 100, {{"DF3D", ""}}, {"S PS_onReturnReversalData: {\"StringData1\":\"\"}"}},
      {"0248 none", 100, {}, {}},
      {"0228", 91, {}, {"S PS_onRequestFinalConfirm: {}"}},
      {"0232", 95, {{"DF47", "01"}}, {"S PS_onRequestVerifyID: {\"StringData1\":\"01\"}"}},
      // The reader's own error code first, then the result all the same.
      {"0226 approved with code", 104, {{"DF2A", "00"}, {"DF825D", "0003"}},
       {"A-", "E 62: ErrorCode: 0003", "S PS_onReturnTransactionResult: {\"EnumValue1\":87}"}},
      {"0226 code 0", 104, {{"DF2A", "02"}, {"DF825D", "0000"}},
       {"A-", "S PS_onReturnTransactionResult: {\"EnumValue1\":89}"}},
      {"0226 no DF2A", 104, {}, {"A-", "S PS_onReturnTransactionResult: {\"EnumValue1\":88}"}},
      {"0226 last", 104, {{"DF2A", "18"}, {"DF8221", "01"}},
       {"A-", "R", "S PS_onReturnTransactionResult: {\"EnumValue1\":106}"}},
      {"0226 unknown", 104, {{"DF2A", "0F"}}, {"A-", unknownError("0F")}},
      {"0201 accepted", 60, {{"DE", "00"}}, {"Q 8782010"}},
      {"0201 refused", 60, {{"DE", "01"}}, {"E 51: ErrorType_InvalidInput: Invalid input in startEmvWithData (01)."}},
      {"0201 secure session", 60, {{"DF822D", "59"}, {"DE", "00"}}, {"C PS_onSPoCRequestSetupSecureSession: {}"}},
      {"0201 reader error", 60, {{"DF822D", "1E"}},
       {"S PS_onError: {\"EnumValue1\":51,\"StringData1\":\"Error Code 30 - Command Disabled\"}"}},
  });
}

TEST(ZazEvezov3TransactionRows, CardDataBalanceAndLogs) {
  // With this flag set 0230 answers with the card number: C4, its length 08 and 5413FFFFFFFF1234
  // give 5413XXXXXXXX1234. X comes first and also when C4 is absent, so a failed request does not
  // leave the flag set for the next 0230.
  ZazEvezov3_ReplyContext numberWanted;
  numberWanted.isGetEmvCardNumber = true;
  runCases({
      {"0230 number", 35, {{"DF46", "C4085413FFFFFFFF1234"}},
       {"X", "S PS_onReturnEmvCardNumber: {\"BoolStatus1\":true,\"StringData1\":\"5413XXXXXXXX1234\"}"}},
      {"0230 no C4", 35, {{"DF46", "5A0100"}},
       {"X", "S PS_onReturnEmvCardNumber: {\"BoolStatus1\":false,\"StringData1\":\"\"}"}},
  }, numberWanted);
  // A record is appended and a 5 second timer started with trigger 027A; an empty or absent DF7F
  // ends the list and hands over what the context holds. run takes the context as const, so R3
  // from the earlier row does not turn up in the final arrays.
  ZazEvezov3_ReplyContext log;
  log.transactionLog = Array{"R1", "R2"};
  runCases({
      {"0230 data", 35, {{"DF46", "5A0100"}},
       {"S PS_onReturnEmvCardDataResult: {\"BoolStatus1\":true,\"StringData1\":\"5A0100\"}"}},
      {"0230 empty", 35, {}, {"S PS_onReturnEmvCardDataResult: {\"BoolStatus1\":false,\"StringData1\":\"\"}"}},
      {"0276", 39, {{"DF7E", "0100"}}, {"S PS_onReturnEmvCardBalance: {\"StringData1\":\"0100\"}"}},
      {"027A record", 43, {{"DF7F", "R3"}}, {"L R3", "T 5.000 027A"}},
      {"027A end", 43, {{"DF7F", ""}}, {"S PS_onReturnEmvTransactionLog: {\"ArrayData1\":[\"R1\",\"R2\"]}"}},
      {"027E end", 47, {}, {"S PS_onReturnEmvLoadLog: {\"ArrayData1\":[\"R1\",\"R2\"]}"}},
  }, log);
}

TEST(ZazEvezov3TransactionRows, PromptsAccountsPhoneAndCancels) {
  // The same accepted 0135 reply ends in onDeviceDisplayingPrompt with this flag and in
  // onRequestKeypadResponse without it.
  ZazEvezov3_ReplyContext displayOnly;
  displayOnly.isDisplayOnlyPrompt = true;
  EXPECT_EQ(run(214, {{"DE", "00"}}, displayOnly), (L{"S PS_onDeviceDisplayingPrompt: {}"}));
  // DF2D holds one digit per byte, so 0501020304 reads as 51234; a DF56 of 07 or none gives 228
  // and drops the number. For 0011, DF59 picks the handler that answers, and an absent DF59 is
  // treated as a check-card cancel. An absent DE counts as success there, though not in 0135. A
  // refused PIN cancel falls back to the check-card handler with false, while a prompt cancel
  // reports true even with DE 01.
  runCases({
      {"004C", 217, {}, {"S PS_onRequestPanConfirm: {}"}},
      {"004E", 219, {{"DE", "00"}}, {"S PS_onReturnPanConfirmResult: {\"BoolStatus1\":true}"}},
      {"023C", 117, {{"DF56", "02"}, {"DF2D", "0501020304"}},
       {"S PS_onReturnPhoneNumber: {\"EnumValue1\":227,\"StringData1\":\"51234\"}"}},
      {"023C bad", 117, {{"DF56", "07"}, {"DF2D", "5"}},
       {"S PS_onReturnPhoneNumber: {\"EnumValue1\":228,\"StringData1\":\"\"}"}},
      {"023C none", 117, {}, {"S PS_onReturnPhoneNumber: {\"EnumValue1\":228,\"StringData1\":\"\"}"}},
      {"0131", 203, {{"DE", "01"}}, {"S PS_onReturnEnableAccountSelectionResult: {\"BoolStatus1\":false}"}},
      {"0132", 205, {{"DF860E", "02"}, {"DF860C", "03"}},
       {"S PS_onReturnAccountSelectionResult: {\"BoolStatus1\":true,\"EnumValue1\":256,\"IntValue1\":3}"}},
      {"0132 unknown", 205, {{"DF860E", "09"}}, {"E 57: Received unknown status (09), please update API."}},
      {"0132 missing", 205, {}, {"E 62: Missing command data (DF860E), please update API and firmware."}},
      {"0135 keypad", 214, {{"DE", "00"}}, {"S PS_onRequestKeypadResponse: {}"}},
      {"0135 refused", 214, {}, {"E 51: Invalid input (135)"}},
      {"0136", 215, {{"DE", "00"}, {"DF8524", "03"}},
       {"S PS_onReturnDisplayPromptResult: {\"BoolStatus1\":true,\"EnumValue1\":283}"}},
      {"0136 FF", 215, {{"DF8524", "FF"}}, {"E 51: Invalid input (136)"}},
      {"0136 other", 215, {{"DF8524", "04"}}, {"E 57: Received unknown status (04), please update API."}},
      {"0011 check card", 30, {{"DF59", "8100"}}, {"S PS_onReturnCancelCheckCardResult: {\"BoolStatus1\":true}"}},
      {"0011 no DF59", 30, {{"DE", "01"}}, {"S PS_onReturnCancelCheckCardResult: {\"BoolStatus1\":false}"}},
      {"0011 phone", 30, {{"DF59", "823A"}},
       {"S PS_onReturnPhoneNumber: {\"BoolStatus1\":true,\"EnumValue1\":228}"}},
      {"0011 amount entry", 30, {{"DF59", "8202"}},
       {"S PS_onReturnDisableInputAmountResult: {\"BoolStatus1\":true}"}},
      {"0011 accounts", 30, {{"DF59", "8130"}},
       {"S PS_onReturnDisableAccountSelectionResult: {\"BoolStatus1\":true}"}},
      {"0011 PIN", 30, {{"DF59", "8214"}},
       {"S PS_onReturnPinEntryResult: {\"BoolStatus1\":true,\"EnumValue1\":205}"}},
      {"0011 PIN refused", 30, {{"DF59", "8104"}, {"DE", "01"}},
       {"S PS_onReturnCancelCheckCardResult: {\"BoolStatus1\":false}"}},
      {"0011 prompt", 30, {{"DF59", "8134"}, {"DE", "01"}},
       {"S PS_onReturnDisplayPromptResult: {\"BoolStatus1\":true,\"EnumValue1\":281}"}},
      {"0011 other", 30, {{"DF59", "8206"}}, {"S PS_onReturnCancelCheckCardResult: {\"BoolStatus1\":true}"}},
  });
}

}  // namespace
