// A phone with a Corvane reader on each of its links (the headphone jack and Bluetooth LE), as a till meets it through
// the card-reader manager. One table over the link the reader is on, the step a read has reached (none: between
// reads; the card wait; the online request; right after the host's answer) and what the application or the world
// does there: switch to the other link (the manager closes the old one, waits until it is through and opens the new
// one), pull headphones out of the jack while the reader is on Bluetooth LE, hang up the Bluetooth link while the
// reader is on the jack, connect the Bluetooth reader twice, go to the background for a short or a long while, pull
// the jack reader out and plug it back in (the clerk charges as soon as the manager says the reader is connecting).
// Each row checks the ends and link notices the application hears and that the reader takes the next payment on the
// link it ends on. Every row runs on virtual time; rows marked so run on the real back end too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace payment_test;

// A read that must end at once ends well before the manager's deadline, which only ends a read left waiting.
constexpr platform::Duration kPromptEnd = 30s;
constexpr const char* kLinkLostWhileConnecting = "didReceiveCardReaderConnectionFailed:Reader link lost while connecting";
// The application's stay in the background: shorter and longer than the wait after which audio stops mid-read.
constexpr platform::Duration kShortBackground = 5s;
constexpr platform::Duration kLongBackground = 20s;

enum class Step { between, cardWait, onlineRequest, hostAnswer };
enum class Act { switchLink, unplugOther, hangUpOther, connectTwice, backgroundShort, backgroundLong, pullAndPlugBack };

struct Row {
  pos::Link link;  // the link the reader is on when the act comes
  Step step;
  Act act;
  Time time;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kSteps[] = {"BetweenReads", "CardWait", "OnlineRequest", "HostAnswer"};
  static const char* const kActs[] = {"SwitchLink",     "UnplugOther",    "HangUpOther",   "ConnectTwice",
                                      "Background5s",   "Background20s",  "PullAndPlugBack"};
  const Row& r = info.param;
  return pos::nameOf(r.link) + "_" + kSteps[static_cast<int>(r.step)] + "_" + kActs[static_cast<int>(r.act)] +
         payment_test::timeSuffix(r.time);
}

bool endsARead(const std::string& call) {
  return payment_test::isReadEnd(call) || call.rfind("didReceiveCardReaderIssue", 0) == 0 ||
         call == "didReceiveSwipeSuccess";
}

void read() { payment_test::readCard(Attr::VarneloSupportedReaders::reader_CORVANE); }

void answerHost() { payment_test::answerHostApproved(); }

class CorvaneLinkTable : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    platform::app::Application::shared().resetForTesting();
    openWorld(payment_test::chipOn(pos::Reader::corvane, row().link), row().time, kLongestWait);
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
    // Headphones in the jack beside a Bluetooth reader; the reader itself on its link, and on the other one too
    // where the row switches to it.
    if (!jack()) world->jack().plug();
    if (row().act == Act::switchLink) {
      world->useReader(pos::Reader::corvane, otherLink());
      world->useReader(pos::Reader::corvane, row().link);
    } else {
      world->attachReader();
    }
    ASSERT_TRUE(connect(row().link)) << app->heard();
    app->calls.clear();
  }

  void TearDown() override {
    platform::app::Application::shared().resetForTesting();
    closeWorld();
  }

  const Row& row() const { return GetParam(); }
  bool jack() const { return row().link == pos::Link::audio; }
  pos::Link otherLink() const { return jack() ? pos::Link::ble : pos::Link::audio; }

  // Connects the reader on `link` (without hanging up the other one: a switch is the manager's own act) and waits
  // for the reader to report the link.
  [[nodiscard]] bool connect(pos::Link link) {
    world->useReader(pos::Reader::corvane, link);
    const int linked = app->count(kBTConnected);
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (link == pos::Link::audio) {
      manager.connectAudioReader();
    } else {
      connectReader();
    }
    return waitFor([&] { return app->count(kBTConnected) > linked; });
  }

  Strings ends() const {
    Strings out;
    std::copy_if(app->calls.begin(), app->calls.end(), std::back_inserter(out), endsARead);
    return out;
  }

  // The link the reader is on once the act is through.
  pos::Link linkAfter() const { return row().act == Act::switchLink ? otherLink() : row().link; }
  // The end of the row's read (none between reads).
  std::optional<std::string> expectedEnd() const {
    if (row().step == Step::between) return std::nullopt;
    switch (row().act) {
      case Act::switchLink:
      case Act::pullAndPlugBack:
        return kDeviceErrorEnd;  // the read's link went
      case Act::backgroundLong:
        return jack() ? kDeviceErrorEnd : kApprovedEnd;  // audio stops for good 10 s into the background
      default:
        return kApprovedEnd;
    }
  }

  // The act, on the main thread.
  void happen() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (row().act) {
      case Act::switchLink:
        world->useReader(pos::Reader::corvane, otherLink());
        linkedBefore_ = app->count(kBTConnected);
        if (otherLink() == pos::Link::audio) {
          manager.connectAudioReader();
        } else {
          connectReader();
        }
        break;
      case Act::unplugOther:
        world->jack().unplug();
        break;
      case Act::hangUpOther:
        manager.disconnectBTReader();
        break;
      case Act::connectTwice:
        linkedBefore_ = app->count(kBTConnected);
        connectReader();
        connectReader();
        break;
      case Act::backgroundShort:
      case Act::backgroundLong: {
        platform::app::Application::shared().enterBackground();
        const auto stay = row().act == Act::backgroundShort ? kShortBackground : kLongBackground;
        // The host's answer to a read waiting for it comes once the application is back.
        platform::mainQueue().asyncAfter(stay, [this] {
          platform::app::Application::shared().enterForeground();
          if (row().step == Step::onlineRequest) answerHost();
        });
        break;
      }
      case Act::pullAndPlugBack:
        world->jack().unplug();
        break;
    }
    acted_ = true;
  }

  void armStep() {
    app->onCall = [this](const std::string& call) {
      const bool waiting = payment_test::isModeUpdate(call);
      if (!acted_) {
        if (row().step == Step::cardWait && waiting) happen();
        if (row().step == Step::onlineRequest && call == kOnlineRequest) {
          happen();
          // A switch or a pull ends the read: no host answer for it; the background's answer comes on the return.
          if (expectedEnd() == std::string(kDeviceErrorEnd) || background()) return;
        }
        if (row().step == Step::hostAnswer && call == kOnlineRequest) {
          platform::mainQueue().async([this] {
            answerHost();
            happen();
          });
          return;
        }
      }
      if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
    };
  }

  bool background() const { return row().act == Act::backgroundShort || row().act == Act::backgroundLong; }

  bool acted_ = false;
  int linkedBefore_ = 0;
};

TEST_P(CorvaneLinkTable, EachActEndsOnceAndTheReaderWorksOn) {
  const auto end = expectedEnd();
  if (row().step == Step::between) {
    happen();
  } else {
    world->preparePayment();
    armStep();
    read();
    ASSERT_TRUE(waitFor([&] { return acted_ && !ends().empty(); })) << app->heard();
    EXPECT_EQ(ends(), Strings{*end}) << app->heard();
  }
  const auto endsBefore = ends().size();
  app->onCall = [](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
  };

  // What the act leaves the application to do before the next sale.
  switch (row().act) {
    case Act::switchLink:
      ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linkedBefore_; })) << app->heard();
      break;
    case Act::pullAndPlugBack: {
      const int attached = app->count("didReceiveAudioAttachedNotice");
      world->jack().plug();
      ASSERT_TRUE(waitFor([&] { return app->count("didReceiveAudioAttachedNotice") > attached; })) << app->heard();
      // The clerk charges as soon as the manager says the jack reader is connecting (its audio notice), before the
      // reader has powered up and reported its link.
      const int connecting = app->count(payment_test::kAudioConnected);
      VarneloRDRMgr::sharedInstance().connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > connecting; })) << app->heard();
      break;
    }
    case Act::backgroundShort:
    case Act::backgroundLong:
      ASSERT_TRUE(waitFor([] {
        return platform::app::Application::shared().applicationState() == platform::app::ApplicationState::Active;
      }));
      break;
    case Act::connectTwice:
      ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linkedBefore_; })) << app->heard();
      break;
    default:
      break;
  }

  // The next sale, started at once, on the link the reader is on now.
  world->useReader(pos::Reader::corvane, linkAfter());
  world->preparePayment();
  read();
  ASSERT_TRUE(waitFor([&] { return ends().size() > endsBefore; })) << app->heard();
  auto check = [&] {
    Strings expected;
    if (end) expected.push_back(*end);
    expected.emplace_back(kApprovedEnd);
    EXPECT_EQ(ends(), expected) << app->heard();
    EXPECT_EQ(app->count(kLinkLostWhileConnecting), 0) << app->heard();
    switch (row().act) {
      case Act::switchLink:
      case Act::connectTwice:
        // One connect notice for the act, however many connects it asked.
        EXPECT_EQ(app->count(kBTConnected), linkedBefore_ + 1) << app->heard();
        break;
      case Act::unplugOther:
      case Act::hangUpOther:
        // The reader's own link stands: the application hears of no loss of it.
        EXPECT_EQ(app->count("didReceiveBTDisconnect"), 0) << app->heard();
        break;
      case Act::backgroundLong:
        // A read the jack's audio stopping ended shows why first.
        if (jack() && end) {
          const auto shown = std::find(app->calls.begin(), app->calls.end(), kAudioBackgroundTimeout);
          EXPECT_LT(shown, std::find(app->calls.begin(), app->calls.end(), *end)) << app->heard();
        }
        break;
      default:
        break;
    }
  };
  check();
  if (!real()) {
    world->runFor(VarneloMaster::kReadDeadline + 30s);
    check();
  }
}

// A read the act ends, ends at once (the background's after the wait that stops the jack's audio): not at the
// manager's deadline.
using ReadEndedByAnAct = CorvaneLinkTable;

TEST_P(ReadEndedByAnAct, EndsAtOnce) {
  world->preparePayment();
  armStep();
  read();
  EXPECT_TRUE(world->runUntil([&] { return acted_ && !ends().empty(); }, kPromptEnd +
                                  (row().act == Act::backgroundLong ? kLongBackground : 0s)))
      << app->heard();
}

constexpr pos::Link kLinks[] = {pos::Link::audio, pos::Link::ble};
constexpr Step kSteps[] = {Step::between, Step::cardWait, Step::onlineRequest, Step::hostAnswer};
constexpr Act kActs[] = {Act::switchLink,      Act::unplugOther,    Act::hangUpOther,    Act::connectTwice,
                         Act::backgroundShort, Act::backgroundLong, Act::pullAndPlugBack};

bool inTable(const Row& r) {
  const bool jack = r.link == pos::Link::audio;
  // Headphones are pulled out beside a Bluetooth reader; the Bluetooth link hung up beside a jack reader; the
  // Bluetooth reader connected twice; the jack reader pulled and plugged back.
  if (r.act == Act::unplugOther && jack) return false;
  if (r.act == Act::hangUpOther && !jack) return false;
  if (r.act == Act::connectTwice && jack) return false;
  if (r.act == Act::pullAndPlugBack && (!jack || r.step == Step::between)) return false;
  // The background while the read waits for the host's answer, which the application gives once it is back (the
  // simulated reader plays a card at once: the online request is the step a read can be held at); or between reads.
  const bool background = r.act == Act::backgroundShort || r.act == Act::backgroundLong;
  if (background && r.step != Step::onlineRequest && r.step != Step::between) return false;
  return true;
}

// Real threads: the card wait and the online request for every act.
bool onRealThreads(const Row& r) { return r.step == Step::cardWait || r.step == Step::onlineRequest; }

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const auto link : kLinks) {
      for (const Step s : kSteps) {
        for (const Act a : kActs) {
          const Row r{link, s, a, time};
          if (!inTable(r)) continue;
          if (time == Time::real && !onRealThreads(r)) continue;
          out.push_back(r);
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneLinkTable, ::testing::ValuesIn(rows()), rowName);

// The rows whose read the act ends with a device error.
std::vector<Row> endedRows() {
  std::vector<Row> out;
  for (const Row& r : rows()) {
    if (r.step == Step::between) continue;
    const bool jack = r.link == pos::Link::audio;
    if (r.act == Act::switchLink || r.act == Act::pullAndPlugBack || (r.act == Act::backgroundLong && jack)) {
      out.push_back(r);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Corvane, ReadEndedByAnAct, ::testing::ValuesIn(endedRows()), rowName);

}  // namespace

namespace {

// A till's long day on the jack keeps nothing per sale: what the simulated jack reader heard of the last sale is all
// it holds (its log grew by every command of every sale, a good part of the memory a long jack run grew by).
class CorvaneJackLongRun : public ::testing::Test, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::corvane, pos::Link::audio), Time::simulated, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
    world->attachReader();
    const int linked = app->count(kBTConnected);
    VarneloRDRMgr::sharedInstance().connectAudioReader();
    ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linked; })) << app->heard();
  }
  void TearDown() override { closeWorld(); }
};

TEST_F(CorvaneJackLongRun, KeepsNoLogPerSale) {
  constexpr int kSales = 12;
  app->onCall = [](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
  };
  std::size_t heardInFirstSale = 0;
  for (int sale = 0; sale < kSales; ++sale) {
    world->preparePayment();
    const auto endsBefore = app->countPrefix("didCompleteEMVCardTransaction");
    read();
    ASSERT_TRUE(waitFor([&] { return app->countPrefix("didCompleteEMVCardTransaction") > endsBefore; }))
        << app->heard();
    // Every sale sends the reader the same commands: what it holds after one is that sale's, not the day's.
    const std::size_t kept = world->corvane().jack()->commandsHeard().size();
    if (sale == 0) heardInFirstSale = kept;
    EXPECT_LE(kept, heardInFirstSale) << "sale " << sale;
  }
  EXPECT_GT(heardInFirstSale, 0U);
  EXPECT_EQ(app->count(kApprovedEnd), kSales) << app->heard();
}

}  // namespace
