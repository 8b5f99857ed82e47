// The Bluetooth LE link: discovery filters and RSSI pruning, connection time-outs and numbered errors, write
// blocks and pacing, C08 write-confirmation waits, and the threads events arrive on.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_GenericBTv4Controller.h"
#include "platform/core/DispatchQueue.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"

using namespace std::chrono_literals;
using channel_test::ChannelWorld;
using drennik::CH3_BT4_Discovery;
using drennik::CH3_BT4_GenericBTv4Controller;
using halvek_sim::ReaderBleOptions;
using halvek_sim::SimHalvekReader;
using platform::Bytes;
using platform::Dictionary;

namespace {

std::size_t foundCount() { return CH3_BT4_Discovery::sharedInstance().foundPeripherals().size(); }

std::string heard(const channel_test::Recorder& recorder) {
  std::string text;
  for (const auto& line : recorder.lines()) text += "[" + line + "]";
  return text;
}

int errorCount(const channel_test::Recorder& recorder) {
  const auto lines = recorder.lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.rfind("bt4 error", 0) == 0; }));
}

// A reader on the radio with the given advertisement; scanned under `code` with these filters.
struct ScanCase {
  const char* what;
  int code;
  std::optional<std::string> name;
  int rssi;
  std::optional<Bytes> manufacturer;
  std::vector<std::string> services;
  std::vector<std::string> filters;
  int minRSSI;
  bool found;
};

}  // namespace

TEST(BT4Discovery, AdvertisementFilters) {
  const Bytes ok = {0x4E, 0x58, 0x10};
  const ScanCase cases[] = {
      {"flag bit clear", 10, "R1", -50, Bytes{0x4E, 0x58, 0x00}, {"FFA0"}, {}, -127, false},
      {"two-byte maker data", 10, "R1", -50, Bytes{0x4E, 0x58}, {"FFA0"}, {}, -127, true},
      {"below minimum RSSI", 10, "R1", -61, ok, {"FFA0"}, {}, -60, false},
      {"at minimum RSSI", 10, "R1", -60, ok, {"FFA0"}, {}, -60, true},
      {"RSSI unavailable", 10, "R1", 127, ok, {"FFA0"}, {}, -127, false},
      {"continuous scan ignores RSSI", 7, "R1", -90, ok, {"FFA0"}, {}, -60, true},
      {"name filter, any case", 10, "DADIDAR 2 AB12", -50, ok, {"FFA0"}, {"DadiDar"}, -127, true},
      {"name filter, other name", 10, "OTHER", -50, ok, {"FFA0"}, {"DadiDar"}, -127, false},
      {"name filter, no name", 10, std::nullopt, -50, ok, {"FFA0"}, {"DadiDar"}, -127, false},
      {"empty filter entry", 10, std::nullopt, -50, ok, {"FFA0"}, {"DadiDar", ""}, -127, true},
      {"project 12 scans FFE0", 12, "R1", -50, ok, {"FFE0"}, {}, -127, true},
      {"FFE0 under project 10", 10, "R1", -50, ok, {"FFE0"}, {}, -127, false},
      {"no service list", 10, "R1", -50, ok, {}, {}, -127, false},
  };
  for (const ScanCase& k : cases) {
    ChannelWorld w;
    auto p = w.radio.addPeripheral("R");
    p->setName(k.name).setRSSI(k.rssi).setManufacturerData(k.manufacturer).setAdvertisedServices(k.services);
    ChannelWorld::channel().setHVProjectCode(k.code);
    ChannelWorld::channel().scanBTv4Devices(k.filters, 0, k.minRSSI);
    w.sim.runFor(500ms);
    EXPECT_EQ(foundCount(), k.found ? 1U : 0U) << k.what;
  }
}

TEST(BT4Discovery, StaleReadersAreMarkedThenPrunedOnlyWhileActive) {
  for (bool background : {false, true}) {
    ChannelWorld w;
    SimHalvekReader reader;
    auto p = reader.attachBle(w.radio);
    ChannelWorld::channel().setHVProjectCode(7);
    ChannelWorld::channel().scanBTv4Devices({}, 0, -127);
    w.sim.runFor(3s);
    ASSERT_EQ(foundCount(), 1U);
    EXPECT_EQ(CH3_BT4_Discovery::sharedInstance().foundRSSIs()[0], -50);
    if (background) platform::app::Application::shared().enterBackground();
    p->setAdvertising(false);
    w.sim.runFor(3s);
    if (!background) {
      EXPECT_EQ(CH3_BT4_Discovery::sharedInstance().foundRSSIs()[0], 126);
    }
    const int refreshesBefore = w.recorder.countOf("bt4 list");
    w.sim.runFor(14s);
    EXPECT_EQ(foundCount(), background ? 1U : 0U) << "background " << background;
    if (!background) {
      EXPECT_GT(w.recorder.countOf("bt4 list"), refreshesBefore);
    }
  }
}

TEST(BT4Controller, ConnectErrors) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  SimHalvekReader reader;
  auto sim = reader.attachBle(w.radio);
  c.setHVProjectCode(7);

  // Not a peripheral: 5.
  c.connectBTv4(std::any(42));
  // Nothing connected: an RSSI request is 10.
  c.readRssiOfConnectedDevice();
  w.sim.runFor(10ms);
  EXPECT_EQ(w.recorder.lines(), (std::vector<std::string>{"bt4 error 5", "bt4 error 10"}));

  // The reader does not take connections: the connect time-out reports 2 and cancels the attempt.
  w.recorder.clear();
  sim->setConnectable(false);
  c.scanBTv4Devices({}, 0, -127);
  ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; }));
  const auto peripheral = CH3_BT4_Discovery::sharedInstance().foundPeripherals()[0];
  c.connectBTv4(std::any(peripheral), 3, 5);
  w.sim.runFor(2900ms);
  EXPECT_FALSE(w.recorder.has("bt4 error 2"));
  w.sim.runFor(200ms);
  EXPECT_EQ(w.recorder.countOf("bt4 error 2"), 1);
  w.sim.runFor(1s);
  EXPECT_FALSE(CH3_BT4_Discovery::isPeripheralConnectedOrConnecting(peripheral));

  // Connected: a second connect is 4 at the controller, 3 at the discovery; an RSSI read answers.
  w.recorder.clear();
  sim->setConnectable(true);
  c.connectBTv4(std::any(peripheral));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 connected"); }));
  c.connectBTv4(std::any(peripheral));
  CH3_BT4_Discovery::sharedInstance().connectPeripheral(peripheral, 10);
  c.readRssiOfConnectedDevice();
  w.sim.runFor(200ms);
  EXPECT_TRUE(w.recorder.has("bt4 error 4"));
  EXPECT_TRUE(w.recorder.has("bt4 error 3"));
  EXPECT_TRUE(w.recorder.has("bt4 rssi -50"));
  EXPECT_TRUE(c.isConnectedBTv4Device());

  // Data from a service that is not the one in use: 7.
  auto stranger = drennik::CH3_BT4_PeripheralService::initWithPeripheral(nullptr, nullptr);
  CH3_BT4_GenericBTv4Controller::sharedInstance().onReceivedBTv4Data({0x01}, stranger.get());
  w.sim.runFor(10ms);
  EXPECT_TRUE(w.recorder.has("bt4 error 7"));
}

TEST(BT4Controller, MissingCharacteristicsTimeOutWithTheLinkUp) {
  ChannelWorld w;
  SimHalvekReader reader;
  ReaderBleOptions options;
  options.offerReceive = false;
  reader.attachBle(w.radio, options);
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.scanBTv4Devices({}, 0, -127);
  ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; }));
  const auto peripheral = CH3_BT4_Discovery::sharedInstance().foundPeripherals()[0];
  c.connectBTv4(std::any(peripheral));
  w.sim.runFor(4900ms);
  EXPECT_FALSE(w.recorder.has("bt4 error 6"));
  w.sim.runFor(300ms);
  EXPECT_EQ(w.recorder.countOf("bt4 error 6"), 1);
  EXPECT_FALSE(w.recorder.has("bt4 connected"));
  EXPECT_TRUE(CH3_BT4_Discovery::isPeripheralConnected(peripheral));
}

TEST(BT4Controller, DisconnectionOfAnAttemptIsReportedPerGroup) {
  for (int code : {5, 7}) {
    ChannelWorld w;
    auto p = w.radio.addPeripheral("R1");
    p->setAdvertisedServices({"FFA0"}).setConnectable(false);
    // Project 5 has no Bluetooth LE channel in the facade: drive the controller directly.
    struct Rec : drennik::CH3_BT4_GenericBTv4ControllerDelegate {
      int disconnects = 0;
      void onBTv4DeviceDisconnected(const platform::ble::UUID&) override { ++disconnects; }
      void onBTv4DeviceDisconnectedWithDict(const Dictionary*) override { ++disconnects; }
    } rec;
    auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
    bt4.setDelegate(&rec);
    bt4.setBTv4ObjHVProjectCode(code);
    bt4.scanBTv4({}, 0, -127, 1.0f);
    ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; }));
    bt4.connectBTv4(std::any(CH3_BT4_Discovery::sharedInstance().foundPeripherals()[0]), 30, 5);
    w.sim.runFor(100ms);
    bt4.disconnectBT4_BT4();
    w.sim.runFor(500ms);
    EXPECT_EQ(rec.disconnects, code == 7 ? 1 : 0) << code;
    bt4.setDelegate(nullptr);
  }
}

TEST(BT4PeripheralService, WriteBlocksAndPacing) {
  struct Write {
    std::string characteristic;
    std::size_t size;
    platform::ble::WriteType type;
    double at;
  };
  struct Case {
    const char* what;
    int code;
    Dictionary send;
    bool offerFFA3;
    std::vector<Write> expected;
  };
  using WT = platform::ble::WriteType;
  const Bytes d40(40, 0x11);
  const Bytes d50(50, 0x22);
  const Case cases[] = {
      {"default blocks", 7, {{"data", d40}}, true,
       {{"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 4, WT::WithResponse, 0}}},
      {"paced without response", 7,
       {{"data", d50}, {"isWithResponse", false}, {"BT4ChannelBlockSize", 20}, {"writeValueDelay", 0.05}}, true,
       {{"FFA3", 20, WT::WithoutResponse, 0.05}, {"FFA3", 20, WT::WithoutResponse, 0.10},
        {"FFA3", 10, WT::WithoutResponse, 0.15}}},
      {"one write without response", 10, {{"data", d40}, {"isWithResponse", false}}, true,
       {{"FFA3", 40, WT::WithoutResponse, 0}}},
      {"no FFA3: with response", 7, {{"data", d40}, {"isWithResponse", false}}, false,
       {{"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 4, WT::WithResponse, 0}}},
      {"block size 0 means the default", 7, {{"data", d40}, {"BT4ChannelBlockSize", 0}}, true,
       {{"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 18, WT::WithResponse, 0}, {"FFA2", 4, WT::WithResponse, 0}}},
  };
  for (const Case& k : cases) {
    ChannelWorld w;
    std::vector<Write> writes;
    platform::TimePoint sentAt{};
    auto p = w.radio.addPeripheral("R1");
    std::vector<platform::sim::GattCharacteristic> chars = {{"FFA1", platform::ble::kPropertyNotify},
                                                            {"FFA2", platform::ble::kPropertyWrite}};
    if (k.offerFFA3) chars.push_back({"FFA3", platform::ble::kPropertyWriteWithoutResponse});
    p->setAdvertisedServices({"FFA0"}).addService({"FFA0", chars});
    p->onWrite([&](const platform::ble::UUID& c, const Bytes& v, platform::ble::WriteType t) {
      writes.push_back({c.UUIDString(), v.size(), t, platform::toSeconds(platform::now() - sentAt)});
    });
    ChannelWorld::channel().setHVProjectCode(k.code);
    ASSERT_NE(w.scanAndConnect(), nullptr) << k.what;
    w.onWorker([&] {
      sentAt = platform::now();
      CH3_BT4_GenericBTv4Controller::sharedInstance().sendBTv4DataWithDict(k.send);
    });
    w.sim.runFor(1s);
    ASSERT_EQ(writes.size(), k.expected.size()) << k.what;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].characteristic, k.expected[i].characteristic) << k.what << " " << i;
      EXPECT_EQ(writes[i].size, k.expected[i].size) << k.what << " " << i;
      EXPECT_EQ(writes[i].type, k.expected[i].type) << k.what << " " << i;
      if (k.expected[i].at > 0) {
        EXPECT_NEAR(writes[i].at, k.expected[i].at, 0.02) << k.what << " " << i;
      }
    }
  }
}

TEST(BT4Channel, WriteConfirmationWaitIsBounded) {
  ChannelWorld w;
  auto p = w.radio.addPeripheral("R1");
  p->setAdvertisedServices({"FFE0"})
      .addService({"FFA0", {{"FFA1", platform::ble::kPropertyNotify}, {"FFA2", platform::ble::kPropertyWrite}}})
      .setWriteResponse(platform::sim::WriteResponse::Dropped);
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(12);
  ASSERT_NE(w.scanAndConnect(), nullptr);
  platform::Duration took{};
  w.onWorker([&] {
    const auto start = platform::now();
    c.sendBTv4Data(0x30, false, {0x01}, 0, true, nullptr);
    took = platform::now() - start;
  });
  // No confirmation ever comes: the sender gives up after the bounded wait, with the link still up.
  EXPECT_GE(took, platform::fromSeconds(drennik::CH3_GenericChannelController::kWriteConfirmationTimeout));
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(c.isWritingValueBlock());
  EXPECT_TRUE(c.isConnectedBTv4Device());
}

TEST(BT4Channel, WriteWaitEndsWhenTheReaderDisconnects) {
  ChannelWorld w;
  auto p = w.radio.addPeripheral("R1");
  p->setAdvertisedServices({"FFA0"})
      .addService({"FFA0",
                   {{"FFA1", platform::ble::kPropertyNotify}, {"FFA2", platform::ble::kPropertyWrite}}})
      .setWriteResponse(platform::sim::WriteResponse::Dropped);
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(12);
  // Project 12 scans for its settings service.
  p->setAdvertisedServices({"FFE0"});
  ASSERT_NE(w.scanAndConnect(), nullptr);
  bool returned = false;
  platform::TimePoint end{};
  c.addToThread(drennik::kCH3_SendAndDecodeThread, [&] {
    c.sendBTv4Data(0x30, false, {0x01, 0x02}, 0, true, nullptr);
    end = platform::now();
    returned = true;
  });
  w.sim.runFor(300ms);
  const auto lossAt = platform::now();
  p->dropLink();
  ASSERT_TRUE(w.runUntil([&] { return returned; }, 5s));
  EXPECT_LT(end - lossAt, 1s);
}

TEST(BT4Channel, ConnectEventThreadDependsOnTheProject) {
  for (int code : {7, 11}) {
    ChannelWorld w;
    struct Rec : drennik::CH3_BTv4ScanAndConnectionDelegate {
      std::optional<bool> onMain;
      void onBTv4DeviceConnected() override { onMain = platform::isMainThread(); }
    } rec;
    SimHalvekReader reader;
    reader.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    c.setBTv4ScanAndConnectionDelegate(&rec);
    c.setHVProjectCode(code);
    c.scanBTv4Devices({}, 0, -127);
    ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; }));
    c.connectBTv4(std::any(CH3_BT4_Discovery::sharedInstance().foundPeripherals()[0]));
    ASSERT_TRUE(w.runUntil([&] { return rec.onMain.has_value(); }));
    EXPECT_EQ(*rec.onMain, code == 7) << code;
    c.setBTv4ScanAndConnectionDelegate(nullptr);
  }
}

TEST(BT4Channel, ScanTimeOutReportsTheFoundReaders) {
  ChannelWorld w;
  SimHalvekReader reader;
  reader.attachBle(w.radio);
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(13);
  c.scanBTv4Devices({}, 2, -127);
  w.sim.runFor(1900ms);
  EXPECT_FALSE(w.recorder.has("bt4 scan timeout 1"));
  w.sim.runFor(200ms);
  EXPECT_EQ(w.recorder.countOf("bt4 scan timeout 1"), 1);
}

TEST(BT4Controller, ReleasedControllerIsForgottenByTheDiscovery) {
  ChannelWorld w;
  auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
  auto& discovery = CH3_BT4_Discovery::sharedInstance();
  EXPECT_EQ(discovery.discoveryDelegate(), static_cast<drennik::CH3_BT4_DiscoveryDelegate*>(&bt4));
  CH3_BT4_GenericBTv4Controller::releaseSharedController();
  EXPECT_EQ(discovery.discoveryDelegate(), nullptr);
  EXPECT_EQ(discovery.peripheralDelegate(), nullptr);
  // A radio event after the release reaches nobody (and does not crash).
  w.radio.setState(platform::ble::ManagerState::PoweredOff);
  w.sim.runFor(100ms);
}

TEST(BT4Controller, ReleasedControllerIsForgottenByTheServiceOfAConnectedReader) {
  ChannelWorld w;
  SimHalvekReader reader;
  reader.attachBle(w.radio);
  ChannelWorld::channel().setHVProjectCode(13);
  ASSERT_NE(w.scanAndConnect(), nullptr);
  ASSERT_FALSE(CH3_BT4_Discovery::sharedInstance().connectedServices().empty());
  CH3_BT4_GenericBTv4Controller::releaseSharedController();
  // The reader keeps talking on the link that is still up: nobody hears it (and nothing touches the released
  // controller).
  reader.sendUnsolicited(halvek_sim::ReaderLink::Ble, {0x01, 0x02});
  w.sim.runFor(500ms);
  EXPECT_TRUE(w.recorder.dicts().empty());
}

// Bluetooth switched off drops every link the central held, silently (as the platform does): the link being made
// and the reader linked alike, whether it comes back on at once or later. Nothing of the dropped link stays behind,
// so the next connect links the reader and is reported once, with no "already connected" refusal.
TEST(BT4Controller, RadioOffDropsEverythingTheCentralHeld) {
  enum class Moment { linking, linked };
  struct Case {
    const char* what;
    Moment moment;
    bool backOnAtOnce;
  };
  const Case cases[] = {
      {"off while linking, on at once", Moment::linking, true},
      {"off while linking, on later", Moment::linking, false},
      {"off with the reader linked, on at once", Moment::linked, true},
      {"off with the reader linked, on later", Moment::linked, false},
  };
  for (const Case& k : cases) {
    ChannelWorld w;
    SimHalvekReader reader;
    auto sim = reader.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
    auto& discovery = CH3_BT4_Discovery::sharedInstance();
    c.setHVProjectCode(7);
    c.scanBTv4Devices({}, 0, -127);
    ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; })) << k.what;
    const auto peripheral = discovery.foundPeripherals()[0];
    c.connectBTv4(std::any(peripheral));
    if (k.moment == Moment::linking) {
      // The link is made; the reader's characteristics are still being looked for.
      ASSERT_TRUE(w.runUntil([&] { return !discovery.connectedServices().empty(); })) << k.what;
      ASSERT_FALSE(w.recorder.has("bt4 connected")) << k.what;
    } else {
      ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 connected"); })) << k.what;
    }
    w.radio.setState(platform::ble::ManagerState::PoweredOff);
    if (!k.backOnAtOnce) w.sim.runFor(1s);
    w.radio.setState(platform::ble::ManagerState::PoweredOn);
    w.sim.runFor(1s);
    EXPECT_FALSE(sim->isConnected()) << k.what;
    EXPECT_TRUE(discovery.connectedServices().empty()) << k.what;
    EXPECT_EQ(discovery.peripheralTryingToConnect(), nullptr) << k.what;
    EXPECT_FALSE(discovery.isSuccessConnected()) << k.what;
    EXPECT_EQ(discovery.getConnectedPeripheral(), nullptr) << k.what;
    EXPECT_TRUE(bt4.objPeripheralService() == nullptr) << k.what;
    EXPECT_TRUE(bt4.serviceForPeripheral(peripheral) == nullptr) << k.what;
    EXPECT_FALSE(bt4.isConnectedBTv4Device()) << k.what;

    w.recorder.clear();
    c.connectBTv4(std::any(peripheral));
    ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 connected"); })) << k.what << ": " << heard(w.recorder);
    w.sim.runFor(1s);
    EXPECT_EQ(w.recorder.countOf("bt4 connected"), 1) << k.what;
    EXPECT_EQ(errorCount(w.recorder), 0) << k.what << ": " << heard(w.recorder);
    EXPECT_TRUE(sim->isConnected()) << k.what;
    EXPECT_EQ(discovery.connectedServices().size(), 1U) << k.what;
    EXPECT_NE(bt4.objPeripheralService(), nullptr) << k.what;
  }
}

TEST(BT4PeripheralService, AcknowledgedBlockWritesGiveUpOnASilentReader) {
  ChannelWorld w;
  auto p = w.radio.addPeripheral("R1");
  p->setAdvertisedServices({"FFA0"})
      .addService({"FFA0", {{"FFA1", platform::ble::kPropertyNotify}, {"FFA2", platform::ble::kPropertyWrite}}})
      .setWriteResponse(platform::sim::WriteResponse::Dropped);
  ChannelWorld::channel().setHVProjectCode(11);
  ASSERT_NE(w.scanAndConnect(), nullptr);
  platform::Duration took{};
  w.onWorker([&] {
    const auto start = platform::now();
    CH3_BT4_GenericBTv4Controller::sharedInstance().sendBTv4DataWithDict({{"data", Bytes(20, 0x01)}});
    took = platform::now() - start;
  });
  // Two blocks (18 and 2 bytes), each waiting at most the bounded time for a confirmation that never comes.
  const auto bound = platform::fromSeconds(drennik::CH3_BT4_PeripheralService::kWriteConfirmationTimeout);
  EXPECT_GE(took, 2 * bound);
  EXPECT_LT(took, 2 * bound + 1s);
  EXPECT_TRUE(ChannelWorld::channel().isConnectedBTv4Device());
}

// Project 11 sends wait on the sending thread: for each block's confirmation, or, unacknowledged, a pause after
// every fourth block. The service is not held meanwhile: the reader's notification and confirmations, which reach
// the same service on the central's queue, come through while the send waits, so no block waits out its bounded
// confirmation time and a 9-block send pauses twice (after blocks 4 and 8, 45 x 1.25 ms each).
TEST(BT4PeripheralService, ProjectCode11SendsWaitWithTheServiceFree) {
  using drennik::CH3_BT4_PeripheralService;
  for (bool unacknowledged : {false, true}) {
    ChannelWorld w;
    std::size_t writes = 0;
    auto p = w.radio.addPeripheral("R1");
    p->setAdvertisedServices({"FFA0"})
        .addService({"FFA0",
                     {{"FFA1", platform::ble::kPropertyNotify},
                      {"FFA2", platform::ble::kPropertyWrite | platform::ble::kPropertyWriteWithoutResponse}}});
    p->onWrite([&](const platform::ble::UUID&, const Bytes&, platform::ble::WriteType) {
      // The reader talks while the host is still writing.
      if (++writes == 1) p->notify("FFA1", {0x01, 0x02, 0x03});
    });
    ChannelWorld::channel().setHVProjectCode(11);
    ASSERT_NE(w.scanAndConnect(), nullptr);
    CH3_BT4_PeripheralService::setWriteResponseMode(unacknowledged ? 1 : 0);
    platform::Duration took{};
    w.onWorker([&] {
      const auto start = platform::now();
      CH3_BT4_GenericBTv4Controller::sharedInstance().sendBTv4DataWithDict({{"data", Bytes(150, 0x5A)}});
      took = platform::now() - start;
    });
    CH3_BT4_PeripheralService::setWriteResponseMode(0);
    w.sim.runFor(500ms);
    EXPECT_EQ(writes, 9U) << unacknowledged;
    if (unacknowledged) {
      const auto pause = platform::fromSeconds(45.0 * 0.00125);
      EXPECT_GE(took, 2 * pause);
      EXPECT_LT(took, 3 * pause);
    } else {
      EXPECT_LT(took, platform::fromSeconds(CH3_BT4_PeripheralService::kWriteConfirmationTimeout));
    }
    EXPECT_TRUE(ChannelWorld::channel().isConnectedBTv4Device()) << unacknowledged;
  }
}

// A reader whose send characteristic takes no writes: the platform refuses each write at once, so the link reports
// the refusal at once under its own code and text, writes no further blocks, and does not wait out the confirmation
// time-out of each block.
TEST(BT4PeripheralService, RefusedWriteIsReportedAtOnce) {
  for (int code : {11, 12}) {
    ChannelWorld w;
    auto p = w.radio.addPeripheral("R1");
    p->setAdvertisedServices({code == 12 ? "FFE0" : "FFA0"})
        .addService({"FFA0", {{"FFA1", platform::ble::kPropertyNotify}, {"FFA2", platform::ble::kPropertyNotify}}});
    ChannelWorld::channel().setHVProjectCode(code);
    ASSERT_NE(w.scanAndConnect(), nullptr) << code;
    platform::Duration took{};
    w.onWorker([&] {
      const auto start = platform::now();
      CH3_BT4_GenericBTv4Controller::sharedInstance().sendBTv4DataWithDict({{"data", Bytes(20, 0x01)}});
      took = platform::now() - start;
    });
    EXPECT_LT(took, 100ms) << code;
    EXPECT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 error 11 Write refused"); }, 100ms)) << code;
    w.sim.runFor(1s);
    EXPECT_EQ(w.recorder.countOf("bt4 error 11 Write refused"), 1) << code;
    EXPECT_FALSE(w.recorder.has("bt4 error 7")) << code;
    EXPECT_TRUE(p->writes().empty()) << code;
  }
}

// Data from a service that is not the one in use says nothing about the write under way: a sender waiting for its
// confirmation keeps waiting (here until the bounded wait ends, the reader never confirming).
TEST(BT4Channel, DataFromAnotherServiceDoesNotReleaseAWaitingWriter) {
  ChannelWorld w;
  auto p = w.radio.addPeripheral("R1");
  p->setAdvertisedServices({"FFE0"})
      .addService({"FFA0", {{"FFA1", platform::ble::kPropertyNotify}, {"FFA2", platform::ble::kPropertyWrite}}})
      .setWriteResponse(platform::sim::WriteResponse::Dropped);
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(12);
  ASSERT_NE(w.scanAndConnect(), nullptr);
  platform::RunLoop::main().postAfter(100ms, [] {
    CH3_BT4_GenericBTv4Controller::sharedInstance().onReceivedBTv4Data({0x01}, nullptr);
  });
  platform::Duration took{};
  w.onWorker([&] {
    const auto start = platform::now();
    c.sendBTv4Data(0x30, false, {0x01}, 0, true, nullptr);
    took = platform::now() - start;
  });
  EXPECT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 error 7"); }, 1s));
  EXPECT_GE(took, platform::fromSeconds(drennik::CH3_GenericChannelController::kWriteConfirmationTimeout));
}

// A receive characteristic that offers no notifications: the subscription is refused at once and reported straight
// away under its own code and text, not after the characteristic time-out, and the reader, which could never
// answer, is not reported as connected.
TEST(BT4PeripheralService, RefusedSubscriptionIsReportedAtOnce) {
  for (int code : {11, 7}) {
    ChannelWorld w;
    auto p = w.radio.addPeripheral("R1");
    p->setAdvertisedServices({"FFA0"})
        .setManufacturerData(Bytes{0x4E, 0x58, 0x10})
        .addService({"FFA0", {{"FFA1", platform::ble::kPropertyRead}, {"FFA2", platform::ble::kPropertyWrite}}});
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(code);
    c.scanBTv4Devices({}, 0, -127);
    ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; })) << code;
    c.connectBTv4(std::any(CH3_BT4_Discovery::sharedInstance().foundPeripherals()[0]));
    EXPECT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 error 13 Subscription refused"); }, 500ms)) << code;
    w.sim.runFor(10s);
    EXPECT_EQ(w.recorder.countOf("bt4 error 13 Subscription refused"), 1) << code;
    EXPECT_FALSE(w.recorder.has("bt4 error 6")) << code;
    EXPECT_FALSE(w.recorder.has("bt4 connected")) << code;
    EXPECT_FALSE(c.isConnectedBTv4Device()) << code;
  }
}

// What one reader offered is forgotten when the next is connected: after a reader without the send characteristic
// (its receive and write-without-response characteristics found, never counted as connected), a reader whose
// receive characteristic refuses notifications is reported once as refused and never as connected.
TEST(BT4Controller, CharacteristicsFoundOnOneReaderDoNotCountForTheNext) {
  ChannelWorld w;
  SimHalvekReader incomplete;
  ReaderBleOptions noSend;
  noSend.name = "READER A";
  noSend.offerSend = false;
  incomplete.attachBle(w.radio, noSend);
  SimHalvekReader refusing;
  ReaderBleOptions noNotify;
  noNotify.name = "READER B";
  noNotify.receiveNotifies = false;
  refusing.attachBle(w.radio, noNotify);

  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.scanBTv4Devices({}, 0, -127);
  ASSERT_TRUE(w.runUntil([] { return foundCount() == 2; }));
  const auto found = CH3_BT4_Discovery::sharedInstance().foundPeripherals();
  const auto named = [&](const std::string& name) {
    for (const auto& p : found) {
      if (p->name() == name) return p;
    }
    return std::shared_ptr<platform::ble::Peripheral>();
  };
  c.connectBTv4(std::any(named("READER A")));
  w.sim.runFor(1s);
  EXPECT_FALSE(w.recorder.has("bt4 connected"));
  c.disconnectBT4_CH();
  ASSERT_TRUE(w.runUntil([&] { return !incomplete.blePeripheral()->isConnected(); }));
  w.sim.runFor(100ms);

  w.recorder.clear();
  c.connectBTv4(std::any(named("READER B")));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 error 13 Subscription refused"); }, 2s));
  w.sim.runFor(10s);
  EXPECT_EQ(w.recorder.countOf("bt4 error 13 Subscription refused"), 1);
  EXPECT_FALSE(w.recorder.has("bt4 connected"));
  EXPECT_FALSE(c.isConnectedBTv4Device());
}

// A central made moments ago has not heard the radio yet: a scan and a connect asked for then wait for it to power
// on and start when it does, within their own time-outs. A powered-on report that changes nothing (a repeat) leaves
// the scan running.
TEST(BT4Discovery, ScanAndConnectAskedBeforePowerOnStartWhenItComes) {
  platform::sim::Radio::Timing slowPowerUp;
  slowPowerUp.powerUp = 1s;
  {
    ChannelWorld w(slowPowerUp);
    SimHalvekReader first;
    first.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(7);
    ASSERT_EQ(CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState(), 0);
    c.scanBTv4Devices({}, 5, -127);
    ASSERT_TRUE(w.runUntil([] { return foundCount() == 1; }, 3s));

    w.radio.setState(platform::ble::ManagerState::PoweredOn);
    w.sim.runFor(100ms);
    SimHalvekReader second;
    ReaderBleOptions later;
    later.name = "HALVEK READER 2";
    second.attachBle(w.radio, later);
    EXPECT_TRUE(w.runUntil([] { return foundCount() == 2; }, 2s));
    EXPECT_FALSE(w.recorder.has("bt4 scan timeout 2"));
  }
  {
    ChannelWorld w(slowPowerUp);
    SimHalvekReader reader;
    reader.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(7);
    const auto known = CH3_BT4_Discovery::sharedInstance().retrievePeripheralsWithUUID(
        reader.blePeripheral()->identifier().UUIDString());
    ASSERT_TRUE(known && known->size() == 1);
    c.connectBTv4(std::any(known->front()), 3, 5);
    EXPECT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 connected"); }, 2900ms));
    EXPECT_FALSE(w.recorder.has("bt4 error 2"));
  }
}

// What was asked for before the central powered on and then given up before it did stays given up: a scan stopped
// meanwhile finds nothing once the radio is on, and a connect whose time-out ran out meanwhile (error 2, reported
// once) never links the reader.
TEST(BT4Discovery, ScanOrConnectEndedBeforePowerOnDoesNotStartWhenItComes) {
  platform::sim::Radio::Timing slowPowerUp;
  slowPowerUp.powerUp = 5s;
  {
    ChannelWorld w(slowPowerUp);
    SimHalvekReader reader;
    reader.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(7);
    c.scanBTv4Devices({}, 0, -127);
    w.sim.runFor(1s);
    c.stopScanBTv4();
    w.sim.runFor(5s);
    ASSERT_EQ(CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState(), 5);
    w.sim.runFor(2s);
    EXPECT_EQ(foundCount(), 0U);
    EXPECT_EQ(w.recorder.countOf("bt4 list"), 0);
  }
  {
    ChannelWorld w(slowPowerUp);
    SimHalvekReader reader;
    reader.attachBle(w.radio);
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(7);
    const auto known = CH3_BT4_Discovery::sharedInstance().retrievePeripheralsWithUUID(
        reader.blePeripheral()->identifier().UUIDString());
    ASSERT_TRUE(known && known->size() == 1);
    c.connectBTv4(std::any(known->front()), 3, 5);
    ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt4 error 2"); }, 4s));
    EXPECT_EQ(CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState(), 0);
    w.sim.runFor(5s);
    ASSERT_EQ(CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState(), 5);
    w.sim.runFor(5s);
    EXPECT_FALSE(reader.blePeripheral()->isConnected());
    EXPECT_FALSE(w.recorder.has("bt4 connected"));
    EXPECT_EQ(w.recorder.countOf("bt4 error 2"), 1);
  }
}
