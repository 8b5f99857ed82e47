// Worlds one after another in one process, as an application's test binary runs them, each ending with something
// of its own still open: a status call, a connect half done, a scan, a gateway request in flight, delayed work far
// in the future, an operation queue with work queued. The next world, of the same kind or the other, must pay as a
// first one does, and nothing made in an earlier world may run in it. Rows run alone, in sequences inside one test
// (real, simulated, real; two simulations back to back), and the whole binary shuffled and repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "examples/card_payment/Options.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "examples/card_payment/WorldTill.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "platform/Console.h"
#include "platform/core/Core.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/KeptAcrossWorlds.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;

// Which world is live, counted by this test alone (never read from the platform): a number per world, and a
// number per stretch of the real back end, which only a simulation ends (two real worlds with none between are one
// stretch, so work of the first may still run in the second).
struct WorldTag {
  uint64_t world = 0;  // 0: between worlds
  uint64_t stretch = 0;
  bool real = false;
};
std::mutex tagMutex;
WorldTag live{0, 1, true};  // the process starts on the real back end
uint64_t worldsOpened = 0;

// While a world is being made, the step between the worlds happens at a moment this test cannot see: work made or
// run then may belong to either, and is not judged.
constexpr uint64_t kBeingMade = UINT64_MAX;

WorldTag liveTag() {
  std::lock_guard lock(tagMutex);
  return live;
}

// Work made in one world that ran while another was live.
std::mutex strayMutex;
std::vector<std::string> strays;
std::vector<std::string> straysSoFar() {
  std::lock_guard lock(strayMutex);
  return strays;
}

// `what`, to run in the world live now or never: it notes itself as a stray when it runs in a later one.
std::function<void()> madeHere(std::string what, std::shared_ptr<std::atomic<int>> ran = nullptr) {
  const WorldTag made = liveTag();
  return [made, what = std::move(what), ran] {
    const WorldTag now = liveTag();
    const bool sameStretch = made.real && now.real && made.stretch == now.stretch;
    const bool judged = made.world != kBeingMade && now.world != kBeingMade;
    if (judged && now.world != 0 && now.world != made.world && !sameStretch) {
      std::lock_guard lock(strayMutex);
      strays.push_back(what + " made in world " + std::to_string(made.world) + " ran in world " +
                       std::to_string(now.world));
    }
    if (ran) ran->fetch_add(1);
  };
}

// What the application keeps for all its tests: a serial queue, an operation queue with one worker at a time.
struct KeptQueues {
  KeptQueues() { operations.setMaxConcurrentOperationCount(1); }
  platform::SerialQueue serial{"till.fresh.serial"};
  platform::OperationQueue operations{"till.fresh.operations"};
};
auto& kept = payment_test::keepForEveryTest<KeptQueues>();

// What a world leaves open when it ends.
enum class Leftover {
  none,
  statusCall,         // a device-information request asked, its answer not waited for
  connectHalfDone,    // the reader hung up, then connected again and the world ends a moment later
  scan,               // a Bluetooth scan started and left running
  gatewayInFlight,    // a login request to the gateway sent, its completion not waited for
  serialAfterFar,     // a kept serial queue's work an hour away
  mainAfterFar,       // main-loop work an hour away
  operationsQueued,   // a kept operation queue busy, with work queued behind
};

const char* nameOf(Leftover leftover) {
  switch (leftover) {
    case Leftover::none: return "Nothing";
    case Leftover::statusCall: return "StatusCall";
    case Leftover::connectHalfDone: return "ConnectHalfDone";
    case Leftover::scan: return "Scan";
    case Leftover::gatewayInFlight: return "GatewayRequest";
    case Leftover::serialAfterFar: return "SerialQueueWorkAnHourAway";
    case Leftover::mainAfterFar: return "MainLoopWorkAnHourAway";
    case Leftover::operationsQueued: return "OperationsQueued";
  }
  return "?";
}

struct WorldRow {
  pos::Reader reader;
  pos::Link link;
  Time time;
  Leftover leftover;
};

std::string nameOf(const WorldRow& row) {
  return pos::nameOf(row.reader) + "_" + pos::nameOf(row.link) + (row.time == Time::real ? "_Real_" : "_Sim_") +
         nameOf(row.leftover);
}

int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// One world: the kept queues serve it, the reader connects, a sale is approved, then the leftover is left open
// and the world ends. Fails the test (not fatally for the caller's sequence) on anything seen amiss.
void runWorld(const WorldRow& row, uint64_t seed) {
  SCOPED_TRACE(nameOf(row));
  const std::size_t straysBefore = straysSoFar().size();
  {
    std::lock_guard lock(tagMutex);
    live.world = kBeingMade;
  }

  pos::Options options;
  options.reader = row.reader;
  options.link = row.link;
  options.seed = seed;
  options.amountCents = 1234;
  options.quiet = true;
  {
    pos::SimulatedWorld world(options, false, row.time);
    {
      // The world is live once it is made. A real world goes on the stretch of the real back end already under
      // way; a simulation starts its own.
      std::lock_guard lock(tagMutex);
      const bool real = row.time == Time::real;
      live = {++worldsOpened, real ? live.stretch : live.stretch + 1, real};
    }
    // The kept queues serve this world from its first step: nothing queued before is waited on or runs here.
    EXPECT_EQ(kept->operations.operationCount(), 0u);
    auto ranHere = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(kept->serial.sync(madeHere("serial sync", ranHere)), platform::WaitResult::done);
    kept->operations.addOperation(madeHere("operation", ranHere));
    kept->operations.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ranHere->load(), 2);

    pos::WorldTill till(world, options);
    pos::PointOfSale& app = till.app;
    const auto& address = till.address;
    const pos::Outcome out = till.connectLogInAndPay();
    ASSERT_EQ(out.kind, pos::Outcome::Kind::approved) << out.reason;
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(out.receipt->amount, "12.34");
    EXPECT_EQ(out.readEnds.size(), 1u);
    // This world asked for no device information yet: an answer here is an earlier world's.
    EXPECT_EQ(count(app.calls(), "didReceiveDeviceInfo"), 0);

    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (row.leftover) {
      case Leftover::none:
        app.disconnect();
        break;
      case Leftover::statusCall:
        app.askDeviceData();
        break;
      case Leftover::connectHalfDone:
        app.disconnect();
        if (row.link == pos::Link::audio) {
          manager.connectAudioReader();
        } else if (address.byDeviceId) {
          manager.connectBTReaderUseDeviceID(address.text);
        } else {
          manager.connectBTReaderUseSerialNumber(address.text);
        }
        world.runFor(5ms);
        break;
      case Leftover::scan:
        app.disconnect();
        manager.varneloReaderScan(std::nullopt);
        break;
      case Leftover::gatewayInFlight:
        app.disconnect();
        TelvoraMaster::sharedInstance().validateLoginCredentials(
            pos::SimulatedWorld::kUser, pos::SimulatedWorld::kPassword,
            [done = madeHere("gateway completion")](bool, std::optional<std::string>) { done(); });
        break;
      case Leftover::serialAfterFar:
        app.disconnect();
        kept->serial.asyncAfter(1h, madeHere("serial asyncAfter"));
        break;
      case Leftover::mainAfterFar:
        app.disconnect();
        platform::RunLoop::main().postAfter(1h, madeHere("main postAfter"));
        platform::mainQueue().asyncAfter(1h, madeHere("main queue asyncAfter"));
        break;
      case Leftover::operationsQueued:
        app.disconnect();
        kept->operations.addOperation([] { platform::sleepFor(50ms); });
        for (int i = 0; i < 4; ++i) kept->operations.addOperation(madeHere("queued operation"));
        break;
    }
  }
  {
    // After a simulation a new stretch of the real back end begins; after a real world the same one goes on.
    std::lock_guard lock(tagMutex);
    live = {0, live.real ? live.stretch : live.stretch + 1, true};
  }
  const std::vector<std::string> now = straysSoFar();
  for (std::size_t i = straysBefore; i < now.size(); ++i) ADD_FAILURE() << now[i];
}

// Each row alone; run whole with --gtest_shuffle --gtest_repeat, they meet every other row's leftover.
class WorldFreshRow : public testing::TestWithParam<WorldRow> {
 protected:
  void SetUp() override { platform::Console::setSink([](const std::string&) {}); }
  void TearDown() override { platform::Console::setSink(nullptr); }
};

TEST_P(WorldFreshRow, PaysAndLeavesItsWorkBehind) {
  static std::atomic<uint64_t> seed{500};
  runWorld(GetParam(), GetParam().time == Time::real ? 1 : seed.fetch_add(1));
}

using R = pos::Reader;
using L = pos::Link;
INSTANTIATE_TEST_SUITE_P(
    Leftovers, WorldFreshRow,
    testing::Values(WorldRow{R::halvek, L::ble, Time::simulated, Leftover::statusCall},
                    WorldRow{R::corvane, L::audio, Time::simulated, Leftover::statusCall},
                    WorldRow{R::halvek, L::accessory, Time::simulated, Leftover::connectHalfDone},
                    WorldRow{R::corvane, L::ble, Time::simulated, Leftover::connectHalfDone},
                    WorldRow{R::halvek, L::audio, Time::simulated, Leftover::connectHalfDone},
                    WorldRow{R::halvek, L::ble, Time::simulated, Leftover::scan},
                    WorldRow{R::corvane, L::ble, Time::simulated, Leftover::scan},
                    WorldRow{R::halvek, L::accessory, Time::simulated, Leftover::gatewayInFlight},
                    WorldRow{R::corvane, L::ble, Time::simulated, Leftover::serialAfterFar},
                    WorldRow{R::halvek, L::ble, Time::simulated, Leftover::mainAfterFar},
                    WorldRow{R::halvek, L::audio, Time::simulated, Leftover::operationsQueued},
                    WorldRow{R::halvek, L::ble, Time::real, Leftover::statusCall},
                    WorldRow{R::corvane, L::ble, Time::real, Leftover::connectHalfDone},
                    WorldRow{R::halvek, L::ble, Time::real, Leftover::gatewayInFlight},
                    WorldRow{R::halvek, L::ble, Time::real, Leftover::serialAfterFar},
                    WorldRow{R::corvane, L::ble, Time::real, Leftover::mainAfterFar},
                    WorldRow{R::halvek, L::ble, Time::real, Leftover::operationsQueued}),
    [](const testing::TestParamInfo<WorldRow>& info) { return nameOf(info.param); });

// Worlds in a fixed order inside one test, whatever order the binary runs its tests in.
struct Sequence {
  const char* name;
  std::vector<WorldRow> worlds;
};

class WorldSequence : public testing::TestWithParam<Sequence> {
 protected:
  void SetUp() override { platform::Console::setSink([](const std::string&) {}); }
  void TearDown() override { platform::Console::setSink(nullptr); }
};

TEST_P(WorldSequence, EveryWorldPaysAndNoneRunsAnEarlierOnesWork) {
  uint64_t seed = 900;
  for (const WorldRow& row : GetParam().worlds) {
    runWorld(row, row.time == Time::real ? 1 : seed++);
    if (HasFatalFailure()) return;
  }
}

const Sequence kSequences[] = {
    {"RealSimulatedRealEachLeavingAStatusCall",
     {{R::halvek, L::ble, Time::real, Leftover::statusCall},
      {R::corvane, L::audio, Time::simulated, Leftover::statusCall},
      {R::halvek, L::ble, Time::real, Leftover::statusCall},
      {R::halvek, L::ble, Time::simulated, Leftover::none}}},
    {"RealSimulatedRealWithDelayedWork",
     {{R::halvek, L::ble, Time::real, Leftover::serialAfterFar},
      {R::halvek, L::accessory, Time::simulated, Leftover::mainAfterFar},
      {R::corvane, L::ble, Time::real, Leftover::operationsQueued},
      {R::halvek, L::ble, Time::simulated, Leftover::none}}},
    {"TwoSimulationsBackToBackThenRealThenSimulated",
     {{R::halvek, L::ble, Time::simulated, Leftover::connectHalfDone},
      {R::corvane, L::ble, Time::simulated, Leftover::gatewayInFlight},
      {R::halvek, L::ble, Time::real, Leftover::scan},
      {R::halvek, L::audio, Time::simulated, Leftover::none}}},
    {"SameConnectLeftHalfDoneTwice",
     {{R::halvek, L::ble, Time::simulated, Leftover::connectHalfDone},
      {R::halvek, L::ble, Time::simulated, Leftover::connectHalfDone},
      {R::halvek, L::ble, Time::simulated, Leftover::none}}},
    {"SameStatusCallLeftOpenTwiceOnTheJack",
     {{R::corvane, L::audio, Time::simulated, Leftover::statusCall},
      {R::corvane, L::audio, Time::simulated, Leftover::statusCall},
      {R::corvane, L::audio, Time::simulated, Leftover::none}}},
    {"SameQueuedOperationsTwiceAcrossBackEnds",
     {{R::halvek, L::ble, Time::simulated, Leftover::operationsQueued},
      {R::halvek, L::ble, Time::real, Leftover::operationsQueued},
      {R::halvek, L::ble, Time::simulated, Leftover::operationsQueued},
      {R::corvane, L::ble, Time::simulated, Leftover::none}}},
    {"SameGatewayRequestTwice",
     {{R::halvek, L::accessory, Time::simulated, Leftover::gatewayInFlight},
      {R::halvek, L::accessory, Time::simulated, Leftover::gatewayInFlight},
      {R::halvek, L::ble, Time::real, Leftover::none}}},
};

INSTANTIATE_TEST_SUITE_P(InARow, WorldSequence, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// An application thread posts to the kept serial queue and the main queue while two simulations follow each other:
// every wait it makes comes back, and what it posted in one world never runs in the next.
TEST(WorldFreshThread, AnApplicationThreadPostsAcrossTwoSimulationsBackToBack) {
  platform::Console::setSink([](const std::string&) {});
  std::atomic<bool> stop{false};
  std::atomic<int> waits{0};
  std::thread poster([&] {
    while (!stop.load()) {
      kept->serial.asyncAfter(2ms, madeHere("poster's serial work"));
      (void)kept->serial.sync(madeHere("poster's serial sync"));
      platform::mainQueue().async(madeHere("poster's main work"));
      waits.fetch_add(1);
      std::this_thread::yield();
    }
  });
  runWorld({R::halvek, L::ble, Time::simulated, Leftover::serialAfterFar}, 1201);
  runWorld({R::corvane, L::ble, Time::simulated, Leftover::mainAfterFar}, 1202);
  const int before = waits.load();
  // The poster's waits keep coming back between worlds (each says done or dropped, never hangs).
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (waits.load() < before + 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  stop.store(true);
  poster.join();
  EXPECT_GE(waits.load(), before + 3) << "the application thread's sync never came back";
  runWorld({R::halvek, L::ble, Time::simulated, Leftover::none}, 1203);
  platform::Console::setSink(nullptr);
}

}  // namespace
