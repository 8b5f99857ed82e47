// Connecting through the Bluetooth controller over the simulated radio to the simulated HALVEK reader, on
// virtual time: the reader answers the start-up probe and the init command with its own bytes.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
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

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// The reader on the radio, not yet connected, and the controller with its link side installed.
class LinkWorld {
 public:
  LinkWorld() {
    reader.attachBle(w.radio);
    channel_test::ChannelWorld::channel().setHVProjectCode(13);
    reader.setScript([this](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      for (const Bytes& frame : responder.respondToFrame(command.frame)) {
        platform::RunLoop::main().postAfter(20ms, [this, frame] { reader.sendRaw(ReaderLink::Ble, frame); });
      }
      return std::nullopt;
    });
    zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &recorder);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    ZazEvezov3_BluetoothController::sharedController().resetConnectingFlagAndSelectorBTv4();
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

}  // namespace
