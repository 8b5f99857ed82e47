// An application's own test binary holds one payment world after another in one process: a simulation per test,
// now and then a test on real threads (no simulation), and a TearDown that hangs the reader up after its world has
// gone. The reader SDKs' process-wide controllers outlive every world; whatever the order, each world must find
// them as a fresh process would: the reader connects and pays. Nothing here puts a stack back by hand: the worlds
// are built, used and torn down only as an application does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tools/gateway/GatewaySimulator.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;

// The last console lines, shown when a world fails.
class ConsoleTail {
 public:
  static constexpr std::size_t kKept = 60;
  ConsoleTail() {
    platform::Console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      if (lines_.size() > kKept) lines_.pop_front();
    });
  }
  ~ConsoleTail() { platform::Console::setSink(nullptr); }
  ConsoleTail(const ConsoleTail&) = delete;
  ConsoleTail& operator=(const ConsoleTail&) = delete;
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += "    " + l + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

// What a world's test does once its reader is connected: pays, does nothing more, or starts a read and ends while
// the reader waits for the card (an application's test that fails an assertion mid-read ends so).
enum class Use { pay, connectOnly, leaveReadOpen };
// Whether the world's test hangs the reader up before its world ends (a test may leave that to its TearDown), or
// hangs up just before it ends, the hang-up cut short by the world's end.
enum class End { hangUp, leaveConnected, hangUpCutShort };

// The application's waits, on the world's own clock.
pos::PointOfSale::RunUntil runsOn(pos::SimulatedWorld& world) {
  return [&world](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return world.runUntil(pred, limit);
  };
}

// Starts the application, puts the world's reader in range and connects it as the till does: what the connect
// failed with, if it did.
std::optional<std::string> startAndConnect(pos::SimulatedWorld& world, pos::PointOfSale& app) {
  app.start();
  world.attachReader();
  const auto address = world.readerAddress();
  return app.connect(address.text, address.byDeviceId);
}

// One test of the application's binary: its world built, the reader connected (and a payment taken), the reader
// hung up and the world torn down. Empty on success, else what went wrong.
std::string oneWorld(pos::Options options, Time time, Use use, End end = End::hangUp) {
  options.quiet = true;
  pos::PointOfSale::Gateway gateway{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                    pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
  pos::SimulatedWorld world(options, false, time);
  pos::PointOfSale app(options, gateway, runsOn(world));
  if (const auto failed = startAndConnect(world, app)) return "connect: " + *failed;
  std::string outcome;
  if (use == Use::leaveReadOpen) {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               options.reader == pos::Reader::corvane
                                                   ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                                   : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
    const auto& calls = app.calls();
    const bool waiting = world.runUntil(
        [&] { return std::find(calls.begin(), calls.end(), "didReceiveReaderModeUpdate") != calls.end(); }, 30s);
    if (!waiting) {
      std::string heard;
      for (const auto& call : calls) heard += " " + call;
      return "the read never waited for the card; the application heard:" + heard;
    }
    if (std::find(calls.begin(), calls.end(), "didCompleteEMVCardTransaction") != calls.end()) {
      return "the read ended in its own world";
    }
    return "";  // the world ends with the read open, the reader connected
  }
  if (use == Use::pay) {
    if (const auto failed = app.logIn()) return "log-in: " + *failed;
    world.preparePayment();
    const pos::Outcome out = app.pay();
    if (out.kind != pos::Outcome::Kind::approved) outcome = "payment: " + out.reason;
  }
  if (end == End::hangUp) app.disconnect();
  if (end == End::hangUpCutShort) {
    app.hangUp();
    world.runFor(5ms);
  }
  return outcome;
}

struct Row {
  pos::Reader reader;
  pos::Link link;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return pos::nameOf(info.param.reader) + "_" + pos::nameOf(info.param.link);
}

// What the binary does next: a world of its own, or a TearDown's hang-up once its world has gone.
struct Next {
  enum class Kind { world, hangUpAfterWorld } kind;
  Time time = Time::simulated;
  Use use = Use::pay;
  End end = End::hangUp;
};

// Real-thread worlds follow a simulation, another real-thread world (nothing in between is a simulation) and a
// TearDown's hang-up on the real back end.
const std::vector<Next> kOneAfterAnother = {
    {Next::Kind::world, Time::simulated, Use::pay},
    {Next::Kind::world, Time::real, Use::connectOnly},
    {Next::Kind::world, Time::real, Use::connectOnly},
    {Next::Kind::world, Time::simulated, Use::pay, End::leaveConnected},
    {Next::Kind::hangUpAfterWorld},
    {Next::Kind::world, Time::real, Use::connectOnly},
    {Next::Kind::world, Time::simulated, Use::pay},
};

class WorldsInARow : public ::testing::TestWithParam<Row> {};

TEST_P(WorldsInARow, EveryWorldConnectsAndPaysWhateverCameBefore) {
  ConsoleTail console;
  uint64_t seed = 1;
  for (std::size_t i = 0; i < kOneAfterAnother.size(); ++i) {
    const Next& next = kOneAfterAnother[i];
    if (next.kind == Next::Kind::hangUpAfterWorld) {
      VarneloRDRMgr::sharedInstance().disconnectBTReader();
      continue;
    }
    pos::Options options;
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.seed = seed++;
    const std::string failed = oneWorld(options, next.time, next.use, next.end);
    ASSERT_EQ(failed, "") << "world " << i << (next.time == Time::real ? " (real threads)" : " (simulated)")
                          << "; last console lines:\n"
                          << console.text();
  }
}

INSTANTIATE_TEST_SUITE_P(EachReader, WorldsInARow,
                         ::testing::Values(Row{pos::Reader::halvek, pos::Link::ble},
                                           Row{pos::Reader::halvek, pos::Link::accessory},
                                           Row{pos::Reader::halvek, pos::Link::audio},
                                           Row{pos::Reader::corvane, pos::Link::ble},
                                           Row{pos::Reader::corvane, pos::Link::audio}),
                         rowName);

// A real-thread world whose test hangs the HALVEK reader up just before it ends, then another real-thread world:
// what the hang-up left on its way (the real main queue's work, a delayed step) belongs to the world that ended,
// and the next world's reader connects. (Before, the next world met it: Bluetooth LE "no reader found", the
// accessory "reader link lost".)
class HangUpCutShort : public ::testing::TestWithParam<Row> {};

TEST_P(HangUpCutShort, TheNextRealThreadWorldConnects) {
  ConsoleTail console;
  pos::Options options;
  options.reader = GetParam().reader;
  options.link = GetParam().link;
  options.seed = 1;
  std::string failed = oneWorld(options, Time::real, Use::connectOnly, End::hangUpCutShort);
  ASSERT_EQ(failed, "") << "first world; last console lines:\n" << console.text();
  failed = oneWorld(options, Time::real, Use::connectOnly);
  ASSERT_EQ(failed, "") << "second world; last console lines:\n" << console.text();
}

INSTANTIATE_TEST_SUITE_P(HalvekLinks, HangUpCutShort,
                         ::testing::Values(Row{pos::Reader::halvek, pos::Link::ble},
                                           Row{pos::Reader::halvek, pos::Link::accessory}),
                         rowName);

// A world whose test ends with its card read open (the reader waits for the card, nothing hangs it up) is followed
// by worlds that pay: nothing of the open read reaches them, in a simulation or on real threads.
const std::vector<Next> kAfterAnOpenRead = {
    {Next::Kind::world, Time::simulated, Use::leaveReadOpen},
    {Next::Kind::world, Time::simulated, Use::pay},
    {Next::Kind::world, Time::real, Use::leaveReadOpen},
    {Next::Kind::world, Time::simulated, Use::pay},
    {Next::Kind::world, Time::simulated, Use::leaveReadOpen},
    {Next::Kind::world, Time::real, Use::pay},
    {Next::Kind::world, Time::real, Use::leaveReadOpen},
    {Next::Kind::world, Time::real, Use::pay},
};

TEST_P(WorldsInARow, AReadLeftOpenAsItsWorldEndsReachesNoLaterWorld) {
  ConsoleTail console;
  uint64_t seed = 11;
  for (std::size_t i = 0; i < kAfterAnOpenRead.size(); ++i) {
    const Next& next = kAfterAnOpenRead[i];
    pos::Options options;
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.seed = seed++;
    // A payment over the jack on real threads takes its modem's own time (several seconds): on the jack, the
    // real-thread worlds after an open read connect only, and the Bluetooth LE rows pay.
    const Use use = next.use == Use::pay && next.time == Time::real && options.link == pos::Link::audio
                        ? Use::connectOnly
                        : next.use;
    // The last world hangs its reader up: a HALVEK jack reader left connected as a real-thread stretch ends keeps
    // its audio threads running into the next stretch (a Corvane jack reader there is not heard).
    const End end = i + 1 == kAfterAnOpenRead.size() ? End::hangUp : End::leaveConnected;
    const std::string failed = oneWorld(options, next.time, use, end);
    ASSERT_EQ(failed, "") << "world " << i << (next.time == Time::real ? " (real threads)" : " (simulated)")
                          << "; last console lines:\n"
                          << console.text();
  }
}

// A HALVEK reader's lost link reaches the application one second after the loss. A real-thread world that hangs its
// reader up and ends sooner takes that report with it: the next real-thread world's application, connected and
// waiting longer than that, never hears of a link it did not lose.
TEST(HalvekLateDisconnectReport, NeverReachesALaterWorld) {
  ConsoleTail console;
  for (const pos::Link link : {pos::Link::ble, pos::Link::accessory}) {
    SCOPED_TRACE(pos::nameOf(link));
    pos::Options options;
    options.reader = pos::Reader::halvek;
    options.link = link;
    options.quiet = true;
    const pos::PointOfSale::Gateway gateway = pos::SimulatedWorld::gatewaySettings();
    {
      pos::SimulatedWorld world(options, false, Time::real);
      pos::PointOfSale app(options, gateway, runsOn(world));
      const auto failed = startAndConnect(world, app);
      ASSERT_FALSE(failed) << *failed << "\n" << console.text();
      app.hangUp();
      // The link goes down 0.6 s after the hang-up; its report is due a second after that. The world ends between.
      world.runFor(900ms);
    }
    pos::SimulatedWorld world(options, false, Time::real);
    pos::PointOfSale app(options, gateway, runsOn(world));
    const auto failed = startAndConnect(world, app);
    ASSERT_FALSE(failed) << *failed << "\n" << console.text();
    world.runFor(1500ms);
    const auto& calls = app.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "didReceiveBTDisconnect"), 0) << console.text();
    app.disconnect();
  }
}

// Two worlds in a row on Corvane readers, the first one's test leaving its reader connected as its world ends (its
// TearDown hangs up, if at all, once the world has gone): the second world's reader connects and pays.
struct Pair {
  const char* name;
  pos::Link firstLink;
  pos::Card firstCard;
  pos::Link secondLink;
  pos::Card secondCard;
};

class CorvaneWorldAfterWorld : public ::testing::TestWithParam<Pair> {};

TEST_P(CorvaneWorldAfterWorld, TheSecondReaderConnectsAndPays) {
  ConsoleTail console;
  const Pair& pair = GetParam();
  pos::Options options;
  options.reader = pos::Reader::corvane;
  options.link = pair.firstLink;
  options.card = pair.firstCard;
  options.seed = 1;
  std::string failed = oneWorld(options, Time::simulated, Use::pay, End::leaveConnected);
  ASSERT_EQ(failed, "") << "first world; last console lines:\n" << console.text();
  options.link = pair.secondLink;
  options.card = pair.secondCard;
  options.seed = 2;
  failed = oneWorld(options, Time::simulated, Use::pay);
  ASSERT_EQ(failed, "") << "second world; last console lines:\n" << console.text();
}

// The all-interfaces reader (470Q) takes the swipe; the VU3300 reads the chip.
INSTANTIATE_TEST_SUITE_P(
    Readers, CorvaneWorldAfterWorld,
    ::testing::Values(Pair{"SwipeOn470QThenChipOnVU3300", pos::Link::ble, pos::Card::swipe, pos::Link::ble, pos::Card::chip},
                      Pair{"JackThenBluetoothLE", pos::Link::audio, pos::Card::chip, pos::Link::ble, pos::Card::chip},
                      Pair{"JackThenJack", pos::Link::audio, pos::Card::chip, pos::Link::audio, pos::Card::chip}),
    [](const ::testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

// The first calls into a world that has just begun come from two threads at once: neither may go on before the
// controller is whole again (its worker running and taking work).
constexpr int kRaces = 8;
constexpr int kRacers = 2;

bool channelTakesWork() {
  auto& channel = drennik::CH3_GenericChannelController::sharedController();
  const auto loop = channel.sendAndDecodeRunLoop();
  return loop != nullptr && loop->postAndWait([] {}) == platform::WaitResult::done;
}

TEST(WorldsInARowRace, TwoThreadsReachTheChannelControllerAsAWorldBegins) {
  ConsoleTail console;
  for (int race = 0; race < kRaces; ++race) {
    SCOPED_TRACE("race " + std::to_string(race));
    {
      // A simulation: its first callers are two of its threads.
      platform::sim::Simulation sim(static_cast<uint64_t>(race) + 1);
      std::atomic<int> done{0};
      std::atomic<int> whole{0};
      std::vector<std::unique_ptr<platform::Thread>> racers;
      for (int i = 0; i < kRacers; ++i) {
        racers.push_back(std::make_unique<platform::Thread>("racer", [&] {
          if (channelTakesWork()) whole.fetch_add(1);
          done.fetch_add(1);
        }));
        racers.back()->start();
      }
      ASSERT_TRUE(sim.runUntil([&] { return done.load() == kRacers; }, 10s));
      EXPECT_EQ(whole.load(), kRacers) << "in the simulation";
      for (auto& r : racers) r->join();
    }
    // The real back end again: its first callers are two threads of the process.
    std::latch start(kRacers);
    std::atomic<int> whole{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&] {
        start.arrive_and_wait();
        if (channelTakesWork()) whole.fetch_add(1);
      });
    }
    for (auto& r : racers) r.join();
    EXPECT_EQ(whole.load(), kRacers) << "on the real back end";
  }
}

}  // namespace
