// An application whose singletons wait on the main queue as the process exits, in the shape named by argv[1].
// The host dedicates a thread to the main loop and stops it before main ends, so at exit nobody spins the main
// queue: each wait made then must end, and the process must exit. Each singleton prints one line when its wait
// has ended ("NAME: done" / "NAME: dropped" / "NAME: set" / "NAME: timed out"), so the runner sees what it
// returned; "main: end" is printed as main leaves.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/ConditionVariable.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"
#include "platform/core/Time.h"

namespace {

using platform::WaitResult;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* named(WaitResult result) { return result == WaitResult::done ? "done" : "dropped"; }

// How a singleton's destructor waits on the main queue.
enum class Wait { sync, asyncThenCondition, postAndWait, joinThreadThatSyncs };

WaitResult waitOnMainQueue(Wait how) {
  switch (how) {
    case Wait::sync:
      return platform::mainQueue().sync([] {});
    case Wait::postAndWait:
      return platform::RunLoop::main().postAndWait([] {});
    case Wait::asyncThenCondition:
    case Wait::joinThreadThatSyncs:
      break;
  }
  return WaitResult::dropped;
}

class Singleton {
 public:
  Singleton(std::string name, Wait how) : name_(std::move(name)), how_(how) {}
  ~Singleton() {
    switch (how_) {
      case Wait::sync:
      case Wait::postAndWait:
        say(name_ + ": " + named(waitOnMainQueue(how_)));
        break;
      case Wait::asyncThenCondition: {
        // A flush that hands its last words to the main queue and waits, bounded, for them to be written.
        auto mutex = std::make_shared<platform::Mutex>();
        auto cond = std::make_shared<platform::ConditionVariable>();
        auto set = std::make_shared<bool>(false);
        platform::mainQueue().async([mutex, cond, set] {
          std::lock_guard<platform::Mutex> guard(*mutex);
          *set = true;
          cond->notifyAll();
        });
        std::unique_lock<platform::Mutex> lock(*mutex);
        const bool wasSet = cond->waitFor(lock, std::chrono::seconds(2), [&] { return *set; });
        say(name_ + ": " + (wasSet ? "set" : "timed out"));
        break;
      }
      case Wait::joinThreadThatSyncs: {
        std::string result = "none";
        platform::Thread flusher("flusher", [&result] { result = named(platform::mainQueue().sync([] {})); });
        flusher.start();
        flusher.join();
        say(name_ + ": " + result);
        break;
      }
    }
  }
  void touch() {}

 private:
  std::string name_;
  Wait how_;
};

// Function-local statics, made when first asked for.
Singleton& logger() {
  static Singleton instance("logger", Wait::sync);
  return instance;
}
Singleton& analytics() {
  static Singleton instance("analytics", Wait::postAndWait);
  return instance;
}
Singleton& crashReporter() {
  static Singleton instance("crashReporter", Wait::sync);
  return instance;
}
Singleton& flushOnAsync() {
  static Singleton instance("flushOnAsync", Wait::asyncThenCondition);
  return instance;
}
Singleton& flushOnThread() {
  static Singleton instance("flushOnThread", Wait::joinThreadThatSyncs);
  return instance;
}

// The host: a thread of its own spins the main loop while `body` runs, and is stopped and joined after it.
void withDedicatedMainLoop(const std::function<void()>& body) {
  platform::Thread host("mainLoopHost", [] { platform::runMainLoop(); });
  host.start();
  body();
  // Posted, so the stop cannot come before the host's loop has begun.
  platform::mainQueue().async([] { platform::stopMainLoop(); });
  host.join();
}

// Some thread's first wait on the main queue (the host spins it, so it is served).
void firstWait() { say(std::string("first wait: ") + named(platform::mainQueue().sync([] {}))); }

void madeOnAnotherThread(Singleton& (*make)()) {
  platform::Thread maker("maker", [make] { make().touch(); });
  maker.start();
  maker.join();
}

// As withDedicatedMainLoop, but once stopped the host stays parked, as a blocked UI thread does: no later thread
// is given its identity, and nobody spins the main queue again.
void withParkedMainLoopHost(const std::function<void()>& body) {
  // Kept for the process's life (the host never ends), reachable so that no leak check counts them.
  static auto* const stopped = new std::promise<void>;
  static auto* const host = new platform::Thread("mainLoopHost", [] {
    platform::runMainLoop();
    stopped->set_value();
    std::promise<void>().get_future().wait();
  });
  host->start();
  body();
  platform::mainQueue().async([] { platform::stopMainLoop(); });
  stopped->get_future().wait();
}

// exit() on a thread other than the initial one: the process must still end. The initial thread waits for it to
// do so (the exit never returns, so the join does not either).
void exitOnAPlainThread() {
  say("main: end");
  std::thread exiter([] { std::exit(0); });
  exiter.join();
}

void exitOnAPlatformThread() {
  say("main: end");
  platform::Thread exiter("exiter", [] { std::exit(0); });
  exiter.start();
  exiter.join();
}

// Spins the main loop on a thread of its own, which exits in a main-queue turn once the first wait and the
// singletons of `make` are done; the initial thread waits for the process to end.
void exitInAMainQueueTurnOnTheHost(void (*make)()) {
  platform::Thread host("mainLoopHost", [] { platform::runMainLoop(); });
  host.start();
  firstWait();
  make();
  say("main: end");
  platform::mainQueue().async([] { std::exit(0); });
  host.join();
}

// The initial thread spins the main loop; a worker makes the first wait and the singletons, then asks for the exit
// in a main-queue turn.
void exitInAMainQueueTurnOnTheInitialThread(void (*make)()) {
  std::thread worker([make] {
    firstWait();
    make();
    say("main: end");
    platform::mainQueue().async([] { std::exit(0); });
  });
  worker.detach();
  platform::runMainLoop();
}

void makeLoggerAndFlushOnThread() {
  logger().touch();
  flushOnThread().touch();
}

int run(const std::string& row) {
  if (row == "exit_on_plain_thread_after_wait") {
    withParkedMainLoopHost([] {
      firstWait();
      logger().touch();
    });
    exitOnAPlainThread();
  } else if (row == "exit_on_plain_thread_before_wait") {
    logger().touch();
    withParkedMainLoopHost(firstWait);
    exitOnAPlainThread();
  } else if (row == "exit_on_plain_thread_made_there_after_its_wait") {
    withParkedMainLoopHost([] {
      std::thread waiter([] {
        firstWait();
        analytics().touch();
      });
      waiter.join();
    });
    exitOnAPlainThread();
  } else if (row == "exit_on_platform_thread_after_wait") {
    withParkedMainLoopHost([] {
      firstWait();
      logger().touch();
    });
    exitOnAPlatformThread();
  } else if (row == "exit_in_main_queue_turn_on_host_after_wait") {
    exitInAMainQueueTurnOnTheHost(makeLoggerAndFlushOnThread);
  } else if (row == "exit_in_main_queue_turn_on_initial_thread_after_wait") {
    exitInAMainQueueTurnOnTheInitialThread(makeLoggerAndFlushOnThread);
  } else if (row == "main_returns_as_plain_thread_exits_after_wait") {
    withParkedMainLoopHost([] {
      firstWait();
      logger().touch();
    });
    // Both end the process at once: whichever runs the destructors, the waits in them must end. Either may end
    // the process while the other still prints, so this row says its last line first.
    say("main: end");
    std::thread exiter([] { std::exit(0); });
    exiter.detach();
    return 0;
  } else if (row == "after_wait_sync") {
    withDedicatedMainLoop([] {
      firstWait();
      logger().touch();
    });
  } else if (row == "before_wait_sync") {
    logger().touch();
    withDedicatedMainLoop(firstWait);
  } else if (row == "after_wait_post_and_wait") {
    withDedicatedMainLoop([] {
      firstWait();
      analytics().touch();
    });
  } else if (row == "after_wait_async_then_condition") {
    withDedicatedMainLoop([] {
      firstWait();
      flushOnAsync().touch();
    });
  } else if (row == "after_wait_join_thread_that_syncs") {
    withDedicatedMainLoop([] {
      firstWait();
      flushOnThread().touch();
    });
  } else if (row == "made_on_another_thread") {
    withDedicatedMainLoop([] {
      firstWait();
      madeOnAnotherThread(logger);
    });
  } else if (row == "first_wait_on_another_thread") {
    withDedicatedMainLoop([] {
      platform::Thread waiter("waiter", firstWait);
      waiter.start();
      waiter.join();
      logger().touch();
    });
  } else if (row == "made_in_main_queue_callback") {
    withDedicatedMainLoop([] {
      firstWait();
      const WaitResult made = platform::mainQueue().sync([] { logger().touch(); });
      say(std::string("made in callback: ") + named(made));
    });
  } else if (row == "several_before_and_after") {
    crashReporter().touch();
    withDedicatedMainLoop([] {
      firstWait();
      logger().touch();
      madeOnAnotherThread(analytics);
      flushOnThread().touch();
    });
  } else if (row == "std_exit_from_main") {
    withDedicatedMainLoop([] {
      firstWait();
      logger().touch();
    });
    say("main: end");
    std::exit(0);
  } else if (row == "exit_while_another_thread_waits") {
    withDedicatedMainLoop([] {
      firstWait();
      logger().touch();
    });
    // Nobody spins the main queue any more: this thread's wait is still blocked when main returns.
    platform::detach([] { say(std::string("blocked wait: ") + named(platform::mainQueue().sync([] {}))); },
                     "blockedWaiter");
  } else if (row == "never_waited") {
    logger().touch();
    analytics().touch();
  } else if (row == "never_waited_main_loop_spun") {
    withDedicatedMainLoop([] { logger().touch(); });
  } else if (row == "main_thread_spins_main_loop") {
    // The main thread is the host's: it spins the main loop until a worker, after its first wait, stops it.
    platform::Thread worker("worker", [] {
      firstWait();
      logger().touch();
      platform::stopMainLoop();
    });
    worker.start();
    platform::runMainLoop();
    worker.join();
  } else {
    std::fprintf(stderr, "unknown row: %s\n", row.c_str());
    return 64;
  }
  say("main: end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROW\n", argv[0]);
    return 64;
  }
  return run(argv[1]);
}
