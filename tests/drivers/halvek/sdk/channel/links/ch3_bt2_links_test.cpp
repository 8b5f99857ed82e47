// The Bluetooth classic link: accessory polling, connection, the accessory session's block writes (partial and
// failed writes), reads, header stripping by protocol marker, timed block sends and disconnection.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/links/CH3_BT2_EADSessionController.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT2_GenericBTv2Controller.h"
#include "platform/Console.h"
#include "platform/accessory/sim/SimAccessory.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"

using namespace std::chrono_literals;
using channel_test::ChannelWorld;
using drennik::CH3_BT2_EADSessionController;
using drennik::CH3_BT2_GenericBTv2Controller;
using platform::Bytes;

namespace {

platform::accessory::AccessoryInfo info(const std::string& name, std::vector<std::string> protocols) {
  platform::accessory::AccessoryInfo i;
  i.name = name;
  i.protocolStrings = std::move(protocols);
  return i;
}

// Records what the classic controller passes up.
struct ClassicRecorder : drennik::CH3_BT2_GenericBTv2ControllerDelegate {
  // One entry per callback, so a test can check how received bytes were grouped as well as what
  // they were.
  std::vector<Bytes> data;
  std::vector<int> errors;
  int connected = 0;
  void onBTv2DataReceived(const Bytes& d) override { data.push_back(d); }
  void onBTv2Error(int32_t code) override { errors.push_back(code); }
  void onBTv2DeviceConnectedAndOpenedSession() override { ++connected; }
};

// The classic controller driven directly (project `code`), connected to `accessory`.
void connectDirect(ChannelWorld& w, ClassicRecorder& rec, platform::sim::Accessory& accessory, int code) {
  // The recorder takes the controller's delegate slot, so tests see what the controller hands up
  // before the facade would process it. `rec` has to live as long as it is set there.
  auto& bt2 = CH3_BT2_GenericBTv2Controller::sharedInstance();
  bt2.setDelegate(&rec);
  // The project code decides how received data is stripped, so it is set before the link can
  // deliver anything.
  bt2.setObjHVProjectCode(code);
  bt2.connectBTv2Device(std::any(accessory.accessory()));
  // Leaves time for the session to open; callers that depend on it check rec.connected.
  w.sim.runFor(300ms);
}

}  // namespace

TEST(BT2Scan, PollingAddsOneAccessoryPerPassAndTimesOut) {
  ChannelWorld w;
  platform::sim::Accessory a(info("Reader A", {"com.halvek.reader"}));
  platform::sim::Accessory b(info("Reader B", {"com.halvek.reader"}));
  // Both accessories are present before the first pass, so a list of one comes from the way a scan
  // without filters stops, not from a late arrival.
  a.connect();
  b.connect();
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.scanBTv2Device({}, {}, 0);
  w.sim.runFor(5s);
  // Without protocol filters a pass stops at the first valid accessory already listed.
  ASSERT_EQ(w.recorder.lastBTv2Found().size(), 1U);
  EXPECT_EQ(w.recorder.lastBTv2Found()[0]->name(), "Reader A");
  EXPECT_FALSE(w.recorder.has("bt2 scan timeout"));  // time-out 0: polls until stopped
  c.stopScanBTv2();

  // With protocol filters every matching accessory is listed.
  c.scanBTv2Device({"reader", ""}, {"HALVEK"}, 3);
  // Half of the three-second time-out, so the list is read while the scan is still polling.
  w.sim.runFor(1500ms);
  EXPECT_EQ(w.recorder.lastBTv2Found().size(), 2U);
  c.stopScanBTv2();

  // Nothing matches: the time-out reports once.
  c.scanBTv2Device({"nobody"}, {}, 2);
  // One second longer than the time-out, so that a second report would be seen.
  w.sim.runFor(3s);
  // The count covers the whole test. The filtered scan was stopped 1.5 s before its own time-out,
  // which would have fallen inside this wait and made the count 2; stopping a scan therefore also
  // cancels its time-out.
  EXPECT_EQ(w.recorder.countOf("bt2 scan timeout"), 1);
}

TEST(BT2Connect, Errors) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  platform::ConsoleCapture console;
  // The argument is a std::any, so a wrong type compiles and is only found at run time; it is
  // reported on the console.
  c.connectBTv2(std::any(std::string("not an accessory")));
  EXPECT_TRUE(console.contains("❌Not class of EAAccessory"));

  // Gone from the manager's list: 1.
  platform::sim::Accessory gone(info("Reader", {"com.halvek.reader"}));
  gone.connect();
  // Taken while the accessory is connected and kept past the disconnection, like a user choosing
  // from an outdated list.
  auto stale = gone.accessory();
  gone.disconnect();
  c.connectBTv2(std::any(stale));
  // No protocol to open a session for: 0, and the link never counts as connected.
  platform::sim::Accessory bare(info("Bare", {}));
  bare.connect();
  c.connectBTv2(std::any(bare.accessory()));
  // Both outcomes are read after virtual time has passed, as the connection does not have to
  // finish inside the call.
  w.sim.runFor(500ms);
  EXPECT_TRUE(w.recorder.has("bt2 error 1"));
  EXPECT_TRUE(w.recorder.has("bt2 error 0"));
  EXPECT_FALSE(w.recorder.has("bt2 connected"));
  EXPECT_FALSE(c.isConnectedBTv2Device());
}

// Each case opens a session with its own protocol strings and project code, writes once from the
// accessory's side and checks what reaches the delegate. The marker is matched whatever its case:
// "bluetooth spp" with project 5 takes the marker's path, not the stripping that
// "com.other.serial" gets with the same code.
TEST(BT2Receive, HeaderStrippingByProtocolMarker) {
  struct Case {
    const char* what;
    std::vector<std::string> protocols;
    int code;
    Bytes in;
    std::optional<Bytes> out;  // nullopt: dropped
    const char* log;
  };
  // Each byte equals its position, so the output shows what was cut: {8, 9, 10} means eight bytes
  // off the front and one off the end. The nine-byte case would have nothing left after that cut.
  const Bytes twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Case cases[] = {
      {"marker, project 7", {"Bluetooth SPP"}, 7, twelve, twelve, ""},
      {"marker, project 5", {"bluetooth spp"}, 5, twelve, std::nullopt, "*** Not yet implemented ***"},
      {"no marker, project 5", {"com.other.serial"}, 5, twelve, Bytes{8, 9, 10}, ""},
      {"no marker, too short", {"com.other.serial"}, 5, Bytes(9, 0x01), std::nullopt,
       "ERROR - BTv2 - Invalid command format (9519)"},
      {"no marker, project 4", {"com.other.serial"}, 4, twelve, std::nullopt, "*** Not yet implemented ***"},
  };
  for (const Case& k : cases) {
    // A new world for each case, so no session, project code or received data carries over.
    ChannelWorld w;
    platform::sim::Accessory accessory(info("Reader", k.protocols));
    accessory.connect();
    ClassicRecorder rec;
    connectDirect(w, rec, accessory, k.code);
    ASSERT_EQ(rec.connected, 1) << k.what;
    // Capture starts once the link is up, so a message logged while connecting cannot satisfy the
    // check below.
    platform::ConsoleCapture console;
    accessory.peerWrite(k.in);
    w.sim.runFor(100ms);
    if (k.out) {
      ASSERT_EQ(rec.data.size(), 1U) << k.what;
      EXPECT_EQ(rec.data[0], *k.out) << k.what;
    } else {
      EXPECT_TRUE(rec.data.empty()) << k.what;
      // The log text is compared only for dropped input; the cases that deliver data leave it
      // empty.
      EXPECT_TRUE(console.contains(k.log)) << k.what;
    }
    // The recorder ends with this pass, but the controller is shared and goes on, so it is
    // detached before the next world is built.
    CH3_BT2_GenericBTv2Controller::sharedInstance().setDelegate(nullptr);
  }
}

TEST(BT2Session, ReadsInOneEventAreHandedUpTogether) {
  ChannelWorld w;
  platform::sim::Accessory accessory(info("Reader", {"com.halvek.reader"}));
  accessory.connect();
  ClassicRecorder rec;
  connectDirect(w, rec, accessory, 7);
  Bytes big(1324);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  accessory.peerWrite(big);
  w.sim.runFor(100ms);
  // One callback for the whole write: the session gathers what it reads in one event before
  // handing it up.
  ASSERT_EQ(rec.data.size(), 1U);
  EXPECT_EQ(rec.data[0], big);
}

TEST(BT2Session, PartialAndFailedWritesKeepTheRestQueued) {
  ChannelWorld w;
  platform::sim::Accessory accessory(info("Reader", {"com.halvek.reader"}));
  // Less than the 100-byte block, so the accessory takes only part of what is offered and the
  // session has to keep the rest.
  accessory.setWriteCapacity(60);
  accessory.connect();
  ClassicRecorder rec;
  connectDirect(w, rec, accessory, 7);
  auto& session = CH3_BT2_EADSessionController::sharedController();

  Bytes data(250);
  // Steps of five repeat only after 256 bytes, so all 250 values differ and a lost, doubled or
  // misplaced byte shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5);
  // At 60 bytes a time this needs at least five writes (4 x 60 + 10). The block size 0 is not used
  // as given: the session reports 100 afterwards.
  session.writeBTv2Data(data, 0);
  w.sim.runFor(500ms);
  EXPECT_EQ(accessory.peerRead(), data);
  EXPECT_EQ(session.queuedWriteBytes(), 0U);
  EXPECT_EQ(session.maxSendDataBlockSize(), 100);

  // A failed write raises 2 and keeps the bytes for the next write.
  accessory.failNextWrite();
  session.writeBTv2Data({0x01, 0x02}, 100);
  w.sim.runFor(100ms);
  // The whole list is compared, so this also shows that the partial writes above raised no error.
  EXPECT_EQ(rec.errors, (std::vector<int>{2}));
  // Nothing retries the failed bytes until this call. They then leave ahead of the new one, which
  // keeps the stream in order.
  session.writeBTv2Data({0x03}, 100);
  w.sim.runFor(100ms);
  EXPECT_EQ(accessory.peerRead(), (Bytes{0x01, 0x02, 0x03}));
}

TEST(BT2Session, ClosingDropsQueuedBytes) {
  ChannelWorld w;
  platform::sim::Accessory accessory(info("Reader", {"com.halvek.reader"}));
  // Room for 10 of the 100 bytes and a one-second transfer, so most of them are still waiting when
  // the session closes.
  accessory.setWriteCapacity(10);
  accessory.setTransferDelay(1s);
  accessory.connect();
  ClassicRecorder rec;
  connectDirect(w, rec, accessory, 7);
  auto& session = CH3_BT2_EADSessionController::sharedController();
  session.writeBTv2Data(Bytes(100, 0x44), 100);
  w.sim.runFor(10ms);
  // Makes sure there is something to drop; otherwise the zero after closing would prove nothing.
  EXPECT_GT(session.queuedWriteBytes(), 0U);
  session.closeSession();
  w.sim.runFor(10ms);
  EXPECT_EQ(session.queuedWriteBytes(), 0U);
  EXPECT_FALSE(session.hasSession());
}

TEST(BT2Channel, OldFormatFramesGoInTimedBlocks) {
  ChannelWorld w;
  platform::sim::Accessory accessory(info("Reader", {"com.halvek.reader"}));
  // Size of each block as the accessory receives it, with the seconds since sentAt.
  std::vector<std::pair<std::size_t, double>> blocks;
  platform::TimePoint sentAt{};
  accessory.onReceive([&](const Bytes& b) { blocks.emplace_back(b.size(), platform::toSeconds(platform::now() - sentAt)); });
  accessory.connect();
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.connectBTv2(std::any(accessory.accessory()));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt2 connected"); }));
  w.onWorker([&] {
    // Taken on the worker just before the send, so time spent waiting for that thread is not
    // measured.
    sentAt = platform::now();
    c.sendBTv2Data_OldCmdFormat({{"cCmdID", 0x21}, {"data", Bytes(230, 0x01)}});
  });
  w.sim.runFor(1s);
  ASSERT_EQ(blocks.size(), 3U);
  // A pause of 0.12 s comes before each block, the first included, so the first arrives at 0.12
  // and not at 0.
  const double at[] = {0.12, 0.24, 0.36};
  for (std::size_t i = 0; i < 3; ++i) {
    // The framed command is 237 bytes long: two full blocks of 100 and a last one of 37.
    EXPECT_EQ(blocks[i].first, i < 2 ? 100U : 37U) << i;  // 230 data + C05 header, CRC and the stuffing marks
    EXPECT_NEAR(blocks[i].second, at[i], 0.01) << i;
  }
  // A block size of zero or less cuts in the default pieces instead of never finishing.
  blocks.clear();
  w.onWorker([&] {
    sentAt = platform::now();
    c.sendBTv2DataByBlock(Bytes(150, 0x02), 0, 0.05f);
  });
  w.sim.runFor(1s);
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0].first, 100U);
  EXPECT_EQ(blocks[1].first, 50U);
  // Two pauses of 0.05 s, as the first block waits as well.
  EXPECT_NEAR(blocks[1].second, 0.10, 0.01);
  // The history records the send.
  const auto history = c.commandHistory();
  ASSERT_FALSE(history.empty());
  // The raw block send came later, yet the newest entry is still command 0x21: the history follows
  // commands, not every write to the link.
  EXPECT_EQ(platform::integerFor(*history.back().dictionaryValue(), "cCmdID"), 0x21);
  EXPECT_EQ(platform::boolFor(*history.back().dictionaryValue(), "isSentAck"), false);
}

TEST(BT2Channel, DisconnectionIsReportedOnce) {
  ChannelWorld w;
  platform::sim::Accessory accessory(info("Reader", {"com.halvek.reader"}));
  accessory.connect();
  // Connected alongside the reader, so that its removal can be told apart from the loss of the
  // connected accessory.
  platform::sim::Accessory bare(info("Bare", {}));
  bare.connect();
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.connectBTv2(std::any(accessory.accessory()));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt2 connected"); }));
  bare.disconnect();  // an accessory without protocols changes nothing
  w.sim.runFor(100ms);
  EXPECT_TRUE(c.isConnectedBTv2Device());
  accessory.disconnect();
  // Long enough for a second report to arrive, which the exact count below would reveal.
  w.sim.runFor(500ms);
  EXPECT_EQ(w.recorder.countOf("bt2 disconnected"), 1);
  EXPECT_FALSE(c.isConnectedBTv2Device());
  // After the loss the facade also lets go of the accessory, so callers get null and not a stale
  // device.
  EXPECT_EQ(c.getConnectedEAAccessory(), nullptr);
}
