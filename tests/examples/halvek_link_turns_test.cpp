// A HALVEK reader on Bluetooth LE and on the jack, as a till turns from one link to the other through the card-reader
// manager in the orders a day brings: the hang-up, the jack connect and the sale in one turn; the jack connect
// refused on Bluetooth LE and asked again after the hang-up; the Bluetooth link dropped by the reader and connected
// again, after its loss was heard or at once; the Bluetooth link dropped and the jack pulled before the loss is told;
// a connect hung up while its reader is silent to the start-up and asked again at once, or a sale asked then; a jack
// connect held for a hang-up and asked twice; a jack connect held for a hang-up, then the jack hung up and Bluetooth
// LE asked for again; the jack pulled while on Bluetooth LE, then the hang-up and the jack connect. Each connect call
// gets exactly one answer, an old link's late report never reaches the new link nor is lost, a jack connect with
// nothing plugged in is refused (and a sale then ends at once, with no link to run on), and once the trouble is
// undone the next sale approves. Every row runs on virtual time and on the real back end (real threads, the steady
// clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace payment_test;
using Supported = Attr::VarneloSupportedReaders;

constexpr std::chrono::milliseconds kCardRead{1500};
// Well inside a read's own deadline: a sale on a reader that is there ends long before it.
constexpr platform::Duration kSaleBound = 30s;
// A sale's end: its result, or the reader found not ready before the read began.
constexpr const char* kNotReady = "didReceiveCardReaderIssue:Card Reader Not Ready";
bool endsASale(const std::string& call) { return isReadEnd(call) || call == kNotReady; }
// The reader's word for a read asked with no link up.
constexpr const char* kNoLinkMessage = "didReceiveMessageToDisplay:ErrorType_CommLinkUninitialized";

enum class Turn {
  hangUpJackAndSaleInOneTurn,   // disconnectBTReader, connectAudioReader, doReadCard in one turn
  jackRefusedThenHangUpAndJack,  // connectAudioReader on Bluetooth LE (refused), then hang up and connect the jack
  bleDroppedThenReconnect,       // the reader drops its Bluetooth LE link; the app hangs up and connects again
  bleDroppedConnectedAtOnce,     // the reader drops its Bluetooth LE link; the app connects again before it hears so
  heldJackConnectAskedTwice,     // hang up, then connectAudioReader twice before the hang-up is through
  heldJackConnectThenBle,        // hang up, connectAudioReader, then (before the hang-up is through) hang up the jack
                                 // and connect Bluetooth LE again
  jackPulledOnBleThenJack,       // the jack pulled while on Bluetooth LE, then hang up and connect the jack
  bleDroppedReconnectedHungUp,   // the reader drops its link; the app hangs up, connects again and hangs up at once
  bleDroppedJackPulled,          // the reader drops its Bluetooth LE link; the jack is pulled before the loss is told
  silentStartUpHungUpConnect,    // a connect whose reader is silent to the start-up, hung up and asked again at once
  saleDuringSilentStartUp,       // a sale asked while the reader is silent to the start-up of an accessory link
};

struct Row {
  Turn turn;
  Time time;
};

std::string nameOf(Turn t) {
  switch (t) {
    case Turn::hangUpJackAndSaleInOneTurn: return "HangUpJackAndSaleInOneTurn";
    case Turn::jackRefusedThenHangUpAndJack: return "JackRefusedThenHangUpAndJack";
    case Turn::bleDroppedThenReconnect: return "BleDroppedThenReconnect";
    case Turn::bleDroppedConnectedAtOnce: return "BleDroppedConnectedAtOnce";
    case Turn::heldJackConnectAskedTwice: return "HeldJackConnectAskedTwice";
    case Turn::heldJackConnectThenBle: return "HeldJackConnectThenBle";
    case Turn::jackPulledOnBleThenJack: return "JackPulledOnBleThenJack";
    case Turn::bleDroppedReconnectedHungUp: return "BleDroppedReconnectedHungUp";
    case Turn::bleDroppedJackPulled: return "BleDroppedJackPulled";
    case Turn::silentStartUpHungUpConnect: return "SilentStartUpHungUpConnect";
    case Turn::saleDuringSilentStartUp: return "SaleDuringSilentStartUp";
  }
  return "";
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return nameOf(info.param.turn) + timeSuffix(info.param.time);
}

class HalvekLinkTurns : public ::testing::TestWithParam<Row>, protected ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(chipOn(pos::Reader::halvek, pos::Link::ble), GetParam().time, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Supported::reader_HALVEK);
    // The one reader on both links.
    world->attachReader();
    world->useReader(pos::Reader::halvek, pos::Link::audio);
    world->useReader(pos::Reader::halvek, pos::Link::ble);
    bleAddress_ = world->readerAddress().text;
    ASSERT_TRUE(connectBle()) << app->heard();
  }
  void TearDown() override { closeWorld(); }

  [[nodiscard]] bool connectBle() {
    const int before = app->count(kBTConnected);
    VarneloRDRMgr::sharedInstance().connectBTReaderUseSerialNumber(bleAddress_);
    return waitFor([&] { return app->count(kBTConnected) > before; });
  }
  [[nodiscard]] bool hangUpBle() {
    const int before = app->count(kBTDisconnect);
    VarneloRDRMgr::sharedInstance().disconnectBTReader();
    return waitFor([&] { return app->count(kBTDisconnect) > before; });
  }
  [[nodiscard]] bool connectJack() {
    const int before = app->count(kAudioConnected);
    VarneloRDRMgr::sharedInstance().connectAudioReader();
    return waitFor([&] { return app->count(kAudioConnected) > before; });
  }
  // A sale that must end well inside its deadline; returns its end ("" when none came).
  [[nodiscard]] std::string quickSale() {
    answerEverything();
    world->preparePayment();
    const int before = app->countIf(endsASale);
    readCard(Supported::reader_HALVEK);
    if (!world->runUntil([&] { return app->countIf(endsASale) > before; }, kSaleBound)) return "";
    const auto it = std::find_if(app->calls.rbegin(), app->calls.rend(), endsASale);
    return *it;
  }
  int connectAnswers() const { return app->count(kAudioConnected) + app->countPrefix(kConnectFailed); }

  std::string bleAddress_;
};

TEST_P(HalvekLinkTurns, EachConnectEndsOnceAndTheNextSaleApproves) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  switch (GetParam().turn) {
    case Turn::hangUpJackAndSaleInOneTurn: {
      world->preparePayment();
      answerEverything();
      manager.disconnectBTReader();
      manager.connectAudioReader();
      readCard(Supported::reader_HALVEK);
      ASSERT_TRUE(waitFor([&] { return app->countIf(isReadEnd) > 0 && app->count(kAudioConnected) > 0; }))
          << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + 10s);
      EXPECT_EQ(app->count(kAudioConnected), 1) << app->heard();
      EXPECT_EQ(app->countPrefix(kConnectFailed), 0) << app->heard();
      ASSERT_TRUE(manager.isAudioReaderConnected());
      world->useReader(pos::Reader::halvek, pos::Link::audio);
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::jackRefusedThenHangUpAndJack: {
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return app->countPrefix(kConnectFailed) > 0; })) << app->heard();
      ASSERT_TRUE(hangUpBle()) << app->heard();
      ASSERT_TRUE(connectJack()) << app->heard();
      ASSERT_TRUE(manager.isAudioReaderConnected());
      world->useReader(pos::Reader::halvek, pos::Link::audio);
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::bleDroppedThenReconnect: {
      world->halvek().reader().blePeripheral()->dropLink();
      ASSERT_TRUE(waitFor([&] { return app->count(kBTDisconnect) > 0; })) << app->heard();
      manager.disconnectBTReader();
      ASSERT_TRUE(connectBle()) << app->heard();
      const int disconnects = app->count(kBTDisconnect);
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + 10s);
      EXPECT_EQ(app->count(kBTDisconnect), disconnects) << app->heard();
      EXPECT_TRUE(manager.isBTReaderConnected());
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::bleDroppedConnectedAtOnce: {
      // The dropped link's loss, reported a moment later, is that link's: the link made since stays the
      // application's, and sells.
      world->halvek().reader().blePeripheral()->dropLink();
      ASSERT_TRUE(connectBle()) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough);
      EXPECT_EQ(app->count(kBTDisconnect), 0) << app->heard();
      EXPECT_TRUE(manager.isBTReaderConnected());
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::heldJackConnectAskedTwice: {
      manager.disconnectBTReader();
      manager.connectAudioReader();
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return connectAnswers() >= 2; })) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + 10s);
      EXPECT_EQ(app->count(kAudioConnected), 2) << app->heard();
      EXPECT_EQ(app->countPrefix(kConnectFailed), 0) << app->heard();
      world->useReader(pos::Reader::halvek, pos::Link::audio);
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::heldJackConnectThenBle: {
      // The held jack connect is the given-up link's: it is answered when the jack is hung up, and never goes out
      // after, where it would take the reader from the Bluetooth LE link asked for since.
      manager.disconnectBTReader();
      manager.connectAudioReader();
      manager.disconnectAudioReader();
      EXPECT_EQ(connectAnswers(), 1) << app->heard();
      EXPECT_EQ(app->countPrefix(kConnectFailed), 1) << app->heard();
      ASSERT_TRUE(connectBle()) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + 10s);
      EXPECT_EQ(app->count(kAudioConnected), 0) << app->heard();
      EXPECT_EQ(app->countPrefix(kConnectFailed), 1) << app->heard();
      EXPECT_TRUE(manager.isBTReaderConnected());
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::bleDroppedReconnectedHungUp: {
      // The hang-up of the new link is heard, whatever the hang-up of no link before it still owes.
      world->halvek().reader().blePeripheral()->dropLink();
      ASSERT_TRUE(waitFor([&] { return app->count(kBTDisconnect) > 0; })) << app->heard();
      manager.disconnectBTReader();
      ASSERT_TRUE(connectBle()) << app->heard();
      ASSERT_TRUE(world->runUntil([&] { return app->count(kBTDisconnect) == 1; }, 10s)) << app->heard();
      ASSERT_TRUE(hangUpBle()) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + 10s);
      EXPECT_EQ(app->count(kBTDisconnect), 2) << app->heard();
      EXPECT_FALSE(manager.isBTReaderConnected());
      ASSERT_TRUE(connectBle()) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::bleDroppedJackPulled: {
      // The jack's reset of the reader's state on a pull is no word on the Bluetooth link: the loss it came beside is
      // still told, and the application, knowing it, connects again and sells.
      world->halvek().reader().blePeripheral()->dropLink();
      world->runFor(300ms);
      world->unplugJack();
      ASSERT_TRUE(waitFor([&] { return app->count(kBTDisconnect) > 0; })) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough);
      EXPECT_EQ(app->count(kBTDisconnect), 1) << app->heard();
      EXPECT_FALSE(manager.isBTReaderConnected());
      world->replugJack();
      ASSERT_TRUE(connectBle()) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::silentStartUpHungUpConnect: {
      // The link of a connect given up while the reader was silent to its start-up is still being cut when the
      // connect is asked again: that connect is not answered with the link going, but links once it is gone.
      ASSERT_TRUE(hangUpBle()) << app->heard();
      world->halvek().setSilent(true);
      manager.connectBTReaderUseSerialNumber(bleAddress_);
      world->runFor(500ms);
      manager.disconnectBTReader();
      const int linked = app->count(kBTConnected);
      manager.connectBTReaderUseSerialNumber(bleAddress_);
      world->runFor(100ms);
      world->halvek().setSilent(false);
      ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linked; })) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kHangUpThrough);
      EXPECT_EQ(app->count(kBTConnected), linked + 1) << app->heard();
      EXPECT_TRUE(manager.isBTReaderConnected());
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::saleDuringSilentStartUp: {
      // The SDK refuses the sale as busy with the accessory link's start-up; once the reader speaks and the link is
      // up, the sale goes out, ends in time, and the next one approves.
      ASSERT_TRUE(hangUpBle()) << app->heard();
      world->useReader(pos::Reader::halvek, pos::Link::accessory);
      const std::string accessory = world->readerAddress().text;
      world->halvek().setSilent(true);
      manager.connectBTReaderUseSerialNumber(accessory);
      world->runFor(1500ms);
      answerEverything();
      world->preparePayment();
      readCard(Supported::reader_HALVEK);
      world->runFor(500ms);
      world->halvek().setSilent(false);
      ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > 1; })) << app->heard();
      EXPECT_TRUE(world->runUntil([&] { return app->countIf(endsASale) > 0; }, kSaleBound)) << app->heard();
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
    case Turn::jackPulledOnBleThenJack: {
      // With nothing in the jack its connect is refused, and a sale ends at once: no link is there to run it.
      world->unplugJack();
      letLateNoticesCome(1s);
      ASSERT_TRUE(hangUpBle()) << app->heard();
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return connectAnswers() > 0; })) << app->heard();
      EXPECT_EQ(app->count(kAudioConnected), 0) << app->heard();
      EXPECT_EQ(app->countPrefix(kConnectFailed), 1) << app->heard();
      EXPECT_FALSE(manager.isAudioReaderConnected());
      world->useReader(pos::Reader::halvek, pos::Link::audio);
      EXPECT_EQ(quickSale(), kDeviceErrorEnd) << app->heard();
      EXPECT_EQ(app->count(kNoLinkMessage), 1) << app->heard();
      // Plugged back, the jack connects and sells.
      world->replugJack();
      ASSERT_TRUE(connectJack()) << app->heard();
      EXPECT_TRUE(manager.isAudioReaderConnected());
      EXPECT_EQ(quickSale(), kApprovedEnd) << app->heard();
      break;
    }
  }
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Turn turn : {Turn::hangUpJackAndSaleInOneTurn, Turn::jackRefusedThenHangUpAndJack,
                            Turn::bleDroppedThenReconnect, Turn::bleDroppedConnectedAtOnce,
                            Turn::heldJackConnectAskedTwice, Turn::heldJackConnectThenBle,
                            Turn::jackPulledOnBleThenJack,
                            Turn::bleDroppedReconnectedHungUp, Turn::bleDroppedJackPulled,
                            Turn::silentStartUpHungUpConnect, Turn::saleDuringSilentStartUp}) {
      out.push_back({turn, time});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekLinkTurns, ::testing::ValuesIn(rows()), rowName);

}  // namespace
