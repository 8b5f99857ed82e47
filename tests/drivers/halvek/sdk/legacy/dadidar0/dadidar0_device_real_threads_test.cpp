// The DadiDar0 device and printer exchanges on the real back end: the channel's real worker threads and frames
// arriving from another thread while the application's thread sends receipts, data to encrypt and requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyRealThreads.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

using legacy_real_threads::drainUntil;

class DadiDar0DeviceRealThreads : public testing::Test {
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
  Recorder recorder;
};

TEST_F(DadiDar0DeviceRealThreads, RepliesAndRequestsInterleave) {
  constexpr int kRounds = 150;
  const Bytes info = halvek_sim::dadidar0_replies::deviceInfo({});
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int i = 0;
    while (!stop.load()) {
      switch (i++ % 7) {
        case 0: ctl().onDataReceived(0x5F, {0x03, static_cast<uint8_t>(1 + i % 3), 0x00}, 0); break;
        case 1: ctl().onDataReceived(0x43, {0x02, static_cast<uint8_t>(1 + i % 2), 0xAA, 0xBB}, 0); break;
        case 2: ctl().onDataReceived(0x09, info, 0); break;
        case 3: ctl().onDataReceived(0x6F, {0x02, 0x01, 0xFF}, 0); break;
        case 4: ctl().onDataReceived(0x6F, {0x02, 0x02, 0xEE}, 0); break;
        case 5: ctl().onDataReceived(0x59, {0x01, 0x00}, 0); break;
        default: ctl().onDataReceived(0xF1, {0x68, 0x00}, 0); break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    ctl().PP0_sendPrintData(Bytes(500, 0x41));
    ctl().encryptData(std::string(500, 'A'));
    ctl().getDeviceInfo();
    if (round % 10 == 0) ctl().updateCAPK(Bytes(300, 0x01));
    if (round % 25 == 0) ctl().resetZazEvezov3_PPOldProtocl_MainController();
    platform::RunLoop::main().runOnce(platform::now() + 1ms);
  }
  stop.store(true);
  reader.join();
  // However the storm interleaved (a loaded machine may starve either side), the controller still takes the
  // reader's unsolicited answers afterwards. They are decoded on the worker behind all the storm left queued there,
  // however long that takes on a loaded machine; the device information is reported from the worker half a second
  // after its decoding, and every report reaches the recorder on the main run loop. The test waits for each loop to
  // pass them (the limits only bound a hang), then looks.
  std::thread([&] {
    ctl().onDataReceived(0x09, info, 0);
    ctl().onDataReceived(0x59, {0x01, 0x00}, 0);
  }).join();
  constexpr std::chrono::milliseconds kHung{120000};
  constexpr std::chrono::milliseconds kDeviceInfoReportedAfter{600};  // the controller's half second, and some
  const auto worker = drennik::CH3_GenericChannelController::sharedController().sendAndDecodeRunLoop();
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(legacy_real_threads::drainPastPosted(*worker, kHung));
  ASSERT_TRUE(legacy_real_threads::drainWorkerPast(kDeviceInfoReportedAfter, kHung));
  ASSERT_TRUE(legacy_real_threads::drainPastPosted(platform::RunLoop::main(), kHung));
  EXPECT_TRUE(recorder.has("deviceInfo"));
  EXPECT_TRUE(recorder.has("printData 1"));
}

// A receipt of three blocks, each answered from another thread as its block goes out.
TEST_F(DadiDar0DeviceRealThreads, ReceiptBlocksFollowTheAnswers) {
  for (int i = 0; i < 5; ++i) {
    recorder.clear();
    ctl().PP0_sendPrintData(Bytes(500, 0x41));
    for (uint8_t block = 1; block <= 3; ++block) {
      ASSERT_TRUE(drainUntil([&] { return ctl().withRecord([](auto& r) { return r.currSendPrinterSplittedDataIndex; }) == block; },
                             std::chrono::milliseconds(2000)));
      std::thread([block] { ctl().onDataReceived(0x5F, {0x03, block, 0x00}, 0); }).join();
    }
    ASSERT_TRUE(drainUntil([&] { return recorder.has("printResult 212"); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(recorder.countOf("printResult 212"), 1);
  }
}

}  // namespace
}  // namespace dadidar0_test
