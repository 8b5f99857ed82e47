// The link side of the protocol controller over a scripted channel, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Hex.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovLinkFakes.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_BluetoothController;
using drennik::ZazEvezov3_CommModeController;
using drennik::ZazEvezov3_ConnectionManagement;
using drennik::ZazEvezov3_MainController;
using platform::Bytes;

// A legacy controller that records how it was bound.
class RecordingLegacy final : public drennik::ZazEvezov3_LegacyController {
 public:
  // One line per call, in call order. Tests compare the whole vector, so an extra, missing or
  // reordered call to the legacy controller fails them, not only a wrong one.
  std::vector<std::string> calls;
  // The two overloads differ only in the delegate's type, so the recorded text shows which
  // generation's delegate was attached. A null delegate is recorded as "setDelegate none" in both,
  // which keeps an unbinding apart from a binding.
  void setDelegate(drennik::ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate* d) override {
    calls.push_back(d != nullptr ? "setDelegate ZodEzire" : "setDelegate none");
  }
  void setDelegate(drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate* d) override {
    calls.push_back(d != nullptr ? "setDelegate DadiDar" : "setDelegate none");
  }
  void updateControllerDelegateSetting(int setting) override {
    calls.push_back("updateControllerDelegateSetting " + std::to_string(setting));
  }
  void clearCurrDeviceInfoDictionary() override { calls.push_back("clearCurrDeviceInfoDictionary"); }
  void getDeviceInfo() override { calls.push_back("getDeviceInfo"); }
  // Only the presence of currencyExponent is recorded, because that is where the two generations
  // differ: one is handed the exponent and the other is not. The amount itself is not checked
  // through this recorder.
  bool setAmount(const platform::Dictionary& d) override {
    calls.push_back(std::string("setAmount") + (d.count("currencyExponent") != 0 ? " with exponent" : ""));
    return true;
  }
  void cancelCheckCard() override { calls.push_back("cancelCheckCard"); }
  void checkCard(const platform::Dictionary&) override { calls.push_back("checkCard"); }
  void selectApplication(int i) override { calls.push_back("selectApplication " + std::to_string(i)); }
  void sendTerminalTime(const std::string& t) override { calls.push_back("sendTerminalTime " + t); }
  void sendFinalConfirmResult(bool c) override { calls.push_back(std::string("sendFinalConfirmResult ") + (c ? "yes" : "no")); }
  void sendServerConnectivity(bool c) override { calls.push_back(std::string("sendServerConnectivity ") + (c ? "yes" : "no")); }
  void sendOnlineProcessResult(const std::string& t) override { calls.push_back("sendOnlineProcessResult " + t); }
  void startEmv(int o) override { calls.push_back("startEmv " + std::to_string(o)); }
  void sendPinEntryResult(const std::string& p) override { calls.push_back("sendPinEntryResult " + p); }
  void cancelPinEntry() override { calls.push_back("cancelPinEntry"); }
  void testCommandFormat() override { calls.push_back("testCommandFormat"); }
  // Records the number of entries in the caller's dictionary, then each TLV group as key=hex.
  // Groups appear in the dictionary's iteration order, which the expected strings depend on, and
  // each group value must hold bytes because it is dereferenced without a check.
  void startEmvWithData(const platform::Dictionary& data, const platform::Dictionary& groups) override {
    std::string line = "startEmvWithData:tlvDataDict: " + std::to_string(data.size());
    for (const auto& [key, value] : groups) line += " " + key + "=" + platform::toHex(*value.bytesValue());
    calls.push_back(line);
  }
  void startPinEntry(const platform::Bytes& payload) override { calls.push_back("startPinEntry " + platform::toHex(payload)); }
};

// The classes under test are reached through shared instances that outlive a single test, so mode,
// state, delegate and legacy binding would carry over from one test to the next. SetUp and
// TearDown bracket each test to bring them back to a known start, and the tests then drive the
// link by setting modes and fake channel flags directly.
class ConnectionTest : public ::testing::Test {
 protected:
  // The simulation comes first so that whatever the preparation schedules runs on virtual time.
  // The recorder is cleared last, so callbacks raised while preparing the controller do not show
  // up in a test's expected list.
  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(3);
    ZazEvezov3_BluetoothController::resetForTesting();
    zaz_test::prepareController(&channel, &recorder);
    recorder.clear();
  }
  // The recorder and the channel are members of the fixture while the controllers are shared, so
  // the legacy binding and the delegate are dropped before the fixture goes. The simulation is
  // destroyed last because the resets before it may still use its clock.
  void TearDown() override {
    drennik::ZazEvezov3_LegacyControllerPort::shared().unbind();
    ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
    ZazEvezov3_BluetoothController::resetForTesting();
    ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    ZazEvezov3_MainController::resetForTesting(&channel);
    sim.reset();
  }
  static ZazEvezov3_ConnectionManagement& cm() { return ZazEvezov3_ConnectionManagement::shared(); }
  static ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }
  static ZazEvezov3_CommModeController& modes() { return ZazEvezov3_CommModeController::sharedController(); }
  // Callback names in the order they were reported. An event without a name yields an empty string
  // instead of being skipped, so it still breaks an exact comparison.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) out.push_back(platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or(""));
    return out;
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  zaz_test::LinkChannel channel;
  zaz_test::Recorder recorder;
  std::shared_ptr<zaz_test::FakePeripheral> peripheral = std::make_shared<zaz_test::FakePeripheral>();
};

TEST_F(ConnectionTest, ChannelEventsByMode) {
  struct Case {
    // The code is what the channel passes to onEvent; the mode is the one in force when it
    // arrives, and the same code can give different results by mode.
    int code;
    int mode;
    std::vector<std::string> expected;  // callbacks, errors as "type: message"
    int modeAfter;
  };
  // Codes 1, 2 and 11 report a failed audio start and drop mode 1 to 0, yet code 1 in mode 3 and
  // code 11 in mode 4 report nothing and leave the mode alone: an audio failure must not tear down
  // another link. Codes 12 to 14 are reported as communication errors and keep the mode. Codes 3,
  // 4 and 15 are silent in mode 1.
  const Case cases[] = {
      {0, 0, {}, 0},
      {0, 1, {"PS_onAudioNoDeviceDetected:"}, 1},
      {1, 1, {"68: ErrorType_AudioFailToStart: Initialization fail"}, 0},
      {2, 1, {"68: ErrorType_AudioFailToStart: Err_FTS_1"}, 0},
      {3, 1, {}, 1},
      {4, 1, {}, 1},
      {5, 1, {"PS_onAudioInterrupted:"}, 1},
      {6, 1, {"59: ErrorType_AudioNotYetStarted: Err_FTS_2"}, 1},
      {7, 0, {"59: ErrorType_AudioNotYetStarted: Err_FTS_3"}, 0},
      {10, 1, {"62: ErrorType_Unknown: Err_UKN_4"}, 1},
      {11, 1, {"82: ErrorType_AudioFailToStart_OtherAudioIsPlaying"}, 0},
      {1, 3, {}, 3},
      {11, 4, {}, 4},
      {12, 3, {"60: ErrorType_CommError: CRC"}, 3},
      {13, 4, {"60: ErrorType_CommError: Command format error 1."}, 4},
      {14, 1, {"60: ErrorType_CommError: Command format error 2."}, 1},
      {15, 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.code) + " in mode " + std::to_string(c.mode));
    recorder.clear();
    modes().setCommMode("test", c.mode);
    ctl().onEvent(c.code);
    // Gives callbacks that are delivered later on virtual time the chance to arrive before the
    // events are read. For the rows that expect nothing, this also shows that nothing turns up
    // late.
    sim->runFor(1s);
    std::vector<std::string> seen;
    for (const auto& e : recorder.events()) {
      const std::string name = platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name == "PS_onError:") {
        // Errors are flattened to "type: message", for example enum value 60 with the text
        // "ErrorType_CommError: CRC" becomes "60: ErrorType_CommError: CRC". A missing type shows
        // as -1 and so cannot match a row.
        seen.push_back(std::to_string(platform::integerFor(e, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)) + ": " +
                       platform::stringFor(e, "kZazEvezov3_Wrapper_StringData1").value_or(""));
      } else {
        seen.push_back(name);
      }
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(modes().getCommMode(), c.modeAfter);
  }
}

TEST_F(ConnectionTest, StartUpInitAndBluetoothByAudioPayloads) {
  cm().enableBluetoothByAudio();
  ASSERT_EQ(channel.sentPayloads.size(), 1u);
  const Bytes& sent = channel.sentPayloads.back();
  // One TLV item: the three-byte tag DF8218, length 01, value 01. It is searched for inside the
  // payload, so the test does not fix which bytes stand before or after it.
  const Bytes item{0xDF, 0x82, 0x18, 0x01, 0x01};
  EXPECT_NE(std::search(sent.begin(), sent.end(), item.begin(), item.end()), sent.end());

  // The enable command is ended by hand, with timers stopped and the state put back to idle, so
  // that the start-up command is not held up by a command still in progress.
  ctl().stopTimerInAllThread();
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  cm().sendStartUpCommand();
  ASSERT_EQ(channel.sentPayloads.size(), 2u);
  // The frame is compared byte for byte. UsbLinkUpByKindOfReader expects the same ten bytes for a
  // PP1 reader, so a change to the start-up frame has to be made in both tests.
  EXPECT_EQ(channel.sentPayloads.back(), (Bytes{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE}));
  // The init payload is read from its builder here, without sending it. The same eight bytes
  // appear as fullInit in UsbInitCommandDependsOnTheKindOfReader, where they are seen on the
  // channel.
  EXPECT_EQ(ctl().getInit0x50Data(false), (Bytes{0x10, 0x03, 0xE8, 0xDF, 0x85, 0x2C, 0x01, 0x00}));
  // Until the start-up is answered, nothing else may go.
  cm().disableBluetoothByAudio();
  // The whole list is compared, and the recorder was last cleared in SetUp, so this also shows
  // that the enable and start-up commands before it raised no error.
  EXPECT_EQ(recorder.errors(),
            (std::vector<std::string>{"59: ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed."}));
}

// A Bluetooth LE link lost (or hung up) after its start-up was answered, while the init that follows it waits: the
// start-up ends with the link, so the next link's commands (the jack's) are not refused as that start-up's.
TEST_F(ConnectionTest, AStartUpWaitingForItsInitEndsWithItsLink) {
  const std::string notThrough = "59: ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed.";
  // Looks for the one refusal text among the errors recorded so far instead of comparing the list,
  // so other errors do not disturb the check in either direction.
  const auto refusedAsStartUp = [&] {
    const auto errors = recorder.errors();
    return std::find(errors.begin(), errors.end(), notThrough) != errors.end();
  };
  ctl().stopTimerInAllThread();
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  // The reader answered the start-up and its init went out: nothing else may go until the init is answered.
  ctl().setInit0x50Or0x5001Flag(true, "test");
  // Disabling Bluetooth by audio serves as the probe, as any command that the start-up check holds
  // back would. Being refused here proves the flag is in force before the link is dropped; without
  // this the final check could pass for no reason.
  cm().disableBluetoothByAudio();
  EXPECT_TRUE(refusedAsStartUp());

  modes().setCommMode("test", ZazEvezov3_CommModeController::kMode_BTv4);
  ctl().PS_onBTv4Disconnected(cm().ofThisConnection(), true, "test");
  // Lets work that the disconnect postponed finish before the next link comes up, so it cannot
  // land in the middle of the audio part.
  sim->runFor(2s);
  // The jack's link comes up.
  modes().setCommMode("test", ZazEvezov3_CommModeController::kMode_Audio);
  // Needed because the helper scans every recorded error: the refusal from the first half would
  // still be found and would fail the last check.
  recorder.clear();
  // With timers stopped and the state idle, a refusal of the next command with that text would
  // point to the start-up flag left over from the lost link, not to a command in progress.
  ctl().stopTimerInAllThread();
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  cm().disableBluetoothByAudio();
  EXPECT_FALSE(refusedAsStartUp()) << ::testing::PrintToString(recorder.errors());
}

TEST_F(ConnectionTest, AudioStartsFromNoLinkAndIsRefusedWhileLeConnects) {
  modes().setCommMode("test", 0);
  ctl().updateControllerState("test", 0);
  // The mode stays 0 here, so the refusal comes from the connecting flag alone. Audio must be
  // turned down before the channel is touched and before the mode changes, which the three checks
  // after the call cover.
  ZazEvezov3_BluetoothController::sharedController().updateIsConnectingBTv4Device(true, "test");
  EXPECT_FALSE(cm().startAudio());
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"74: ErrorType_InvalidFunctionInBTMode"}));
  EXPECT_EQ(modes().getCommMode(), 0);
  EXPECT_FALSE(channel.called("CH3_startAudio"));

  ZazEvezov3_BluetoothController::sharedController().updateIsConnectingBTv4Device(false, "test");
  EXPECT_TRUE(cm().startAudio());
  EXPECT_EQ(modes().getCommMode(), 1);
  EXPECT_EQ(ctl().getZazEvezovState(), 1);
  cm().stopAudio();
  EXPECT_EQ(modes().getCommMode(), 0);
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
  EXPECT_TRUE(channel.called("CH3_stopAudio"));

  // The channel now refuses to start audio. Both the mode and the state have to end at 0, as they
  // were before the call; staying at 1 would claim an audio link that does not exist.
  channel.audioStarts = false;
  EXPECT_FALSE(cm().startAudio());
  EXPECT_EQ(modes().getCommMode(), 0);
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
}

TEST_F(ConnectionTest, AudioIsRefusedWithNothingInTheJackAndLeavesTheLinkInUse) {
  modes().setCommMode("test", 0);
  ctl().updateControllerState("test", 0);
  // With nothing in the jack the call fails before CH3_startAudio is reached, and mode and state
  // keep their values. The second half repeats the call with only this flag changed, which ties
  // the refusal to the jack.
  channel.readerInJack = false;
  EXPECT_FALSE(cm().startAudio());
  EXPECT_EQ(modes().getCommMode(), 0);
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
  EXPECT_FALSE(channel.called("CH3_startAudio"));

  channel.readerInJack = true;
  EXPECT_TRUE(cm().startAudio());
  EXPECT_EQ(modes().getCommMode(), 1);
}

TEST_F(ConnectionTest, UserDisconnectWithAndWithoutTheForceDisconnectCommand) {
  // Linked: the reader is told, and the link goes 0.6 s later.
  channel.bt4Connected = true;
  modes().setCommMode("test", 3);
  cm().disconnectBT();
  EXPECT_FALSE(channel.called("disconnectBT4_CH"));
  // The count is taken before time moves, so the command to the reader must go out within the call
  // itself, ahead of the delayed drop of the link.
  const size_t sentBefore = channel.sentPayloads.size();
  EXPECT_GE(sentBefore, 1u);
  // The two runs bracket the 0.6 s delay: at 500 ms the link must still be up so the command can
  // reach the reader, and at 700 ms it must be gone. Changing the delay to a value outside that
  // window breaks one of the two checks.
  sim->runFor(500ms);
  EXPECT_FALSE(channel.called("disconnectBT4_CH"));
  sim->runFor(200ms);
  EXPECT_TRUE(channel.called("disconnectBT4_CH"));
  EXPECT_EQ(ctl().getZazEvezovState(), 0);

  // Not linked (a connect under way): no command, dropped at once.
  channel.calls.clear();
  // Both records are emptied because the first half left a disconnect call and a payload in them;
  // the checks below would otherwise see those instead of what this call does.
  channel.sentPayloads.clear();
  modes().setCommMode("test", 3);
  cm().disconnectBT4_ZazEvezov();
  EXPECT_TRUE(channel.called("disconnectBT4_CH"));
  EXPECT_TRUE(channel.sentPayloads.empty());

  // No link at all: only the disconnected result.
  recorder.clear();
  modes().setCommMode("test", 0);
  cm().disconnectBT();
  // Running on for two seconds catches a second or late callback as well, since the list must hold
  // exactly one name.
  sim->runFor(2s);
  EXPECT_EQ(names(), (std::vector<std::string>{"PS_onBTDisconnected:isReset:callFrom:"}));
}

TEST_F(ConnectionTest, LeLinkUpSendsStartUpAndConnectTimeoutResetsTheLink) {
  modes().setCommMode("test", 0);
  ZazEvezov3_BluetoothController::sharedController().connectBTv4(peripheral, 10);
  // The mode changes as soon as the connect is requested, before the link is up. This is why the
  // timeout further down has a mode to reset.
  EXPECT_EQ(modes().getCommMode(), 3);
  channel.bt4Connected = true;
  // The link-up is reported by hand after setting the fake's connected flag. Only the first byte
  // of what follows is checked, 0x55, which opens the start-up frame; the full frame is compared
  // in StartUpInitAndBluetoothByAudioPayloads.
  cm().onBTv4DeviceConnected();
  ASSERT_FALSE(channel.sentPayloads.empty());
  EXPECT_EQ(channel.sentPayloads.back().front(), 0x55);
  EXPECT_EQ(ctl().getZazEvezovState(), 2);

  channel.bt4Connected = false;
  recorder.clear();
  // The timeout handler is called directly, so the 10 passed to connectBTv4 plays no part and no
  // time has to run. It must leave mode and state at 0 and report one callback, with no error
  // beside it.
  cm().onBTControllerBTv4ConnectTimeout();
  EXPECT_EQ(modes().getCommMode(), 0);
  EXPECT_EQ(ctl().getZazEvezovState(), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"PS_onBTv4ConnectTimeout:"}));
  // Calling for USB here does not connect; it ends in error 61 with its own text. Only the last
  // error is compared.
  cm().connectUsb();
  EXPECT_EQ(recorder.errors().back(), "61: This function is for OS X/macOS platform only.");
}

TEST_F(ConnectionTest, SwitchBindsTheLegacyControllersAndComesBack) {
  auto zod = std::make_shared<RecordingLegacy>();
  auto dadi = std::make_shared<RecordingLegacy>();
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(zod, dadi);
  cm().switchAPITo_ZodEzire0();
  EXPECT_EQ(cm().currApiCore(), "ZodEzire0");
  // The delegate has to be attached before the setting is updated. The setting tells the links
  // apart: 0 for the first generation, and for the third 2 over BTv2 and 3 over BTv4.
  EXPECT_EQ(zod->calls, (std::vector<std::string>{"setDelegate ZodEzire", "updateControllerDelegateSetting 0"}));
  cm().switchAPITo_ZazEvezov3_PPOldProtocl_BTv2();
  EXPECT_EQ(cm().currApiCore(), "DadiDar0");
  EXPECT_EQ(dadi->calls, (std::vector<std::string>{"setDelegate DadiDar", "clearCurrDeviceInfoDictionary",
                                                   "updateControllerDelegateSetting 2"}));
  dadi->calls.clear();
  // Over BTv4 the legacy controller keeps its device info: clearCurrDeviceInfoDictionary, seen in
  // the BTv2 switch, must not appear here.
  cm().switchAPITo_ZazEvezov3_PPOldProtocl_BTv4(true, "test");
  EXPECT_EQ(dadi->calls, (std::vector<std::string>{"setDelegate DadiDar", "updateControllerDelegateSetting 3"}));
  cm().switchAPITo_ZazEvezov();
  EXPECT_EQ(cm().currApiCore(), "ZazEvezov");
}

TEST_F(ConnectionTest, RecoveryRecordAndVersionComparison) {
  EXPECT_FALSE(cm().BTConnectionRecovery_GetIsEnabled());
  cm().BTConnectionRecovery_SetIsEnabled(true);
  EXPECT_TRUE(cm().BTConnectionRecovery_GetIsEnabled());
  cm().BTConnectionRecovery_IncrementReconnectCount();
  cm().BTConnectionRecovery_IncrementReconnectCount();
  // Two increments give 2, and the reset below returns the count to 0. The enabled switch is a
  // separate value.
  EXPECT_EQ(cm().BTConnectionRecovery_GetReconnectCount(), 2);
  cm().BTConnectionRecovery_ResetReconnectCount();
  EXPECT_EQ(cm().BTConnectionRecovery_GetReconnectCount(), 0);

  struct Case {
    const char* system;
    const char* version;
    bool atLeast;
  };
  // Versions compare part by part as numbers. "12.10" is above "12.9" because 10 is greater than
  // 9, where a text comparison would say the opposite. A part that is absent counts as 0, so "13"
  // and "13.0" are equal, and equality counts as at least.
  const Case cases[] = {{"12.10", "12.9", true}, {"12.9", "12.10", false}, {"13", "13.0", true},
                        {"13.0.1", "13", true}, {"9.3", "10", false},     {"17.2", "17.2", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZazEvezov3_ConnectionManagement::isVersionLargerOrEqual(c.system, c.version), c.atLeast)
        << c.system << " vs " << c.version;
  }
}

TEST_F(ConnectionTest, OldFirmwareFrameSwitchesAndReplaysTheDeferredCommand) {
  auto zod = std::make_shared<RecordingLegacy>();
  auto dadi = std::make_shared<RecordingLegacy>();
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(zod, dadi);
  auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();

  // Bluetooth LE after the init command, with a command waiting for it.
  scratch.currDeviceInfoDictionary.erase("kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  // Plants the name of a command that was put off until the init finished. After the switch it is
  // replayed and must show up at the legacy controller as getDeviceInfo, after the delegate and
  // the setting.
  scratch.currDeviceInfoDictionary["kZazEvezov3_Wrapper_FunctionName"] = "getDeviceInfo_Internal:";
  modes().setCommMode("test", 3);
  EXPECT_TRUE(cm().onOldFirmwareFrame({}, true));
  EXPECT_EQ(cm().currApiCore(), "DadiDar0");
  sim->runFor(1s);  // the deferred command is replayed, to the legacy controller
  EXPECT_EQ(ctl().getApiCoreFormat(), 3);
  EXPECT_EQ(dadi->calls, (std::vector<std::string>{"setDelegate DadiDar", "updateControllerDelegateSetting 3",
                                                   "getDeviceInfo"}));

  // A Bluetooth start-up sequence: the old reader's start-up answer reports the link.
  dadi->calls.clear();
  recorder.clear();
  channel.bt4Connected = true;
  channel.connectedPeripheral = peripheral;
  // The raised flag makes this frame count as the answer to a start-up. The frame must then clear
  // the flag and report the link, instead of replaying a command as in the case before.
  ctl().setInit0x50Or0x5001Flag(true, "test");
  EXPECT_TRUE(cm().onOldFirmwareFrame({{"wholeReceivedData", Bytes{0x01, 0xAA, 0xF1, 0x50, 0xF1}}}, true));
  EXPECT_FALSE(ctl().getInit0x50Or0x5001Flag("test"));
  EXPECT_EQ(names(), (std::vector<std::string>{"PS_onBTv4Connected:"}));
  // The peripheral reported to the delegate has to be wrapped in a ZazEvezov3_PeripheralObject,
  // not passed on in some other form.
  const auto connected = recorder.named("PS_onBTv4Connected:");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_TRUE(platform::lookup(connected[0], "kZazEvezov3_Wrapper_NSObject")
                  ->isKindOfClass<drennik::ZazEvezov3_PeripheralObject>());

  // Audio: the first generation. An amount kept while the reader was unknown goes to it after the switch.
  modes().setCommMode("test", 1);
  // A preset amount waits here while the kind of reader is not yet known. The exponent is part of
  // it, so the first generation must receive "setAmount with exponent", and only after its
  // delegate and setting are in place.
  scratch.amountDataDict["kZazEvezov3_AmountDataDict_PresetAmountDict"] =
      platform::Dictionary{{"amount", "12.50"}, {"transactionType", 107}, {"currencyCode", "840"}, {"currencyExponent", 2}};
  EXPECT_TRUE(cm().onOldFirmwareFrame({}, true));
  sim->runFor(1s);
  EXPECT_EQ(ctl().getApiCoreFormat(), 1);
  EXPECT_EQ(zod->calls, (std::vector<std::string>{"setDelegate ZodEzire", "updateControllerDelegateSetting 0",
                                                  "setAmount with exponent"}));

  // No link: no switch, the frame goes on.
  modes().setCommMode("test", 0);
  // The return value tells the caller whether the frame was consumed. Without a link there is
  // nothing to switch, so it is false and the caller goes on with the frame.
  EXPECT_FALSE(cm().onOldFirmwareFrame({}, false));

  // Disconnection brings the current protocol back.
  cm().onUsbDisconnected();
  EXPECT_EQ(cm().currApiCore(), "ZazEvezov");
}

TEST_F(ConnectionTest, ConnectBySerialNumberMatchAndMismatch) {
  auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
  channel.bt4Connected = true;
  channel.connectedPeripheral = peripheral;
  modes().setCommMode("test", 3);
  // Mode and link are already set, so the false result comes from the empty serial number alone: a
  // device info reply outside a serial-number connect is left for its normal handling.
  EXPECT_FALSE(cm().handleDeviceInfoForSerialNumber({}));  // not connecting by serial number

  // The wanted number is in lower case while the reader's is in upper case, so the comparison has
  // to ignore case. The reader's value arrives as the hex of its characters: "ABC123" comes as
  // 414243313233. After a match the kept number must be empty, or the next device info would be
  // taken for a serial-number check again.
  scratch.SubAction_connectBT_deviceSerialNumber = "abc123";
  EXPECT_TRUE(cm().handleDeviceInfoForSerialNumber({{"DF834F", platform::toHex(Bytes{'A', 'B', 'C', '1', '2', '3'})}}));
  EXPECT_EQ(names(), (std::vector<std::string>{"PS_onBTConnected:callFrom:"}));
  EXPECT_TRUE(scratch.SubAction_connectBT_deviceSerialNumber.empty());

  recorder.clear();
  scratch.SubAction_connectBT_deviceSerialNumber = "XYZ999";
  // A mismatch also returns true, since the reply was dealt with. It reports error 71 and drops
  // the link, and the run below leaves time for a delayed disconnect.
  EXPECT_TRUE(cm().handleDeviceInfoForSerialNumber({{"DF834F", platform::toHex(Bytes{'A', 'B', 'C'})}}));
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"71: Device serial number not match"}));
  sim->runFor(1s);
  EXPECT_TRUE(channel.called("disconnectBT4_CH"));

  // After a start-up, a serial-number connect asks the reader for its numbers instead of reporting the link.
  scratch.SubAction_connectBT_deviceSerialNumber = "XYZ999";
  scratch.setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
  channel.bt4Connected = true;
  modes().setCommMode("test", 3);
  // Ends whatever the disconnect above left in progress, so that the request sent by
  // onInitCompletedAfterStartUp is the only payload counted.
  ctl().stopTimerInAllThread();
  ctl().updateControllerState("test", 1);
  channel.sentPayloads.clear();
  recorder.clear();
  cm().onInitCompletedAfterStartUp("XYZ999");
  ASSERT_EQ(channel.sentPayloads.size(), 1u);
  // The request must name the tags DF826E and DF834F next to each other in this order. DF834F is
  // the one whose value handleDeviceInfoForSerialNumber compares, so leaving it out would leave
  // nothing to match.
  const Bytes dol = platform::fromHex("DF826EDF834F").value_or(Bytes{});
  EXPECT_NE(std::search(channel.sentPayloads[0].begin(), channel.sentPayloads[0].end(), dol.begin(), dol.end()),
            channel.sentPayloads[0].end());
  EXPECT_TRUE(names().empty());
  // With no serial number asked for there is nothing to verify, so the link is reported at once.
  cm().onInitCompletedAfterStartUp("");
  // The mismatch's disconnect left the combined reporting on.
  EXPECT_EQ(names(), (std::vector<std::string>{"PS_onBTConnected:callFrom:"}));
}

TEST_F(ConnectionTest, TransactionCommandsGoToTheLegacyControllerOfTheGeneration) {
  auto zod = std::make_shared<RecordingLegacy>();
  auto dadi = std::make_shared<RecordingLegacy>();
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(zod, dadi);
  auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
  // Runs the same series of commands against one generation, chosen by the product ID alone. Both
  // runs use identical calls, so differences between the two recorded lists come from the routing.
  const auto run = [&](const char* product) {
    scratch.setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", product);
    ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
    EXPECT_TRUE(ctl().setAmount(
        {{"amount", "1.00"}, {"currencyCode", "840"}, {"currencyExponent", 2}, {"transactionType", 0}}));
    ctl().cancelCheckCard();
    // The controller is given no settings, yet the legacy interface takes a reference, so it has
    // to hand over some dictionary in place of the null.
    ctl().checkCard(nullptr);
    ctl().selectApplication(2);
    ctl().sendTerminalTime("231209153000");
    ctl().startEmv(1);
    ctl().sendPinEntryResult("1234");
    ctl().cancelPinEntry();
    ctl().sendFinalConfirmResult(true);
    ctl().sendServerConnectivity(1);
    ctl().sendOnlineProcessResult(std::string("8A023030"));
  };
  run("ProductID_OldFW_ZodEzire");
  EXPECT_EQ(zod->calls, (std::vector<std::string>{"setAmount with exponent", "cancelCheckCard", "checkCard",
                                                  "selectApplication 2", "sendTerminalTime 231209153000",
                                                  "startEmv 1", "sendPinEntryResult 1234", "cancelPinEntry",
                                                  "sendFinalConfirmResult yes", "sendServerConnectivity yes",
                                                  "sendOnlineProcessResult 8A023030"}));
  // Drops what the first run recorded, so the error list below belongs to the third generation
  // only.
  recorder.clear();
  run("ProductID_OldFW_DadiDar");
  // The third generation takes no exponent, has no terminal time and no PIN text from the host.
  EXPECT_EQ(dadi->calls, (std::vector<std::string>{"setAmount", "cancelCheckCard", "checkCard", "selectApplication 2",
                                                   "startEmvWithData:tlvDataDict: 1", "cancelPinEntry", "sendFinalConfirmResult yes",
                                                   "sendServerConnectivity yes", "sendOnlineProcessResult 8A023030"}));
  EXPECT_EQ(recorder.errors(),
            (std::vector<std::string>{"61: ErrorType_CommandNotAvailable: DadiDar do not support this command."}));
  // Covers both runs: with a legacy reader none of these commands may go out on the current
  // protocol's channel as well.
  EXPECT_TRUE(channel.sentPayloads.empty());
  dadi->calls.clear();
  // The product ID of the second run is still in force, so the command goes to the third
  // generation's controller.
  ctl().testCommandFormat();
  EXPECT_EQ(dadi->calls, (std::vector<std::string>{"testCommandFormat"}));
}

}  // namespace

namespace {

// A USB removal while the init command is out is the reader re-enumerating; any other removal is a disconnect.
TEST_F(ConnectionTest, UsbRemovalIsIgnoredOnlyWhileInitIsUnderWay) {
  modes().setCommMode("test", ZazEvezov3_CommModeController::kMode_USB);
  ctl().init0x50(false, "test");
  // Makes sure the init really is the command in progress; otherwise the removal below would be
  // tested in the wrong situation.
  ASSERT_EQ(ctl().currentSentCommandName(), static_cast<uint64_t>(ZazEvezov3_ConnectionManagement::kCmd_UsbInit));
  cm().onUsbRemoval();
  EXPECT_TRUE(recorder.named("PS_onUsbDisconnected:").empty());

  // Ends the init. The same removal now counts as a disconnect, is reported once and leaves the
  // mode unknown.
  ctl().ResetTimerAndResetTempData();
  cm().onUsbRemoval();
  EXPECT_EQ(recorder.named("PS_onUsbDisconnected:").size(), 1u);
  EXPECT_TRUE(modes().isUnknownMode());
}

// A USB reader on the legacy firmware (PP1) takes the ordinary init "50" with the full payload; any other USB
// reader takes "D000", whose payload is the session form or nothing.
TEST_F(ConnectionTest, UsbInitCommandDependsOnTheKindOfReader) {
  struct Case {
    bool pp1;
    bool isInitSession;
    int command;
    Bytes payload;
  };
  const Bytes fullInit{0x10, 0x03, 0xE8, 0xDF, 0x85, 0x2C, 0x01, 0x00};
  const Case cases[] = {
      {true, false, ZazEvezov3_ConnectionManagement::kCmd_Init, fullInit},
      {true, true, ZazEvezov3_ConnectionManagement::kCmd_Init, fullInit},
      {false, false, ZazEvezov3_ConnectionManagement::kCmd_UsbInit, {}},
      {false, true, ZazEvezov3_ConnectionManagement::kCmd_UsbInit, {}},  // no vendor token: the session form is empty
  };
  // Each row first ends the previous row's command and empties the channel, because the command in
  // progress and the payload count would otherwise carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pp1 ? "PP1" : "other") + (c.isInitSession ? " session" : ""));
    ctl().ResetTimerAndResetTempData();
    channel.sentPayloads.clear();
    channel.usbPP1 = c.pp1;
    modes().setCommMode("test", ZazEvezov3_CommModeController::kMode_USB);
    ctl().init0x50(false, "test", c.isInitSession);
    EXPECT_EQ(ctl().currentSentCommandName(), static_cast<uint64_t>(c.command));
    // The count tells an empty payload that was sent from nothing being sent at all, which matters
    // for the two "D000" rows.
    ASSERT_EQ(channel.sentPayloads.size(), 1u);
    EXPECT_EQ(channel.sentPayloads.back(), c.payload);
  }
}

// Link-up: a PP1 reader is greeted with the start-up command first, any other USB reader with "D000" at once.
TEST_F(ConnectionTest, UsbLinkUpByKindOfReader) {
  for (const bool pp1 : {true, false}) {
    SCOPED_TRACE(pp1 ? "PP1" : "other");
    ctl().ResetTimerAndResetTempData();
    // Starts each round from the state of a link that is not up yet, as the previous round leaves
    // a command waiting.
    ctl().updateControllerState("test", ZazEvezov3_MainController::kState_CommLinkUninitialized);
    channel.sentPayloads.clear();
    channel.usbPP1 = pp1;
    modes().setCommMode("test", ZazEvezov3_CommModeController::kMode_USB);
    cm().onUsbConnected();
    ASSERT_EQ(channel.sentPayloads.size(), 1u);
    if (pp1) {
      EXPECT_EQ(ctl().currentSentCommandName(), static_cast<uint64_t>(ZazEvezov3_ConnectionManagement::kCmd_StartUp));
      EXPECT_EQ(channel.sentPayloads.back(), (Bytes{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE}));
      EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
      // The start-up answered, the init that follows is the ordinary one.
      ctl().ResetTimerAndResetTempData();
      ctl().init0x50(false, "init0x50 1");
      EXPECT_EQ(ctl().currentSentCommandName(), static_cast<uint64_t>(ZazEvezov3_ConnectionManagement::kCmd_Init));
    } else {
      EXPECT_EQ(ctl().currentSentCommandName(), static_cast<uint64_t>(ZazEvezov3_ConnectionManagement::kCmd_UsbInit));
      // The second kind of reader gets no 0x55 frame first: its only payload is the empty one of
      // "D000".
      EXPECT_TRUE(channel.sentPayloads.back().empty());
    }
  }
}

// The third generation builds its own commands: start EMV hands over the caller's dictionary with the TLV groups,
// start PIN entry the built payload; nothing goes on the current protocol's wire.
TEST_F(ConnectionTest, ThirdGenerationStartEmvAndPinEntryGetTheBuiltTlv) {
  auto dadi = std::make_shared<RecordingLegacy>();
  // Only the third generation is bound, so a command routed to the first one would not be recorded
  // here.
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(nullptr, dadi);
  drennik::ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
      "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "ProductID_OldFW_DadiDar");
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  // The caller's five entries are handed over whole, hence the 5. Beside them come the built
  // groups: voidType 1 gives DF8234 01 01, authCode "123456" is packed two digits to a byte as
  // DF8235 03 123456, and the date "1231" gives DF826D 02 1231. Card scheme 2 is expected as value
  // 03 under DF8318, in a group of its own.
  ctl().startEmvWithData({{"voidType", 1}, {"authCode", "123456"}, {"transactionDate", "1231"}, {"cardScheme", 2},
                          {"emvOption", 38}});
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  // The card number goes out as characters, unlike the packed authCode above: "4761" becomes DF03,
  // length 04, then 34 37 36 31.
  const platform::Dictionary pin{{"pan", "4761"}};
  ctl().startPinEntry(&pin);
  EXPECT_EQ(dadi->calls,
            (std::vector<std::string>{"startEmvWithData:tlvDataDict: 5 cardSchemeData=DF83180103 "
                                      "voidOrRefundTlvData=DF82340101DF823503123456DF826D021231",
                                      "startPinEntry DF030434373631"}));
  EXPECT_TRUE(channel.sentPayloads.empty());
  EXPECT_TRUE(recorder.errors().empty());
}

}  // namespace
