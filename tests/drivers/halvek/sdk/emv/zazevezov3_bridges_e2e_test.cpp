// The secure-PIN-on-glass library and the update object driving the controller on virtual time, against the
// command-protocol side of the simulated reader: held and resumed commands, device information for each of them,
// their reader commands and replies, and what the controller tells them of the link.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "platform/Hex.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovSpocFakes.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using drennik::ZazEvezov3_CmdTempData;
using drennik::ZazEvezov3_MainController_Spoc;
using halvek_sim::ZazEvezovAction;
using halvek_sim::ZazEvezovReaderResponder;
using platform::ExchangeDictionary;
using platform::Value;
using R = ZazEvezovReaderResponder;

// The shared objects are looked up on every call, so no test keeps a reference to one across the
// resets in SetUp and TearDown.
ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }
ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }
ZazEvezov3_MainController_Spoc& side() { return *ZazEvezov3_MainController_Spoc::shared(); }

std::string cmdID(int cmdEnum) { return drennik::ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmdEnum); }

// Builds the two-entry message that genericDataExchange_SPoC takes from a library: a type and its
// data. With no data given, the data entry is still present and holds an empty dictionary.
Value envelope(int64_t type, ExchangeDictionary data = {}) {
  return ExchangeDictionary{{spoc::kType, type}, {spoc::kData, std::move(data)}};
}

// Fixture that joins the shared controller to a simulated reader. Time is virtual, so a test lets
// it pass with sim->runFor before it looks at what was sent or reported. The controller objects
// outlive each test, which is why both SetUp and TearDown reset them.
class BridgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZazEvezov3_MainController_Spoc::resetForTesting();
    // The simulation comes before the channel and the controller's preparation, so both start on
    // virtual time. TearDown takes them down in the opposite order.
    sim = std::make_unique<platform::sim::Simulation>(11);
    channel = std::make_unique<TestChannel>(true);
    prepareController(channel.get(), &recorder);
    channel->reader = [this](const Bytes& frame) { return responder.respondToFrame(frame); };
    // The handler silences a listed command only when it carries no data. The same identifier with
    // data, or any other identifier, gets no action from here, which leaves room for the replies a
    // test scripts.
    responder.setHandler([](const halvek_sim::ZazEvezovRequest& r) -> std::optional<ZazEvezovAction> {
      static const std::set<std::string> kAcks = {"810B", "810D", "8119", "8267", "8129", "810A", "8264", "8202"};
      if (kAcks.count(r.commandId) != 0 && r.data.empty()) return ZazEvezovAction::silence();
      return std::nullopt;
    });
  }
  void TearDown() override {
    // The device information is static and one test replaces it with an iPad's, so it is put back
    // here for the tests that follow.
    drennik::CH3_UtilityController::setDeviceInfo(previousDevice);
    // The recorder is a member of the fixture and dies with it, while the controller lives on. The
    // delegate is therefore cleared first, and the controller is reset while the channel it is
    // handed still exists.
    ctl().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(channel.get());
    ZazEvezov3_MainController_Spoc::resetForTesting();
    channel.reset();
    sim.reset();
  }
  // Registers a fake library and sets the transaction-flow flag through the same entry point the
  // library uses. The fake's log is cleared last, so a test that counts requests or reports sees
  // only what it caused itself. The returned pointer lets the test choose verdicts and read the
  // log.
  std::shared_ptr<FakeSpocLibrary> setLibrary(bool inFlow) {
    auto library = std::make_shared<FakeSpocLibrary>();
    EXPECT_TRUE(side().setSPoCController(library, Value()));
    side().genericDataExchange_SPoC(envelope(spoc::kIn_SetStatusFlag, {{spoc::kKey_StatusFlag, spoc::kFlag_SpocTransactionFlow},
                                                                       {spoc::kKey_StatusFlagValue, inFlow}}));
    library->clear();
    return library;
  }
  std::shared_ptr<FakeOtaObject> setUpdateObject() {
    auto object = std::make_shared<FakeOtaObject>();
    side().setOTAController(object);
    return object;
  }
  // Returns copies of the requests with this identifier, leaving out channel acknowledgements. The
  // count covers the whole test and is not restarted by recorder.clear() or channel->clearSent(),
  // so a second send of the same command is expected as size 2.
  std::vector<halvek_sim::ZazEvezovRequest> commandsSent(const std::string& id) {
    std::vector<halvek_sim::ZazEvezovRequest> out;
    for (const auto& r : responder.received()) {
      if (!r.isChannelAck && r.commandId == id) out.push_back(r);
    }
    return out;
  }
  // When each frame of command `id` went on the wire.
  std::vector<platform::TimePoint> sendTimes(const std::string& id) {
    // Times come from the channel's own log and not from the responder, because every repeated
    // frame is needed with its moment of sending. channel->clearSent() restarts this list, which
    // lets a loop count each case from zero.
    std::vector<platform::TimePoint> out;
    for (const auto& s : channel->sent()) {
      auto request = R::parseFrame(s.frame);
      if (request && request->commandId == id) out.push_back(s.at);
    }
    return out;
  }
  void setDeviceInfo(const char* key, const std::string& value) {
    // The change runs on the controller's owner and is waited for, so the value is in place before
    // the test issues its next command.
    ctl().runOnOwnerAndWait([&] { tmp().setCurrDeviceInfoDictionaryWithKey(key, value); });
  }
  static std::string hex(const Bytes& b) { return platform::toHex(b); }

  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<TestChannel> channel;
  Recorder recorder;
  ZazEvezovReaderResponder responder;
  // Initialised when the fixture is constructed, before SetUp and the test body, so it holds the
  // value from before any change a test makes.
  const drennik::CH3_UtilityController::DeviceInfo previousDevice = drennik::CH3_UtilityController::deviceInfo();
};

// The amount is in major units with currency 840. The start command carries it in minor units
// padded to twelve digits: "1.00" becomes 100, sent in 9F02 as 000000000100.
const Dictionary kStartEmv{{"checkCardTimeout", 60}, {"transactionType", 107}, {"amount", "1.00"}, {"currencyCode", "840"}};

// ---------------------------------------------------------------------------------------------------------------
// Secure-PIN library

TEST_F(BridgesTest, StartEmvHeldByTheLibraryIsResumedFromAThreadWhoseLoopDoesNotTurn) {
  auto library = setLibrary(true);
  // With this verdict the start is kept back and not refused: after a second the library has been
  // asked once, and no 8200 frame has gone out.
  library->verdict = spoc::kVerdict_CacheCommand;
  ctl().startEmvWithData(kStartEmv);
  sim->runFor(1s);
  EXPECT_TRUE(commandsSent("8200").empty());
  EXPECT_EQ(library->requests(), std::vector<int64_t>{spoc::kRequest_ExecPermission_StartEmv});

  // The library says go on its own thread, then keeps that thread busy: the command still goes out.
  platform::Thread libraryThread("libraryThread");
  libraryThread.start();
  // The verdict and the sleep are in one task, so this thread's run loop cannot turn again for 60
  // seconds. The test looks after 3 seconds, so a resumed start that was queued on the calling
  // thread's loop would not have been sent by then.
  libraryThread.runLoop().post([] {
    side().genericDataExchange_SPoC(
        envelope(spoc::kIn_ExecPermissionVerdict, {{spoc::kKey_ExecPermission, spoc::kVerdict_Allowed}}));
    platform::sleepFor(60s);
  });
  sim->runFor(3s);
  const auto sent = commandsSent("8200");
  ASSERT_EQ(sent.size(), 1u) << (recorder.errors().empty() ? "" : recorder.errors().front());
  EXPECT_EQ(platform::stringFor(sent[0].tlv, "9F02"), "000000000100");
  EXPECT_EQ(library->requests().size(), 1u);  // the resumed start passed without asking again
  libraryThread.cancel();
}

// A held command occupies the controller although nothing is on the wire. The second command is
// dropped with error 64, which names the held one, and is not queued behind it.
TEST_F(BridgesTest, SecondCommandWhileOneIsHeldIsRefusedAsBusy) {
  auto library = setLibrary(true);
  library->verdict = spoc::kVerdict_CacheCommand;
  ctl().startEmvWithData(kStartEmv);
  sim->runFor(1s);
  drennik::ZazEvezov3_DeviceCommands::sharedInstance().getKsn();
  sim->runFor(1s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"64: Device busy with command: startEmvWithData:"});
  EXPECT_TRUE(commandsSent(cmdID(31)).empty());
}

// The library's request for device information skips the permission question, so even a refusing
// verdict does not stop it. The tag list travels in DF0A, and the reply goes to the library as raw
// tags and as a dictionary, while the application's callback stays silent.
TEST_F(BridgesTest, DeviceInformationForTheLibraryIsReportedToIt) {
  auto library = setLibrary(true);
  library->verdict = spoc::kVerdict_Reset;  // anything that asks would be refused
  responder.script("8000", {ZazEvezovAction::reply(R::tlvHex("DF4B", "0101"))});
  side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, {{spoc::kKey_SubTaskCommand, spoc::kSubTask_DeviceInfo},
                                                               {spoc::kKey_DeviceInfoDOL, "9F069F1E"}}));
  sim->runFor(2s);
  const auto sent = commandsSent("8000");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(platform::stringFor(sent[0].tlv, "DF0A"), "9F069F1E");
  const auto reports = library->ofType(spoc::kOut_DeviceInfoReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(platform::stringFor(reports[0], spoc::kKey_ApiVersion), "3.6.4");
  const Dictionary tlv{{"DF4B", "0101"}};
  EXPECT_EQ(*platform::lookup(reports[0], spoc::kKey_DeviceInfoTlv), Value(tlv));
  EXPECT_TRUE(platform::lookup(reports[0], spoc::kKey_DeviceInfo)->isDictionary());
  EXPECT_TRUE(library->requests().empty());
  EXPECT_TRUE(recorder.named("PS_onReturnDeviceInfo:").empty());
}

TEST_F(BridgesTest, SpocCommandAnsweredAndReportedToTheLibrary) {
  auto library = setLibrary(true);
  responder.script("8CF4", {ZazEvezovAction::reply(R::tlvHex("DF2F", "99"))});
  side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, {{"DF2F", "0102"}, {"DF01", platform::Bytes{0xAA}}}));
  sim->runFor(2s);
  const auto sent = commandsSent("8CF4");
  ASSERT_EQ(sent.size(), 1u);
  // Each entry is written as tag, length and value: DF01 01 AA, then DF2F 02 0102. Text values are
  // read as hexadecimal and byte values are taken as they are. DF2F has no special place here,
  // unlike in the library's update command, where it leads.
  EXPECT_EQ(hex(sent[0].data), "DF0101AADF2F020102");
  EXPECT_EQ(library->ofType(spoc::kOut_SpocCommandResult), (std::vector<ExchangeDictionary>{{{"DF2F", "99"}}}));
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
}

TEST_F(BridgesTest, SpocAndUpdateCommandDataMustBeTagsWithHexValues) {
  setLibrary(true);
  const ExchangeDictionary refused[] = {
      {{"DF2F", "01"}, {8775099, "AA"}},       // a key that is not a tag
      {{"DF2F", "01"}, {"DF0", "AA"}},         // odd tag
      {{"DF2F", "01"}, {"XYZW", "AA"}},        // not hexadecimal
      {{"DF2F", "01"}, {"DF01", 5}},           // a number
      {{"DF2F", "01"}, {"DF01", "ABC"}},       // odd text
      {{"DF2F", "0G"}},                        // mandatory entry not hexadecimal
  };
  // Each bad dictionary is tried on both routes, first as a plain library command (8CF4) and then,
  // with the sub-task key added, as an update command (8300). The recorder is cleared for each
  // case, so two errors mean one refusal per route.
  for (const auto& data : refused) {
    recorder.clear();
    side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, data));
    ExchangeDictionary ota = data;
    ota[spoc::kKey_SubTaskCommand] = spoc::kSubTask_OtaCommand;
    side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, ota));
    sim->runFor(1s);
    EXPECT_TRUE(commandsSent("8CF4").empty()) << Value(data).description();
    EXPECT_TRUE(commandsSent("8300").empty()) << Value(data).description();
    const auto errors = recorder.errors();
    // Odd or non-hex mandatory entries count as missing (nothing sent, nothing said).
    if (platform::lookup(data, "DF01") != nullptr || data.size() > 1) {
      EXPECT_EQ(errors.size(), 2u) << Value(data).description();
      for (const auto& e : errors) EXPECT_EQ(e.substr(0, 4), "51: ");
    }
  }
  // Without a "DF2F" nothing goes out either, and nothing is said.
  recorder.clear();
  side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, {{"DF01", "AA"}}));
  sim->runFor(1s);
  EXPECT_TRUE(commandsSent("8CF4").empty());
  EXPECT_TRUE(recorder.errors().empty());
}

// Entering and bypassing the PIN use the same reader command, and the library's data passes
// through unchanged. The second of run time after each action lets the first command go out before
// the next is issued.
TEST_F(BridgesTest, LibraryPinActionsReachTheReader) {
  setLibrary(true);
  side().genericDataExchange_SPoC(
      envelope(spoc::kIn_SubTask, {{spoc::kKey_PinAction, spoc::kPin_Enter}, {spoc::kKey_PinActionData, "DF7F0101"}}));
  sim->runFor(1s);
  side().genericDataExchange_SPoC(
      envelope(spoc::kIn_SubTask, {{spoc::kKey_PinAction, spoc::kPin_Bypass}, {spoc::kKey_PinActionData, "DF7F0102"}}));
  sim->runFor(1s);
  const auto sent = commandsSent(cmdID(83));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(hex(sent[0].data), "DF7F0101");
  EXPECT_EQ(hex(sent[1].data), "DF7F0102");
  // The application's own PIN calls are not available during the library's flow.
  ctl().sendPinEntryResult("1234");
  sim->runFor(1s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"61: sendPinEntryResult is not available for SPoC flow."});
}

// ---------------------------------------------------------------------------------------------------------------
// Update object

TEST_F(BridgesTest, UpdateCommandReplyGoesToTheObjectOrToTheLibraryDuringItsUpdate) {
  auto object = setUpdateObject();
  responder.script("8300", {ZazEvezovAction::reply(R::tlvHex("DF2F", "01"))});
  side().OTA_sendOTACommand({{"otaData_ZazEvezov", R::tlvHex("DF2F", "0A")}});
  sim->runFor(2s);
  ASSERT_EQ(commandsSent("8300").size(), 1u);
  EXPECT_EQ(hex(commandsSent("8300")[0].data), "DF2F010A");
  // With no library registered yet, the reply goes to the update object, its tags unpacked under
  // otaDict_ZazEvezov and flagged as the tag format.
  EXPECT_EQ(object->of("response"),
            (std::vector<Dictionary>{{{"isTlvCommandFormat", true}, {"otaDict_ZazEvezov", Dictionary{{"DF2F", "01"}}}}}));

  auto library = setLibrary(false);
  // This flag, and not the transaction flow, turns the reply to the library: the flow flag was set
  // to false just above. The update object stays registered throughout, and its single response is
  // still the one from the first half.
  library->otaInProgress = true;
  // The library's own update command: "DF2F" first, then the rest.
  side().genericDataExchange_SPoC(envelope(
      spoc::kIn_SubTask, {{spoc::kKey_SubTaskCommand, spoc::kSubTask_OtaCommand}, {"DF01", "AA"}, {"DF2F", "0B"}}));
  sim->runFor(2s);
  ASSERT_EQ(commandsSent("8300").size(), 2u);
  // DF2F is moved to the front whatever its place among the entries: DF2F 01 0B, then DF01 01 AA.
  EXPECT_EQ(hex(commandsSent("8300")[1].data), "DF2F010BDF0101AA");
  EXPECT_EQ(library->ofType(spoc::kOut_SpocCommandResult), (std::vector<ExchangeDictionary>{{{"DF2F", "01"}}}));
  EXPECT_EQ(object->of("response").size(), 1u);
}

// The answer for the update object carries the raw tags and the interpreted dictionary side by
// side. As with the library's own request, the application's device information callback is not
// called.
TEST_F(BridgesTest, DeviceInformationForTheUpdateObject) {
  auto object = setUpdateObject();
  responder.script("8000", {ZazEvezovAction::reply(R::tlvHex("DF4B", "0101"))});
  // "function" wins over the command data: only the device information is asked for.
  side().OTA_sendOTACommand({{"function", "getDeviceInfo"}, {"getDeviceInfoDOL", "9F06"}, {"otaData_ZazEvezov", "DF2F0101"}});
  sim->runFor(2s);
  EXPECT_TRUE(commandsSent("8300").empty());
  ASSERT_EQ(commandsSent("8000").size(), 1u);
  EXPECT_EQ(platform::stringFor(commandsSent("8000")[0].tlv, "DF0A"), "9F06");
  const auto responses = object->of("response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(platform::boolFor(responses[0], "isTlvCommandFormat"), true);
  EXPECT_EQ(*platform::dictionaryFor(responses[0], "deviceInfoDict_RawTLV"), (Dictionary{{"DF4B", "0101"}}));
  EXPECT_NE(platform::dictionaryFor(responses[0], "deviceInfoDict"), nullptr);
  EXPECT_TRUE(recorder.named("PS_onReturnDeviceInfo:").empty());
}

// On this device and chipset the pacing is fixed, and the values in the command are overridden: 9
// sends at 0.5 seconds are asked for, 5 sends at 2 seconds happen. Running for 30 seconds would
// also show a sixth or later send, since nine at that spacing need only about 18.
TEST_F(BridgesTest, EncryptedFirmwareOnAnIpadProWithChipsetThreeIsSentFiveTimesTwoSecondsApart) {
  auto object = setUpdateObject();
  drennik::CH3_UtilityController::setDeviceInfo({"iPad8,1", "iPad", "16.0"});
  setDeviceInfo("kZazEvezov3_currDeviceInfoDictionary_BTChipsetModel", "3");
  responder.script("8300", {ZazEvezovAction::silence()});
  side().OTA_sendOTACommand({{"otaData_ZazEvezov", "DF2F0101"},
                             {"otaAction", "kOtaAction_FirmwareCmd_SendEncFirmware"},
                             {"otaData_resendCount", 9},
                             {"otaData_resendTimeout", 0.5}});
  sim->runFor(30s);
  const auto at = sendTimes("8300");
  ASSERT_EQ(at.size(), 5u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(platform::toSeconds(at[i] - at[i - 1]), 2.0, 0.1) << i;
  // The reader never answered: the update object is stopped at once and the application hears of it.
  EXPECT_EQ(object->of("stop").size(), 1u);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (8300)"});
}

TEST_F(BridgesTest, UnusableResendValuesLeaveTheDefaults) {
  // A null count or time-out means the entry is left out of the command. The field sends is the
  // total number of frames, the first one included, and wait is the gap in seconds between the
  // first two.
  struct Case {
    Value count, timeout;
    size_t sends;
    double wait;
  };
  // The count decides first. If it is missing, zero or negative, the time-out is ignored even when
  // usable: count 0 with 0.5 gives 4 sends 6 seconds apart. With a usable count, only the time-out
  // falls back: count 3 with -1.0 gives 3 sends 2 seconds apart. A number written as text, such as
  // "1.5", is not accepted as a time-out.
  const Case cases[] = {
      {Value(3), Value(0.5), 3, 0.5},
      {Value(0), Value(0.5), 4, 6.0},          // no send at all: the defaults
      {Value(-2), Value(), 4, 6.0},
      {Value(3), Value(-1.0), 3, 2.0},         // count kept, time-out of the send path
      {Value(3), Value(std::nan("")), 3, 2.0},
      {Value(3), Value(0), 3, 2.0},
      {Value(3), Value("1.5"), 3, 2.0},
      {Value(3), Value(1e300), 3, 2.0},        // longer than any timer can count
  };
  setUpdateObject();
  responder.script("8300", {ZazEvezovAction::silence()});
  for (const Case& c : cases) {
    // A command that times out for good leaves the reader unknown: each case starts from a known reader.
    ctl().runOnOwnerAndWait([] {
      drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 3);
      tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
    });
    ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
    channel->clearSent();
    Dictionary command{{"otaData_ZazEvezov", platform::Bytes{0xDF, 0x2F, 0x01, 0x01}}};
    if (!c.count.isNull()) command["otaData_resendCount"] = c.count;
    if (!c.timeout.isNull()) command["otaData_resendTimeout"] = c.timeout;
    side().OTA_sendOTACommand(command);
    // Long enough for the slowest case, 4 sends 6 seconds apart, to run out completely, so no late
    // frame falls into the next case's list.
    sim->runFor(40s);
    const auto at = sendTimes("8300");
    // This has to stop the test on failure, because the next check reads the first two times and a
    // shorter list would be read past its end.
    ASSERT_EQ(at.size(), c.sends) << c.count.description() << " " << c.timeout.description();
    EXPECT_NEAR(platform::toSeconds(at[1] - at[0]), c.wait, 0.1) << c.count.description() << " " << c.timeout.description();
  }
}

// The events are raised directly through performHandler, so no reader traffic is involved. A
// session error yields two notes in a fixed order: the object is told to stop before it receives
// the error itself.
TEST_F(BridgesTest, UpdateObjectHearsOfTheLinkAndSessionErrors) {
  auto object = setUpdateObject();
  ctl().performHandler("PS_onAudioPlugged:", {});
  ctl().performHandler("PS_onAudioNoDeviceDetected:", {});
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 1);
  ctl().performHandler("PS_onAudioUnplugged:", {});
  ctl().performHandler("PS_onSessionError:", {{"kZazEvezov3_Wrapper_EnumValue1", 254},
                                              {"kZazEvezov3_Wrapper_StringData1", "Invalid session (E01)."}});
  std::vector<std::string> seen;
  for (const auto& n : object->notes()) {
    seen.push_back(n.what + (n.what == "status" ? " " + platform::stringFor(n.data, "status").value_or("") : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"status onAudioPlugged", "status onNoAudioDeviceDetected",
                                            "status onAudioUnplugged", "stop", "sessionError"}));
  // The wrapper's generic keys are renamed for the update object while the values stay the same:
  // 254 arrives under HVDeviceSessionError and the text under errorMessage.
  EXPECT_EQ(object->of("sessionError").front(),
            (Dictionary{{"HVDeviceSessionError", 254}, {"errorMessage", "Invalid session (E01)."}}));
}

// Only the numbers 1 and 2 are turned into reports for the library. The text "1", an unknown
// number and a missing status are passed over without a report, and the call returns an empty
// result in every case.
TEST_F(BridgesTest, UpdateStatusReportsReachTheLibrary) {
  auto library = setLibrary(false);
  struct Case {
    Dictionary report;
    std::vector<int64_t> codes;
  };
  const Case cases[] = {
      {{{"OTA_status", 1}}, {spoc::kReport_OtaStarted}},
      {{{"OTA_status", 2}}, {spoc::kReport_OtaCompleted}},
      {{{"OTA_status", "1"}}, {}},
      {{{"OTA_status", 3}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    library->clear();
    EXPECT_TRUE(side().FromOTALib_exchangeOTAData(c.report).empty());
    EXPECT_EQ(library->callbackReports(), c.codes) << Value(c.report).description();
  }
}

// Stands in for the older reader's controller and notes the two calls the bridge makes on it.
// Update data reaches it as hexadecimal text, whichever form the caller used.
class RecordingDadiDar final : public drennik::ZazEvezov3_LegacyController {
 public:
  void dadiDar0Ota(const std::string& hexData) override { updates.push_back(hexData); }
  void getDeviceInfo() override { ++deviceInfoRequests; }
  std::vector<std::string> updates;
  int deviceInfoRequests = 0;
};

TEST_F(BridgesTest, OlderReadersAnswerTheLibraryAtOnceAndTakeLegacyUpdateData) {
  auto dadiDar = std::make_shared<RecordingDadiDar>();
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(nullptr, dadiDar);
  // The product identifier selects the older-reader path. The library's request is then answered
  // with a result of 1 and no 8000 command is sent.
  setDeviceInfo("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "ProductID_OldFW_DadiDar");
  auto library = setLibrary(false);
  side().genericDataExchange_SPoC(envelope(spoc::kIn_SubTask, {{spoc::kKey_SubTaskCommand, spoc::kSubTask_DeviceInfo},
                                                               {spoc::kKey_DeviceInfoDOL, "9F06"}}));
  sim->runFor(1s);
  EXPECT_EQ(library->ofType(spoc::kOut_SpocCommandResult),
            (std::vector<ExchangeDictionary>{{{spoc::kKey_DeviceInfoResult, 1}}}));
  EXPECT_TRUE(commandsSent("8000").empty());
  side().OTA_sendOTACommand({{"otaData_PP0", "0A0B"}});
  side().OTA_sendOTACommand({{"otaData_PP0", platform::Bytes{0x0C}}});
  // No virtual time passes between the two calls and this check, so the data is handed over within
  // the call. Text goes through as it is and bytes are converted: 0x0C becomes "0C".
  EXPECT_EQ(dadiDar->updates, (std::vector<std::string>{"0A0B", "0C"}));

  // The update object's device information and update results from the older reader come back to it.
  auto object = setUpdateObject();
  // The number 1 asks for device information here just as the name "getDeviceInfo" does in the
  // newer reader's test.
  side().OTA_sendOTACommand({{"function", 1}});
  sim->runFor(1s);
  EXPECT_EQ(dadiDar->deviceInfoRequests, 1);
  drennik::ZazEvezov3_LegacyCallbacks callbacks(ctl());
  callbacks.onDadiDar0ReturnDeviceInfo({{"firmwareVersion", "1.0"}});
  callbacks.onDadiDar0ReturnOtaResult(platform::Bytes{0x00, 0x01});
  // Both answers carry isTlvCommandFormat as false, which is how the update object tells them from
  // a newer reader's replies. The update result keeps its bytes and is not turned into text,
  // unlike the data on its way to the reader.
  EXPECT_EQ(object->of("response"),
            (std::vector<Dictionary>{{{"deviceInfoDict", Dictionary{{"firmwareVersion", "1.0"}}}, {"isTlvCommandFormat", false}},
                                     {{"otaData_PP0", platform::Bytes{0x00, 0x01}}, {"isTlvCommandFormat", false}}}));
  drennik::ZazEvezov3_LegacyControllerPort::shared().unbind();
}

// The name has to match including its version: 1.0.0 is accepted and 1.0.1 is not. A value that is
// not text, or no name at all, counts as invalid.
TEST_F(BridgesTest, UpdateObjectNameCheck) {
  const std::pair<Dictionary, bool> cases[] = {
      {{{"otaControllerName", "HVDeviceOTAController_1.0.0"}}, true},
      {{{"otaControllerName", "HVDeviceOTAController_1.0.1"}}, false},
      {{{"otaControllerName", 1}}, false},
      {{}, false},
  };
  for (const auto& [info, valid] : cases) EXPECT_EQ(ZazEvezov3_MainController_Spoc::validateHVDeviceController(info), valid);
}

}  // namespace
