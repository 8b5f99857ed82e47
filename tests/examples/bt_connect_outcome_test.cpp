// Every Bluetooth LE connect ends with exactly one outcome (connected, time-out or failure), whatever the radio
// does while it runs, as a point-of-sale application meets it through the card-reader manager: Bluetooth switched
// off right after the connect is asked or while the link is being made, the reader out of range, the application
// hanging up at once or while the link is being made, and a link that comes only after the connect gave up. No
// link the application gave up is reported or left standing, nothing is heard of a link it never heard of, and
// the next connect links the reader. Rows run on virtual time, and those that end quickly on real threads too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using platform::ble::ManagerState;

// No wait may hang the test: each ends within this much (virtual or real) time.
constexpr platform::Duration kLongestWait = 90s;
// Long enough on virtual time for every time-out and retry of a connect to run out, and for what the radio does
// afterwards to reach the application if it were to.
constexpr platform::Duration kEveryConnectTimeOut = 120s;
// The centrals the stacks make learn the radio's state this long after they are made (the world's setting).
constexpr platform::Duration kCentralPowerUp = 500ms;
// Fault seen in the field: a hang-up this long after the connect call, while the HALVEK link is being made.
constexpr platform::Duration kHangUpLate = 600ms;

enum class Back { simulated, real };

enum class Event {
  radioOffAtOnce,     // Bluetooth switched off right after the connect call
  radioOffLinking,    // Bluetooth switched off once the reader's link is made, before it is reported
  outOfRange,         // the reader leaves range right after the connect call
  outOfRangeLinking,  // the reader leaves range once its link is made, before it is reported
  hangUpAtOnce,       // the application hangs up right after the connect call
  hangUpLate,         // the application hangs up kHangUpLate after the connect call
  hangUpLinking,      // the application hangs up once the reader's link is made, before it is reported
  linkLate,           // the reader comes back in range only after the connect gave up
};

enum class Outcome { failed, timedOut };

struct Row {
  pos::Reader maker;
  Event event;
  Back back;
};

// A reader that never shows ends in a time-out. One that leaves while its link is being made: the Corvane stack
// reports the loss (the connect fails at once), the HALVEK one waits for its connect time-out.
Outcome expected(pos::Reader maker, Event e) {
  if (e == Event::outOfRange || e == Event::linkLate) return Outcome::timedOut;
  if (e == Event::outOfRangeLinking && maker == pos::Reader::halvek) return Outcome::timedOut;
  return Outcome::failed;
}

std::string eventName(Event e) {
  switch (e) {
    case Event::radioOffAtOnce: return "RadioOffAtOnce";
    case Event::radioOffLinking: return "RadioOffWhileLinking";
    case Event::outOfRange: return "OutOfRange";
    case Event::outOfRangeLinking: return "OutOfRangeWhileLinking";
    case Event::hangUpAtOnce: return "HangUpAtOnce";
    case Event::hangUpLate: return "HangUp600ms";
    case Event::hangUpLinking: return "HangUpWhileLinking";
    case Event::linkLate: return "LinkAfterTheConnectGaveUp";
  }
  return "?";
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return std::string(r.maker == pos::Reader::corvane ? "Corvane" : "Halvek") + eventName(r.event) +
         (r.back == Back::real ? "RealThreads" : "VirtualTime");
}

class BluetoothConnectOutcome : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = GetParam().maker;
    openWorld(options, GetParam().back == Back::real ? Time::real : Time::simulated, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE
                                                                 : Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    // The radio's state is known everywhere before the row begins, except where the application connects right
    // after start, as a point-of-sale application does when it opens.
    if (GetParam().event != Event::hangUpLate) world->runFor(2 * kCentralPowerUp);
  }

  void TearDown() override { closeWorld(); }

  bool corvane() const { return GetParam().maker == pos::Reader::corvane; }
  std::shared_ptr<platform::sim::Peripheral> reader() {
    return corvane() ? world->corvane().blePeripheral() : world->halvek().reader().blePeripheral();
  }
  // The next connect is the one that links the reader, once every central has heard Bluetooth is back.
  void expectNextConnectLinksTheReader() {
    ASSERT_TRUE(waitFor([&] { return world->radio().everyCentralShows(ManagerState::PoweredOn); }));
    app->calls.clear();
    connectReader();
    ASSERT_TRUE(waitFor([&] { return outcomes() > 0; })) << app->heard();
    EXPECT_EQ(app->calls, std::vector<std::string>{"didSuccessfulBTConnect"});
    EXPECT_TRUE(VarneloRDRMgr::sharedInstance().isBTReaderConnected());
    EXPECT_TRUE(reader()->isConnected());
  }
  int outcomes() const {
    return app->count("didSuccessfulBTConnect") + app->count("didReceiveBTScanTimeOut") +
           app->countPrefix("didReceiveCardReaderConnectionFailed");
  }
  // Waits until the reader's link is made at the radio; the stacks have not reported it yet.
  void untilLinkIsBeingMade() {
    ASSERT_TRUE(waitFor([&] { return reader()->isConnected() || outcomes() > 0; })) << app->heard();
    ASSERT_EQ(outcomes(), 0) << "the link was reported before the row's moment: " << app->heard();
  }
};

TEST_P(BluetoothConnectOutcome, EndsWithOneOutcomeAndLinksNothingGivenUp) {
  const Event event = GetParam().event;
  auto& manager = VarneloRDRMgr::sharedInstance();
  if (event == Event::outOfRange || event == Event::linkLate) reader()->setPresent(false);
  connectReader();
  switch (event) {
    case Event::radioOffAtOnce:
      world->radio().setState(ManagerState::PoweredOff);
      break;
    case Event::radioOffLinking:
      untilLinkIsBeingMade();
      world->radio().setState(ManagerState::PoweredOff);
      break;
    case Event::hangUpAtOnce:
      manager.disconnectBTReader();
      break;
    case Event::hangUpLate:
      world->runFor(kHangUpLate);
      ASSERT_EQ(outcomes(), 0) << app->heard();
      manager.disconnectBTReader();
      break;
    case Event::hangUpLinking:
      untilLinkIsBeingMade();
      manager.disconnectBTReader();
      break;
    case Event::outOfRangeLinking:
      untilLinkIsBeingMade();
      reader()->setPresent(false);
      break;
    case Event::outOfRange:
    case Event::linkLate:
      break;
  }
  ASSERT_TRUE(waitFor([&] { return outcomes() > 0; })) << "no outcome: " << app->heard();
  if (expected(GetParam().maker, event) == Outcome::failed) {
    EXPECT_EQ(app->countPrefix("didReceiveCardReaderConnectionFailed"), 1) << app->heard();
  } else {
    EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 1) << app->heard();
  }
  // A link the radio completes after the hang-up is cut by the stack once it is up, after the reader was told to let
  // go: that takes as long as the machine lets it, so it is waited for, not given a fixed while.
  EXPECT_TRUE(waitFor([&] { return !reader()->isConnected(); })) << "a link given up is still standing";
  // What the radio does next must not reach the application as a link it gave up.
  world->radio().setState(ManagerState::PoweredOn);
  reader()->setPresent(true);
  letLateNoticesCome(kEveryConnectTimeOut);
  EXPECT_EQ(outcomes(), 1) << app->heard();
  EXPECT_EQ(app->count("didSuccessfulBTConnect"), 0) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 0) << app->heard();
  EXPECT_FALSE(manager.isBTReaderConnected());
  EXPECT_FALSE(reader()->isConnected()) << "a link given up is still standing";

  expectNextConnectLinksTheReader();
}

// Bluetooth switched off and on again at once under a linked reader, no card read asked: the application hears the
// link go once and no read end, and the next connect links the reader again (the SDK keeps nothing of the link the
// radio dropped). The Corvane SDK searches again for the reader it had and links it by itself, which the application
// hears as a connect.
class BluetoothOffAndOnUnderALinkedReader : public BluetoothConnectOutcome {};

TEST_P(BluetoothOffAndOnUnderALinkedReader, NextConnectLinksTheReader) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  connectReader();
  ASSERT_TRUE(waitFor([&] { return outcomes() > 0; })) << app->heard();
  ASSERT_EQ(app->calls, std::vector<std::string>{"didSuccessfulBTConnect"});
  app->calls.clear();
  world->radio().setState(ManagerState::PoweredOff);
  world->radio().setState(ManagerState::PoweredOn);
  ASSERT_TRUE(waitFor([&] { return app->count("didReceiveBTDisconnect") > 0; })) << app->heard();
  if (corvane()) {
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  }
  letLateNoticesCome(kEveryConnectTimeOut);
  if (corvane()) {
    EXPECT_EQ(app->calls, (std::vector<std::string>{"didReceiveBTDisconnect", "didSuccessfulBTConnect"}));
    EXPECT_TRUE(manager.isBTReaderConnected());
  } else {
    EXPECT_EQ(app->calls, std::vector<std::string>{"didReceiveBTDisconnect"});
    EXPECT_FALSE(manager.isBTReaderConnected());
    EXPECT_FALSE(reader()->isConnected());
  }

  expectNextConnectLinksTheReader();
}

std::string linkedRowName(const ::testing::TestParamInfo<Row>& info) {
  const char* maker = info.param.maker == pos::Reader::halvek ? "Halvek" : "Corvane";
  return std::string(maker) + (info.param.back == Back::real ? "RealThreads" : "VirtualTime");
}

INSTANTIATE_TEST_SUITE_P(Radio, BluetoothOffAndOnUnderALinkedReader,
                         ::testing::Values(Row{pos::Reader::halvek, Event::radioOffLinking, Back::simulated},
                                           Row{pos::Reader::halvek, Event::radioOffLinking, Back::real},
                                           Row{pos::Reader::corvane, Event::radioOffLinking, Back::simulated},
                                           Row{pos::Reader::corvane, Event::radioOffLinking, Back::real}),
                         linkedRowName);

std::vector<Row> rows() {
  std::vector<Row> all;
  for (pos::Reader maker : {pos::Reader::halvek, pos::Reader::corvane}) {
    for (Event e : {Event::radioOffAtOnce, Event::radioOffLinking, Event::outOfRange, Event::outOfRangeLinking,
                    Event::hangUpAtOnce, Event::hangUpLate, Event::hangUpLinking, Event::linkLate}) {
      all.push_back({maker, e, Back::simulated});
      // On real threads only the rows that end without a time-out run out (each would be waited for in full).
      const bool quick = expected(maker, e) == Outcome::failed && e != Event::hangUpLate;
      if (quick) all.push_back({maker, e, Back::real});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Radio, BluetoothConnectOutcome, ::testing::ValuesIn(rows()), rowName);

}  // namespace
