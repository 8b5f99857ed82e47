// Card, keypad, batch and key commands on the real back end, with real threads: a cancel from another thread
// while a capture waits, a batch sent from its detached thread, a removal wait whose card leaves on another thread,
// and a key injection whose web requests complete on the main queue the test drains.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"
#include "tools/corvane/SimKeyInjectionService.h"

namespace {

using morvask::DUV_Device;
using platform::Bytes;
using namespace std::chrono_literals;

// revoFrame builds a frame as sent to the reader. A reply carries its CRC-16 high byte first, so
// the last two bytes are exchanged; without that the frame checks would refuse it.
Bytes revoReply(uint8_t command, uint8_t status, const Bytes& data = {}) {
  Bytes f = morvask::duv::revoFrame(command, status, data);
  std::swap(f[f.size() - 2], f[f.size() - 1]);
  return f;
}

// Answers frames from a serial queue of its own, 2 ms later, as `answer` says (nothing: silence).
class QueuedReader final : public morvask::DUV_Device_Delegate {
 public:
  using Answer = std::function<std::optional<Bytes>(const Bytes& frame)>;
  explicit QueuedReader(Answer answer) : answer_(std::move(answer)) {}
  bool implementsBypassData() const override { return true; }
  // Called by the device as it sends a frame. The answer comes from the queue's thread after this
  // call has returned, as with a real reader. The task holds a copy of the answer and reaches the
  // device through sharedController, so it needs nothing of this object.
  void bypassData(const Bytes& frame) override {
    if (auto a = answer_(frame)) {
      queue_.asyncAfter(2ms, [a = *a] { DUV_Device::sharedController().processBypassResponse(a); });
    }
  }

 private:
  Answer answer_;
  platform::SerialQueue queue_{"reader"};
};

class RealTimeCard : public ::testing::Test {
 protected:
  // Both singletons outlive a test, so they are reset before and after it. Audio detection is
  // switched off after the reset.
  void SetUp() override {
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    morvask::RezIdo::disableAudioDetection();
  }
  // Takes down in the reverse order of SetUp, then drains the main queue last, so blocks still
  // queued by this test do not run in the next.
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    (void)platform::drainMainQueue();
  }
  void connect(int32_t type, QueuedReader::Answer answer) {
    DUV_Device::setDeviceType(type);
    DUV_Device::sharedController().assignBypassDelegate(std::make_shared<QueuedReader>(std::move(answer)));
    DUV_Device::bypassOutput(true);
  }
  // Runs until `done` holds, draining the main queue as the host would.
  void pumpUntil(const std::function<bool()>& done) {
    // Real time, not simulated: the limit turns a hang into a failed expectation. It is no measure
    // of how long a step should take.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      (void)platform::drainMainQueue();
      platform::sleepFor(1ms);
    }
    // The predicate is asked again after the loop, so it must bear repeated calls and still hold
    // once it has held.
    EXPECT_TRUE(done());
  }
  static DUV_Device& device() { return DUV_Device::sharedController(); }
};

TEST_F(RealTimeCard, CancelFromAnotherThreadEndsAWaitingCapture) {
  // The capture's own answer never comes; the cancel's does.
  auto captureSent = std::make_shared<std::atomic<bool>>(false);
  connect(16, [captureSent](const Bytes& f) -> std::optional<Bytes> {
    // In these frames byte 10 is the command and byte 11 the sub-command. 62 00 is the cancel and
    // gets status 00; any other frame counts as the capture and is met with silence, so just the
    // cancel can end the wait.
    if (f.size() > 11 && f[10] == 0x62 && f[11] == 0x00) return revoReply(0x62, 0x00);
    captureSent->store(true);
    return std::nullopt;
  });
  std::atomic<bool> done{false};
  // Starts at a value that is not success, so the 0 expected below must have come from the capture
  // itself.
  std::atomic<uint32_t> captured{0xFFFF};
  platform::Thread capture("capture", [&] {
    captured = device().pin_captureNumericInput(false, 1, 8, "NUM", Bytes(256, 0x5A));
    done = true;
  });
  platform::Thread cancel("cancel", [&] {
    // Cancels once the capture's command has reached the reader, however long the capture took to start.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!captureSent->load() && std::chrono::steady_clock::now() < limit) platform::sleepFor(1ms);
    (void)device().cancelPin();
  });
  capture.start();
  cancel.start();
  // The main queue is drained while both threads run. They are joined after the capture has
  // reported itself done.
  pumpUntil([&] { return done.load(); });
  capture.join();
  cancel.join();
  EXPECT_EQ(captured.load(), 0u);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(RealTimeCard, BatchFromItsDetachedThread) {
  connect(8, [](const Bytes& f) -> std::optional<Bytes> {
    // The data is the count 01, the length 02 00 with its low byte first, then the R-APDU 90 00.
    // Other commands get an empty success under their own command byte.
    if (f.size() > 11 && f[10] == 0x2C && f[11] == 0x17) return revoReply(0x2C, 0x00, Bytes{0x01, 0x02, 0x00, 0x90, 0x00});
    return revoReply(f.size() > 10 ? f[10] : 0, 0x00);
  });
  std::atomic<bool> done{false};
  platform::Thread caller("caller", [&] {
    (void)device().multiAPP({"A0000000031010"});
    done = true;
  });
  caller.start();
  // On this type multiAPP can return before the answers are dispatched, so both conditions are
  // needed. Testing done first keeps the main thread from fetching before the batch has been sent.
  pumpUntil([&] { return done.load() && !device().getMultiAPDU().empty(); });
  caller.join();
  EXPECT_EQ(device().getMultiAPDU(), (std::vector<Bytes>{Bytes{0x90, 0x00}}));
}

TEST_F(RealTimeCard, ALegacyBatchsAnswersAreFetchedRightAfterTheRequest) {
  std::atomic<bool> asked{false};
  connect(3, [&asked](const Bytes& f) -> std::optional<Bytes> {
    // A legacy frame has its start byte and two length bytes ahead of the body, so the body begins
    // at byte 3. 72 46 A1 marks the batch request.
    if (f.size() > 5 && f[3] == 0x72 && f[4] == 0x46 && f[5] == 0xA1) asked = true;
    // A bare acknowledgement with no R-APDUs, which ends the exchange and leaves the fetch
    // waiting.
    return morvask::duv::legacyFrame(Bytes{0x06});
  });
  std::atomic<bool> done{false};
  std::vector<Bytes> fetched;
  platform::Thread caller("caller", [&] {
    (void)device().multiAPP({"A0000000031010", "A0000000041010"});
    // Written before done is set and read by the main thread after the join, so the plain vector
    // needs no lock.
    fetched = device().getMultiAPDU();
    done = true;
  });
  caller.start();
  // The answers come once the request's own exchange is over, as reader data the main thread dispatches.
  pumpUntil([&] { return asked.load() && device().eventType() == 0; });
  // Each R-APDU follows a length with its low byte first: 03 00 covers 01 90 00, and the leading
  // 01 is not part of what the fetch returns, which is 90 00.
  device().processBypassResponse(*platform::fromHex("020C0006A10002" "0300" "019000" "0300" "016A82" "000003"));
  pumpUntil([&] { return done.load(); });
  caller.join();
  EXPECT_EQ(fetched, (std::vector<Bytes>{Bytes{0x90, 0x00}, Bytes{0x6A, 0x82}}));
}

TEST_F(RealTimeCard, RemovalWaitSeesTheCardLeave) {
  auto seated = std::make_shared<std::atomic<bool>>(true);
  connect(8, [seated](const Bytes& f) -> std::optional<Bytes> {
    // Status 00 stands for a seated card here and 0A for one that has left; the flag is read
    // afresh for each frame.
    return revoReply(f.size() > 10 ? f[10] : 0, *seated ? 0x00 : 0x0A);
  });
  std::atomic<bool> done{false};
  std::atomic<bool> removed{false};
  platform::Thread waiter("waiter", [&] {
    removed = device().waitForCardRemoval();
    done = true;
  });
  waiter.start();
  // Lets the waiter find the card seated first. If the flag changed at once, the wait could end on
  // its first look and the test would show no removal.
  platform::sleepFor(300ms);
  *seated = false;
  pumpUntil([&] { return done.load(); });
  waiter.join();
  EXPECT_TRUE(removed.load());
}

TEST_F(RealTimeCard, KeyInjectionWaitsForTheServiceOnItsThread) {
  corvane_sim::SimKeyInjectionService service;
  // One legacy frame serves as the command in three of the service's answers, as lower-case hex
  // inside the JSON. The answer to step3 carries none, which leaves nothing more to relay.
  const Bytes relayed = morvask::duv::legacyFrame(Bytes{0x72, 0x46, 0xA0, 0x01});
  const std::string command = platform::toHex(relayed, platform::HexCase::lower);
  service.setJson("authorize", R"({"Authorize":{"Command":")" + command + R"("}})");
  service.setJson("step1", R"({"Step 1":{"Command4":")" + command + R"("}})");
  service.setJson("step2", R"({"Step 2":{"Command5":")" + command + R"("}})");
  service.setJson("step3", R"({"Step 3":{}})");
  // Set before the injection starts, so that its requests go to the simulated service.
  DUV_Device::setKeyInjectionHost(corvane_sim::SimKeyInjectionService::kHost);
  // Both framings reach the reader during an injection: frames beginning with R are answered in
  // kind with ten data bytes, the relayed legacy ones with 06 01.
  connect(8, [](const Bytes& f) -> std::optional<Bytes> {
    if (!f.empty() && f[0] == 'R') return revoReply(f[10], 0x00, Bytes{'S', 'N', '0', '0', '0', '0', '0', '0', '0', '1'});
    return morvask::duv::legacyFrame(Bytes{0x06, 0x01});
  });
  std::atomic<bool> done{false};
  std::atomic<uint32_t> result{0xFFFF};
  platform::Thread caller("caller", [&] {
    result = device().startRKI();
    done = true;
  });
  caller.start();
  // Joining the caller first would deadlock: it waits for web requests whose completions run on
  // the main queue, which this thread drains.
  pumpUntil([&] { return done.load(); });
  caller.join();
  EXPECT_EQ(result.load(), 0u);
  // One request each for authorize, step1, step2 and step3.
  EXPECT_EQ(service.paths().size(), 4u);
  // The type set at the start must hold again once the legacy frames have been relayed.
  EXPECT_EQ(device().getCurrentDevice(), 8);
}

}  // namespace
