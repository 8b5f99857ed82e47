// The DadiDar0 command table, scratch record, payloads of the transaction commands and the small services.
#include <set>

#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_CmdTempData.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

using drennik::ZazEvezov3_PPOldProtocl_CmdTempData;
using drennik::ZazEvezov3_PPOldProtocl_FormatProtocol;

// Several names share one command byte, so name to byte is many-to-one and the way back has to
// settle on a single name. Both directions are checked here.
TEST(DadiDar0CommandSet, OneHundredOneNamesWithSharedIdentifiers) {
  const Dictionary table = ZazEvezov3_PPOldProtocl_FormatProtocol::GetCmdSetDict();
  EXPECT_EQ(table.size(), 101U);
  std::set<std::string> names;
  // A set drops repeats, so its size shows that the command list holds 101 different names.
  for (const auto& c : ZazEvezov3_PPOldProtocl_FormatProtocol::commands()) names.insert(c.name);
  EXPECT_EQ(names.size(), 101U);
  const std::vector<std::pair<uint8_t, std::vector<const char*>>> shared = {
      {0x08, {"kCmdSet_GetDeviceInfo_0x08", "kCmdSet_testCommandFormat_0xXX"}},
      {0x5C, {"kCmdSet_EnableInputAmount_0x5C", "kCmdSet_DisableInputAmount_0x5C"}},
      {0x66, {"kCmdSet_CAPK_findCAPKLocation_0x66", "kCmdSet_StartUp_0x66"}},
      {0x90, {"kCmdSet_KeyInjection_0x90", "kCmdSet_OTA_0x90", "kCmdSet_InjectSessionKey_0x90"}},
      {0x91, {"kCmdSet_KeyInjection_0x91", "kCmdSet_OTA_0x91", "kCmdSet_InjectSessionKey_0x91"}},
  };
  // Every sharing name is looked up in two ways, by the function and in the dictionary, which must
  // agree.
  for (const auto& [id, sharing] : shared) {
    for (const char* name : sharing) {
      EXPECT_EQ(ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(name), id) << name;
      EXPECT_EQ(platform::integerFor(table, name), id) << name;
    }
  }
  // This name ends in a plain 23 without 0x, yet its byte is hexadecimal 0x23, that is 35 and not
  // 23.
  EXPECT_EQ(platform::integerFor(table, "kCmdSet_ClearDisplayMessage_23"), 0x23);
  EXPECT_EQ(platform::integerFor(table, "kCmdSet_onReturnFailureMessage_0x4D"), 0x4D);
  // A received 0x66 is the reader's start-up message.
  EXPECT_EQ(ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdNameByCmdID(0x66), "kCmdSet_StartUp_0x66");
  EXPECT_EQ(ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdNameByCmdID(0x7B), "kCmdSet_CheckCardStatus_0x7B");
  // The two lookups report failure differently: an unknown byte gives an empty name, an unknown
  // name gives no value at all.
  EXPECT_EQ(ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdNameByCmdID(0x02), "");
  EXPECT_FALSE(ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_Unknown_0x02"));
}

// The record has two separate resets, one for the command in progress and one for the preset
// amount. This pins down which fields belong to which.
TEST(DadiDar0CommandSet, RecordClearsItsCommandFieldsOnly) {
  ZazEvezov3_PPOldProtocl_CmdTempData r;
  EXPECT_EQ(r.tempCheckCardTimeout, 120);
  EXPECT_EQ(r.resentCmdCount, 0);
  EXPECT_EQ(r.crcErrorCounter, 0);
  r.currCmdName = "kCmdSet_StartEMV_0x86";
  r.currCmdID = 0x86;
  r.currCmdData = {0x10};
  r.resentCmdCount = 3;
  r.presetAmountCmdData = {0x01};
  r.isRequestSetAmountByDevice = true;
  // Must not touch the preset amount, which has to outlive the command that happens to be running;
  // the check on presetAmountCmdData below holds it to that.
  r.clearCmdTempData();
  EXPECT_EQ(r.currCmdName, "");
  EXPECT_EQ(r.currCmdID, 0);
  EXPECT_TRUE(r.currCmdData.empty());
  EXPECT_EQ(r.resentCmdCount, 0);
  EXPECT_EQ(r.presetAmountCmdData, Bytes{0x01});
  // The mark that the device asked for the amount goes together with the amount, so neither is
  // left without the other.
  r.clearPresetAmountData();
  EXPECT_TRUE(r.presetAmountCmdData.empty());
  EXPECT_FALSE(r.isRequestSetAmountByDevice);
}

TEST(DadiDar0Services, TwelveDigitAmounts) {
  struct Case {
    double amount;
    const char* currency;
    const char* digits;
  };
  for (const Case& c : {Case{12.5, "840", "000000001250"}, Case{12.5, "048", "000000012500"},
                        Case{12.5, "392", "000000000012"}, Case{12.5, "999", "000000001250"},
                        Case{1.5, "840", "000000000150"}, Case{0, "840", "000000000000"}}) {
    EXPECT_EQ(ZazEvezov3_PPOldProtocl_MainController::appendLeadingZeroForSetAmount(c.amount, c.currency), c.digits)
        << c.amount << " " << c.currency;
  }
}

TEST(DadiDar0Services, BatteryAndHexSplitting) {
  // The scale is flat at both ends: 3.5 and 3.402 both give 0, 4.05 and 5.0 both give 100. In
  // between it moves in steps, as 3.5615 and 3.58 both give 5.
  for (const auto& [v, p] : std::vector<std::pair<const char*, const char*>>{
           {"3.402", "0"}, {"3.5", "0"}, {"3.5615", "5"}, {"3.58", "5"}, {"4.05", "100"}, {"5.0", "100"}}) {
    EXPECT_EQ(ZazEvezov3_PPOldProtocl_MainController::batteryVoltageToPercentage(v), p) << v;
  }
  // The lengths count bytes, so 1 takes two hex digits. After "01" only one byte is left while the
  // second field wants two, and the result is an empty string, not the partial "02".
  EXPECT_EQ(ZazEvezov3_PPOldProtocl_MainController::substringWithHexString("0102", {1, 2}),
            (std::vector<std::string>{"01", ""}));
  // Empty input gives no list at all, which differs from a list of empty strings.
  EXPECT_FALSE(ZazEvezov3_PPOldProtocl_MainController::substringWithHexString("", {1}));
  EXPECT_EQ(ZazEvezov3_PPOldProtocl_MainController::getSessionToken_PP0_Fixed(), "0B5E72C91F");
}

// The parts are collected inside the controller across calls, so the order of the calls below
// matters. The function returns true only when a message is complete.
TEST(DadiDar0Services, MultiPartReassembly) {
  DadiDar0World world;
  // A message without the part fields is not split, so it counts as complete at once.
  EXPECT_TRUE(ctl().isReceivedAllSeparatedDataCommand({{"other", "x"}}));
  const auto part = [](int n, int of, const char* data) {
    // Part numbers travel as two-digit text: part(1, 3, "AA") gives currPacket "01" and
    // totalPacket "03". Three characters hold the two digits and the terminator.
    char t[3], c[3];
    std::snprintf(t, sizeof t, "%02d", of);
    std::snprintf(c, sizeof c, "%02d", n);
    return Dictionary{{"separatedData", data}, {"totalPacket", t}, {"currPacket", c}};
  };
  EXPECT_FALSE(ctl().isReceivedAllSeparatedDataCommand(part(1, 3, "AA")));
  // The timer runs while further parts are awaited and has to stop with the last one, or a
  // finished message could still time out.
  EXPECT_TRUE(ctl().isTimerArmed());
  EXPECT_FALSE(ctl().isReceivedAllSeparatedDataCommand(part(2, 3, "BB")));
  EXPECT_TRUE(ctl().isReceivedAllSeparatedDataCommand(part(3, 3, "CC")));
  EXPECT_FALSE(ctl().isTimerArmed());
  // The finished message stays readable after completion, both joined and as single parts.
  EXPECT_EQ(ctl().getCommandConcatenatedDataString(), "AABBCC");
  EXPECT_EQ(ctl().getCommandSeparatedDataArray(), (platform::Array{"AA", "BB", "CC"}));
  // A last part with a part missing does not complete.
  EXPECT_FALSE(ctl().isReceivedAllSeparatedDataCommand(part(1, 3, "11")));
  EXPECT_FALSE(ctl().isReceivedAllSeparatedDataCommand(part(3, 3, "33")));
  // A new first part discards what was collected before: neither "11" nor "33" of the broken
  // message shows up in the result.
  EXPECT_TRUE(ctl().isReceivedAllSeparatedDataCommand(part(1, 1, "77")));
  EXPECT_EQ(ctl().getCommandConcatenatedDataString(), "77");
}

// --- Payloads on the wire ---------------------------------------------------------------------------------------

// Sends one command and answers it; the payload the reader got.
Bytes sent(DadiDar0World& world, uint8_t id, const std::function<void()>& command) {
  // Acknowledges the command without sending any reply frame, so that it is over and the next one
  // can go out.
  world.responder->setAnswer(id, Answer{0x00, {}});
  // Some bytes are used by several cases in a row, 0x0A for bypass and cancel for instance, so the
  // wait is for one more command than before and not just for any.
  const std::size_t before = world.responder->countOf(id);
  command();
  // On a timeout the result is a payload that no case expects. An empty one would pass for the
  // online result without data, whose payload really is empty.
  if (!world.runUntil([&] { return world.responder->countOf(id) > before; }, 5s)) return {0xEE, 0xEE};
  // Takes the latest command whatever its byte, which holds as long as the controller sends
  // nothing else after it.
  return world.responder->commands().back().payload;
}

// All cases share one world, so each command must be finished before the next starts; sent() sees
// to that.
TEST(DadiDar0Payloads, SimpleCommands) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  struct Case {
    const char* name;
    uint8_t id;
    std::function<void()> send;
    Bytes payload;
  };
  // Terminal time turns each pair of decimal digits into one byte: 25 becomes 0x19 and 31 becomes
  // 0x1F. Check card mode 234 adds 0x01 after the request byte, while 231 and a mode given as text
  // add nothing. In the yes-or-no answers zero means yes: connectivity true sends 0x00, a refused
  // final confirm sends 0x01. An empty online result is allowed and goes out with an empty
  // payload.
  const std::vector<Case> cases = {
      {"terminal time", 0x80, [] { ctl().sendTerminalTime("251231120509"); }, {0x19, 0x0C, 0x1F, 0x0C, 0x05, 0x09}},
      {"check card 234", 0x7A, [] { ctl().checkCard({{"checkCardMode", 234}}); }, {0x10, 0x01}},
      {"check card 231", 0x7A, [] { ctl().checkCard({{"checkCardMode", 231}}); }, {0x10}},
      {"check card text mode", 0x7A, [] { ctl().checkCard({{"checkCardMode", "230"}}); }, {0x10}},
      {"start swipe", 0xFA, [] { ctl().startSwipe(); }, {0x10}},
      {"cancel set amount", 0x04, [] { ctl().cancelSetAmount(); }, {0xF4}},
      {"cancel application", 0x06, [] { ctl().cancelSelectApplication(); }, {0x00}},
      {"bypass PIN", 0x0A, [] { ctl().bypassPinEntry(); }, {0xFF}},
      {"cancel PIN", 0x0A, [] { ctl().cancelPinEntry(); }, {0xFE}},
      {"PIN for swipe", 0x70, [] { ctl().startPinEntry({0xDF, 0x01}); }, {0x10, 0xDF, 0x01}},
      {"EMV card data", 0x2C, [] { ctl().getEmvCardData(); }, {0x10}},
      {"verify ID", 0x44, [] { ctl().sendVerifyIDResult(false); }, {0x01}},
      {"connectivity", 0x0C, [] { ctl().sendServerConnectivity(true); }, {0x00}},
      {"online result", 0x12, [] { ctl().sendOnlineProcessResult("8A023030"); }, {0x8A, 0x02, 0x30, 0x30}},
      {"online result, none", 0x12, [] { ctl().sendOnlineProcessResult(""); }, {}},
      {"referral 118", 0x1C, [] { ctl().sendReferProcessResult(118); }, {0x01}},
      {"referral other", 0x1C, [] { ctl().sendReferProcessResult(119); }, {0x00}},
      {"cancel referral", 0x1C, [] { ctl().cancelReferProcess(); }, {0x02}},
      {"final confirm", 0x24, [] { ctl().sendFinalConfirmResult(false); }, {0x01}},
      {"phone number", 0x72, [] { ctl().startGetPhoneNumber(); }, {0x10}},
      {"cancel phone number", 0x74, [] { ctl().cancelGetPhoneNumber(); }, {0x02}},
      {"test command format", 0x08, [] { ctl().testCommandFormat(); }, {0xAA, 0xBB, 0xCC}},
  };
  for (const Case& c : cases) EXPECT_EQ(sent(world, c.id, c.send), c.payload) << c.name;
}

// Bad input must be turned down before anything reaches the link. Each case gets a fresh world, so
// the one expected error line is the only one there.
TEST(DadiDar0Payloads, RefusedInputs) {
  // The first time is one digit short; the next two have the right twelve characters but contain a
  // dot. "8A0" has an odd number of digits, and "8A0G" is even but not hexadecimal. The
  // application is selected although the reader never offered a list.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { ctl().sendTerminalTime("25123112050"); }, "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat"},
      {[] { ctl().sendTerminalTime("2512.1120509"); }, "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat"},
      {[] { ctl().sendTerminalTime("25.231120509"); }, "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat"},
      {[] { ctl().sendOnlineProcessResult("8A0"); }, "error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."},
      {[] { ctl().sendOnlineProcessResult("8A0G"); }, "error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."},
      {[] { ctl().selectApplication(0); }, "error 53 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange 06"},
  };
  for (const auto& [send, line] : cases) {
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    send();
    // Waits long enough for a command that was sent by mistake to show up at the responder.
    world.runFor(3s);
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
    EXPECT_TRUE(world.responder->commands().empty());
  }
}

// The payload has sixteen bytes: six for the amount, six for the cashback, two for the currency,
// one for the transaction type and one for the currency exponent.
TEST(DadiDar0Payloads, SetAmount) {
  struct Case {
    const char* name;
    Dictionary input;
    Bytes payload;  // sent as the answer to the reader's request
    std::string error;
  };
  // Stands for a zero amount and also for a cashback that the caller left out.
  const Bytes zeros(6, 0x00);
  const Bytes usd = {0x08, 0x40};
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Digits are packed two to a byte, so "1,50" is read like 1.50 and ends in 01 50. Currency 048
  // has three decimals: 12.5 becomes 12500, packed as 00 00 00 01 25 00, and the last byte is 0x03
  // although the caller gave 2. A zero amount passes for types 110 and 114, and cashback passes
  // for 109 but not for 107.
  const std::vector<Case> cases = {
      {"comma", {{"amount", "1,50"}, {"currencyCode", "840"}, {"transactionType", 107}},
       cat({{0, 0, 0, 0, 0x01, 0x50}, zeros, usd, {0x04}, {0x02}}), ""},
      {"inquiry with zero", {{"amount", "0"}, {"currencyCode", "840"}, {"transactionType", 110}},
       cat({zeros, zeros, usd, {0x06}, {0x02}}), ""},
      {"void with zero", {{"amount", "0"}, {"currencyCode", "840"}, {"transactionType", 114}},
       cat({zeros, zeros, usd, {0x5A}, {0x02}}), ""},
      {"cashback", {{"amount", "10"}, {"cashbackAmount", "2.5"}, {"currencyCode", "840"}, {"transactionType", 109}},
       cat({{0, 0, 0, 0, 0x10, 0x00}, {0, 0, 0, 0, 0x02, 0x50}, usd, {0x02}, {0x02}}), ""},
      {"exponent given is ignored", {{"amount", "12.5"}, {"currencyCode", "048"}, {"currencyExponent", 2}, {"transactionType", 107}},
       cat({{0, 0, 0, 0x01, 0x25, 0x00}, zeros, {0x00, 0x48}, {0x04}, {0x03}}), ""},
      {"inquiry with an amount", {{"amount", "5"}, {"currencyCode", "840"}, {"transactionType", 110}}, {},
       "error 55 ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType"},  // the amount module's check
      {"goods with cashback", {{"amount", "5"}, {"cashbackAmount", "1"}, {"currencyCode", "840"}, {"transactionType", 107}}, {},
       "error 56 Not accept cashback for this transactionType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    // The reader asks for the amount first, so that setAmount answers an open request. The
    // recorder is then cleared, leaving only what setAmount itself reports.
    world.send({Frame{0x05, {0x01}}});
    world.recorder.clear();
    world.responder->setAnswer(0x04, Answer{0x00, {}});
    const bool queued = ctl().setAmount(c.input);
    world.runFor(2s);
    if (c.error.empty()) {
      EXPECT_TRUE(queued);
      // Exactly one command: the acknowledgement set above keeps it from being sent again.
      ASSERT_EQ(world.responder->countOf(0x04), 1U);
      EXPECT_EQ(world.responder->commands().back().payload, c.payload);
      EXPECT_TRUE(world.recorder.lines().empty());
    } else {
      // A refusal shows in two places, as the false return value and as one error line, and
      // nothing goes out.
      EXPECT_FALSE(queued);
      EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.error});
      EXPECT_EQ(world.responder->countOf(0x04), 0U);
    }
  }
}

}  // namespace
}  // namespace dadidar0_test
