// Connecting and keeping a HALVEK reader on Bluetooth LE, as a point-of-sale application meets it through the
// card-reader manager: Bluetooth switched off under a connected reader is heard once and freezes nothing; other
// readers in range do not stall a connect, even while the application keeps asking the manager for the link;
// hanging up ends a connect still looking for the reader; and a connect that cannot succeed says so. Each case runs
// on virtual time and on the real back end (real threads, the steady clock), where a lock held across a wait on
// another thread freezes the process for good.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;
using platform::ble::ManagerState;

// No wait may hang the test: each ends within this much (virtual or real) time.
constexpr platform::Duration kLongestWait = 30s;
// Long enough on virtual time for every time-out of a connect to run out.
constexpr platform::Duration kEveryConnectTimeOut = 60s;
// A card that never comes while the link is taken away.
constexpr std::chrono::milliseconds kCardNeverComes{60000};
// What the application hears of a connect asked while Bluetooth is off.
constexpr const char* kBluetoothOffFailure = "didReceiveCardReaderConnectionFailed:Bluetooth is powered off";

enum class Back { simulated, real };

std::string backName(Back back) { return back == Back::real ? "RealThreads" : "VirtualTime"; }

class HalvekBluetoothConnection : public ::testing::TestWithParam<Back>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(pos::Options{}, GetParam() == Back::real ? Time::real : Time::simulated, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
  }

  void TearDown() override { closeWorld(); }

  static int centralState() { return drennik::CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState(); }
  bool readerLinked() { return world->halvek().reader().blePeripheral()->isConnected(); }

  void connect() { VarneloRDRMgr::sharedInstance().connectBTReaderUseSerialNumber(world->readerAddress().text); }
  void connectAndWait() {
    connect();
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  }

  void switchBluetoothOffUnderAConnectedReader(bool midRead);
  void connectWithOthersInRange(int count, bool polling);
  void expectHangUpEndedTheConnect();
};

// Bluetooth goes off under a connected reader, idle or in the middle of a read: the application hears it once,
// and its next manager calls return (the radio's thread used to hold the discovery's lock while it waited for the
// SDK's thread, which wanted that lock). Once Bluetooth is back, the reader connects again.
void HalvekBluetoothConnection::switchBluetoothOffUnderAConnectedReader(bool midRead) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  world->attachReader();
  connectAndWait();
  if (midRead) {
    world->halvek().setReadTime(kCardNeverComes);
    world->preparePayment();
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               Attr::VarneloSupportedReaders::reader_HALVEK);
    ASSERT_TRUE(waitFor([&] { return app->countIf(payment_test::isModeUpdate) > 0; }))
        << app->heard();
  }
  world->radio().setState(ManagerState::PoweredOff);
  // The application keeps using the manager meanwhile, as a point-of-sale screen does.
  ASSERT_TRUE(waitFor([&] {
    manager.setDelegate(app);
    (void)manager.detectConnectionType();
    return app->count("didReceiveBTDisconnect") > 0;
  })) << app->heard();
  letLateNoticesCome(kEveryConnectTimeOut);
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 1);
  EXPECT_FALSE(manager.isBTReaderConnected());
  EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_None);
  // Bluetooth is back: the reader connects again.
  world->radio().setState(ManagerState::PoweredOn);
  // Each central hears it on its own queue: the application connects once all of them have.
  ASSERT_TRUE(waitFor([&] { return world->radio().everyCentralShows(ManagerState::PoweredOn); }));
  const int connects = app->count("didSuccessfulBTConnect");
  connect();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > connects; }))
      << app->heard();
  EXPECT_TRUE(manager.isBTReaderConnected());
}

TEST_P(HalvekBluetoothConnection, BluetoothSwitchedOffUnderAnIdleReaderIsHeardAndFreezesNothing) {
  switchBluetoothOffUnderAConnectedReader(false);
}

TEST_P(HalvekBluetoothConnection, BluetoothSwitchedOffMidReadIsHeardAndFreezesNothing) {
  switchBluetoothOffUnderAConnectedReader(true);
}

// Other readers in range report themselves while the wanted one is looked for; each report reaches the SDK's
// thread, which may be asking the discovery for its state at that moment. The connect still ends, with the
// wanted reader linked, whether or not the application polls the manager meanwhile.
void HalvekBluetoothConnection::connectWithOthersInRange(int count, bool polling) {
  std::vector<std::shared_ptr<platform::sim::Peripheral>> others;
  for (int i = 0; i < count; ++i) {
    auto other = world->radio().addPeripheral("HALVEK OTHER " + std::to_string(i));
    other->setAdvertisedServices({"FFA0"}).setRSSI(-60 - i);
    others.push_back(other);
  }
  world->attachReader();
  auto& manager = VarneloRDRMgr::sharedInstance();
  connect();
  ASSERT_TRUE(waitFor([&] {
    if (polling) {
      manager.setDelegate(app);
      (void)manager.detectConnectionType();
    }
    return app->count("didSuccessfulBTConnect") > 0;
  })) << app->heard();
  EXPECT_TRUE(readerLinked());
  for (const auto& other : others) EXPECT_FALSE(other->isConnected());
}

TEST_P(HalvekBluetoothConnection, FiveOtherReadersInRangeWhileTheApplicationPollsDoNotStallAConnect) {
  connectWithOthersInRange(5, true);
}

TEST_P(HalvekBluetoothConnection, TwoOtherReadersInRangeDoNotStallAConnect) { connectWithOthersInRange(2, false); }

// Hanging up ends the connect under way: a scan held until the radio is on, or one still looking for the reader,
// links nothing afterwards and the application hears no connection it no longer wants. A connect asked for
// afterwards is the one that links the reader.
void HalvekBluetoothConnection::expectHangUpEndedTheConnect() {
  auto& manager = VarneloRDRMgr::sharedInstance();
  letLateNoticesCome(kEveryConnectTimeOut);
  EXPECT_EQ(app->count("didSuccessfulBTConnect"), 0) << app->heard();
  EXPECT_FALSE(readerLinked());
  EXPECT_FALSE(manager.isBTReaderConnected());
  EXPECT_LE(app->count("didReceiveBTDisconnect"), 1);
  connectAndWait();
  EXPECT_TRUE(readerLinked());
}

TEST_P(HalvekBluetoothConnection, HangingUpBeforePowerOnEndsTheConnect) {
  world->attachReader();
  ASSERT_NE(centralState(), 5);
  connect();
  VarneloRDRMgr::sharedInstance().disconnectBTReader();
  expectHangUpEndedTheConnect();
}

TEST_P(HalvekBluetoothConnection, HangingUpWhileTheScanRunsEndsTheConnect) {
  ASSERT_TRUE(waitFor([] { return centralState() == 5; }));
  connect();
  VarneloRDRMgr::sharedInstance().disconnectBTReader();
  world->attachReader();
  expectHangUpEndedTheConnect();
}

// A connect that cannot succeed ends in a notice: Bluetooth switched off gives the connect's failure, and a reader
// that never completes the link gives the time-out. Neither links anything later.
TEST_P(HalvekBluetoothConnection, AConnectWhileBluetoothIsOffSaysSo) {
  ASSERT_TRUE(waitFor([] { return centralState() == 5; }));
  world->radio().setState(ManagerState::PoweredOff);
  ASSERT_TRUE(waitFor([] { return centralState() == 4; }));
  world->attachReader();
  connect();
  ASSERT_TRUE(waitFor([&] { return !app->calls.empty(); })) << "no notice at all";
  EXPECT_EQ(app->calls, Strings{kBluetoothOffFailure});
  world->radio().setState(ManagerState::PoweredOn);
  letLateNoticesCome(kEveryConnectTimeOut);
  EXPECT_EQ(app->calls, Strings{kBluetoothOffFailure});
  EXPECT_FALSE(readerLinked());
}

TEST_P(HalvekBluetoothConnection, AReaderThatNeverCompletesTheLinkEndsInATimeOut) {
  world->attachReader();
  world->halvek().reader().blePeripheral()->setConnectable(false);
  connect();
  ASSERT_TRUE(waitFor([&] { return !app->calls.empty(); })) << "no notice at all";
  EXPECT_EQ(app->calls, Strings{"didReceiveBTScanTimeOut"});
  world->halvek().reader().blePeripheral()->setConnectable(true);
  letLateNoticesCome(kEveryConnectTimeOut);
  EXPECT_EQ(app->calls, Strings{"didReceiveBTScanTimeOut"});
  EXPECT_FALSE(readerLinked());
  EXPECT_FALSE(VarneloRDRMgr::sharedInstance().isBTReaderConnected());
}

INSTANTIATE_TEST_SUITE_P(HalvekBle, HalvekBluetoothConnection, ::testing::Values(Back::simulated, Back::real),
                         [](const ::testing::TestParamInfo<Back>& info) { return backName(info.param); });

}  // namespace
