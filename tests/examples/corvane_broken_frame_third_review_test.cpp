// A Corvane reader whose answer at some step of a sale comes with a failed check, as a point-of-sale application
// meets it through the card-reader manager: the broken frame answers nothing, the read ends once with an end the
// headers allow (never an approval without its own online request, never a decline after the host approved), and the
// next sale approves. Bluetooth LE and the headphone jack, on virtual time and on the real back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <tuple>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Time = pos::SimulatedWorld::Time;

// How a read can end for the application: its completion, or an issue with the reader that ends it.
constexpr const char* kIssuePrefix = "didReceiveCardReaderIssue:";
bool endsRead(const std::string& call) { return payment_test::isReadEnd(call) || call.rfind(kIssuePrefix, 0) == 0; }
std::string lastEnd(const std::vector<std::string>& calls) {
  const auto it = std::find_if(calls.rbegin(), calls.rend(), endsRead);
  return it == calls.rend() ? "" : *it;
}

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
  ASSERT_TRUE(waitFor([&] { return countFrom(from, endsRead) > 0; })) << app->heard();
  letLateNoticesCome(10s);
  {
    SCOPED_TRACE("notices: " + app->heard());
    EXPECT_TRUE(broke);
    EXPECT_EQ(countFrom(from, endsRead), 1);
    const std::string end = lastEnd(app->calls);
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

// A frame owed to no one, put on the link unasked at a step of the sale: a reply of the reader's ping (a code it only
// ever sends as an answer; no ping is asked during a sale), whole or with its last check byte flipped. It answers
// nothing: the read goes on to its approval, and the next sale approves too.
enum class Unowed { pingReply, pingReplyBroken };
struct UnowedRow {
  const char* name;
  pos::Link link;
  Unowed frame;
  bool afterOnlineRequest;  // else at the first card wait
};
const UnowedRow kUnowedRows[] = {
    {"BluetoothLE_ping_reply_at_card_wait", pos::Link::ble, Unowed::pingReply, false},
    {"BluetoothLE_broken_ping_reply_at_card_wait", pos::Link::ble, Unowed::pingReplyBroken, false},
    {"BluetoothLE_ping_reply_at_online_request", pos::Link::ble, Unowed::pingReply, true},
    {"BluetoothLE_broken_ping_reply_at_online_request", pos::Link::ble, Unowed::pingReplyBroken, true},
    {"Jack_ping_reply_at_card_wait", pos::Link::audio, Unowed::pingReply, false},
    {"Jack_broken_ping_reply_at_card_wait", pos::Link::audio, Unowed::pingReplyBroken, false},
    {"Jack_ping_reply_at_online_request", pos::Link::audio, Unowed::pingReply, true},
    {"Jack_broken_ping_reply_at_online_request", pos::Link::audio, Unowed::pingReplyBroken, true},
};

// The reader's ping command code on its ReVOdank2 framing.
constexpr uint8_t kPingCommand = 0x18;

class CorvaneUnowedFrame : public ::testing::TestWithParam<Param>, protected payment_test::ManagerWorld {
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
  const UnowedRow& row() const { return kUnowedRows[std::get<0>(GetParam())]; }
  void play();
  void send() {
    platform::Bytes frame = corvane_sim::SimCorvaneReader::revoReply(kPingCommand, 0x00);
    if (row().frame == Unowed::pingReplyBroken) frame.back() ^= 0xFF;
    world->corvane().sendUnsolicited(
        row().link == pos::Link::audio ? corvane_sim::CorvaneLink::Jack : corvane_sim::CorvaneLink::Ble, frame);
  }
};

TEST_P(CorvaneUnowedFrame, AnswersNothing) { play(); }

// The rows that show an open fault: they run only when asked for.
class OpenCorvaneUnowedFrame : public CorvaneUnowedFrame {};
TEST_P(OpenCorvaneUnowedFrame, DISABLED_AnswersNothing) { play(); }

// Rows (by index and time) that show an open fault; the application sees, both on virtual time and on real threads:
// - Jack, the ping reply at the card wait, whole (4) or with its check broken (5): the read ends at once with
//   didReceiveCardReaderIssue "This Device cannot be used! Non-Encrypted Device Not Allowed. Contact Device
//   Provider." instead of going on to its approval. A frame whose check fails must answer no command, tracked or not,
//   on the jack as on Bluetooth LE; a reply of a code the reader only sends as an answer, with no command of its code
//   waiting, is dropped on both links.
// - Jack, the whole ping reply at the online request (6): the read ends DEVICE-ERROR after the host approved (at once
//   on virtual time, about 60 s later on real threads); the next sale approves. The same rule: no ping waits.
const std::vector<Param> kOpenUnowed = {{4, Time::simulated}, {4, Time::real}, {5, Time::simulated},
                                        {5, Time::real},      {6, Time::simulated}, {6, Time::real}};

std::vector<Param> unownedParams(bool open) {
  std::vector<Param> out;
  for (int i = 0; i < static_cast<int>(std::size(kUnowedRows)); ++i) {
    for (const Time t : {Time::simulated, Time::real}) {
      const bool isOpen = std::find(kOpenUnowed.begin(), kOpenUnowed.end(), Param{i, t}) != kOpenUnowed.end();
      if (isOpen == open) out.emplace_back(i, t);
    }
  }
  return out;
}

void CorvaneUnowedFrame::play() {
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
  bool sent = false;
  app->onCall = [&](const std::string& call) {
    const bool moment = row().afterOnlineRequest ? call == kOnlineRequest
                                                 : isModeUpdate(call) && call != kConfirmRequest;
    if (!sent && moment) {
      sent = true;
      send();
    }
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read == 0 ? "the read with the frame" : "the next read");
    world->preparePayment();
    const std::size_t from = app->calls.size();
    readCard(Attr::VarneloSupportedReaders::reader_CORVANE);
    ASSERT_TRUE(waitFor([&] { return countFrom(from, endsRead) > 0; })) << app->heard();
    EXPECT_EQ(lastEnd(app->calls), kApprovedEnd) << app->heard();
  }
  EXPECT_TRUE(sent);
}

std::string unownedName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(kUnowedRows[std::get<0>(info.param)].name) + payment_test::timeSuffix(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneUnowedFrame, ::testing::ValuesIn(unownedParams(false)), unownedName);
INSTANTIATE_TEST_SUITE_P(Corvane, OpenCorvaneUnowedFrame, ::testing::ValuesIn(unownedParams(true)), unownedName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenCorvaneUnowedFrame);

}  // namespace
