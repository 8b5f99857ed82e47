// A HALVEK Bluetooth LE reader's trouble early in an application's day must not reach a later reader in the same
// process, on the real back end throughout: a link lost at the card wait, Bluetooth switched off and on mid-read,
// or a read replaced while the host's answer was handed back; then the world ends, a new one begins (a new reader
// object on a new radio) and its sale must end approved. Each row is one trouble followed by the later sale; the
// rows run one after another in this process, as an application's day does.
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
using platform::ble::ManagerState;
using namespace payment_test;

constexpr std::chrono::milliseconds kCardRead{2000};

enum class Trouble { linkLostAtCardWait, radioOffAndOnMidRead, replacedAtHostAnswer };

std::string troubleName(const ::testing::TestParamInfo<Trouble>& info) {
  switch (info.param) {
    case Trouble::linkLostAtCardWait: return "LinkLostAtCardWait";
    case Trouble::radioOffAndOnMidRead: return "RadioOffAndOnMidRead";
    case Trouble::replacedAtHostAnswer: return "ReplacedAtHostAnswer";
  }
  return "";
}

class HalvekDayAfterTrouble : public ::testing::TestWithParam<Trouble>, protected payment_test::ManagerWorld {
 protected:
  void TearDown() override {
    if (world) closeWorld();
  }
  void open() {
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::ble), Time::real, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
  }
  [[nodiscard]] bool connect() {
    const int before = app->count(payment_test::kBTConnected);
    connectReader();
    return waitFor([&] { return app->count(payment_test::kBTConnected) > before; });
  }
  static void read() { payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK); }
  static void answerHost() { payment_test::answerHostApproved(); }
  int endsHeard() const { return static_cast<int>(std::count_if(app->calls.begin(), app->calls.end(), payment_test::isReadEnd)); }
  std::string lastEnd() const {
    const auto it = std::find_if(app->calls.rbegin(), app->calls.rend(), payment_test::isReadEnd);
    return it == app->calls.rend() ? "" : *it;
  }

  void trouble() {
    bool fired = false;
    app->onCall = [&, this](const std::string& call) {
      switch (GetParam()) {
        case Trouble::linkLostAtCardWait:
          if (payment_test::isModeUpdate(call) && !fired) {
            fired = true;
            world->halvek().reader().blePeripheral()->dropLink();
          }
          break;
        case Trouble::radioOffAndOnMidRead:
          if (payment_test::isModeUpdate(call) && !fired) {
            fired = true;
            world->radio().setState(ManagerState::PoweredOff);
            platform::mainQueue().asyncAfter(500ms, [this] { world->radio().setState(ManagerState::PoweredOn); });
          }
          break;
        case Trouble::replacedAtHostAnswer:
          if (call == kOnlineRequest && !fired) {
            fired = true;
            platform::mainQueue().async([this] {
              answerHost();
              world->preparePayment();
              read();
            });
            return;
          }
          break;
      }
      if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
      if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
    };
    world->preparePayment();
    read();
    const int ends = GetParam() == Trouble::replacedAtHostAnswer ? 2 : 1;
    ASSERT_TRUE(waitFor([&] { return fired && endsHeard() >= ends; })) << app->heard();
  }
};

TEST_P(HalvekDayAfterTrouble, ALaterReadersSaleEndsApproved) {
  open();
  ASSERT_TRUE(connect()) << app->heard();
  trouble();
  closeWorld();

  open();
  ASSERT_TRUE(connect()) << app->heard();
  app->onCall = [](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  world->preparePayment();
  read();
  ASSERT_TRUE(waitFor([&] { return endsHeard() >= 1; })) << app->heard();
  EXPECT_EQ(lastEnd(), kApprovedEnd) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekDayAfterTrouble,
                         ::testing::Values(Trouble::linkLostAtCardWait, Trouble::radioOffAndOnMidRead,
                                           Trouble::replacedAtHostAnswer),
                         troubleName);

}  // namespace
