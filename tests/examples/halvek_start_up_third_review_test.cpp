// A HALVEK Bluetooth LE connect whose link's start-up meets trouble at moments and beside acts the earlier rows leave
// out, through the managers' public calls, on virtual time and on real threads.
//
// Two tables. Days: a till's acts played by the reader-day world, whose model checks every promise after every act
// and, at the checkpoint, that the till's connect links and the next sale approves. Start-up losses: the reader falls
// silent, the till hangs up and connects again, and the link is lost at a given moment of the start-up (or never):
// the connect ends once, as a connection failure (not the scan's time-out), with no reader error nobody asked for,
// and once the reader speaks the till's next connect links and its sale approves.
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

// Within the start-up's own give-up (8 s); kLongSilence runs past it.
constexpr int kSilence = 3000;
constexpr int kLongSilence = 13000;

// One scripted day. The name goes through rowName() into the test's name, so two rows must not
// read alike once punctuation and spaces are folded into underscores.
struct DayRow {
  const char* name;
  Day day;
};

// Tests and kOpenDays refer to these rows by position, so a row put in the middle shifts the index
// of those after it. Acts are listed in the order the till meets them, and each row closes with
// checkpoint(), without which the final connect and sale would not be asked for.
const DayRow kDayRows[] = {
    {"background during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       background(Step::now, 2000), checkpoint()}}},
    {"status call during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       statusCall(Step::now, Status::deviceData), checkpoint()}}},
    {"switch to the accessory during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       switchTo(Step::now, Target::halvekAccessory), checkpoint()}}},
    {"switch to the Corvane reader during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       switchTo(Step::now, Target::corvaneBle), checkpoint()}}},
    {"connect twice while the start up gives up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kLongSilence), hangUpThis(Step::now), connectTwice(Step::now),
       checkpoint()}}},
    {"link drops during the start up then hang up and connect",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       dropLink(Step::now, Maker::halvek), hangUpThis(Step::now), connect(Step::now), checkpoint()}}},
    {"hang up the jack during the start up",
     {Maker::halvek, Target::halvekBle,
      {silent(Step::now, Maker::halvek, kSilence), hangUpThis(Step::now), connect(Step::now),
       hangUpOther(Step::now), checkpoint()}}},
    {"link drops at the card wait then hang up and connect twice",
     {Maker::halvek, Target::halvekBle,
      {read(Card::chip, Host::approve), dropLink(Step::cardWait, Maker::halvek), hangUpThis(Step::now),
       connectTwice(Step::now), checkpoint()}}},
    {"hang up at the online request then connect and sell",
     {Maker::halvek, Target::halvekBle,
      {read(Card::tap, Host::approve), hangUpThis(Step::onlineRequest), connect(Step::now),
       read(Card::chip, Host::approve), checkpoint()}}},
    {"reader silent after the host answer then the link drops and a connect",
     {Maker::halvek, Target::halvekBle,
      {read(Card::chip, Host::approve), silent(Step::hostAnswered, Maker::halvek, kSilence),
       dropLink(Step::now, Maker::halvek), connect(Step::now), checkpoint()}}},
    {"accessory to Bluetooth LE with the reader silent then the link drops",
     {Maker::halvek, Target::halvekAccessory,
      {silent(Step::now, Maker::halvek, kSilence), switchTo(Step::now, Target::halvekBle),
       dropLink(Step::now, Maker::halvek), connect(Step::now), checkpoint()}}},
};

using DayParam = std::tuple<int, Time>;

// Turns a row's description into a test name, since GoogleTest takes only letters, digits and
// underscores there. "link lost in the connect's own turn" becomes
// "link_lost_in_the_connect_s_own_turn", followed by the suffix for the clock.
std::string rowName(const char* description, Time time) {
  std::string out;
  for (const char c : std::string(description)) {
    // The cast matters because isalnum() is undefined for a negative char, which a non-ASCII byte
    // can be where char is signed.
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // A run of other characters leaves a single underscore. The empty() test comes before back(),
    // which must not be called on an empty string.
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out + payment_test::timeSuffix(time);
}

// The parameter is a row's index and the clock to play it on. The body sits in play() so that the
// suite derived from this one runs exactly the same check under another test name.
class StartUpThirdReviewDays : public ::testing::TestWithParam<DayParam> {
 protected:
  void play() {
    const Day& day = kDayRows[std::get<0>(GetParam())].day;
    DayWorld world;
    const DayOutcome out = world.play(day, std::get<1>(GetParam()));
    // The streamed text is evaluated only when the expectation fails, that is when out.broken
    // holds something, so dereferencing it there is valid.
    EXPECT_FALSE(out.broken) << nameOf(out.broken->rule) << " at act " << out.act << " (" << out.broken->detail
                             << ")\n  " << rowOf(day);
  }
};
TEST_P(StartUpThirdReviewDays, KeepsEveryRule) { play(); }

// The rows that show an open fault: they run only when asked for.
class OpenStartUpThirdReviewDays : public StartUpThirdReviewDays {};
// GoogleTest skips names that begin with DISABLED_ unless it is run with
// --gtest_also_run_disabled_tests.
TEST_P(OpenStartUpThirdReviewDays, DISABLED_KeepsEveryRule) { play(); }

// Rows (by index and time) that show an open fault.
const std::vector<DayParam> kOpenDays = {};

// Splits the full product of rows and clocks in two: the pairs listed in kOpenDays for true, the
// rest for false. Every pair lands in exactly one suite. With 11 rows and an empty list, false
// gives 22 parameters and true gives none.
std::vector<DayParam> dayParams(bool open) {
  std::vector<DayParam> out;
  for (int i = 0; i < static_cast<int>(std::size(kDayRows)); ++i) {
    for (const Time t : {Time::simulated, Time::real}) {
      // Index and clock are compared together, so a row can be open on real threads and still run
      // normally on virtual time.
      const bool isOpen = std::find(kOpenDays.begin(), kOpenDays.end(), DayParam{i, t}) != kOpenDays.end();
      if (isOpen == open) out.emplace_back(i, t);
    }
  }
  return out;
}

std::string dayName(const ::testing::TestParamInfo<DayParam>& info) {
  return rowName(kDayRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Halvek, StartUpThirdReviewDays, ::testing::ValuesIn(dayParams(false)), dayName);
INSTANTIATE_TEST_SUITE_P(Halvek, OpenStartUpThirdReviewDays, ::testing::ValuesIn(dayParams(true)), dayName);
// An empty kOpenDays leaves this suite without parameters, which GoogleTest would otherwise report
// as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenStartUpThirdReviewDays);

// When, after the connect, the reader's link is lost (-1: never; the silence outlasts the start-up's give-up).
struct LossRow {
  const char* name;
  // Milliseconds counted from the connect call. Zero drops the link straight after the call,
  // before the world is run at all; a negative value skips the drop.
  int lossAfterMs;
  int silence;
};
// 7500 is half a second short of the 8 s give-up, so the loss there still has to find the connect
// undecided.
const LossRow kLossRows[] = {
    {"link lost in the connect's own turn", 0, kSilence},
    {"link lost two seconds into the start up", 2000, kSilence},
    {"link lost just before the start up gives up", 7500, kLongSilence},
    {"never lost, the reader silent past the give up", -1, kLongSilence},
};

using LossParam = std::tuple<int, Time>;

class StartUpLoss : public ::testing::TestWithParam<LossParam>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::ble), std::get<1>(GetParam()),
              payment_test::kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(payment_test::Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    connectReader();
    // A fatal failure here keeps the test body from running, so play() can count on starting with
    // a linked reader.
    ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > 0; })) << app->heard();
  }
  void TearDown() override {
    alive_.reset();
    // play() can return early from a failed assertion with the reader still silent, so speech is
    // restored here before the world closes.
    world->halvek().setSilent(false);
    closeWorld();
  }
  void play();

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void StartUpLoss::play() {
  using namespace payment_test;
  const LossRow& row = kLossRows[std::get<0>(GetParam())];
  auto& manager = VarneloRDRMgr::sharedInstance();
  // Silenced before the hang-up, so that the connect asked below meets a reader that doesn't
  // answer from its first moment.
  world->halvek().setSilent(true);
  // Counted before the call, so the wait below is met only by this hang-up's own notice.
  const int hangUps = app->count(kBTDisconnect);
  manager.disconnectBTReader();
  ASSERT_TRUE(waitFor([&] { return app->count(kBTDisconnect) > hangUps; })) << app->heard();
  // Marks where the connect's own notices begin. It is taken after the hang-up's notice and before
  // the connect, which keeps the link made in SetUp() out of the counts.
  const std::size_t from = app->calls.size();
  // The three ways a connect can end. The scan's time-out is included so that a wrong ending is
  // counted and reported rather than waited past. A failure is matched by its prefix, whatever
  // text follows it.
  const auto isOutcome = [](const std::string& c) {
    return c == kBTConnected || c == kScanTimeOut || c.rfind(kConnectFailed, 0) == 0;
  };
  connectReader();
  if (row.lossAfterMs == 0) {
    world->halvek().reader().blePeripheral()->dropLink();
  } else if (row.lossAfterMs > 0) {
    world->runFor(std::chrono::milliseconds(row.lossAfterMs));
    // The connect must still be open when the link drops; had it already ended, the row would no
    // longer test a loss during the start-up.
    ASSERT_EQ(countFrom(from, isOutcome), 0) << app->heard();
    world->halvek().reader().blePeripheral()->dropLink();
  }
  // With a loss of -1 neither branch above ran, so here the ending has to come from the start-up
  // giving up by itself.
  ASSERT_TRUE(waitFor([&] { return countFrom(from, isOutcome) > 0; })) << app->heard();
  // The wait above stops at the first outcome. These further seconds give a second outcome or a
  // stray reader error time to show up in the counts below.
  letLateNoticesCome(10s);
  {
    SCOPED_TRACE("notices: " + app->heard());
    EXPECT_EQ(countFrom(from, isOutcome), 1);
    // Together with the single outcome above, this rules out both a link and a scan time-out as
    // the ending.
    EXPECT_EQ(countFrom(from, [](const std::string& c) { return c.rfind(kConnectFailed, 0) == 0; }), 1);
    EXPECT_EQ(countFrom(from, [](const std::string& c) { return c.rfind(kReaderErrorPrefix, 0) == 0; }), 0);
  }
  // The reader speaks; the till connects and sells.
  world->halvek().setSilent(false);
  // A fresh mark, so the failure just counted isn't taken for the second connect's answer.
  const std::size_t again = app->calls.size();
  connectReader();
  ASSERT_TRUE(waitFor([&] { return countFrom(again, isOutcome) > 0; })) << app->heard();
  EXPECT_EQ(countFrom(again, isOutcome), 1) << app->heard();
  // Fatal, unlike the count before it, because a sale without a linked reader would only add a
  // misleading second failure.
  ASSERT_EQ(countFrom(again, [](const std::string& c) { return c == kBTConnected; }), 1) << app->heard();
  EXPECT_EQ(sale(Attr::VarneloSupportedReaders::reader_HALVEK), kApprovedEnd) << app->heard();
}

TEST_P(StartUpLoss, FailsOnceThenTheNextConnectLinks) { play(); }

class OpenStartUpLoss : public StartUpLoss {};
TEST_P(OpenStartUpLoss, DISABLED_FailsOnceThenTheNextConnectLinks) { play(); }

const std::vector<LossParam> kOpenLosses = {};

// The same split as dayParams(), over the loss rows: 4 rows on 2 clocks give 8 parameters, all of
// them in the regular suite while kOpenLosses is empty.
std::vector<LossParam> lossParams(bool open) {
  std::vector<LossParam> out;
  for (int i = 0; i < static_cast<int>(std::size(kLossRows)); ++i) {
    for (const Time t : {Time::simulated, Time::real}) {
      const bool isOpen = std::find(kOpenLosses.begin(), kOpenLosses.end(), LossParam{i, t}) != kOpenLosses.end();
      if (isOpen == open) out.emplace_back(i, t);
    }
  }
  return out;
}

std::string lossName(const ::testing::TestParamInfo<LossParam>& info) {
  return rowName(kLossRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Halvek, StartUpLoss, ::testing::ValuesIn(lossParams(false)), lossName);
INSTANTIATE_TEST_SUITE_P(Halvek, OpenStartUpLoss, ::testing::ValuesIn(lossParams(true)), lossName);
// Needed while kOpenLosses is empty, for the same reason as in the days' suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenStartUpLoss);

}  // namespace
