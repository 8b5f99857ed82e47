// The reader manager against recording drivers, the simulated radio and the simulated audio route.
#include <gtest/gtest.h>

#include <chrono>

#include "FakeDrivers.h"
#include "Recorders.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/DispatchQueue.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tests/drivers/halvek/adapter/HalvekAdapterFakes.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"

using platform::Dictionary;
using Readers = VarneloSharedAttr::VarneloSupportedReaders;
using namespace std::chrono_literals;

namespace {

class RDRMgrTest : public ::testing::Test {
 protected:
  platform::sim::Simulation sim{11};
  platform::sim::Radio radio;
  fakes::Drivers drivers;
  platform::ConsoleCapture console;
  std::shared_ptr<recorders::RDRMgrDelegate> app = std::make_shared<recorders::RDRMgrDelegate>();
  VarneloRDRMgr& mgr = VarneloRDRMgr::sharedInstance();
  platform::UserDefaults& defaults = platform::UserDefaults::standard();

  void SetUp() override {
    mgr.resetForTesting();
    defaults.resetForTesting();
    mgr.setDelegate(app);
  }
  void TearDown() override {
    sim.runFor(1s);
    mgr.resetForTesting();
  }

  bool btFlag() const { return defaults.boolForKey(VarneloSharedAttr::bluetoothReaderAvailableKey); }
  bool audioFlag() const { return defaults.boolForKey(VarneloSharedAttr::audioReaderAvailableKey); }
};

}  // namespace

TEST_F(RDRMgrTest, StartBindsTheDriverAndClearsTheFlags) {
  defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, true);
  defaults.setBool(VarneloSharedAttr::audioReaderAvailableKey, true);
  mgr.startVarneloRDRMgr(std::nullopt);
  EXPECT_FALSE(btFlag());
  EXPECT_FALSE(audioFlag());
  EXPECT_TRUE(console.contains("Ready to Call Driver Loader"));
  EXPECT_TRUE(console.contains("\nVarnelo: Loader - forManfg: reader_HALVEK \n"));
  mgr.connectBTReaderUseSerialNumber("HV-0001");

  // Rebinding to Corvane leaves the HALVEK pair unbound.
  mgr.startVarneloRDRMgr(Readers::reader_CORVANE);
  EXPECT_TRUE(console.contains("\nVarnelo: Loader - forManfg: reader_CORVANE \n"));
  mgr.connectBTReaderUseDeviceID("6E4F0A3C-0000-4000-8000-00805F9B34FB");
  mgr.getDeviceData();
  // The Corvane driver waits for its reader's terminal data: it is asked in a main-queue turn of its own.
  sim.runFor(1s);
  // Before a Bluetooth connect the manager asks the Corvane driver which link its reader is on (a jack reader is
  // taken off the jack first).
  const std::vector<std::string> expected = {"halvek.connectBTReader:HV-0001", "corvane.detectConnectionType",
                                             "corvane.connectBTReader:6E4F0A3C-0000-4000-8000-00805F9B34FB",
                                             "corvane.getDeviceData"};
  EXPECT_EQ(drivers.journal.entries, expected);
  EXPECT_EQ(drivers.corvaneDevice.delegate().get(), static_cast<morvask::DeviceControlCRVNDelegate*>(&mgr));
  // The Corvane driver's device data arrived in that turn.
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveDeviceInfo"});
}

TEST_F(RDRMgrTest, RequestsBeforeStartSkipTheDriver) {
  mgr.connectAudioReader();
  mgr.connectBTReaderUseSerialNumber("X");
  mgr.getDeviceData();
  EXPECT_TRUE(app->notices.empty());
  EXPECT_EQ(mgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_None);
  defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, true);
  mgr.disconnectAudioReader();
  mgr.disconnectReader();
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveAudioDisconnectedNotice"});
  EXPECT_FALSE(btFlag());
  EXPECT_TRUE(drivers.journal.entries.empty());
  mgr.scanForReaders();  // no central yet: ignored
  EXPECT_TRUE(app->readerLists.empty());
}

TEST_F(RDRMgrTest, ScanListsReadersByManufacturerWithoutDuplicates) {
  auto hv = radio.addPeripheral("HV-0001");
  hv->setAdvertisedServices({"FFA0"});
  auto cv = radio.addPeripheral("CV-0001");
  cv->setAdvertisedServices({"1820"});
  auto both = radio.addPeripheral("BOTH-01");
  both->setAdvertisedServices({"1820", "FFA0"});
  radio.addPeripheral("HEART-01")->setAdvertisedServices({"180D"});  // another kind of device: filtered out
  auto twin = radio.addPeripheral("HV-0001");                        // same name, other vendor
  twin->setAdvertisedServices({"1820"});

  mgr.startVarneloRDRMgr(std::nullopt);
  sim.runFor(100ms);
  const auto before = sim.elapsed();
  mgr.scanForReaders();
  // The caller is paused for three seconds of (virtual) time.
  EXPECT_GE(sim.elapsed() - before, std::chrono::nanoseconds(3s));
  sim.runFor(1s);

  ASSERT_EQ(app->readerLists.size(), 4u);  // one list per newly found peripheral
  EXPECT_EQ(app->readerLists[0], std::vector<std::string>{"HV-0001"});
  const std::vector<std::string> names = {"HV-0001", "CV-0001", "BOTH-01"};
  EXPECT_EQ(app->readerLists[3], names);
  EXPECT_EQ(app->lastUUIDs.at("HV-0001"), hv->identifier().fullString());
  EXPECT_EQ(app->lastUUIDs.at("CV-0001"), cv->identifier().fullString());
  const std::map<std::string, std::string> manfgs = {
      {"HV-0001", "Corvane"},  // keyed by name: the later twin's vendor
      {"CV-0001", "Corvane"},
      {"BOTH-01", "HALVEK"},  // both identifiers: HALVEK first
  };
  EXPECT_EQ(app->lastManfgs, manfgs);
  EXPECT_TRUE(app->allOnMain);
  EXPECT_TRUE(console.contains("central.state is .poweredOn"));
  EXPECT_TRUE(console.contains("\n\nFound Manfg: Optional(\"HALVEK\") - for Device: BOTH-01\n\n"));

  // stopScan changes nothing; a new scan reports the same readers again.
  mgr.stopScan();
  mgr.scanForReaders();
  sim.runFor(1s);
  EXPECT_EQ(app->readerLists.size(), 8u);
  EXPECT_EQ(app->readerLists.back(), names);
}

// The simulated readers as they come: each advertises the service it is reached on, so the manager's own scan
// lists both, each under its maker.
TEST_F(RDRMgrTest, ScanListsTheSimulatedReadersOfBothMakers) {
  halvek_sim::SimHalvekReader halvek;
  halvek.attachBle(radio);
  corvane_sim::SimCorvaneReader corvane;
  corvane.attachBle(radio, 8);
  mgr.startVarneloRDRMgr(std::nullopt);
  sim.runFor(100ms);
  mgr.scanForReaders();
  sim.runFor(1s);
  ASSERT_FALSE(app->readerLists.empty());
  EXPECT_EQ(app->readerLists.back(), (std::vector<std::string>{"HALVEK READER", "VU-3300 SIM"}));
  EXPECT_EQ(app->lastManfgs,
            (std::map<std::string, std::string>{{"HALVEK READER", "HALVEK"}, {"VU-3300 SIM", "Corvane"}}));
  mgr.stopScan();
  sim.runFor(1s);
}

// Right after start the manager's central has not heard the radio yet: a scan asked for then starts once it is
// powered on, rather than being lost.
TEST_F(RDRMgrTest, ScanAskedBeforeTheCentralIsPoweredOnStartsWhenItIs) {
  platform::sim::Radio::Timing slowPowerUp;
  slowPowerUp.powerUp = 5s;  // longer than the scan call's own pause
  platform::sim::Radio late(slowPowerUp);
  late.addPeripheral("HV-0001")->setAdvertisedServices({"FFA0"});
  mgr.startVarneloRDRMgr(std::nullopt);
  mgr.scanForReaders();
  EXPECT_TRUE(app->readerLists.empty());
  sim.runFor(3s);
  ASSERT_FALSE(app->readerLists.empty());
  EXPECT_EQ(app->readerLists.back(), std::vector<std::string>{"HV-0001"});
  mgr.resetForTesting();
}

TEST_F(RDRMgrTest, CallerFilterAndUnfilteredScan) {
  radio.addPeripheral("HV-0001")->setAdvertisedServices({"FFA0"});
  radio.addPeripheral("HEART-01")->setAdvertisedServices({"180D"});
  radio.addPeripheral(std::string("NONAME"))->setName(std::nullopt);
  mgr.startVarneloRDRMgr(std::nullopt);
  sim.runFor(100ms);
  mgr.varneloReaderScan(std::nullopt);
  sim.runFor(1s);
  ASSERT_FALSE(app->readerLists.empty());
  EXPECT_EQ(app->readerLists.back(), (std::vector<std::string>{"HV-0001", "HEART-01"}));
  // A device of no known vendor is listed without a manufacturer.
  EXPECT_EQ(app->lastManfgs, (std::map<std::string, std::string>{{"HV-0001", "HALVEK"}}));

  mgr.varneloReaderScan(std::vector<platform::ble::UUID>{platform::ble::uuid("180D")});
  sim.runFor(1s);
  EXPECT_EQ(app->readerLists.back(), std::vector<std::string>{"HEART-01"});
}

TEST_F(RDRMgrTest, BluetoothConnectionEvents) {
  mgr.startVarneloRDRMgr(Readers::reader_HALVEK);
  drivers.halvekDevice.onConnect = [](fakes::HalvekDevice& d) { d.raise([](auto& dl) { dl.didBTConnect(); }); };
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  EXPECT_FALSE(btFlag());  // the HALVEK driver answers on the main queue
  sim.runFor(1s);
  EXPECT_TRUE(btFlag());
  EXPECT_TRUE(mgr.isReaderConnected());
  EXPECT_TRUE(mgr.isBTReaderConnected());
  EXPECT_TRUE(console.contains("\n\n *** DEVICE CONNECTED *** \n\n"));

  drivers.halvekDevice.raise([](auto& d) { d.didBTDisconnect(); });
  sim.runFor(1s);
  EXPECT_FALSE(mgr.isBTReaderConnected());

  // Already connected (error 19) counts as connected with a HALVEK reader; other errors are only logged.
  drivers.halvekDevice.raise([](auto& d) { d.didReturnDevError(19, "BT already connected"); });
  drivers.halvekDevice.raise([](auto& d) { d.didReturnDevError(18, "BT fail to start"); });
  sim.runFor(1s);
  EXPECT_TRUE(btFlag());
  EXPECT_TRUE(console.contains("\n\nDevice Error: 19 - BT already connected"));
  EXPECT_TRUE(console.contains("\n\nDevice Error: 18 - BT fail to start"));

  drivers.halvekDevice.raise([](auto& d) { d.didBTTimeout(); });
  drivers.halvekDevice.raise([](auto& d) { d.didReturnDeviceData(std::nullopt); });
  sim.runFor(1s);
  EXPECT_FALSE(btFlag());
  const std::vector<std::string> expected = {"didSuccessfulBTConnect", "didReceiveBTDisconnect",
                                             "didSuccessfulBTConnect", "didReceiveBTScanTimeOut",
                                             "didReceiveDeviceInfo"};
  EXPECT_EQ(app->notices, expected);
  EXPECT_TRUE(app->deviceInfoSeen);
  EXPECT_FALSE(app->lastDeviceInfo);  // absent stays absent
  EXPECT_TRUE(app->allOnMain);

  mgr.disconnectBTReader();
  EXPECT_TRUE(drivers.journal.contains("halvek.disconnectBTReader"));
}

TEST_F(RDRMgrTest, CorvaneEventsInsideTheCallAndFromOtherThreads) {
  mgr.startVarneloRDRMgr(Readers::reader_CORVANE);
  drivers.corvaneDevice.onConnect = [](fakes::CorvaneDevice& d) {
    d.delegate()->didReturnDevError(19, "already");  // not a connection with a Corvane reader
    d.delegate()->didBTConnect();
  };
  mgr.connectBTReaderUseDeviceID("ID");
  EXPECT_EQ(app->notices, std::vector<std::string>{"didSuccessfulBTConnect"});
  EXPECT_TRUE(btFlag());

  // An event raised on a worker thread is handled on the main thread.
  auto delegate = drivers.corvaneDevice.delegate();
  platform::globalQueue().async([delegate] { delegate->didBTDisconnect(); });
  EXPECT_TRUE(sim.runUntil([&] { return app->notices.size() == 2; }, 5s));
  EXPECT_EQ(app->notices.back(), "didReceiveBTDisconnect");
  EXPECT_FALSE(btFlag());
  EXPECT_TRUE(app->allOnMain);
}

TEST_F(RDRMgrTest, AudioConnectionAndConnectionMode) {
  mgr.startVarneloRDRMgr(std::nullopt);
  mgr.connectAudioReader();
  EXPECT_TRUE(audioFlag());
  drivers.halvekDevice.audioStarts = false;
  mgr.connectAudioReader();
  EXPECT_FALSE(audioFlag());
  mgr.disconnectAudioReader();
  const std::vector<std::string> expected = {"didReceiveAudioConnectedNotice",
                                             "didReceiveCardReaderConnectionFailed:Error Connecting to Audio Reader",
                                             "didReceiveAudioDisconnectedNotice"};
  EXPECT_EQ(app->notices, expected);

  using Mode = drennik::SharedDriverAttr::VarneloDevConnectMode;
  drivers.halvekDevice.connectionMode = Mode::devConnection_Bluetooth;
  EXPECT_EQ(mgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_Bluetooth);
  drivers.halvekDevice.connectionMode = Mode::devConnection_USB;
  EXPECT_EQ(mgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_USB);
  drivers.halvekDevice.connectionMode = static_cast<Mode>(7);
  EXPECT_EQ(mgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_None);
}

TEST_F(RDRMgrTest, NoticesWithoutDelegateAreDropped) {
  mgr.setDelegate(nullptr);
  mgr.startVarneloRDRMgr(std::nullopt);
  mgr.connectAudioReader();
  drivers.halvekDevice.raise([](auto& d) { d.didBTConnect(); });
  sim.runFor(1s);
  // Both events were handled, with no one to tell.
  EXPECT_TRUE(audioFlag());
  EXPECT_TRUE(btFlag());
  EXPECT_TRUE(console.contains("*** DEVICE CONNECTED ***"));
  // Set again, the delegate hears what happens from then on and nothing of the two dropped notices.
  mgr.setDelegate(app);
  sim.runFor(1s);
  mgr.disconnectAudioReader();
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveAudioDisconnectedNotice"});
  // A delegate that implements nothing is accepted.
  mgr.setDelegate(std::make_shared<VarneloRDRMgrDelegate>());
  mgr.disconnectAudioReader();
  mgr.didReturnDeviceList({"A"}, {{"A", "U"}}, {{"A", "HALVEK"}});
}

namespace {

platform::Value routeWith(const char* portType) {
  platform::audio::RouteDescription route;
  route.name = "Route";
  route.outputs.push_back({portType, "Output", "uid-1"});
  return route.toValue();
}

// Posts a route change the way the audio system does: from a thread of its own.
void postRouteChange(const Dictionary& userInfo) {
  platform::globalQueue().async([userInfo] {
    platform::NotificationCenter::defaultCenter().post(platform::audio::AVAudioSessionRouteChangeNotification, userInfo,
                                                       &platform::audio::AudioSession::sharedInstance());
  });
}

}  // namespace

TEST_F(RDRMgrTest, UnpluggingGivesTwoNoticesOnTheMainQueueEvenAfterTwoStarts) {
  mgr.startVarneloRDRMgr(std::nullopt);
  mgr.startVarneloRDRMgr(std::nullopt);
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(
                platform::audio::AVAudioSessionRouteChangeNotification),
            1u);
  defaults.setBool(VarneloSharedAttr::audioReaderAvailableKey, true);
  postRouteChange({{platform::audio::AVAudioSessionRouteChangeReasonKey, 2},
                   {platform::audio::AVAudioSessionRouteChangePreviousRouteKey,
                    routeWith(platform::audio::AVAudioSessionPortHeadphones)}});
  sim.runFor(1s);
  const std::vector<std::string> expected = {"didReceiveAudioDisconnectedNotice", "didReceiveAudioDisconnectedNotice"};
  EXPECT_EQ(app->notices, expected);
  EXPECT_TRUE(app->allOnMain);
  EXPECT_EQ(drivers.journal.count("halvek.disconnectAudioReader"), 1u);
  EXPECT_FALSE(audioFlag());
}

TEST_F(RDRMgrTest, RouteChangesThatAreNoReaderRaiseNothing) {
  mgr.startVarneloRDRMgr(std::nullopt);
  const auto key = platform::audio::AVAudioSessionRouteChangeReasonKey;
  const auto previous = platform::audio::AVAudioSessionRouteChangePreviousRouteKey;
  postRouteChange({});                                                                     // no user information
  postRouteChange({{key, "2"}, {previous, routeWith(platform::audio::AVAudioSessionPortHeadphones)}});  // wrong type
  postRouteChange({{key, 2}, {previous, routeWith(platform::audio::AVAudioSessionPortBuiltInSpeaker)}});
  postRouteChange({{key, 2}, {previous, "not a route"}});
  postRouteChange({{key, 2}});
  postRouteChange({{key, 1}});  // a new device, but no headphone port in the current route
  postRouteChange({{key, 3}});
  sim.runFor(1s);
  EXPECT_TRUE(app->notices.empty());
  EXPECT_TRUE(drivers.journal.entries.empty());

  // Watching switched off: even a real unplugging is ignored.
  mgr.detectAudioReaderChange(false);
  postRouteChange({{key, 2}, {previous, routeWith(platform::audio::AVAudioSessionPortHeadphones)}});
  sim.runFor(1s);
  EXPECT_TRUE(app->notices.empty());
}

TEST_F(RDRMgrTest, AudioReaderConnectedNeedsAHeadphonePort) {
  mgr.startVarneloRDRMgr(std::nullopt);
  defaults.setBool(VarneloSharedAttr::audioReaderAvailableKey, true);
  ASSERT_FALSE(mgr.isAudioReaderAttached());
  EXPECT_FALSE(mgr.isAudioReaderConnected());
  EXPECT_FALSE(audioFlag());  // rewritten
}

TEST_F(RDRMgrTest, HeadphoneJackPlugAndUnplug) {
  platform::sim::HeadphoneJack jack;
  mgr.startVarneloRDRMgr(std::nullopt);
  jack.plug(platform::sim::HeadphoneJack::Device::Headset);
  sim.runFor(1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveAudioAttachedNotice"});
  EXPECT_TRUE(mgr.isAudioReaderAttached());
  EXPECT_FALSE(audioFlag());  // plugging in connects nothing by itself

  mgr.connectAudioReader();
  EXPECT_TRUE(mgr.isAudioReaderConnected());

  jack.unplug();
  sim.runFor(1s);
  const std::vector<std::string> expected = {"didReceiveAudioAttachedNotice", "didReceiveAudioConnectedNotice",
                                             "didReceiveAudioDisconnectedNotice",
                                             "didReceiveAudioDisconnectedNotice"};
  EXPECT_EQ(app->notices, expected);
  EXPECT_TRUE(app->allOnMain);
  EXPECT_FALSE(mgr.isAudioReaderAttached());
  EXPECT_FALSE(mgr.isAudioReaderConnected());
  mgr.resetForTesting();  // before the jack goes
}

// A connect the driver never answers (a Corvane search looks for ever) ends in a time-out at the deadline, and the
// driver is told to stop looking; a link it makes after all is dropped again unheard, and so is its loss.
TEST_F(RDRMgrTest, AConnectNobodyAnswersEndsAtItsDeadlineAndALateLinkIsDropped) {
  mgr.startVarneloRDRMgr(Readers::reader_CORVANE);
  sim.runFor(1s);
  mgr.connectBTReaderUseDeviceID("ID");
  sim.runFor(VarneloRDRMgr::kConnectDeadline - 1s);
  EXPECT_TRUE(app->notices.empty());
  sim.runFor(2s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveBTScanTimeOut"});
  EXPECT_TRUE(drivers.journal.contains("corvane.disconnectBTReader"));

  drivers.journal.entries.clear();
  drivers.corvaneDevice.delegate()->didBTConnect();
  drivers.corvaneDevice.delegate()->didBTDisconnect();
  sim.runFor(1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveBTScanTimeOut"});
  EXPECT_FALSE(btFlag());
  EXPECT_EQ(drivers.journal.entries, std::vector<std::string>{"corvane.disconnectBTReader"});
}

// Bluetooth switched off while a connect runs ends it at once, whatever the driver does; the driver's own refusal
// coming after that is not a second end.
TEST_F(RDRMgrTest, BluetoothSwitchedOffEndsTheConnectOnce) {
  mgr.startVarneloRDRMgr(Readers::reader_HALVEK);
  sim.runFor(1s);
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  radio.setState(platform::ble::ManagerState::PoweredOff);
  sim.runFor(1s);
  drivers.halvekDevice.raise([](auto& d) { d.didReturnDevError(18, "BT fail to start"); });
  drivers.halvekDevice.raise([](auto& d) { d.didBTTimeout(); });
  sim.runFor(VarneloRDRMgr::kConnectDeadline);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderConnectionFailed:Bluetooth is powered off"});
  EXPECT_TRUE(drivers.journal.contains("halvek.disconnectBTReader"));

  // Asked while Bluetooth is off, a connect ends at once.
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  EXPECT_EQ(app->notices.size(), 2u);
  EXPECT_EQ(app->notices.back(), "didReceiveCardReaderConnectionFailed:Bluetooth is powered off");
}

// A connect asked while another runs replaces it: one outcome for the two, the driver's; a connect-ending device
// error ends the one under way with the driver's message; a hang-up ends it too.
TEST_F(RDRMgrTest, EachConnectEndsOnceWhateverEndsIt) {
  mgr.startVarneloRDRMgr(Readers::reader_HALVEK);
  sim.runFor(1s);
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  mgr.connectBTReaderUseSerialNumber("HV-0002");
  drivers.halvekDevice.raise([](auto& d) { d.didReturnDevError(23, "Pairing failed"); });
  drivers.halvekDevice.raise([](auto& d) { d.didBTTimeout(); });
  sim.runFor(VarneloRDRMgr::kConnectDeadline + 1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderConnectionFailed:Pairing failed"});

  app->notices.clear();
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  mgr.disconnectBTReader();
  drivers.halvekDevice.raise([](auto& d) { d.didBTConnect(); });
  drivers.halvekDevice.raise([](auto& d) { d.didBTDisconnect(); });
  sim.runFor(VarneloRDRMgr::kConnectDeadline + 1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderConnectionFailed:Connection cancelled"});
  EXPECT_FALSE(btFlag());

  // A connect that links ends there, even when the disconnection of the link hung up before comes late, in the
  // middle of it; the link's later loss is heard as ever.
  app->notices.clear();
  mgr.connectBTReaderUseSerialNumber("HV-0001");
  drivers.halvekDevice.raise([](auto& d) { d.didBTDisconnect(); });
  drivers.halvekDevice.raise([](auto& d) { d.didBTConnect(); });
  sim.runFor(VarneloRDRMgr::kConnectDeadline + 1s);
  drivers.halvekDevice.raise([](auto& d) { d.didBTDisconnect(); });
  sim.runFor(1s);
  EXPECT_EQ(app->notices, (std::vector<std::string>{"didSuccessfulBTConnect", "didReceiveBTDisconnect"}));
}

// A HALVEK link the application was told of, a connect asked once or twice (the second replacing the first), and the
// link lost before the connect has an outcome: the application still takes that link for standing, so its loss is
// told whatever the connects were, and the flag says no reader. The connect goes on.
TEST_F(RDRMgrTest, TheLossOfTheLinkToldIsHeardWhileAConnectAskedOnceOrTwiceRuns) {
  for (const int connects : {1, 2}) {
    SCOPED_TRACE(connects);
    mgr.resetForTesting();
    mgr.setDelegate(app);
    mgr.startVarneloRDRMgr(Readers::reader_HALVEK);
    sim.runFor(1s);
    mgr.connectBTReaderUseSerialNumber("HV-0001");
    drivers.halvekDevice.raise([](auto& d) { d.didBTConnect(); });
    sim.runFor(1s);
    app->notices.clear();

    for (int i = 0; i < connects; ++i) mgr.connectBTReaderUseSerialNumber("HV-0001");
    drivers.halvekDevice.raise([](auto& d) { d.didBTDisconnect(); });
    sim.runFor(1s);
    EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveBTDisconnect"});
    EXPECT_FALSE(btFlag());
    drivers.halvekDevice.raise([](auto& d) { d.didBTConnect(); });
    sim.runFor(1s);
    EXPECT_EQ(app->notices, (std::vector<std::string>{"didReceiveBTDisconnect", "didSuccessfulBTConnect"}));
  }
}

// Hanging up makes the HALVEK driver forget the reader it was asked for: scan results that come afterwards (the
// scan still running, or a listing scan) link nothing, a link the SDK completes afterwards is cut again, and the
// application hears no connection.
TEST(RDRMgrWithTheHalvekDriver, HangingUpForgetsTheWantedReader) {
  platform::sim::Simulation sim{11};
  platform::sim::Radio radio;
  platform::ConsoleCapture console;
  adapter_test::FakeFacade facade;
  drennik::DeviceControllerHALVEK::resetForTesting(&facade);
  auto& mgr = VarneloRDRMgr::sharedInstance();
  mgr.resetForTesting();
  auto app = std::make_shared<recorders::RDRMgrDelegate>();
  mgr.setDelegate(app);
  mgr.startVarneloRDRMgr(Readers::reader_HALVEK);
  sim.runFor(1s);

  mgr.connectBTReaderUseSerialNumber("READER-2");
  mgr.disconnectBTReader();
  facade.calls.clear();
  const platform::Array found{adapter_test::peripheral("READER-2")};
  facade.deliver(drennik::HVDelegateMethod::onBTReturnScanResults,
                 [&](drennik::HVDeviceControllerDelegate& d) { d.onBTReturnScanResults(found); });
  sim.runFor(VarneloRDRMgr::kConnectDeadline + 1s);
  EXPECT_TRUE(facade.connected.empty()) << "the reader given up was linked";
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderConnectionFailed:Connection cancelled"});

  // The link the SDK was making when the application hung up completes after all: the driver cuts it again and
  // reports no connection.
  auto driverEvents = std::make_shared<adapter_test::DeviceEvents>();
  drennik::DeviceControllerHALVEK::sharedInstance().setDelegate(driverEvents);
  facade.calls.clear();
  facade.deliver(drennik::HVDelegateMethod::onBTConnected,
                 [&](drennik::HVDeviceControllerDelegate& d) { d.onBTConnected(found.front()); });
  EXPECT_EQ(facade.calls, (std::vector<std::string>{"setDelegate", "disconnectBT"}));
  EXPECT_TRUE(driverEvents->events.empty());

  mgr.resetForTesting();
  drennik::DeviceControllerHALVEK::resetForTesting();
}

TEST(PDeviceLoader, ChoosesThePairByManufacturer) {
  platform::ConsoleCapture console;
  fakes::Drivers drivers;
  const PDeviceLoader loader;
  auto halvek = loader.loadCardReaderDriver(std::nullopt);
  EXPECT_EQ(halvek.manfg, Readers::reader_HALVEK);
  EXPECT_EQ(std::get<drennik::DeviceControllerHALVEKContract*>(halvek.device), &drivers.halvekDevice);
  EXPECT_EQ(std::get<drennik::TransactionControllerHALVEKContract*>(halvek.transaction), &drivers.halvekTransaction);
  auto corvane = loader.loadCardReaderDriver(Readers::reader_CORVANE);
  EXPECT_EQ(corvane.manfg, Readers::reader_CORVANE);
  EXPECT_EQ(std::get<morvask::DeviceControllerCRVNContract*>(corvane.device), &drivers.corvaneDevice);
  EXPECT_TRUE(console.contains("Starting Loader"));
  EXPECT_TRUE(console.contains("\nVarnelo: Loader - forManfg: reader_CORVANE \n"));
  // The loader sets no delegate.
  EXPECT_EQ(drivers.halvekDevice.delegate(), nullptr);
}
