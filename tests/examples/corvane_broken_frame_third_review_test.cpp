// A Corvane reader whose answer at some step of a sale comes with a failed check, as a point-of-sale application
// meets it through the card-reader manager: the broken frame answers nothing, the read ends once with an end the
// headers allow (never an approval without its own online request, never a decline after the host approved), and the
// next sale approves. Bluetooth LE and the headphone jack, on virtual time and on the real back end.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Time = pos::SimulatedWorld::Time;

// When the broken answer comes.
enum class Moment {
  firstAnswer,     // the answer to the read's first command
  cardWait,        // the next answer after the first card wait
  onlineRequest,   // the next answer after the online request (the host's answer's step)
};
struct Row {
  const char* name;
  pos::Link link;
  Moment moment;
};
const Row kRows[] = {
    {"BluetoothLE_first_answer", pos::Link::ble, Moment::firstAnswer},
    {"BluetoothLE_after_card_wait", pos::Link::ble, Moment::cardWait},
    {"BluetoothLE_after_online_request", pos::Link::ble, Moment::onlineRequest},
    {"Jack_first_answer", pos::Link::audio, Moment::firstAnswer},
    {"Jack_after_card_wait", pos::Link::audio, Moment::cardWait},
    {"Jack_after_online_request", pos::Link::audio, Moment::onlineRequest},
};

using Param = std::tuple<int, Time>;

class CorvaneBrokenAnswer : public ::testing::TestWithParam<Param>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = pos::Reader::corvane;
    options.link = row().link;
    options.card = pos::Card::chip;
    options.amountCents = 1234;
    openWorld(options, std::get<1>(GetParam()), payment_test::kLongestWait);
  }
  void TearDown() override { closeWorld(); }
  const Row& row() const { return kRows[std::get<0>(GetParam())]; }
  void play();
};

void CorvaneBrokenAnswer::play() {
  using namespace payment_test;
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
  world->attachReader();
  if (row().link == pos::Link::audio) {
    manager.connectAudioReader();
  } else {
    manager.connectBTReaderUseDeviceID(world->readerAddress().text);
  }
  ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > 0; })) << app->heard();

  bool broke = false;
  bool onlineAsked = false;
  const auto breakNext = [&] {
    if (broke) return;
    broke = true;
    world->corvane().queueFault(corvane_sim::CorvaneFault::BadChecksum);
  };
  app->onCall = [&](const std::string& call) {
    if (call == kOnlineRequest) {
      onlineAsked = true;
      if (row().moment == Moment::onlineRequest) breakNext();
      platform::mainQueue().async([] { answerHostApproved(); });
    }
    if (row().moment == Moment::cardWait && isModeUpdate(call) && call != kConfirmRequest) breakNext();
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  if (row().moment == Moment::firstAnswer) breakNext();
  world->preparePayment();
  const std::size_t from = app->calls.size();
  readCard(Attr::VarneloSupportedReaders::reader_CORVANE);
  ASSERT_TRUE(waitFor([&] { return countFrom(from, isReadEnd) > 0; })) << app->heard();
  letLateNoticesCome(10s);
  {
    SCOPED_TRACE("notices: " + app->heard());
    EXPECT_TRUE(broke);
    EXPECT_EQ(countFrom(from, isReadEnd), 1);
    const std::string end = lastReadEnd();
    if (end == kApprovedEnd) {
      EXPECT_TRUE(onlineAsked);
    }
    if (onlineAsked) {
      EXPECT_EQ(end.find("DECLINED"), std::string::npos);
    }
  }
  // The next sale approves on the link that stands (or on the link connected again, should it have gone).
  if (row().link == pos::Link::ble && !manager.isBTReaderConnected()) {
    const int links = app->count(kBTConnected);
    manager.connectBTReaderUseDeviceID(world->readerAddress().text);
    ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > links; })) << app->heard();
  }
  EXPECT_EQ(sale(Attr::VarneloSupportedReaders::reader_CORVANE), kApprovedEnd) << app->heard();
}

TEST_P(CorvaneBrokenAnswer, EndsOnceThenTheNextSaleApproves) { play(); }

std::string rowName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(kRows[std::get<0>(info.param)].name) + payment_test::timeSuffix(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneBrokenAnswer,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::Values(Time::simulated, Time::real)),
                         rowName);

}  // namespace
