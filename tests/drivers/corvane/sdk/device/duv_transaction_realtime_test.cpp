// A contact payment on the real back end: the start and the completion block their callers' threads, the reader
// answers from a thread of its own, and the dispatcher authenticates on the main thread while results arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"

namespace {

using morvask::DUV_Device;
using platform::Bytes;
using namespace std::chrono_literals;

Bytes emvResult(uint16_t result) {
  const Bytes data{0x00, 0xDF, 0xEE, 0x25, 0x02, static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result),
                   0x9F, 0x27, 0x01, 0x80};
  return morvask::duv::revoFrame(0x60, 0x00, data);
}

// Answers every ReVOdank2 command with status 00 and, after a start, authentication or completion, sends the
// next EMV result a little later, from a queue of its own.
class Reader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  void bypassData(const Bytes& frame) override {
    if (frame.size() < 12) return;
    const uint8_t command = frame[10];
    const uint8_t sub = frame[11];
    queue_.asyncAfter(2ms, [command] {
      DUV_Device::sharedController().processBypassResponse(morvask::duv::revoFrame(command, 0x00, Bytes{0x00}));
    });
    if (command != 0x60) return;
    const uint16_t next = sub == 0x10 ? 0x0010 : sub == 0x11 ? 0x0004 : sub == 0x12 ? 0x0001 : 0;
    if (next == 0) return;
    // Later than the exchange's own pause before it reads, so the result is not taken for part of the answer.
    queue_.asyncAfter(200ms, [next] { DUV_Device::sharedController().processBypassResponse(emvResult(next)); });
  }

 private:
  platform::SerialQueue queue_{"reader"};
};

class Results final : public morvask::DUV_Device_Delegate {
 public:
  void emvTransactionData(const std::shared_ptr<morvask::DUVEMVData>& d, int32_t code) override {
    platform::MutexLock lock(mutex);
    EXPECT_TRUE(platform::isMainThread());
    codes.push_back(d ? d->resultCodeV2 : code);
  }
  size_t count() const {
    platform::MutexLock lock(mutex);
    return codes.size();
  }
  mutable platform::Mutex mutex;
  std::vector<int32_t> codes GUARDED_BY(mutex);
};

class RealTimeTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    morvask::RezIdo::disableAudioDetection();
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    (void)platform::drainMainQueue();
  }
  template <typename Pred>
  void pumpUntil(Pred done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      (void)platform::drainMainQueue();
      platform::sleepFor(1ms);
    }
    EXPECT_TRUE(done());
  }
  // Runs a command on a thread of its own while the main queue is pumped.
  uint32_t onThread(std::function<uint32_t()> fn) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> result{0};
    platform::Thread caller("caller", [&] {
      result = fn();
      done = true;
    });
    caller.start();
    pumpUntil([&] { return done.load(); });
    caller.join();
    return result;
  }
};

TEST_F(RealTimeTransaction, ContactPaymentAcrossThreads) {
  DUV_Device::setDeviceType(9);
  auto& d = DUV_Device::sharedController();
  auto results = std::make_shared<Results>();
  d.setDelegate(results);
  d.assignBypassDelegate(std::make_shared<Reader>());
  DUV_Device::bypassOutput(true);
  EXPECT_EQ(onThread([&] { return d.startTransaction(1.5, 0, 0, 60, std::nullopt, false, true); }), 0u);
  pumpUntil([&] { return results->count() == 1; });
  EXPECT_EQ(onThread([&] { return d.completeOnlineEMVTransaction(true, Bytes{0x8A, 0x02, 0x30, 0x30}); }), 0u);
  pumpUntil([&] { return results->count() == 2; });
  platform::MutexLock lock(results->mutex);
  EXPECT_EQ(results->codes, (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(d.eventType(), 0);
  ASSERT_TRUE(d.lastEMV().has_value());
  EXPECT_TRUE(d.lastEMV()->count("9F27"));
}

}  // namespace
