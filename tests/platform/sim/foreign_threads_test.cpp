// Threads that are not a simulation's own (an application's workers, a driver's thread started before the
// simulation, libcurl's) posting, locking and waiting while simulations run and end one after another, as an
// application's own test suite drives them. None may touch an ended simulation's memory, see its work run in a
// later simulation, make the scheduler see a deadlock that is not one, or sleep through work posted to it.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "platform/sim/Scheduler.h"
#include "platform/sim/Simulation.h"
#include "tools/server/LocalHttpsServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

constexpr int kSimulations = 200;
// Each of these simulations starts the global queue's five threads.
constexpr int kGlobalQueueSimulations = 100;

// A foreign thread that posts again only once the clock it sees has moved: a simulation's virtual time moves on only
// while it is idle, so a thread posting again the moment its last post ran could keep it busy for ever, and its
// `runFor` from ever returning (a thread in a tight loop is endless work at one instant). Between simulations the
// clock is the real one, and moves at once.
void awaitTick(TimePoint since, const std::atomic<bool>& stop) {
  while (!stop.load() && platform::now() == since) std::this_thread::yield();
}

// Runs `post` over and over on an OS thread of its own until destroyed: once per tick of the clock it sees, or flat
// out (to flood a simulation that must end all the same).
class ForeignPoster {
 public:
  enum class Pace { oncePerTick, flatOut };
  explicit ForeignPoster(std::function<void()> post, Pace pace = Pace::oncePerTick)
      : thread_([this, post = std::move(post), pace] {
          while (!stop_.load()) {
            const TimePoint at = platform::now();
            post();
            posts_.fetch_add(1);
            if (pace == Pace::oncePerTick) awaitTick(at, stop_);
          }
        }) {}
  ~ForeignPoster() {
    stop_.store(true);
    thread_.join();
  }
  long posts() const { return posts_.load(); }
  // Waits (real time, bounded) until the thread has posted at least `n` times more (flat out, or between
  // simulations: a thread paced by a simulation's clock may have posted its one post of this tick already).
  bool postsMore(long n) const { return hasPosted(posts_.load() + n); }
  // Waits (real time, bounded) until the thread has posted `total` times since it started.
  bool hasPosted(long total) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (posts_.load() < total) {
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

// Where foreign work ran: in a simulation live while it was posted, on the real back end, or in a simulation begun
// after its post had returned (a stray).
struct Tally {
  std::atomic<long> ran{0};
  std::atomic<long> real{0};
  std::atomic<long> strays{0};
};

// The seed of the simulation begun last (set before it begins); seeds grow from one simulation to the next.
std::atomic<uint64_t> g_begun{0};

// One foreign post, judged once both ends are known: the last simulation begun when the post returned, and where its
// work ran (0: on the real back end). Work that never runs (dropped) is not judged.
class PostCheck {
 public:
  explicit PostCheck(std::shared_ptr<Tally> tally) : tally_(std::move(tally)) {}
  void posted() {
    latest_ = g_begun.load();
    settle();
  }
  void ran() {
    // A thread of the real back end may run work while a simulation is live: it is not that simulation's.
    const std::optional<uint64_t> live = Simulation::currentSeed();
    ranIn_ = !live || detail::Scheduler::self() == nullptr ? 0 : *live;
    settle();
  }

 private:
  void settle() {
    if (known_.fetch_add(1) != 1) return;
    if (ranIn_ == 0) {
      tally_->real.fetch_add(1);
    } else {
      (ranIn_ <= latest_ ? tally_->ran : tally_->strays).fetch_add(1);
    }
  }
  std::shared_ptr<Tally> tally_;
  uint64_t latest_ = 0;
  uint64_t ranIn_ = 0;
  std::atomic<int> known_{0};
};
using Work = std::function<void()>;
// Posts `work` the way one kind of foreign caller does.
using Post = std::function<void(Work)>;

// Work that notes where it runs (told apart by seed: each simulation here has its own).
Work tallied(const std::shared_ptr<PostCheck>& check) {
  return [check] { check->ran(); };
}

// Posts work that is judged by where it runs.
void postChecked(const Post& post, const std::shared_ptr<Tally>& tally) {
  auto check = std::make_shared<PostCheck>(tally);
  post(tallied(check));
  check->posted();
}

// Creates and ends `count` simulations, each with a foreign thread of its own that begins posting in it and goes on
// posting, over its end and the gap after it, into the next simulation. Each simulation runs a little
// main-queue work of its own and the foreign work that reached it. Foreign work must run only in a world live while
// it was posted (a simulation, or the real back end between two), never in a simulation begun after.
void simulationsComeAndGo(const Post& post, int count) {
  auto tally = std::make_shared<Tally>();
  const std::size_t realPending = RunLoop::main().pendingCount();
  std::unique_ptr<ForeignPoster> previous;
  for (int i = 0; i < count; ++i) {
    const uint64_t seed = 1000 + static_cast<uint64_t>(i);
    if (previous) {
      ASSERT_TRUE(previous->postsMore(2));  // one post at least made wholly between two simulations
    }
    g_begun = seed;
    Simulation sim(seed);
    const long previousPosts = previous ? previous->posts() : 0;
    auto poster = std::make_unique<ForeignPoster>([&post, tally] { postChecked(post, tally); });
    ASSERT_TRUE(poster->hasPosted(1));
    int own = 0;
    mainQueue().async([&] { ++own; });
    sim.runFor(1ms);
    ASSERT_EQ(own, 1) << "simulation " << i;
    if (previous) {
      // The last one's posts reach this one: one per tick, so the clock moves until two have.
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (previous->posts() < previousPosts + 2 && std::chrono::steady_clock::now() < until) sim.runFor(1ms);
      ASSERT_GE(previous->posts(), previousPosts + 2) << "simulation " << i;
      previous.reset();
    }
    previous = std::move(poster);  // posting on as this simulation ends
  }
  previous.reset();
  // What was posted between two simulations waits on the real back end's queues: the main queue is served here.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (RunLoop::main().pendingCount() > realPending && std::chrono::steady_clock::now() < until) {
    (void)drainMainQueue();
    std::this_thread::yield();
  }
  EXPECT_GT(tally->ran.load(), 0);
  EXPECT_EQ(tally->strays.load(), 0) << "foreign work ran in a simulation begun after it was posted";
}

struct PostCase {
  const char* name;
  Post post;
};

class ForeignPosts : public testing::TestWithParam<PostCase> {};

TEST_P(ForeignPosts, RunOnlyInAWorldLiveWhenPostedNeverInALaterSimulation) {
  const bool global = std::string(GetParam().name).find("global") != std::string::npos;
  testing::internal::CaptureStderr();
  simulationsComeAndGo(GetParam().post, global ? kGlobalQueueSimulations : kSimulations);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("could not be stopped"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, ForeignPosts,
    testing::Values(PostCase{"mainQueue", [](Work w) { mainQueue().async(std::move(w)); }},
                    PostCase{"delayed", [](Work w) { RunLoop::main().postAfter(500us, std::move(w)); }},
                    // A thread that keeps the main loop it looked up once and posts to it from then on.
                    PostCase{"keptMainLoop",
                             [](Work w) {
                               thread_local RunLoop& kept = RunLoop::main();
                               kept.post(std::move(w));
                             }},
                    PostCase{"globalQueue", [](Work w) { globalQueue().async(std::move(w)); }},
                    PostCase{"globalQueueDelayed", [](Work w) { globalQueue().asyncAfter(200us, std::move(w)); }}),
    [](const testing::TestParamInfo<PostCase>& info) { return std::string(info.param.name); });

// Foreign threads keeping the global queue fuller than its workers can drain it as the simulation ends: the workers
// are told to stop while operations are still queued, and must stop all the same, without running them. (Before,
// the end waited for ever on workers that never found the queue empty.)
TEST(ForeignThreads, ASimulationEndsWhileForeignThreadsFloodItsGlobalQueue) {
  constexpr int kRounds = 40;
  constexpr int kPosters = 3;
  for (int i = 0; i < kRounds; ++i) {
    auto sim = std::make_unique<Simulation>(7000 + static_cast<uint64_t>(i));
    auto ran = std::make_shared<std::atomic<long>>(0);
    std::vector<std::unique_ptr<ForeignPoster>> posters;
    for (int k = 0; k < kPosters; ++k) {
      // Each operation keeps its worker busy a little while, as real work does; the posters fill the queue
      // meanwhile.
      posters.push_back(std::make_unique<ForeignPoster>([ran] {
        globalQueue().async([ran] {
          const auto until = std::chrono::steady_clock::now() + 50us;
          while (std::chrono::steady_clock::now() < until) {
          }
          ran->fetch_add(1);
        });
      }, ForeignPoster::Pace::flatOut));
    }
    for (auto& p : posters) ASSERT_TRUE(p->postsMore(100));
    // The workers are at it (virtual time stands still while they are never idle).
    ASSERT_TRUE(sim->runUntil([&] { return ran->load() >= 20; }, 1s)) << "round " << i;
    sim.reset();  // under the flood
    posters.clear();
  }
}

// A driver singleton's worker: a platform thread started before any simulation, posting once per tick of the clock
// while simulations come and go. Each post goes to the world live when it is made: its work runs in every simulation in
// turn, never in one begun after the post (before, it ran in the first simulation the thread met only, and was
// dropped in every later one).
TEST(ForeignThreads, APlatformThreadStartedBeforeTheSimulationsPostsIntoEachLiveOne) {
  std::atomic<bool> stop{false};
  std::atomic<long> posts{0};
  auto tally = std::make_shared<Tally>();
  // The simulations the worker's work ran in.
  auto homes = std::make_shared<std::atomic<long>>(0);
  auto lastHome = std::make_shared<std::atomic<uint64_t>>(0);
  Thread worker("driverWorker", [&] {
    while (!stop.load()) {
      const TimePoint at = platform::now();
      postChecked(
          [homes, lastHome](Work w) {
            mainQueue().async([homes, lastHome, w = std::move(w)] {
              const std::optional<uint64_t> live = Simulation::currentSeed();
              if (live && lastHome->exchange(*live) != *live) homes->fetch_add(1);
              w();
            });
          },
          tally);
      posts.fetch_add(1);
      awaitTick(at, stop);
    }
  });
  worker.start();
  for (int i = 0; i < kSimulations; ++i) {
    const uint64_t seed = 2000 + static_cast<uint64_t>(i);
    g_begun = seed;
    Simulation sim(seed);
    const long before = posts.load();
    // Let at least one post land in this simulation (the worker posts in real time, once per tick of the clock).
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (posts.load() < before + 2 && std::chrono::steady_clock::now() < until) sim.runFor(1ms);
    ASSERT_GE(posts.load(), before + 2) << "simulation " << i;
    sim.runFor(1ms);
  }
  stop.store(true);
  worker.join();
  while (drainMainQueue() > 0) {
  }
  EXPECT_EQ(homes->load(), kSimulations) << "the worker's work did not run in every simulation";
  EXPECT_EQ(tally->strays.load(), 0) << "the worker's work ran in a simulation begun after it was posted";
}

// An application's own threads (a std::async pool) waiting for work on the main queue, the global queue and the
// main run loop while simulations come and go: a wait whose work ran (in a world live while it waited) says `done`;
// one whose work was dropped (its simulation ended) says `dropped`, at once, and its work never runs later. Between
// two simulations their waits go to the real back end. The work writes to the waiter's stack, so one that ran after
// its waiter returned shows under AddressSanitizer.
TEST(ForeignThreads, WaitsThatMeetASimulationsEndSayWhetherTheirWorkRan) {
  using Wait = std::function<WaitResult(const std::function<void()>&)>;
  const std::vector<Wait> waits = {
      [](const std::function<void()>& fn) { return mainQueue().sync(fn); },
      [](const std::function<void()>& fn) { return globalQueue().sync(fn); },
      [](const std::function<void()>& fn) { return RunLoop::main().postAndWait(fn); },
  };
  std::atomic<long> done{0}, dropped{0}, wrong{0};
  struct App {
    std::atomic<bool> stop{false};
    // Answers per thread: each must have waited in this simulation before it ends.
    std::atomic<long> waited[3] = {0, 0, 0};
    bool eachWaited(long n) const {
      return std::all_of(std::begin(waited), std::end(waited), [n](const auto& w) { return w.load() >= n; });
    }
    std::vector<std::future<void>> threads;
    bool finished() const {
      return std::all_of(threads.begin(), threads.end(),
                         [](const auto& t) { return t.wait_for(0s) == std::future_status::ready; });
    }
    ~App() {
      stop = true;
      for (auto& t : threads) t.wait();
    }
  };
  // Between two simulations: the last one's threads wait on, on the real back end, whose main queue is served here
  // until they have stopped.
  auto letGo = [](std::unique_ptr<App>& app) {
    if (!app) return true;
    app->stop = true;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!app->finished() && std::chrono::steady_clock::now() < until) {
      (void)drainMainQueue();
      std::this_thread::yield();
    }
    const bool finished = app->finished();
    if (finished) app.reset();
    return finished;
  };
  std::unique_ptr<App> previous;
  for (int i = 0; i < kGlobalQueueSimulations; ++i) {
    const uint64_t seed = 3000 + static_cast<uint64_t>(i);
    ASSERT_TRUE(letGo(previous)) << "simulation " << i - 1 << ": a wait never came back";
    Simulation sim(seed);
    auto app = std::make_unique<App>();
    for (std::size_t k = 0; k < waits.size(); ++k) {
      app->threads.push_back(std::async(std::launch::async, [&, wait = waits[k], k, a = app.get()] {
        // The world live now: a simulation's seed, or 0 for the real back end.
        auto world = [] {
          return Simulation::currentSeed().value_or(0);
        };
        TimePoint last{};
        while (!a->stop.load()) {
          // Once per tick of the clock the thread sees, as posters above.
          awaitTick(last, a->stop);
          last = platform::now();
          bool ran = false;
          uint64_t ranIn = 0;
          const uint64_t from = world();
          const WaitResult r = wait([&] {
            ran = true;
            ranIn = world();
          });
          const uint64_t to = world();
          if (r == WaitResult::done && ran && (ranIn == from || ranIn == to)) {
            done.fetch_add(1);
          } else if (r == WaitResult::dropped && !ran) {
            dropped.fetch_add(1);
          } else {
            wrong.fetch_add(1);
          }
          a->waited[k].fetch_add(1);
        }
      }));
    }
    // Run the simulation until its waiters have had some answers (their posts come in real time).
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!app->eachWaited(2) && std::chrono::steady_clock::now() < until) sim.runFor(1ms);
    ASSERT_TRUE(app->eachWaited(2)) << "simulation " << i;
    previous = std::move(app);  // waiting on as this simulation ends
  }
  ASSERT_TRUE(letGo(previous)) << "a wait never came back";
  EXPECT_EQ(wrong.load(), 0) << "a wait said done without its work having run in a world live meanwhile, or "
                                "dropped after it ran";
  EXPECT_GT(done.load(), 0);
  EXPECT_GT(dropped.load(), 0);
}

// The main loop's lock taken by a foreign poster over and over while the main thread drains the loop: the foreign
// holder must be counted before the main thread can find the lock taken, or the scheduler, seeing no thread able
// to run and nothing due, declares a deadlock. The simulation then ends under the poster.
TEST(ForeignThreads, AForeignLockHolderIsNeverTakenForADeadlock) {
  auto sim = std::make_unique<Simulation>(5);
  std::atomic<long> ran{0};
  {
    ForeignPoster poster([&] { mainQueue().async([&] { ran.fetch_add(1); }); }, ForeignPoster::Pace::flatOut);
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
  // What it posted after the end went to the real back end's main queue: served while `ran` lives.
  while (drainMainQueue() > 0) {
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

// A thread that is not the simulation's asks which simulation is live while simulations begin and end under it: it
// reads only the seed of a simulation live at some moment of its asking (never one that had ended before it asked,
// nor one begun after it had its answer), and nothing between them. (Before, such a thread could only read the seed
// through the simulation itself, which its owner may free between the read of the pointer and the read of the seed:
// AddressSanitizer caught it reading a simulation gone out of scope.)
TEST(ForeignThreads, AThreadAsksWhichSimulationIsLiveWhileTheyEnd) {
  constexpr uint64_t kFirstSeed = 4000;
  constexpr int kCount = 200;
  // Several askers, flat out: the more often one asks as a simulation ends, the surer a read of its memory shows.
  constexpr int kAskers = 3;
  // The seed of the simulation begun last (set before it begins) and of the one ended last (set once it has).
  std::atomic<uint64_t> begun{0};
  std::atomic<uint64_t> ended{0};
  std::atomic<long> stale{0};
  long asked = 0;
  {
    std::vector<std::unique_ptr<ForeignPoster>> askers;
    for (int k = 0; k < kAskers; ++k) {
      askers.push_back(std::make_unique<ForeignPoster>(
          [&] {
            const uint64_t endedBefore = ended.load();
            const std::optional<uint64_t> seed = Simulation::currentSeed();
            const uint64_t begunAfter = begun.load();
            if (seed && (*seed <= endedBefore || *seed > begunAfter)) stale.fetch_add(1);
          },
          ForeignPoster::Pace::flatOut));
    }
    auto eachAsked = [&] {
      return std::all_of(askers.begin(), askers.end(), [](const auto& a) { return a->postsMore(1); });
    };
    for (int i = 0; i < kCount; ++i) {
      const uint64_t seed = kFirstSeed + static_cast<uint64_t>(i);
      begun = seed;
      {
        Simulation sim(seed);
        EXPECT_EQ(Simulation::currentSeed(), sim.seed());
        // Ends only once the threads have asked during it.
        ASSERT_TRUE(eachAsked()) << "simulation " << i;
      }
      ended = seed;
      // And ask between two simulations too.
      ASSERT_TRUE(eachAsked()) << "after simulation " << i;
    }
    EXPECT_EQ(Simulation::currentSeed(), std::nullopt);
    for (const auto& a : askers) asked += a->posts();
  }
  EXPECT_GE(asked, 2 * kCount * kAskers);
  EXPECT_EQ(stale.load(), 0) << "the seed of a simulation not live while a thread asked";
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
