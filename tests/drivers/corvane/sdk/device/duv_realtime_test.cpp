// The exchange on the real back end, with real threads: the caller on a thread of its own, the reader's answers
// and unsolicited blocks arriving from other threads, the main queue drained by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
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

// A reader on the jack: the audio reader's thread hands over each burst whole. Once the command waits for its
// answer, the reader reports a card inserted, and only well after it (more than one of the wait's 100 ms slices)
// sends the answer ("SN12" behind an ACK) in two bursts: a notice that ended the wait would leave the command
// without its answer.
const Bytes kCardNotice = morvask::duv::legacyFrame(Bytes{'N', 0x01});
const Bytes kSerialAnswer = morvask::duv::legacyFrame(Bytes{0x06, 'S', 'N', '1', '2'});

class JackReader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  void bypassData(const Bytes&) override {
    // bypassData runs on the commanding thread: a block posted to its run loop runs only once the command spins
    // it, waiting for the answer.
    platform::RunLoop::current().post([this] {
      const Bytes first(kSerialAnswer.begin(), kSerialAnswer.begin() + 5);
      const Bytes second(kSerialAnswer.begin() + 5, kSerialAnswer.end());
      queue_.async([] { DUV_Device::sharedController().RezIdo_ReceivedData(kCardNotice); });
      int delay = 300;
      for (const Bytes& burst : {first, second}) {
        queue_.asyncAfter(std::chrono::milliseconds(delay += 2),
                          [burst] { DUV_Device::sharedController().RezIdo_ReceivedData(burst); });
      }
    });
  }

 private:
  platform::SerialQueue queue_{"jack"};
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
    // What the exchanges posted to the main queue (the monitor's copies of the frames) runs on the device it
    // names, before the reset replaces that device.
    (void)platform::drainMainQueue();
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

// An application's delegate may own threads: here the last share of a serial queue. Replacing it lets go of that
// share, which ends the queue's thread and joins it; the reader object must do that after letting go of its own
// lock (a join under a held lock is refused, and this binary aborts on it), for each of its three delegates.
TEST_F(RealTimeExchange, ReplacingADelegateThatHoldsTheLastShareOfASerialQueueJoinsOutsideTheLock) {
  struct QueueOwner final : morvask::DUV_Device_Delegate {
    platform::SerialQueue queue{"owned"};
  };
  auto& device = DUV_Device::sharedController();
  using Setter = void (DUV_Device::*)(std::shared_ptr<morvask::DUV_Device_Delegate>);
  const std::vector<std::pair<const char*, Setter>> setters = {{"delegate", &DUV_Device::setDelegate},
                                                               {"delegate2", &DUV_Device::setDelegate2},
                                                               {"bypass", &DUV_Device::setBypassDelegate}};
  for (const auto& [name, set] : setters) {
    auto owner = std::make_shared<QueueOwner>();
    std::atomic<bool> ran{false};
    ASSERT_EQ(owner->queue.sync([&] { ran = true; }), platform::WaitResult::done) << name;  // its thread runs
    ASSERT_TRUE(ran) << name;
    std::weak_ptr<QueueOwner> watch = owner;
    (device.*set)(std::move(owner));  // the reader object holds the last share now
    (device.*set)(nullptr);
    EXPECT_TRUE(watch.expired()) << name;
  }
}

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

TEST_F(RealTimeExchange, JackBurstsFromAnotherThreadJoinIntoTheAnswerAndNoticesAreEvents) {
  constexpr int kCommands = 8;
  DUV_Device::setDeviceType(5);
  DUV_Device::sharedController().assignBypassDelegate(std::make_shared<JackReader>());
  std::atomic<int> notices{0};
  std::atomic<int> others{0};
  DUV_Device::sharedController().setDataReceivedHookForTesting([&](const Bytes& b) { ++(b == kCardNotice ? notices : others); });
  std::atomic<bool> done{false};
  std::vector<uint32_t> results;
  std::vector<Bytes> answers;
  platform::Thread caller("caller", [&] {
    for (int i = 0; i < kCommands; ++i) {
      std::optional<Bytes> answer;
      results.push_back(DUV_Device::sharedController().transmitPacket_RT2(
          morvask::duv::legacyFrame(Bytes{0x78, 0x46, 0x02}), &answer));
      answers.push_back(answer.value_or(Bytes{}));
    }
    done = true;
  });
  caller.start();
  pumpUntil(done);
  caller.join();
  (void)platform::drainMainQueue();
  ASSERT_EQ(results.size(), static_cast<size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(results[i], 0u) << i;
    EXPECT_EQ(answers[i], (Bytes{'S', 'N', '1', '2'})) << i;
  }
  EXPECT_EQ(notices.load(), kCommands);
  EXPECT_EQ(others.load(), 0);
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

// The other waits hold while a response is awaited and end when the reader's bytes come. Each proves the
// caller is inside it before the bytes are sent: pauseForResponse2 through a block on the caller's run loop that
// only its minimum wait runs, threadLoop through one that only its spinning runs.
TEST_F(RealTimeExchange, TheOtherWaitsEndWhenBytesComeFromAnotherThread) {
  auto& d = DUV_Device::sharedController();
  // Far longer than the test can take: a wait that missed the bytes would show in the time it took.
  constexpr float kLimit = 25.0f;
  constexpr float kShort = 0.3f;
  constexpr float kMinimumWait = 0.05f;
  std::atomic<int> inside{0};  // the wait the caller is provably inside
  std::atomic<bool> sent{false};
  std::atomic<bool> done{false};
  platform::Duration took[3]{};
  bool stillAwaited = false;
  bool endedAfterTheBytes[2] = {false, false};
  platform::Thread caller("caller", [&] {
    // Nothing comes: the poll holds for its whole time-out.
    d.setWaitingForResponse(true);
    auto begin = platform::now();
    d.pauseForResponse2(kShort);
    took[0] = platform::now() - begin;
    stillAwaited = d.getWaitingForResponse();

    d.setWaitingForResponse(true);
    d.minWaitTime(kMinimumWait);
    platform::RunLoop::current().post([&] { inside = 1; });
    begin = platform::now();
    d.pauseForResponse2(kLimit);
    took[1] = platform::now() - begin;
    endedAfterTheBytes[0] = sent.exchange(false);

    d.setWaitingForResponse(true);
    auto timer = platform::Timer::scheduled(platform::fromSeconds(kLimit), false,
                                            [&d](platform::Timer&) { d.timeoutError3(); });
    platform::RunLoop::current().post([&] { inside = 2; });
    begin = platform::now();
    d.threadLoop();
    took[2] = platform::now() - begin;
    endedAfterTheBytes[1] = inside == 2 && sent.load();
    timer->invalidate();
    done = true;
  });
  caller.start();
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  for (int wait = 1; wait <= 2; ++wait) {
    // A wait that never runs its block gets the bytes only once the caller is done or the test gives up on it,
    // and fails below.
    while (inside.load() < wait && !done && std::chrono::steady_clock::now() < giveUp) platform::sleepFor(1ms);
    sent = true;
    d.processBypassResponse(Bytes{0x06});
  }
  pumpUntil(done);
  caller.join();
  EXPECT_GE(took[0], platform::fromSeconds(kShort));
  EXPECT_TRUE(stillAwaited);
  EXPECT_TRUE(endedAfterTheBytes[0]);
  EXPECT_TRUE(endedAfterTheBytes[1]);
  EXPECT_LT(took[1], platform::fromSeconds(kLimit));
  EXPECT_LT(took[2], platform::fromSeconds(kLimit));
}

}  // namespace
