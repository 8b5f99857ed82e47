// Bluetooth classic readers: choosing the accessory and its type, the connection reported once, background and
// foreground, stream errors, partial writes, PIN-pad replies, and bypass mode.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

using namespace duv_test;
using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;

namespace {
// Framed by duv::legacyFrame, this three-byte body becomes the nine bytes 02 03 00 78 46 01 3F BF
// 03: STX, the length low byte first, the body, its XOR, its sum and ETX.
const Bytes kFirmwareBody{0x78, 0x46, 0x01};
}  // namespace

// The first row configures type 7 and still expects 0, so the protocol wins over setDeviceType.
// The second offers two protocols and expects a session on the later one, so their order does not
// decide.
TEST_F(DeviceFixture, TheAccessoryProtocolDecidesTheType) {
  const struct {
    std::vector<std::string> suffixes;
    int32_t configured;
    int32_t type;
    const char* protocol;
  } cases[] = {{{"RIZuv 200"}, 7, 0, "com.corvane.RIZuv 200"},
               {{"reader", "RIZaz"}, 0, 11, "com.corvane.RIZaz"},
               {{"reader"}, 0, 7, "com.corvane.reader"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    DUV_Device::resetForTesting();
    reader_ = std::make_unique<SimCorvaneReader>();
    // The recorder outlives the row: without this, the second row would count two connections
    // where one is expected.
    recorder_->clear();
    DUV_Device::setDeviceType(c.configured);
    connectAccessory(c.suffixes);
    EXPECT_EQ(device().getCurrentDevice(), c.type);
    EXPECT_EQ(reader_->accessory()->sessionProtocol(), c.protocol);
    EXPECT_EQ(recorder_->count("connected"), 1u);
  }
}

TEST_F(DeviceFixture, AConnectionWithoutADelegateIsReportedOnceToTheNextOne) {
  // Brings the reader object up with no delegate set, so the connection below has nobody to report
  // to.
  device();
  reader_->attachAccessory({"RIZuv 200"});
  ASSERT_TRUE(sim_.runUntil([&] { return device().anyConnected(); }, 5s));
  device().setDelegate(recorder_);
  device().setDelegate(recorder_);
  EXPECT_EQ(recorder_->count("connected"), 1u);
}

TEST_F(DeviceFixture, AConnectionAttemptDoesNotReenter) {
  // A delegate that drops the connection and asks for another while the first attempt is still under way.
  struct Reentering : Recorder {
    void deviceConnected() override {
      Recorder::deviceConnected();
      // The base call has already logged this connection, so the count is 1 on the first report.
      // The guard keeps a later report from disconnecting and asking again without end.
      if (count("connected") == 1) {
        DUV_Device::sharedController().disconnect();
        DUV_Device::sharedController().attemptConnect();
      }
    }
  };
  recorder_ = std::make_shared<Reentering>();
  connectAccessory({"RIZuv 200"});
  sim_.runFor(100ms);
  // One session means the attempt made from inside the report was dropped. The 100 ms before this
  // check would also show an attempt that had merely been put off.
  EXPECT_EQ(reader_->accessory()->sessionsOpened(), 1);
  EXPECT_FALSE(device().anyConnected());
}

TEST_F(DeviceFixture, BackgroundDisconnectsUnlessAskedToStay) {
  connectAccessory({"RIZuv 200"});
  auto& app = platform::app::Application::shared();
  device().stayConnected(true);
  app.enterBackground();
  sim_.runFor(100ms);
  EXPECT_TRUE(device().anyConnected());
  app.enterForeground();
  sim_.runFor(100ms);

  device().stayConnected(false);
  app.enterBackground();
  sim_.runFor(100ms);
  EXPECT_FALSE(device().anyConnected());
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  app.enterForeground();
  // Nothing here calls attemptConnect: coming to the foreground has to bring the connection back
  // by itself.
  ASSERT_TRUE(sim_.runUntil([&] { return device().anyConnected(); }, 2s));
  EXPECT_EQ(recorder_->count("connected"), 2u);
  // One session from the start and one from the last return; the first trip to the background,
  // with stayConnected on, opened none.
  EXPECT_EQ(reader_->accessory()->sessionsOpened(), 2);
}

TEST_F(DeviceFixture, AudioTypesStayConnectedInTheBackground) {
  DUV_Device::setDeviceType(16);
  start();
  // Bypass output makes the reader count as connected, so the test needs no jack or attached
  // reader.
  DUV_Device::bypassOutput(true);
  platform::app::Application::shared().enterBackground();
  sim_.runFor(100ms);
  EXPECT_TRUE(device().anyConnected());
}

TEST_F(DeviceFixture, AStreamErrorEndsTheConnectionOnce) {
  connectAccessory({"RIZuv 200"});
  reader_->accessory()->injectError();
  ASSERT_TRUE(sim_.runUntil([&] { return !device().anyConnected(); }, 2s));
  // Runs on after the connection has ended, so that a second report of the same error would be
  // counted.
  sim_.runFor(500ms);
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  EXPECT_FALSE(reader_->accessory()->hasSession());
  // And the accessory can be taken up again.
  device().attemptConnect();
  // No simulated time passes after the attempt, so the connection must be up when attemptConnect
  // returns.
  EXPECT_TRUE(device().anyConnected());
}

TEST_F(DeviceFixture, TheDepartureOfTheLegacyAccessoryDisconnects) {
  connectAccessory({"RIZuv 200"});
  reader_->accessory()->disconnect();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("disconnected") == 1; }, 2s));
  EXPECT_FALSE(device().anyConnected());
}

TEST_F(DeviceFixture, APartlyTakenWriteGoesOnWithTheRest) {
  connectAccessory({"RIZuv 200"});
  // The legacy frame of the body is 9 bytes, so with 4 taken at a time it needs at least three
  // writes (4 + 4 + 1).
  reader_->accessory()->setWriteCapacity(4);
  const auto [result, answer] = exchange(device().preparePacket(kFirmwareBody));
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(reader_->requestCount(), 1u);
  // One request with a good checksum shows that the pieces joined up with no byte lost or
  // repeated.
  EXPECT_TRUE(reader_->requests()[0].checksumOk);
  // A write the stream refuses sends nothing: no reader.
  reader_->accessory()->failNextWrite();
  EXPECT_EQ(exchange(device().preparePacket(kFirmwareBody)).first, duv::kRcDisconnected);
}

TEST_F(DeviceFixture, DisconnectClosesTheSessionOfTheTypeInUse) {
  DUV_Device::setDeviceType(7);
  connectAccessory({"RIZuv 200"});
  ASSERT_EQ(device().getCurrentDevice(), 0);
  device().disconnect();
  EXPECT_FALSE(reader_->accessory()->hasSession());
  // Type 0 came from the accessory's protocol and ends with its session; the configured 7 applies
  // again.
  EXPECT_EQ(device().getCurrentDevice(), 7);
  device().setEventType(13);
  device().close();
  EXPECT_EQ(device().eventType(), 0);
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
}

TEST_F(DeviceFixture, PinPadReplies) {
  auto& d = start();
  DUV_Device::setDeviceType(0);
  const struct {
    uint8_t why;
    int32_t event;
  } naks[] = {{0x18, 17}, {0x19, 17}, {0x81, 18}, {0x42, 11}};
  for (const auto& c : naks) {
    // Set again for each row, because the reply before it put the event type back to 0.
    d.setEventType(13);
    const Bytes frame = duv::legacyFrame(Bytes{0x15, c.why, 0x00});
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_TRUE(d.checkPinPad(frame));
    ASSERT_FALSE(recorder_->of("pinpad").empty());
    EXPECT_EQ(recorder_->of("pinpad").back().code, c.event);
    EXPECT_EQ(d.eventType(), 0);
  }
  EXPECT_TRUE(d.checkPinPad(Bytes{0x02, 0x01}));
  EXPECT_EQ(recorder_->of("pinpad").back().code, 20);
  // A frame led by ACK (06) instead of NAK (15) is not taken as a PIN-pad reply.
  EXPECT_FALSE(d.checkPinPad(duv::legacyFrame(Bytes{0x06, 0x01})));
}

TEST_F(DeviceFixture, BypassModeConnectsWithoutOpeningAnything) {
  // An accessory is within reach on purpose: the zero sessions at the end show that bypass mode
  // leaves it alone.
  reader_->attachAccessory({"RIZuv 200"});
  DUV_Device::bypassOutput(false);
  EXPECT_TRUE(DUV_Device::sharedController().anyConnected());  // either way the reader counts as connected
  DUV_Device::bypassOutput(true);
  start();
  device().disconnect();
  recorder_->clear();
  device().attemptConnect();
  EXPECT_EQ(recorder_->count("connected"), 1u);
  EXPECT_TRUE(device().anyConnected());
  EXPECT_EQ(reader_->accessory()->sessionsOpened(), 0);
}

// Bypass output switched in a new world before the reader object's first use there (a test's SetUp) stands: the
// reader counts as connected, and nothing is opened for it.
TEST(BypassAcrossWorlds, SwitchedBeforeTheFirstUseOfANewWorld) {
  DUV_Device::resetForTesting();
  {
    platform::sim::Simulation first(1);
    (void)DUV_Device::sharedController().anyConnected();
  }
  for (const bool on : {false, true}) {
    platform::sim::Simulation next(on ? 3 : 2);
    // The switch must come before sharedController() in this world, since that order is what the
    // test is about.
    DUV_Device::bypassOutput(on);
    EXPECT_TRUE(DUV_Device::sharedController().anyConnected()) << "bypass " << on;
  }
  DUV_Device::resetForTesting();
}

TEST_F(DeviceFixture, BypassCarriesFramesBothWays) {
  connectBypass(8);
  const Bytes frame = device().grsiP2Command(0x12, 0x01, std::nullopt);
  // Queued before the call, because getSerialNumber blocks its caller until the answer is in.
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x12, 0x00, Bytes{'S', 'N', '0', '0', '0', '0', '0', '1'}));
  std::string serial;
  EXPECT_EQ(onCaller([&] { return device().getSerialNumber(&serial); }), 0u);
  EXPECT_EQ(serial, "SN000001");
  ASSERT_EQ(reader_->requestCount(), 1u);
  EXPECT_EQ(reader_->requests()[0].frame, frame);
  // Outside bypass mode the application's bytes are ignored.
  DUV_Device::bypassOutput(false);
  device().processBypassResponse(Bytes{1, 2, 3});
  // Gives a wrongly forwarded frame time to reach the dispatcher before the check that none did.
  sim_.runFor(10ms);
  EXPECT_TRUE(unsolicited().empty());
}
