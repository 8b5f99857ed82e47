// A HALVEK Bluetooth LE reader's trouble must not reach the sale that follows it in the same world, on the real back
// end: after a link lost at the card wait, Bluetooth switched off and on mid-read, or a read replaced while the
// host's answer was handed back, the same reader (hung up and connected again, or kept on its link) or a new reader
// object on the same radio (the manager started again) connects and its sale ends approved. One row runs the three
// troubles in a row on one reader before its sale.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using platform::ble::ManagerState;
using namespace payment_test;

constexpr std::chrono::milliseconds kCardRead{2000};

enum class Trouble { linkLostAtCardWait, radioOffAndOnMidRead, replacedAtHostAnswer };
// What the application does before its next sale: hangs the reader up and connects it again (once the hang-up is
// through, or at once), starts the manager again (a new reader object on the same radio) and connects, or sells on
// the link still standing.
enum class Then { reconnect, reconnectAtOnce, restartManager, keepLink };

constexpr Trouble kTroubles[] = {Trouble::linkLostAtCardWait, Trouble::radioOffAndOnMidRead,
                                 Trouble::replacedAtHostAnswer};

const char* name(Trouble t) {
  switch (t) {
    case Trouble::linkLostAtCardWait: return "LinkLostAtCardWait";
    case Trouble::radioOffAndOnMidRead: return "RadioOffAndOnMidRead";
    case Trouble::replacedAtHostAnswer: return "ReplacedAtHostAnswer";
  }
  return "";
}

const char* name(Then t) {
  switch (t) {
    case Then::reconnect: return "Reconnected";
    case Then::reconnectAtOnce: return "ReconnectedAtOnce";
    case Then::restartManager: return "ManagerStartedAgain";
    case Then::keepLink: return "LinkKept";
  }
  return "";
}

class HalvekLaterReader : public ::testing::TestWithParam<std::tuple<Trouble, Then>>,
                          protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::ble), Time::real, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    startManager();
    world->attachReader();
  }
  void TearDown() override {
    if (world) closeWorld();
  }

  static void startManager() {
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
  }
  [[nodiscard]] bool connect() {
    const int before = app->count(kBTConnected);
    connectReader();
    return waitFor([&] { return app->count(kBTConnected) > before; });
  }
  static void read() { readCard(Attr::VarneloSupportedReaders::reader_HALVEK); }
  int endsHeard() const { return static_cast<int>(std::count_if(app->calls.begin(), app->calls.end(), isReadEnd)); }
  std::string lastEnd() const {
    const auto it = std::find_if(app->calls.rbegin(), app->calls.rend(), isReadEnd);
    return it == app->calls.rend() ? "" : *it;
  }
  // The host approves and the sale's confirmation is given, as a till does.
  void answerAsATill(const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  }

  void trouble(Trouble what) {
    bool fired = false;
    app->onCall = [&, what, this](const std::string& call) {
      switch (what) {
        case Trouble::linkLostAtCardWait:
          if (isModeUpdate(call) && !fired) {
            fired = true;
            world->halvek().reader().blePeripheral()->dropLink();
          }
          break;
        case Trouble::radioOffAndOnMidRead:
          if (isModeUpdate(call) && !fired) {
            fired = true;
            world->radio().setState(ManagerState::PoweredOff);
            platform::mainQueue().asyncAfter(500ms, [this] { world->radio().setState(ManagerState::PoweredOn); });
          }
          break;
        case Trouble::replacedAtHostAnswer:
          if (call == kOnlineRequest && !fired) {
            fired = true;
            platform::mainQueue().async([this] {
              answerHostApproved();
              world->preparePayment();
              read();
            });
            return;
          }
          break;
      }
      answerAsATill(call);
    };
    const int before = endsHeard();
    world->preparePayment();
    read();
    const int ends = what == Trouble::replacedAtHostAnswer ? 2 : 1;
    ASSERT_TRUE(waitFor([&] { return fired && endsHeard() >= before + ends; })) << app->heard();
    app->onCall = nullptr;
  }

  // Brings the reader back as `then` says; false if it did not link.
  [[nodiscard]] bool bringBack(Then then) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (then == Then::keepLink && manager.isBTReaderConnected()) return true;
    if (manager.isBTReaderConnected()) {
      const int notices = app->count("didReceiveBTDisconnect");
      manager.disconnectBTReader();
      if (then != Then::reconnectAtOnce &&
          !waitFor([&] { return app->count("didReceiveBTDisconnect") > notices; })) {
        return false;
      }
    }
    if (then == Then::restartManager) startManager();
    return connect();
  }

  void sellApproved() {
    app->onCall = [this](const std::string& call) { answerAsATill(call); };
    const int before = endsHeard();
    world->preparePayment();
    read();
    ASSERT_TRUE(waitFor([&] { return endsHeard() > before; })) << app->heard();
    EXPECT_EQ(lastEnd(), kApprovedEnd) << app->heard();
  }
};

TEST_P(HalvekLaterReader, ItsSaleEndsApproved) {
  const auto [what, then] = GetParam();
  ASSERT_TRUE(connect()) << app->heard();
  ASSERT_NO_FATAL_FAILURE(trouble(what));
  ASSERT_TRUE(bringBack(then)) << app->heard();
  sellApproved();
}

TEST_F(HalvekLaterReader, TheThreeTroublesInARowThenASaleEndsApproved) {
  ASSERT_TRUE(connect()) << app->heard();
  for (const Trouble what : kTroubles) {
    ASSERT_NO_FATAL_FAILURE(trouble(what)) << name(what);
    ASSERT_TRUE(bringBack(Then::keepLink)) << name(what) << " " << app->heard();
  }
  sellApproved();
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekLaterReader,
                         ::testing::Combine(::testing::ValuesIn(kTroubles),
                                            ::testing::Values(Then::reconnect, Then::reconnectAtOnce, Then::restartManager,
                                                              Then::keepLink)),
                         [](const auto& info) {
                           return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param));
                         });

}  // namespace
