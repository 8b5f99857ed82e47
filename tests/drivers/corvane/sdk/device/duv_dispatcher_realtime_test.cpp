// The dispatcher and the function-key thread on the real back end: blocks arriving from a reader thread reach the
// delegate on the main queue, one at a time and in order; the function key comes back from its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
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

// Answers every legacy frame with the function key F1, from a queue of its own.
class KeyReader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  // The answer is posted to the queue 2 ms later instead of being made here, so it comes back on
  // another thread than the call that sent the command.
  void bypassData(const Bytes&) override {
    queue_.asyncAfter(2ms, [] {
      DUV_Device::sharedController().processBypassResponse(morvask::duv::legacyFrame(Bytes{0x06, 'F', '1'}));
    });
  }

 private:
  platform::SerialQueue queue_{"reader"};
};

// Callbacks add entries while the test body polls the counts, so both sides take the mutex. Each
// callback also checks that it runs on the main thread, which is what the dispatcher has to
// guarantee.
class Collector final : public morvask::DUV_Device_Delegate {
 public:
  void swipeMSRData(const std::shared_ptr<morvask::DUVMSRData>& d) override {
    platform::MutexLock lock(mutex);
    EXPECT_TRUE(platform::isMainThread());
    // A swipe without a first track still adds an entry, an empty one, so the count stays right
    // and the comparison shows the gap.
    tracks.push_back(d->track1.value_or(""));
  }
  void pinpadData(const Bytes& data, const std::optional<Bytes>&, int32_t event) override {
    platform::MutexLock lock(mutex);
    EXPECT_TRUE(platform::isMainThread());
    // Data and event number are joined into one text, so a single comparison covers both.
    keys.push_back(std::string(data.begin(), data.end()) + "/" + std::to_string(event));
  }
  size_t swipes() const {
    platform::MutexLock lock(mutex);
    return tracks.size();
  }
  size_t keyCount() const {
    platform::MutexLock lock(mutex);
    return keys.size();
  }
  // Mutable because the const counters lock it too.
  mutable platform::Mutex mutex;
  std::vector<std::string> tracks GUARDED_BY(mutex);
  std::vector<std::string> keys GUARDED_BY(mutex);
};

class RealTimeDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    morvask::RezIdo::disableAudioDetection();
  }
  // The main queue is drained last, so blocks this test left there do not run during the next one.
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    (void)platform::drainMainQueue();
  }
  // The test body occupies the main thread, so it has to drain the main queue itself for the
  // delegate to be called. The 30 s limit turns a lost block into a failed expectation instead of
  // a hang.
  template <typename Pred>
  void pumpUntil(Pred done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      (void)platform::drainMainQueue();
      platform::sleepFor(1ms);
    }
    EXPECT_TRUE(done());
  }
  std::shared_ptr<Collector> collector_ = std::make_shared<Collector>();
};

TEST_F(RealTimeDispatch, BlocksFromAReaderThreadReachTheDelegateInOrder) {
  DUV_Device::setDeviceType(9);
  DUV_Device::sharedController().setDelegate(collector_);
  DUV_Device::bypassOutput(true);
  constexpr int kBlocks = 8;
  platform::Thread reader("reader", [] {
    for (int i = 0; i < kBlocks; ++i) {
      // 01 00 0C, the track and its "?", two closing bytes.
      const std::string text = std::string("\x01", 1) + std::string(1, '\0') + "\x0C%B" + std::to_string(i) + "^CARD^?";
      Bytes block(text.begin(), text.end());
      // Appends the two closing bytes, both zero; they must not show up in the track.
      block.resize(block.size() + 2, 0x00);
      DUV_Device::sharedController().processBypassResponse(block);
    }
  });
  reader.start();
  pumpUntil([&] { return collector_->swipes() == kBlocks; });
  reader.join();
  platform::MutexLock lock(collector_->mutex);
  // The digit after %B is the sending order, so a swapped or repeated block shows up at its index.
  for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(collector_->tracks[static_cast<size_t>(i)], "%B" + std::to_string(i) + "^CARD^?");
}

TEST_F(RealTimeDispatch, TheFunctionKeyComesBackFromItsThread) {
  DUV_Device::setDeviceType(5);
  auto& d = DUV_Device::sharedController();
  d.setDelegate(collector_);
  d.assignBypassDelegate(std::make_shared<KeyReader>());
  DUV_Device::bypassOutput(true);
  // The call returns 0 before any key has been reported; the key itself arrives later through
  // pinpadData.
  EXPECT_EQ(d.getFunctionKeyRezIdo(nullptr), 0u);
  pumpUntil([&] { return collector_->keyCount() == 1; });
  platform::MutexLock lock(collector_->mutex);
  // The F1 answer is reported as the single character * under event 19, which is 0x13.
  EXPECT_EQ(collector_->keys[0], "*/19");
}

}  // namespace
