#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/InputQueueRecorder.h"
#include "platform/audio/WavFile.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/Mutex.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

using namespace platform;
using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

void le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  le16(b, static_cast<uint16_t>(v));
  le16(b, static_cast<uint16_t>(v >> 16));
}

// A PCM WAV file; `declaredData` overrides the data chunk's length field.
Bytes wav(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data, std::optional<uint32_t> declaredData = {}) {
  Bytes b = {'R', 'I', 'F', 'F'};
  le32(b, static_cast<uint32_t>(36 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(b, 16);
  le16(b, 1);
  le16(b, channels);
  le32(b, rate);
  le32(b, rate * channels * bits / 8);
  le16(b, static_cast<uint16_t>(channels * bits / 8));
  le16(b, bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le32(b, declaredData.value_or(static_cast<uint32_t>(data.size())));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes samples16(const std::vector<int16_t>& s) {
  Bytes b;
  for (int16_t v : s) le16(b, static_cast<uint16_t>(v));
  return b;
}

class QueueAndPlayerTest : public ::testing::Test {
 protected:
  sim::Simulation simulation{5};
  sim::HeadphoneJack jack;
};

TEST_F(QueueAndPlayerTest, RecorderFillsBuffersOfUnsigned8BitSamplesEveryTwoTenthsOfASecond) {
  jack.plug();
  std::vector<Bytes> chunks;
  std::vector<TimePoint> times;
  auto queue = InputQueueRecorder::create(
      queueRecorderFormat(), [&](InputQueueRecorder& q, InputQueueRecorder::Buffer* b) {
        chunks.emplace_back(b->audioData.begin(), b->audioData.begin() + b->audioDataByteSize);
        times.push_back(now());
        q.enqueueBuffer(b);
      });
  ASSERT_TRUE(queue);
  for (int i = 0; i < 3; ++i) {
    InputQueueRecorder::Buffer* b = nullptr;
    ASSERT_EQ(queue->allocateBuffer(9600, &b), kNoErr);
    ASSERT_EQ(queue->enqueueBuffer(b), kNoErr);
    EXPECT_EQ(queue->enqueueBuffer(b), kAudioQueueErr_InvalidBuffer);  // already queued
  }
  const TimePoint started = now();
  ASSERT_EQ(queue->start(), kNoErr);
  std::vector<int16_t> burst;
  for (int i = 0; i < 12000; ++i) burst.push_back(static_cast<int16_t>((i % 2 == 0 ? 1 : -1) * 256 * (i % 100)));
  ASSERT_TRUE(jack.peerWrite(burst));
  simulation.runFor(1s);
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(times[0] - started, 200ms);
  EXPECT_EQ(times[4] - started, 1000ms);
  Bytes all;
  for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  for (std::size_t i = 0; i < burst.size(); ++i) {
    ASSERT_EQ(all[i], static_cast<uint8_t>((burst[i] >> 8) + 128)) << i;
  }
  EXPECT_EQ(all[burst.size()], 128);  // silence
  EXPECT_EQ(queue->currentLevel().peakPower, -160.0f);  // the last buffer was silent
  EXPECT_EQ(queue->stop(), kNoErr);
  std::size_t n = chunks.size();
  simulation.runFor(1s);
  EXPECT_EQ(chunks.size(), n);
}

TEST_F(QueueAndPlayerTest, RecorderWithoutBuffersLosesTheSoundAndRefusesBadFormats) {
  jack.plug();
  Status status = kNoErr;
  EXPECT_FALSE(InputQueueRecorder::create(StreamFormat{48000, 2, 8, false, false}, nullptr, &status));
  EXPECT_EQ(status, kAudioQueueErr_InvalidParameter);
  int calls = 0;
  auto queue = InputQueueRecorder::create(queueRecorderFormat(), [&](auto&, auto*) { ++calls; });
  InputQueueRecorder::Buffer* b = nullptr;
  ASSERT_EQ(queue->allocateBuffer(480, &b), kNoErr);
  InputQueueRecorder::Buffer foreign;
  EXPECT_EQ(queue->enqueueBuffer(&foreign), kAudioQueueErr_InvalidBuffer);
  queue->start();
  ASSERT_TRUE(jack.peerWrite(std::vector<int16_t>(4800, 0x4000)));
  simulation.runFor(200ms);  // nothing enqueued: all lost
  EXPECT_EQ(jack.peerPending(), 0u);
  queue->enqueueBuffer(b);
  ASSERT_TRUE(jack.peerWrite(std::vector<int16_t>(480, 0x4000)));
  simulation.runFor(20ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b->audioData[0], 0x40 + 128);
  EXPECT_NEAR(queue->currentLevel().averagePower, -6.02f, 0.01f);
}

// The RezIdo reader's SDK starts and stops its recorder under its own lock. A restart must not wait there for the
// record thread of the earlier start (the lock rule refuses a join under a held lock, and this binary aborts on it);
// the queue records again all the same. Real back end: the earlier thread is a real thread still ending.
TEST(RecorderRealTime, ARestartUnderTheCallersLockRecordsAgain) {
  sim::HeadphoneJack jack;
  jack.plug();
  std::atomic<int> filled{0};
  auto queue = InputQueueRecorder::create(queueRecorderFormat(), [&](InputQueueRecorder&, InputQueueRecorder::Buffer*) {
    ++filled;
  });
  ASSERT_TRUE(queue);
  std::vector<InputQueueRecorder::Buffer*> buffers(3, nullptr);
  for (auto*& b : buffers) ASSERT_EQ(queue->allocateBuffer(480, &b), kNoErr);  // 10 ms each
  Mutex owner;
  for (int round = 0; round < 3; ++round) {
    int before = 0;
    {
      MutexLock lock(owner);
      // Buffers come back unfilled from a stop: the caller enqueues them again for the next start.
      for (auto* b : buffers) ASSERT_EQ(queue->enqueueBuffer(b), kNoErr) << round;
      before = filled.load();
      ASSERT_EQ(queue->start(), kNoErr) << round;
    }
    // Waits for the event; the guard only keeps a broken restart from hanging the suite.
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (filled.load() <= before && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    EXPECT_GT(filled.load(), before) << round;
    // A stop waits for a callback under way, which may want the caller's lock: it goes outside it, as the SDK's.
    EXPECT_EQ(queue->stop(), kNoErr);
  }
  queue.reset();  // joins the last record thread, with no lock held
}

// A stop waits for the callback under way; a start made meanwhile on another thread records anew. The stop returns
// once that callback is done and leaves the new start's thread to it (taking it, it would wait for a recording
// that nobody stops).
TEST(RecorderRealTime, AStartWhileAStopWaitsForTheCallbackKeepsRecording) {
  sim::HeadphoneJack jack;
  jack.plug();
  std::mutex m;
  std::condition_variable cv;
  bool inFirstCallback = false, release = false;
  std::atomic<int> filled{0};
  auto queue = InputQueueRecorder::create(queueRecorderFormat(), [&](InputQueueRecorder& q,
                                                                     InputQueueRecorder::Buffer* b) {
    if (filled.fetch_add(1) == 0) {
      std::unique_lock lock(m);
      inFirstCallback = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    (void)q.enqueueBuffer(b);
  });
  ASSERT_TRUE(queue);
  std::vector<InputQueueRecorder::Buffer*> buffers(3, nullptr);
  for (auto*& b : buffers) ASSERT_EQ(queue->allocateBuffer(480, &b), kNoErr);  // 10 ms each
  for (auto* b : buffers) ASSERT_EQ(queue->enqueueBuffer(b), kNoErr);
  ASSERT_EQ(queue->start(), kNoErr);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return inFirstCallback; }));
  }
  std::promise<void> stopped;
  std::future<void> stopDone = stopped.get_future();
  std::thread stopper([&] {
    (void)queue->stop();
    stopped.set_value();
  });
  // The stop has begun (the queue says it is not running) and waits for the callback.
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (queue->isRunning() && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  ASSERT_FALSE(queue->isRunning());
  for (auto* b : buffers) (void)queue->enqueueBuffer(b);
  ASSERT_EQ(queue->start(), kNoErr);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  const bool stopReturned = stopDone.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(stopReturned) << "the stop waits for the thread of the later start";
  EXPECT_TRUE(queue->isRunning());
  const int before = filled.load();
  while (filled.load() <= before + 2 && std::chrono::steady_clock::now() < guard + 30s) std::this_thread::yield();
  EXPECT_GT(filled.load(), before + 2) << "the later start records";
  (void)queue->stop();  // ends the later recording (and so a stop that took its thread)
  stopper.join();
  queue.reset();
}

// Waits for an event of real threads; the limit only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// 16-bit signed mono at 48 kHz, so that what a queue hears compares sample for sample with what the peer wrote.
const StreamFormat kExact{48000, 1, 16, true, false};

// A queue that keeps three 10 ms buffers going and keeps every sample it hears (its callback's thread only).
struct KeepingQueue {
  std::mutex m;
  std::vector<int16_t> heard;
  std::atomic<int> filled{0};
  std::unique_ptr<InputQueueRecorder> queue;

  KeepingQueue() {
    queue = InputQueueRecorder::create(kExact, [this](InputQueueRecorder& q, InputQueueRecorder::Buffer* b) {
      {
        std::lock_guard lock(m);
        for (uint32_t i = 0; i + 1 < b->audioDataByteSize; i += 2) {
          heard.push_back(static_cast<int16_t>(b->audioData[i] | (b->audioData[i + 1] << 8)));
        }
      }
      ++filled;
      (void)q.enqueueBuffer(b);
    });
    for (int i = 0; i < 3; ++i) {
      InputQueueRecorder::Buffer* b = nullptr;
      EXPECT_EQ(queue->allocateBuffer(960, &b), kNoErr);
      EXPECT_EQ(queue->enqueueBuffer(b), kNoErr);
    }
  }
  // What it heard of the line, silence left out.
  std::vector<int16_t> sound() {
    std::lock_guard lock(m);
    std::vector<int16_t> out;
    for (int16_t s : heard) {
      if (s != 0) out.push_back(s);
    }
    return out;
  }
};

// A recorder left running as its stretch of the real back end ends (a driver not used in the next world never stops
// it) takes nothing from the next stretch's microphone line: a queue of that stretch hears a second of sound whole,
// sample for sample, and the old queue fills at most the buffer under way at the step. Stopped there, it takes its
// listening back from its own jack, not from the later one, which still carries the peer's sound; started there, it
// listens to the later jack.
TEST(RecorderRealTime, ARecorderLeftRunningTakesNothingFromTheNextStretch) {
  auto firstJack = std::make_unique<sim::HeadphoneJack>();
  firstJack->plug();
  const uint64_t first = currentWorld();
  KeepingQueue old;
  ASSERT_TRUE(old.queue);
  ASSERT_EQ(old.queue->start(), kNoErr);
  ASSERT_TRUE(eventually([&] { return old.filled.load() > 0; }));
  firstJack.reset();  // its world's jack goes with it

  sim::Radio radio;  // installed on the real back end: the next stretch begins
  ASSERT_NE(currentWorld(), first);
  sim::HeadphoneJack jack;
  jack.plug();
  const int oldFills = old.filled.load();
  KeepingQueue next;
  ASSERT_TRUE(next.queue);
  ASSERT_EQ(next.queue->start(), kNoErr);
  std::vector<int16_t> second(48000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(1 + i % 30000);
  ASSERT_TRUE(jack.peerWrite(second));
  ASSERT_TRUE(eventually([&] { return next.sound().size() >= second.size() || jack.peerPending() == 0; }));
  // Everything written has been taken off the line: by the next queue alone, whose buffer under way then arrives.
  const int taken = next.filled.load();
  ASSERT_TRUE(eventually([&] { return next.filled.load() > taken + 1; }));
  EXPECT_EQ(next.sound(), second);
  EXPECT_LE(old.filled.load(), oldFills + 1);

  EXPECT_EQ(old.queue->stop(), kNoErr);
  EXPECT_TRUE(jack.peerWrite({1, 2, 3})) << "the later jack lost its listener to the old queue's stop";
  EXPECT_EQ(old.queue->start(), kNoErr);
  EXPECT_EQ(next.queue->stop(), kNoErr);
  EXPECT_TRUE(jack.peerWrite({1, 2, 3})) << "the old queue, started in this stretch, listens to its jack";
  EXPECT_EQ(old.queue->stop(), kNoErr);
}

TEST_F(QueueAndPlayerTest, PlayerPlaysTheFileToThePeerAndKeepsItselfAlive) {
  jack.plug();
  std::vector<int16_t> pcm;
  for (int i = 0; i < 4723; ++i) pcm.push_back(static_cast<int16_t>(i % 2 == 0 ? 30000 : -30000));
  bool finished = false;
  {
    auto player = AudioPlayer::create(wav(1, 47232, 16, samples16(pcm)));
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), 0.1, 1e-4);
    player->setCompletion([&](bool ok) { finished = ok; });
    EXPECT_TRUE(player->play());
    EXPECT_FALSE(player->play());
  }  // dropped while playing
  simulation.runFor(300ms);
  EXPECT_TRUE(finished);
  auto frames = jack.peerRead();
  ASSERT_EQ(frames.size(), pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    ASSERT_EQ(frames[i].left, pcm[i]);
    ASSERT_EQ(frames[i].right, pcm[i]);
  }
  EXPECT_EQ(jack.phoneOutputRate(), 47232.0);
}

TEST_F(QueueAndPlayerTest, PlayerVolumeLoopsAndStop) {
  jack.plug();
  // 8-bit stereo: level A is 01 FF, level B FF 01.
  auto player = AudioPlayer::create(wav(2, 24000, 8, Bytes{0x01, 0xFF, 0xFF, 0x01, 0x80, 0x80}));
  ASSERT_TRUE(player);
  player->setVolume(0.5f);
  player->setNumberOfLoops(2);
  player->play();
  simulation.runFor(100ms);
  auto frames = jack.peerRead();
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(frames[0], (sim::HeadphoneJack::Frame{-16256, 16256}));
  EXPECT_EQ(frames[2], (sim::HeadphoneJack::Frame{0, 0}));
  EXPECT_EQ(frames[3], frames[0]);
  EXPECT_FALSE(player->isPlaying());

  bool completed = false;
  player->setCompletion([&](bool) { completed = true; });
  player->setNumberOfLoops(-1);
  player->play();
  simulation.runFor(1s);
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  jack.peerRead();
  simulation.runFor(100ms);
  EXPECT_EQ(jack.peerAvailable(), 0u);
  EXPECT_FALSE(completed);
}

TEST(WavFile, RejectsWhatItCannotPlayAndCutsAnOverlongDataChunk) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes notPcm = wav(1, 8000, 16, Bytes(4));
  notPcm[20] = 3;  // IEEE float
  Bytes noData = wav(1, 8000, 16, {});
  noData.resize(36);
  std::vector<Case> cases = {
      {"empty", {}},
      {"short header", Bytes{'R', 'I', 'F', 'F', 0, 0}},
      {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}},
      {"float samples", notPcm},
      {"three channels", wav(3, 8000, 16, Bytes(6))},
      {"24-bit", wav(1, 8000, 24, Bytes(6))},
      {"rate 0", wav(1, 0, 16, Bytes(4))},
      {"no data chunk", noData},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(WavFile::parse(c.bytes, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_FALSE(AudioPlayer::create(c.bytes)) << c.what;
  }
  auto cut = WavFile::parse(wav(1, 8000, 16, samples16({1, 2, 3}), 1000));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->frames(), 3u);
  auto odd = WavFile::parse(wav(1, 8000, 16, Bytes{1, 0, 2}));  // half a sample at the end
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->frames(), 1u);
}

}  // namespace
