// Each stretch of the real back end is a world of its own, like a simulation: an application's test binary runs
// real-thread tests among simulated ones, each with a simulated device installed (a radio) and its own work. What
// one stretch left queued (delayed work, a serial queue's, a timer) never runs in the next one, and a wait on it
// hears `dropped` as the stretch ends, not when the real back end's queue is next used.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ble/sim/Radio.h"
#include "platform/core/Core.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

// The longest a step below may take in real time before the test calls it lost.
constexpr auto kPatience = 10s;
// Due soon after the stretch that made it has ended; the later stretch's own work is due after it, so on the same
// loop the earlier work would run first.
constexpr Duration kSoon = 20ms;
constexpr Duration kAfterIt = 60ms;

// How one stretch of the real back end ends and the next begins, as an application's test binary meets it.
enum class Boundary { aSimulation, aNewRadio };

// Where work of the earlier stretch ran in a later world.
struct Tally {
  std::atomic<int> strays{0};
  std::mutex mutex;
  std::string which;  // what ran where it must not
};

std::function<void()> onlyIn(uint64_t world, const std::shared_ptr<Tally>& tally, const char* what) {
  return [world, tally, what] {
    if (currentWorld() == world) return;
    tally->strays.fetch_add(1);
    std::lock_guard<std::mutex> lock(tally->mutex);
    tally->which += std::string(what) + " ";
  };
}

// Spins the real main loop on this (the main) thread until done() holds; false if it never does.
bool spinUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    RunLoop::main().runOnce(1ms);
  }
  return true;
}

class WorkOfARealStretch : public testing::TestWithParam<Boundary> {};

// Delayed work on the real main loop, a serial queue's delayed work, a repeating timer on the main loop and one on a
// thread the application keeps, all made in one stretch and left unrun as it ends: none runs in the next stretch,
// where the same loops run work of their own due later. (Before, all of them ran there: the real main loop and a
// kept thread's loop knew nothing of stretches, and a serial queue kept its thread from one stretch to the next.)
TEST_P(WorkOfARealStretch, NeverRunsInTheNextStretch) {
  SerialQueue queue("app.serial");
  Thread kept("app.kept");
  kept.start();
  auto tally = std::make_shared<Tally>();
  std::vector<std::shared_ptr<Timer>> timers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    sim::Radio first;
    const uint64_t world = currentWorld();
    RunLoop::main().postAfter(kSoon, onlyIn(world, tally, "main loop's delayed work"));
    mainQueue().asyncAfter(kSoon, onlyIn(world, tally, "main queue's delayed work"));
    queue.asyncAfter(kSoon, onlyIn(world, tally, "serial queue's delayed work"));
    timers.push_back(
        Timer::scheduled(kSoon, true, [f = onlyIn(world, tally, "main loop's timer")](Timer&) { f(); }));
    ASSERT_EQ(kept.runLoop().postAndWait([&] {
      timers.push_back(
          Timer::scheduled(kSoon, true, [f = onlyIn(world, tally, "kept thread's timer")](Timer&) { f(); }));
    }),
              WaitResult::done);
    // The stretch ends with nothing of it run, however slow the machine: nobody spins the main loop, and the
    // other loops are kept busy until the next stretch has begun.
    queue.async([released] { released.wait(); });
    kept.runLoop().post([released] { released.wait(); });
  }
  std::optional<sim::Radio> next;
  if (GetParam() == Boundary::aSimulation) {
    Simulation between(1);
    between.runFor(1s);
  }
  next.emplace();
  release.set_value();
  // Work of this stretch, due after the last stretch's on the same loops.
  std::atomic<int> ranHere{0};
  auto here = [&ranHere] { ranHere.fetch_add(1); };
  RunLoop::main().postAfter(kAfterIt, here);
  queue.asyncAfter(kAfterIt, here);
  kept.runLoop().postAfter(kAfterIt, here);
  ASSERT_TRUE(spinUntil([&] { return ranHere.load() == 3; })) << ranHere.load() << " of 3 ran";
  std::lock_guard<std::mutex> lock(tally->mutex);
  EXPECT_EQ(tally->strays.load(), 0) << "work of the stretch before ran in this one: " << tally->which;
  for (auto& t : timers) EXPECT_FALSE(t->isValid()) << "a timer of the stretch before is still armed";
  for (auto& t : timers) t->invalidate();
}

// Work of a stretch on a thread the process keeps, running as its stretch ends, posts itself again (a driver's poll
// of its jack does): the repost belongs to the ended stretch and never runs, nor does delayed work left on that
// thread's loop. A repost that ran on would poll in every later world and past the process's exit, where it would
// reach the main queue's destroyed object.
TEST_P(WorkOfARealStretch, APollRunningAsItsStretchEndsStopsThere) {
  Thread poller("app.poller");
  poller.start();
  auto tally = std::make_shared<Tally>();
  std::promise<void> running;
  std::promise<void> release;
  std::promise<void> reposted;
  std::optional<sim::Radio> radio;
  radio.emplace();
  const uint64_t world = currentWorld();
  poller.runLoop().postAfter(kSoon + kAfterIt, onlyIn(world, tally, "delayed work left on the thread's loop"));
  poller.runLoop().post([&, stray = onlyIn(world, tally, "the poll's repost")] {
    running.set_value();
    release.get_future().wait();
    // The poll's next round, posted once its stretch has ended.
    RunLoop::current().post(stray);
    reposted.set_value();
  });
  ASSERT_EQ(running.get_future().wait_for(kPatience), std::future_status::ready);
  radio.reset();
  if (GetParam() == Boundary::aSimulation) {
    Simulation between(1);
    between.runFor(1s);
  }
  radio.emplace();
  ASSERT_NE(currentWorld(), world);
  release.set_value();
  ASSERT_EQ(reposted.get_future().wait_for(kPatience), std::future_status::ready);
  // Queued behind the repost, and due after the delayed work: by the time it has run, so would they have.
  std::atomic<bool> ranHere{false};
  poller.runLoop().postAfter(kSoon + 2 * kAfterIt, [&ranHere] { ranHere = true; });
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ranHere.load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the thread's own work never ran";
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> lock(tally->mutex);
  EXPECT_EQ(tally->strays.load(), 0) << "work of the stretch before ran after it: " << tally->which;
}

INSTANTIATE_TEST_SUITE_P(WhicheverEndsIt, WorkOfARealStretch,
                         testing::Values(Boundary::aSimulation, Boundary::aNewRadio),
                         [](const testing::TestParamInfo<Boundary>& info) {
                           return info.param == Boundary::aSimulation ? "ASimulation" : "ANewRadio";
                         });

// Whether the OS thread `tid` of this process is asleep (waiting, not running or about to).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// An application thread's wait on the real back end (its work queued, nobody to run it) as a simulation begins: it
// hears `dropped` while that simulation runs, with nothing else using the queue. (Before, the wait on the global
// queue went on until something next used that queue; the one on the main queue until someone spun the real main
// loop, maybe never.)
struct WaitCase {
  const char* name;
  std::function<WaitResult(const std::function<void()>&)> wait;
  // Brings the wait's work to be queued and left there (the queue's threads kept busy, or none serving it); returns
  // what lets them go.
  std::function<std::function<void()>()> occupy;
};

class AWaitLeftByItsStretch : public testing::TestWithParam<WaitCase> {};

TEST_P(AWaitLeftByItsStretch, HearsDroppedAsTheNextWorldBegins) {
  const std::function<void()> release = GetParam().occupy();
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ran{false};
  std::promise<WaitResult> result;
  std::future<WaitResult> answered = result.get_future();
  std::thread app([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    result.set_value(GetParam().wait([&] { ran = true; }));
  });
  // Queued: the thread sleeps in its wait.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (tid.load() == 0 || !asleep(tid.load())) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the wait never began";
    std::this_thread::yield();
  }
  {
    Simulation next(2);
    const bool heard = answered.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(heard) << "the wait went on in the simulation";
    if (heard) {
      EXPECT_EQ(answered.get(), WaitResult::dropped);
    }
    release();
  }
  // Unstick the thread whatever happened above, so the test ends: its work runs if it is still queued.
  globalQueue().async([] {});
  ASSERT_TRUE(spinUntil([&] { return !answered.valid() || answered.wait_for(0s) == std::future_status::ready; }));
  app.join();
  EXPECT_FALSE(ran.load());
}

// Keeps the real back end's global queue's workers busy until released.
std::function<void()> occupyTheGlobalQueue() {
  constexpr int kWorkers = 4;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kWorkers; ++i) {
    globalQueue().async([open, started] {
      started->fetch_add(1);
      open.wait();
    });
  }
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (started->load() < kWorkers && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(started->load(), kWorkers);
  return [gate] { gate->set_value(); };
}

INSTANTIATE_TEST_SUITE_P(
    EachQueue, AWaitLeftByItsStretch,
    testing::Values(WaitCase{"GlobalQueue", [](const auto& fn) { return globalQueue().sync(fn); },
                             occupyTheGlobalQueue},
                    WaitCase{"MainQueue", [](const auto& fn) { return mainQueue().sync(fn); },
                             [] { return std::function<void()>([] {}); }}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
