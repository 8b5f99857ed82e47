// Threads that are not a simulation's own (an application's workers, a driver's thread started before the
// simulation, libcurl's) posting, locking and waiting while simulations run and end one after another, as an
// application's own test suite drives them. None may touch an ended simulation's memory, see its work run in a
// later simulation, make the scheduler see a deadlock that is not one, or sleep through work posted to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/http/Http.h"
#include "platform/sim/Simulation.h"
#include "tools/server/LocalHttpsServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

constexpr int kSimulations = 200;
// Each of these simulations starts the global queue's five threads.
constexpr int kGlobalQueueSimulations = 100;

// Runs `post` over and over on an OS thread of its own until destroyed.
class ForeignPoster {
 public:
  explicit ForeignPoster(std::function<void()> post)
      : thread_([this, post = std::move(post)] {
          while (!stop_.load()) {
            post();
            posts_.fetch_add(1);
          }
        }) {}
  ~ForeignPoster() {
    stop_.store(true);
    thread_.join();
  }
  // Waits (real time, bounded) until the thread has posted at least `n` times more.
  bool postsMore(long n) const {
    const long target = posts_.load() + n;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (posts_.load() < target) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> posts_{0};
  std::thread thread_;
};

// Creates and ends `count` simulations while `post` runs over and over on a foreign thread; each simulation runs a
// little main-queue work of its own and some of the poster's.
void simulationsComeAndGo(const std::function<void()>& post, int count) {
  ForeignPoster poster([&] { post(); });
  for (int i = 0; i < count; ++i) {
    Simulation sim(static_cast<uint64_t>(i));
    int own = 0;
    mainQueue().async([&] { ++own; });
    if (i % 8 == 0) {
      ASSERT_TRUE(poster.postsMore(1));  // the end often meets a post under way
    }
    sim.runFor(1ms);
    ASSERT_EQ(own, 1) << "simulation " << i;
  }
}

TEST(ForeignThreads, PostsToTheMainQueueWhileSimulationsComeAndGo) {
  // Captures nothing that dies with a simulation: the work only counts itself.
  auto ran = std::make_shared<std::atomic<long>>(0);
  simulationsComeAndGo([ran] { mainQueue().async([ran] { ran->fetch_add(1); }); }, kSimulations);
}

TEST(ForeignThreads, DelayedPostsWhileSimulationsComeAndGo) {
  simulationsComeAndGo([] { RunLoop::main().postAfter(500us, [] {}); }, kSimulations);
}

TEST(ForeignThreads, GlobalQueueWorkWhileSimulationsComeAndGo) {
  testing::internal::CaptureStderr();
  simulationsComeAndGo([] { globalQueue().async([] {}); }, kGlobalQueueSimulations);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("could not be stopped"), std::string::npos) << errors;
}

// A driver singleton's worker: a platform thread started before any simulation, posting every 100 µs through every
// simulation that comes and goes.
TEST(ForeignThreads, APlatformThreadStartedBeforeTheSimulationsPostsThroughThemAll) {
  std::atomic<bool> stop{false};
  std::atomic<long> posts{0};
  Thread worker("driverWorker", [&] {
    while (!stop.load()) {
      mainQueue().async([] {});
      posts.fetch_add(1);
      std::this_thread::sleep_for(100us);
    }
  });
  worker.start();
  for (int i = 0; i < kSimulations; ++i) {
    Simulation sim(static_cast<uint64_t>(i));
    const long before = posts.load();
    // Let at least one post land in this simulation (the poster runs in real time).
    while (posts.load() == before) std::this_thread::yield();
    sim.runFor(1ms);
  }
  stop.store(true);
  worker.join();
}

// The main loop's lock taken by a foreign poster over and over while the main thread drains the loop: the foreign
// holder must be counted before the main thread can find the lock taken, or the scheduler, seeing no thread able
// to run and nothing due, declares a deadlock. The simulation then ends under the poster.
TEST(ForeignThreads, AForeignLockHolderIsNeverTakenForADeadlock) {
  auto sim = std::make_unique<Simulation>(5);
  std::atomic<long> ran{0};
  {
    ForeignPoster poster([&] { mainQueue().async([&] { ran.fetch_add(1); }); });
    // Each drain takes the loop's lock while the poster takes it over and over; also post from the main thread.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(poster.postsMore(10000));
      for (int j = 0; j < 10000; ++j) {
        mainQueue().async([] {});
        drainMainQueue();
      }
    }
    EXPECT_GT(ran.load(), 0);
    sim.reset();  // ends under the poster
  }
}

// A thread started before the simulation, asleep in its own run loop: work the simulation's main thread posts to it
// must wake it, at once and every time.
TEST(ForeignThreads, AThreadAsleepInItsRunLoopWakesForWorkPostedFromTheSimulation) {
  Thread worker("appWorker");
  worker.start();
  // Asleep before the simulation begins: a round trip shows its loop is running, and it then goes back to sleep.
  {
    std::promise<void> idle;
    worker.runLoop().post([&] { idle.set_value(); });
    ASSERT_EQ(idle.get_future().wait_for(10s), std::future_status::ready);
  }
  Simulation sim(6);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    auto done = ran.get_future();
    worker.runLoop().post([&] { ran.set_value(); });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "post " << i << " not run";
  }
}

// A request made under one simulation and answered after it ended: its completion belongs to no later simulation.
TEST(ForeignThreads, ARequestAnsweredAfterItsSimulationEndedCompletesInNoOther) {
  testsupport::LocalHttpsServer server{{"api.gateway.test"}};
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> asked{0};
  server.on("GET", "/slow", [&](const testsupport::RecordedRequest&) {
    asked.fetch_add(1);
    answered.wait_for(20s);
    return testsupport::ScriptedReply::json(200, R"({"ok":true})");
  });
  server.start();
  server.configureHttpClient();
  ConsoleCapture console;
  std::atomic<int> completions{0};
  {
    Simulation first(7);
    (void)http::send(http::Request{.url = "https://api.gateway.test/slow", .httpMethod = "GET"},
                     [&](auto, auto, auto) { completions.fetch_add(1); });
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));
  }
  Simulation second(8);
  answer.set_value();
  // The answer arrives in real time: wait until its completion is either dropped (and said) or queued here.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!console.contains("has ended") && RunLoop::main().pendingCount() == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  second.runFor(1s);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_TRUE(console.contains("has ended: work posted to it from another thread is dropped"));
  http::resetTransportSettings();
  server.stop();
}

}  // namespace
}  // namespace platform
