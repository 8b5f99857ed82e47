#pragma once
// The EMV controller on virtual time over the threaded channel stand-in: each test (or row) gets a fresh
// simulation, channel and controller, and leaves the process's singletons as it found them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/app/Application.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovOwedCommands.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace zaz_test {

using drennik::ZazEvezov3_CmdTempData;
using halvek_sim::ZazEvezovReaderResponder;
using R = ZazEvezovReaderResponder;

inline ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// The low byte of `v` as two hexadecimal digits: the tags a scripted reader writes into its answers.
inline std::string hexByte(int v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// A row's description as a test name: letters and digits, every other run of characters one underscore.
inline std::string testName(const std::string& description) {
  std::string out;
  for (const char c : description) {
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out;
}

// A command of the application, named for the row.
struct NamedCommand : OwedCommand {
  const char* name;
};

// `Base` is ::testing::Test or a ::testing::TestWithParam; `seed` orders the simulated threads.
template <class Base = ::testing::Test>
class ControllerFixture : public Base {
 protected:
  explicit ControllerFixture(uint64_t seed) : seed_(seed) {}

  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(seed_);
    channel = std::make_unique<TestChannel>(true);
    prepareController(channel.get(), &recorder);
  }
  void TearDown() override {
    platform::app::Application::shared().resetForTesting();
    ctl().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    sim.reset();
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<TestChannel> channel;
  Recorder recorder;

 private:
  uint64_t seed_;
};

}  // namespace zaz_test
