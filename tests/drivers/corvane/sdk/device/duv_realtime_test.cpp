// The exchange on the real back end, with real threads: the caller on a thread of its own, the reader's answers
// and unsolicited blocks arriving from other threads, the main queue drained by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"

namespace {

using morvask::DUV_Device;
using platform::Bytes;
using namespace std::chrono_literals;

Bytes reply(uint8_t command) {
  Bytes f = morvask::duv::revoFrame(command, 0x00, Bytes{'O', 'K'});
  std::swap(f[f.size() - 2], f[f.size() - 1]);
  return f;
}

// Answers every frame from a serial queue of its own, a little later.
class QueuedReader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  void bypassData(const Bytes& frame) override {
    const uint8_t command = frame.size() > 10 ? frame[10] : 0;
    queue_.asyncAfter(2ms, [command] { DUV_Device::sharedController().processBypassResponse(reply(command)); });
  }

 private:
  platform::SerialQueue queue_{"reader"};
};

class RealTimeExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    morvask::RezIdo::disableAudioDetection();
    DUV_Device::setDeviceType(8);
    DUV_Device::sharedController().assignBypassDelegate(std::make_shared<QueuedReader>());
    DUV_Device::bypassOutput(true);
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    (void)platform::drainMainQueue();
  }
  // Runs until `done` holds, draining the main queue as the host would.
  void pumpUntil(const std::atomic<bool>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < limit) {
      (void)platform::drainMainQueue();
      platform::sleepFor(1ms);
    }
    EXPECT_TRUE(done);
  }
};

TEST_F(RealTimeExchange, CommandsFromAThreadGetTheirAnswers) {
  constexpr int kCommands = 12;
  std::atomic<bool> done{false};
  std::vector<uint32_t> results;
  std::vector<Bytes> answers;
  platform::Thread caller("caller", [&] {
    for (int i = 0; i < kCommands; ++i) {
      std::optional<Bytes> answer;
      const uint8_t command = static_cast<uint8_t>(0x20 + i);
      results.push_back(DUV_Device::sharedController().transmitPacket_RT2(
          DUV_Device::sharedController().grsiP2Command(command, 0x00, std::nullopt), &answer));
      answers.push_back(answer.value_or(Bytes{}));
    }
    done = true;
  });
  caller.start();
  pumpUntil(done);
  caller.join();
  ASSERT_EQ(results.size(), static_cast<size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(results[i], 0u) << i;
    EXPECT_EQ(answers[i], reply(static_cast<uint8_t>(0x20 + i))) << i;
  }
}

TEST_F(RealTimeExchange, UnsolicitedBlocksFromAnotherThreadWhileCommandsRun) {
  std::atomic<int> dispatched{0};
  DUV_Device::sharedController().setDataReceivedHookForTesting([&](const Bytes&) { ++dispatched; });
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  platform::Thread noise("noise", [&] {
    while (!stop) {
      DUV_Device::sharedController().processBypassResponse(Bytes{0x02, 0x01, 0x02});
      platform::sleepFor(3ms);
    }
  });
  std::vector<uint32_t> results;
  platform::Thread caller("caller", [&] {
    for (int i = 0; i < 8; ++i) {
      results.push_back(DUV_Device::sharedController().transmitPacket_RT2(
          DUV_Device::sharedController().grsiP2Command(0x29, 0x00, std::nullopt), nullptr));
    }
    done = true;
  });
  noise.start();
  caller.start();
  pumpUntil(done);
  stop = true;
  caller.join();
  noise.join();
  (void)platform::drainMainQueue();
  // Stray bytes inside a command's wait join its reply (the exchange does not match replies to commands, so such
  // a result is whatever the joined bytes say); outside it they go to the dispatcher. Every command ends.
  EXPECT_EQ(results.size(), 8u);
  EXPECT_GT(dispatched.load(), 0);
  EXPECT_EQ(DUV_Device::sharedController().eventType(), 0);
}

TEST_F(RealTimeExchange, TheOtherWaitsEndWhenBytesComeFromAnotherThread) {
  auto& d = DUV_Device::sharedController();
  // Far longer than the test can take: a wait that missed the bytes would show in the time it took.
  constexpr float kLimit = 25.0f;
  std::atomic<int> waiting{0};  // which wait the caller has started
  std::atomic<bool> done{false};
  platform::Duration took[2]{};
  platform::Thread caller("caller", [&] {
    d.setWaitingForResponse(true);
    auto begin = platform::now();
    waiting = 1;
    d.pauseForResponse2(kLimit);
    took[0] = platform::now() - begin;

    d.setWaitingForResponse(true);
    auto timer = platform::Timer::scheduled(platform::fromSeconds(kLimit), false,
                                            [&d](platform::Timer&) { d.timeoutError3(); });
    begin = platform::now();
    waiting = 2;
    d.threadLoop();
    took[1] = platform::now() - begin;
    timer->invalidate();
    done = true;
  });
  caller.start();
  for (int wait = 1; wait <= 2; ++wait) {
    while (waiting.load() < wait) platform::sleepFor(1ms);
    d.processBypassResponse(Bytes{0x06});
  }
  pumpUntil(done);
  caller.join();
  EXPECT_LT(took[0], platform::fromSeconds(kLimit));
  EXPECT_LT(took[1], platform::fromSeconds(kLimit));
}

}  // namespace
