// What an application's test binary keeps from one test to the next, while each test runs a simulation of its own
// and a real-thread test runs among them: its own thread, an operation queue and a serial queue made once. Each use
// goes to the world live at that moment (the simulation running, else the real back end), whichever world the thing
// was made in or first used in; work left unrun when its simulation ends runs nowhere else.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

// Worlds in a row, as a test binary meets them: the real back end (0) or a simulation with this seed.
constexpr uint64_t kReal = 0;
const std::vector<uint64_t> kWorlds = {kReal, 11, 12, kReal, 13, 14, kReal};
// The longest any step below may take in real time; a lost post would otherwise leave the test waiting for good.
constexpr auto kPatience = 20s;
// Far beyond every simulation's end: work due then is left unrun when its simulation ends.
constexpr Duration kLater = std::chrono::hours(1);

// The world the calling code runs in.
uint64_t here() {
  return Simulation::currentSeed().value_or(kReal);
}

// One world of the row: a simulation for a seed, nothing for the real back end. `spin` lets the world run a little
// (the main queue served on this, the main thread) while the test waits for something done in real time.
class World {
 public:
  explicit World(uint64_t seed) {
    if (seed != kReal) sim_.emplace(seed);
  }
  void spin() {
    if (sim_) {
      sim_->runFor(1ms);
    } else {
      (void)drainMainQueue();
      std::this_thread::yield();
    }
  }
  // Spins until done() holds; false if it never does.
  bool spinUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      spin();
    }
    return true;
  }

 private:
  std::optional<Simulation> sim_;
};

// An application's own thread (a std::thread, no platform thread), kept across every world of a test: runs the
// errands it is handed, one at a time.
class AppThread {
 public:
  AppThread() : thread_([this] { serve(); }) {}
  ~AppThread() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::future<void> run(std::function<void()> errand) {
    std::packaged_task<void()> task(std::move(errand));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lk(m_);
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
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return stop_ || !errands_.empty(); });
        if (errands_.empty()) return;
        task = std::move(errands_.front());
        errands_.pop_front();
      }
      task();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> errands_;
  bool stop_ = false;
  std::thread thread_;
};

// Where each piece of work ran, against where it was posted.
struct Tally {
  std::atomic<int> ranHere{0};
  std::atomic<int> strays{0};  // ran in another world than the one live when posted, or ran when it must not
};

std::function<void()> expectedIn(uint64_t world, const std::shared_ptr<Tally>& tally) {
  return [world, tally] { (here() == world ? tally->ranHere : tally->strays).fetch_add(1); };
}

std::function<void()> never(const std::shared_ptr<Tally>& tally) {
  return [tally] { tally->strays.fetch_add(1); };
}

// An application thread started before any simulation posts in every world in turn, each way an application
// posts: its work runs in the world live when it posted, a wait on the main queue comes back `done`, and work left
// unrun at a simulation's end runs in no later world. (Before, the thread was bound to the first simulation it met:
// from the next world on, every post was dropped and every wait said `dropped`.)
TEST(KeptAcrossSimulations, AnApplicationThreadPostsIntoTheWorldLiveWhenItPosts) {
  AppThread app;
  auto tally = std::make_shared<Tally>();
  constexpr int kPostsPerWorld = 5;
  int expected = 0;
  for (std::size_t i = 0; i < kWorlds.size(); ++i) {
    const uint64_t seed = kWorlds[i];
    World world(seed);
    std::atomic<WaitResult> waited{WaitResult::dropped};
    std::future<void> posted = app.run([&, seed] {
      mainQueue().async(expectedIn(seed, tally));
      RunLoop::main().postAfter(2ms, expectedIn(seed, tally));
      globalQueue().async(expectedIn(seed, tally));
      globalQueue().asyncAfter(2ms, expectedIn(seed, tally));
      if (seed != kReal) {
        RunLoop::main().postAfter(kLater, never(tally));
        globalQueue().asyncAfter(kLater, never(tally));
        mainQueue().asyncAfter(kLater, never(tally));
      }
      waited.store(mainQueue().sync(expectedIn(seed, tally)));
    });
    expected += kPostsPerWorld;
    ASSERT_TRUE(world.spinUntil([&] {
      return posted.wait_for(0s) == std::future_status::ready && tally->ranHere.load() == expected;
    })) << "world " << i << ": " << tally->ranHere.load() << " of " << expected << " ran";
    EXPECT_EQ(waited.load(), WaitResult::done) << "world " << i;
    EXPECT_EQ(tally->strays.load(), 0) << "world " << i;
  }
  // The real back end's queues hold nothing from the simulations.
  World real(kReal);
  for (int i = 0; i < 10; ++i) real.spin();
  EXPECT_EQ(tally->strays.load(), 0);
}

// Made before any simulation, or in the first one: the queue an application keeps.
enum class Made { beforeAnySimulation, inTheFirstSimulation };

std::string nameOf(Made made) {
  return made == Made::beforeAnySimulation ? "MadeBeforeAnySimulation" : "MadeInTheFirstSimulation";
}

class KeptQueue : public testing::TestWithParam<Made> {
 protected:
  // The worlds the queue is used in (the first one made where the case says).
  std::vector<uint64_t> worlds() const {
    if (GetParam() == Made::beforeAnySimulation) return kWorlds;
    return {11, 12, kReal, 13, kReal, 14};
  }
};

// An operation queue used in world after world: in each, its operations run there and a wait for them returns.
// An operation still queued when its simulation ends (behind one that blocks the queue's only worker) never runs
// later. (Before, the queue kept the workers of the world it first served: the next simulation's wait saw nothing
// able to run and aborted as a deadlock, and a queued operation ran in a later world.)
TEST_P(KeptQueue, AnOperationQueueRunsEachOperationInTheWorldItWasAddedIn) {
  std::unique_ptr<OperationQueue> queue;
  auto tally = std::make_shared<Tally>();
  int expected = 0;
  const std::vector<uint64_t> row = worlds();
  for (std::size_t i = 0; i < row.size(); ++i) {
    const uint64_t seed = row[i];
    World world(seed);
    if (!queue) {
      queue = std::make_unique<OperationQueue>("app");
      queue->setMaxConcurrentOperationCount(1);
    }
    for (int k = 0; k < 3; ++k) queue->addOperation(expectedIn(seed, tally));
    expected += 3;
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(tally->ranHere.load(), expected) << "world " << i;
    EXPECT_EQ(queue->operationCount(), 0u) << "world " << i;
    if (seed != kReal) {
      // The only worker sleeps through the end; the operation behind it is left queued.
      std::atomic<bool> blocking{false};
      queue->addOperation([&blocking] {
        blocking = true;
        sleepFor(kLater);
      });
      queue->addOperation(never(tally));
      ASSERT_TRUE(world.spinUntil([&] { return blocking.load(); })) << "world " << i;
    }
    EXPECT_EQ(tally->strays.load(), 0) << "world " << i;
  }
  EXPECT_EQ(tally->strays.load(), 0);
}

// A queue of the process's own (the real back end's global queue) serves the real back end only. Work that reaches it
// once a simulation has begun (due on a timer thread of the real back end, or posted by a thread that saw no
// simulation a moment before) is dropped, and none of its workers becomes a thread of the simulation; on the real
// back end again it serves as before. (Before, such work stepped the queue into the simulation: a thread of the real
// back end started the simulation's worker, and the real worker let go was never joined.)
TEST(KeptAcrossSimulations, AQueueOfTheRealBackEndTakesNothingFromASimulation) {
  OperationQueue queue("process", OperationQueue::Serves::realBackEndOnly);
  auto tally = std::make_shared<Tally>();
  int expected = 0;
  for (const uint64_t seed : kWorlds) {
    World world(seed);
    if (seed == kReal) {
      queue.addOperation(expectedIn(kReal, tally));
      ++expected;
      queue.waitUntilAllOperationsAreFinished();
      EXPECT_EQ(tally->ranHere.load(), expected) << "world " << seed;
    } else {
      queue.addOperation(never(tally));
      std::thread([&] { queue.addOperation(never(tally)); }).join();
      EXPECT_EQ(queue.operationCount(), 0u) << "world " << seed;
      queue.waitUntilAllOperationsAreFinished();
      world.spin();
    }
    EXPECT_EQ(tally->strays.load(), 0) << "world " << seed;
  }
}

// A serial queue used in world after world: async and sync work runs there, in order, and sync says `done`; work
// still queued when its simulation ends runs in no later world. (Before, its thread was of the world it was made
// in: once that simulation had ended, every post was dropped without a word and every sync said `dropped`.)
TEST_P(KeptQueue, ASerialQueueServesEachWorldOnAThreadOfThatWorld) {
  std::unique_ptr<SerialQueue> queue;
  auto tally = std::make_shared<Tally>();
  const std::vector<uint64_t> row = worlds();
  int expected = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const uint64_t seed = row[i];
    World world(seed);
    if (!queue) queue = std::make_unique<SerialQueue>("app");
    queue->async(expectedIn(seed, tally));
    queue->asyncAfter(2ms, expectedIn(seed, tally));
    std::vector<int> order;
    queue->async([&order] { order.push_back(1); });
    EXPECT_EQ(queue->sync([&order, seed, tally] {
      order.push_back(2);
      expectedIn(seed, tally)();
    }),
              WaitResult::done)
        << "world " << i;
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "world " << i;
    expected += 3;
    ASSERT_TRUE(world.spinUntil([&] { return tally->ranHere.load() == expected; })) << "world " << i;
    if (seed != kReal) queue->asyncAfter(kLater, never(tally));
    EXPECT_EQ(tally->strays.load(), 0) << "world " << i;
  }
  EXPECT_EQ(tally->strays.load(), 0);
}

// Whether the OS thread `tid` of this process is asleep (waiting, not running or about to).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// An operation queue's only worker, of the real back end, busy as a simulation begins, with an operation queued
// behind it: once done it takes nothing more, as what was queued belongs to the world that has gone, and it sleeps.
// The simulation's first use of the queue then finds it empty. (A worker that looked only for queued work would run
// it inside the simulation.)
TEST(KeptAcrossSimulations, AWorkerBusyAsItsWorldEndsTakesNothingQueuedThere) {
  OperationQueue queue("app");
  queue.setMaxConcurrentOperationCount(1);
  auto tally = std::make_shared<Tally>();
  std::atomic<pid_t> worker{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> done{false};
  queue.addOperation([&, released] {
    worker = static_cast<pid_t>(syscall(SYS_gettid));
    released.wait();
    done = true;
  });
  queue.addOperation(never(tally));
  World real(kReal);
  ASSERT_TRUE(real.spinUntil([&] { return worker.load() != 0; }));
  {
    World simulated(21);
    release.set_value();
    // Done with the busy one and asleep again: it had its chance to take the queued one.
    ASSERT_TRUE(simulated.spinUntil([&] { return done.load() && asleep(worker.load()); }));
    EXPECT_EQ(tally->strays.load(), 0) << "the worker took work of the world that had gone";
    EXPECT_EQ(queue.operationCount(), 0u);
    queue.addOperation(expectedIn(21, tally));
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(tally->ranHere.load(), 1);
  }
  EXPECT_EQ(tally->strays.load(), 0);
}

// The process's memory mappings (a thread's stack is one, kept until the thread is joined) and its threads.
std::size_t mappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A serial queue kept across many worlds, the real back end and simulations in turn: each world's thread is joined
// once a later one has replaced it, so the process's mappings and threads stay flat. (Before, every thread it
// replaced was kept, unjoined, until the queue went: each held its stack, a mapping or two more per world.)
TEST(KeptAcrossSimulations, ASerialQueueKeptAcrossManyWorldsJoinsTheThreadsItReplaced) {
  constexpr int kWarmUp = 20;
  constexpr int kWorldsInARow = 200;
  // Far fewer than the 100 threads the real worlds below replace.
  constexpr std::size_t kMappingMargin = 24;
  constexpr std::size_t kThreadMargin = 2;
  SerialQueue queue("app");
  auto worlds = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const uint64_t seed = i % 2 == 0 ? kReal : 100 + static_cast<uint64_t>(i);
      World world(seed);
      std::atomic<uint64_t> ranIn{UINT64_MAX};
      ASSERT_EQ(queue.sync([&] { ranIn = here(); }), WaitResult::done) << "world " << i;
      ASSERT_EQ(ranIn.load(), seed) << "world " << i;
    }
  };
  worlds(0, kWarmUp);
  const std::size_t mappings = mappingCount();
  const std::size_t threads = threadCount();
  worlds(kWarmUp, kWorldsInARow);
  EXPECT_LE(mappingCount(), mappings + kMappingMargin);
  EXPECT_LE(threadCount(), threads + kThreadMargin);
}

INSTANTIATE_TEST_SUITE_P(EitherWay, KeptQueue,
                         testing::Values(Made::beforeAnySimulation, Made::inTheFirstSimulation),
                         [](const testing::TestParamInfo<Made>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace platform
