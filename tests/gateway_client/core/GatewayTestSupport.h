#pragma once
// Shared fixture of the gateway client's end-to-end tests: a simulated gateway on the local HTTPS server, the
// client pointed at it in test mode, the console captured, and the main queue driven until a completion arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraNetworkRequest.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "tools/gateway/GatewaySimulator.h"

namespace gatewaytest {

// Runs main-queue work on this (the main) thread until pred() holds or the real-time limit passes.
inline bool runMainUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (platform::drainMainQueue() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets whatever else is queued run, so that a second completion call would be seen: for longer than the request
// time-out when a test has shortened it (a stalled reply's time-out fires within it), else briefly, since the
// 60-second default never fires within a test.
inline void settle() {
  using namespace std::chrono;
  const auto timeout = duration_cast<milliseconds>(TelvoraNetworkRequest::timeoutInterval());
  const auto spell = timeout < seconds(10) ? timeout + milliseconds(250) : milliseconds(50);
  const auto until = steady_clock::now() + spell;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::drainMainQueue() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Counts the calls of a completion and remembers whether each ran on the main thread.
struct CallRecord {
  int calls = 0;
  bool allOnMain = true;
  void hit() {
    ++calls;
    allOnMain = allOnMain && platform::isMainThread();
  }
};

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TelvoraGlobals::sharedInstance().resetForTesting();
    TelvoraSetAPIHostname(toolgateway::GatewaySimulator::kHostName);
    gateway.start();
    console = std::make_unique<platform::ConsoleCapture>();
  }
  void TearDown() override {
    console.reset();
    gateway.stop();
    TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::nullopt);
    TelvoraGlobals::sharedInstance().resetForTesting();
    settle();
  }

  // The one request the gateway received (fails the test when there is not exactly one).
  testsupport::RecordedRequest onlyRequest() const {
    auto log = gateway.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? testsupport::RecordedRequest{} : log.front();
  }

  static std::string hostURL() { return std::string("https://test-") + toolgateway::GatewaySimulator::kHostName; }

  toolgateway::GatewaySimulator gateway;
  std::unique_ptr<platform::ConsoleCapture> console;
};

}  // namespace gatewaytest
