// The DadiDar0 controller on the real back end: the channel's real worker threads, the steady clock, and frames
// arriving from another thread while the application's thread sends commands and resets. The simulated scheduler
// runs one thread at a time, so only these runs let ThreadSanitizer see the threads interleave for real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyRealThreads.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

using legacy_real_threads::drainUntil;
using legacy_real_threads::drainWorkerPast;

class DadiDar0RealThreads : public testing::Test {
 protected:
  void SetUp() override {
    drennik::CH3_GenericChannelController::resetForTesting();  // real worker threads
    drennik::ZazEvezov3_MainController::resetForTesting(nullptr);
    ctl().resetForTesting();
    ctl().setDelegate(&recorder);
    // USB: the frames go nowhere; everything else runs as on a live link.
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 4);
  }
  void TearDown() override {
    ctl().setDelegate(static_cast<ZazEvezov3_PPOldProtocl_MainController::Delegate*>(nullptr));
    ctl().resetForTesting();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    platform::RunLoop::main().discardAll();
  }
  // Runs the main queue (where callbacks arrive) until `done` holds, for at most `limit`.
  Recorder recorder;
};

TEST_F(DadiDar0RealThreads, FramesCommandsAndResetsInterleave) {
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int i = 0;
    while (!stop.load()) {
      switch (i++ % 6) {
        case 0: ctl().onDataReceived(0xF1, {0x7A, 0x00}, 0); break;
        case 1: ctl().onDataReceived(0x7B, {0x01, 0x01, 0x06}, 0); break;
        case 2: ctl().onDataReceived(0x05, {0x01}, 0); break;
        case 3: ctl().onDataReceived(0x19, {0x02, 0x01, 0xAA}, 0); break;
        case 4: ctl().onDataReceived(0x19, {0x02, 0x02, 0xBB}, 0); break;
        default: ctl().onDataReceived(0xF1, {0x04, 0xF0}, 0); break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    ctl().checkCard();
    (void)ctl().setAmount({{"amount", "1.00"}, {"currencyCode", "840"}, {"transactionType", 107}});
    if (round % 10 == 0) ctl().resetZazEvezov3_PPOldProtocl_MainController();
    ctl().cancelCheckCard();
    platform::RunLoop::main().runOnce(platform::now() + 1ms);
  }
  stop.store(true);
  reader.join();
  EXPECT_TRUE(drainUntil([&] { return recorder.countOf("checkCard 44") > 0 && recorder.has("reversal AABB"); },
                         std::chrono::milliseconds(5000)));
}

// One exchange end to end on the real threads: the acknowledgement arms the card wait, the result ends it.
TEST_F(DadiDar0RealThreads, CheckCardResultEndsTheWait) {
  for (int i = 0; i < 10; ++i) {
    recorder.clear();
    ctl().checkCard();
    ASSERT_TRUE(drainUntil([] { return ctl().isTimerArmed(); }, std::chrono::milliseconds(2000)));
    ctl().onDataReceived(0xF1, {0x7A, 0x00}, 0);
    ctl().onDataReceived(0x7B, {0x01, 0x01, 0x05}, 0);
    ASSERT_TRUE(drainUntil([&] { return recorder.has("checkCard 45"); }, std::chrono::milliseconds(2000)));
    // Past the card wait's 0.2 s start, had it been left armed.
    ASSERT_TRUE(drainWorkerPast(std::chrono::milliseconds(300), std::chrono::milliseconds(10000)));
    EXPECT_FALSE(ctl().isTimerArmed());
    EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
  }
}

// An empty card-data reply from the reader's thread, its resend, then a new copy: two callbacks, not three. The
// end marker goes through the worker and then the main queue, behind every callback the frames brought.
TEST_F(DadiDar0RealThreads, ResentOneFrameReplyIsDecodedOnce) {
  std::thread reader([] {
    ctl().onDataReceived(0x2D, {}, 0x00);
    ctl().onDataReceived(0x2D, {}, 0x01);
    ctl().onDataReceived(0x2D, {}, 0x00);
  });
  reader.join();
  ASSERT_TRUE(drainUntil([&] { return recorder.countOf("emvCardData ") >= 2; }, std::chrono::milliseconds(5000)));
  auto done = std::make_shared<std::atomic<bool>>(false);
  const auto worker = drennik::CH3_GenericChannelController::sharedController().sendAndDecodeRunLoop();
  ASSERT_NE(worker, nullptr);
  worker->post([done] { platform::RunLoop::main().post([done] { done->store(true); }); });
  ASSERT_TRUE(drainUntil([&] { return done->load(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(recorder.countOf("emvCardData "), 2);
}

// A slow reader on real threads: the power-on goes out again before its answer, every send is answered, and the
// application asks the power-on again on purpose (the card gives another ATR) as soon as the first result comes.
// The first request's later answers arrive from the reader's thread while the second request waits for its own:
// they are dropped, and each request gets one result, its own. How many sends went out (and so how many answers
// the reader gives) is read off what the sends owe, not off the resends decided: a decided resend goes out later,
// on the send thread.
TEST_F(DadiDar0RealThreads, AnswerOwedToAnAnsweredPowerOnIsNotTheNextOnesResult) {
  const auto powerOnAnswer = [](uint8_t atrLast) {
    // KSN, ATR length and ATR, as the channel hands them over (its check byte already checked and taken off).
    Bytes payload = platform::fromHex("FFFF010203040506070800033B01").value();
    payload.push_back(atrLast);
    return payload;
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    recorder.clear();
    ctl().powerOnIcc();
    // The first send and at least one resend are on the line.
    ASSERT_TRUE(drainUntil([] { return ctl().answersOwedToCurrentCommand() >= 2; }, std::chrono::milliseconds(10000)));
    std::thread([&] { ctl().onDataReceived(0x27, powerOnAnswer(0x02), 0x00); }).join();
    ASSERT_TRUE(drainUntil([&] { return recorder.has("powerOn 1 FFFF0102030405060708 3B0102 3"); },
                           std::chrono::milliseconds(5000)));
    // The result stopped the resends: what the first request's sends still owe is what the reader still sends.
    const std::size_t owed = ctl().answersOwedToCurrentCommand();
    ASSERT_GE(owed, 1u);
    ctl().powerOnIcc();
    ASSERT_TRUE(drainUntil([] { return ctl().isTimerArmed(); }, std::chrono::milliseconds(5000)));
    std::thread([&] {
      // The answers to the first request's resends, then the second request's own.
      for (std::size_t n = 0; n < owed; ++n) ctl().onDataReceived(0x27, powerOnAnswer(0x02), 0x00);
      ctl().onDataReceived(0x27, powerOnAnswer(0x03), 0x00);
    }).join();
    ASSERT_TRUE(drainUntil([&] { return recorder.countOf("powerOn 1 FFFF0102030405060708 3B0103 3") == 1; },
                           std::chrono::milliseconds(5000)))
        << testing::PrintToString(recorder.lines());
    // Behind every callback the frames brought: the worker, then the main queue.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto worker = drennik::CH3_GenericChannelController::sharedController().sendAndDecodeRunLoop();
    ASSERT_NE(worker, nullptr);
    worker->post([done] { platform::RunLoop::main().post([done] { done->store(true); }); });
    ASSERT_TRUE(drainUntil([&] { return done->load(); }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(recorder.countOf("powerOn 1 FFFF0102030405060708 3B0102 3"), 1);
    EXPECT_EQ(recorder.countOf("powerOn 1 FFFF0102030405060708 3B0103 3"), 1);
    ctl().resetZazEvezov3_PPOldProtocl_MainController();
  }
}

}  // namespace
}  // namespace dadidar0_test
