#pragma once
// What an application keeps from one world to the next (its platform thread and serial queue), and how a test
// binary keeps such things for all its tests: made before the first one, on the real back end, and let go after the
// last.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/core/Core.h"

namespace payment_test {

// A platform thread, started, and a serial queue; the queue goes first, as the application lets them go.
struct KeptThreadAndQueue {
  std::unique_ptr<platform::Thread> thread = [] {
    auto started = std::make_unique<platform::Thread>("till.worker");
    started->start();
    return started;
  }();
  platform::SerialQueue serial{"till.serial"};
};

// `Kept`, made before the binary's first test and destroyed after its last.
template <typename Kept>
class KeptForEveryTest : public testing::Environment {
 public:
  void SetUp() override { kept_.emplace(); }
  void TearDown() override { kept_.reset(); }
  Kept* operator->() { return &*kept_; }

 private:
  std::optional<Kept> kept_;
};

// Registers a `Kept` for every test of the binary; gtest owns what this returns for the life of the process.
template <typename Kept>
KeptForEveryTest<Kept>& keepForEveryTest() {
  return *static_cast<KeptForEveryTest<Kept>*>(testing::AddGlobalTestEnvironment(new KeptForEveryTest<Kept>));
}

}  // namespace payment_test
