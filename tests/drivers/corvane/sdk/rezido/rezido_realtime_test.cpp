// The audio reader's shared state on the real back end, with real threads: the hand-over queue, the command
// state, event posting from many threads and concurrent calls into the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "drivers/corvane/sdk/rezido/BQ1.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/corvane/sdk/rezido/RezIdoCommandState.h"
#include "drivers/corvane/sdk/rezido/RezIdoRecorder.h"
#include "drivers/corvane/sdk/rezido/TaskBase1.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/DispatchQueue.h"

using namespace std::chrono_literals;
using morvask::RezIdo;
using morvask::RezIdoResult;

namespace {

class CountingDelegate final : public morvask::RezIdo_Delegate {
 public:
  void RezIdo_EventFunctionConnect(int64_t) override { ++connects; }
  void RezIdo_EventFunctionMSR(int64_t, const std::optional<platform::Bytes>&) override { ++swipes; }
  void RezIdo_ReceivedData(const platform::Bytes& frame) override {
    std::lock_guard<std::mutex> g(m);
    ++frames;
    received.push_back(frame);
  }
  std::vector<platform::Bytes> frameList() {
    std::lock_guard<std::mutex> g(m);
    return received;
  }
  std::mutex m;
  std::vector<platform::Bytes> received;
  std::atomic<int> connects{0};
  std::atomic<int> swipes{0};
  std::atomic<int> frames{0};
};

}  // namespace

TEST(RezIdoRealThreads, TheQueueHandsEveryChunkOverInOrder) {
  morvask::rezido::BQ1 bq;
  constexpr int kChunks = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kChunks; ++i) bq.put({static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)});
  });
  int next = 0;
  while (next < kChunks) {
    auto chunk = bq.take();
    ASSERT_TRUE(chunk);
    ASSERT_EQ((*chunk)[0] | ((*chunk)[1] << 8), next);
    ++next;
  }
  producer.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bq.take());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
}

TEST(RezIdoRealThreads, AStoredResultIsSeenWhenThePendingFlagClears) {
  morvask::rezido::RezIdoCommandState state;
  for (int round = 0; round < 200; ++round) {
    state.begin();
    std::thread answer([&, round] { state.store({0, platform::Bytes{static_cast<uint8_t>(round)}}); });
    std::optional<RezIdoResult> r;
    while (!(r = state.resultIfAnswered())) std::this_thread::yield();
    answer.join();
    ASSERT_EQ(r->data, platform::Bytes{static_cast<uint8_t>(round)});
  }
}

TEST(RezIdoRealThreads, EventsPostedFromManyThreadsAllArriveWithTheirOwnCodes) {
  RezIdo::resetForTesting();
  RezIdo::disableAudioDetection();
  auto delegate = std::make_shared<CountingDelegate>();
  RezIdo& reader = RezIdo::start(delegate);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        reader.notifyConnect_Fire(1);
        reader.notifyMSR_Fire(0, platform::Bytes{1, 2});
        (void)reader.startTaskConnect();  // not attached: refused, and posted
      }
    });
  }
  for (auto& t : threads) t.join();
  while (platform::drainMainQueue() > 0) {
  }
  EXPECT_EQ(delegate->connects.load(), 800);
  EXPECT_EQ(delegate->swipes.load(), 400);
  RezIdo::resetForTesting();
}

TEST(RezIdoRealThreads, FramesRoutedWhileCommandsAreRefusedAndStateChanges) {
  RezIdo::resetForTesting();
  RezIdo::disableAudioDetection();
  auto delegate = std::make_shared<CountingDelegate>();
  RezIdo& reader = RezIdo::start(delegate);
  std::atomic<bool> stop{false};
  std::thread router([&] {
    morvask::rezido::TaskConnect1 task(reader);
    const platform::Bytes frame = {0x02, 0x01, 0x00, 0x06, 0x06, 0x06, 0x03};
    for (int n = 0; n < 200 || !stop; ++n) task.CheckAllReceivedData(frame);
  });
  std::thread flipper([&] {
    for (int i = 0; i < 2000; ++i) {
      reader.setRunningTask(i % 5);
      reader.clearTask();
      reader.commandState().setPending(i % 2 == 0);
    }
  });
  for (int i = 0; i < 500; ++i) {
    const auto r = reader.cmd_Transfer("784601");  // not connected
    EXPECT_EQ(r.status, 7);
  }
  flipper.join();
  stop = true;
  router.join();
  while (platform::drainMainQueue() > 0) {
  }
  EXPECT_GT(delegate->frames.load() + delegate->swipes.load(), 0);
  RezIdo::resetForTesting();
}

// The listening task's thread hands a card notice, then the answer, to a command waiting on its caller's thread: only
// the answer becomes the command's result, and both frames reach the delegate.
TEST(RezIdoRealThreads, ACardNoticeWhileACommandWaitsIsPassedOnAndTheAnswerIsTheResult) {
  RezIdo::resetForTesting();
  RezIdo::disableAudioDetection();
  auto delegate = std::make_shared<CountingDelegate>();
  RezIdo& reader = RezIdo::start(delegate);
  reader.setConnect();
  reader.setRunningTask(morvask::kTaskListening);
  // Legacy packages 02 len len data XOR SUM 03: the notice 'N' 01 and the answer 06 AB.
  const platform::Bytes notice = {0x02, 0x02, 0x00, 0x4E, 0x01, 0x4F, 0x4F, 0x03};
  const platform::Bytes answer = {0x02, 0x02, 0x00, 0x06, 0xAB, 0xAD, 0xB1, 0x03};
  std::optional<RezIdoResult> result;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    result = reader.cmd_Transfer("784601");
    returned = true;
  });
  std::thread listener([&] {
    morvask::rezido::TaskICCNotify1 task(reader);
    while (!reader.commandState().isPending()) std::this_thread::yield();
    task.CheckAllReceivedData(notice);
    // The notice left the command waiting, and the link claimed by it.
    EXPECT_TRUE(reader.commandState().isPending());
    EXPECT_EQ(reader.state_runningTask(), morvask::kTaskCommand);
    task.CheckAllReceivedData(answer);
  });
  listener.join();
  caller.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, (RezIdoResult{0, platform::Bytes{0x06, 0xAB}}));
  EXPECT_EQ(delegate->frameList(), (std::vector<platform::Bytes>{notice, answer}));
  EXPECT_EQ(reader.state_runningTask(), morvask::kTaskListening);
  RezIdo::resetForTesting();
}

// The jack's recorder on the real back end, kept for the rest of the process as the reader's singleton keeps it:
// each stop ends its recording thread then and there (joined), so none is left behind, finished and never joined,
// when the process exits (ThreadSanitizer reports such a thread as a leak).
TEST(RezIdoRealThreads, TheRecordersThreadEndsWithEachStop) {
  platform::sim::HeadphoneJack jack;  // the phone's audio on the real back end
  jack.plug();
  static auto* const kept = new morvask::rezido::RezIdoRecorder();  // never freed, as the singleton's is not
  ASSERT_TRUE(kept->rec_init(true));
  for (int round = 0; round < 3; ++round) {
    const auto bq = kept->bq();
    ASSERT_TRUE(bq);
    kept->rec_start();
    bool recorded = false;  // each take waits up to 300 ms: a loaded machine may take a few
    for (int i = 0; i < 40 && !recorded; ++i) recorded = bq->take().has_value();
    EXPECT_TRUE(recorded) << "round " << round << ": nothing recorded";
    kept->rec_stop();
    EXPECT_FALSE(kept->isRunning());
  }
}
