// A HALVEK Bluetooth LE reader's trouble must not reach the sale that follows it in the same world, on the real back
// end: after a link lost at the card wait, Bluetooth switched off and on mid-read, or a read replaced while the
// host's answer was handed back, the same reader (hung up and connected again, or kept on its link) or a new reader
// object on the same radio (the manager started again) connects and its sale ends approved. One row runs the three
// troubles in a row on one reader before its sale; another gives each trouble a second one (the link lost at the
// online request) before the sale.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/HalvekBleTroubles.h"

namespace {

using namespace payment_test;

// What the application does before its next sale: hangs the reader up and connects it again (once the hang-up is
// through, or at once), starts the manager again (a new reader object on the same radio) and connects, or sells on
// the link still standing.
enum class Then { reconnect, reconnectAtOnce, restartManager, keepLink };

const char* name(Then t) {
  switch (t) {
    case Then::reconnect: return "Reconnected";
    case Then::reconnectAtOnce: return "ReconnectedAtOnce";
    case Then::restartManager: return "ManagerStartedAgain";
    case Then::keepLink: return "LinkKept";
  }
  return "";
}

class HalvekLaterReader : public ::testing::TestWithParam<std::tuple<Trouble, Then>>, protected HalvekBleTroubles {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    if (world) closeWorld();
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

// A trouble, the reader hung up and connected again, then its link lost at the online request and connected again:
// the next sale ends approved (each half alone does).
class HalvekTwoTroubles : public ::testing::TestWithParam<Trouble>, protected HalvekBleTroubles {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    if (world) closeWorld();
  }
};

TEST_P(HalvekTwoTroubles, TheNextSaleEndsApproved) {
  ASSERT_TRUE(connect()) << app->heard();
  ASSERT_NO_FATAL_FAILURE(trouble(GetParam()));
  ASSERT_TRUE(reconnect()) << app->heard();
  const int disconnects = app->count(kBTDisconnect);
  ASSERT_NO_FATAL_FAILURE(trouble(Trouble::linkLostAtOnlineRequest));
  // The link's loss is heard and ends its read (not the read's deadline).
  EXPECT_EQ(app->count(kBTDisconnect), disconnects + 1) << app->heard();
  EXPECT_EQ(lastEnd(), kDeviceErrorEnd) << app->heard();
  ASSERT_TRUE(reconnect()) << app->heard();
  sellApproved();
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekTwoTroubles, ::testing::ValuesIn(kTroubles),
                         [](const ::testing::TestParamInfo<Trouble>& info) { return std::string(name(info.param)); });

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekLaterReader,
                         ::testing::Combine(::testing::ValuesIn(kTroubles),
                                            ::testing::Values(Then::reconnect, Then::reconnectAtOnce, Then::restartManager,
                                                              Then::keepLink)),
                         [](const auto& info) {
                           return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param));
                         });

}  // namespace
