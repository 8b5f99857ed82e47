// A till's status display asks for the HALVEK reader's device data beside a sale, through the card-reader manager:
// getDeviceData() and doReadCard() in one turn, and the reader falls silent until the read has ended. The read ends
// with the reader's comm error; each status call gets its own answer (the device information, or a clear error)
// within its own bound, and once the reader talks again a later status call is answered with the device
// information. A connect asked of the linked reader beside a status call is answered as linked, and leaves the status
// call its own answer. One row per link, on virtual time and on the real back end (real threads, the steady clock).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/MakerLinkRows.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace payment_test;

// A status call's bound: the reader's own answer time-out and a margin; a till's display waits no longer.
constexpr platform::Duration kStatusCallBound = 20s;

// What answers a status call: the device information, or a reader error.
bool answersAStatusCall(const std::string& call) {
  return call.rfind("didReceiveDeviceInfo", 0) == 0 || call.rfind("didReceiveCardReaderError", 0) == 0;
}

class HalvekStatusCall : public ::testing::TestWithParam<pos_test::MakerLinkRow>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, GetParam().link), GetParam().time, kLongestWait);
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    if (GetParam().link == pos::Link::audio) {
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > 0; })) << app->heard();
    } else {
      manager.connectBTReaderUseSerialNumber(world->readerAddress().text);
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > 0; })) << app->heard();
    }
  }
  void TearDown() override {
    world->halvek().setSilent(false);
    closeWorld();
  }

  int statusAnswers() const { return app->countIf(answersAStatusCall); }
};

TEST_P(HalvekStatusCall, EachStatusCallBesideASilentReadIsAnsweredWithinItsBound) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  world->preparePayment();
  world->halvek().setSilent(true);
  manager.getDeviceData();
  payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK);
  EXPECT_TRUE(world->runUntil([&] { return statusAnswers() >= 1; }, kStatusCallBound)) << app->heard();
  // A second status call while the reader is still silent has its own answer too.
  manager.getDeviceData();
  EXPECT_TRUE(world->runUntil([&] { return statusAnswers() >= 2; }, kStatusCallBound)) << app->heard();
  // The read ends, once.
  ASSERT_TRUE(waitFor([&] { return app->countPrefix(payment_test::kReadEndPrefix) > 0; })) << app->heard();

  // The reader talks again: a later status call is answered with the device information.
  world->halvek().setSilent(false);
  const int infos = app->countPrefix("didReceiveDeviceInfo");
  const int answers = statusAnswers();
  manager.getDeviceData();
  EXPECT_TRUE(waitFor([&] { return statusAnswers() > answers; })) << app->heard();
  EXPECT_EQ(app->countPrefix("didReceiveDeviceInfo"), infos + 1) << app->heard();
  EXPECT_EQ(app->countPrefix(payment_test::kReadEndPrefix), 1) << app->heard();
}

TEST_P(HalvekStatusCall, AStatusCallAskedRightBeforeAMakerSwitchIsAnswered) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.getDeviceData();
  manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
  EXPECT_TRUE(world->runUntil([&] { return statusAnswers() >= 1; }, kStatusCallBound)) << app->heard();
  letLateNoticesCome(kStatusCallBound);
  EXPECT_EQ(statusAnswers(), 1) << app->heard();
}

TEST_P(HalvekStatusCall, AStatusCallBesideAStuckReadIsAnsweredThoughTheLinkIsHungUp) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  world->preparePayment();
  world->halvek().setSilent(true);
  payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK);
  world->runFor(1s);
  manager.getDeviceData();
  if (GetParam().link == pos::Link::audio) {
    manager.disconnectAudioReader();
  } else {
    manager.disconnectBTReader();
  }
  EXPECT_TRUE(world->runUntil([&] { return statusAnswers() >= 1; }, kStatusCallBound)) << app->heard();
  ASSERT_TRUE(waitFor([&] { return app->countPrefix(payment_test::kReadEndPrefix) > 0; })) << app->heard();
  letLateNoticesCome(kStatusCallBound);
  EXPECT_EQ(statusAnswers(), 1) << app->heard();
  EXPECT_EQ(app->countPrefix(payment_test::kReadEndPrefix), 1) << app->heard();
}

TEST_P(HalvekStatusCall, AStatusCallBesideAConnectOfTheLinkedReaderHasItsOwnAnswer) {
  if (GetParam().link == pos::Link::audio) GTEST_SKIP() << "the jack's connect is answered at once, by the manager";
  auto& manager = VarneloRDRMgr::sharedInstance();
  const int links = app->count(payment_test::kBTConnected);
  world->halvek().setSilent(true);
  manager.getDeviceData();
  manager.connectBTReaderUseSerialNumber(world->readerAddress().text);
  world->runFor(250ms);
  // A sale asked next takes the reader's comm error for its own; the status call's answer is still owed.
  world->preparePayment();
  payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK);
  EXPECT_TRUE(world->runUntil([&] { return statusAnswers() >= 1; }, kStatusCallBound)) << app->heard();
  world->halvek().setSilent(false);
  ASSERT_TRUE(waitFor([&] { return app->countPrefix(payment_test::kReadEndPrefix) > 0; })) << app->heard();
  letLateNoticesCome(kStatusCallBound);
  EXPECT_EQ(statusAnswers(), 1) << app->heard();
  EXPECT_EQ(app->count(payment_test::kBTConnected), links + 1) << app->heard();
  EXPECT_TRUE(manager.isBTReaderConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Halvek, HalvekStatusCall,
    ::testing::Values(pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::ble, Time::simulated},
                      pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::accessory, Time::simulated},
                      pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::audio, Time::simulated},
                      pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::ble, Time::real},
                      pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::accessory, Time::real},
                      pos_test::MakerLinkRow{pos::Reader::halvek, pos::Link::audio, Time::real}),
    pos_test::makerLinkRowName);

}  // namespace
