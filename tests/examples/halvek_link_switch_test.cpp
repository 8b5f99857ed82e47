// A HALVEK reader's read on one link while the application turns to the other link, as a till with the reader on
// the jack and on Bluetooth meets it through the card-reader manager. One table over the link pair (jack, Bluetooth
// LE, accessory: from the link the read is on to the other) and the act at the card wait:
//   - connect the other link without hanging up: the SDK refuses the connect (the reader is on the read's link).
//     The connect ends at once in didReceiveCardReaderConnectionFailed, and the read goes on to its approval;
//   - hang the Bluetooth link up and connect the jack in one turn: the hung-up read ends "DEVICE-ERROR" right
//     after the disconnect notice, the jack connect goes out once the hang-up is through (no refusal reaches the
//     application), and the next sale on the jack is approved.
// Every row runs on virtual time and on the real back end (real threads, the steady clock).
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

// "At once": well inside the manager's own connect deadline, which ends a connect nothing else ended.
constexpr platform::Duration kAtOnce = 3s;
constexpr std::chrono::milliseconds kCardRead{1500};

enum class Act { connectOther, hangUpThenJack };

struct Row {
  pos::Link from;
  pos::Link to;
  Act act;
  Time time;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return pos::nameOf(r.from) + "_to_" + pos::nameOf(r.to) + "_" +
         (r.act == Act::connectOther ? "ConnectOther" : "HangUpThenJack") +
         payment_test::timeSuffix(r.time);
}

bool endsARead(const std::string& call) {
  return payment_test::isReadEnd(call) || call.rfind("didReceiveCardReaderIssue", 0) == 0;
}

class HalvekLinkSwitch : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, row().from), row().time, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
    // The one reader on both links: the other link's end is there for the connect to find.
    world->attachReader();
    world->useReader(pos::Reader::halvek, row().to);
    toAddress_ = world->readerAddress().text;
    world->useReader(pos::Reader::halvek, row().from);
    ASSERT_TRUE(connect(row().from, world->readerAddress().text)) << app->heard();
  }

  void TearDown() override { closeWorld(); }

  const Row& row() const { return GetParam(); }

  // Connects `link` as an application does and waits for its notice.
  [[nodiscard]] bool connect(pos::Link link, const std::string& address) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (link == pos::Link::audio) {
      const int before = app->count(kAudioConnected);
      manager.connectAudioReader();
      return waitFor([&] { return app->count(kAudioConnected) > before; });
    }
    const int before = app->count(kBTConnected);
    manager.connectBTReaderUseSerialNumber(address);
    return waitFor([&] { return app->count(kBTConnected) > before; });
  }

  static void read() { payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK); }
  // The application's own part of a read: the host's approval and the confirmation.
  void answerReads() {
    app->onCall = [](const std::string& call) {
      if (call == kOnlineRequest) platform::mainQueue().async([] { payment_test::answerHostApproved(); });
      if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
    };
  }
  Strings ends() const {
    Strings out;
    std::copy_if(app->calls.begin(), app->calls.end(), std::back_inserter(out), endsARead);
    return out;
  }
  // The index of the first call `call` heard, or -1.
  int indexOf(const std::string& call) const {
    const auto it = std::find(app->calls.begin(), app->calls.end(), call);
    return it == app->calls.end() ? -1 : static_cast<int>(it - app->calls.begin());
  }

  // The row's act, from inside the read's card wait notice.
  void act() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (row().act) {
      case Act::connectOther:
        if (row().to == pos::Link::audio) {
          manager.connectAudioReader();
        } else {
          manager.connectBTReaderUseSerialNumber(toAddress_);
        }
        break;
      case Act::hangUpThenJack:
        manager.disconnectBTReader();
        manager.connectAudioReader();
        break;
    }
  }

  std::string toAddress_;
};

TEST_P(HalvekLinkSwitch, TheActEndsOnceAndTheReadAsItsLinkSays) {
  world->preparePayment();
  bool fired = false;
  app->onCall = [&](const std::string& call) {
    if (payment_test::isModeUpdate(call) && call != kConfirmRequest && !fired) {
      fired = true;
      act();
    }
    if (call == kOnlineRequest) platform::mainQueue().async([] { payment_test::answerHostApproved(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  read();
  ASSERT_TRUE(waitFor([&] { return fired; })) << app->heard();

  if (row().act == Act::connectOther) {
    // The connect refused ends at once, once; the read goes on to its approval.
    ASSERT_TRUE(world->runUntil([&] { return app->countPrefix(kConnectFailed) > 0; }, kAtOnce)) << app->heard();
    ASSERT_TRUE(waitFor([&] { return !ends().empty(); })) << app->heard();
    EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
    letLateNoticesCome(VarneloRDRMgr::kConnectDeadline + 10s);
    EXPECT_EQ(app->countPrefix(kConnectFailed), 1) << app->heard();
    EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 0) << app->heard();
    // The read's own link's connect only.
    EXPECT_EQ(app->count(kBTConnected) + app->count(kAudioConnected), 1) << app->heard();
    EXPECT_EQ(app->count("didReceiveBTDisconnect"), 0) << app->heard();
    EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
    // The reader is still on the read's link: the next sale there is approved.
    world->preparePayment();
    answerReads();
    read();
    ASSERT_TRUE(waitFor([&] { return ends().size() >= 2; })) << app->heard();
    EXPECT_EQ(ends(), Strings(2, kApprovedEnd)) << app->heard();
    // The read's Bluetooth link is still the application's: its hang-up is heard.
    if (row().from != pos::Link::audio) {
      VarneloRDRMgr::sharedInstance().disconnectBTReader();
      EXPECT_TRUE(world->runUntil([&] { return app->count("didReceiveBTDisconnect") > 0; }, 10s)) << app->heard();
    }
    return;
  }

  // The hung-up read ends right after the disconnect notice; the jack connects once the hang-up is through.
  ASSERT_TRUE(waitFor([&] { return !ends().empty() && app->count(kAudioConnected) > 0; }))
      << app->heard();
  const int disconnect = indexOf("didReceiveBTDisconnect");
  ASSERT_GE(disconnect, 0) << app->heard();
  EXPECT_EQ(indexOf(kDeviceErrorEnd), disconnect + 1) << app->heard();
  EXPECT_GT(indexOf(kAudioConnected), disconnect) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(ends(), Strings{kDeviceErrorEnd}) << app->heard();
  EXPECT_EQ(app->countPrefix(kConnectFailed), 0) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 1) << app->heard();
  // The next sale goes over the jack, to its approval.
  world->useReader(pos::Reader::halvek, pos::Link::audio);
  world->preparePayment();
  answerReads();
  read();
  ASSERT_TRUE(waitFor([&] { return ends().size() >= 2; })) << app->heard();
  EXPECT_EQ(ends(), (Strings{kDeviceErrorEnd, kApprovedEnd})) << app->heard();
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    out.push_back({pos::Link::audio, pos::Link::ble, Act::connectOther, time});
    out.push_back({pos::Link::ble, pos::Link::audio, Act::connectOther, time});
    out.push_back({pos::Link::accessory, pos::Link::audio, Act::connectOther, time});
    out.push_back({pos::Link::audio, pos::Link::accessory, Act::connectOther, time});
    out.push_back({pos::Link::ble, pos::Link::audio, Act::hangUpThenJack, time});
    out.push_back({pos::Link::accessory, pos::Link::audio, Act::hangUpThenJack, time});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekLinkSwitch, ::testing::ValuesIn(rows()), rowName);

}  // namespace
