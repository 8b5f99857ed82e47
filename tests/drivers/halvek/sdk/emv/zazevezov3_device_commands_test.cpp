// The settings, NFC, printing and device commands on virtual time: the controller's worker threads and timer
// against the reader's command-protocol side (scripted replies and reader events).
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/Hex.h"
#include "platform/accessory/Accessory.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using drennik::ZazEvezov3_CmdTempData;
using drennik::ZazEvezov3_DeviceCommands;
using halvek_sim::ZazEvezovAction;
using halvek_sim::ZazEvezovReaderResponder;
using R = ZazEvezovReaderResponder;

// The three helpers return process-wide shared objects, so state written by one test outlives it.
// TearDown resets the controller for that reason; a new test that changes other shared state has
// to put it back itself.
ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }
ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }
ZazEvezov3_DeviceCommands& cmds() { return ZazEvezov3_DeviceCommands::sharedInstance(); }
// The scratch record is read and written on the controller's owner loop.
template <typename F>
auto onOwner(F f) {
  // The result starts value-initialised and is assigned from the lambda, so f must return a
  // default-constructible type. The lambda captures result and f by reference, which works only
  // because the call waits until the owner loop has run it.
  decltype(f()) result{};
  ctl().runOnOwnerAndWait([&] { result = f(); });
  return result;
}
// Goes through the owner loop like onOwner, but has no result to bring back. Key and value are
// captured by reference, so this too depends on the waiting call.
void setDeviceInfo(const char* key, const std::string& value) {
  ctl().runOnOwnerAndWait([&] { tmp().setCurrDeviceInfoDictionaryWithKey(key, value); });
}

// Concatenates items in list order, because several tests compare whole payloads. Values are hex
// text, so {"DF1A", "00"} carries one byte and {"DF821D", "04A1B2C3"} four.
Bytes tlv(std::initializer_list<std::pair<std::string, std::string>> items) {
  Bytes out;
  for (const auto& [tag, value] : items) {
    const Bytes item = R::tlvHex(tag, value);
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

class DeviceCommandsTest : public ::testing::Test {
 protected:
  // The simulation is created before the channel, and the channel before prepareController, which
  // takes it as a raw pointer. The reader callback hands each outgoing frame to the responder,
  // which is how commands reach the scripted side. The acknowledgement handler goes in last, so
  // every test starts with it.
  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(11);
    channel = std::make_unique<TestChannel>(true);
    prepareController(channel.get(), &recorder);
    channel->reader = [this](const Bytes& frame) { return responder.respondToFrame(frame); };
    silenceAcknowledgements();
  }
  // The host acknowledges the reader's events with an empty command; the reader does not answer those.
  void silenceAcknowledgements(std::function<std::optional<ZazEvezovAction>(const halvek_sim::ZazEvezovRequest&)>
                                   then = nullptr) {
    // The optional follow-up handler is captured by value because the responder keeps the lambda
    // after this call returns. Returning nullopt leaves the answer to the responder, so replies
    // queued with script() still work while this handler is installed.
    responder.setHandler([then](const halvek_sim::ZazEvezovRequest& r) -> std::optional<ZazEvezovAction> {
      static const std::set<std::string> kAcks = {"810B", "810D", "8119", "8267", "8129", "810A", "8264"};
      // Both conditions matter: a command with one of these identifiers that carries data is not
      // an acknowledgement and still goes to the follow-up handler.
      if (kAcks.count(r.commandId) != 0 && r.data.empty()) return ZazEvezovAction::silence();
      return then ? then(r) : std::nullopt;
    });
  }
  // Order matters here. The legacy controllers and the delegate are detached first, since both
  // outlive the test as registrations in shared objects. The controller is then reset while the
  // channel it is given still exists, and only afterwards are the channel and finally the
  // simulation destroyed.
  void TearDown() override {
    drennik::ZazEvezov3_LegacyControllerPort::shared().unbind();
    ctl().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    sim.reset();
  }
  // Whole commands the reader received (blocks put together), by identifier; all of them for "".
  std::vector<halvek_sim::ZazEvezovRequest> commandsSent(const std::string& id) {
    std::vector<halvek_sim::ZazEvezovRequest> out;
    for (const auto& r : responder.received()) {
      // Channel-level acknowledgements are left out, so the sizes the tests check count commands
      // alone and do not change with the number of frames a command was split into.
      if (!r.isChannelAck && (id.empty() || r.commandId == id)) out.push_back(r);
    }
    return out;
  }
  // A reader event or unsolicited reply, delivered on the decoding thread.
  void readerSends(const std::string& id, const Bytes& data) {
    // The data is captured by value because the posted task runs later, once virtual time moves.
    // Running one second before returning lets the decoding thread and the controller finish, so
    // callers can check the recorder at once.
    channel->sendAndDecodeRunLoop()->post([this, id, data] { channel->deliver(R::c11Frame(0, 0, 0, R::payload(id, data))); });
    sim->runFor(1s);
  }
  // Names come back in delivery order. An event without a name gives an empty string rather than
  // being skipped, so positions match recorder.events() and an unexpected event still shows up in
  // exact comparisons.
  std::vector<std::string> handlerNames() {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) out.push_back(platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or(""));
    return out;
  }
  static std::string hex(const Bytes& b) { return platform::toHex(b); }

  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<TestChannel> channel;
  Recorder recorder;
  ZazEvezovReaderResponder responder;
};

// ---------------------------------------------------------------------------------------------------------------
// Printing

TEST_F(DeviceCommandsTest, PrintJobSendsTheBlocksTheReaderAsksForUntilItEnds) {
  // The first argument travels as a binary byte (03), the second as four decimal digits: 10
  // becomes 0010, not 000A.
  cmds().startPrinting(3, 10);
  sim->runFor(1s);
  ASSERT_EQ(commandsSent("8108").size(), 1u);
  EXPECT_EQ(hex(commandsSent("8108")[0].data), "DF190103DF62020010");
  EXPECT_TRUE(cmds().isPrintingMode());

  // 1100 bytes split into 512, 512 and 76. Block 0 goes out without being asked for, and DF8223
  // holds the index of the last block (02), not the number of blocks (3).
  Bytes data(1100, 0x41);
  cmds().sendPrintData(data);
  sim->runFor(1s);
  auto blocks = commandsSent("8116");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(platform::stringFor(blocks[0].tlv, "DF8222"), "00");
  EXPECT_EQ(platform::stringFor(blocks[0].tlv, "DF8223"), "02");

  // Each 010A names the block wanted in DF8222. Two requests add two blocks to the one already
  // sent, giving three 8116 commands.
  for (const char* index : {"01", "02"}) readerSends("010A", tlv({{"DF1A", "00"}, {"DF8222", index}}));
  blocks = commandsSent("8116");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(platform::stringFor(blocks[2].tlv, "DF8222"), "02");
  // The parsed value is hex text, two characters per byte, so the 76-byte remainder is 152
  // characters long.
  EXPECT_EQ(platform::stringFor(blocks[2].tlv, "DF1C").value_or("").size(), 76u * 2);
  // Two events for three blocks: the unasked block 0 is not reported as a request.
  EXPECT_EQ(recorder.named("PS_onRequestPrintData:").size(), 2u);

  // 010C reports the print result and the wait for a reprint or the next job; it is 0118 that
  // brings the end of the job.
  readerSends("010C", tlv({{"DF52", "00"}}));
  readerSends("0118", tlv({{"DF8216", "00"}}));
  EXPECT_EQ(recorder.named("PS_onPrintDataEnd:").size(), 1u);
  EXPECT_FALSE(cmds().isPrintingMode());
  EXPECT_TRUE(recorder.errors().empty());
  const auto names = handlerNames();
  // A name that was not delivered gets the position names.size(). The chained comparisons then
  // fail if either of the first two names is absent, and the count of PS_onPrintDataEnd: above
  // covers the last one.
  const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("PS_onReturnPrintResult:"), at("PS_onWaitingReprintOrPrintNext:"));
  EXPECT_LT(at("PS_onWaitingReprintOrPrintNext:"), at("PS_onPrintDataEnd:"));
}

// 600 bytes give blocks of 512 and 88, so index 2 is the first one out of range. The request has
// to end in error 60 without sending anything: the single 8116 still counted at the end is the
// unasked block 0.
TEST_F(DeviceCommandsTest, PrintBlockRequestOutOfRangeIsACommError) {
  cmds().sendPrintData(Bytes(600, 0x41));  // blocks 0 and 1
  sim->runFor(1s);
  readerSends("010A", tlv({{"DF1A", "00"}, {"DF8222", "02"}}));
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ZazEvezov3_GlobalEnum_ErrorType_CommError: 010A index error"});
  EXPECT_EQ(commandsSent("8116").size(), 1u);
}

// The same DF52 value means different things by command: 00 in 010C produces two events, while 00
// in 0109 produces none. In 0109 a DF52 of 01 gives result 213, and DF35 gives the cancelled event
// instead. The recorder is cleared after the first step so that the silent case can be checked
// against an empty list.
TEST_F(DeviceCommandsTest, PrinterStatusRows) {
  readerSends("010C", tlv({{"DF52", "00"}}));
  EXPECT_EQ(handlerNames(), (std::vector<std::string>{"PS_onReturnPrintResult:", "PS_onWaitingReprintOrPrintNext:"}));
  recorder.clear();
  readerSends("0109", tlv({{"DF52", "00"}}));
  EXPECT_TRUE(recorder.events().empty());
  readerSends("0109", tlv({{"DF52", "01"}}));
  ASSERT_EQ(recorder.named("PS_onReturnPrintResult:").size(), 1u);
  EXPECT_EQ(platform::integerFor(recorder.named("PS_onReturnPrintResult:")[0], "kZazEvezov3_Wrapper_EnumValue1"), 213);
  readerSends("0109", tlv({{"DF35", "00"}}));
  EXPECT_EQ(recorder.named("PS_onPrintDataCancelled:").size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// VIRAR, NFC, VAS

TEST_F(DeviceCommandsTest, VirarBatchOfThreeGivesOneResultAfterTheThird) {
  // The counter numbers the replies 9001, 9002 and 9003 in the order the requests arrive, so the
  // final dictionary proves that each answer was stored under the entry that asked for it.
  int n = 0;
  silenceAcknowledgements([&n](const halvek_sim::ZazEvezovRequest& r) -> std::optional<ZazEvezovAction> {
    if (r.commandId != "8234") return std::nullopt;
    return ZazEvezovAction::reply(tlv({{"DF2C", "900" + std::to_string(++n)}}));
  });
  // Each entry is an array of key index, date field and APDU. The dictionary key is not part of
  // the APDU; it labels the answer in the combined result.
  cmds().virarBatchExchangeApdu({{"a", platform::Array{"7", "2312", "00B2"}},
                                 {"b", platform::Array{"8", "2312", "00B4"}},
                                 {"c", platform::Array{"12", "2312", "00B6"}}});
  sim->runFor(5s);
  const auto sent = commandsSent("8234");
  ASSERT_EQ(sent.size(), 3u);
  // Key indexes are padded to two digits: "7" is sent as 07, while "12" goes out unchanged as 12.
  EXPECT_EQ(platform::stringFor(sent[0].tlv, "DF2E"), "07");
  EXPECT_EQ(platform::stringFor(sent[2].tlv, "DF2E"), "12");
  // Batch answers must not also surface through the single-exchange callback, or the delegate
  // would receive every answer twice.
  EXPECT_TRUE(recorder.named("PS_onReturnVirarExchangeApduResult:").empty());
  const auto results = recorder.named("PS_onReturnVirarBatchExchangeApduResult:");
  ASSERT_EQ(results.size(), 1u);
  const platform::Dictionary* answers = platform::dictionaryFor(results[0], "kZazEvezov3_Wrapper_DictData");
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(*answers, (platform::Dictionary{{"a", "9001"}, {"b", "9002"}, {"c", "9003"}}));
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(DeviceCommandsTest, NfcDetectionAndItsStopWaitForTheStopReply) {
  // Detection is started and a card is reported first, so the stop below acts on a running
  // detection. A DF835A of 01 is delivered as enum value 244.
  cmds().startNfcDetection({{"nfcOperationMode", 1}, {"nfcCardDetectionTimeout", 30}});
  sim->runFor(1s);
  ASSERT_EQ(commandsSent("8260").size(), 1u);
  readerSends("0266", tlv({{"DF835A", "01"}, {"DF821D", "04A1B2C3"}}));
  const auto detected = recorder.named("PS_onReturnNfcDetectCardResult:");
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(platform::integerFor(detected[0], "kZazEvezov3_Wrapper_EnumValue1"), 244);

  // The stop is answered first by something else: the controller sends the stop again until "0263" comes.
  ZazEvezovAction other = ZazEvezovAction::reply(tlv({{"DF8619", "00"}}));
  // The payload and identifier are those of a VAS result, the same shape that
  // VasResultNeedsItsStatus sends. Overriding replyId makes it arrive in answer to the stop
  // command.
  other.replyId = "0128";
  // The second scripted answer keeps the default reply identifier, so it is the one that ends the
  // wait. Two answers used up means 8262 was sent twice.
  responder.script("8262", {other, ZazEvezovAction::reply()});
  cmds().stopNfcDetection({{"nfcCardRemovalTimeout", 5}});
  sim->runFor(5s);
  EXPECT_EQ(commandsSent("8262").size(), 2u);
  // The flag belongs to the scratch record, so it is read on the owner loop. It has to be cleared,
  // otherwise the controller would still be waiting for a stop that was already confirmed.
  EXPECT_FALSE(onOwner([] { return tmp().isWaitingStopNfcDetectionAck; }));
  // The 0128 that arrived during the wait must only trigger the resend and not be passed to the
  // delegate as a VAS result.
  EXPECT_TRUE(recorder.named("PS_onReturnVASResult:").empty());
  EXPECT_TRUE(recorder.errors().empty());
  // A DF835A of 07 is reported as an error, in contrast to the 01 above. The error list was empty
  // just before, so the single entry comes from this event.
  readerSends("0266", tlv({{"DF835A", "07"}}));
  EXPECT_EQ(recorder.errors().size(), 1u);
}

// Without DF8619 the event is rejected with error 62, which names the absent tag, and no result is
// delivered. With it, status 06 becomes enum value 274 and the hex 4D31 in DF8611 is decoded to
// the text M1 under merchantID.
TEST_F(DeviceCommandsTest, VasResultNeedsItsStatus) {
  readerSends("0128", tlv({{"9F27", "AB"}}));
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"62: " + ZazEvezov3_MainController::getErrorMessage_MissingMandatoryTag("DF8619")});
  readerSends("0128", tlv({{"DF8619", "06"}, {"DF8611", "4D31"}}));
  const auto vas = recorder.named("PS_onReturnVASResult:");
  ASSERT_EQ(vas.size(), 1u);
  EXPECT_EQ(platform::integerFor(vas[0], "kZazEvezov3_Wrapper_EnumValue1"), 274);
  EXPECT_EQ(platform::stringFor(*platform::dictionaryFor(vas[0], "kZazEvezov3_Wrapper_DictData"), "merchantID"), "M1");
}

// ---------------------------------------------------------------------------------------------------------------
// Device information, presence, auto-configuration

TEST_F(DeviceCommandsTest, DeviceInformationAndPresenceProbe) {
  // 312E30 is ASCII for 1.0. One reply is queued, enough for the single 8000 command that
  // getDeviceInfo sends.
  responder.script("8000", {ZazEvezovAction::reply(tlv({{"D7", "312E30"}}))});
  cmds().getDeviceInfo();
  sim->runFor(2s);
  ASSERT_EQ(commandsSent("8000").size(), 1u);
  // Called without arguments, the command asks for the default tag list; the payload tests check
  // the length of that list.
  EXPECT_EQ(platform::stringFor(commandsSent("8000")[0].tlv, "DF0A"),
            std::string(drennik::ZazEvezov3_DevicePayloads::defaultDeviceInfoDOL()));
  EXPECT_EQ(recorder.named("PS_onReturnDeviceInfo:").size(), 1u);
  cmds().isDeviceHere();
  sim->runFor(2s);
  const auto here = recorder.named("PS_onReturnDeviceHere:");
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(platform::boolFor(here[0], "kZazEvezov3_Wrapper_BoolStatus1"), true);
  // The request type is back at 0 once both exchanges are over, so a later device-information
  // reply is not taken for one of these.
  EXPECT_EQ(cmds().getCurrDeviceInfoType(), 0u);
}

// Counts the responses handed over through the bridge hooks, so a test can tell one completion
// from several.
class RecordingHooks final : public drennik::ZazEvezov3_BridgeHooks {
 public:
  bool receiveOTAResponse(const platform::Dictionary&) override {
    ++otaResponses;
    return true;
  }
  int otaResponses = 0;
};

TEST_F(DeviceCommandsTest, TenthAutoConfigurationReplyCompletesIt) {
  // The test keeps its own shared reference, because the counter is read after the controller has
  // been given the hooks.
  auto hooks = std::make_shared<RecordingHooks>();
  ctl().setBridgeHooks(hooks);
  cmds().OTA_startBLEAutoConfig();
  // Thirty virtual seconds leave room for all ten rounds. Exactly ten probes also shows that the
  // controller stops by itself, as there is time left over for more.
  sim->runFor(30s);
  const auto probes = commandsSent("8000");
  ASSERT_EQ(probes.size(), 10u);
  // 1024 hex characters are the 512 filler bytes that bleAutoConfig() builds.
  EXPECT_EQ(platform::stringFor(probes[0].tlv, "DF0A").value_or("").size(), 1024u);
  // The bridge hears once, after the tenth reply, and not once per probe.
  EXPECT_EQ(hooks->otaResponses, 1);
  EXPECT_EQ(onOwner([] {
              return platform::boolFor(tmp().BLEAutoConfigDictionary, "kZazEvezov3_BLEAutoConfigDictionary_IsRunning");
            }),
            false);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(DeviceCommandsTest, ChipsetThatNeedsSpacedWritesOnAnIpadPro) {
  // The host device information is static and shared by the whole process, so it is saved here and
  // restored on the last line; otherwise later tests would run as an iPhone.
  const auto previous = drennik::CH3_UtilityController::deviceInfo();
  // Sets the host machine and the reader's chipset, sends a KSN request and reads the delay stored
  // with the outgoing command. The fallback of -1 keeps an absent entry from passing as a delay of
  // 0.
  const auto writeDelayOfAKsnRequest = [&](const char* machine, const char* chipset) {
    drennik::CH3_UtilityController::setDeviceInfo({machine, "iPad", "16.0"});
    setDeviceInfo("kZazEvezov3_currDeviceInfoDictionary_BTChipsetModel", chipset);
    cmds().getKsn();
    sim->runFor(3s);
    return onOwner([] { return platform::doubleFor(tmp().outCmdDictionary, "writeValueDelay").value_or(-1); });
  };
  channel->btv4Connected = true;
  // Only the combination counts. iPad8,1 with chipset 2 gets 15 ms between writes, the same iPad
  // with chipset 3 gets none, and chipset 2 on iPad5,1, which is not an iPad Pro, gets none
  // either.
  EXPECT_DOUBLE_EQ(writeDelayOfAKsnRequest("iPad8,1", "2"), 0.015);
  EXPECT_TRUE(cmds().is501TaviroAndIpadPro());
  EXPECT_DOUBLE_EQ(writeDelayOfAKsnRequest("iPad8,1", "3"), 0.0);
  EXPECT_TRUE(cmds().is503TaviroAndIpadPro());
  EXPECT_DOUBLE_EQ(writeDelayOfAKsnRequest("iPad5,1", "2"), 0.0);
  EXPECT_DOUBLE_EQ(writeDelayOfAKsnRequest("iPhone10,3", "0"), 0.0);
  EXPECT_TRUE(cmds().isBrovaneBTChipset());
  drennik::CH3_UtilityController::setDeviceInfo(previous);
}

TEST_F(DeviceCommandsTest, AmountEntryIsCheckedThenSentAndCancelled) {
  // A code with a decimal point is refused before anything is sent, leaving exactly one error. The
  // recorder is then cleared so that the valid request starts from an empty list.
  cmds().enableInputAmount({{"currencyCode", "8.40"}});
  sim->runFor(1s);
  EXPECT_TRUE(commandsSent("8202").empty());
  EXPECT_EQ(recorder.errors().size(), 1u);
  recorder.clear();
  cmds().enableInputAmount({{"currencyCode", "840"}, {"amountInputType", 11}});
  sim->runFor(1s);
  const auto sent = commandsSent("8202");
  ASSERT_EQ(sent.size(), 1u) << (recorder.errors().empty() ? "" : recorder.errors().front());
  // The three-digit code is padded to the two-byte numeric form, 840 to 0840.
  EXPECT_EQ(platform::stringFor(sent[0].tlv, "5F2A"), "0840");
  cmds().disableInputAmount();
  sim->runFor(1s);
  ASSERT_EQ(commandsSent("8010").size(), 1u);
  // Cancelling does not reuse 8202. The general cancel command 8010 goes out, with the identifier
  // of the command to cancel in DF59.
  EXPECT_EQ(platform::stringFor(commandsSent("8010")[0].tlv, "DF59"), "8202");
}

// ---------------------------------------------------------------------------------------------------------------
// Settings

TEST_F(DeviceCommandsTest, TerminalSettingReadAndUpdateReplies) {
  // The E0 template wraps a complete item: tag 9F1A, length 02, value 0840. The delegate receives
  // it unpacked, as a dictionary from tag to value.
  responder.script("8270", {ZazEvezovAction::reply(tlv({{"DE", "00"}, {"E0", "9F1A020840"}}))});
  cmds().readTerminalSetting("9F1A");
  sim->runFor(2s);
  const auto read = recorder.named("PS_onReturnReadTerminalSettingResult:");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(platform::stringFor(*platform::dictionaryFor(read[0], "kZazEvezov3_Wrapper_DictData"), "9F1A"), "0840");

  // A read-only tag is refused by the controller itself, as if the reader had answered; nothing is sent.
  cmds().updateTerminalSetting("9F3303E0F8C8");
  sim->runFor(1s);
  const auto refused = recorder.named("PS_onReturnUpdateTerminalSettingResult:");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(platform::integerFor(refused[0], "kZazEvezov3_Wrapper_EnumValue1"), 222);
  EXPECT_EQ(platform::boolFor(refused[0], "kZazEvezov3_Wrapper_BoolStatus1"), false);
  EXPECT_TRUE(commandsSent("8272").empty());

  // The two replies are used in order: the first, with a DF55 status, answers the plural update,
  // and the second, without data, answers the single update after it.
  responder.script("8272", {ZazEvezovAction::reply(tlv({{"DF55", "00"}})), ZazEvezovAction::reply()});
  cmds().updateTerminalSettings("9F1A0208405F2A020840");
  sim->runFor(2s);
  EXPECT_EQ(recorder.named("PS_onReturnUpdateTerminalSettingsResult:").size(), 1u);
  cmds().updateTerminalSetting("9F1A020840");  // a bare reply: the firmware does not know the update
  sim->runFor(2s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"61: ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable: "
                                                        "Firmware do not support this function (0273_163)."});
}

// ---------------------------------------------------------------------------------------------------------------
// The print-only printer and the older generations

TEST_F(DeviceCommandsTest, PrintOnlyPrinterRefusesCommands) {
  auto& manager = platform::accessory::AccessoryManager::sharedAccessoryManager();
  platform::accessory::AccessoryInfo info;
  // The model number is what marks the accessory as the print-only printer. It is attached to the
  // shared accessory manager, where the controller can find it.
  info.modelNumber = "SQR20";
  auto printer = std::make_shared<platform::accessory::Accessory>(manager.nextConnectionID(), info,
                                                                  std::weak_ptr<platform::accessory::Link>());
  manager.attach(printer);
  // One call goes through the device commands and one through the main controller, to show that
  // both paths refuse. Each leaves its own error 61.
  cmds().getKsn();
  ctl().sendFinalConfirmResult(true);
  sim->runFor(2s);
  // Detached before the checks because the manager is shared: a printer left attached would make
  // later tests refuse their commands too.
  manager.detach(printer);
  EXPECT_TRUE(commandsSent("").empty());
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"61: ErrorType_CommandNotAvailable (RozizeRedid 01)",
                                                         "61: ErrorType_CommandNotAvailable (RozizeRedid 01)"}));
}

// Notes each call with its argument in order, so one vector comparison checks what was forwarded,
// how often and in which sequence. For print data only the block size is kept.
class RecordingLegacy final : public drennik::ZazEvezov3_LegacyController {
 public:
  void readTerminalSetting(const std::string& tag) override { calls.push_back("readTerminalSetting " + tag); }
  void updateTerminalSetting(const std::string& tlv) override { calls.push_back("updateTerminalSetting " + tlv); }
  void PP0_sendPrintData(const platform::Bytes& block) override {
    calls.push_back("PP0_sendPrintData " + std::to_string(block.size()));
  }
  void getDeviceInfo() override { calls.push_back("getDeviceInfo"); }
  void isDeviceHere() override { calls.push_back("isDeviceHere"); }
  std::vector<std::string> calls;
};

TEST_F(DeviceCommandsTest, OlderGenerationsGoToTheBoundLegacyControllers) {
  auto zodEzire = std::make_shared<RecordingLegacy>();
  auto dadiDar = std::make_shared<RecordingLegacy>();
  auto setProduct = [](const char* product) {
    // The product identifier alone decides which of the two bound controllers gets a command, so
    // switching it in mid-test redirects the calls that follow.
    setDeviceInfo("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", product);
  };
  // Unbound: nothing to forward to, and nothing breaks.
  setProduct("ProductID_OldFW_DadiDar");
  cmds().readTerminalSetting("9F1A");
  // Lets the first read finish while nothing is bound. It leaves no trace in either call list or
  // in the errors below.
  sim->runFor(100ms);
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(zodEzire, dadiDar);
  cmds().readTerminalSetting("9F1A");
  // Two tags joined in one string, 9F1A and 5F2A. This path takes a single tag, so the call ends
  // in error 51 and is not forwarded.
  cmds().readTerminalSetting("9F1A5F2A");
  cmds().updateTerminalSettings("9F1A020840");
  // Only the first 512 of the 600 bytes appear in the call list, since the rest waits for a block
  // request, as with the current readers.
  cmds().sendPrintData(Bytes(600, 1));
  cmds().controlLED({});
  setProduct("ProductID_OldFW_ZodEzire");
  // Printing is refused for this product with error 61, so the zodEzire list holds nothing but the
  // presence check that follows.
  cmds().sendPrintData(Bytes(10, 1));
  cmds().isDeviceHere();
  sim->runFor(2s);
  EXPECT_EQ(dadiDar->calls, (std::vector<std::string>{"readTerminalSetting 9F1A", "updateTerminalSetting 9F1A020840",
                                                       "PP0_sendPrintData 512"}));
  EXPECT_EQ(zodEzire->calls, std::vector<std::string>{"isDeviceHere"});
  // The errors follow call order: the two-tag read, controlLED on DadiDar, then printing on
  // ZodEzire.
  EXPECT_EQ(recorder.errors(),
            (std::vector<std::string>{"51: Invalid Input. Read multiple tags not supported.",
                                      "61: Device not support this function",
                                      "61: ErrorType_CommandNotAvailable: ZodEzire do not support printer function."}));
  EXPECT_TRUE(commandsSent("").empty());
}

}  // namespace
