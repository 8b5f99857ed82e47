// The application goes to the background in the middle of a sale on a HALVEK jack reader, through the card-reader
// manager. With a read under way the SDK stops audio 10 s into the background and reports error 79
// "ErrorType_AudioBackgroundTimeout"; a return within the wait cancels the stop. Rows: the background at the card
// wait, or 0 ms or 800 ms into the read (during its device check, before the card wait), for 5 s (the read goes on
// to its approval, with no stop heard) or 20 s (the read ends "DEVICE-ERROR" with the error's text at once); either
// way the read ends once and the reader works again when the application is back: the next sale is approved. On
// virtual time and on the real back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace payment_test;

// The SDK's wait in the background before it stops audio under a read, and a margin for the jack's modem.
constexpr platform::Duration kBackgroundStop = 10s;
constexpr platform::Duration kStopHeard = 5s;
// The SDK's shorter wait in the background, for a reader with no read under way.
constexpr std::chrono::milliseconds kIdleWait{3000};
// A person taking longer over the card than the SDK waits in the background.
constexpr std::chrono::milliseconds kCardRead{12000};

// When the application goes to the background: this long after the read was asked, or (none) at its card wait.
struct Row {
  std::optional<std::chrono::milliseconds> at;
  platform::Duration background;
  Time time;
  // The reader misses the read's device check twice, so its card read goes out only after the idle reader's
  // short wait in the background has run out.
  bool slowCheck = false;
  // The application leaves first and asks the read in the background, timed so that the idle reader's short wait
  // runs out while the device check's answer is on its way to the manager, before the read's start goes out: `at`
  // is then how long before the manager hears the answer.
  bool inHandOver = false;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return (r.at ? "At" + std::to_string(r.at->count()) + "ms" : std::string("AtCardWait")) + "_For" +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(r.background).count()) + "s" +
         (r.slowCheck ? "_SlowDeviceCheck" : "") + (r.inHandOver ? "_BeforeAnswerHeard" : "") +
         payment_test::timeSuffix(r.time);
}

class HalvekJackBackground : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    platform::app::Application::shared().resetForTesting();
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::audio), GetParam().time, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    VarneloRDRMgr::sharedInstance().connectAudioReader();
    ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > 0; })) << app->heard();
  }
  void TearDown() override {
    platform::app::Application::shared().resetForTesting();
    closeWorld();
  }

  static void read() { payment_test::readCard(Attr::VarneloSupportedReaders::reader_HALVEK); }
  Strings ends() const {
    Strings out;
    std::copy_if(app->calls.begin(), app->calls.end(), std::back_inserter(out), payment_test::isReadEnd);
    return out;
  }
};

TEST_P(HalvekJackBackground, TheReadEndsAsTheWaitSaysAndTheReaderWorksAgain) {
  auto& application = platform::app::Application::shared();
  const bool stopped = GetParam().background > kBackgroundStop;
  world->preparePayment();
  if (GetParam().slowCheck) world->halvek().missDeviceInfo(2);
  bool inBackground = false;
  platform::TimePoint backgroundAt{};
  std::optional<platform::TimePoint> firstEndAt;
  app->onCall = [&](const std::string& call) {
    if (!GetParam().at && payment_test::isModeUpdate(call) && call != kConfirmRequest && !inBackground) {
      inBackground = true;
      backgroundAt = platform::now();
      application.enterBackground();
    }
    if (payment_test::isReadEnd(call) && !firstEndAt) firstEndAt = platform::now();
    if (call == kOnlineRequest) {
      platform::mainQueue().async([] { payment_test::answerHostApproved(); });
    }
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  std::chrono::milliseconds at = GetParam().at.value_or(0ms);
  if (GetParam().inHandOver) {
    // Sales in the foreground time the device check: from the read asked to the manager hearing the answer. The
    // first read on the jack wakes the reader; from the second on, virtual time repeats the check to the
    // microsecond, and the next sale's idle wait then runs out between the SDK taking the answer and the manager
    // hearing it (the SDK hands answers on 120 ms late).
    std::chrono::milliseconds heard{};
    for (int sale = 0; sale < 2; ++sale) {
      read();
      const platform::TimePoint asked = platform::now();
      const auto& reads = drennik::TransactionControllerHALVEK::sharedInstance();
      ASSERT_TRUE(waitFor([&] { return reads.awaitsDeviceInfo(); }));
      ASSERT_TRUE(waitFor([&] { return !reads.awaitsDeviceInfo(); }));
      heard = std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - asked);
      ASSERT_TRUE(waitFor([&] { return !ends().empty(); })) << app->heard();
      ASSERT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
      app->calls.clear();
      firstEndAt.reset();
      world->preparePayment();
    }
    ASSERT_GT(heard, at) << app->heard();
    ASSERT_LT(heard, kIdleWait + at) << app->heard();
    at = kIdleWait - heard + at;
  }
  if (GetParam().inHandOver) {
    inBackground = true;
    backgroundAt = platform::now();
    application.enterBackground();
    platform::mainQueue().asyncAfter(at, [] { read(); });
  } else {
    read();
  }
  if (GetParam().at && !GetParam().inHandOver) {
    platform::mainQueue().asyncAfter(at, [&] {
      inBackground = true;
      backgroundAt = platform::now();
      application.enterBackground();
    });
  }
  ASSERT_TRUE(waitFor([&] { return inBackground; })) << app->heard();
  if (stopped) {
    // The stop is heard with its text, and the read ends at once.
    ASSERT_TRUE(world->runUntil([&] { return !ends().empty(); }, kBackgroundStop + kStopHeard)) << app->heard();
    EXPECT_EQ(ends(), Strings{kDeviceErrorEnd}) << app->heard();
    EXPECT_EQ(app->count(payment_test::kAudioBackgroundTimeout), 1) << app->heard();
    // The text comes with the read's end, not after it.
    const auto text = std::distance(
        app->calls.begin(), std::find(app->calls.begin(), app->calls.end(), payment_test::kAudioBackgroundTimeout));
    const auto end =
        std::distance(app->calls.begin(), std::find_if(app->calls.begin(), app->calls.end(), payment_test::isReadEnd));
    EXPECT_LT(text, end) << app->heard();
    // Audio runs on for the read's whole wait, a read started after the move to the background too.
    ASSERT_TRUE(firstEndAt.has_value());
    EXPECT_GE(*firstEndAt - backgroundAt, kBackgroundStop) << app->heard();
    (void)world->runUntil([] { return false; }, GetParam().background - kBackgroundStop - kStopHeard);
  } else {
    (void)world->runUntil([] { return false; }, GetParam().background);
  }
  application.enterForeground();
  ASSERT_TRUE(waitFor([&] { return !ends().empty(); })) << app->heard();
  const std::string first = stopped ? kDeviceErrorEnd : kApprovedEnd;
  EXPECT_EQ(ends(), Strings{first}) << app->heard();
  // A return within the wait cancels the stop: nothing of it reaches the application.
  if (!stopped) {
    EXPECT_EQ(app->count(payment_test::kAudioBackgroundTimeout), 0) << app->heard();
  }

  // Back in the foreground, the reader takes the next sale.
  world->preparePayment();
  read();
  ASSERT_TRUE(waitFor([&] { return ends().size() >= 2; })) << app->heard();
  EXPECT_EQ(ends(), (Strings{first, kApprovedEnd})) << app->heard();
}

std::vector<Row> rows(bool early) {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    const std::vector<std::optional<std::chrono::milliseconds>> ats =
        early ? std::vector<std::optional<std::chrono::milliseconds>>{0ms, 800ms}
              : std::vector<std::optional<std::chrono::milliseconds>>{std::nullopt};
    for (const auto& at : ats) {
      for (const platform::Duration background : {platform::Duration(5s), platform::Duration(20s)}) {
        out.push_back({at, background, time});
      }
    }
  }
  return out;
}

std::vector<Row> slowCheckRows() {
  return {{0ms, 5s, Time::simulated, true}, {0ms, 20s, Time::simulated, true}};
}

std::vector<Row> handOverRows() {
  std::vector<Row> out;
  for (const auto back : {20ms, 60ms, 100ms}) {
    for (const platform::Duration background : {platform::Duration(5s), platform::Duration(20s)}) {
      out.push_back({back, background, Time::simulated, false, true});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekJackBackground, ::testing::ValuesIn(rows(false)), rowName);
// The background during the read's device check: the device information comes back in the background, with the
// read's start handed over right after it, and the read has no check card or start EMV sent yet when the
// application leaves.
INSTANTIATE_TEST_SUITE_P(HalvekBeforeTheCardWait, HalvekJackBackground, ::testing::ValuesIn(rows(true)), rowName);
// The background at once, and the device check answered only at its third send (4 s on): the read is still in
// its device check when the idle reader's wait ends, and it keeps the read's wait.
INSTANTIATE_TEST_SUITE_P(HalvekSlowDeviceCheck, HalvekJackBackground, ::testing::ValuesIn(slowCheckRows()), rowName);

// A read asked in the background whose idle wait runs out while the device check's answer is on its way from the
// SDK to the manager, 20, 60 or 100 ms before the manager hears it: nothing of the read is under way in the SDK
// then (its device check answered, its start not out yet), and the read still has the read's wait.
INSTANTIATE_TEST_SUITE_P(HalvekInTheDeviceChecksHandOver, HalvekJackBackground, ::testing::ValuesIn(handOverRows()),
                         rowName);

}  // namespace
