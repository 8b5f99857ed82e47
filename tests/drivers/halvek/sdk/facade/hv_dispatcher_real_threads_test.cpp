// The dispatcher on the real back end: events raised on the controller's real "sendAndDecodeThread" while other
// threads replace the delegate, let delegates die and switch debug lines on and off, and the main queue drained on
// this thread. The simulated scheduler runs one thread at a time; these runs let ThreadSanitizer see the real
// interleavings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;
using namespace std::chrono_literals;

class DispatcherRealThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    channel = std::make_unique<zaz_test::TestChannel>(true);
    zaz_test::prepareController(channel.get(), &controllerRecorder);
    HVDeviceController::resetForTesting();
    delegate = std::make_shared<RecordingDelegate>();
    facade().setDelegate(delegate);
  }
  void TearDown() override {
    HVDeviceController::resetForTesting();
    zaz_test::ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
    zaz_test::ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    zaz_test::ZazEvezov3_MainController::resetForTesting(nullptr);
    platform::Console::setSink(nullptr);
  }
  // Drains the main queue here until `done` holds (bounded in real time).
  bool drainUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (platform::drainMainQueue() == 0) std::this_thread::sleep_for(100us);
    }
    platform::drainMainQueue();
    return true;
  }
  // Raises `count` events on the controller's thread; `raised` counts them (a member: it outlives the test body).
  void raiseOnControllerThread(int count) {
    channel->addToThread("sendAndDecodeThread", [this, count] {
      for (int i = 0; i < count; ++i) {
        facade().onZazEvezovGenericCallback(
            wrapper("PS_onRequestPrintData:", {{"kZazEvezov3_Wrapper_IntValue1", i}}));
        ++raised;
      }
    });
  }

  std::unique_ptr<zaz_test::TestChannel> channel;
  zaz_test::Recorder controllerRecorder;
  std::shared_ptr<RecordingDelegate> delegate;
  std::atomic<int> raised{0};
};

TEST_F(DispatcherRealThreadsTest, CallsArriveOnTheMainThreadInOrder) {
  constexpr int kCount = 300;
  raiseOnControllerThread(kCount);
  ASSERT_TRUE(drainUntil([&] { return raised.load() == kCount && delegate->calls().size() == kCount; }));
  const auto calls = delegate->calls();
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(calls[static_cast<size_t>(i)], "onRequestPrintData(" + std::to_string(i) + ", NO)");
  }
}

TEST_F(DispatcherRealThreadsTest, DelegateReplacedAndDyingWhileEventsArrive) {
  constexpr int kCount = 400;
  std::atomic<bool> stop{false};
  std::thread application([&] {
    for (int i = 0; !stop.load(); ++i) {
      auto passing = std::make_shared<RecordingDelegate>();
      facade().setDelegate(passing);  // dies at the end of this turn, possibly with calls queued for it
      facade().setDebugLogEnabled(i % 2 == 0);
      facade().setDelegate(delegate);
      std::this_thread::yield();
    }
  });
  raiseOnControllerThread(kCount);
  const bool allRaised = drainUntil([&] { return raised.load() == kCount; });
  stop.store(true);
  application.join();
  platform::drainMainQueue();
  ASSERT_TRUE(allRaised);
  // Whatever reached the long-lived delegate came in order, on the main thread.
  int last = -1;
  for (const std::string& call : delegate->calls()) {
    ASSERT_EQ(call.find("OFF THE MAIN THREAD"), std::string::npos);
    const int index = std::stoi(call.substr(call.find('(') + 1));
    EXPECT_GT(index, last);
    last = index;
  }
}

// A link's disconnection passes the gate on the controller's thread; the application connects a reader on the main
// thread before the main queue delivers it: the report is the earlier connection's and never reaches the delegate.
// With no connect in between it does.
TEST_F(DispatcherRealThreadsTest, ADisconnectionOvertakenByAConnectOnTheMainThreadIsNotDelivered) {
  auto& links = drennik::ZazEvezov3_ConnectionManagement::shared();
  const std::string uuid = "00000000-0000-0000-0000-000000000000";
  for (const bool connectBetween : {false, true}) {
    SCOPED_TRACE(connectBetween ? "a connect in between" : "nothing in between");
    facade().connectBTv4withUUID(uuid, 1);  // a connection under way, its gate open
    ASSERT_TRUE(drainUntil([] { return true; }));
    delegate->clear();
    std::atomic<bool> passed{false};
    channel->addToThread("sendAndDecodeThread", [&links, &passed] {
      facade().onZazEvezovGenericCallback(
          wrapper("PS_onBTDisconnected:isReset:callFrom:",
                  {{drennik::ZazEvezov3_ConnectionManagement::kWrapper_ConnectionCount, links.connectionCount()}}));
      passed.store(true);
    });
    // The main queue is not drained until the report has passed the gate (its delivery is queued by then).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!passed.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
    ASSERT_TRUE(passed.load());
    if (connectBetween) facade().connectBTv4withUUID(uuid, 1);
    ASSERT_TRUE(drainUntil([] { return true; }));
    const auto calls = delegate->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onBTDisconnected()"), connectBetween ? 0 : 1);
  }
}

}  // namespace
