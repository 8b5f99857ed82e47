// A reader's life on its links as a till meets it through the public managers, on virtual time and on real threads:
// acts a clerk or the phone combines in one turn (a status call beside a pulled jack, a connect asked twice and the
// jack pulled, a hang-up asked twice, the link the read is not on hung up, the phone away twice in one read), at the
// card wait, at the online request and right after the host's answer, and acts between reads (a reader moved to its
// other link and a sale partly in the background, status calls on a silent reader, a Bluetooth connect asked twice on
// a linked reader). Each row checks what the managers' headers promise: every read ends once with the result its act
// leads to, every status call and connect ends once, nothing of the earlier link reaches a later sale, and the
// reader takes the next sale.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "tests/examples/ManagerWorld.h"

namespace payment_test {
namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using pos::Link;
using pos::Reader;
using Time = pos::SimulatedWorld::Time;
using platform::app::Application;

constexpr double kAmount = 12.34;
constexpr const char* kCancelled = "didCompleteEMVCardTransaction:false:CANCELLED";
constexpr const char* kBackgroundStop = "ErrorType_AudioBackgroundTimeout";
// A HALVEK status call the reader does not answer ends with the comm error within 15 s.
constexpr const char* kStatusCommError = "didReceiveCardReaderError:8";
constexpr platform::Duration kStatusBound = 15s;
// The jack's audio stops 10 s into the background while a read is under way.
constexpr platform::Duration kJackBackgroundStop = 10s;
// Away for less than that, twice, 1 s apart: a stop armed by the first stay must not strike in the second.
constexpr platform::Duration kShortStay = 6s;
static_assert(kShortStay < kJackBackgroundStop);
constexpr platform::Duration kBetweenStays = 1s;
// Well past the jack's stop, still far short of the read's own deadline.
constexpr platform::Duration kLongStay = 15s;
constexpr platform::Duration kSwitchStay = 5s;

[[nodiscard]] bool isReadEnd(const std::string& call) {
  return call.rfind("didCompleteEMVCardTransaction:", 0) == 0 || call == "didReceiveSwipeSuccess" ||
         call.rfind("didReceiveCardReaderIssue:", 0) == 0;
}
[[nodiscard]] bool isConnectOutcome(const std::string& call) {
  return call == kBTConnected || call == kScanTimeOut || call.rfind(kConnectFailed, 0) == 0;
}
[[nodiscard]] bool isStatusAnswer(const std::string& call) {
  return call == kDeviceInfo || call.rfind(kReaderErrorPrefix, 0) == 0;
}
[[nodiscard]] bool isLinkLoss(const std::string& call) { return call == kBTDisconnect || call == kAudioDisconnect; }

// Where in a read the act comes: as the reader first waits for the card, as it asks for the online request (the
// host's answer then waits for the act), in the turn the host's answer is handed back; or between two sales.
enum class Step { cardWait, online, afterHost, betweenReads };

enum class Act {
  statusTwice,                 // getDeviceData twice in one turn
  statusThenUnplug,            // getDeviceData, then the jack pulled out, in one turn
  jackConnectTwiceThenUnplug,  // connectAudioReader twice, then the jack pulled out, in one turn
  hangUpTwice,                 // disconnectBTReader twice in one turn
  dropOtherLink,               // the link the read is not on hung up (the jack on Bluetooth, Bluetooth on the jack)
  backgroundTwice,             // away kShortStay, back kBetweenStays, away kShortStay again
  backgroundLong,              // away kLongStay
  replaceThenUnplug,           // "charge" pressed twice, the jack pulled at the standing read's card wait
  switchThenBackground,        // the reader moved to `to`, then a sale kSwitchStay in the background
  silentStatusTwice,           // the reader silent, two status calls in one turn, then it speaks again
  btConnectTwiceLinked,        // two Bluetooth connects in one turn on a linked reader
};

struct Row {
  const char* name;
  Reader reader;
  Link link;
  Act act;
  Step step;
  Link to = Link::ble;  // switchThenBackground: the link the reader moves to
};

const Row kRows[] = {
    // A status call is answered once per call, beside a read that goes on.
    {"HalvekBleStatusTwiceAtCardWait", Reader::halvek, Link::ble, Act::statusTwice, Step::cardWait},
    {"HalvekAccessoryStatusTwiceAtOnline", Reader::halvek, Link::accessory, Act::statusTwice, Step::online},
    {"HalvekJackStatusTwiceAfterHost", Reader::halvek, Link::audio, Act::statusTwice, Step::afterHost},
    {"CorvaneBleStatusTwiceAtCardWait", Reader::corvane, Link::ble, Act::statusTwice, Step::cardWait},
    {"CorvaneJackStatusTwiceAtOnline", Reader::corvane, Link::audio, Act::statusTwice, Step::online},
    // A status call and the jack pulled in one turn: the read ends once, the call gets one answer.
    {"HalvekJackStatusThenUnplugAtCardWait", Reader::halvek, Link::audio, Act::statusThenUnplug, Step::cardWait},
    {"HalvekJackStatusThenUnplugAtOnline", Reader::halvek, Link::audio, Act::statusThenUnplug, Step::online},
    {"CorvaneJackStatusThenUnplugAtCardWait", Reader::corvane, Link::audio, Act::statusThenUnplug, Step::cardWait},
    {"CorvaneJackStatusThenUnplugAtOnline", Reader::corvane, Link::audio, Act::statusThenUnplug, Step::online},
    // The jack connected twice more, then pulled.
    {"HalvekJackConnectTwiceThenUnplugAtCardWait", Reader::halvek, Link::audio, Act::jackConnectTwiceThenUnplug,
     Step::cardWait},
    {"CorvaneJackConnectTwiceThenUnplugAtOnline", Reader::corvane, Link::audio, Act::jackConnectTwiceThenUnplug,
     Step::online},
    {"HalvekJackConnectTwiceThenUnplugBetweenReads", Reader::halvek, Link::audio, Act::jackConnectTwiceThenUnplug,
     Step::betweenReads},
    {"CorvaneJackConnectTwiceThenUnplugBetweenReads", Reader::corvane, Link::audio, Act::jackConnectTwiceThenUnplug,
     Step::betweenReads},
    // A hang-up asked twice is one loss.
    {"HalvekBleHangUpTwiceAtCardWait", Reader::halvek, Link::ble, Act::hangUpTwice, Step::cardWait},
    {"HalvekAccessoryHangUpTwiceAtOnline", Reader::halvek, Link::accessory, Act::hangUpTwice, Step::online},
    {"CorvaneBleHangUpTwiceAtOnline", Reader::corvane, Link::ble, Act::hangUpTwice, Step::online},
    // The link the read is not on hung up: the read goes on.
    {"HalvekBleDropJackAtCardWait", Reader::halvek, Link::ble, Act::dropOtherLink, Step::cardWait},
    {"HalvekAccessoryDropJackAtOnline", Reader::halvek, Link::accessory, Act::dropOtherLink, Step::online},
    {"HalvekJackDropBluetoothAtCardWait", Reader::halvek, Link::audio, Act::dropOtherLink, Step::cardWait},
    {"CorvaneBleDropJackAfterHost", Reader::corvane, Link::ble, Act::dropOtherLink, Step::afterHost},
    {"CorvaneJackDropBluetoothAtOnline", Reader::corvane, Link::audio, Act::dropOtherLink, Step::online},
    // The phone away twice in one read, each stay shorter than the jack's wait.
    {"HalvekJackBackgroundTwiceAtOnline", Reader::halvek, Link::audio, Act::backgroundTwice, Step::online},
    {"CorvaneJackBackgroundTwiceAtCardWait", Reader::corvane, Link::audio, Act::backgroundTwice, Step::cardWait},
    {"HalvekBleBackgroundTwiceAtCardWait", Reader::halvek, Link::ble, Act::backgroundTwice, Step::cardWait},
    // Away longer than the jack's wait, at the online request: the jack's read ends, Bluetooth's goes on.
    {"HalvekJackBackgroundLongAtOnline", Reader::halvek, Link::audio, Act::backgroundLong, Step::online},
    {"CorvaneJackBackgroundLongAtOnline", Reader::corvane, Link::audio, Act::backgroundLong, Step::online},
    {"HalvekAccessoryBackgroundLongAtOnline", Reader::halvek, Link::accessory, Act::backgroundLong, Step::online},
    {"CorvaneBleBackgroundLongAtOnline", Reader::corvane, Link::ble, Act::backgroundLong, Step::online},
    // A replaced read, then the standing one's jack pulled.
    {"HalvekJackReplaceThenUnplug", Reader::halvek, Link::audio, Act::replaceThenUnplug, Step::cardWait},
    {"CorvaneJackReplaceThenUnplug", Reader::corvane, Link::audio, Act::replaceThenUnplug, Step::cardWait},
    // Another link, then a sale partly in the background.
    {"HalvekBleToJackThenBackground", Reader::halvek, Link::ble, Act::switchThenBackground, Step::betweenReads,
     Link::audio},
    {"HalvekJackToAccessoryThenBackground", Reader::halvek, Link::audio, Act::switchThenBackground,
     Step::betweenReads, Link::accessory},
    {"CorvaneBleToJackThenBackground", Reader::corvane, Link::ble, Act::switchThenBackground, Step::betweenReads,
     Link::audio},
    {"CorvaneJackToBleThenBackground", Reader::corvane, Link::audio, Act::switchThenBackground, Step::betweenReads,
     Link::ble},
    // Status calls on a reader gone silent between sales, then the reader back.
    {"HalvekBleSilentStatusTwice", Reader::halvek, Link::ble, Act::silentStatusTwice, Step::betweenReads},
    {"HalvekAccessorySilentStatusTwice", Reader::halvek, Link::accessory, Act::silentStatusTwice,
     Step::betweenReads},
    {"HalvekJackSilentStatusTwice", Reader::halvek, Link::audio, Act::silentStatusTwice, Step::betweenReads},
    // A Bluetooth connect asked twice on a reader that is linked.
    {"HalvekBleConnectTwiceLinked", Reader::halvek, Link::ble, Act::btConnectTwiceLinked, Step::betweenReads},
    {"HalvekAccessoryConnectTwiceLinked", Reader::halvek, Link::accessory, Act::btConnectTwiceLinked,
     Step::betweenReads},
    {"CorvaneBleConnectTwiceLinked", Reader::corvane, Link::ble, Act::btConnectTwiceLinked, Step::betweenReads},
};

class LinkLifeFreshRows : public ::testing::TestWithParam<std::tuple<Row, Time>>, public ManagerWorld {
 protected:
  void SetUp() override {
    const auto& [row, time] = GetParam();
    row_ = row;
    pos::Options options;
    options.reader = row.reader;
    options.link = row.link;
    openWorld(options, time, time == Time::real ? platform::Duration(150s) : platform::Duration(400s));
    world->attachReader();
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
    app->onCall = [this](const std::string& call) { heardAsTill(call); };
    ASSERT_TRUE(connect()) << app->heard();
  }

  void TearDown() override {
    *alive_ = false;
    if (Application::shared().applicationState() != platform::app::ApplicationState::Active) {
      Application::shared().enterForeground();
      world->runFor(100ms);
    }
    closeWorld();
    Application::shared().resetForTesting();
  }

  [[nodiscard]] Attr::VarneloSupportedReaders maker() const {
    return world->reader() == Reader::corvane ? Attr::VarneloSupportedReaders::reader_CORVANE
                                              : Attr::VarneloSupportedReaders::reader_HALVEK;
  }
  [[nodiscard]] bool onJack() const { return world->link() == Link::audio; }

  // Connects the world's reader on its link as the till does, and waits for the reader's own word: the jack's
  // notice (a Corvane reader on the jack then reports its link), or the Bluetooth link.
  [[nodiscard]] bool connect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const int links = app->count(kBTConnected);
    if (onJack()) {
      const int jack = app->count(kAudioConnected);
      manager.connectAudioReader();
      if (!waitFor([&] { return app->count(kAudioConnected) > jack; })) return false;
      if (world->reader() == Reader::halvek) return true;
    } else {
      connectReader();
    }
    return waitFor([&] { return app->count(kBTConnected) > links; });
  }

  // The till's side of every read: it confirms the amount, and the gateway approves each online request at once
  // unless the row's act holds the answer; the act runs at its step.
  void heardAsTill(const std::string& call) {
    if (call == kConfirmRequest) {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    } else if (isModeUpdate(call)) {
      reached(Step::cardWait);
    } else if (call == kOnlineRequest) {
      reached(Step::online);
      answerHostUnlessHeld();
    } else if (isReadEnd(call)) {
      endsInBackground_.push_back(Application::shared().applicationState() ==
                                  platform::app::ApplicationState::Background);
    }
  }

  // At the card wait and the online request the act runs from the main queue, as a till's reaction to a notice;
  // right after the host's answer it runs in the same turn.
  void reached(Step step) {
    if (!act_ || step != actStep_) return;
    auto act = std::exchange(act_, nullptr);
    if (step == Step::afterHost) {
      act();
    } else {
      later(0ms, std::move(act));
    }
  }
  void answerHostUnlessHeld() {
    if (holdHost_) {
      hostOwed_ = true;
      return;
    }
    later(0ms, [this] {
      answerHostApproved();
      reached(Step::afterHost);
    });
  }
  // The gateway's held answer goes now, if a read asked for one.
  void releaseHost() {
    holdHost_ = false;
    if (std::exchange(hostOwed_, false)) answerHostUnlessHeld();
  }
  // Work on the main queue, never after this test.
  void later(platform::Duration delay, std::function<void()> work) {
    auto alive = alive_;
    auto run = [alive, work = std::move(work)] {
      if (*alive) work();
    };
    if (delay == platform::Duration::zero()) {
      platform::mainQueue().async(std::move(run));
    } else {
      platform::mainQueue().asyncAfter(delay, std::move(run));
    }
  }

  // Starts a sale (the reader ready for its card) with `act` at `step`, and `presses` reads asked in one turn.
  void startSale(Step step, std::function<void()> act, bool holdHost = false, int presses = 1) {
    world->preparePayment();
    actStep_ = step;
    act_ = std::move(act);
    holdHost_ = holdHost;
    hostOwed_ = false;
    for (int i = 0; i < presses; ++i) {
      VarneloMaster::sharedInstance().doReadCard(kAmount, 0, 0, "USD", "",
                                                 Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, maker());
    }
  }
  // The read ends seen from `from` on.
  [[nodiscard]] std::vector<std::string> endsFrom(std::size_t from) const {
    std::vector<std::string> ends;
    for (std::size_t i = from; i < app->calls.size(); ++i) {
      if (isReadEnd(app->calls[i])) ends.push_back(app->calls[i]);
    }
    return ends;
  }
  [[nodiscard]] bool waitForEnds(std::size_t from, std::size_t ends) {
    return waitFor([&] { return endsFrom(from).size() >= ends; });
  }

  // A plain sale on the reader as it stands: it must be approved, with no loss of a link heard during it.
  void expectPlainSale(const char* after) {
    SCOPED_TRACE(after);
    const std::size_t from = app->calls.size();
    startSale(Step::betweenReads, nullptr);
    ASSERT_TRUE(waitForEnds(from, 1)) << app->heard();
    letLateNoticesCome(100s);
    EXPECT_EQ(endsFrom(from), std::vector<std::string>{kApprovedEnd});
    EXPECT_EQ(countFrom(from, isLinkLoss), 0);
  }

  // After the link was lost: the jack plugged back, the reader connected again.
  void reconnectAfterLoss() {
    if (onJack() && !world->jack().isPlugged()) world->replugJack();
    ASSERT_TRUE(connect()) << app->heard();
  }

  void holdOver(platform::Duration away, std::function<void()> then) {
    Application::shared().enterBackground();
    later(away, [then = std::move(then)] {
      Application::shared().enterForeground();
      if (then) then();
    });
  }

  void runReadRow();
  void runBetweenReadsRow();

  Row row_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Step actStep_ = Step::betweenReads;
  std::function<void()> act_;
  bool holdHost_ = false;
  bool hostOwed_ = false;
  std::vector<bool> endsInBackground_;
};

// One read with the act at its step.
void LinkLifeFreshRows::runReadRow() {
  // Each act a read can meet: what the clerk or the phone does, how the reads end (on the jack where that differs),
  // whether the read's link is lost, whether the gateway's answer waits for the phone to come back, and how many
  // reads "charge" asks in one turn.
  struct ReadAct {
    Act act;
    void (*run)(LinkLifeFreshRows&);
    std::vector<std::string> ends;
    std::optional<std::vector<std::string>> endsOnJack = std::nullopt;
    bool lost = false;
    bool holdHost = false;
    int presses = 1;
  };
  static const ReadAct kReadActs[] = {
      {.act = Act::statusTwice,
       .run = [](LinkLifeFreshRows&) {
         VarneloRDRMgr::sharedInstance().getDeviceData();
         VarneloRDRMgr::sharedInstance().getDeviceData();
       },
       .ends = {kApprovedEnd}},
      {.act = Act::statusThenUnplug,
       .run = [](LinkLifeFreshRows& t) {
         VarneloRDRMgr::sharedInstance().getDeviceData();
         t.world->unplugJack();
       },
       .ends = {kDeviceErrorEnd},
       .lost = true},
      {.act = Act::jackConnectTwiceThenUnplug,
       .run = [](LinkLifeFreshRows& t) {
         VarneloRDRMgr::sharedInstance().connectAudioReader();
         VarneloRDRMgr::sharedInstance().connectAudioReader();
         t.world->unplugJack();
       },
       .ends = {kDeviceErrorEnd},
       .lost = true},
      {.act = Act::hangUpTwice,
       .run = [](LinkLifeFreshRows&) {
         VarneloRDRMgr::sharedInstance().disconnectBTReader();
         VarneloRDRMgr::sharedInstance().disconnectBTReader();
       },
       .ends = {kDeviceErrorEnd},
       .lost = true},
      {.act = Act::dropOtherLink,
       .run = [](LinkLifeFreshRows& t) {
         if (t.onJack()) {
           VarneloRDRMgr::sharedInstance().disconnectBTReader();
         } else {
           VarneloRDRMgr::sharedInstance().disconnectAudioReader();
         }
       },
       .ends = {kApprovedEnd}},
      {.act = Act::backgroundTwice,
       .run = [](LinkLifeFreshRows& t) {
         t.holdOver(kShortStay, [self = &t] {
           self->later(kBetweenStays, [self] { self->holdOver(kShortStay, [self] { self->releaseHost(); }); });
         });
       },
       .ends = {kApprovedEnd},
       .holdHost = true},
      {.act = Act::backgroundLong,
       .run = [](LinkLifeFreshRows& t) { t.holdOver(kLongStay, [self = &t] { self->releaseHost(); }); },
       .ends = {kApprovedEnd},
       .endsOnJack = std::vector<std::string>{kDeviceErrorEnd},
       .holdHost = true},
      {.act = Act::replaceThenUnplug,
       .run = [](LinkLifeFreshRows& t) { t.world->unplugJack(); },
       .ends = {kCancelled, kDeviceErrorEnd},
       .lost = true,
       .presses = 2},
  };
  const auto found = std::find_if(std::begin(kReadActs), std::end(kReadActs),
                                  [this](const ReadAct& a) { return a.act == row_.act; });
  ASSERT_NE(found, std::end(kReadActs)) << "not a read's act";
  const ReadAct& readAct = *found;

  const std::size_t from = app->calls.size();
  std::size_t actAt = 0;
  const bool lost = readAct.lost;
  const std::vector<std::string> expected = onJack() && readAct.endsOnJack ? *readAct.endsOnJack : readAct.ends;
  const auto act = [&] {
    actAt = app->calls.size();
    readAct.run(*this);
  };
  // A held answer waits at the online request even when the act comes at the card wait.
  startSale(row_.step, act, readAct.holdHost, readAct.presses);
  ASSERT_TRUE(waitForEnds(from, expected.size())) << app->heard();
  if (row_.act == Act::backgroundLong || row_.act == Act::backgroundTwice) {
    // The phone comes back and the gateway answers; a read that ended hears nothing of it.
    ASSERT_TRUE(waitFor([] { return Application::shared().applicationState() ==
                                    platform::app::ApplicationState::Active; }));
  }
  letLateNoticesCome(100s);
  EXPECT_EQ(endsFrom(from), expected) << app->heard();

  switch (row_.act) {
    case Act::statusTwice:
      // Each call its own answer, the device information (the read started with it, or the reader's).
      EXPECT_EQ(countFrom(actAt, [](const std::string& c) { return c == kDeviceInfo; }), 2);
      EXPECT_EQ(countFrom(actAt, isStatusAnswer), 2);
      break;
    case Act::statusThenUnplug:
      EXPECT_EQ(countFrom(actAt, isStatusAnswer), 1) << "one status call, one answer";
      break;
    case Act::jackConnectTwiceThenUnplug:
      // Answered once per call, as the first was; the standing link is not reported again.
      EXPECT_EQ(countFrom(actAt, [](const std::string& c) { return c == kAudioConnected; }), 2);
      EXPECT_EQ(countFrom(actAt, [](const std::string& c) { return c == kBTConnected; }), 0);
      break;
    case Act::hangUpTwice:
      EXPECT_EQ(countFrom(actAt, [](const std::string& c) { return c == kBTDisconnect; }), 1);
      break;
    case Act::dropOtherLink: {
      // The hung-up link may be told of (the till asked for it); the read's own link is not reported lost.
      const char* own = onJack() ? kAudioDisconnect : kBTDisconnect;
      EXPECT_EQ(countFrom(from, [own](const std::string& c) { return c == own; }), 0);
      break;
    }
    case Act::backgroundTwice:
      EXPECT_EQ(countFrom(from, isLinkLoss), 0);
      EXPECT_EQ(countFrom(from, [](const std::string& c) { return c.find(kBackgroundStop) != std::string::npos; }),
                0);
      break;
    case Act::backgroundLong:
      if (onJack()) {
        // The reader's error text first, and the end while the phone is still away, not at the read's deadline.
        const auto stopAt = std::find_if(app->calls.begin() + static_cast<std::ptrdiff_t>(actAt), app->calls.end(),
                                         [](const std::string& c) { return c.find(kBackgroundStop) != std::string::npos; });
        const auto endAt = std::find(app->calls.begin() + static_cast<std::ptrdiff_t>(actAt), app->calls.end(),
                                     std::string(kDeviceErrorEnd));
        EXPECT_TRUE(stopAt < endAt) << "no " << kBackgroundStop << " before the end";
        ASSERT_FALSE(endsInBackground_.empty());
        EXPECT_TRUE(endsInBackground_.back()) << "the read did not end while the phone was away";
      } else {
        EXPECT_EQ(countFrom(from, isLinkLoss), 0);
      }
      break;
    default:
      break;
  }
  if (::testing::Test::HasFatalFailure()) return;
  if (lost) {
    EXPECT_GE(countFrom(actAt, isLinkLoss), 1) << "the loss was not told";
    reconnectAfterLoss();
    if (::testing::Test::HasFatalFailure()) return;
  }
  expectPlainSale("the next sale");
}

// An act between two sales, and the sale after it.
void LinkLifeFreshRows::runBetweenReadsRow() {
  auto& manager = VarneloRDRMgr::sharedInstance();
  expectPlainSale("a sale before the act");
  if (::testing::Test::HasFatalFailure()) return;
  const std::size_t from = app->calls.size();
  switch (row_.act) {
    case Act::jackConnectTwiceThenUnplug: {
      manager.connectAudioReader();
      manager.connectAudioReader();
      world->unplugJack();
      ASSERT_TRUE(waitFor([&] { return countFrom(from, isLinkLoss) >= 1; })) << app->heard();
      letLateNoticesCome(60s);
      EXPECT_EQ(countFrom(from, [](const std::string& c) { return c == kAudioConnected; }), 2);
      EXPECT_EQ(countFrom(from, [](const std::string& c) { return c == kBTConnected; }), 0);
      EXPECT_TRUE(endsFrom(from).empty());
      reconnectAfterLoss();
      break;
    }
    case Act::switchThenBackground: {
      const Link was = world->link();
      world->useReader(row_.reader, row_.to);
      if (world->reader() == Reader::halvek) {
        // The till hangs the old link up and asks for the new one at once; the manager waits for the hang-up.
        if (was == Link::audio) {
          manager.disconnectAudioReader();
        } else {
          manager.disconnectBTReader();
        }
      }
      ASSERT_TRUE(connect()) << app->heard();
      letLateNoticesCome(60s);
      if (world->reader() == Reader::corvane) {
        // One reader, one link: the one it leaves is reported gone once.
        const char* gone = was == Link::audio ? kAudioDisconnect : kBTDisconnect;
        EXPECT_EQ(countFrom(from, [gone](const std::string& c) { return c == gone; }), 1) << app->heard();
      }
      EXPECT_EQ(countFrom(from, [](const std::string& c) {
                  return c.rfind(kConnectFailed, 0) == 0 || c == kScanTimeOut;
                }),
                0);
      // The sale on the new link goes on while the phone is away for a while at the card wait.
      const std::size_t saleFrom = app->calls.size();
      startSale(
          Step::cardWait, [&] { holdOver(kSwitchStay, [&] { releaseHost(); }); }, true);
      ASSERT_TRUE(waitForEnds(saleFrom, 1)) << app->heard();
      letLateNoticesCome(100s);
      EXPECT_EQ(endsFrom(saleFrom), std::vector<std::string>{kApprovedEnd});
      EXPECT_EQ(countFrom(saleFrom, isLinkLoss), 0);
      break;
    }
    case Act::silentStatusTwice: {
      world->halvek().setSilent(true);
      const platform::TimePoint asked = platform::now();
      manager.getDeviceData();
      manager.getDeviceData();
      ASSERT_TRUE(waitFor([&] { return countFrom(from, isStatusAnswer) >= 2; })) << app->heard();
      // Loaded real threads: the bound is the driver's, the margin the machine's.
      EXPECT_LE(platform::now() - asked, kStatusBound + (real() ? platform::Duration(10s) : platform::Duration(1s)));
      letLateNoticesCome(30s);
      EXPECT_EQ(countFrom(from, [](const std::string& c) { return c == kStatusCommError; }), 2) << app->heard();
      EXPECT_TRUE(endsFrom(from).empty());
      world->halvek().setSilent(false);
      const std::size_t back = app->calls.size();
      manager.getDeviceData();
      ASSERT_TRUE(waitFor([&] { return countFrom(back, isStatusAnswer) >= 1; })) << app->heard();
      letLateNoticesCome(30s);
      EXPECT_EQ(countFrom(back, isStatusAnswer), 1);
      EXPECT_EQ(countFrom(back, [](const std::string& c) { return c == kDeviceInfo; }), 1);
      break;
    }
    case Act::btConnectTwiceLinked: {
      connectReader();
      connectReader();
      ASSERT_TRUE(waitFor([&] { return countFrom(from, isConnectOutcome) >= 1; })) << app->heard();
      letLateNoticesCome(VarneloRDRMgr::kConnectDeadline + 10s);
      // The first connect was replaced and ends silently; the second ends once.
      EXPECT_EQ(countFrom(from, isConnectOutcome), 1) << app->heard();
      if (countFrom(from, [](const std::string& c) { return c == kBTConnected; }) == 0) {
        ASSERT_TRUE(connect()) << app->heard();
      }
      break;
    }
    default:
      FAIL() << "not an act between reads";
  }
  if (::testing::Test::HasFatalFailure()) return;
  expectPlainSale("the sale after the act");
}

TEST_P(LinkLifeFreshRows, EndsOnceAndTheReaderWorksAfter) {
  if (row_.step == Step::betweenReads) {
    runBetweenReadsRow();
  } else {
    runReadRow();
  }
}

std::string rowName(const ::testing::TestParamInfo<std::tuple<Row, Time>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Time::real ? "_RealThreads" : "_VirtualTime");
}

INSTANTIATE_TEST_SUITE_P(VirtualTime, LinkLifeFreshRows,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(Time::simulated)), rowName);
INSTANTIATE_TEST_SUITE_P(RealThreads, LinkLifeFreshRows,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(Time::real)), rowName);

}  // namespace
}  // namespace payment_test
