// A Corvane sale whose reader is pulled, falls silent or garbles its answers around the online request, as a
// point-of-sale application meets it through the card-reader manager. Whatever happens, each read ends once, a read
// approves only after its own online request was answered, the reader's result belongs to the read it was produced
// for, and once the trouble is undone the next sale approves. On virtual time
// and on the real back end (real threads, the steady clock).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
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

constexpr const char* kDeclinedEnd = "didCompleteEMVCardTransaction:false:DECLINED";
constexpr const char* kNotReady = "didReceiveCardReaderIssue:Card Reader Not Ready";
constexpr auto kCorvane = Attr::VarneloSupportedReaders::reader_CORVANE;

struct Row {
  pos::Link link;
  Time time;
};

std::string nameOf(const Row& row) { return pos::nameOf(row.link) + timeSuffix(row.time); }
std::string rowName(const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); }
void PrintTo(const Row& row, std::ostream* os) { *os << nameOf(row); }

// Ends a read or refuses it: what a till waits for after doReadCard.
bool endsOrRefuses(const std::string& call) { return isReadEnd(call) || call == kNotReady; }

// A world with the Corvane reader on a link and the manager started for it, as every row here begins.
class CorvaneWorld : protected ManagerWorld {
 protected:
  void openCorvane(pos::Link link, Time time) {
    openWorld(chipOn(pos::Reader::corvane, link), time, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(kCorvane);
  }
  // openCorvane, the reader attached and linked: false when the link never came.
  [[nodiscard]] bool openLinked(pos::Link on, Time time) {
    openCorvane(on, time);
    world->attachReader();
    return linkOn(on);
  }
  // Connects the reader on `on` (the jack, or Bluetooth LE) and waits for its link; a Corvane jack reader reports
  // its link as a Bluetooth one does.
  [[nodiscard]] bool linkOn(pos::Link on) {
    const int linked = app->count(kBTConnected);
    if (on == pos::Link::audio) {
      VarneloRDRMgr::sharedInstance().connectAudioReader();
    } else {
      connectReader();
    }
    return waitFor([&] { return app->count(kBTConnected) > linked; });
  }
  void closeCorvane() {
    world->corvane().setSilent(false);
    closeWorld();
  }

  [[nodiscard]] int ends() const { return app->countIf(endsOrRefuses); }

  // The next sale, the till answering everything: it approves with an online request of its own.
  void nextSaleApproves() {
    const int online = app->count(kOnlineRequest);
    const int approved = app->count(kApprovedEnd);
    EXPECT_EQ(sale(kCorvane), kApprovedEnd) << app->heard();
    EXPECT_EQ(app->count(kOnlineRequest), online + 1) << app->heard();
    EXPECT_EQ(app->count(kApprovedEnd), approved + 1) << app->heard();
  }
};

class CorvaneSale : public ::testing::TestWithParam<Row>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(GetParam().link, GetParam().time)) << app->heard(); }
  void TearDown() override { closeCorvane(); }

  [[nodiscard]] bool connect() { return linkOn(GetParam().link); }
};

// The jack is pulled right after the application hands in the host's approval, and a new sale is asked in the
// same turn. The posted sale ends without an approval (the application voids it); the new one never saw a card nor
// went online, so it is refused or ends without an approval too: the first sale's result is not the new one's.
// The approval is handed in from inside the online request's notice or in a turn of its own; the new sale is asked
// right after the pull or right before it.
enum class HandIn { insideTheNotice, ownTurn };
enum class Order { pullThenSale, saleThenPull };
struct PullRow {
  HandIn handIn;
  Order order;
  Time time;
};

std::string nameOf(const PullRow& r) {
  return std::string(r.handIn == HandIn::insideTheNotice ? "ApprovedInsideTheNotice" : "ApprovedInItsOwnTurn") +
         (r.order == Order::pullThenSale ? "_PullThenSale" : "_SaleThenPull") + timeSuffix(r.time);
}
std::string pullRowName(const ::testing::TestParamInfo<PullRow>& info) { return nameOf(info.param); }
void PrintTo(const PullRow& row, std::ostream* os) { *os << nameOf(row); }

class CorvaneJackPulledAfterApproval : public ::testing::TestWithParam<PullRow>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(pos::Link::audio, GetParam().time)) << app->heard(); }
  void TearDown() override { closeCorvane(); }

  [[nodiscard]] bool connect() { return linkOn(pos::Link::audio); }

  // The approval, the pull and the new sale, in the row's order.
  void act() {
    answerHostApproved();
    if (GetParam().order == Order::saleThenPull) newSale();
    world->jack().unplug();
    if (GetParam().order == Order::pullThenSale) newSale();
  }
  // The till's next sale: the card is in the reader again.
  void newSale() {
    world->preparePayment();
    readCard(kCorvane);
  }
};

TEST_P(CorvaneJackPulledAfterApproval, TheNewSaleIsNotApprovedByTheOldResult) {
  world->preparePayment();
  bool acted = false;
  app->onCall = [&](const std::string& call) {
    if (call != kOnlineRequest || acted) return;
    acted = true;
    if (GetParam().handIn == HandIn::insideTheNotice) {
      act();
    } else {
      platform::mainQueue().async([this] { act(); });
    }
  };
  readCard(kCorvane);
  ASSERT_TRUE(waitFor([&] { return acted && ends() >= 2; })) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(ends(), 2) << app->heard();
  EXPECT_EQ(app->count(kOnlineRequest), 1) << app->heard();
  EXPECT_EQ(app->count(kApprovedEnd), 0) << app->heard();

  // Plugged back in and connected again: the next sale approves with its own online request.
  app->onCall = nullptr;
  const int attached = app->count("didReceiveAudioAttachedNotice");
  world->jack().plug();
  ASSERT_TRUE(waitFor([&] { return app->count("didReceiveAudioAttachedNotice") > attached; })) << app->heard();
  ASSERT_TRUE(connect()) << app->heard();
  const int online = app->count(kOnlineRequest);
  EXPECT_EQ(sale(kCorvane), kApprovedEnd) << app->heard();
  EXPECT_EQ(app->count(kOnlineRequest), online + 1) << app->heard();
}

std::vector<PullRow> pullRows() {
  std::vector<PullRow> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const HandIn h : {HandIn::insideTheNotice, HandIn::ownTurn}) {
      for (const Order o : {Order::pullThenSale, Order::saleThenPull}) rows.push_back({h, o, time});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneJackPulledAfterApproval, ::testing::ValuesIn(pullRows()), pullRowName);

// The reader falls silent once the application has its online request; the host approves. No final record comes:
// the read ends "DEVICE-ERROR" (a silent reader is a device error, not a decline), within the reader's own wait for
// its final record, and once the reader speaks again the next sale approves.
using CorvaneSilentAfterOnlineRequest = CorvaneSale;

TEST_P(CorvaneSilentAfterOnlineRequest, EndsDeviceErrorNotDeclined) {
  world->preparePayment();
  bool acted = false;
  app->onCall = [&](const std::string& call) {
    if (call != kOnlineRequest || acted) return;
    acted = true;
    world->corvane().setSilent(true);
    platform::mainQueue().async([] { answerHostApproved(); });
  };
  readCard(kCorvane);
  ASSERT_TRUE(waitFor([&] { return ends() >= 1; })) << app->heard();
  EXPECT_EQ(lastReadEnd(), kDeviceErrorEnd) << app->heard();
  EXPECT_EQ(app->count(kDeclinedEnd), 0) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(ends(), 1) << app->heard();

  app->onCall = nullptr;
  world->corvane().setSilent(false);
  if (!VarneloRDRMgr::sharedInstance().isReaderConnected()) {
    ASSERT_TRUE(connect()) << app->heard();
  }
  nextSaleApproves();
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneSilentAfterOnlineRequest,
                         ::testing::Values(Row{pos::Link::ble, Time::simulated}, Row{pos::Link::audio, Time::simulated}),
                         rowName);

}  // namespace

namespace {

// Damage a Bluetooth LE link survives: the reader's next answer comes with 3 stray bytes behind it at a step of the
// read, or twice in one notification. The read goes on to its approval and the next sale approves
// too.
enum class Damage { twoFrames, surplus };
enum class At { beforeRead, cardWait, onlineRequest };
struct DamageRow {
  Damage damage;
  At at;
  Time time;
};

std::string nameOf(const DamageRow& r) {
  static const char* const kDamages[] = {"AnswerTwice", "AnswerAndStrayBytes"};
  static const char* const kAts[] = {"BeforeTheRead", "AtTheCardWait", "AtTheOnlineRequest"};
  return std::string(kDamages[static_cast<int>(r.damage)]) + "_" + kAts[static_cast<int>(r.at)] +
         timeSuffix(r.time);
}
std::string damageRowName(const ::testing::TestParamInfo<DamageRow>& info) { return nameOf(info.param); }
void PrintTo(const DamageRow& row, std::ostream* os) { *os << nameOf(row); }

class CorvaneBleDamagedAnswer : public ::testing::TestWithParam<DamageRow>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(pos::Link::ble, GetParam().time)) << app->heard(); }
  void TearDown() override { closeCorvane(); }

  void damage() {
    world->corvane().queueFault(GetParam().damage == Damage::twoFrames ? corvane_sim::CorvaneFault::TwoFrames
                                                                        : corvane_sim::CorvaneFault::Surplus);
  }
};

TEST_P(CorvaneBleDamagedAnswer, TheReadGoesOnAndTheNextSaleApproves) {
  const At at = GetParam().at;
  if (at == At::beforeRead) damage();
  bool damaged = at == At::beforeRead;
  std::function<void()> atCardWait;
  if (at == At::cardWait) {
    atCardWait = [this, &damaged] {
      damage();
      damaged = true;
    };
  }
  answerEverything(atCardWait);
  if (at == At::onlineRequest) {
    auto till = app->onCall;
    app->onCall = [this, till, &damaged](const std::string& call) {
      if (call == kOnlineRequest && !damaged) {
        damage();
        damaged = true;
      }
      till(call);
    };
  }
  world->preparePayment();
  const int before = app->countIf(isReadEnd);
  readCard(kCorvane);
  // Within the reader's own steps: well before any time-out would end a read left stuck.
  ASSERT_TRUE(world->runUntil([&] { return app->countIf(isReadEnd) > before; }, 20s)) << app->heard();
  EXPECT_TRUE(damaged);
  EXPECT_EQ(lastReadEnd(), kApprovedEnd) << app->heard();
  EXPECT_EQ(app->count(kOnlineRequest), 1) << app->heard();

  const int online = app->count(kOnlineRequest);
  EXPECT_EQ(sale(kCorvane), kApprovedEnd) << app->heard();
  EXPECT_EQ(app->count(kOnlineRequest), online + 1) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(app->countIf(isReadEnd), before + 2) << app->heard();
}

std::vector<DamageRow> damageRows() {
  std::vector<DamageRow> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Damage d : {Damage::twoFrames, Damage::surplus}) {
      for (const At at : {At::beforeRead, At::cardWait, At::onlineRequest}) {
        rows.push_back({d, at, time});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneBleDamagedAnswer, ::testing::ValuesIn(damageRows()), damageRowName);

}  // namespace

namespace {

// The Corvane jack reader pulled out mid-sale and plugged back in: the application connects the jack again, and the
// sale it starts as soon as the reader reports its link (didSuccessfulBTConnect) approves.
using CorvaneJackPulledAndPluggedBack = CorvaneSale;

TEST_P(CorvaneJackPulledAndPluggedBack, TheSaleStartedAtTheLinkApproves) {
  bool pulled = false;
  app->onCall = [&](const std::string& call) {
    if (isModeUpdate(call) && !pulled) {
      pulled = true;
      world->jack().unplug();
    }
  };
  world->preparePayment();
  readCard(kCorvane);
  ASSERT_TRUE(waitFor([&] { return pulled && ends() >= 1; })) << app->heard();
  EXPECT_EQ(lastReadEnd(), kDeviceErrorEnd) << app->heard();

  app->onCall = nullptr;
  const int attached = app->count("didReceiveAudioAttachedNotice");
  world->jack().plug();
  ASSERT_TRUE(waitFor([&] { return app->count("didReceiveAudioAttachedNotice") > attached; })) << app->heard();
  const int linked = app->count(kBTConnected);
  bool asked = false;
  // The sale is asked from inside the link's notice, as a till that charges at once does.
  app->onCall = [&](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
    if (call != kBTConnected || asked) return;
    asked = true;
    world->preparePayment();
    readCard(kCorvane);
  };
  VarneloRDRMgr::sharedInstance().connectAudioReader();
  ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linked && asked && ends() >= 2; })) << app->heard();
  EXPECT_EQ(lastReadEnd(), kApprovedEnd) << app->heard();
  EXPECT_EQ(app->count(kOnlineRequest), 1) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneJackPulledAndPluggedBack,
                         ::testing::Values(Row{pos::Link::audio, Time::simulated}, Row{pos::Link::audio, Time::real}),
                         rowName);

}  // namespace

namespace {

// The Corvane Bluetooth LE reader falls silent for longer than its exchanges wait (each command ~3 s). doReadCard
// returns at once: the reader is asked outside the till's call, so the till's main loop never waits for it. The
// read ends once; once the reader speaks again, the sale asked next approves.
struct SilentSpan {
  Time time;
  platform::Duration silence;
};

std::string nameOf(const SilentSpan& r) { return "Silent" + std::to_string(r.silence / 1s) + "s" + timeSuffix(r.time); }
std::string silentSpanName(const ::testing::TestParamInfo<SilentSpan>& info) { return nameOf(info.param); }
void PrintTo(const SilentSpan& row, std::ostream* os) { *os << nameOf(row); }

class CorvaneBleSilentAtTheRead : public ::testing::TestWithParam<SilentSpan>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(pos::Link::ble, GetParam().time)) << app->heard(); }
  void TearDown() override { closeCorvane(); }
};

TEST_P(CorvaneBleSilentAtTheRead, DoReadCardReturnsAtOnceAndTheNextSaleApproves) {
  answerEverything();
  world->preparePayment();
  world->corvane().setSilent(true);
  auto speaking = std::make_shared<std::atomic<bool>>(false);
  platform::mainQueue().asyncAfter(GetParam().silence, [this, speaking] {
    world->corvane().setSilent(false);
    speaking->store(true);
  });
  const int before = app->countIf(isReadEnd);
  const platform::TimePoint asked = platform::now();
  readCard(kCorvane);
  // The simulated reader and link answer within milliseconds; a call that waited for any reader exchange took
  // seconds.
  EXPECT_LT(platform::now() - asked, 500ms) << "doReadCard waited for the silent reader";
  ASSERT_TRUE(waitFor([&] { return speaking->load() && app->countIf(isReadEnd) > before; })) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(app->countIf(isReadEnd), before + 1) << "each read ends once: " << app->heard();

  // The till reconnects the link its flags say is down, and sells once.
  if (!VarneloRDRMgr::sharedInstance().isReaderConnected()) {
    ASSERT_TRUE(linkOn(pos::Link::ble)) << app->heard();
  }
  nextSaleApproves();
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneBleSilentAtTheRead,
                         ::testing::Values(SilentSpan{Time::simulated, 18s}, SilentSpan{Time::simulated, 26s},
                                           SilentSpan{Time::real, 8s}),
                         silentSpanName);

}  // namespace

namespace {

// The application goes to the background while a Corvane jack read waits for the host's answer and comes back
// before the jack's background stop is due (10 s): the return cancels the stop. The host answers only after that
// mark has passed, and the read approves with no background time-out.
constexpr platform::Duration kBackFrom = 7s;
constexpr platform::Duration kAnsweredAt = 13s;

using CorvaneJackBackBeforeTheStop = CorvaneSale;

TEST_P(CorvaneJackBackBeforeTheStop, AReturnWithinTheWaitCancelsTheStop) {
  world->preparePayment();
  bool acted = false;
  app->onCall = [&](const std::string& call) {
    if (call != kOnlineRequest || acted) return;
    acted = true;
    platform::app::Application::shared().enterBackground();
    platform::mainQueue().asyncAfter(kBackFrom, [] { platform::app::Application::shared().enterForeground(); });
    platform::mainQueue().asyncAfter(kAnsweredAt, [] { answerHostApproved(); });
  };
  readCard(kCorvane);
  ASSERT_TRUE(waitFor([&] { return ends() >= 1; })) << app->heard();
  EXPECT_EQ(lastReadEnd(), kApprovedEnd) << app->heard();
  EXPECT_EQ(app->count(kAudioBackgroundTimeout), 0) << app->heard();
  letLateNoticesCome(VarneloMaster::kReadDeadline + 10s);
  EXPECT_EQ(ends(), 1) << app->heard();
  EXPECT_EQ(app->count(kAudioBackgroundTimeout), 0) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneJackBackBeforeTheStop,
                         ::testing::Values(Row{pos::Link::audio, Time::simulated}, Row{pos::Link::audio, Time::real}),
                         rowName);

}  // namespace

namespace {

// Headphones pulled out of the jack beside a linked Corvane Bluetooth LE reader leave its link and its mode as they
// are. A later switch to the jack closes the Bluetooth LE link, and the jack sale approves.
class CorvaneHeadphonesBesideBle : public ::testing::TestWithParam<Time>, protected CorvaneWorld {
 protected:
  void SetUp() override {
    openCorvane(pos::Link::ble, GetParam());
    world->jack().plug();
    world->attachReader();
    ASSERT_TRUE(linkOn(pos::Link::ble)) << app->heard();
  }
  void TearDown() override { closeCorvane(); }
};

TEST_P(CorvaneHeadphonesBesideBle, KeepTheModeAndASwitchToTheJackClosesTheLink) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  world->jack().unplug();
  letLateNoticesCome(5s);
  EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_Bluetooth) << app->heard();
  EXPECT_TRUE(manager.isBTReaderConnected()) << app->heard();

  // The reader moves to the jack, and the till connects it there.
  world->useReader(pos::Reader::corvane, pos::Link::audio);
  ASSERT_TRUE(linkOn(pos::Link::audio)) << app->heard();
  EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_Audio) << app->heard();
  nextSaleApproves();
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneHeadphonesBesideBle, ::testing::Values(Time::simulated, Time::real),
                         [](const ::testing::TestParamInfo<Time>& info) { return timeSuffix(info.param).substr(1); });

}  // namespace

namespace {

// A Corvane reader on the jack, then the HALVEK reader on the accessory, then a Corvane reader on Bluetooth LE, each
// connected in turn as a till switches makers: each connect has one outcome, and the last sale approves.
class MakerSwitchToCorvaneBle : public ::testing::TestWithParam<Time>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(pos::Link::audio, GetParam())) << app->heard(); }
  void TearDown() override { closeCorvane(); }

  // Connects the world's reader over Bluetooth (or the accessory) and waits for the connect's outcome.
  [[nodiscard]] bool connectsOnce() {
    const int linked = app->count(kBTConnected);
    const int failed = app->countPrefix(kConnectFailed);
    connectReader();
    if (!waitFor([&] { return app->count(kBTConnected) > linked || app->countPrefix(kConnectFailed) > failed; })) {
      return false;
    }
    letLateNoticesCome(10s);
    return app->count(kBTConnected) == linked + 1 && app->countPrefix(kConnectFailed) == failed;
  }
};

TEST_P(MakerSwitchToCorvaneBle, EachConnectHasOneOutcome) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
  world->useReader(pos::Reader::halvek, pos::Link::accessory);
  ASSERT_TRUE(connectsOnce()) << app->heard();

  manager.startVarneloRDRMgr(kCorvane);
  world->useReader(pos::Reader::corvane, pos::Link::ble);
  ASSERT_TRUE(connectsOnce()) << app->heard();
  nextSaleApproves();
}

INSTANTIATE_TEST_SUITE_P(Corvane, MakerSwitchToCorvaneBle, ::testing::Values(Time::simulated, Time::real),
                         [](const ::testing::TestParamInfo<Time>& info) { return timeSuffix(info.param).substr(1); });

}  // namespace

namespace {

// The till's calls that the Corvane reader answers, asked while its Bluetooth LE reader is silent for longer than
// its exchanges wait (each command ~3 s, sent twice): a hang-up, a status call, the host's answer, a switch to the
// other maker. Each returns at once, the reader's part comes in a turn of its own; the call has its outcome (the
// status call its answer), and once the reader speaks again the next sale approves.
enum class SilentCall { hangUp, deviceData, hostAnswer, switchMaker };
struct SilentCallRow {
  SilentCall call;
  Time time;
};

std::string nameOf(const SilentCallRow& r) {
  static const char* const kCalls[] = {"HangUp", "DeviceData", "HostAnswer", "SwitchToHalvek"};
  return kCalls[static_cast<int>(r.call)] + timeSuffix(r.time);
}
std::string silentCallName(const ::testing::TestParamInfo<SilentCallRow>& info) { return nameOf(info.param); }
void PrintTo(const SilentCallRow& row, std::ostream* os) { *os << nameOf(row); }

constexpr platform::Duration kSilence = 8s;
// The simulated reader and link answer within milliseconds; a call that waited for a reader exchange took seconds.
constexpr platform::Duration kAtOnce = 500ms;

class CorvaneBleSilentCall : public ::testing::TestWithParam<SilentCallRow>, protected CorvaneWorld {
 protected:
  void SetUp() override { ASSERT_TRUE(openLinked(pos::Link::ble, GetParam().time)) << app->heard(); }
  void TearDown() override { closeCorvane(); }

  // Silences the reader for kSilence; `speaking` turns true when it speaks again.
  std::shared_ptr<std::atomic<bool>> silence() {
    world->corvane().setSilent(true);
    auto speaking = std::make_shared<std::atomic<bool>>(false);
    platform::mainQueue().asyncAfter(kSilence, [this, speaking] {
      world->corvane().setSilent(false);
      speaking->store(true);
    });
    return speaking;
  }

  template <class Call>
  [[nodiscard]] platform::Duration took(Call&& call) {
    const platform::TimePoint before = platform::now();
    call();
    return platform::now() - before;
  }
};

TEST_P(CorvaneBleSilentCall, ReturnsAtOnceAndTheNextSaleApproves) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  std::shared_ptr<std::atomic<bool>> speaking;
  platform::Duration callTook{};
  switch (GetParam().call) {
    case SilentCall::hangUp:
    case SilentCall::switchMaker:
      speaking = silence();
      callTook = took([&] {
        manager.disconnectBTReader();
        if (GetParam().call == SilentCall::switchMaker) {
          manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
        }
      });
      break;
    case SilentCall::deviceData: {
      const int answers = app->count(kDeviceInfo) + app->countPrefix(kReaderErrorPrefix);
      speaking = silence();
      callTook = took([&] { manager.getDeviceData(); });
      EXPECT_TRUE(waitFor([&] { return app->count(kDeviceInfo) + app->countPrefix(kReaderErrorPrefix) > answers; }))
          << "the status call was never answered: " << app->heard();
      break;
    }
    case SilentCall::hostAnswer: {
      bool answered = false;
      app->onCall = [&](const std::string& call) {
        if (call != kOnlineRequest || answered) return;
        answered = true;
        speaking = silence();
        platform::mainQueue().async([&] { callTook = took([] { answerHostApproved(); }); });
      };
      world->preparePayment();
      readCard(kCorvane);
      ASSERT_TRUE(waitFor([&] { return answered && ends() >= 1; })) << app->heard();
      app->onCall = nullptr;
      break;
    }
  }
  EXPECT_LT(callTook, kAtOnce) << nameOf(GetParam()) << " waited for the silent reader: " << app->heard();
  ASSERT_TRUE(waitFor([&] { return speaking != nullptr && speaking->load(); })) << app->heard();
  letLateNoticesCome(5s);

  if (GetParam().call == SilentCall::switchMaker) {
    world->useReader(pos::Reader::halvek, pos::Link::accessory);
    const int linked = app->count(kBTConnected);
    connectReader();
    ASSERT_TRUE(waitFor([&] { return app->count(kBTConnected) > linked; })) << app->heard();
    const int online = app->count(kOnlineRequest);
    EXPECT_EQ(sale(Attr::VarneloSupportedReaders::reader_HALVEK), kApprovedEnd) << app->heard();
    EXPECT_EQ(app->count(kOnlineRequest), online + 1) << app->heard();
    return;
  }
  if (!manager.isReaderConnected()) {
    ASSERT_TRUE(linkOn(pos::Link::ble)) << app->heard();
  }
  nextSaleApproves();
}

std::vector<SilentCallRow> silentCallRows() {
  std::vector<SilentCallRow> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const SilentCall c : {SilentCall::hangUp, SilentCall::deviceData, SilentCall::hostAnswer,
                               SilentCall::switchMaker}) {
      // On real threads the silent reader's read waits a minute for its final record: virtual time only.
      if (c == SilentCall::hostAnswer && time == Time::real) continue;
      rows.push_back({c, time});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneBleSilentCall, ::testing::ValuesIn(silentCallRows()), silentCallName);

}  // namespace
