// A point-of-sale process as an application writes it, ending in one of several ways, for exit_review_test: its
// lazily made singletons (a logger, an analytics client, a crash reporter) wait on the main queue from their
// destructors, and a card read or a status call may still be open as it ends. Each singleton says on standard output
// how its last wait came back; the test judges the exit status and those lines.
//
//   exit_review_app SHAPE[@host]      (the shapes: run() below)
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "examples/card_payment/Options.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/Core.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace {

using namespace std::chrono_literals;

// Unbuffered: a line written during exit is never lost in a stdio buffer already flushed.
void say(const std::string& line) {
  const std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

const char* nameOf(platform::WaitResult result) {
  return result == platform::WaitResult::done ? "done" : "dropped";
}

// A singleton that hands its last words to the main queue as it is destroyed, as a logger flushing on the main
// thread does. `viaRunLoop` waits through the main run loop rather than the main queue.
struct MainQueueFlusher {
  const char* name;
  bool viaRunLoop = false;
  ~MainQueueFlusher() {
    const platform::WaitResult result = viaRunLoop ? platform::RunLoop::main().postAndWait([] {})
                                                   : platform::mainQueue().sync([] {});
    say(std::string(name) + " flushed: " + nameOf(result));
  }
};

MainQueueFlusher& logger() {
  static MainQueueFlusher instance{"logger"};
  return instance;
}
MainQueueFlusher& analytics() {
  static MainQueueFlusher instance{"analytics"};
  return instance;
}
MainQueueFlusher& crashReporter() {
  static MainQueueFlusher instance{"crash reporter", true};
  return instance;
}

// Who serves the main queue: the initial thread (the host's main loop runs there), or a thread the application
// dedicates to it, stopped and joined before the process ends ("SHAPE@host").
bool dedicatedHost = false;

// The application's first wait on the main queue, from a thread other than the one serving it; `onTurn` runs in a
// later main-queue turn, after which the main loop stops.
void firstWaitWhileServed(std::function<void()> onTurn = {}) {
  auto waitThenStop = [onTurn] {
    say(std::string("first wait: ") + nameOf(platform::mainQueue().sync([] {})));
    platform::mainQueue().async([onTurn] {
      if (onTurn) onTurn();
      platform::stopMainLoop();
    });
  };
  if (dedicatedHost) {
    std::thread host([] { platform::runMainLoop(); });
    waitThenStop();
    host.join();
    return;
  }
  // Detached, its end awaited by a promise: a shape that exits inside the turn leaves the worker finished but never
  // joined, which ThreadSanitizer reports as a leaked thread.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread([waitThenStop, done = std::move(done)]() mutable {
    waitThenStop();
    done.set_value();
  }).detach();
  platform::runMainLoop();
  finished.wait();
}

// A till on real threads with its reader connected, as the example's main sets one up.
struct Till {
  explicit Till(pos::Reader reader) : options(makeOptions(reader)), world(options, false, pos::SimulatedWorld::Time::real),
        app(options, pos::SimulatedWorld::gatewaySettings(),
            [this](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
              return world.runUntil(pred, limit);
            }) {
    app.start();
    world.attachReader();
    const auto address = world.readerAddress();
    if (auto why = app.connect(address.text, address.byDeviceId)) {
      say("connect failed: " + *why);
      std::exit(3);
    }
    say("connected");
  }
  static pos::Options makeOptions(pos::Reader reader) {
    pos::Options options;
    options.reader = reader;
    options.link = pos::Link::ble;
    options.quiet = true;
    return options;
  }
  // Starts a read and spins the main queue until the reader waits for the card.
  void readUntilTheCardWait() {
    world.preparePayment();
    const std::size_t before = app.calls().size();
    VarneloMaster::sharedInstance().doReadCard(
        12.34, 0, 0, "USD", "", VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
        options.reader == pos::Reader::corvane ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                               : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
    const bool waiting = world.runUntil(
        [&] {
          for (std::size_t i = before; i < app.calls().size(); ++i)
            if (app.calls()[i] == "didReceiveReaderModeUpdate") return true;
          return false;
        },
        30s);
    say(waiting ? "read waits for the card" : "read never waited");
    if (!waiting) std::exit(3);
  }
  pos::Options options;
  pos::SimulatedWorld world;
  pos::PointOfSale app;
};

int readInFlight(pos::Reader reader, bool keepTheTill) {
  logger();
  if (keepTheTill) {
    // The till lives in a global the process never frees, as many applications' do.
    static Till* const till = new Till(reader);
    till->readUntilTheCardWait();
  } else {
    Till till(reader);
    till.readUntilTheCardWait();
  }
  analytics();
  return 0;
}

int statusCallInFlight() {
  Till till(pos::Reader::halvek);
  analytics();
  VarneloRDRMgr::sharedInstance().getDeviceData();
  VarneloRDRMgr::sharedInstance().isReaderConnected();
  logger();
  return 0;
}

int run(const std::string& shape) {
  if (shape == "before") {  // made before the first wait on the main queue
    logger();
    firstWaitWhileServed();
    return 0;
  }
  if (shape == "after") {  // made after it
    firstWaitWhileServed();
    logger();
    return 0;
  }
  if (shape == "several") {  // one before, two after, one waiting through the main run loop
    analytics();
    firstWaitWhileServed();
    logger();
    crashReporter();
    return 0;
  }
  if (shape == "fromMainTurn") {  // first made in a main-queue turn after the first wait
    firstWaitWhileServed([] { logger(); });
    return 0;
  }
  if (shape == "fromPlainThread") {  // first made on a thread of the application's own
    firstWaitWhileServed();
    std::thread([] { logger(); }).join();
    return 0;
  }
  if (shape == "fromPlatformThread") {
    firstWaitWhileServed();
    platform::Thread worker("app.worker", [] { analytics(); });
    worker.start();
    worker.join();
    return 0;
  }
  if (shape == "noWaitBeforeExit") {  // the only waits on the main queue are the destructors'
    logger();
    analytics();
    return 0;
  }
  if (shape == "exitOnInitialThread") {
    firstWaitWhileServed();
    logger();
    std::exit(0);
  }
  if (shape == "exitFromMainTurn") {  // exit() in a turn the main loop is running
    firstWaitWhileServed([] {
      logger();
      std::exit(0);
    });
    return 4;  // never reached
  }
  if (shape == "exitFromOtherThread" && dedicatedHost) {  // nobody serves the main queue any more
    // The worker is started while the host still runs, so it is a thread of its own, never taken for the host.
    std::promise<void> hostGone;
    std::thread worker([gone = hostGone.get_future()]() mutable {
      gone.wait();
      logger();
      std::exit(0);
    });
    firstWaitWhileServed();
    hostGone.set_value();
    worker.join();  // the process ends on the worker's exit
    return 4;       // never reached
  }
  if (shape == "exitFromOtherThread") {  // the initial thread still serving the main queue
    std::thread worker([] {
      (void)platform::mainQueue().sync([] {});
      logger();
      std::exit(0);
    });
    worker.detach();
    platform::runMainLoop();
    // Nobody called stopMainLoop: returning from main now is a second exit() beside the worker's.
    say("main loop returned");
    return 0;
  }
  if (shape == "readInFlight") return readInFlight(pos::Reader::halvek, false);
  if (shape == "readInFlightTillKept") return readInFlight(pos::Reader::halvek, true);
  if (shape == "corvaneReadInFlightTillKept") return readInFlight(pos::Reader::corvane, true);
  if (shape == "statusCallInFlight") return statusCallInFlight();
  say("unknown shape " + shape);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::string shape = argv[1];
  if (const auto at = shape.find("@host"); at != std::string::npos) {
    dedicatedHost = true;
    shape.erase(at);
  }
  return run(shape);
}
