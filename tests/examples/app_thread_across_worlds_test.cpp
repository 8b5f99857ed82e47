// An application thread of its own (a point-of-sale screen's worker) keeps calling the card-reader manager while
// one payment world after another (a simulation, its radio and reader, every stack fresh) opens, connects a reader
// on Bluetooth LE and ends under it. The SDKs' process-wide controllers outlive each world: none may keep a run
// loop of an ended world (the audio polling kept the one it started on and cancelled on it after it was freed), and
// none may leave the application's call waiting for a worker thread that ended with its world (a HALVEK delegate
// change posted to the controller's thread and waited for good). Under ASan the first shows as a use after free;
// the second as the application thread never coming back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloSharedAttr.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;

constexpr int kWorlds = 4;
constexpr platform::Duration kLongestWait = 30s;
// Virtual time that goes by while the main thread waits for the application thread's calls. The wait is for the
// calls, bounded in real time only to report a thread that never calls again: a loaded machine may leave the
// application thread unscheduled while many steps go by.
constexpr platform::Duration kStep = 10ms;
constexpr auto kThreeCallsGuard = std::chrono::seconds(60);
// How long the application thread may take to come back once asked to stop: it is stuck for good well before.
constexpr auto kStuckThreadGuard = std::chrono::seconds(120);

class AppThreadAcrossWorlds : public ::testing::TestWithParam<pos::Reader>, protected payment_test::ManagerWorld {
 protected:
  static Attr::VarneloSupportedReaders supported(pos::Reader reader) {
    return reader == pos::Reader::halvek ? Attr::VarneloSupportedReaders::reader_HALVEK
                                         : Attr::VarneloSupportedReaders::reader_CORVANE;
  }

  // The application's worker: what a screen asks of the manager while it shows the link, over and over.
  void applicationCalls() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    while (!stop_.load()) {
      (void)manager.detectConnectionType();
      manager.detectAudioReaderChange(true);
      (void)manager.isBTReaderConnected();
      manager.detectAudioReaderChange(false);
      calls_.fetch_add(1);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
};

TEST_P(AppThreadAcrossWorlds, PublicCallsFromAnApplicationThreadOutliveEveryWorld) {
  const pos::Reader reader = GetParam();
  std::promise<void> finished;
  auto done = finished.get_future();
  std::thread application([&] {
    applicationCalls();
    finished.set_value();
  });
  for (int world = 0; world < kWorlds && !HasFatalFailure(); ++world) {
    pos::Options options;
    options.reader = reader;
    options.link = pos::Link::ble;
    options.seed = static_cast<uint64_t>(world) + 1;
    openWorld(options, Time::simulated, kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(supported(reader));
    this->world->attachReader();
    const auto address = this->world->readerAddress();
    if (address.byDeviceId) {
      VarneloRDRMgr::sharedInstance().connectBTReaderUseDeviceID(address.text);
    } else {
      VarneloRDRMgr::sharedInstance().connectBTReaderUseSerialNumber(address.text);
    }
    EXPECT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; }))
        << "world " << world << ": " << app->heard();
    // The application is heard from in this world too, then the world ends under it. Its calls may need nothing of
    // the world, so virtual time goes by a little at a time while it makes them in real time.
    const int before = calls_.load();
    const auto giveUp = std::chrono::steady_clock::now() + kThreeCallsGuard;
    while (calls_.load() <= before + 2 && std::chrono::steady_clock::now() < giveUp) this->world->runFor(kStep);
    EXPECT_GT(calls_.load(), before + 2) << "world " << world;
    closeWorld();
  }
  stop_.store(true);
  if (done.wait_for(kStuckThreadGuard) != std::future_status::ready) {
    std::fprintf(stderr, "the application thread is stuck in a manager call after %d calls\n", calls_.load());
    std::abort();  // it cannot be joined; ending here is the only way to report it
  }
  application.join();
  EXPECT_GT(calls_.load(), kWorlds);
}

INSTANTIATE_TEST_SUITE_P(BluetoothLE, AppThreadAcrossWorlds, ::testing::Values(pos::Reader::halvek, pos::Reader::corvane),
                         [](const auto& info) { return pos::nameOf(info.param); });

}  // namespace
