// The jack's connect asked twice in a row, as a till does when its "connect" button is pressed twice: between sales
// and while a sale waits for the card, on both makers, on virtual time and on real threads. The jack's connect is
// answered at once, so each call has its own answer: two audio connected notices, one per call, and the link itself
// is reported once at most (a Corvane jack reader reports its link as a Bluetooth one). Nothing is refused or
// disconnected, the sale under way approves, and so does the next one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace payment_test;
using pos::Reader;
using Time = pos::SimulatedWorld::Time;
using Supported = Attr::VarneloSupportedReaders;

constexpr const char* kConnectFailedPrefix = "didReceiveCardReaderConnectionFailed";
constexpr const char* kAudioDisconnected = "didReceiveAudioDisconnectedNotice";
constexpr const char* kBTDisconnected = "didReceiveBTDisconnect";

struct Row {
  Reader maker;
  bool midRead;  // at the sale's first card wait, else between sales
  Time time;
};

std::string nameOf(const Row& r) {
  return pos::nameOf(r.maker) + (r.midRead ? "_AtCardWait" : "_BetweenSales") + timeSuffix(r.time);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Reader maker : {Reader::halvek, Reader::corvane}) {
    for (const bool midRead : {false, true}) out.push_back({maker, midRead, Time::simulated});
  }
  out.push_back({Reader::halvek, true, Time::real});
  out.push_back({Reader::corvane, true, Time::real});
  return out;
}

class JackConnectTwice : public ::testing::TestWithParam<Row>, protected ManagerWorld {
 protected:
  void SetUp() override {
    const Row row = GetParam();
    openWorld(chipOn(row.maker, pos::Link::audio), row.time, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(supported());
    world->attachReader();
  }
  void TearDown() override { closeWorld(); }

  Supported supported() const {
    return GetParam().maker == Reader::halvek ? Supported::reader_HALVEK : Supported::reader_CORVANE;
  }
  // The notice that says the reader is linked: a Corvane jack reader's link is reported as a Bluetooth one.
  const char* linkedNotice() const { return GetParam().maker == Reader::halvek ? kAudioConnected : kBTConnected; }

  [[nodiscard]] std::string sale(std::function<void()> atCardWait = {}) {
    return ManagerWorld::sale(supported(), std::move(atCardWait));
  }
};

TEST_P(JackConnectTwice, EachCallIsAnsweredOnceAndTheLinkIsReportedOnce) {
  const Row row = GetParam();
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.connectAudioReader();
  ASSERT_TRUE(waitFor([&] { return app->count(linkedNotice()) >= 1; })) << app->heard();

  const auto connectTwice = [&manager] {
    manager.connectAudioReader();
    manager.connectAudioReader();
  };
  if (row.midRead) {
    EXPECT_EQ(sale(connectTwice), kApprovedEnd) << app->heard();
    ASSERT_TRUE(actedAtCardWait) << app->heard();
  } else {
    connectTwice();
  }
  letLateNoticesCome(10s);

  const std::string heard = app->heard();
  EXPECT_EQ(app->count(kAudioConnected), 3) << "one per call: " << heard;
  EXPECT_EQ(app->count(kBTConnected), row.maker == Reader::corvane ? 1 : 0) << "the link once: " << heard;
  EXPECT_EQ(app->countPrefix(kConnectFailedPrefix), 0) << heard;
  EXPECT_EQ(app->count(kAudioDisconnected) + app->count(kBTDisconnected), 0) << heard;
  EXPECT_TRUE(manager.isAudioReaderConnected()) << heard;
  EXPECT_EQ(sale(), kApprovedEnd) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Jack, JackConnectTwice, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); });

}  // namespace
