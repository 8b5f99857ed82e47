// An application's own test binary, as a till's team writes it against the installed toolkit: one world per test
// (a simulation, or real threads with no simulation), on each maker's reader and each link, and things the
// application makes once and keeps for every test: its own thread, an operation queue, a serial queue and the
// toolkit's shared reader manager. Each test connects, logs in, pays and hangs up, and checks that what it kept
// works in its own world, whatever ran before it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Options.h"
#include "../PointOfSale.h"
#include "../SimulatedWorld.h"
#include "WorldHere.h"
#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;
using app_tests::here;
using app_tests::kReal;

// How long (real time) a test waits for its application thread before it calls the post lost.
constexpr auto kPatience = 30s;
constexpr int kOperations = 3;

// The application's own thread (a std::thread): runs the errands it is handed, one at a time.
class AppThread {
 public:
  AppThread() : thread_([this] { serve(); }) {}
  ~AppThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;
  std::future<void> run(std::function<void()> errand) {
    std::packaged_task<void()> task(std::move(errand));
    std::future<void> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      errands_.push_back(std::move(task));
    }
    cv_.notify_all();
    return done;
  }

 private:
  void serve() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !errands_.empty(); });
        if (errands_.empty()) return;
        task = std::move(errands_.front());
        errands_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> errands_;
  bool stop_ = false;
  std::thread thread_;
};

// What the application keeps for all its tests, made before the first one (on the real back end).
struct Kept : testing::Environment {
  void SetUp() override {
    thread = std::make_unique<AppThread>();
    operations = std::make_unique<platform::OperationQueue>("till.operations");
    operations->setMaxConcurrentOperationCount(1);
    serial = std::make_unique<platform::SerialQueue>("till.serial");
    manager = &VarneloRDRMgr::sharedInstance();
  }
  void TearDown() override {
    serial.reset();
    operations.reset();
    thread.reset();
  }
  std::unique_ptr<AppThread> thread;
  std::unique_ptr<platform::OperationQueue> operations;
  std::unique_ptr<platform::SerialQueue> serial;
  VarneloRDRMgr* manager = nullptr;
};
Kept* const kept = static_cast<Kept*>(testing::AddGlobalTestEnvironment(new Kept));

// How a test ends once it has paid: cleanly (hung up, the link settled), or as tests of an application's suite also
// end: with a second read left open (the reader waiting for the card), with an assertion failing while that read
// is open, hanging the reader up just before the world goes, or with work still pending (a timer armed on the main
// loop, delayed work on the kept serial queue, a std::async waiting on the main queue). The next test must not
// notice.
enum class Ending { clean, readOpen, assertionMidRead, hangUpAtTheEnd, pendingWork };

struct Row {
  const char* name;
  pos::Reader reader;
  pos::Link link;
  Time time = Time::simulated;
  bool hangUpInTearDown = false;  // the test leaves the reader connected; its TearDown hangs up after the world
  Ending ending = Ending::clean;
};

const Row kRows[] = {
    {"HalvekBluetoothLE", pos::Reader::halvek, pos::Link::ble},
    {"CorvaneAudioJackRealThreads", pos::Reader::corvane, pos::Link::audio, Time::real},
    {"HalvekAccessory", pos::Reader::halvek, pos::Link::accessory},
    {"HalvekAudioJack", pos::Reader::halvek, pos::Link::audio},
    {"CorvaneBluetoothLE", pos::Reader::corvane, pos::Link::ble},
    {"CorvaneAudioJack", pos::Reader::corvane, pos::Link::audio},
    {"HalvekBluetoothLERealThreads", pos::Reader::halvek, pos::Link::ble, Time::real},
    {"CorvaneBluetoothLEHungUpInTearDown", pos::Reader::corvane, pos::Link::ble, Time::simulated, true},
    {"HalvekBluetoothLEHungUpInTearDown", pos::Reader::halvek, pos::Link::ble, Time::simulated, true},
    {"HalvekBluetoothLEEndsMidRead", pos::Reader::halvek, pos::Link::ble, Time::simulated, false, Ending::readOpen},
    {"HalvekAccessoryEndsMidRead", pos::Reader::halvek, pos::Link::accessory, Time::simulated, false, Ending::readOpen},
    {"HalvekAudioJackEndsMidRead", pos::Reader::halvek, pos::Link::audio, Time::simulated, false, Ending::readOpen},
    {"CorvaneBluetoothLEEndsMidRead", pos::Reader::corvane, pos::Link::ble, Time::simulated, false, Ending::readOpen},
    {"CorvaneAudioJackEndsMidRead", pos::Reader::corvane, pos::Link::audio, Time::simulated, false, Ending::readOpen},
    {"HalvekBluetoothLERealThreadsEndsMidRead", pos::Reader::halvek, pos::Link::ble, Time::real, false,
     Ending::readOpen},
    {"CorvaneBluetoothLERealThreadsEndsMidRead", pos::Reader::corvane, pos::Link::ble, Time::real, false,
     Ending::readOpen},
    {"HalvekAccessoryFailsMidRead", pos::Reader::halvek, pos::Link::accessory, Time::simulated, false,
     Ending::assertionMidRead},
    {"CorvaneAudioJackFailsMidRead", pos::Reader::corvane, pos::Link::audio, Time::simulated, false,
     Ending::assertionMidRead},
    {"CorvaneBluetoothLERealThreadsFailsMidRead", pos::Reader::corvane, pos::Link::ble, Time::real, false,
     Ending::assertionMidRead},
    {"HalvekAudioJackHangsUpAtTheEnd", pos::Reader::halvek, pos::Link::audio, Time::simulated, false,
     Ending::hangUpAtTheEnd},
    {"CorvaneBluetoothLEHangsUpAtTheEnd", pos::Reader::corvane, pos::Link::ble, Time::simulated, false,
     Ending::hangUpAtTheEnd},
    {"HalvekBluetoothLERealThreadsHangsUpAtTheEnd", pos::Reader::halvek, pos::Link::ble, Time::real, false,
     Ending::hangUpAtTheEnd},
    {"HalvekAccessoryRealThreads", pos::Reader::halvek, pos::Link::accessory, Time::real},
    {"CorvaneAudioJackRealThreadsEndsMidRead", pos::Reader::corvane, pos::Link::audio, Time::real, false,
     Ending::readOpen},
    {"HalvekAccessoryRealThreadsHangsUpAtTheEnd", pos::Reader::halvek, pos::Link::accessory, Time::real, false,
     Ending::hangUpAtTheEnd},
    {"HalvekBluetoothLELeavesWorkPending", pos::Reader::halvek, pos::Link::ble, Time::simulated, false,
     Ending::pendingWork},
    {"HalvekAudioJackLeavesWorkPending", pos::Reader::halvek, pos::Link::audio, Time::simulated, false,
     Ending::pendingWork},
    {"CorvaneBluetoothLELeavesWorkPending", pos::Reader::corvane, pos::Link::ble, Time::simulated, false,
     Ending::pendingWork},
    {"CorvaneAudioJackLeavesWorkPending", pos::Reader::corvane, pos::Link::audio, Time::simulated, false,
     Ending::pendingWork},
    {"HalvekBluetoothLERealThreadsLeavesWorkPending", pos::Reader::halvek, pos::Link::ble, Time::real, false,
     Ending::pendingWork},
    {"CorvaneBluetoothLERealThreadsLeavesWorkPending", pos::Reader::corvane, pos::Link::ble, Time::real, false,
     Ending::pendingWork},
};

// Starts a card read on the connected reader and runs the world until the reader waits for the card (a mode
// update reaches the application), the read still open. Fails (fatally) if it never waits or ends already.
void startReadAndWaitForTheCard(const pos::PointOfSale& app, pos::SimulatedWorld& world, pos::Reader reader) {
  const auto& calls = app.calls();
  const std::size_t before = calls.size();  // the calls of the payment before this read
  VarneloMaster::sharedInstance().doReadCard(
      12.34, 0, 0, "USD", "", VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
      reader == pos::Reader::corvane ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                     : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
  auto seen = [&](const char* call) {
    return std::find(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), call) != calls.end();
  };
  ASSERT_TRUE(world.runUntil([&] { return seen("didReceiveReaderModeUpdate"); }, 30s)) << "the read never waited";
  ASSERT_FALSE(seen("didCompleteEMVCardTransaction")) << "the read ended in its own world";
}

// The test that fails an assertion in the middle of a read: the failure ends it there, the read open.
struct MidRead {
  const pos::PointOfSale* app = nullptr;
  pos::SimulatedWorld* world = nullptr;
  pos::Reader reader = pos::Reader::halvek;
};
MidRead midRead;
void failWhileTheReadIsOpen() {
  startReadAndWaitForTheCard(*midRead.app, *midRead.world, midRead.reader);
  if (testing::Test::HasFatalFailure()) return;
  FAIL() << "the till's check fails mid-read";
}


// Work a test leaves pending when it ends: a timer it armed on the main loop and a std::async waiting on the main
// queue, ended by its TearDown once the world has gone; delayed work it queued on the kept serial queue, which
// must never run in a later test's world (counted here, checked by every test).
struct Pending {
  std::shared_ptr<platform::Timer> timer;
  std::future<platform::WaitResult> sync;
};
Pending pending;
std::atomic<int> strayDelayedWork{0};
// Due well after the test that queued it has ended.
constexpr platform::Duration kLater = 300ms;
// How long the main thread spins its loop between looks at an open wait.
constexpr platform::Duration kSpin = 2ms;

class KeptAcrossTests : public testing::TestWithParam<std::size_t> {
 protected:
  const Row& row() const { return kRows[GetParam()]; }
  // Distinct per row, so work that ran in another test's world is seen as such; the real back end is 0.
  uint64_t seed() const { return row().time == Time::real ? kReal : 100 + GetParam(); }

  void SetUp() override {
    platform::Console::setSink([this](const std::string& line) {
      std::lock_guard lock(consoleMutex_);
      console_.push_back(line);
      if (console_.size() > kConsoleKept) console_.pop_front();
    });
  }
  void TearDown() override {
    if (row().hangUpInTearDown) VarneloRDRMgr::sharedInstance().disconnectBTReader();
    settlePending();
    platform::Console::setSink(nullptr);
  }
  // Ends what the test left pending, as an application's TearDown does once its world has gone: the timer is
  // invalidated and the wait on the main queue comes back (a std::async that had not posted when its simulation
  // ended waits on the real main queue, which this thread spins meanwhile, as a test runner's main thread does).
  static void settlePending() {
    if (pending.timer) pending.timer->invalidate();
    pending.timer.reset();
    if (!pending.sync.valid()) return;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (pending.sync.wait_for(0s) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "a main-queue wait never came back";
      platform::RunLoop::main().runOnce(platform::now() + kSpin);
    }
    (void)pending.sync.get();
  }
  std::string consoleTail() {
    std::lock_guard lock(consoleMutex_);
    std::string out = "last console lines:\n";
    for (const auto& l : console_) out += "    " + l + "\n";
    return out;
  }

  // The kept thread and queues used in this world: each piece of work runs here, on the main thread where posted
  // to the main queue, and every wait comes back.
  void useWhatIsKept(pos::SimulatedWorld& world) {
    const uint64_t expected = seed();
    auto strays = std::make_shared<std::atomic<int>>(0);
    auto ranHere = std::make_shared<std::atomic<int>>(0);
    auto inThisWorld = [=](bool onMain) {
      return [=] {
        const bool right = here() == expected && (!onMain || platform::isMainThread());
        (right ? *ranHere : *strays).fetch_add(1);
      };
    };

    // Shared, not borrowed: a post lost for good must not leave the thread writing into this frame.
    auto waited = std::make_shared<std::atomic<platform::WaitResult>>(platform::WaitResult::dropped);
    std::future<void> posted = kept->thread->run([waited, async = inThisWorld(true), sync = inThisWorld(true)] {
      platform::mainQueue().async(async);
      waited->store(platform::mainQueue().sync(sync));
    });
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (posted.wait_for(0s) != std::future_status::ready || ranHere->load() + strays->load() < 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the application thread's posts: " << ranHere->load()
                                                         << " of 2 ran\n" << consoleTail();
      world.runFor(1ms);
    }
    EXPECT_EQ(waited->load(), platform::WaitResult::done);

    for (int i = 0; i < kOperations; ++i) kept->operations->addOperation(inThisWorld(false));
    kept->operations->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ranHere->load(), 2 + kOperations);
    EXPECT_EQ(kept->operations->operationCount(), 0u);

    std::vector<int> order;
    kept->serial->async([&order] { order.push_back(1); });
    EXPECT_EQ(kept->serial->sync([&order, work = inThisWorld(false)] {
      order.push_back(2);
      work();
    }),
              platform::WaitResult::done);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranHere->load(), 3 + kOperations);
    EXPECT_EQ(strays->load(), 0) << "work ran outside this test's world or off the main thread";
  }

 private:
  static constexpr std::size_t kConsoleKept = 60;
  std::mutex consoleMutex_;
  std::deque<std::string> console_;
};

TEST_P(KeptAcrossTests, ConnectsPaysAndHangsUpWithWhatTheApplicationKept) {
  ASSERT_EQ(&VarneloRDRMgr::sharedInstance(), kept->manager) << "the shared manager is one for the process";
  EXPECT_EQ(strayDelayedWork.load(), 0) << "delayed work of an earlier test ran after its world ended";
  pos::Options options;
  options.reader = row().reader;
  options.link = row().link;
  options.seed = row().time == Time::real ? 1 : seed();
  options.amountCents = 1234;
  options.quiet = true;
  const pos::PointOfSale::Gateway gateway = pos::SimulatedWorld::gatewaySettings();

  pos::SimulatedWorld world(options, false, row().time);
  ASSERT_EQ(here(), seed());
  useWhatIsKept(world);
  if (HasFatalFailure()) return;

  pos::PointOfSale app(options, gateway, [&world](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return world.runUntil(pred, limit);
  });
  app.start();
  world.attachReader();
  const auto address = world.readerAddress();
  const auto connected = app.connect(address.text, address.byDeviceId);
  ASSERT_FALSE(connected) << *connected << "\n" << consoleTail();
  const auto loggedIn = app.logIn();
  ASSERT_FALSE(loggedIn) << *loggedIn << "\n" << consoleTail();
  world.preparePayment();
  const pos::Outcome out = app.pay();
  if (!row().hangUpInTearDown && row().ending == Ending::clean) app.disconnect();
  ASSERT_EQ(out.kind, pos::Outcome::Kind::approved) << out.reason << "\n" << consoleTail();
  ASSERT_TRUE(out.receipt);
  EXPECT_EQ(out.receipt->amount, "12.34");

  // Kept things still serve this world after the reader's stacks have run in it.
  useWhatIsKept(world);

  switch (row().ending) {
    case Ending::clean:
      break;
    case Ending::readOpen:
      startReadAndWaitForTheCard(app, world, row().reader);
      break;
    case Ending::assertionMidRead:
      midRead = {&app, &world, row().reader};
      // The failure is the one expected here; what is checked is that the tests after this one do not notice.
      EXPECT_FATAL_FAILURE(failWhileTheReadIsOpen(), "the till's check fails mid-read");
      midRead = {};
      break;
    case Ending::hangUpAtTheEnd:
      app.hangUp();  // and the world ends at once, the hang-up under way
      break;
    case Ending::pendingWork: {
      const uint64_t mine = seed();
      pending.timer = platform::Timer::scheduled(kLater, true, [](platform::Timer&) {}, platform::RunLoop::main());
      kept->serial->asyncAfter(kLater, [mine] {
        if (here() != mine) strayDelayedWork.fetch_add(1);
      });
      pending.sync = std::async(std::launch::async, [] { return platform::mainQueue().sync([] {}); });
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachReaderAndLink, KeptAcrossTests, testing::Range<std::size_t>(0, std::size(kRows)),
                         [](const testing::TestParamInfo<std::size_t>& info) { return kRows[info.param].name; });

}  // namespace
