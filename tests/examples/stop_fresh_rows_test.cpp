// Rows an application meets where a stretch of work stops short, through the public API only:
//   - a real-thread world ends while its read is still open (at the card wait, with the online request out, right
//     after the host's answer) and simulated worlds follow: each connects and approves its sale with one read end,
//     without the test resetting any SDK between worlds;
//   - a Corvane reader falls silent before a read: on the jack the read ends "DEVICE-ERROR" at once, on Bluetooth LE
//     it waits out its time ("TIMEOUT"); either way the next sale approves once the reader speaks again, also on
//     the jack when the reader fell silent while still powering up;
//   - HALVEK jack commands asked while the first command of a link is still under way: the second is refused, the
//     first ends with its own answer, and the link takes the next command as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "examples/card_payment/WorldTill.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/HeardList.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"
#include "tests/examples/RecordingApplication.h"

namespace {

using namespace std::chrono_literals;
using payment_test::Attr;
using payment_test::RecordingApplication;
using payment_test::Time;

Attr::VarneloSupportedReaders kindOf(pos::Reader reader) {
  return reader == pos::Reader::corvane ? Attr::VarneloSupportedReaders::reader_CORVANE
                                        : Attr::VarneloSupportedReaders::reader_HALVEK;
}

// ---------------------------------------------------------------------------------------------------------------
// Worlds in a row.

// Where a real-thread world's read stands as the world ends.
enum class Stage { cardWait, onlineRequestOut, rightAfterHostAnswer };

std::string nameOf(Stage stage) {
  switch (stage) {
    case Stage::cardWait: return "AtTheCardWait";
    case Stage::onlineRequestOut: return "WithTheOnlineRequestOut";
    case Stage::rightAfterHostAnswer: return "RightAfterTheHostAnswer";
  }
  return "?";
}

// A real-thread world whose test connects the reader, starts a read and ends at `stage` without hanging up or
// stopping the read, as an application's test that fails an assertion mid-read ends. Empty when the read reached
// `stage` and was still open, else what went wrong.
std::string endRealWorldWithReadOpen(pos::Reader reader, pos::Link link, Stage stage) {
  pos::Options options = payment_test::chipOn(reader, link);
  options.quiet = true;
  pos::SimulatedWorld world(options, false, Time::real);
  auto app = std::make_shared<RecordingApplication>();
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.setDelegate(app);
  VarneloMaster::sharedInstance().setDelegate(app);
  manager.startVarneloRDRMgr(kindOf(reader));
  world.attachReader();
  const char* connected = payment_test::kBTConnected;
  if (link == pos::Link::audio) {
    connected = payment_test::kAudioConnected;
    manager.connectAudioReader();
  } else {
    payment_test::connectReaderAt(world.readerAddress());
  }
  if (!world.runUntil([&] { return app->count(connected) > 0; }, 30s)) return "connect: " + app->heard();
  auto reached = std::make_shared<bool>(false);
  app->onCall = [stage, reached](const std::string& call) {
    if (stage == Stage::cardWait && payment_test::isModeUpdate(call) && call != payment_test::kConfirmRequest) {
      *reached = true;
    }
    if (stage == Stage::onlineRequestOut && call == payment_test::kOnlineRequest) *reached = true;
    if (stage == Stage::rightAfterHostAnswer && call == payment_test::kOnlineRequest) {
      platform::mainQueue().async([reached] {
        payment_test::answerHostApproved();
        *reached = true;
      });
    }
  };
  world.preparePayment();
  payment_test::readCard(kindOf(reader));
  const bool atStage = world.runUntil([&] { return *reached; }, 60s);
  app->onCall = nullptr;
  if (!atStage) return "the read never reached " + nameOf(stage) + ": " + app->heard();
  if (app->countIf(payment_test::isReadEnd) > 0) return "the read ended in its own world: " + app->heard();
  return "";  // the world ends here, its read open
}

// A simulated world's test: the till connects, logs in and pays once. Empty when the sale approved with one read
// end, else what went wrong.
std::string paySimulated(pos::Reader reader, pos::Link link) {
  pos::Options options = payment_test::chipOn(reader, link);
  options.quiet = true;
  pos::SimulatedWorld world(options, false, Time::simulated);
  pos::WorldTill till(world, options);
  const pos::Outcome out = till.connectLogInAndPay();
  std::string failed;
  if (out.kind != pos::Outcome::Kind::approved) failed = "not approved: " + out.reason;
  if (out.readEnds.size() != 1) failed += " read ends: " + ::testing::PrintToString(out.readEnds);
  if (failed.empty()) till.app.disconnect();
  return failed;
}

struct MakerLink {
  pos::Reader reader;
  pos::Link link;
};

std::string nameOf(const MakerLink& m) { return pos::nameOf(m.reader) + "_" + pos::nameOf(m.link); }

const MakerLink kEveryMakerLink[] = {{pos::Reader::halvek, pos::Link::ble},
                                     {pos::Reader::halvek, pos::Link::accessory},
                                     {pos::Reader::halvek, pos::Link::audio},
                                     {pos::Reader::corvane, pos::Link::ble},
                                     {pos::Reader::corvane, pos::Link::audio}};
const MakerLink kHalvekBle{pos::Reader::halvek, pos::Link::ble};

struct OpenReadRow {
  MakerLink at;
  Stage stage;
};

std::vector<OpenReadRow> everyOpenReadRow() {
  std::vector<OpenReadRow> rows;
  for (const MakerLink& m : kEveryMakerLink) {
    for (Stage s : {Stage::cardWait, Stage::onlineRequestOut, Stage::rightAfterHostAnswer}) rows.push_back({m, s});
  }
  return rows;
}

class RealWorldEndsMidRead : public ::testing::TestWithParam<OpenReadRow> {};

// The next simulated world pays on the same reader and link, and a HALVEK Bluetooth LE scan after it finds its
// reader and pays too.
TEST_P(RealWorldEndsMidRead, TheNextSimulatedWorldsPay) {
  const OpenReadRow& row = GetParam();
  ASSERT_EQ(endRealWorldWithReadOpen(row.at.reader, row.at.link, row.stage), "");
  EXPECT_EQ(paySimulated(row.at.reader, row.at.link), "") << "the same reader and link";
  EXPECT_EQ(paySimulated(kHalvekBle.reader, kHalvekBle.link), "") << "HALVEK Bluetooth LE";
}

INSTANTIATE_TEST_SUITE_P(Each, RealWorldEndsMidRead, ::testing::ValuesIn(everyOpenReadRow()),
                         [](const ::testing::TestParamInfo<OpenReadRow>& info) {
                           return nameOf(info.param.at) + "_" + nameOf(info.param.stage);
                         });

// A sequence of worlds on one reader and link: a real-thread world left mid-read at its stage, or (none) a simulated
// world that pays.
struct WorldStep {
  std::optional<Stage> realEndsAt;
};
struct Sequence {
  const char* name;
  MakerLink at;
  std::vector<WorldStep> steps;
};

const WorldStep kPays{std::nullopt};

const Sequence kSequences[] = {
    {"HalvekBleTwoRealThenSimulated",
     kHalvekBle,
     {{Stage::cardWait}, {Stage::onlineRequestOut}, kPays}},
    {"CorvaneJackTwoRealThenSimulated",
     {pos::Reader::corvane, pos::Link::audio},
     {{Stage::rightAfterHostAnswer}, {Stage::cardWait}, kPays}},
    {"HalvekJackSimulatedRealSimulated",
     {pos::Reader::halvek, pos::Link::audio},
     {kPays, {Stage::onlineRequestOut}, kPays}},
    {"CorvaneBleSimulatedRealSimulated",
     {pos::Reader::corvane, pos::Link::ble},
     {kPays, {Stage::cardWait}, kPays}},
    {"HalvekAccessorySimulatedTwoRealSimulatedTwice",
     {pos::Reader::halvek, pos::Link::accessory},
     {kPays, {Stage::rightAfterHostAnswer}, {Stage::cardWait}, kPays, kPays}},
};

class WorldsInARowMidRead : public ::testing::TestWithParam<Sequence> {};

TEST_P(WorldsInARowMidRead, EverySimulatedWorldPays) {
  const Sequence& seq = GetParam();
  for (std::size_t i = 0; i < seq.steps.size(); ++i) {
    const WorldStep& step = seq.steps[i];
    const std::string failed = step.realEndsAt ? endRealWorldWithReadOpen(seq.at.reader, seq.at.link, *step.realEndsAt)
                                               : paySimulated(seq.at.reader, seq.at.link);
    ASSERT_EQ(failed, "") << "world " << i;
  }
  EXPECT_EQ(paySimulated(kHalvekBle.reader, kHalvekBle.link), "") << "HALVEK Bluetooth LE last";
}

INSTANTIATE_TEST_SUITE_P(Each, WorldsInARowMidRead, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The same as separate tests of one binary, in the order written (a shuffled run mixes them with every other test
// here, which each must stand too).
TEST(TestsInARow, A_RealHalvekBleEndsAtTheCardWait) {
  EXPECT_EQ(endRealWorldWithReadOpen(pos::Reader::halvek, pos::Link::ble, Stage::cardWait), "");
}
TEST(TestsInARow, B_SimulatedHalvekBlePays) { EXPECT_EQ(paySimulated(pos::Reader::halvek, pos::Link::ble), ""); }
TEST(TestsInARow, C_RealCorvaneJackEndsWithTheOnlineRequestOut) {
  EXPECT_EQ(endRealWorldWithReadOpen(pos::Reader::corvane, pos::Link::audio, Stage::onlineRequestOut), "");
}
TEST(TestsInARow, D_SimulatedCorvaneJackPays) { EXPECT_EQ(paySimulated(pos::Reader::corvane, pos::Link::audio), ""); }
TEST(TestsInARow, E_RealHalvekAccessoryEndsRightAfterTheHostAnswer) {
  EXPECT_EQ(endRealWorldWithReadOpen(pos::Reader::halvek, pos::Link::accessory, Stage::rightAfterHostAnswer), "");
}
TEST(TestsInARow, F_SimulatedHalvekBlePays) { EXPECT_EQ(paySimulated(pos::Reader::halvek, pos::Link::ble), ""); }

// ---------------------------------------------------------------------------------------------------------------
// A Corvane reader silent before a read.

enum class Act {
  silentBeforeRead,
  thenPulledOut,
  thenBackground5s,
  twoReads,
  statusCallSameTurn,
  silentWhilePoweringUp,
  silentWhilePoweringUpThenConnectAgain,
};

std::string nameOf(Act act) {
  switch (act) {
    case Act::silentBeforeRead: return "SilentBeforeTheRead";
    case Act::thenPulledOut: return "ThenPulledOut";
    case Act::thenBackground5s: return "ThenBackground5s";
    case Act::twoReads: return "TwoReadsInOneTurn";
    case Act::statusCallSameTurn: return "StatusCallInTheSameTurn";
    case Act::silentWhilePoweringUp: return "SilentWhilePoweringUp";
    case Act::silentWhilePoweringUpThenConnectAgain: return "SilentWhilePoweringUpThenConnectAgain";
  }
  return "?";
}

struct SilentRow {
  pos::Link link;
  Act act;
  Time time;
};

std::vector<SilentRow> everySilentRow() {
  std::vector<SilentRow> rows;
  for (Act act : {Act::silentBeforeRead, Act::thenPulledOut, Act::thenBackground5s, Act::twoReads,
                  Act::statusCallSameTurn}) {
    rows.push_back({pos::Link::audio, act, Time::simulated});
    rows.push_back({pos::Link::audio, act, Time::real});
    // On Bluetooth LE the silent read waits out the read's deadline: virtual time only.
    rows.push_back({pos::Link::ble, act, Time::simulated});
  }
  // The jack's reader falls silent after the plug is heard, while it is still powering up: the next sale powers it
  // up again, and so does the application's own connect.
  for (Act act : {Act::silentWhilePoweringUp, Act::silentWhilePoweringUpThenConnectAgain}) {
    rows.push_back({pos::Link::audio, act, Time::simulated});
    rows.push_back({pos::Link::audio, act, Time::real});
  }
  return rows;
}

bool isDeviceInfo(const std::string& call) { return call == payment_test::kDeviceInfo; }

// "At once": well within the read's deadline, with room for the jack's modem on a loaded machine.
constexpr platform::Duration kAtOnce = 30s;

class CorvaneSilentReader : public ::testing::TestWithParam<SilentRow>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    const SilentRow& row = GetParam();
    openWorld(payment_test::chipOn(pos::Reader::corvane, row.link), row.time, payment_test::kLongestWait);
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(kCorvane);
    world->attachReader();
    connect();
  }
  void TearDown() override {
    if (world) world->corvane().setSilent(false);
    platform::app::Application::shared().enterForeground();
    closeWorld();
  }
  // Connects the reader and waits until it is up: on the jack, the reader reports its link once it has powered up.
  void connect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (GetParam().link == pos::Link::audio) {
      const int before = app->count(payment_test::kAudioConnected);
      const int up = app->count(payment_test::kBTConnected);
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > before; })) << app->heard();
      if (silentWhilePoweringUp() && !poweredUpOnce_) {
        poweredUpOnce_ = true;
        world->corvane().setSilent(true);
        return;
      }
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > up; })) << app->heard();
    } else {
      connectReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > 0; })) << app->heard();
    }
  }
  bool silentWhilePoweringUp() const {
    return GetParam().act == Act::silentWhilePoweringUp || GetParam().act == Act::silentWhilePoweringUpThenConnectAgain;
  }
  static constexpr Attr::VarneloSupportedReaders kCorvane = Attr::VarneloSupportedReaders::reader_CORVANE;
  bool poweredUpOnce_ = false;
};

TEST_P(CorvaneSilentReader, TheReadEndsAsItsLinkSaysAndTheNextSaleApproves) {
  const SilentRow& row = GetParam();
  const bool jack = row.link == pos::Link::audio;
  const int reads = row.act == Act::twoReads ? 2 : 1;
  auto back = std::make_shared<std::atomic<bool>>(true);

  answerEverything();
  world->preparePayment();
  world->corvane().setSilent(true);
  const std::size_t from = app->calls.size();
  const platform::TimePoint asked = platform::now();
  // Everything of the act in one turn of the main queue.
  if (row.act == Act::statusCallSameTurn) VarneloRDRMgr::sharedInstance().getDeviceData();
  for (int i = 0; i < reads; ++i) payment_test::readCard(kCorvane);
  if (row.act == Act::thenPulledOut) world->unplugJack();
  if (row.act == Act::thenBackground5s) {
    back->store(false);
    platform::app::Application::shared().enterBackground();
    platform::mainQueue().asyncAfter(5s, [back] {
      platform::app::Application::shared().enterForeground();
      back->store(true);
    });
  }
  ASSERT_TRUE(waitFor([&] { return countFrom(from, payment_test::isReadEnd) >= reads; })) << app->heard();
  const platform::Duration took = platform::now() - asked;
  EXPECT_EQ(lastReadEnd(), payment_test::kDeviceErrorEnd) << app->heard();
  if (jack) {
    EXPECT_LT(took, kAtOnce) << "the refused start waited for the read's deadline";
  }
  if (row.act == Act::statusCallSameTurn) {
    EXPECT_TRUE(waitFor([&] { return countFrom(from, isDeviceInfo) > 0; }))
        << "the status call never ended: " << app->heard();
  }
  ASSERT_TRUE(waitFor([&] { return back->load(); }));
  letLateNoticesCome(120s);
  EXPECT_EQ(countFrom(from, payment_test::isReadEnd), reads) << "each read ends once: " << app->heard();
  if (row.act == Act::statusCallSameTurn) {
    EXPECT_EQ(countFrom(from, isDeviceInfo), 1)
        << app->heard();
  }

  // The reader speaks again (plugged back in where it was pulled out): the next sale approves with one read end.
  world->corvane().setSilent(false);
  if (row.act == Act::thenPulledOut) {
    world->replugJack();
    if (jack) connect();
  }
  if (row.act == Act::silentWhilePoweringUpThenConnectAgain) connect();
  const std::size_t saleFrom = app->calls.size();
  EXPECT_EQ(sale(kCorvane), payment_test::kApprovedEnd) << app->heard();
  EXPECT_EQ(countFrom(saleFrom, payment_test::isReadEnd), 1) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Each, CorvaneSilentReader, ::testing::ValuesIn(everySilentRow()),
                         [](const ::testing::TestParamInfo<SilentRow>& info) {
                           return "Corvane_" + pos::nameOf(info.param.link) + "_" + nameOf(info.param.act) +
                                  payment_test::timeSuffix(info.param.time);
                         });

// ---------------------------------------------------------------------------------------------------------------
// HALVEK jack commands asked while the link's first command is under way.

enum class Command { powerOn, ksn, apdu };

std::string nameOf(Command c) {
  switch (c) {
    case Command::powerOn: return "PowerOn";
    case Command::ksn: return "GetKsn";
    case Command::apdu: return "Apdu";
  }
  return "?";
}

// SELECT of the payment directory.
const std::string kSelectPse = "00A404000E315041592E5359532E444446303100";

// What the application heard from the SDK's facade: each command's own result by its name, "error ..." otherwise.
class FacadeApplication final : public drennik::HVDeviceControllerDelegate,
                                public payment_test::HeardList<std::string> {
 public:
  bool implements(drennik::HVDelegateMethod method) const override {
    using M = drennik::HVDelegateMethod;
    return method == M::onReturnApduResult || method == M::onReturnKsn || method == M::onReturnPowerOnIccResult ||
           method == M::onError || method == M::onNoAudioDeviceDetected;
  }
  // How a command ends when nothing answers on the jack any more.
  void onNoAudioDeviceDetected() override { hear("error no audio device"); }
  void onReturnApduResult(bool, const std::optional<platform::Dictionary>&) override { hear(nameOf(Command::apdu)); }
  void onReturnKsn(const platform::Dictionary&) override { hear(nameOf(Command::ksn)); }
  void onReturnPowerOnIccResult(bool, const std::string&, const std::string&, int) override {
    hear(nameOf(Command::powerOn));
  }
  void onError(drennik::HVDeviceErrorType type, const std::string& message) override {
    hear("error " + std::to_string(static_cast<int>(type)) + " " + message);
  }
};

enum class After { thirdCommand, jackPulled, reconnectTwice };

std::string nameOf(After a) {
  switch (a) {
    case After::thirdCommand: return "ThirdCommandAfterTheFirstEnds";
    case After::jackPulled: return "JackPulledDuringSetUp";
    case After::reconnectTwice: return "TwiceAfterAReconnect";
  }
  return "?";
}

struct SetUpRow {
  Command first;
  After after;
};

std::vector<SetUpRow> everySetUpRow() {
  std::vector<SetUpRow> rows;
  for (Command c : {Command::powerOn, Command::ksn, Command::apdu}) {
    for (After a : {After::thirdCommand, After::jackPulled, After::reconnectTwice}) rows.push_back({c, a});
  }
  return rows;
}

class HalvekJackCommandsDuringSetUp : public ::testing::TestWithParam<SetUpRow>, protected payment_test::ManagerWorld {
 protected:
  // The application drives the SDK's facade alone, the card-reader manager not started: nothing else sets the
  // facade's delegate or opens the jack.
  void SetUp() override {
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::audio), Time::real, 40s);
    world->attachReader();
    facade().setDelegate(heard_);
    openJack();
  }
  void TearDown() override {
    facade().stopAudio();
    facade().setDelegate(nullptr);
    closeWorld();
  }
  void openJack() {
    bool opened = false;
    // From an application thread, as the till's own commands are asked.
    std::thread till([&opened] { opened = facade().startAudio(); });
    till.join();
    ASSERT_TRUE(opened) << "startAudio refused";
  }
  static drennik::HVDeviceController& facade() { return drennik::HVDeviceController::sharedController(); }
  static void ask(Command c) {
    switch (c) {
      case Command::powerOn: facade().powerOnIcc(); break;
      case Command::ksn: facade().getKsn(); break;
      case Command::apdu: facade().sendApdu(kSelectPse, static_cast<int>(kSelectPse.size() / 2)); break;
    }
  }
  static Command otherThan(Command c) { return c == Command::ksn ? Command::apdu : Command::ksn; }

  // The first and a second command asked back to back from an application thread (and, if `pull`, the jack pulled
  // right after); returns what the two ended with once both did.
  std::vector<std::string> askTwo(Command first, bool pull) {
    const std::size_t before = heard_->count();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    std::thread till([asked, first] {
      ask(first);
      ask(otherThan(first));
      asked->store(true);
    });
    const bool returned = waitFor([&] { return asked->load(); });
    till.join();
    EXPECT_TRUE(returned) << "the application's calls never returned";
    if (pull) world->unplugJack();
    EXPECT_TRUE(waitFor([&] { return heard_->count() >= before + 2; }))
        << "the two commands did not both end: " << ::testing::PrintToString(heard_->heard());
    letLateNoticesCome(0s);
    const auto all = heard_->heard();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
  }

  // Both ended once: the second refused, the first with its own answer.
  void expectFirstAnsweredSecondRefused(Command first, const std::vector<std::string>& ended) {
    ASSERT_EQ(ended.size(), 2u) << ::testing::PrintToString(ended);
    EXPECT_EQ(std::count(ended.begin(), ended.end(), nameOf(first)), 1) << ::testing::PrintToString(ended);
    EXPECT_EQ(std::count_if(ended.begin(), ended.end(), [](const std::string& s) { return s.rfind("error", 0) == 0; }),
              1)
        << ::testing::PrintToString(ended);
  }

  std::shared_ptr<FacadeApplication> heard_ = std::make_shared<FacadeApplication>();
};

TEST_P(HalvekJackCommandsDuringSetUp, EachCommandEndsOnceAndTheLinkGoesOn) {
  const SetUpRow& row = GetParam();
  switch (row.after) {
    case After::thirdCommand: {
      expectFirstAnsweredSecondRefused(row.first, askTwo(row.first, false));
      const std::size_t before = heard_->count();
      ask(otherThan(row.first));
      ASSERT_TRUE(waitFor([&] { return heard_->count() > before; }));
      letLateNoticesCome(0s);
      const auto all = heard_->heard();
      EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                std::vector<std::string>{nameOf(otherThan(row.first))});
      break;
    }
    case After::jackPulled: {
      // Each ends once; the first may have its answer or an error, as the pull falls.
      const auto ended = askTwo(row.first, true);
      EXPECT_EQ(ended.size(), 2u) << ::testing::PrintToString(ended);
      EXPECT_GE(std::count_if(ended.begin(), ended.end(), [](const std::string& s) { return s.rfind("error", 0) == 0; }),
                1)
          << ::testing::PrintToString(ended);
      EXPECT_LE(std::count(ended.begin(), ended.end(), nameOf(row.first)), 1) << ::testing::PrintToString(ended);
      EXPECT_EQ(std::count(ended.begin(), ended.end(), nameOf(otherThan(row.first))), 0)
          << ::testing::PrintToString(ended);
      break;
    }
    case After::reconnectTwice:
      for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE("after reconnect " + std::to_string(round + 1));
        facade().stopAudio();
        openJack();
        expectFirstAnsweredSecondRefused(row.first, askTwo(row.first, false));
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, HalvekJackCommandsDuringSetUp, ::testing::ValuesIn(everySetUpRow()),
                         [](const ::testing::TestParamInfo<SetUpRow>& info) {
                           return nameOf(info.param.first) + "_" + nameOf(info.param.after) + "_RealThreads";
                         });

}  // namespace
