// Connecting through the Bluetooth controller over the simulated radio to the simulated HALVEK reader, on
// virtual time: the reader answers the start-up probe and the init command with its own bytes.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_GenericBTv4Controller.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_BluetoothController;
using drennik::ZazEvezov3_ConnectionManagement;
using drennik::ZazEvezov3_MainController;
using halvek_sim::ReaderLink;
using platform::Bytes;
using platform::Dictionary;

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// The reader on the radio, not yet connected, and the controller with its link side installed.
class LinkWorld {
 public:
  explicit LinkWorld(const halvek_sim::ReaderBleOptions& options = {}) {
    reader.attachBle(w.radio, options);
    channel_test::ChannelWorld::channel().setHVProjectCode(13);
    reader.setScript([this](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      const ReaderLink link = command.link;
      for (const Bytes& frame : responder.respondToFrame(command.frame)) {
        platform::RunLoop::main().postAfter(20ms, [this, link, frame] { reader.sendRaw(link, frame); });
      }
      return std::nullopt;
    });
    zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &recorder);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    ZazEvezov3_BluetoothController::resetForTesting();
    ZazEvezov3_ConnectionManagement::shared().install();
  }
  ~LinkWorld() {
    ctl().setDelegate(nullptr);
    ctl().cancelAllCallbackSelector();
    ctl().stopTimerInAllThread();
  }
  // How many start-up probes the reader took.
  std::size_t startUpProbes() const {
    std::size_t n = 0;
    for (const auto& c : reader.commands()) n += c.isStartUpProbe ? 1 : 0;
    return n;
  }

  std::string uuid() const { return reader.blePeripheral()->identifier().UUIDString(); }
  // The reader as the phone's central sees it.
  drennik::ZazEvezov3_ChannelPort::PeripheralPtr peripheral() const {
    auto found = drennik::CH3_BT4_Discovery::sharedInstance().retrievePeripheralsWithUUID(uuid());
    return found && !found->empty() ? found->front() : nullptr;
  }
  bool reported(const std::string& selector, platform::Duration limit = 15s) {
    return w.runUntil([&] { return !recorder.named(selector).empty(); }, limit);
  }
  // Seconds from `start` until the handler is first reported (negative when it never is).
  double secondsUntil(const std::string& selector, platform::TimePoint start, platform::Duration limit = 15s) {
    if (!reported(selector, limit)) return -1;
    return platform::toSeconds(platform::now() - start);
  }

  channel_test::ChannelWorld w;
  halvek_sim::SimHalvekReader reader;
  halvek_sim::ZazEvezovReaderResponder responder;
  zaz_test::Recorder recorder;
};

bool initRequested(const LinkWorld& lw, const std::string& payloadHex) {
  for (const auto& r : lw.responder.received()) {
    if (r.commandId == "50" && r.crcOk && platform::toHex(r.data) == payloadHex) return true;
  }
  return false;
}

TEST(ZazEvezovLinkE2E, ConnectByKnownUuidRunsStartUpAndInitThenReportsConnected) {
  LinkWorld lw;
  // The radio knows the reader from an earlier session: its identifier retrieves it at once.
  const std::string uuid = lw.reader.blePeripheral()->identifier().UUIDString();
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(uuid), 3);
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.named("PS_onBTv4Connected:").empty(); }, 15s));
  EXPECT_EQ(lw.startUpProbes(), 1u);
  EXPECT_TRUE(initRequested(lw, "1003E8DF852C0100"));
  EXPECT_TRUE(lw.recorder.errors().empty());
  EXPECT_FALSE(ZazEvezov3_BluetoothController::sharedController().isConnectingBTv4Device());
}

// An identifier the radio does not know is refused at once (error 70) and leaves nothing connecting: the next
// connect reaches the reader.
TEST(ZazEvezovLinkE2E, UnknownUuidIsRefusedAndTheNextConnectGoesThrough) {
  LinkWorld lw;
  const std::string unknown = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(unknown), 3);
  lw.w.runUntil([] { return false; }, 1s);
  EXPECT_EQ(lw.recorder.errors(), std::vector<std::string>{"70: ErrorType_BTv4FailToStart: Do not found peripheral "
                                                           "with UUID: '" + unknown + "'."});
  EXPECT_FALSE(ZazEvezov3_BluetoothController::sharedController().isConnectingBTv4Device());
  lw.recorder.clear();

  const std::string uuid = lw.reader.blePeripheral()->identifier().UUIDString();
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(uuid), 3);
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.named("PS_onBTv4Connected:").empty(); }, 15s));
  EXPECT_TRUE(lw.recorder.errors().empty());
  EXPECT_EQ(lw.startUpProbes(), 1u);
}

// A second connect while the first is under way is refused (58) and leaves the first to finish on the reader.
TEST(ZazEvezovLinkE2E, ASecondConnectWhileOneIsUnderWayIsRefusedAndTheFirstFinishes) {
  LinkWorld lw;
  const std::string uuid = lw.reader.blePeripheral()->identifier().UUIDString();
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(uuid), 3);
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(uuid), 3);
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.named("PS_onBTv4Connected:").empty(); }, 15s));
  EXPECT_EQ(lw.recorder.errors(),
            std::vector<std::string>{"58: ErrorType_IllegalStateException: Can only connect one BT device."});
  EXPECT_EQ(lw.startUpProbes(), 1u);
  EXPECT_EQ(lw.recorder.named("PS_onBTv4Connected:").size(), 1u);
}

// A user disconnect of a linked reader tells it first (its force-disconnect command reaches the reader), then drops
// the radio link 0.6 s later and reports the disconnection.
TEST(ZazEvezovLinkE2E, UserDisconnectTellsTheReaderThenDropsTheLink) {
  LinkWorld lw;
  const std::string uuid = lw.reader.blePeripheral()->identifier().UUIDString();
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(uuid), 3);
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.named("PS_onBTv4Connected:").empty(); }, 15s));
  lw.w.runUntil([] { return false; }, 1s);
  const size_t before = lw.responder.received().size();

  const platform::TimePoint start = platform::now();
  ZazEvezov3_ConnectionManagement::shared().disconnectBT();
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.w.channel().isConnectedBTv4Device(); }, 5s));
  EXPECT_NEAR(platform::toSeconds(platform::now() - start), 0.6, 0.1);
  const auto received = lw.responder.received();
  ASSERT_GT(received.size(), before);
  EXPECT_TRUE(received[before].crcOk);
  const auto reported = [&] {
    for (const auto& e : lw.recorder.events()) {
      const std::string name = platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name.find("Disconnected") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(lw.w.runUntil(reported, 5s));
  EXPECT_TRUE(lw.recorder.errors().empty());
}

// A reader whose receive characteristic takes no subscription can never answer: the connect fails at once with a
// reason the application can read, the link is dropped, and the reader is never reported as connected.
TEST(ZazEvezovLinkE2E, ReaderRefusingNotificationsFailsTheConnectAndIsDropped) {
  halvek_sim::ReaderBleOptions options;
  options.receiveNotifies = false;
  LinkWorld lw(options);
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), 3);
  ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.errors().empty(); }, 2s));
  EXPECT_EQ(lw.recorder.errors().front(), "70: ErrorType_BTv4FailToStart: Notifications refused.");
  EXPECT_TRUE(lw.w.runUntil([&] { return !lw.reader.blePeripheral()->isConnected(); }, 2s));
  lw.w.runUntil([] { return false; }, 15s);
  EXPECT_TRUE(lw.recorder.named("PS_onBTv4Connected:").empty());
  EXPECT_FALSE(lw.w.channel().isConnectedBTv4Device());
  EXPECT_EQ(lw.startUpProbes(), 0u);
  EXPECT_FALSE(ZazEvezov3_BluetoothController::sharedController().isConnectingBTv4Device());
}

// A reader whose characteristics never come is given up at the characteristic time-out: the connect time-out is
// reported, the radio link is dropped, and the next connect, to a reader that offers them, goes through.
TEST(ZazEvezovLinkE2E, CharacteristicTimeOutDropsTheLinkAndTheNextConnectGoesThrough) {
  halvek_sim::ReaderBleOptions noReceive;
  noReceive.offerReceive = false;
  LinkWorld lw(noReceive);
  const platform::TimePoint start = platform::now();
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), 30);
  // The link comes up within a second, then the characteristic time-out of 5 s runs out.
  EXPECT_NEAR(lw.secondsUntil("PS_onBTv4ConnectTimeout:", start), 5.0, 1.0);
  EXPECT_TRUE(lw.reported("PS_onBTDisconnected:isReset:callFrom:", 2s));
  EXPECT_FALSE(lw.reader.blePeripheral()->isConnected());
  EXPECT_FALSE(ZazEvezov3_BluetoothController::sharedController().isConnectingBTv4Device());

  halvek_sim::SimHalvekReader good;
  halvek_sim::ReaderBleOptions second;
  second.name = "HALVEK READER 2";
  good.attachBle(lw.w.radio, second);
  halvek_sim::ZazEvezovReaderResponder responder;
  good.setScript([&](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
    const ReaderLink link = command.link;
    for (const Bytes& frame : responder.respondToFrame(command.frame)) {
      platform::RunLoop::main().postAfter(20ms, [&good, link, frame] { good.sendRaw(link, frame); });
    }
    return std::nullopt;
  });
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(
      platform::Value(good.blePeripheral()->identifier().UUIDString()), 3);
  // Giving up turned the auto-select reporting on, so the link is reported by the combined callback.
  EXPECT_TRUE(lw.reported("PS_onBTConnected:callFrom:"));
  EXPECT_TRUE(good.blePeripheral()->isConnected());
  EXPECT_TRUE(lw.recorder.errors().empty());
  ZazEvezov3_ConnectionManagement::shared().disconnectBT();
  lw.w.runUntil([&] { return !good.blePeripheral()->isConnected(); }, 5s);
}

// Readers of the alternative service group are looked up without a connect of their own, and the system may name
// the peripheral later. Retrieved later, the connect goes ahead with the time-out first given; never retrieved,
// the wait ends with the connect time-out and leaves nothing connecting, so the next connect reaches the reader.
TEST(ZazEvezovLinkE2E, ConnectByUuidRetrievedLaterOrNever) {
  for (const bool retrieved : {true, false}) {
    SCOPED_TRACE(retrieved ? "retrieved later" : "never retrieved");
    LinkWorld lw;
    auto& bt = ZazEvezov3_BluetoothController::sharedController();
    lw.w.channel().setHVProjectCode(11);
    const platform::TimePoint start = platform::now();
    ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(
        platform::Value(std::string("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")), 7);
    lw.w.runUntil([] { return false; }, 2s);
    EXPECT_TRUE(bt.isConnectingBTv4Device());
    EXPECT_TRUE(lw.recorder.errors().empty());
    lw.w.channel().setHVProjectCode(13);
    if (retrieved) {
      drennik::CH3_BT4_GenericBTv4Controller::sharedInstance().onPeripheralRetrievedByUUID({lw.peripheral()});
      ASSERT_TRUE(lw.reported("PS_onBTv4Connected:"));
      EXPECT_EQ(bt.connectBTv4Timeout(), 7);
      lw.w.runUntil([] { return false; }, 10s);  // the retrieval's time-out was called off
      EXPECT_TRUE(lw.recorder.named("PS_onBTv4ConnectTimeout:").empty());
    } else {
      EXPECT_NEAR(lw.secondsUntil("PS_onBTv4ConnectTimeout:", start), 7.0, 0.1);
      EXPECT_FALSE(bt.isConnectingBTv4Device());
      ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), 5);
      ASSERT_TRUE(lw.reported("PS_onBTv4Connected:"));
    }
    EXPECT_EQ(lw.startUpProbes(), 1u);
    EXPECT_TRUE(initRequested(lw, "1003E8DF852C0100"));
    EXPECT_TRUE(lw.recorder.errors().empty());
  }
}

// A reader out of range never links up: the connect time-out comes after the floor of 5 s, the time-out given above
// it, or 8 s for a connect by peripheral object.
TEST(ZazEvezovLinkE2E, ConnectTimeoutFloors) {
  struct Case {
    const char* name;
    std::optional<int> timeout;  // none: connect by peripheral object
    double expectedSeconds;
  };
  for (const Case& c : {Case{"3 s", 3, 5.0}, Case{"6 s", 6, 6.0}, Case{"peripheral", std::nullopt, 8.0}}) {
    SCOPED_TRACE(c.name);
    LinkWorld lw;
    lw.reader.blePeripheral()->setPresent(false);
    auto peripheral = lw.peripheral();
    ASSERT_NE(peripheral, nullptr);
    const platform::TimePoint start = platform::now();
    if (c.timeout) {
      ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), *c.timeout);
    } else {
      ZazEvezov3_ConnectionManagement::shared().connectBTv4(peripheral);
    }
    EXPECT_NEAR(lw.secondsUntil("PS_onBTv4ConnectTimeout:", start), c.expectedSeconds, 0.1);
    EXPECT_FALSE(ZazEvezov3_BluetoothController::sharedController().isConnectingBTv4Device());
    EXPECT_EQ(ZazEvezov3_ConnectionManagement::shared().getCurrentCommMode(), 0);
    EXPECT_EQ(lw.startUpProbes(), 0u);
  }
}

// A reader that keeps failing the channel layer's filter (code 0) is tried eight more times, 2.1 s apart, then
// given up with "Failed to connect (FIL1).". The radio refuses every attempt; the test reports each failure as the
// channel layer's filter would.
TEST(ZazEvezovLinkE2E, EightReconnectsTwoPointOneSecondsApartThenFilterFailure) {
  LinkWorld lw;
  auto& bt = ZazEvezov3_BluetoothController::sharedController();
  lw.reader.blePeripheral()->failNextConnections(20);
  const auto filterFails = [] { drennik::CH3_BT4_GenericBTv4Controller::sharedInstance().onBTv4Error_Discovery(0, ""); };
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), 5);
  lw.w.runUntil([] { return false; }, 100ms);
  for (int left = 8; left >= 1; --left) {
    SCOPED_TRACE(left);
    filterFails();
    lw.w.runUntil([] { return false; }, 2000ms);
    EXPECT_EQ(bt.connectRetryCountBTv4(), left);  // no attempt before 2.1 s
    lw.w.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(bt.connectRetryCountBTv4(), left - 1);
    EXPECT_TRUE(bt.isConnectingBTv4Device());
  }
  EXPECT_TRUE(lw.recorder.errors().empty());
  filterFails();
  lw.w.runUntil([] { return false; }, 3s);
  EXPECT_EQ(lw.recorder.errors(), std::vector<std::string>{"70: Failed to connect (FIL1)."});
  EXPECT_FALSE(bt.isConnectingBTv4Device());
  EXPECT_EQ(lw.startUpProbes(), 0u);
}

// Auto-select: one scan over the radio and the accessories reports one list, the accessories first; a refused
// connect in that mode is reported as type 71 with "BT" for the technology.
TEST(ZazEvezovLinkE2E, AutoSelectScanMergesTheListsAndRewritesErrors) {
  LinkWorld lw;
  halvek_sim::ReaderAccessoryOptions accessoryOptions;
  accessoryOptions.protocolStrings = {"com.halvek.reader.protocol"};
  halvek_sim::SimHalvekReader classic;
  classic.attachAccessory(accessoryOptions);
  ZazEvezov3_ConnectionManagement::shared().startBTScan({}, 10);
  const auto merged = [&] {
    for (const auto& e : lw.recorder.named("PS_onBTDeviceListRefresh:")) {
      const platform::Value* list = platform::lookup(e, "kZazEvezov3_Wrapper_ArrayData1");
      if (list != nullptr && list->isArray() && list->arrayValue()->size() == 2) return *list->arrayValue();
    }
    return platform::Array{};
  };
  ASSERT_TRUE(lw.w.runUntil([&] { return !merged().empty(); }, 5s));
  EXPECT_FALSE(merged()[0].isNull());
  EXPECT_FALSE(merged()[1].isNull());
  EXPECT_TRUE(ZazEvezov3_BluetoothController::sharedController().isUsingBTAutoSelectMode());

  ZazEvezov3_ConnectionManagement::shared().connectBTWithUUID(
      platform::Value(std::string("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")), 5, "");
  lw.w.runUntil([] { return false; }, 500ms);
  const auto errors = lw.recorder.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("71: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0].find("BTv"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("BT"), std::string::npos) << errors[0];
  ZazEvezov3_ConnectionManagement::shared().stopBTScan();
}

// A Bluetooth classic reader: the link comes up, the reader answers the start-up probe and init, and the
// application hears of the classic link.
TEST(ZazEvezovLinkE2E, ClassicReaderThroughStartUpAndInit) {
  LinkWorld lw;
  halvek_sim::ReaderAccessoryOptions options;
  options.protocolStrings = {"com.halvek.reader.protocol"};
  auto& accessory = lw.reader.attachAccessory(options);
  ZazEvezov3_ConnectionManagement::shared().connectBTv2(accessory.accessory());
  ASSERT_TRUE(lw.reported("PS_onBTv2Connected:"));
  EXPECT_EQ(lw.startUpProbes(), 1u);
  EXPECT_TRUE(initRequested(lw, "1003E8DF852C0100"));
  EXPECT_EQ(ZazEvezov3_ConnectionManagement::shared().getCurrentCommMode(), 2);
  EXPECT_TRUE(lw.recorder.errors().empty());
}

// The audio jack: audio starts with a headset in, and plugging, unplugging and an interruption by the system each
// reach the application.
TEST(ZazEvezovLinkE2E, AudioJackStartPlugUnplugAndInterruption) {
  LinkWorld lw;
  lw.w.jack.plug();
  lw.reader.attachJack(lw.w.jack);
  ctl().setFlag_detectAudioPlugged(true);
  auto& cm = ZazEvezov3_ConnectionManagement::shared();
  ASSERT_TRUE(cm.startAudio());
  EXPECT_EQ(cm.getCurrentCommMode(), 1);
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);

  lw.w.jack.unplug();
  EXPECT_TRUE(lw.reported("PS_onAudioUnplugged:", 5s));
  lw.w.jack.plug();
  EXPECT_TRUE(lw.reported("PS_onAudioPlugged:", 5s));
  lw.w.jack.beginInterruption();
  EXPECT_TRUE(lw.reported("PS_onAudioInterrupted:", 5s));
  lw.w.jack.endInterruption();
  EXPECT_TRUE(lw.recorder.errors().empty());
  cm.stopAudio();
  EXPECT_EQ(cm.getCurrentCommMode(), 0);
}

// Connect by serial number: after init the reader is asked for its serial number and Bluetooth identifier; the
// connect is reported when either matches, else the link is dropped and error 71 raised.
TEST(ZazEvezovLinkE2E, ConnectBySerialNumberMatchAndMismatch) {
  struct Case {
    const char* expected;
    bool matches;
  };
  for (const Case& c : {Case{"hv5000123", true}, Case{"BT-0042", true}, Case{"HV5000999", false}}) {
    SCOPED_TRACE(c.expected);
    LinkWorld lw;
    lw.responder.script("50", {halvek_sim::ZazEvezovAction::reply(halvek_sim::ZazEvezovReaderResponder::tlv(
                                   "D3", Bytes{'0', '5', '0', '0'}))});
    // The serial number as readers send it, padded with zero bytes.
    lw.responder.setDeviceInfoTag("DF826E", Bytes{'H', 'V', '5', 0x00, '0', '0', '0', '1', '2', '3'});
    lw.responder.setDeviceInfoTag("DF834F", Bytes{'b', 't', '-', '0', '0', '4', '2'});
    ZazEvezov3_ConnectionManagement::shared().connectBTWithUUID(platform::Value(lw.uuid()), 5, c.expected);
    if (c.matches) {
      ASSERT_TRUE(lw.reported("PS_onBTConnected:callFrom:"));
      EXPECT_TRUE(lw.recorder.errors().empty());
      EXPECT_TRUE(lw.recorder.named("PS_onBTv4Connected:").empty());
    } else {
      ASSERT_TRUE(lw.w.runUntil([&] { return !lw.recorder.errors().empty(); }, 15s));
      EXPECT_EQ(lw.recorder.errors(), std::vector<std::string>{"71: Device serial number not match"});
      EXPECT_TRUE(lw.w.runUntil([&] { return !lw.w.channel().isConnectedBTv4Device(); }, 5s));
      EXPECT_TRUE(lw.recorder.named("PS_onBTConnected:callFrom:").empty());
    }
    bool asked = false;
    for (const auto& r : lw.responder.received()) {
      asked |= r.commandId == "8000" && platform::stringFor(r.tlv, "DF0A").value_or("") == "DF826EDF834F";
    }
    EXPECT_TRUE(asked);
  }
}

// A reader that names no product in its init reply: a command waits for one more init and then goes out, instead
// of starting init after init for as long as the reader answers.
TEST(ZazEvezovLinkE2E, ACommandForAReaderWithoutProductWaitsForOneInitOnly) {
  LinkWorld lw;
  ZazEvezov3_ConnectionManagement::shared().connectBTv4withUUID(platform::Value(lw.uuid()), 5);
  ASSERT_TRUE(lw.reported("PS_onBTv4Connected:"));
  const Dictionary input{{"DOL", "DF826E"}};
  drennik::ZazEvezov3_DeviceCommands::sharedInstance().getDeviceInfo_Internal(&input);
  lw.w.runUntil([] { return false; }, 30s);
  int inits = 0, requests = 0;
  for (const auto& r : lw.responder.received()) {
    inits += r.commandId == "50" ? 1 : 0;
    requests += r.commandId == "8000" && platform::stringFor(r.tlv, "DF0A").value_or("") == "DF826E" ? 1 : 0;
  }
  EXPECT_EQ(inits, 2);
  EXPECT_GE(requests, 1);
}

}  // namespace
