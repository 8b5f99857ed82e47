// What a world leaves behind when it ends, as an application's own test binary meets it: one world per test or
// several in one test, simulations and real-thread stretches in any order, each on a maker and link, with things the
// application keeps across them (a platform thread, a serial queue and the shared managers) and no reset between
// them. A world ends with a read open at some step, a hang-up under way, a timer armed, delayed work queued or a
// wait on the main queue open; the next world's sale still approves with one read end of its own, nothing of the
// last world runs there, and every wait left open comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "examples/card_payment/Options.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "examples/card_payment/WorldTill.h"
#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/core/World.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/KeptAcrossWorlds.h"
#include "tests/examples/ProcessFootprint.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;
using pos::Link;
using pos::Reader;

// Every world's sale.
constexpr int64_t kAmountCents = 1234;
// The longest (real) time a wait of these tests takes before it is called lost.
constexpr auto kPatience = 30s;
// Delayed work a world leaves queued: due well after that world has ended.
constexpr platform::Duration kLater = 300ms;

// What the application keeps for every test, made before the first one on the real back end. Its platform thread is
// used on real threads only (a simulation starts with no other platform thread at work); the serial queue serves
// every world.
auto& kept = payment_test::keepForEveryTest<payment_test::KeptThreadAndQueue>();

// Work of one world that ran in another one.
struct Strays {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(const std::string& what) {
    std::lock_guard lock(mutex);
    seen.push_back(what);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

std::function<void()> onlyIn(uint64_t world, const std::shared_ptr<Strays>& strays, std::string what) {
  return [world, strays, what] {
    if (platform::currentWorld() != world) strays->add(what);
  };
}

// How a world ends.
enum class Leftover {
  clean,          // hung up and settled
  connecting,     // a connect asked and a read started at once
  cardWait,       // the read waits for the card
  onlineRequest,  // the read asked the host (the sale posted, not answered)
  hostAnswer,     // the host's answer handed to the reader, the read not ended yet
  hangUp,         // the reader hung up just before the end
  timer,          // a repeating timer armed on the main loop
  threadPostAfter,  // delayed work on the application's kept thread
  serialAsyncAfter,  // delayed work on the kept serial queue
  asyncMainSync,  // a std::async waiting on the main queue
  statusSilent,   // the reader asked for its status, no answer yet
};

struct Place {
  Reader reader;
  Link link;
  Time time;
};

constexpr Place kHalvekBle{Reader::halvek, Link::ble, Time::simulated};
constexpr Place kHalvekAccessory{Reader::halvek, Link::accessory, Time::simulated};
constexpr Place kHalvekAudio{Reader::halvek, Link::audio, Time::simulated};
constexpr Place kCorvaneBle{Reader::corvane, Link::ble, Time::simulated};
constexpr Place kCorvaneAudio{Reader::corvane, Link::audio, Time::simulated};
constexpr Place kHalvekBleReal{Reader::halvek, Link::ble, Time::real};
constexpr Place kHalvekAccessoryReal{Reader::halvek, Link::accessory, Time::real};
constexpr Place kHalvekAudioReal{Reader::halvek, Link::audio, Time::real};
constexpr Place kCorvaneBleReal{Reader::corvane, Link::ble, Time::real};

// A world that ends with `leftover` (`times` such worlds in a row), then the world that must pay as if alone.
struct Row {
  const char* name;
  Place first;
  Leftover leftover;
  Place next;
  int times = 1;
};

const Row kRows[] = {
    {"HalvekBleCardWaitThenRealHalvekBle", kHalvekBle, Leftover::cardWait, kHalvekBleReal},
    {"RealHalvekBleCardWaitThenHalvekBle", kHalvekBleReal, Leftover::cardWait, kHalvekBle},
    {"RealCorvaneBleCardWaitThenRealHalvekBle", kCorvaneBleReal, Leftover::cardWait, kHalvekBleReal},
    {"CorvaneAudioCardWaitTwiceThenCorvaneAudio", kCorvaneAudio, Leftover::cardWait, kCorvaneAudio, 2},
    {"HalvekAccessoryConnectingThenHalvekAccessory", kHalvekAccessory, Leftover::connecting, kHalvekAccessory},
    {"HalvekAccessoryConnectingThenHalvekAudio", kHalvekAccessory, Leftover::connecting, kHalvekAudio},
    {"RealHalvekAccessoryConnectingThenRealHalvekAudio", kHalvekAccessoryReal, Leftover::connecting,
     kHalvekAudioReal},
    {"HalvekAccessoryConnectingThenRealHalvekAudio", kHalvekAccessory, Leftover::connecting, kHalvekAudioReal},
    {"CorvaneBleConnectingThenRealCorvaneBle", kCorvaneBle, Leftover::connecting, kCorvaneBleReal},
    {"HalvekAudioOnlineRequestThenHalvekAudio", kHalvekAudio, Leftover::onlineRequest, kHalvekAudio},
    {"CorvaneBleOnlineRequestThenHalvekBle", kCorvaneBle, Leftover::onlineRequest, kHalvekBle},
    {"RealHalvekBleOnlineRequestThenRealHalvekBle", kHalvekBleReal, Leftover::onlineRequest, kHalvekBleReal},
    {"HalvekBleHostAnswerThenCorvaneBle", kHalvekBle, Leftover::hostAnswer, kCorvaneBle},
    {"CorvaneAudioHostAnswerThenCorvaneAudio", kCorvaneAudio, Leftover::hostAnswer, kCorvaneAudio},
    {"RealHalvekAccessoryHangUpThenRealHalvekAccessory", kHalvekAccessoryReal, Leftover::hangUp,
     kHalvekAccessoryReal},
    {"HalvekAudioHangUpTwiceThenHalvekBle", kHalvekAudio, Leftover::hangUp, kHalvekBle, 2},
    {"RealHalvekBleHangUpThenRealHalvekBle", kHalvekBleReal, Leftover::hangUp, kHalvekBleReal},
    {"RealHalvekBleTimerThenRealCorvaneBle", kHalvekBleReal, Leftover::timer, kCorvaneBleReal},
    {"HalvekBleTimerTwiceThenRealHalvekBle", kHalvekBle, Leftover::timer, kHalvekBleReal, 2},
    {"RealCorvaneBleThreadPostAfterThenRealHalvekBle", kCorvaneBleReal, Leftover::threadPostAfter, kHalvekBleReal},
    {"RealHalvekAccessoryThreadPostAfterThenHalvekBle", kHalvekAccessoryReal, Leftover::threadPostAfter, kHalvekBle},
    {"RealHalvekBleSerialAsyncAfterTwiceThenRealHalvekBle", kHalvekBleReal, Leftover::serialAsyncAfter,
     kHalvekBleReal, 2},
    {"CorvaneBleSerialAsyncAfterThenCorvaneBle", kCorvaneBle, Leftover::serialAsyncAfter, kCorvaneBle},
    {"HalvekBleAsyncMainSyncThenHalvekBle", kHalvekBle, Leftover::asyncMainSync, kHalvekBle},
    {"RealHalvekBleAsyncMainSyncThenHalvekAccessory", kHalvekBleReal, Leftover::asyncMainSync, kHalvekAccessory},
    {"HalvekAccessoryStatusSilentThenHalvekAccessory", kHalvekAccessory, Leftover::statusSilent, kHalvekAccessory},
    {"RealHalvekBleStatusSilentThenHalvekBle", kHalvekBleReal, Leftover::statusSilent, kHalvekBle},
    {"CorvaneBleStatusSilentThenRealCorvaneBle", kCorvaneBle, Leftover::statusSilent, kCorvaneBleReal},
    {"CorvaneBleCleanThenHalvekBle", kCorvaneBle, Leftover::clean, kHalvekBle},
};

pos::Options optionsFor(const Place& place, uint64_t seed) {
  pos::Options options;
  options.reader = place.reader;
  options.link = place.link;
  options.card = pos::Card::chip;
  options.seed = seed;
  options.amountCents = kAmountCents;
  options.quiet = true;
  return options;
}

VarneloSharedAttr::VarneloSupportedReaders kindOf(Reader reader) {
  return reader == Reader::corvane ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                   : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK;
}

// Starts the sale's card read through the manager, as the point of sale does, on the world's reader of `reader`.
void startRead(pos::SimulatedWorld& world, Reader reader) {
  world.preparePayment();
  VarneloMaster::sharedInstance().doReadCard(
      kAmountCents / 100.0, 0, 0, "USD", "", VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
      kindOf(reader));
}

// A world with its point of sale started and its reader attached, as each row's worlds begin.
struct StartedWorld {
  StartedWorld(const pos::Options& options, Time time)
      : world(options, false, time), here(platform::currentWorld()), till(world, options) {}

  pos::SimulatedWorld world;
  const uint64_t here;
  pos::WorldTill till;
  pos::PointOfSale& app = till.app;
  const pos::SimulatedWorld::ReaderAddress& address = till.address;
};

// A wait the earlier world left open: a std::async on the main queue, and what it saw.
struct OpenWait {
  std::future<platform::WaitResult> result;
  std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0);
};

class WorldEndLeftovers : public testing::TestWithParam<std::size_t> {
 protected:
  const Row& row() const { return kRows[GetParam()]; }

  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
  }
  void TearDown() override {
    for (auto& t : timers_) t->invalidate();
    platform::Console::setSink(nullptr);
  }

  // One world of `place`: connects (and logs in), then ends as `leftover` says.
  void leaveWorld(const Place& place, Leftover leftover, uint64_t seed) {
    StartedWorld started(optionsFor(place, seed), place.time);
    pos::SimulatedWorld& world = started.world;
    pos::PointOfSale& app = started.app;
    const uint64_t here = started.here;
    const auto& address = started.address;
    if (leftover == Leftover::connecting) {
      auto& manager = VarneloRDRMgr::sharedInstance();
      if (place.link == Link::audio) {
        manager.connectAudioReader();
      } else if (address.byDeviceId) {
        manager.connectBTReaderUseDeviceID(address.text);
      } else {
        manager.connectBTReaderUseSerialNumber(address.text);
      }
      startRead(world, place.reader);
      return;
    }
    const auto connected = app.connect(address.text, address.byDeviceId);
    ASSERT_FALSE(connected) << "the earlier world's connect: " << *connected;
    const auto loggedIn = app.logIn();
    ASSERT_FALSE(loggedIn) << *loggedIn;

    const std::vector<std::string>& calls = app.calls();
    auto heard = [&calls](const char* call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    auto readTo = [&](const char* step) {
      startRead(world, place.reader);
      ASSERT_TRUE(world.runUntil([&] { return heard(step); }, kPatience)) << "the read never reached " << step;
      ASSERT_FALSE(heard("didCompleteEMVCardTransaction")) << "the read ended in its own world";
    };
    switch (leftover) {
      case Leftover::connecting:
      case Leftover::clean:
        app.disconnect();
        break;
      case Leftover::cardWait:
        readTo("didReceiveReaderModeUpdate");
        break;
      case Leftover::onlineRequest:
        readTo("requestForHostEMVProcess");
        break;
      case Leftover::hostAnswer:
        readTo("didCompleteRDRTransaction");
        break;
      case Leftover::hangUp:
        app.hangUp();
        break;
      case Leftover::timer:
        timers_.push_back(platform::Timer::scheduled(
            kLater, true, [f = onlyIn(here, strays_, "main loop's timer")](platform::Timer&) { f(); },
            platform::RunLoop::main()));
        break;
      case Leftover::threadPostAfter:
        kept->thread->runLoop().postAfter(kLater, onlyIn(here, strays_, "kept thread's delayed work"));
        break;
      case Leftover::serialAsyncAfter:
        kept->serial.asyncAfter(kLater, onlyIn(here, strays_, "serial queue's delayed work"));
        break;
      case Leftover::asyncMainSync: {
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> isStarted = started->get_future();
        OpenWait wait;
        wait.result = std::async(std::launch::async, [started, ran = wait.ran] {
          started->set_value();
          return platform::mainQueue().sync([ran] { ran->fetch_add(1); });
        });
        ASSERT_EQ(isStarted.wait_for(kPatience), std::future_status::ready);
        openWaits_.push_back(std::move(wait));
        break;
      }
      case Leftover::statusSilent:
        app.askDeviceData();
        break;
    }
  }

  // The world after: connects, logs in and pays with the kept thread and queue in use; one read end, approved.
  void payInTheNextWorld(const Place& place, uint64_t seed) {
    StartedWorld started(optionsFor(place, seed), place.time);
    pos::SimulatedWorld& world = started.world;
    pos::PointOfSale& app = started.app;
    const uint64_t here = started.here;
    const auto& address = started.address;
    const auto connected = app.connect(address.text, address.byDeviceId);
    ASSERT_FALSE(connected) << *connected;
    const auto loggedIn = app.logIn();
    ASSERT_FALSE(loggedIn) << *loggedIn;
    world.preparePayment();
    const pos::Outcome out = app.pay();
    EXPECT_EQ(out.kind, pos::Outcome::Kind::approved) << out.reason << "\n" << heardBy(app);
    EXPECT_EQ(out.readEnds, std::vector<std::string>{"APPROVED"}) << heardBy(app);

    // The kept thread and queue serve this world.
    auto ranHere = std::make_shared<std::atomic<int>>(0);
    auto mine = [&] {
      return [here, ranHere, strays = strays_] {
        if (platform::currentWorld() == here) {
          ranHere->fetch_add(1);
        } else {
          strays->add("this world's work ran elsewhere");
        }
      };
    };
    EXPECT_EQ(kept->serial.sync(mine()), platform::WaitResult::done);
    const bool threadToo = place.time == Time::real || threadInEveryWorld_;
    if (threadToo) {
      EXPECT_EQ(kept->thread->runLoop().postAndWait(mine()), platform::WaitResult::done);
    }
    EXPECT_EQ(ranHere->load(), threadToo ? 2 : 1);

    // The last world's delayed work was due long ago; give every late notice and stray its chance.
    app.disconnect();
    world.runFor(place.time == Time::real ? platform::Duration(kLater * 2) : platform::Duration(5s));
    EXPECT_EQ(std::count(app.calls().begin(), app.calls().end(), "didCompleteEMVCardTransaction"), 1)
        << heardBy(app);
    EXPECT_EQ(std::count(app.calls().begin(), app.calls().end(), "didReceiveDeviceInfo"), 0)
        << "a status answer of the last world reached this one: " << heardBy(app);
  }

  static std::string heardBy(const pos::PointOfSale& app) {
    std::string out = "heard:";
    for (const auto& c : app.calls()) out += " " + c;
    return out;
  }

  bool threadInEveryWorld_ = false;  // the kept platform thread is asked in simulations too
  std::shared_ptr<Strays> strays_ = std::make_shared<Strays>();
  std::vector<std::shared_ptr<platform::Timer>> timers_;
  std::vector<OpenWait> openWaits_;
};

TEST_P(WorldEndLeftovers, TheNextWorldPaysAndNothingOfTheLastReachesIt) {
  const uint64_t seed = 300 + GetParam();
  for (int i = 0; i < row().times; ++i) {
    leaveWorld(row().first, row().leftover, seed + 1000 * static_cast<uint64_t>(i));
    if (HasFatalFailure()) return;
  }
  payInTheNextWorld(row().next, seed + 5000);

  // Every wait left open has come back: dropped (its work never ran) or done (ran once, in its own world).
  for (auto& wait : openWaits_) {
    ASSERT_EQ(wait.result.wait_for(kPatience), std::future_status::ready) << "a main-queue wait never came back";
    const platform::WaitResult result = wait.result.get();
    EXPECT_EQ(wait.ran->load(), result == platform::WaitResult::done ? 1 : 0);
  }
  EXPECT_EQ(strays_->all(), std::vector<std::string>{}) << "work of one world ran in another";
}

INSTANTIATE_TEST_SUITE_P(EachOrderAndLeftover, WorldEndLeftovers, testing::Range<std::size_t>(0, std::size(kRows)),
                         [](const testing::TestParamInfo<std::size_t>& info) { return kRows[info.param].name; });

// The kept platform thread asked in simulated worlds as well, with a reader connected in each: it serves every one.
class KeptPlatformThread : public WorldEndLeftovers {};

TEST_P(KeptPlatformThread, ServesEverySimulationItIsAskedIn) {
  threadInEveryWorld_ = true;
  for (int i = 0; i < 3 && !HasFatalFailure(); ++i) {
    leaveWorld(row().first, row().leftover, 900 + static_cast<uint64_t>(i));
    if (!HasFatalFailure()) payInTheNextWorld(row().next, 950 + static_cast<uint64_t>(i));
  }
}

std::size_t rowNamed(const std::string& name) {
  return static_cast<std::size_t>(
      std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.name == name; }) - kRows);
}
INSTANTIATE_TEST_SUITE_P(OneRow, KeptPlatformThread,
                         testing::Values(rowNamed("CorvaneBleSerialAsyncAfterThenCorvaneBle")));

// What may come and go from the warm-up to the end: a thread that a world left unjoined grows threads by one and
// mappings by two lines at every world.
constexpr footprint::Slack kSlack{128 * 1024, 2, 0, 0};

// Simulated and real worlds in turn, each leaving delayed work on the kept queue and thread and a read open: what
// the process holds stays flat once every kind of world has been met.
TEST(WorldEndFootprint, StaysFlatAcrossWorldsOfBothKinds) {
  platform::Console::setSink([](const std::string&) {});
  constexpr int kWorlds = 12;
  constexpr int kWarmUp = 4;
  footprint::Footprint after{};
  auto strays = std::make_shared<Strays>();
  for (int i = 0; i < kWorlds; ++i) {
    const Place place = i % 2 == 0 ? kHalvekBle : kHalvekBleReal;
    const pos::Options options = optionsFor(place, 700 + static_cast<uint64_t>(i));
    {
      StartedWorld started(options, place.time);
      pos::SimulatedWorld& world = started.world;
      pos::PointOfSale& app = started.app;
      const uint64_t here = started.here;
      const auto& address = started.address;
      const auto connected = app.connect(address.text, address.byDeviceId);
      ASSERT_FALSE(connected) << "world " << i << ": " << *connected;
      EXPECT_EQ(kept->serial.sync([] {}), platform::WaitResult::done);
      kept->serial.asyncAfter(kLater, onlyIn(here, strays, "serial queue's delayed work"));
      if (place.time == Time::real) {
        kept->thread->runLoop().postAfter(kLater, onlyIn(here, strays, "kept thread's delayed work"));
      }
      startRead(world, place.reader);
      const auto& calls = app.calls();
      ASSERT_TRUE(world.runUntil(
          [&] { return std::find(calls.begin(), calls.end(), "didReceiveReaderModeUpdate") != calls.end(); },
          kPatience))
          << "world " << i << ": the read never waited for the card";
    }
    if (i == kWarmUp - 1) after = footprint::read();
  }
  const footprint::Settled last = footprint::settle(after, kSlack, kPatience);
  EXPECT_EQ(last.grew, "") << "after " << kWarmUp << " worlds: " << after << "; after " << kWorlds
                           << " worlds: " << last.last;
  EXPECT_EQ(strays->all(), std::vector<std::string>{});
  platform::Console::setSink(nullptr);
}

}  // namespace
