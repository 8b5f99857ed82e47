// A wait on the real back end's main queue that nothing serves: the host never spins the main run loop (a test's
// main thread busy elsewhere, or the process exiting). The application hears of it, a line on the console or
// `dropped`, rather than wait for ever without a word.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/Console.h"
#include "platform/core/Core.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// Nobody spins the main loop for a while: the waiting thread says so once on the console, and its wait goes on and
// ends `done` once the loop is spun. (Before, it waited without a word.)
TEST(MainQueueUnserved, AWaitNobodyServesIsSaidOnceAndGoesOn) {
  ConsoleCapture console;
  std::atomic<bool> ran{false};
  auto waited = std::async(std::launch::async, [&] { return mainQueue().sync([&] { ran = true; }); });
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!console.contains("has waited 3 s on the main queue")) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing said of the wait";
    ASSERT_EQ(waited.wait_for(10ms), std::future_status::timeout) << "the wait ended unserved";
  }
  EXPECT_FALSE(ran.load());
  while (waited.wait_for(0s) != std::future_status::ready) RunLoop::main().runOnce(1ms);
  EXPECT_EQ(waited.get(), WaitResult::done);
  EXPECT_TRUE(ran.load());
}

// An application thread still waiting on the main queue as the process exits, joined by an exit handler of the
// application (a static object's destructor does the same): the wait hears `dropped`, so the process exits. (Before,
// the join waited for ever.)
std::thread* g_app = nullptr;
std::atomic<int> g_result{-1};

TEST(MainQueueUnservedDeathTest, AWaitStillOnTheMainQueueAsTheProcessExitsHearsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a wait that never ends fails the test rather than hang it
        std::atexit([] {
          g_app->join();
          std::fprintf(stderr, "joined: %s\n", g_result.load() == static_cast<int>(WaitResult::dropped) ? "dropped"
                                                                                                       : "done");
        });
        g_app = new std::thread([] { g_result = static_cast<int>(mainQueue().sync([] {})); });
        while (RunLoop::main().pendingCount() == 0) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "joined: dropped");
}

}  // namespace
}  // namespace platform
