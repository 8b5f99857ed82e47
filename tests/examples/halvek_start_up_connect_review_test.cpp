// A HALVEK Bluetooth LE connect asked while the reader's link is still in its start-up (the reader silent to it),
// through the managers' public calls, on virtual time and on real threads. The header promises such a connect one
// outcome, given once the reader is through its start-up (or its failure, or the connect's deadline), and never a
// link that refuses the next read.
//
// Two tables. Days: a till's acts (a connect asked twice, a connect then a hang-up, a connect then the reader's link
// dropping, a switch from the Corvane reader) played by the reader-day world, whose model checks every promise after
// every act and, at the checkpoint, that the till's connect links and the next sale approves. Sales at once: the
// till asks its sale from inside the connect's answer, and the row counts the connects' outcomes itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"
#include "tests/examples/days/ReaderDay.h"
#include "tests/examples/days/ReaderDayRow.h"
#include "tests/examples/days/ReaderDayWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace reader_day;
using Time = pos::SimulatedWorld::Time;

// How long the reader stays silent to the start-up (a day's checkpoint ends the silence sooner): well within the
// connect's deadline and the start-up's own give-up (8 s). kLongSilence runs past the first start-up's give-up and
// ends within the start-up of the till's connect asked on that failure: a connect whose whole start-up meets a
// silent reader fails as well, so a longer silence would need a connect for each 8 s of it.
constexpr int kSilence = 3000;
constexpr int kLongSilence = 13000;
// Runs past the give-up of the till's second connect as well (the first till asks again on each failure).
constexpr int kSilenceThroughTwoStartUps = 21000;

struct DayRow {
  const char* name;
  Day day;
};

const DayRow kDayRows[] = {
    {"connect asked twice during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now), connect(Step::now),
       checkpoint()}}},
    {"connect asked twice in one turn during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connectTwice(Step::now), checkpoint()}}},
    {"connect then hang up during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now), hangUpThis(Step::now),
       checkpoint()}}},
    {"connect then hang up then connect during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now), hangUpThis(Step::now),
       connect(Step::now), checkpoint()}}},
    {"connect during the start up then the link drops",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       dropLink(Step::now, Maker::halvek), checkpoint()}}},
    {"connect during the start up then the link drops then connect again",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       dropLink(Step::now, Maker::halvek), connect(Step::now), checkpoint()}}},
    {"switch from the Corvane reader then a connect during the start up",
     {Maker::halvek, Target::corvaneBle,
      {silent(Step::now, Maker::halvek, kSilence), switchTo(Step::now, Target::halvekBle), connect(Step::now),
       checkpoint()}}},
    {"switch from the Corvane reader then hang up during the start up",
     {Maker::halvek, Target::corvaneBle,
      {silent(Step::now, Maker::halvek, kSilence), switchTo(Step::now, Target::halvekBle), hangUpThis(Step::now),
       checkpoint()}}},
    {"switch from the Corvane reader then the link drops during the start up",
     {Maker::halvek, Target::corvaneBle,
      {silent(Step::now, Maker::halvek, kSilence), switchTo(Step::now, Target::halvekBle),
       dropLink(Step::now, Maker::halvek), checkpoint()}}},
    {"connect then a sale during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       read(Card::chip, Host::approve), checkpoint()}}},
};

using DayParam = std::tuple<int, Time>;

class StartUpConnectDays : public ::testing::TestWithParam<DayParam> {};

TEST_P(StartUpConnectDays, KeepsEveryRule) {
  const Day& day = kDayRows[std::get<0>(GetParam())].day;
  DayWorld world;
  const DayOutcome out = world.play(day, std::get<1>(GetParam()));
  EXPECT_FALSE(out.broken) << nameOf(out.broken->rule) << " at act " << out.act << " (" << out.broken->detail
                           << ")\n  " << rowOf(day);
}

// The rows that show an open fault: they run only when asked for.
class OpenStartUpConnectDays : public StartUpConnectDays {};
TEST_P(OpenStartUpConnectDays, DISABLED_KeepsEveryRule) {
  const Day& day = kDayRows[std::get<0>(GetParam())].day;
  DayWorld world;
  const DayOutcome out = world.play(day, std::get<1>(GetParam()));
  EXPECT_FALSE(out.broken) << nameOf(out.broken->rule) << " at act " << out.act << " (" << out.broken->detail
                           << ")\n  " << rowOf(day);
}

// Rows (by index and time) that show an open fault.
const std::vector<DayParam> kOpenDays = {};

bool isOpen(const DayParam& p) { return std::find(kOpenDays.begin(), kOpenDays.end(), p) != kOpenDays.end(); }

std::vector<DayParam> dayParams(bool open) {
  std::vector<DayParam> out;
  for (int i = 0; i < static_cast<int>(std::size(kDayRows)); ++i) {
    for (const Time t : {Time::simulated, Time::real}) {
      if (isOpen({i, t}) == open) out.emplace_back(i, t);
    }
  }
  return out;
}

std::string rowName(const char* description, Time time) {
  std::string out;
  for (const char c : std::string(description)) {
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out + payment_test::timeSuffix(time);
}

std::string dayName(const ::testing::TestParamInfo<DayParam>& info) {
  return rowName(kDayRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Halvek, StartUpConnectDays, ::testing::ValuesIn(dayParams(false)), dayName);
INSTANTIATE_TEST_SUITE_P(Halvek, OpenStartUpConnectDays, ::testing::ValuesIn(dayParams(true)), dayName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenStartUpConnectDays);

// A sale asked from inside the connect's answer.
enum class Before {
  oneConnect,          // one connect during the start-up
  twoConnects,         // a second connect 500 ms after the first, still during the start-up
  linkDropsThenAgain,  // the reader's link drops during the start-up; the till connects again on the outcome
};
struct SaleRow {
  const char* name;
  Before before;
  int silence = kSilence;    // ms
  bool hangUpFirst = false;  // the till hangs up before it connects again
  bool againOnEachFailure = false;  // the till connects again on every failure, not only the first
};
const SaleRow kSaleRows[] = {
    {"one connect during the start up", Before::oneConnect},
    {"two connects during the start up", Before::twoConnects},
    {"the link drops during the start up then a connect", Before::linkDropsThenAgain},
    {"one connect while the start up gives up", Before::oneConnect, kLongSilence},
    {"two connects while the start up gives up", Before::twoConnects, kLongSilence},
    {"one connect while the start up gives up then hang up and connect", Before::oneConnect, kLongSilence, true},
    {"connect again on each failure while the start ups give up", Before::oneConnect, kSilenceThroughTwoStartUps,
     false, true},
};

using SaleParam = std::tuple<int, Time>;

class SaleAtOnceAfterStartUpConnect : public ::testing::TestWithParam<SaleParam>,
                                      protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::ble), std::get<1>(GetParam()),
              payment_test::kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(payment_test::Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    connectReader();
    ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > 0; })) << app->heard();
  }
  void TearDown() override {
    alive_.reset();
    world->halvek().setSilent(false);
    closeWorld();
  }

  void play();

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The connects' outcomes heard from the `from`th notice on.
  [[nodiscard]] std::vector<std::string> outcomesFrom(std::size_t from) const {
    using namespace payment_test;
    std::vector<std::string> out;
    for (std::size_t i = from; i < app->calls.size(); ++i) {
      const std::string& c = app->calls[i];
      if (c == kBTConnected || c == kScanTimeOut || c.rfind(kConnectFailed, 0) == 0) out.push_back(c);
    }
    return out;
  }
};

void SaleAtOnceAfterStartUpConnect::play() {
  using namespace payment_test;
  const SaleRow& row = kSaleRows[std::get<0>(GetParam())];
  const Before before = row.before;
  const bool givesUp = row.silence > kSilence;
  auto& manager = VarneloRDRMgr::sharedInstance();

  // The reader falls silent; the till hangs up and connects again: the link's start-up waits on the reader.
  world->halvek().setSilent(true);
  const int hangUps = app->count(kBTDisconnect);
  manager.disconnectBTReader();
  ASSERT_TRUE(waitFor([&] { return app->count(kBTDisconnect) > hangUps; })) << app->heard();
  const std::size_t from = app->calls.size();
  world->preparePayment();
  bool saleAsked = false;
  bool connectedAgain = false;
  app->onCall = [&](const std::string& call) {
    if (call == kBTConnected && !saleAsked) {
      saleAsked = true;
      readCard(Attr::VarneloSupportedReaders::reader_HALVEK);
    }
    const bool notLinked = call == kScanTimeOut || call.rfind(kConnectFailed, 0) == 0;
    if (notLinked && (before == Before::linkDropsThenAgain || givesUp) && (!connectedAgain || row.againOnEachFailure)) {
      connectedAgain = true;
      if (row.hangUpFirst) manager.disconnectBTReader();
      connectReader();
    }
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  // The reader speaks again unless the row is over by then (the main queue outlives the world).
  platform::mainQueue().asyncAfter(std::chrono::milliseconds(row.silence),
                                   [this, alive = std::weak_ptr<bool>(alive_)] {
                                     if (alive.lock()) world->halvek().setSilent(false);
                                   });
  connectReader();
  if (before == Before::twoConnects) {
    world->runFor(500ms);
    connectReader();
  }
  if (before == Before::linkDropsThenAgain) {
    world->runFor(500ms);
    world->halvek().reader().blePeripheral()->dropLink();
  }

  ASSERT_TRUE(waitFor([&] { return app->countIf(isReadEnd) > 0; })) << app->heard();
  letLateNoticesCome(10s);
  SCOPED_TRACE("notices: " + app->heard());
  EXPECT_EQ(lastReadEnd(), kApprovedEnd);
  EXPECT_EQ(countFrom(from, isReadEnd), 1);
  const std::vector<std::string> outcomes = outcomesFrom(from);
  if (before == Before::linkDropsThenAgain) {
    // The first connect fails with the link lost before it was ready (not at its deadline); the second links.
    ASSERT_EQ(outcomes.size(), 2u) << ::testing::PrintToString(outcomes);
    EXPECT_EQ(outcomes[0].rfind(kConnectFailed, 0), 0u);
    EXPECT_EQ(outcomes[1], kBTConnected);
  } else if (row.againOnEachFailure) {
    // Each start-up that meets the silent reader fails its connect (two of them; one should the reader speak before
    // the second gives up, 2.5 s apart on virtual time); the connect asked once it speaks links.
    ASSERT_GE(outcomes.size(), 2u) << ::testing::PrintToString(outcomes);
    ASSERT_LE(outcomes.size(), 3u) << ::testing::PrintToString(outcomes);
    for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) EXPECT_EQ(outcomes[i].rfind(kConnectFailed, 0), 0u);
    EXPECT_EQ(outcomes.back(), kBTConnected);
    EXPECT_EQ(countFrom(from, [](const std::string& c) { return c.rfind(kReaderErrorPrefix, 0) == 0; }), 0);
  } else if (givesUp) {
    // The start-up's failure answers the connect (not its deadline), and is told to no one else; the till's connect
    // on it links once the reader speaks.
    ASSERT_EQ(outcomes.size(), 2u) << ::testing::PrintToString(outcomes);
    EXPECT_EQ(outcomes[0].rfind(kConnectFailed, 0), 0u);
    EXPECT_EQ(outcomes[1], kBTConnected);
    EXPECT_EQ(countFrom(from, [](const std::string& c) { return c.rfind(kReaderErrorPrefix, 0) == 0; }), 0);
  } else {
    // A connect replaced by a later one ends silently: one outcome either way.
    EXPECT_EQ(outcomes, std::vector<std::string>{kBTConnected});
  }
  // Nothing of the link the sale ran on was reported lost.
  const auto linked = std::find(app->calls.begin() + static_cast<std::ptrdiff_t>(from), app->calls.end(),
                                std::string(kBTConnected));
  EXPECT_EQ(std::count(linked, app->calls.end(), std::string(kBTDisconnect)), 0);
  EXPECT_TRUE(manager.isBTReaderConnected());
}

TEST_P(SaleAtOnceAfterStartUpConnect, OneOutcomeThenTheSaleApproves) { play(); }

// The rows that show an open fault: they run only when asked for.
class OpenSaleAtOnceAfterStartUpConnect : public SaleAtOnceAfterStartUpConnect {};
TEST_P(OpenSaleAtOnceAfterStartUpConnect, DISABLED_OneOutcomeThenTheSaleApproves) { play(); }

// Rows (by index and time) that show an open fault.
const std::vector<SaleParam> kOpenSales = {};

std::vector<SaleParam> saleParams(bool open) {
  std::vector<SaleParam> out;
  for (int i = 0; i < static_cast<int>(std::size(kSaleRows)); ++i) {
    for (const Time t : {Time::simulated, Time::real}) {
      const bool isOpenRow = std::find(kOpenSales.begin(), kOpenSales.end(), SaleParam{i, t}) != kOpenSales.end();
      if (isOpenRow == open) out.emplace_back(i, t);
    }
  }
  return out;
}

std::string saleName(const ::testing::TestParamInfo<SaleParam>& info) {
  return rowName(kSaleRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Halvek, SaleAtOnceAfterStartUpConnect, ::testing::ValuesIn(saleParams(false)), saleName);
INSTANTIATE_TEST_SUITE_P(Halvek, OpenSaleAtOnceAfterStartUpConnect, ::testing::ValuesIn(saleParams(true)), saleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenSaleAtOnceAfterStartUpConnect);

}  // namespace
