// The ZodEzire0 controller on the real back end: the channel's real worker threads, the steady clock, and frames
// arriving from another thread while the application's thread sends commands and resets. The simulated scheduler
// runs one thread at a time, so only these runs let ThreadSanitizer see the threads interleave for real. (No jack
// here: commands stop at the send gate, frames and timers run as on a live link.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyRealThreads.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace zodezire0_test {
namespace {

using legacy_real_threads::drainUntil;
using legacy_real_threads::drainWorkerPast;

class ZodEzire0RealThreads : public testing::Test {
 protected:
  void SetUp() override {
    drennik::CH3_GenericChannelController::resetForTesting();  // real worker threads
    drennik::ZazEvezov3_MainController::resetForTesting(nullptr);
    ctl().resetForTesting();
    ctl().setDelegate(&recorder);
  }
  void TearDown() override {
    ctl().setDelegate(static_cast<ZazEvezov3_EmvSwOldProtocl_MainController::Delegate*>(nullptr));
    ctl().resetForTesting();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    platform::RunLoop::main().discardAll();
  }
  void inFlight(const char* name) {
    ctl().withRecord([name](auto& r) {
      r.currCmdName = name;
      r.currCmdID = 0x7A;
      return 0;
    });
  }
  Recorder recorder;
};

TEST_F(ZodEzire0RealThreads, FramesCommandsAndResetsInterleave) {
  constexpr int kRounds = 200;
  // The reader sends one burst of frames per round, as the application's thread sends its commands, so both sides
  // interleave for the whole test; an unbounded flood would only pile up work on the channel's worker thread.
  constexpr int kFramesPerRound = 6;
  std::atomic<bool> stop{false};
  std::atomic<int> roundsStarted{0};
  std::thread reader([&] {
    int i = 0;
    while (!stop.load()) {
      if (i >= roundsStarted.load() * kFramesPerRound) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      switch (i++ % kFramesPerRound) {
        case 0: ctl().onDataReceived(0xF1, {0x7A, 0x00}, 0); break;
        case 1: ctl().onDataReceived(0x7B, {0x01}, 0); break;
        case 2: ctl().onDataReceived(0x09, {0x00, 0x0C, 1, 2, 1, 5, 8, 1, 0, 0, 0x0B, 0x80}, 0); break;
        case 3: ctl().onDataReceived(0x79, {0x02, 0x01, 0xAA}, 0); break;
        case 4: ctl().onDataReceived(0x79, {0x02, 0x02, 0xBB}, 0); break;
        default: ctl().onDataReceived(0xF1, {0x7A, 0xF5}, 0); break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    roundsStarted.store(round + 1);
    inFlight("kCmdSet_CheckCardStatus_0x7A");
    ctl().checkCard();
    (void)ctl().setAmount({{"amount", "1.00"}, {"currencyCode", "840"}, {"transactionType", 107}});
    if (round % 10 == 0) ctl().resetZazEvezov3_EmvSwOldProtocl_MainController();
    ctl().onAudioStateChange(2);
    platform::RunLoop::main().runOnce(platform::now() + 1ms);
  }
  stop.store(true);
  reader.join();
  EXPECT_TRUE(drainUntil([&] { return !recorder.lines().empty(); }, std::chrono::milliseconds(5000)));
  ASSERT_TRUE(drainWorkerPast(std::chrono::milliseconds(300), std::chrono::milliseconds(10000)));
  EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
}

// The acknowledgement arms the card wait after 0.2 s on the real timer thread. (Without a jack, this side's own
// acknowledgement finds no reader and the channel's event resets the command, which ends the wait as well.)
TEST_F(ZodEzire0RealThreads, CardWaitStartsAndEnds) {
  for (int i = 0; i < 5; ++i) {
    // The reset that the previous round's acknowledgement brings must have run first.
    ASSERT_TRUE(drainWorkerPast(std::chrono::milliseconds(300), std::chrono::milliseconds(10000)));
    platform::RunLoop::main().runOnce(platform::now() + 10ms);
    recorder.clear();
    inFlight("kCmdSet_CheckCardStatus_0x7A");
    ctl().onDataReceived(0xF1, {0x7A, 0x00}, 0);
    ASSERT_TRUE(drainUntil([&] { return recorder.has("waitingForCard"); }, std::chrono::milliseconds(2000)));
    ctl().onDataReceived(0x7B, {0x05}, 0);
    ASSERT_TRUE(drainUntil([] { return !ctl().isTimerArmed(); }, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
  }
}

// A one-frame card-data reply from the reader's thread, its resend, then a new copy: two callbacks, not three.
// The end marker goes through the worker and then the main queue, behind every callback the frames brought.
TEST_F(ZodEzire0RealThreads, ResentOneFrameReplyIsDecodedOnce) {
  const Bytes cardData{0x01, 0x01, 0x5A, 0x02, 0x12, 0x34};
  std::thread reader([&] {
    ctl().onDataReceived(0x2D, cardData, 0x00);
    ctl().onDataReceived(0x2D, cardData, 0x01);
    ctl().onDataReceived(0x2D, cardData, 0x00);
  });
  reader.join();
  ASSERT_TRUE(drainUntil([&] { return recorder.countOf("emvCardData 5A021234") >= 2; }, std::chrono::milliseconds(5000)));
  auto done = std::make_shared<std::atomic<bool>>(false);
  const auto worker = drennik::CH3_GenericChannelController::sharedController().sendAndDecodeRunLoop();
  ASSERT_NE(worker, nullptr);
  worker->post([done] { platform::RunLoop::main().post([done] { done->store(true); }); });
  ASSERT_TRUE(drainUntil([&] { return done->load(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(recorder.countOf("emvCardData 5A021234"), 2);
}

}  // namespace
}  // namespace zodezire0_test
