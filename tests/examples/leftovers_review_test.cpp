// An application's test binary whose tests each leave something behind as they end: a card read waiting for the
// card, a timer armed, delayed work queued, its own delegate kept on the managers, a connect half done, a status
// call unanswered, a thread waiting on the main queue. One world per test (simulations, some on real threads), in
// any order: every test connects its own reader and sees nothing of the tests before it, and whatever was left
// behind runs, if ever, only in the world it was left in.
//
// With LEFTOVERS_FOOTPRINT=FILE set, each round of the binary (--gtest_repeat) appends the process's mappings and
// virtual size (kB) to FILE, one line a round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "examples/card_payment/Options.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "examples/card_payment/WorldTill.h"
#include "examples/card_payment/app_tests/WorldHere.h"
#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloMasterDelegate.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloRDRMgrDelegate.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;
using app_tests::here;
using app_tests::kReal;

// Anything left behind that ran in a world other than the one it was left in.
std::atomic<int> strays{0};
std::mutex strayMutex;
std::vector<std::string> strayNames;
void noteStray(const std::string& what) {
  strays.fetch_add(1);
  std::lock_guard lock(strayMutex);
  strayNames.push_back(what);
}
std::string strayList() {
  std::lock_guard lock(strayMutex);
  std::string out;
  for (const auto& s : strayNames) out += s + "; ";
  return out;
}
// Work that belongs to the world it is made in (a real-thread world counts as one: kReal).
std::function<void()> ownedBy(uint64_t world, std::string what) {
  return [world, what] {
    if (here() != world) noteStray(what + " (left in " + std::to_string(world) + ", ran in " + std::to_string(here()) + ")");
  };
}

// Notices that end a read or a link: none may reach a till before it asked for anything.
const char* const kEnds[] = {"didCompleteEMVCardTransaction", "didReceiveSwipeSuccess", "didReceiveCardReaderIssue",
                             "didReceiveBTDisconnect", "didReceiveCardReaderError"};

// The application's delegate kept across tests: it records what reaches it and in which world.
struct KeptDelegate final : VarneloMasterDelegate, VarneloRDRMgrDelegate {
  std::atomic<uint64_t> world{0};
  std::atomic<int> modeUpdates{0};
  void heard(const char* what) {
    if (here() != world.load()) noteStray(std::string("kept delegate heard ") + what);
  }
  void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode) override {
    heard("didReceiveReaderModeUpdate");
    modeUpdates.fetch_add(1);
  }
  void didCompleteEMVCardTransaction(bool, const std::optional<std::string>&) override {
    heard("didCompleteEMVCardTransaction");
  }
  void didReceiveCardReaderIssue(const std::string&) override { heard("didReceiveCardReaderIssue"); }
  void didReceiveMessageToDisplay(const std::string&) override { heard("didReceiveMessageToDisplay"); }
  void didReceiveBTDisconnect() override { heard("didReceiveBTDisconnect"); }
  void didSuccessfulBTConnect() override { heard("didSuccessfulBTConnect"); }
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>&) override { heard("didReceiveDeviceInfo"); }
  void didReceiveCardReaderError(int64_t, const std::string&) override { heard("didReceiveCardReaderError"); }
};
std::shared_ptr<KeptDelegate> keptDelegate = std::make_shared<KeptDelegate>();

// Kept for the whole binary, as an application keeps them.
platform::SerialQueue& keptQueue() {
  static platform::SerialQueue queue("till.kept");
  return queue;
}
// Threads a test left waiting on the main queue: each must come back; joined by the next test (or at the end).
struct LeftWaiter {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> back = std::make_shared<std::atomic<bool>>(false);
};
std::vector<LeftWaiter> leftWaiters;
std::vector<std::shared_ptr<platform::Timer>> leftTimers;

class Leftovers : public testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(strays.load(), 0) << "left behind by an earlier test: " << strayList();
    joinLeftWaiters();
    earlierTimers_ = std::move(leftTimers);
    leftTimers.clear();
  }
  void TearDown() override {
    // The world ends with whatever was left in it; the next test checks what comes of it.
    till_.reset();
    world_.reset();
    // Timers an earlier test left armed had this whole test to fire in the wrong world.
    for (auto& timer : earlierTimers_) timer->invalidate();
    EXPECT_EQ(strays.load(), 0) << strayList();
  }

  // Makes the world and a till on it with the reader connected; checks that nothing reached the till before it
  // asked (a late notice of an earlier world).
  void connect(pos::Reader reader, pos::Link link, Time time, uint64_t seed) {
    pos::Options options;
    options.reader = reader;
    options.link = link;
    options.seed = time == Time::real ? 1 : seed;
    options.quiet = true;
    world_ = std::make_unique<pos::SimulatedWorld>(options, false, time);
    mine_ = time == Time::real ? kReal : seed;
    ASSERT_EQ(here(), mine_);
    reader_ = reader;
    till_ = std::make_unique<pos::WorldTill>(*world_, options);
    const auto failed = till_->connect();
    ASSERT_FALSE(failed) << *failed;
    world_->runFor(300ms);
    for (const char* end : kEnds)
      ASSERT_EQ(std::count(calls().begin(), calls().end(), end), 0) << end << " reached a new till";
  }
  const std::vector<std::string>& calls() const { return till_->app.calls(); }
  VarneloSharedAttr::VarneloSupportedReaders maker() const {
    return reader_ == pos::Reader::corvane ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                           : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK;
  }
  void startRead() {
    world_->preparePayment();
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               maker());
  }
  // Starts a read and runs the world until the reader waits for the card; the read stays open.
  void leaveAReadOpen() {
    const std::size_t before = calls().size();
    startRead();
    auto seen = [&](const char* call) {
      return std::find(calls().begin() + static_cast<std::ptrdiff_t>(before), calls().end(), call) != calls().end();
    };
    ASSERT_TRUE(world_->runUntil([&] { return seen("didReceiveReaderModeUpdate"); }, 30s)) << "the read never waited";
    ASSERT_FALSE(seen("didCompleteEMVCardTransaction"));
  }
  // Connects the reader and leaves a read open as the test ends (`paidFirst`: after one approved sale).
  void leaveAReadOpenOn(pos::Reader reader, pos::Link link, Time time, uint64_t seed, bool paidFirst = false) {
    connect(reader, link, time, seed);
    if (HasFatalFailure()) return;
    if (paidFirst) payOnce();
    if (HasFatalFailure()) return;
    leaveAReadOpen();
  }
  void payOnce() {
    const auto loggedIn = till_->app.logIn();
    ASSERT_FALSE(loggedIn) << *loggedIn;
    const pos::Outcome out = till_->pay();
    ASSERT_EQ(out.kind, pos::Outcome::Kind::approved) << out.reason;
  }
  static void joinLeftWaiters() {
    for (auto& waiter : leftWaiters) {
      // The waiter's wait comes back without this thread serving anything (its world has ended); bounded.
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!waiter.back->load() && std::chrono::steady_clock::now() < until)
        platform::RunLoop::main().runOnce(platform::now() + 2ms);
      EXPECT_TRUE(waiter.back->load()) << "a main-queue wait left by an earlier test never came back";
      if (waiter.back->load()) waiter.thread.join();
      else waiter.thread.detach();
    }
    leftWaiters.clear();
  }

  std::unique_ptr<pos::SimulatedWorld> world_;
  std::unique_ptr<pos::WorldTill> till_;
  pos::Reader reader_ = pos::Reader::halvek;
  uint64_t mine_ = 0;
  std::vector<std::shared_ptr<platform::Timer>> earlierTimers_;

 public:
  ~Leftovers() override {
    till_.reset();
    world_.reset();
  }
};

TEST_F(Leftovers, HalvekBluetoothReadLeftWaitingForTheCard) {
  leaveAReadOpenOn(pos::Reader::halvek, pos::Link::ble, Time::simulated, 301);
}

TEST_F(Leftovers, CorvaneBluetoothReadLeftWaitingForTheCard) {
  leaveAReadOpenOn(pos::Reader::corvane, pos::Link::ble, Time::simulated, 302);
}

TEST_F(Leftovers, HalvekJackPaidThenReadLeftOpen) {
  leaveAReadOpenOn(pos::Reader::halvek, pos::Link::audio, Time::simulated, 303, true);
}

TEST_F(Leftovers, HalvekBluetoothReadLeftOpenOnRealThreads) {
  leaveAReadOpenOn(pos::Reader::halvek, pos::Link::ble, Time::real, 0);
}

TEST_F(Leftovers, TimersLeftArmedOnTheMainLoop) {
  connect(pos::Reader::halvek, pos::Link::ble, Time::simulated, 305);
  auto check = ownedBy(mine_, "a main-loop timer");
  leftTimers.push_back(platform::Timer::scheduled(50ms, true, [check](platform::Timer&) { check(); },
                                                  platform::RunLoop::main()));
  leftTimers.push_back(platform::Timer::scheduled(2s, false, [check](platform::Timer&) { check(); },
                                                  platform::RunLoop::main()));
  world_->runFor(120ms);
}

TEST_F(Leftovers, TimerLeftArmedOnRealThreads) {
  connect(pos::Reader::corvane, pos::Link::ble, Time::real, 0);
  auto check = ownedBy(mine_, "a real-thread timer");
  leftTimers.push_back(platform::Timer::scheduled(5ms, true, [check](platform::Timer&) { check(); },
                                                  platform::RunLoop::main()));
  world_->runFor(20ms);
}

TEST_F(Leftovers, DelayedWorkLeftOnEveryQueue) {
  connect(pos::Reader::halvek, pos::Link::accessory, Time::simulated, 307);
  platform::mainQueue().asyncAfter(1s, ownedBy(mine_, "main-queue delayed work"));
  platform::RunLoop::main().postAfter(2s, ownedBy(mine_, "main-loop delayed work"), {this, "leftover"});
  keptQueue().asyncAfter(500ms, ownedBy(mine_, "kept serial queue delayed work"));
  platform::globalQueue().asyncAfter(700ms, ownedBy(mine_, "global queue delayed work"));
  keptQueue().async(ownedBy(mine_, "kept serial queue work"));
}

TEST_F(Leftovers, OwnDelegateKeptWithAReadOpen) {
  connect(pos::Reader::halvek, pos::Link::ble, Time::simulated, 308);
  keptDelegate->world = mine_;
  keptDelegate->modeUpdates = 0;
  VarneloMaster::sharedInstance().setDelegate(keptDelegate);
  VarneloRDRMgr::sharedInstance().setDelegate(keptDelegate);
  startRead();
  ASSERT_TRUE(world_->runUntil([] { return keptDelegate->modeUpdates.load() > 0; }, 30s)) << "the read never waited";
}

TEST_F(Leftovers, BluetoothConnectLeftHalfDone) {
  pos::Options options;
  options.quiet = true;
  options.seed = 309;
  world_ = std::make_unique<pos::SimulatedWorld>(options, false, Time::simulated);
  till_ = std::make_unique<pos::WorldTill>(*world_, options);
  VarneloRDRMgr::sharedInstance().connectBTReaderUseSerialNumber(till_->address.text);
  world_->runFor(20ms);
}

TEST_F(Leftovers, CorvaneConnectLeftHalfDoneOnRealThreads) {
  pos::Options options;
  options.quiet = true;
  options.reader = pos::Reader::corvane;
  world_ = std::make_unique<pos::SimulatedWorld>(options, false, Time::real);
  till_ = std::make_unique<pos::WorldTill>(*world_, options);
  VarneloRDRMgr::sharedInstance().connectBTReaderUseDeviceID(till_->address.text);
  world_->runFor(5ms);
}

TEST_F(Leftovers, StatusCallLeftWaitingOnTheJack) {
  connect(pos::Reader::halvek, pos::Link::audio, Time::simulated, 311);
  till_->app.askDeviceData();
  VarneloRDRMgr::sharedInstance().getDeviceData();
  world_->runFor(10ms);
}

TEST_F(Leftovers, StatusCallLeftWaitingOnRealThreads) {
  connect(pos::Reader::halvek, pos::Link::ble, Time::real, 0);
  till_->app.askDeviceData();
}

TEST_F(Leftovers, ThreadLeftWaitingOnTheMainQueue) {
  connect(pos::Reader::corvane, pos::Link::audio, Time::simulated, 313);
  LeftWaiter waiter;
  std::promise<void> asking;
  auto asked = asking.get_future();
  waiter.thread = std::thread([back = waiter.back, check = ownedBy(mine_, "a main-queue wait"), &asking] {
    asking.set_value();
    (void)platform::mainQueue().sync(check);
    back->store(true);
  });
  asked.wait();
  leftWaiters.push_back(std::move(waiter));
}

// Each round of the binary appends the process's mappings and virtual size to LEFTOVERS_FOOTPRINT's file.
struct FootprintLog : testing::EmptyTestEventListener {
  void OnTestIterationEnd(const testing::UnitTest&, int) override {
    const char* file = std::getenv("LEFTOVERS_FOOTPRINT");
    if (!file) return;
    long mappings = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) ++mappings;
    long vmKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vmKb = std::stol(line.substr(7));
    std::ofstream(file, std::ios::app) << mappings << " " << vmKb << "\n";
  }
};
[[maybe_unused]] const bool footprintLogged = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FootprintLog);
  return true;
}();

// What the last test left is joined before the process ends.
struct LastWaiters : testing::Environment {
  void TearDown() override {
    for (auto& waiter : leftWaiters) {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!waiter.back->load() && std::chrono::steady_clock::now() < until)
        platform::RunLoop::main().runOnce(platform::now() + 2ms);
      if (waiter.back->load()) waiter.thread.join();
      else waiter.thread.detach();
    }
    leftWaiters.clear();
  }
};
[[maybe_unused]] testing::Environment* const lastWaiters = testing::AddGlobalTestEnvironment(new LastWaiters);

}  // namespace
