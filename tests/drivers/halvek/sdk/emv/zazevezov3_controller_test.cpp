// The controller without time: state machine, time-out table, scratch records, wrapper readers, reply checks and
// command payloads, over an inline channel stand-in.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Utility.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovReceiveInput.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace zaz_test;
using drennik::ZazEvezov3_CmdTempData;
using halvek_sim::ZazEvezovReaderResponder;
using R = ZazEvezovReaderResponder;

// The record is one object shared by the whole process. What a test writes here is what the
// controller reads on its next call, and it outlives the fixture.
ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }
ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// The controller is a shared object, while gtest builds a new channel and recorder for each test.
// SetUp therefore ties the controller to this test's pair, and TearDown takes the recorder off
// again.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { prepareController(&channel, &recorder); }
  // gtest runs this before the fixture's members are destroyed, so the delegate is cleared while
  // the recorder still exists. Without that, the shared controller would keep a delegate that is
  // gone.
  void TearDown() override {
    ctl().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(&channel);
  }
  // The TLV data of the last command the host sent.
  Dictionary lastCommandTlv() {
    // Takes the last frame of any kind, so an acknowledgement sent after the command would be read
    // instead. Nothing sent, or a frame that does not parse as a request, gives an empty
    // dictionary, and a comparison with an expected tag then fails instead of crashing.
    auto sent = channel.sent();
    if (sent.empty()) return {};
    auto req = request(sent.back().frame);
    return req ? req->tlv : Dictionary{};
  }
  std::string lastCommandId() {
    auto sent = channel.sent();
    if (sent.empty()) return "";
    auto req = request(sent.back().frame);
    return req ? req->commandId : "";
  }
  TestChannel channel{false};
  Recorder recorder;
};

TEST_F(ControllerTest, StateMachineAroundCommands) {
  // 7 is not a state the controller has a name for, so this pins the fallback text.
  EXPECT_EQ(ZazEvezov3_MainController::getControllerStateString(7), "Uncatched State");
  // This command serves throughout the file as the simplest way to get the controller waiting: it
  // needs one flag and fits in one block.
  ctl().sendFinalConfirmResult(true);
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
  // A second command while a reply is awaited is refused.
  ctl().sendFinalConfirmResult(true);
  // Comparing the whole list also shows that the first command raised nothing.
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"58: ErrorType_IllegalStateException"});
  ctl().resetZazEvezovControllerState();
  EXPECT_EQ(ctl().getZazEvezovState(), 1);

  // State 0 is the one in which commands are refused for want of a link. The first two resets must
  // leave it alone, or a reset would make a missing link look usable; the last variant moves to 1
  // even from 0.
  ctl().updateControllerState("t", 0);
  ctl().resetZazEvezovControllerState();
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
  ctl().ResetTimerAndResetTempData();
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
  ctl().ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  EXPECT_EQ(ctl().getZazEvezovState(), 1);

  ctl().updateControllerState("t", 0);
  // Drops the earlier error 58, so that the list compared below holds only the refusal from state
  // 0.
  recorder.clear();
  ctl().sendFinalConfirmResult(true);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"59: ErrorType_CommLinkUninitialized"});
}

// Each case starts from state 1, so 190 and 3 show that the state ends at 1, while 119 ends in 3
// and 59 in 2.
TEST_F(ControllerTest, HandleWaitingForResultSetsStateByCommand) {
  struct Case {
    int cmd;
    int state;
  };
  for (const Case c : {Case{190, 1}, Case{119, 3}, Case{3, 1}, Case{59, 2}}) {
    ctl().updateControllerState("t", 1);
    // Clears what the previous case left before the next command number is stored, because the
    // handler picks the state from that stored command.
    ctl().clearTempCommandDataAndDictionary();
    ctl().setOutCommandDictionary(c.cmd, {});
    ctl().startNewTimer(5.0, 1, false, "t");  // a command waits on its time-out
    ctl().handleWaitingForResultCmd();
    EXPECT_EQ(ctl().getZazEvezovState(), c.state) << c.cmd;
    // The timer started above belongs to this case; left running, it could fire during a later
    // case or test.
    ctl().stopTimerInAllThread();
  }
}

// The lookup is static and takes everything it depends on in the context, so the table is checked
// without a controller, a channel or a running timer.
TEST(ControllerTimeoutTable, SendsAndWaitsByCommand) {
  using C = ZazEvezov3_MainController::TimeoutContext;
  struct Case {
    int cmd;
    C ctx;
    int sends;
    double wait;
  };
  const auto ctx = [](int mode) {
    C c;
    c.commMode = mode;
    return c;
  };
  const C ble = ctx(3);
  const C audio = ctx(1);
  const C usb = ctx(4);
  // The variants are copies that change one thing at a time: type2 differs from ble in the device
  // type alone, and iphone8 is type2 plus a machine name. A differing row can thus be traced to
  // its field.
  C type2 = ble;
  type2.currDeviceInfoType = 2;
  C iphone8 = type2;
  iphone8.machineName = "iPhone8,1";
  C session = ble;
  session.isRequestingSessionToken = true;
  C autoConfig = ble;
  autoConfig.isBLEAutoConfigRunning = true;
  // A resend count and time-out in the context replace the table's values: command 106 goes from 4
  // sends of 6.0 to 9 sends of 0.5.
  C ota = ble;
  ota.otaResendCount = 9;
  ota.otaResendTimeout = 0.5;
  // Command 3 shows how the context decides: 10 sends at 1.0 over usb, 7 at 1.0 over audio and 4
  // at 2.0 over ble. On ble, a session token request raises that to 5 sends, and device type 2
  // makes it 10 short waits of 0.2.
  const Case cases[] = {
      {1, ble, 8, 1.0},     {3, usb, 10, 1.0},    {3, session, 5, 2.0}, {3, audio, 7, 1.0},   {3, ble, 4, 2.0},
      {3, type2, 10, 0.2},  {27, iphone8, 12, 0.2}, {25, ble, 2, 0.3},  {59, ble, 3, 3.0},    {106, ble, 4, 6.0},
      {106, ota, 9, 0.5},   {108, ble, 2, 4.0},   {141, ble, 6, 10.0},  {174, ble, 6, 10.0},  {211, ble, 6, 10.0},
      {166, ble, 1, 180.0}, {184, ble, 6, 1.5},   {209, ble, 12, 1.0},  {93, ble, 4, 2.0},    {93, autoConfig, 1, 1.0},
  };
  for (const Case& c : cases) {
    const auto t = ZazEvezov3_MainController::timeoutSettingForCommand(c.cmd, c.ctx);
    EXPECT_FALSE(t.noTimer);
    EXPECT_EQ(t.sends, c.sends) << c.cmd;
    EXPECT_DOUBLE_EQ(t.wait, c.wait) << c.cmd;
  }
  // Command 112 runs without any timer, so only the flag is checked; its sends and wait carry no
  // meaning here.
  EXPECT_TRUE(ZazEvezov3_MainController::timeoutSettingForCommand(112, ble).noTimer);
}

TEST(ControllerScratch, FreshRecordAndClears) {
  // No fixture runs for this test, so the shared record is reset by hand before its starting
  // values are read.
  tmp().resetForTesting();
  EXPECT_EQ(tmp().callbackType, -1);
  EXPECT_EQ(tmp().oneTimeTestingCounter, 1);
  EXPECT_TRUE(tmp().isEnableBluetoothByAudio);
  EXPECT_FALSE(tmp().IsInitCompleted);
  EXPECT_EQ(tmp().totalRemainingSendCount, 0);
  // Sets one value of each kind: the command's dictionary and the sent history must survive
  // clearCmdTempData, while the remaining send count must go back to 0. The clear is partial, so
  // it cannot stand in for a full reset.
  tmp().outCmdDictionary["apiCommandID"] = "8200";
  tmp().commandHistoryArray_Sent.emplace_back(59);
  tmp().totalRemainingSendCount = 3;
  tmp().clearCmdTempData();
  EXPECT_EQ(tmp().totalRemainingSendCount, 0);
  EXPECT_EQ(platform::stringFor(tmp().outCmdDictionary, "apiCommandID"), "8200");
  EXPECT_EQ(tmp().commandHistoryArray_Sent.size(), 1u);

  using U = drennik::ZazEvezov3_Utility;
  const Dictionary d{{"n", 5}, {"s", "x"}, {"d", Dictionary{{"a", 1}}}};
  // The extractors do not convert between types. The number 5 read as a string gives "", not "5";
  // a string read as a number gives no value, and one read as a dictionary gives an empty
  // dictionary.
  EXPECT_EQ(U::extractStringFromDictionary(d, "n"), "");
  EXPECT_EQ(U::extractStringFromDictionary(d, "s"), "x");
  EXPECT_FALSE(U::extractNumberFromDictionary(d, "s").has_value());
  EXPECT_TRUE(U::extractDictionaryFromDictionary(d, "s").empty());
  // On a key that both dictionaries hold, the second one wins.
  EXPECT_EQ(platform::integerFor(U::mergeDictionary({{"k", 1}}, {{"k", 2}}), "k"), 2);
}

TEST(ControllerWrapper, ReadersAndGlobalEnumConversion) {
  using C = ZazEvezov3_MainController;
  const std::string key = "kZazEvezov3_Wrapper_EnumValue1";
  // Two kinds of missing are kept apart: an empty dictionary reads as 0, while a dictionary that
  // holds something but not this key reads as 4.
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({}, key), 0);
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({{"x", 1}}, key), 4);
  // Doubles are cut to their whole part; one no 64-bit integer can hold reads as 4, like a missing value.
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({{key, 118.9}}, key), 118);
  // The cut goes towards zero, so -3.5 becomes -3 and not -4.
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({{key, -3.5}}, key), -3);
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({{key, 1e300}}, key), 4);
  // The lower end of a 64-bit integer is about -9.22e18, so -1e19 lies outside it and must be
  // caught before the cast, which would otherwise be undefined.
  EXPECT_EQ(C::getDictData_ZazEvezov3_GlobalEnum({{key, -1e19}}, key), 4);
  struct Case {
    int global;
    int ordinal;
  };
  // The mapping is no plain offset. 56 gives 5 but 58 gives 6, since 57 has no ordinal of its own;
  // 77 and 78 are crossed to 23 and 22; and 2 and 41 share ordinal 2. 57, 255 and -3 give 0, which
  // is also the ordinal of 51, so a result of 0 does not say which value came in.
  for (const Case c : {Case{51, 0}, Case{56, 5}, Case{58, 6}, Case{64, 12}, Case{68, 13}, Case{76, 21},
                       Case{77, 23}, Case{78, 22}, Case{79, 24}, Case{82, 27}, Case{2, 2}, Case{41, 2},
                       Case{250, 1}, Case{57, 0}, Case{255, 0}, Case{-3, 0}}) {
    EXPECT_EQ(C::convertZazEvezov3_GlobalEnumToZazEvezovEnum({{key, c.global}}, key), c.ordinal) << c.global;
  }
  EXPECT_EQ(C::convertZazEvezov3_GlobalEnumToZazEvezovEnum({{"other", 1}}, key), 0);  // missing reads as 4
  EXPECT_EQ(C::getDictData_StringData({{"kZazEvezov3_Wrapper_StringData2", "b"}}, "kZazEvezov3_Wrapper_StringData2"), "b");
  // The value is there under "other", yet the reader gives back an empty string, because it does
  // not accept that name as a string key.
  EXPECT_EQ(C::getDictData_StringData({{"other", "b"}}, "other"), "");
}

TEST_F(ControllerTest, ProductCapabilities) {
  struct Case {
    const char* product;
    bool lcd;
    bool keypad;
  };
  // Products are matched by how the identifier begins: "0500XYZ" counts as 0500, while "050" is
  // one character short and has neither part. "PPC1" has a display but no keypad, so one
  // capability must not be inferred from the other.
  for (const Case c : {Case{"0500XYZ", true, true}, Case{"PPC1", true, false}, Case{"0100", false, false},
                       Case{"050", false, false}, Case{"ProductID_OldFW_DadiDar", true, true}}) {
    // The capabilities are worked out from the shared device record at the time of the call, so
    // changing the record is enough to change the reader.
    tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", c.product);
    EXPECT_EQ(ctl().isProductHasLCD(), c.lcd) << c.product;
    EXPECT_EQ(ctl().isProductHasKeypad(), c.keypad) << c.product;
  }
}

TEST_F(ControllerTest, HandlersStampTheirNamesAndFollowTheirRules) {
  // A check-card result while a card number is asked for is the card number, and the flag is spent.
  for (const Dictionary& data : {Dictionary{{"pan", "4111"}, {"maskedPAN", "41**"}}, Dictionary{{"maskedPAN", "41**"}},
                                 Dictionary{}}) {
    // Set again in each round because every check-card result uses it up.
    tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber"] = true;
    // With the flag set, the result is raised under the card number's name. The number is "pan" if
    // present, otherwise "maskedPAN", otherwise an empty string, which the three rounds cover in
    // that order.
    ctl().performHandler("PS_onReturnCheckCardResult:", {{"kZazEvezov3_Wrapper_DictData", data}});
  }
  const auto numbers = recorder.named("PS_onReturnMagStripeCardNumber:");
  // An assertion that stops the test, because the lines below index the list.
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(platform::stringFor(numbers[0], "kZazEvezov3_Wrapper_StringData1"), "4111");
  EXPECT_EQ(platform::stringFor(numbers[1], "kZazEvezov3_Wrapper_StringData1"), "41**");
  EXPECT_EQ(platform::stringFor(numbers[2], "kZazEvezov3_Wrapper_StringData1"), "");
  // The flag is spent by now, so this result goes out under its own name. The count of 1 also
  // proves that none of the three earlier results was raised as a check-card result as well.
  ctl().performHandler("PS_onReturnCheckCardResult:", {});
  EXPECT_EQ(recorder.named("PS_onReturnCheckCardResult:").size(), 1u);

  // A repeated USB connection is raised once; other repeats are raised each time.
  ctl().performHandler("PS_onUsbConnected:", {});
  ctl().performHandler("PS_onUsbConnected:", {});
  ctl().performHandler("PS_onReturnDeviceInfo:", {});
  ctl().performHandler("PS_onReturnDeviceInfo:", {});
  EXPECT_EQ(recorder.named("PS_onUsbConnected:").size(), 1u);
  EXPECT_EQ(recorder.named("PS_onReturnDeviceInfo:").size(), 2u);

  // Battery notices wait until the reader is known; session errors in an unknown mode only clear the session.
  tmp().removeObjectFromCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  ctl().performHandler("PS_onBatteryLow:", {});
  EXPECT_TRUE(recorder.named("PS_onBatteryLow:").empty());
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("t", 0);
  // A token has to be in place first; otherwise the final check that no session is left would pass
  // without the handler having done anything.
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken("0011223344556677", "t");
  ctl().performHandler("PS_onSessionError:", {});
  EXPECT_TRUE(recorder.named("PS_onSessionError:").empty());
  EXPECT_FALSE(drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().isSessionInitialized());
}

TEST_F(ControllerTest, ChannelStatusNegativeAcknowledgements) {
  ctl().sendFinalConfirmResult(true);
  // Status 7 ends the command: the error carries the status in brackets and the state returns to
  // 1. Contrast statuses 6 and 9 in a later test, which lead to a resend.
  channel.deliver(R::channelAck(7, 0, 0));
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - Communication channel error (7)."});
  EXPECT_EQ(ctl().getZazEvezovState(), 1);

  // A channel error from the link is answered with the matching status.
  recorder.clear();
  ctl().sendFinalConfirmResult(true);
  channel.clearSent();
  // The error is handed straight to the receive entry point in the form the channel layer reports
  // it, so no damaged bytes need to be built.
  const Dictionary crcError{{"ChannelValidationError", "ChannelValidationError_Crc"}};
  ctl().onDataReceived(crcError);
  ASSERT_EQ(channel.sent().size(), 1u);
  // Each kind of bad frame has its own status towards the reader: 1 for a failed check value, and
  // further down 2 for a bad length and 3 for a frame that does not decipher.
  EXPECT_EQ(request(channel.sent()[0].frame)->channelStatus, 1);
  // While the reader can still send the frame again, the application is told nothing.
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ControllerTest, LargeReplyNoticeIsRaisedOncePerTransaction) {
  ctl().startEmvWithData({});
  // 40 hex digits are 20 bytes of value; with two bytes of tag, one of length and the 6 bytes that
  // every reply has, the payload is 29 bytes. Only its first 20 are ever delivered, so the notice
  // has to come from the first block and not from a finished reply.
  const Bytes whole = R::payload("0248", R::tlvHex("DF3B", std::string(40, 'A')));
  const Bytes block0(whole.begin(), whole.begin() + 20);
  channel.deliver(R::c11Frame(0, 0, 2, block0));
  channel.deliver(R::c11Frame(0, 0, 2, block0));  // the reader starts over: no second notice
  EXPECT_EQ(recorder.named("PS_onOnlineProcessDataDetected:").size(), 1u);
  // Ends the first transaction. Without it the second start would be refused, as the controller
  // would still be waiting, and no new notice could be expected.
  ctl().ResetTimerAndResetTempData();
  ctl().startEmvWithData({});
  channel.deliver(R::c11Frame(0, 0, 2, block0));
  // The recorder was not cleared, so 2 means one notice for each transaction.
  EXPECT_EQ(recorder.named("PS_onOnlineProcessDataDetected:").size(), 2u);
}

TEST_F(ControllerTest, UnexpectedRepliesDuringInitAreRetriedFourTimes) {
  // Without a product identifier the reader counts as unknown, which makes the controller put its
  // init command ahead of the command asked for.
  tmp().removeObjectFromCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  ctl().sendFinalConfirmResult(true);  // deferred: the init command goes first
  ASSERT_EQ(channel.initPayloads().size(), 1u);
  // 0101 is not an answer to the init command. The first four of these replies each cause another
  // init, giving 1 + 4 = 5 sends, and the fifth ends the attempt with the error.
  for (int i = 0; i < 5; ++i) channel.deliver(R::c11Frame(0, 0, 0, R::payload("0101", {})));
  EXPECT_EQ(channel.initPayloads().size(), 5u);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: Invalid init result"});
}

// A stand-in amount module: "amount" as 9F02 text, nothing else checked.
class TestAmountCodec final : public drennik::ZazEvezov3_AmountCodec {
 public:
  bool isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& input) override {
    // Being present is the whole check, so any amount the test passes is accepted.
    return platform::lookup(input, "amount") != nullptr;
  }
  Bytes getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const Dictionary& input) override {
    // The digits go in as hex without change, so "000000001000" becomes six bytes and reads back
    // as the same text. A missing amount gives an empty 9F02.
    return R::tlvHex("9F02", platform::stringFor(input, "amount").value_or(""));
  }
  bool isValidAmount_CurrencyCode(const std::string&) override { return true; }
  int getNumberOfExponent(const std::string&) override { return 2; }
  bool isValidAmount_AmountOrCashbackFormat(const std::string&, int) override { return true; }
  std::string getAmountTagValue_AmountOrCashback(const std::string& amount, int) override { return amount; }
  std::string getAmountTagValue_TransactionType(int64_t type) override { return type == 0 ? "00" : "20"; }
};

TEST_F(ControllerTest, AmountOnAReaderWithoutDisplayWaitsForTheStart) {
  // Without the amount module an amount cannot be encoded: a clear refusal, nothing sent.
  ctl().setAmountCodec(nullptr);
  ctl().startEmvWithData({{"amount", "000000001000"}});
  EXPECT_EQ(recorder.errors(),
            std::vector<std::string>{"61: ErrorType_CommandNotAvailable: Amount encoding is not available."});
  EXPECT_TRUE(channel.sent().empty());

  ctl().setAmountCodec(std::make_shared<TestAmountCodec>());
  // Product 0100 has neither display nor keypad, as the capability test above shows.
  tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0100");
  // The call reports success although nothing is sent: the amount is kept for the start command.
  // That start passes only a transaction type, so the 9F02 found in it must come from here.
  EXPECT_TRUE(ctl().setAmount({{"amount", "000000001000"}}));
  EXPECT_TRUE(channel.sent().empty());
  ctl().startEmvWithData({{"transactionType", 0}});
  EXPECT_EQ(lastCommandId(), "8200");
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "9F02"), "000000001000");
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "9C"), "00");

  // A reader with a display takes the amount at once.
  ctl().updateControllerState("t", 1);
  tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
  EXPECT_TRUE(ctl().setAmount({{"amount", "000000002000"}}));
  EXPECT_EQ(lastCommandId(), "8206");
}

TEST_F(ControllerTest, TlvHelpers) {
  // The helper filters and reorders. The input holds 5A, 9F27, 9F26 and 9A; the card number in 5A
  // is dropped, and the rest come out as 9F26, 9F27, 9A, whatever their order was.
  EXPECT_EQ(ctl().virarGetIccData("5A0841111111111111119F2701809F260211229A03231209"), "9F260211229F2701809A03231209");
  // DF824A is a three-byte tag, 01 its length and 05 the value that is returned.
  EXPECT_EQ(ctl().CAPKUtility_findCAPKLocationString("DF824A0105"), "05");
  EXPECT_EQ(ctl().CAPKUtility_findCAPKLocationString(""), "");
  const std::string report1 = "DF2401019F0605A000000003";
  const std::string report2 = "9F0605A000000004";  // no index: skipped
  char len1[8];
  char len2[8];
  // The length byte counts bytes, while the strings hold two hex digits for each. report1 has 24
  // digits, so 12 bytes and "0C"; report2 has 16, so 8 bytes and "08".
  std::snprintf(len1, sizeof len1, "%02X", static_cast<int>(report1.size() / 2));
  std::snprintf(len2, sizeof len2, "%02X", static_cast<int>(report2.size() / 2));
  const auto reports =
      ctl().EmvReportUtility_getEmvReportDict("FF8240" + std::string(len1) + report1 + "FF8240" + len2 + report2);
  // The key is the value of DF24 and the entry is the value of 9F06. The second report has no DF24
  // and is left out without spoiling the first.
  EXPECT_EQ(reports, (Dictionary{{"01", "A000000003"}}));
}

// Link notices and both resets go into one list, so a test can check their order across different
// hooks. inFlow is what the controller gets when it asks whether the flow is running, and a test
// can switch it between two replies.
class RecordingHooks final : public drennik::ZazEvezov3_BridgeHooks {
 public:
  bool Spoc_isSPoCTransactionFlow() override { return inFlow; }
  void reportHVDeviceCallback(int code, const platform::ExchangeDictionary& data) override {
    reports.emplace_back(code, data);
  }
  void otaConnectionStatus(const std::string& status) override { notes.push_back(status); }
  void otaSessionError(const Dictionary& error) override { sessionErrors.push_back(error); }
  void Spoc_Reset() override { notes.push_back("Spoc_Reset"); }
  void Spoc_resetCachedCommand() override { notes.push_back("Spoc_resetCachedCommand"); }
  bool inFlow = false;
  std::vector<std::pair<int, platform::ExchangeDictionary>> reports;
  std::vector<std::string> notes;
  std::vector<Dictionary> sessionErrors;
};

TEST_F(ControllerTest, BridgesHearOfLinkChangesSessionErrorsAndResets) {
  auto hooks = std::make_shared<RecordingHooks>();
  ctl().setBridgeHooks(hooks);
  ctl().performHandler("PS_onAudioNoDeviceDetected:", {});
  ctl().performHandler("PS_onAudioPlugged:", {});
  // The session error reaches the bridge under other key names: the enum value 254 as
  // HVDeviceSessionError, still a number, and the text as errorMessage.
  ctl().performHandler("PS_onSessionError:", {{"kZazEvezov3_Wrapper_EnumValue1", 254},
                                              {"kZazEvezov3_Wrapper_StringData1", "Invalid session (E01)."}});
  ctl().PS_onBTDisconnected({}, true, "test");
  ctl().resetZazEvezovController();
  // The list is compared as a whole, so the order matters and a repeated reset would fail the test
  // too.
  EXPECT_EQ(hooks->notes, (std::vector<std::string>{"onNoAudioDeviceDetected", "onAudioPlugged", "Spoc_Reset",
                                                    "Spoc_resetCachedCommand"}));
  EXPECT_EQ(hooks->sessionErrors,
            (std::vector<Dictionary>{{{"HVDeviceSessionError", 254}, {"errorMessage", "Invalid session (E01)."}}}));
}

TEST_F(ControllerTest, SecurePinStatusGoesToTheLibraryOnlyDuringItsFlow) {
  auto hooks = std::make_shared<RecordingHooks>();
  ctl().setBridgeHooks(hooks);
  ctl().sendFinalConfirmResult(true);
  // The flow is not running, so this status must not reach the library, although the reply itself
  // is well formed.
  channel.deliver(R::c11Frame(0, 0, 0, R::payload("02A2", R::tlvHex("DF8650", "01"))));
  EXPECT_TRUE(hooks->reports.empty());
  hooks->inFlow = true;
  channel.deliver(R::c11Frame(0, 0, 0, R::payload("02A2", R::tlvHex("DF8651", "02"))));
  ASSERT_EQ(hooks->reports.size(), 1u);
  EXPECT_EQ(hooks->reports[0].first, 8782012);
  // The value of DF8651 arrives under 8775016. This reply carries nothing else, so 8775015 is
  // present but empty instead of being left out.
  EXPECT_EQ(hooks->reports[0].second, (platform::ExchangeDictionary{{8775015, ""}, {8775016, "02"}}));
  // The application's bridge survives a re-initialisation.
  ctl().initAllObject();
  EXPECT_EQ(ctl().bridgeHooks(), hooks);
}

// The timer is stopped for every frame the reader sends; frames that name blocks the command does not have, or
// refusals of an unknown kind, must still end in a send (counted) or in Idle, never in a wait without a timer.
TEST_F(ControllerTest, ReaderNamedBlockOutsideTheCommandNeverLeavesItWaiting) {
  // The command fits in one block, so block 0 is the only one a reader can properly ask for.
  ctl().sendFinalConfirmResult(true);
  channel.clearSent();
  channel.deliver(R::channelAck(6, 9, 0));  // block 9 of a one-block command: the command again
  ASSERT_EQ(channel.sent().size(), 1u);
  EXPECT_EQ(request(channel.sent()[0].frame)->commandId, "822A");
  // Every resend uses up one of the remaining sends, here 3 and then 2 after the next refusal. A
  // reader that keeps refusing thus moves the command towards its end.
  EXPECT_EQ(tmp().totalRemainingSendCount, 3);
  channel.deliver(R::channelAck(9, 0, 0));  // a refusal with a status the host does not know
  EXPECT_EQ(channel.sent().size(), 2u);
  EXPECT_EQ(tmp().totalRemainingSendCount, 2);
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
  channel.deliver(R::channelAck(0, 9, 12));  // acknowledges a block that is not ours: nothing to send, done
  EXPECT_EQ(channel.sent().size(), 2u);
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  // A channel error the host cannot name is not answered and leaves the command's timer alone.
  ctl().sendFinalConfirmResult(true);
  channel.clearSent();
  // There is no status to answer this error with. As nothing is sent, the running timer is all
  // that can bring the command to an end, which is why it must still be armed.
  ctl().onDataReceived({{"ChannelValidationError", "ChannelValidationError_Other"}});
  EXPECT_TRUE(channel.sent().empty());
  EXPECT_TRUE(tmp().exchange.armed());
}

// ---------------------------------------------------------------------------------------------------------------
// Reply checks

TEST_F(ControllerTest, ValidatesReplyPayloads) {
  const Bytes minimal = R::payload("0201", {});
  // Six bytes are the least a reply can have: two of identifier, one of status, two of length and
  // one check byte. The edits below rely on that layout, so the test stops if it differs.
  ASSERT_EQ(minimal.size(), 6u);
  auto ok = ctl().validatePayloadCommand(minimal, false);
  EXPECT_EQ(platform::stringFor(ok, "apiCommandID"), "0201");

  Bytes extra = minimal;
  extra.push_back(0x00);
  // The check byte is worked out again over everything before it, so the frame passes that check
  // and the surplus byte can be caught only by the length.
  extra.back() = drennik::CH3_crc8(std::span<const uint8_t>(extra).first(extra.size() - 1));
  EXPECT_EQ(platform::stringFor(ctl().validatePayloadCommand(extra, false), "ApiCmdValidationError"),
            "ApiCmdValidationError_Length");

  Bytes badCrc = minimal;
  // Flipping all the bits is certain to change the check byte, whatever it was.
  badCrc.back() ^= 0xFF;
  EXPECT_EQ(platform::stringFor(ctl().validatePayloadCommand(badCrc, false), "ApiCmdValidationError"),
            "ApiCmdValidationError_Crc");
  EXPECT_EQ(platform::stringFor(ctl().validatePayloadCommand({1, 2, 3}, false), "ApiCmdValidationError"),
            "ApiCmdValidationError_Length");

  // Status 0F is accepted as a normal reply, unlike the other low values in the next test. Only
  // the presence of the identifier is checked.
  EXPECT_TRUE(platform::stringFor(ctl().validatePayloadCommand(R::payload("0201", {}, 0x0F), false), "apiCommandID"));

  // A repeat of the last good frame is flagged; a corrupt frame never becomes "the last frame".
  const Bytes other = R::payload("022B", R::tlvHex("DE", "00"));
  // This first good copy becomes the remembered frame. The corrupt copy then comes between the two
  // good ones; had it been remembered, the last comparison would fail to see a repeat.
  ctl().validatePayloadCommand(other, false);
  Bytes corrupt = other;
  corrupt.back() ^= 0x01;
  ctl().validatePayloadCommand(corrupt, false);
  EXPECT_EQ(platform::boolFor(ctl().validatePayloadCommand(other, false), "isEqualToPreviousChannelData"), true);
}

TEST_F(ControllerTest, StatusNibblesReportTheirErrors) {
  struct Case {
    Bytes payload;
    std::string error;
  };
  // The low half of the status byte picks the error. For 0B the reply may name in DF59 the command
  // that keeps the reader busy: 8100 is the check-card command and is named, while 1234 is not
  // known and gives the general text. An unlisted value such as 03 becomes error 62 with the
  // status in hex.
  const Case cases[] = {
      {R::payload("0101", R::tlvHex("DF59", "8100"), 0x0B),
       "64: Device busy with command or waiting for callback: checkCard"},
      {R::payload("0101", R::tlvHex("DF59", "1234"), 0x0B), "64: Device Busy"},
      {R::payload("0101", {}, 0x09), "65: Hardware not supported."},
      {R::payload("0101", {}, 0x0C), "51: ErrorType_InvalidInput: Data value not support"},
      {R::payload("0101", {}, 0x0D), "61: ErrorType_CommandNotAvailable: Command not available."},
      {R::payload("0101", {}, 0x03), "62: ErrorType_Unknown: Error 03"},
  };
  for (const Case& c : cases) {
    recorder.clear();
    const auto r = ctl().validatePayloadCommand(c.payload, false);
    // The caller gets a stop marker instead of an identifier, because the error has already been
    // raised and the reply must not be decoded further.
    EXPECT_EQ(platform::stringFor(r, "ApiCmdValidationError"), "ApiCmdValidationError_StopAction");
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{c.error});
  }
  // A busy reply whose length field claims more than is there: the tag is not read past the frame.
  recorder.clear();
  Bytes truncated = R::payload("0101", R::tlvHex("DF59", "8100"), 0x0B);
  // Byte 4 is the low byte of the length, which now claims 64 bytes where DF59 takes up 5. The
  // check byte is renewed on the next line, so the frame gets as far as the search for the tag.
  truncated[4] = 0x40;
  truncated.back() = drennik::CH3_crc8(std::span<const uint8_t>(truncated).first(truncated.size() - 1));
  ctl().validatePayloadCommand(truncated, false);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"64: Device Busy"});
  // Terminate-transaction busy replies are accepted.
  EXPECT_TRUE(platform::stringFor(ctl().validatePayloadCommand(R::payload("829C", {}, 0x0B), false), "apiCommandID"));
}

TEST_F(ControllerTest, BatteryBitsRaiseBatteryLowOnChangeAndStopCriticalReplies) {
  // The upper bits of the same status byte carry the battery state: 40 is low and 80 is critical.
  // The low half is 0 here, so no command error is involved.
  ctl().validatePayloadCommand(R::payload("0101", {}, 0x40), false);
  EXPECT_EQ(recorder.named("PS_onBatteryLow:").size(), 1u);
  ctl().validatePayloadCommand(R::payload("0101", {}, 0x40), false);
  EXPECT_EQ(recorder.named("PS_onBatteryLow:").size(), 1u);  // unchanged state: no second report
  // A critical battery stops an ordinary reply, but the init reply 5001 below still gets through
  // with its identifier.
  auto critical = ctl().validatePayloadCommand(R::payload("0101", {}, 0x80), false);
  EXPECT_EQ(platform::stringFor(critical, "ApiCmdValidationError"), "ApiCmdValidationError_StopAction");
  auto init = ctl().validatePayloadCommand(R::payload("5001", {}, 0x80), false);
  EXPECT_EQ(platform::stringFor(init, "apiCommandID"), "5001");
}

TEST_F(ControllerTest, EncryptedReplyThatDoesNotDecipherAsksForItAgain) {
  // A session token has to exist, or the controller would have nothing to decipher the frame with.
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken("0123456789ABCDEF", "test");
  const Bytes garbage(16, 0x5A);
  // The first argument marks the frame as encrypted. Sixteen bytes of 5A do not decipher to a
  // valid reply.
  channel.deliver(R::c11Frame(0x80, 0, 0, garbage));
  // The token lives in a shared object that outlives the fixture, so it is cleared before any
  // check can end the test early.
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");
  auto req = request(channel.sent().back().frame);
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->isChannelAck);
  EXPECT_EQ(req->channelStatus, 3);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ControllerTest, UnknownReplyIdentifierIsError62) {
  ctl().sendFinalConfirmResult(true);
  // The frame is sound in every other respect, so only the identifier can be at fault; it is added
  // at the end of the message.
  channel.deliver(R::c11Frame(0, 0, 0, R::payload("7ABC", {})));
  EXPECT_EQ(recorder.errors(),
            std::vector<std::string>{"62: API receive unknown command, maybe API is too old to support new firmware "
                                     "command, please try to update API. (7ABC)"});
}

TEST_F(ControllerTest, ReaderEventIsAcknowledgedBeforeDecoding) {
  ctl().sendFinalConfirmResult(true);
  channel.clearSent();
  channel.deliver(R::c11Frame(0, 0, 0, R::payload("030A", {})));
  ASSERT_EQ(channel.sent().size(), 1u);
  // The event 030A is acknowledged with a command of its own, 830B, and not with a channel status.
  EXPECT_EQ(request(channel.sent()[0].frame)->commandId, "830B");
  // A resent copy of the same frame is acknowledged again and not decoded twice.
  Bytes resent = R::c11Frame(0x40, 0, 0, R::payload("030A", {}));
  channel.deliver(resent);
  EXPECT_EQ(channel.sent().size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------------
// Command payloads

TEST_F(ControllerTest, StartEmvPayload) {
  ctl().startEmvWithData({{"terminalTime", "231209153000"}, {"checkCardTimeout", 120}, {"emvOption", 38},
                          {"checkCardMode", 233}, {"terminalCapabilities", 259}});
  EXPECT_EQ(lastCommandId(), "8200");
  const auto tlv = lastCommandTlv();
  // Each pair of decimal digits becomes one binary byte: 23 12 09 15 30 00 goes out as 17 0C 09 0F
  // 1E 00.
  EXPECT_EQ(platform::stringFor(tlv, "DF04"), "170C090F1E00");
  // Time-outs are coded differently from the time above: 120 goes out as its four decimal digits,
  // 0120, and not as hex 0078.
  EXPECT_EQ(platform::stringFor(tlv, "DF60"), "0120");
  EXPECT_EQ(platform::stringFor(tlv, "DF39"), "03E8");
  EXPECT_EQ(platform::stringFor(tlv, "DF20"), "01");
  EXPECT_EQ(platform::stringFor(tlv, "DF0E"), "07");
  // Enum inputs are translated and do not go out as their own numbers: terminalCapabilities 259
  // becomes the three bytes 60F0C8 in 9F33.
  EXPECT_EQ(platform::stringFor(tlv, "9F33"), "60F0C8");
  const Bytes frame = channel.sent().back().frame;
  const std::string hex = drennik::CH3_bytesToHex(frame);
  // The parsed dictionary does not show length bytes, so the raw frame is searched as well: 06
  // after DF04 and 02 after DF60.
  EXPECT_NE(hex.find("DF0406170C090F1E00"), std::string::npos);
  EXPECT_NE(hex.find("DF60020120"), std::string::npos);
}

TEST_F(ControllerTest, BadInputsTakeTheInputErrorPath) {
  struct Case {
    Dictionary input;
    std::string error;
  };
  // One bad input for each case. terminalTime fails once for having 11 digits and once for
  // letters; "ABC" has an odd number of hex digits, while "XYZ1" and "12 4" have an even length
  // but characters that are not hex. Mode 238 fails for lack of qrCodeData, and in the tag list
  // the good 9F02 does not hide XZ, which the error names.
  const Case cases[] = {
      {{{"terminalTime", "23120915300"}}, "54: ErrorType_InvalidInput_InvalidDataFormat"},
      {{{"terminalTime", "2312091530AB"}}, "54: ErrorType_InvalidInput_InvalidDataFormat"},
      {{{"checkCardTimeout", 10000}}, "53: ErrorType_InvalidInput_InputValueOutOfRange: Invalid checkCardTimeout."},
      {{{"pinEntryTimeout", -1}}, "53: ErrorType_InvalidInput_InputValueOutOfRange: Invalid pinEntryTimeout."},
      {{{"transactionDate", "123"}}, "54: Invalid transactionDate length. transactionDate format is MMDD."},
      {{{"encPinKey", "ABC"}}, "54: Invalid hex string format of encPinKey"},
      {{{"orderID", "XYZ1"}}, "54: Invalid hex string format of orderID"},
      {{{"randomNumber", "12 4"}}, "54: Invalid hex string format of randomNumber"},
      {{{"checkCardMode", 238}}, "51: Missing qrCodeData input"},
      {{{"encOnlineMessageTags", platform::Array{"9F02", "XZ"}}},
       "51: ErrorType_InvalidInput - Invalid tag XZ from key encOnlineMessageTags"},
  };
  for (const Case& c : cases) {
    recorder.clear();
    channel.clearSent();
    ctl().updateControllerState("t", 1);
    ctl().startEmvWithData(c.input);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{c.error});
    // The input is refused before anything is sent or waited for, so the next command can follow
    // at once.
    EXPECT_TRUE(channel.sent().empty());
    EXPECT_EQ(ctl().getZazEvezovState(), 1);
  }
}

TEST_F(ControllerTest, TimeOutsOutsideTheirRangeAreRefusedNeverReadAsFlags) {
  // Doubles no integer holds, negatives and anything past four digits of seconds: each must be refused with the
  // field's own error, never sent as 1 (a flag) or truncated to 0.
  // 0.5 is in range but no whole second: truncated, it would go out as 0000.
  const platform::Value outOfRange[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 9.3e18, -0.5, -1.0,
                                        10000.0, 9999.5, "60", 0.5, 59.5};
  const auto refusal = [](const std::string& key) {
    return std::vector<std::string>{"53: ErrorType_InvalidInput_InputValueOutOfRange: Invalid " + key + "."};
  };
  // The sending step is a parameter because the same rule has to hold for three entry points, each
  // with its own way of taking the dictionary.
  const auto expectRefused = [&](const std::string& key, const platform::Value& value, auto send) {
    SCOPED_TRACE(key + " = " + value.description());
    recorder.clear();
    channel.clearSent();
    ctl().updateControllerState("t", 1);
    // The dictionary holds this one key only, so the error cannot come from another field.
    send(Dictionary{{key, value}});
    EXPECT_EQ(recorder.errors(), refusal(key));
    EXPECT_TRUE(channel.sent().empty());
    EXPECT_EQ(ctl().getZazEvezovState(), 1);
  };
  for (const platform::Value& value : outOfRange) {
    for (const char* key : {"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout", "finalConfirmTimeout",
                            "pinEntryTimeout", "onlineProcessTimeout"}) {
      expectRefused(key, value, [](const Dictionary& d) { ctl().startEmvWithData(d); });
    }
    // These calls take a pointer to the dictionary. It points to the lambda's own parameter, which
    // lives until the call returns.
    for (const char* key : {"checkCardTimeout", "pinEntryTimeout"}) {
      expectRefused(key, value, [](const Dictionary& d) { ctl().checkCard(&d); });
    }
    expectRefused("pinEntryTimeout", value, [](const Dictionary& d) { ctl().startPinEntry(&d); });
  }

  // The range's ends and a whole double go out as four decimal digits.
  const std::pair<platform::Value, std::string> inRange[] = {{0, "0000"}, {9999, "9999"}, {60.0, "0060"}};
  for (const auto& [value, digits] : inRange) {
    SCOPED_TRACE(value.description());
    recorder.clear();
    ctl().updateControllerState("t", 1);
    ctl().startEmvWithData({{"checkCardTimeout", value}, {"pinEntryTimeout", value}});
    EXPECT_EQ(lastCommandId(), "8200");
    EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF60"), digits);
    EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF61"), digits);
    // The start command is still unanswered, so without this the check-card command would be
    // refused.
    ctl().updateControllerState("t", 1);
    const Dictionary check{{"checkCardTimeout", value}};
    ctl().checkCard(&check);
    EXPECT_EQ(lastCommandId(), "8100");
    EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF60"), digits);
    EXPECT_TRUE(recorder.errors().empty());
  }
}

TEST_F(ControllerTest, FlowCommandPayloads) {
  ctl().sendFinalConfirmResult(true);
  // The coding runs against the usual reading of a flag: a confirmation goes out as 00 and a
  // refusal as 01.
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DE"), "00");
  ctl().updateControllerState("t", 1);
  ctl().sendFinalConfirmResult(false);
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DE"), "01");
  EXPECT_EQ(lastCommandId(), "822A");

  ctl().updateControllerState("t", 1);
  // A null input is allowed and means the defaults: mode 03 and a time-out of 0120.
  ctl().checkCard(nullptr);
  EXPECT_EQ(lastCommandId(), "8100");
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF0E"), "03");
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF60"), "0120");

  ctl().updateControllerState("t", 1);
  ctl().sendOnlineProcessResult(std::nullopt);
  EXPECT_EQ(lastCommandId(), "8218");
  // No result is sent as an empty DF3B. The tag must be there; a missing one would not compare
  // equal to an empty string.
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF3B"), "");

  ctl().updateControllerState("t", 1);
  ctl().sendPinEntryResult("1234");
  // Each digit takes a byte of its own, so "1234" is 01 02 03 04 and not the packed 12 34.
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF28"), "01020304");

  ctl().updateControllerState("t", 1);
  ctl().startPinEntry();
  ctl().updateControllerState("t", 1);
  ctl().cancelPinEntry();
  EXPECT_EQ(platform::stringFor(lastCommandTlv(), "DF59"), "8104");

  recorder.clear();
  ctl().updateControllerState("t", 1);
  // The four calls need no state change between them, because a refused input leaves the
  // controller ready. They fail for 13 digits, a letter among the digits, a negative index and an
  // odd number of hex digits, in that order.
  ctl().sendPinEntryResult("1234567890123");
  ctl().sendPinEntryResult("12a4");
  ctl().selectApplication(-1);
  ctl().sendOnlineProcessResult(std::string("8A02303"));
  EXPECT_EQ(recorder.errors(),
            (std::vector<std::string>{"53: ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange",
                                      "52: ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_NotNumeric",
                                      "53: ErrorType_InvalidInput_InputValueOutOfRange 06",
                                      "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."}));
}

// ---------------------------------------------------------------------------------------------------------------
// Mends

// A reader that never answers its start-up command is dropped, and the error says which link failed when the
// Bluetooth controller raises that link's callbacks.
TEST_F(ControllerTest, StartUpCommandTimeOutDropsTheReaderAndReportsByLink) {
  struct Case {
    bool v2, v4, trigger2, trigger4;
    std::vector<std::string> errors;
    std::vector<std::string> dropped;
  };
  const std::string suffix = ": Startup command no response";
  // The specific error, 69 for BTv2 or 70 for BTv4, needs both the link and that link's own
  // trigger. With only the other trigger set it becomes the general 71. With no link connected
  // there is nothing to drop or report, even with both triggers on.
  const Case cases[] = {
      {true, false, true, false, {"69: ErrorType_BTv2FailToStart" + suffix}, {"BTv2"}},
      {true, false, false, true, {"71: ErrorType_BTFailToStart" + suffix}, {"BTv2"}},
      {false, true, false, true, {"70: ErrorType_BTv4FailToStart" + suffix}, {"BTv4"}},
      {false, true, true, false, {"71: ErrorType_BTFailToStart" + suffix}, {"BTv4"}},
      {false, false, true, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v2) + std::to_string(c.v4) + std::to_string(c.trigger2) + std::to_string(c.trigger4));
    recorder.clear();
    channel.disconnects.clear();
    channel.btv2Connected = c.v2;
    channel.btv4Connected = c.v4;
    ctl().setTriggerBTCallbacks(c.trigger2, c.trigger4);
    ctl().updateControllerState("t", 1);
    // The command is only recorded, not sent, and the time-out handler is called directly, so the
    // test needs no real waiting.
    ctl().setOutCommandDictionary(1, {});
    ctl().handleOutCmdTimeout();
    EXPECT_EQ(recorder.errors(), c.errors);
    EXPECT_EQ(channel.disconnects, c.dropped);
    // The state is checked for BTv4 only, where dropping the reader must leave the controller
    // without a link straight away.
    if (c.v4) {
      EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_CommLinkUninitialized);
    }
  }
}

// Found by coverage-guided fuzzing: an init reply without a product leaves the reader unknown, a NACK 5 resends
// and waits, then a one-byte reply fails its length check; the unknown-product branch used to return with the
// timer stopped and the state still waiting.
TEST_F(ControllerTest, ShortReplyFromAnUnknownReaderLeavesTheTimerRunning) {
  const Bytes input = drennik::CH3_hexToBytes("300011500100000bdf3a02010000b609300000070d2e0000003a02");
  EXPECT_TRUE(feedReceiveInput(input.data(), input.size(), channel, recorder));
  // The replay has driven the shared controller through a session of its own, so the fixture's
  // starting conditions are put back before TearDown.
  prepareController(&channel, &recorder);
}

// Noise makes C11 frames whose payload is 00 or 00 00 that pass every check the channel has (the CRC-8, the
// header's length and block indexes) and may start one of the reader's writes. Too short for any reply (an
// identifier, a status, a length and a check byte), such a payload answers no command: with none waiting it is
// dropped; a command waiting refuses it with a length NACK (the reader sends its frame again) and waits on for its
// reply, which it then takes.
TEST_F(ControllerTest, APayloadTooShortForAnyReplyEndsNoCommand) {
  for (const Bytes& noise : {Bytes{0x00}, Bytes{0x00, 0x00}}) {
    SCOPED_TRACE(noise.size());
    recorder.clear();
    channel.clearSent();
    // First without a command: nobody waits for a reply, so the payload must cause neither an
    // error nor a refusal to the reader.
    channel.deliver(R::c11Frame(0, 0, 0, noise));
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_TRUE(channel.sent().empty());

    ctl().sendFinalConfirmResult(true);
    // Removes the command's own frame, so the single frame counted below is the refusal.
    channel.clearSent();
    channel.deliver(R::c11Frame(0, 0, 0, noise));
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
    // The state alone is not enough: waiting without an armed timer would never end if the reader
    // stayed silent.
    EXPECT_TRUE(tmp().exchange.armed());
    ASSERT_EQ(channel.sent().size(), 1u);
    EXPECT_EQ(request(channel.sent()[0].frame)->channelStatus, 2);
    // The proper reply follows on the same exchange, which shows that the noise neither used up
    // the command nor spoiled the reception of the next frame.
    channel.deliver(R::c11Frame(0, 0, 0, R::payload(R::replyIdFor("822A"), {})));
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
  }
}

}  // namespace
