// An application whose analytics client is a singleton made on first use. As the process exits, its destructor
// hands the last report to the main queue from the client's own thread, as the client calls its delegate there,
// and joins that thread. Run by lazy_singleton_exit_test:
//   lazy_singleton_app made-before-the-first-wait | made-after-the-first-wait
// The client is made before or after another thread's first wait on the main queue; the process must exit either
// way, its last report hearing `dropped` (nobody spins the main loop once main has returned).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/core/Core.h"

namespace {

using namespace std::chrono_literals;

class AnalyticsClient {
 public:
  static AnalyticsClient& shared() {
    static AnalyticsClient client;
    return client;
  }
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;
  ~AnalyticsClient() {
    platform::WaitResult last = platform::WaitResult::done;
    std::thread reporter([&] { last = platform::mainQueue().sync([] {}); });
    reporter.join();
    std::printf("last report: %s\n", last == platform::WaitResult::dropped ? "dropped" : "done");
    std::fflush(stdout);
  }

 private:
  AnalyticsClient() = default;
};

// A thread of the application waits on the main queue, which this (main) thread spins until it is served.
void firstWaitOnTheMainQueue() {
  std::atomic<bool> served{false};
  std::thread worker([&] {
    (void)platform::mainQueue().sync([] {});
    served = true;
  });
  (void)platform::RunLoop::main().runUntil([&] { return served.load(); }, 60s);
  worker.join();
}

}  // namespace

int main(int argc, char** argv) {
  const bool before = argc == 2 && std::strcmp(argv[1], "made-before-the-first-wait") == 0;
  const bool after = argc == 2 && std::strcmp(argv[1], "made-after-the-first-wait") == 0;
  if (!before && !after) {
    std::fprintf(stderr, "usage: lazy_singleton_app made-before-the-first-wait|made-after-the-first-wait\n");
    return 64;
  }
  if (before) AnalyticsClient::shared();
  firstWaitOnTheMainQueue();
  if (after) AnalyticsClient::shared();
  return 0;
}
