// Bluetooth LE readers: choosing a reader by name or identifier, the settling second and a half, chunked writes,
// reassembly of what the reader notifies, and link loss.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

using namespace duv_test;
using corvane_sim::CorvaneFault;
using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;

namespace {

// Each case builds its own peripherals or attaches the simulated reader, starts a search and then
// moves simulated time by hand. Nothing connects, settles or drops until sim_.runFor or
// sim_.runUntil is called, so the durations in these tests are exact parts of what they check.
class BleTest : public DeviceFixture {
 protected:
  // Searches with the default filter among peripherals of these names; the name of the one chosen, if any.
  std::optional<std::string> chosenAmong(const std::vector<std::string>& names, std::optional<std::string> wantedName = {}) {
    std::vector<std::shared_ptr<platform::sim::Peripheral>> peripherals;
    for (const auto& n : names) {
      // Each candidate offers the same service and characteristic, so the choice can depend on the
      // name or the identifier alone.
      auto p = radio_->addPeripheral(n);
      p->addService({"1820", {{"2A80", platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}}});
      peripherals.push_back(p);
    }
    std::optional<platform::ble::UUID> wanted;
    // Identifiers exist once the peripherals do, so the wanted name is turned into one here. Names
    // should differ within a call: with duplicates the last match becomes the wanted one, while
    // the loop at the end returns the first connected one.
    for (size_t i = 0; i < names.size(); ++i) {
      if (wantedName && names[i] == *wantedName) wanted = peripherals[i]->identifier();
    }
    start().enableBLEDeviceSearch(8, wanted);
    // Three seconds cover the search and the settling time of a second and a half, so callers may
    // also check state that is set when the connection is reported.
    sim_.runFor(3s);
    for (size_t i = 0; i < names.size(); ++i) {
      if (peripherals[i]->isConnected()) return names[i];
    }
    return std::nullopt;
  }
};

}  // namespace

// The search always asks for type 8, yet 470Q-12 must end as type 16: the type comes from the name
// found, not from the one asked for. The vu-lower case shows that the prefix is matched with
// regard to case.
TEST_F(BleTest, DefaultFilterChoosesByNamePrefix) {
  const struct {
    const char* name;
    bool chosen;
    int32_t type;
  } cases[] = {{"VU-3300 A", true, 8}, {"Orvatek 9", true, 8}, {"470Q-12", true, 16}, {"CORVANE", false, 0},
               {"vu-lower", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DUV_Device::resetForTesting();
    // The old radio is destroyed before the new one is built. A plain assignment would construct
    // the new one first, and two would exist at once.
    radio_.reset();
    radio_ = std::make_unique<platform::sim::Radio>();
    recorder_->clear();
    const auto chosen = chosenAmong({c.name});
    EXPECT_EQ(chosen.has_value(), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(device().getCurrentDevice(), c.type);
      EXPECT_EQ(device().bleType(), c.type);
      EXPECT_TRUE(device().connectedBLEDevice().has_value());
    }
    // Expected for refused names too: the message tells of the radio's state, not of a reader
    // being found.
    EXPECT_TRUE(recorder_->hasMessage("Bluetooth LE is turned on and ready for communication."));
  }
}

// VU-3300 A is listed first and passes the default filter, so a search that ignored the identifier
// would end with it.
TEST_F(BleTest, AWantedIdentifierWinsWhateverTheName) {
  const auto chosen = chosenAmong({"VU-3300 A", "Some Other Name"}, "Some Other Name");
  EXPECT_EQ(chosen, "Some Other Name");
}

// With a name of its own set, the filter no longer works by prefix: MY READER 2 begins with the
// wanted name and is still passed over, as is VU-3300 A. The name has to be set before the search
// starts.
TEST_F(BleTest, AnotherFilterTakesTheExactNameOnly) {
  device().setBLEFriendlyName("MY READER");
  EXPECT_EQ(chosenAmong({"VU-3300 A", "MY READER 2", "MY READER"}), "MY READER");
}

TEST_F(BleTest, ConnectionIsReportedAfterItSettles) {
  reader_->attachBle(*radio_, 8);
  start().enableBLEDeviceSearch(8, std::nullopt);
  ASSERT_TRUE(sim_.runUntil([&] { return reader_->blePeripheral()->isConnected(); }, 2s));
  const auto linked = sim_.now();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") == 1; }, 3s));
  // Measured from the moment the link was seen up. The bound leaves 100 ms of leeway below the
  // 1500 ms settling time.
  EXPECT_GE(sim_.now() - linked, 1400ms);
  EXPECT_TRUE(device().isConnected(8));
  EXPECT_TRUE(device().bleWriteKnown());
}

TEST_F(BleTest, LinkLossBeforeTheConnectionSettledReportsNoConnection) {
  reader_->attachBle(*radio_, 8);
  start().enableBLEDeviceSearch(8, std::nullopt);
  ASSERT_TRUE(sim_.runUntil([&] { return reader_->blePeripheral()->isConnected(); }, 2s));
  // The link drops 500 ms into the settling time. The 1500 ms that follow reach 2000 ms after
  // linking, past the point at 1500 ms where a pending report would have fired.
  sim_.runFor(500ms);
  reader_->blePeripheral()->dropLink();
  sim_.runFor(1500ms);
  EXPECT_EQ(recorder_->count("connected"), 0u);
  EXPECT_FALSE(device().anyConnected());
  EXPECT_FALSE(device().bleWriteKnown());
}

TEST_F(BleTest, LinkLossAfterwardsDisconnectsAndClearsTheLink) {
  connectBle(8);
  // Any value but 0 will do here; it makes the reset to 0 after the link loss visible.
  device().setEventType(37);
  reader_->blePeripheral()->dropLink();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("disconnected") == 1; }, 2s));
  EXPECT_FALSE(device().anyConnected());
  EXPECT_FALSE(device().bleWriteKnown());
  EXPECT_EQ(device().eventType(), 0);
  EXPECT_TRUE(device().connectedBLEDevice().has_value());  // kept, to reconnect to it
}

TEST_F(BleTest, DisconnectAskedByTheApplication) {
  connectBle(16);
  device().device_disconnectBLE();
  // Reported before the call returns, as no simulated time has passed. The second count, one
  // second later, shows that the link going down adds no further report.
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  // Unlike after a link loss, the peripheral is forgotten when the application asks for the
  // disconnect.
  EXPECT_FALSE(device().connectedBLEDevice().has_value());
  sim_.runFor(1s);
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  EXPECT_FALSE(reader_->blePeripheral()->isConnected());
}

TEST_F(BleTest, WritesGoInChunksOfTheReaderKind) {
  for (int type : {8, 16}) {
    SCOPED_TRACE(type);
    DUV_Device::resetForTesting();
    radio_.reset();
    radio_ = std::make_unique<platform::sim::Radio>();
    reader_ = std::make_unique<SimCorvaneReader>();
    recorder_->clear();
    connectBle(type);
    reader_->blePeripheral()->clearWrites();
    // 29 data bytes and 16 bytes of framing make 45, which is no multiple of 20, so the last chunk
    // is a short one.
    const Bytes frame = device().grsiP2Command(0x60, 0x10, Bytes(29, 0x5A));
    ASSERT_EQ(frame.size(), 45u);
    const auto start = sim_.now();
    EXPECT_TRUE(onCaller([&] { return device().sendBLE(frame); }));
    const auto spent = sim_.now() - start;
    sim_.runFor(200ms);
    std::vector<size_t> sizes;
    for (const auto& w : reader_->blePeripheral()->writes()) sizes.push_back(w.size());
    if (type == 8) {
      EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
      // Three chunks in at least 210 ms come to 70 ms a chunk. The type 16 reader gets the frame
      // in one write and must stay below 70 ms.
      EXPECT_GE(spent, 210ms);
    } else {
      EXPECT_EQ(sizes, std::vector<size_t>{45});
      EXPECT_LT(spent, 70ms);
    }
    EXPECT_EQ(reader_->blePeripheral()->writtenBytes(), frame);
    // However many chunks went out, the delegate is shown the frame whole.
    ASSERT_FALSE(recorder_->of("out").empty());
    EXPECT_EQ(recorder_->of("out").back().data, frame);
  }
}

TEST_F(BleTest, ReassemblyOnTheLink) {
  connectBle(8);
  const Bytes cmd = device().grsiP2Command(0x29, 0x00, std::nullopt);
  const Bytes reply = SimCorvaneReader::revoReply(0x29, 0x00, Bytes(30, 'F'));
  // A command is answered by the first whole frame. The same reply again behind it (the link delivered it twice) is
  // owed to no exchange and reaches nobody: dispatched, it would be taken for the reader's own data.
  const struct {
    const char* name;
    CorvaneFault fault;
    size_t framesAfter;  // frames dispatched after the exchange
  } cases[] = {{"chunked", CorvaneFault::Chunked, 0},
               {"notice first", CorvaneFault::Notice, 0},
               {"two frames", CorvaneFault::TwoFrames, 0},
               {"surplus", CorvaneFault::Surplus, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames left from the case before would otherwise count against this one.
    unsolicited_.clear();
    reader_->queueAnswer(reply);
    reader_->queueFault(c.fault);
    const auto [result, answer] = exchange(cmd);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(answer, reply);
    // Gives a frame trailing the answer time to be dispatched; without this wait the check below
    // would pass too early.
    sim_.runFor(500ms);
    EXPECT_EQ(unsolicited(), std::vector<Bytes>(c.framesAfter, reply));
  }
}

TEST_F(BleTest, LinkLossMidFrame) {
  connectBle(8);
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x29, 0x00, Bytes(30, 'F')));
  reader_->queueFault(CorvaneFault::LinkLossMidFrame);
  const auto [result, answer] = exchange(device().grsiP2Command(0x29, 0x00, std::nullopt));
  // The exchange already under way ends as timed out even though the link is gone. The next one,
  // begun without a link, is refused as disconnected.
  EXPECT_EQ(result, duv::kRcTimedOut);
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  EXPECT_EQ(exchange(device().grsiP2Command(0x29, 0x00, std::nullopt)).first, duv::kRcDisconnected);
}

TEST_F(BleTest, Type16OnEitherServiceAnswers) {
  // The second argument of connectBle picks the service the simulated reader offers. Device, radio
  // and reader are rebuilt for each pass, so the second cannot reuse the first one's link.
  for (bool le : {false, true}) {
    SCOPED_TRACE(le);
    DUV_Device::resetForTesting();
    radio_.reset();
    radio_ = std::make_unique<platform::sim::Radio>();
    reader_ = std::make_unique<SimCorvaneReader>();
    recorder_->clear();
    connectBle(16, le);
    EXPECT_EQ(exchange(device().grsiP2Command(0x29, 0x00, std::nullopt)).first, 0u);
  }
}
