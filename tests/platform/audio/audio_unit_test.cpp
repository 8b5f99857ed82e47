#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/PlayAndRecordUnit.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Sleep.h"
#include "platform/core/World.h"
#include "platform/sim/Simulation.h"

using namespace platform;
using namespace platform::audio;
using namespace std::chrono_literals;
using Jack = sim::HeadphoneJack;

namespace {

std::unique_ptr<PlayAndRecordUnit> makeUnit(PlayAndRecordUnit::RenderCallback callback) {
  Status status = -1;
  auto unit = PlayAndRecordUnit::create(&status);
  EXPECT_EQ(status, kNoErr);
  if (!unit) return nullptr;
  EXPECT_EQ(unit->enableInput(true), kNoErr);
  EXPECT_EQ(unit->setPlayedFormat(playedFormat()), kNoErr);
  EXPECT_EQ(unit->setRecordedFormat(recordedFormat()), kNoErr);
  EXPECT_EQ(unit->setRenderCallback(std::move(callback)), kNoErr);
  EXPECT_EQ(unit->initialize(), kNoErr);
  return unit;
}

// A ramp generator: the phone plays sample value n, n+1, ... on the left channel and their negation on the right,
// stored big-endian.
struct Ramp {
  int16_t next = 1;
  Status operator()(PlayAndRecordUnit&, uint32_t frames, uint8_t* out, std::size_t bytes) {
    EXPECT_EQ(bytes, frames * 4u);
    for (uint32_t i = 0; i < frames; ++i, ++next) {
      auto l = static_cast<uint16_t>(next);
      auto r = static_cast<uint16_t>(-next);
      out[4 * i] = static_cast<uint8_t>(l >> 8);
      out[4 * i + 1] = static_cast<uint8_t>(l);
      out[4 * i + 2] = static_cast<uint8_t>(r >> 8);
      out[4 * i + 3] = static_cast<uint8_t>(r);
    }
    return kNoErr;
  }
};

class AudioUnitTest : public ::testing::Test {
 protected:
  sim::Simulation simulation{3};
  Jack jack;
};

TEST_F(AudioUnitTest, WhatThePhonePlaysReachesThePeerSampleExactAndInvertedWithPolarity) {
  jack.plug();
  auto unit = makeUnit(Ramp{});
  ASSERT_EQ(unit->start(), kNoErr);
  simulation.runFor(1s);
  EXPECT_EQ(unit->cycles(), 86u);  // 1 s / (512 / 44100 s)
  auto frames = jack.peerRead();
  ASSERT_EQ(frames.size(), 86u * 512u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].left, static_cast<int16_t>(i + 1)) << i;
    ASSERT_EQ(frames[i].right, static_cast<int16_t>(-static_cast<int16_t>(i + 1))) << i;
  }
  EXPECT_EQ(jack.phoneOutputRate(), 44100.0);

  jack.setPolarityInverted(true);
  simulation.runFor(100ms);
  auto inverted = jack.peerRead();
  ASSERT_FALSE(inverted.empty());
  const int16_t first = static_cast<int16_t>(frames.size() + 1);
  for (std::size_t i = 0; i < inverted.size(); ++i) {
    ASSERT_EQ(inverted[i].left, static_cast<int16_t>(-static_cast<int16_t>(first + i))) << i;
  }
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST_F(AudioUnitTest, WhatThePeerWritesIsRecordedSampleExact) {
  jack.plug();
  std::vector<int16_t> recorded;
  auto unit = makeUnit([&](PlayAndRecordUnit& u, uint32_t frames, uint8_t*, std::size_t) {
    std::vector<uint8_t> buffer(frames * 2);
    Status s = u.renderInput(buffer.data(), frames);
    if (s != kNoErr) return s;
    for (uint32_t i = 0; i < frames; ++i) {
      recorded.push_back(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)));  // native: little-endian
    }
    return kNoErr;
  });
  EXPECT_FALSE(jack.peerWrite({1, 2, 3}));  // nobody records yet: dropped
  ASSERT_EQ(unit->start(), kNoErr);
  std::vector<int16_t> sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<int16_t>(i * 7 - 10000));
  EXPECT_TRUE(jack.peerWrite(sent));
  simulation.runFor(200ms);
  ASSERT_GE(recorded.size(), sent.size());
  EXPECT_EQ(std::vector<int16_t>(recorded.begin(), recorded.begin() + static_cast<long>(sent.size())), sent);
  EXPECT_EQ(recorded[sent.size()], 0);  // silence after the burst

  // Gain and polarity on the way in.
  recorded.clear();
  jack.setLine(Jack::Direction::PeerToPhone, {0.5, 0.0, true});
  EXPECT_TRUE(jack.peerWrite({1000, -2000, 3}));
  simulation.runFor(20ms);
  ASSERT_GE(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], -500);
  EXPECT_EQ(recorded[1], 1000);
  EXPECT_EQ(recorded[2], -2);  // -1.5 rounds away from zero
  unit.reset();
  EXPECT_FALSE(jack.peerWrite({1}));
}

TEST_F(AudioUnitTest, NoiseIsBoundedAndRepeatable) {
  jack.plug();
  auto capture = [&](uint64_t seed) {
    jack.setNoise(100.0, seed);
    auto unit = makeUnit([](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) { return kNoErr; });
    unit->start();
    simulation.runFor(50ms);
    unit.reset();
    return jack.peerReadLeft();
  };
  auto a = capture(7);
  auto b = capture(7);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  bool nonZero = false;
  for (int16_t s : a) {
    EXPECT_LE(std::abs(s), 100);
    nonZero = nonZero || s != 0;
  }
  EXPECT_TRUE(nonZero);
}

TEST_F(AudioUnitTest, StopWaitsForTheCallbackAndNoCycleFollows) {
  jack.plug();
  std::atomic<int> inside{0};
  std::atomic<int> calls{0};
  auto unit = makeUnit([&](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) {
    ++inside;
    ++calls;
    sleepFor(5ms);  // a slow callback: stop() must wait for it
    --inside;
    return kNoErr;
  });
  unit->start();
  simulation.runFor(100ms);
  // Stop from another thread while a cycle may be running.
  bool stopped = false;
  int insideAfterStop = -1;
  detach([&] {
    sleepFor(Duration(3ms));
    unit->stop();
    insideAfterStop = inside.load();
    stopped = true;
  }, "stopper");
  simulation.runUntil([&] { return stopped; }, 1s);
  EXPECT_EQ(insideAfterStop, 0);
  int after = calls.load();
  simulation.runFor(200ms);
  EXPECT_EQ(calls.load(), after);
  EXPECT_FALSE(unit->isRunning());
  // It starts again.
  EXPECT_EQ(unit->start(), kNoErr);
  simulation.runFor(50ms);
  EXPECT_GT(calls.load(), after);
}

TEST_F(AudioUnitTest, StopFromInsideTheCallbackEndsTheCycles) {
  jack.plug();
  int calls = 0;
  auto unit = makeUnit([&](PlayAndRecordUnit& u, uint32_t, uint8_t*, std::size_t) {
    if (++calls == 3) u.stop();
    return kNoErr;
  });
  unit->start();
  simulation.runFor(500ms);
  EXPECT_EQ(calls, 3);
}

TEST_F(AudioUnitTest, SetUpFailuresAndMisuseReportAStatus) {
  jack.failUnitStep(UnitStep::Create, kAudioSessionNoHardwareError);
  Status status = kNoErr;
  EXPECT_EQ(PlayAndRecordUnit::create(&status), nullptr);
  EXPECT_EQ(status, kAudioSessionNoHardwareError);

  auto unit = PlayAndRecordUnit::create(&status);
  ASSERT_TRUE(unit);
  jack.failUnitStep(UnitStep::EnableInput, -50);
  EXPECT_EQ(unit->enableInput(true), -50);
  StreamFormat wrongRate = playedFormat();
  wrongRate.sampleRate = 48000;
  EXPECT_EQ(unit->setPlayedFormat(wrongRate), kAudioUnitErr_FormatNotSupported);
  StreamFormat eightBit = recordedFormat();
  eightBit.bitsPerChannel = 8;
  EXPECT_EQ(unit->setRecordedFormat(eightBit), kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(unit->start(), kAudioUnitErr_Uninitialized);
  uint8_t buffer[8];
  EXPECT_EQ(unit->renderInput(buffer, 4), kAudioUnitErr_CannotDoInCurrentContext);  // outside a cycle

  // Input not enabled: the callback's pull fails and it says so.
  std::vector<Status> pulls;
  unit->setRenderCallback([&](PlayAndRecordUnit& u, uint32_t frames, uint8_t*, std::size_t) {
    std::vector<uint8_t> b(frames * 2);
    pulls.push_back(u.renderInput(b.data(), frames));
    pulls.push_back(u.renderInput(b.data(), frames + 1));
    return kNoErr;
  });
  ASSERT_EQ(unit->initialize(), kNoErr);
  jack.failUnitStep(UnitStep::Start, -66);
  EXPECT_EQ(unit->start(), -66);
  EXPECT_EQ(unit->start(), kNoErr);
  simulation.runFor(15ms);
  ASSERT_GE(pulls.size(), 2u);
  EXPECT_EQ(pulls[0], kAudioUnitErr_NoConnection);
}

TEST_F(AudioUnitTest, ApplicationAndUnpluggedOutputNeverReachesThePeer) {
  auto unit = makeUnit(Ramp{});
  unit->start();
  simulation.runFor(100ms);
  EXPECT_EQ(jack.peerAvailable(), 0u);  // the receiver played it, not the jack
  jack.plug();
  simulation.runFor(100ms);
  EXPECT_GT(jack.peerAvailable(), 0u);
}

// Route and session -------------------------------------------------------------------------------------------

struct RouteChanges {
  std::vector<Notification> seen;
  std::vector<bool> onMain;
  ObserverToken token;
  RouteChanges() {
    token = ObserverToken(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              AVAudioSessionRouteChangeNotification, [this](const Notification& n) {
                                seen.push_back(n);
                                onMain.push_back(isMainThread());
                              }));
  }
};

TEST_F(AudioUnitTest, PlugAndUnplugChangeTheRouteAndPostTheReasonAndPreviousRoute) {
  auto& session = AudioSession::sharedInstance();
  ASSERT_TRUE(session.setCategory(AVAudioSessionCategoryPlayAndRecord));
  RouteChanges changes;
  EXPECT_EQ(session.currentRoute().name, "ReceiverAndMicrophone");
  EXPECT_FALSE(session.currentRoute().hasOutput(AVAudioSessionPortHeadphones));

  jack.plug();
  EXPECT_EQ(session.currentRoute().name, "HeadsetInOut");
  EXPECT_TRUE(session.currentRoute().hasOutput(AVAudioSessionPortHeadphones));
  EXPECT_TRUE(session.currentRoute().hasInput(AVAudioSessionPortHeadsetMic));
  simulation.runFor(10ms);
  jack.unplug();
  simulation.runFor(10ms);

  ASSERT_EQ(changes.seen.size(), 2u);
  EXPECT_EQ(integerFor(changes.seen[0].userInfo, AVAudioSessionRouteChangeReasonKey), 1);
  EXPECT_EQ(integerFor(changes.seen[1].userInfo, AVAudioSessionRouteChangeReasonKey), 2);
  const Value* previous = lookup(changes.seen[1].userInfo, AVAudioSessionRouteChangePreviousRouteKey);
  ASSERT_NE(previous, nullptr);
  auto route = RouteDescription::fromValue(*previous);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->name, "HeadsetInOut");
  EXPECT_TRUE(route->hasOutput(AVAudioSessionPortHeadphones));
  EXPECT_EQ(changes.seen[1].object, &session);
  EXPECT_FALSE(changes.onMain[0]);  // delivered on the audio system's thread
  EXPECT_EQ(session.currentRoute().name, "ReceiverAndMicrophone");

  // Headphones without a microphone; other categories; the route-name override.
  jack.plug(Jack::Device::Headphones);
  EXPECT_EQ(session.currentRoute().name, "HeadphonesAndMicrophone");
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryPlayback));
  EXPECT_EQ(session.currentRoute().name, "Headphone");
  jack.setRouteNameOverride("Headphone");
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryPlayAndRecord));
  EXPECT_EQ(session.currentRoute().name, "Headphone");
  EXPECT_FALSE(session.setCategory("AVAudioSessionCategoryNonsense"));
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayAndRecord);
}

TEST_F(AudioUnitTest, SessionSettingsInterruptionsAndPermission) {
  auto& session = AudioSession::sharedInstance();
  EXPECT_TRUE(session.setMode(AVAudioSessionModeMeasurement));
  EXPECT_EQ(session.mode(), AVAudioSessionModeMeasurement);
  jack.failNextActivation();
  EXPECT_FALSE(session.setActive(true));
  EXPECT_FALSE(session.isActive());
  EXPECT_TRUE(session.setActive(true));
  EXPECT_TRUE(session.isActive());

  EXPECT_TRUE(session.setInputGain(0.8f));
  EXPECT_FALSE(session.setInputGain(1.5f));
  EXPECT_FLOAT_EQ(session.inputGain(), 0.8f);
  session.setSystemVolume(2.0f);
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
  session.setSystemVolume(0.3f);
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.3f);

  EXPECT_FALSE(session.isOtherAudioPlaying());
  jack.setOtherAudioPlaying(true);
  EXPECT_TRUE(session.isOtherAudioPlaying());
  EXPECT_TRUE(session.isInputAvailable());
  jack.setInputAvailable(false);
  EXPECT_FALSE(session.isInputAvailable());

  jack.setRecordPermission(RecordPermission::Denied);
  std::optional<bool> granted;
  session.requestRecordPermission([&](bool g) { granted = g; });
  simulation.runFor(1ms);
  EXPECT_EQ(granted, false);

  std::vector<int64_t> types;
  ObserverToken token(NotificationCenter::defaultCenter(),
                      NotificationCenter::defaultCenter().addObserver(
                          AVAudioSessionInterruptionNotification, [&](const Notification& n) {
                            types.push_back(integerFor(n.userInfo, AVAudioSessionInterruptionTypeKey).value_or(-1));
                          }));
  jack.beginInterruption();
  EXPECT_FALSE(session.isActive());
  jack.endInterruption();
  simulation.runFor(1ms);
  EXPECT_EQ(types, (std::vector<int64_t>{1, 0}));
}

// The jack on the real back end (no simulation): the unit's render thread, the peer and other threads run at once
// and every wait is real, so these run briefly and each wait is bounded.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(AudioJackRealTime, PhoneAndPeerExchangeSamplesOnRealThreads) {
  Jack jack;
  jack.plug();
  std::mutex m;
  std::vector<int16_t> heard;     // by the peer, from the render thread
  std::vector<int16_t> recorded;  // by the phone, on the render thread
  jack.onPhoneOutput([&](const Jack::Frame* frames, std::size_t count, double) {
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t i = 0; i < count; ++i) heard.push_back(frames[i].left);
  });
  Ramp ramp;
  auto unit = makeUnit([&](PlayAndRecordUnit& u, uint32_t frames, uint8_t* out, std::size_t bytes) {
    std::vector<uint8_t> buffer(frames * 2);
    if (u.renderInput(buffer.data(), frames) == kNoErr) {
      std::lock_guard<std::mutex> lock(m);
      for (uint32_t i = 0; i < frames; ++i) {
        recorded.push_back(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)));
      }
    }
    return ramp(u, frames, out, bytes);
  });
  ASSERT_EQ(unit->start(), kNoErr);
  std::vector<int16_t> sent;
  for (int i = 0; i < 2000; ++i) sent.push_back(static_cast<int16_t>(i * 11 - 9000));
  // A separate thread plays the peer, as a reader simulator's queue does.
  std::thread peer([&] { EXPECT_TRUE(jack.peerWrite(sent)); });
  peer.join();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(m);
    return heard.size() >= 4096 && std::find(recorded.begin(), recorded.end(), sent.back()) != recorded.end();
  }));
  EXPECT_EQ(unit->stop(), kNoErr);
  std::lock_guard<std::mutex> lock(m);
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<int16_t>(i + 1)) << i;
  const auto at = std::find(recorded.begin(), recorded.end(), sent.front());
  ASSERT_NE(at, recorded.end());
  ASSERT_GE(static_cast<std::size_t>(recorded.end() - at), sent.size());
  EXPECT_EQ(std::vector<int16_t>(at, at + static_cast<long>(sent.size())), sent);
}

// A driver starts its unit under its own lock. A restart must not wait there for the render thread of the earlier
// start (the lock rule refuses a join under a held lock); the unit renders again all the same.
TEST(AudioJackRealTime, ARestartUnderTheCallersLockRendersAgain) {
  Jack jack;
  jack.plug();
  std::atomic<int> calls{0};
  auto unit = makeUnit([&](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) {
    ++calls;
    return kNoErr;
  });
  ASSERT_NE(unit, nullptr);
  Mutex owner;
  for (int round = 0; round < 3; ++round) {
    int before = 0;
    {
      MutexLock lock(owner);
      before = calls.load();
      ASSERT_EQ(unit->start(), kNoErr) << round;
    }
    EXPECT_TRUE(eventually([&] { return calls.load() > before; }, 30s)) << round;
    // A stop waits for the render cycle under way, which may want the caller's lock: it goes outside it.
    EXPECT_EQ(unit->stop(), kNoErr);
  }
  unit.reset();  // joins the last render thread, with no lock held
}

// A unit left running as its stretch of the real back end ends (a driver that is not used again in the next world
// never stops it) calls back no more in the next stretch: that one's own unit renders twenty cycles meanwhile, the
// old one's callback runs at most once more (the cycle under way at the step). Started again, it renders again.
TEST(AudioJackRealTime, AUnitLeftRunningRendersNothingIntoTheNextStretch) {
  Jack jack;
  jack.plug();
  const uint64_t first = currentWorld();
  std::atomic<int> calls{0};
  std::atomic<int> later{0};  // calls made after the first stretch ended
  auto old = makeUnit([&](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) {
    ++calls;
    if (currentWorld() != first) ++later;
    return kNoErr;
  });
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->start(), kNoErr);
  ASSERT_TRUE(eventually([&] { return calls.load() > 0; }, 30s));

  sim::Radio radio;  // installed on the real back end: the next stretch begins
  ASSERT_NE(currentWorld(), first);
  std::atomic<int> nextCalls{0};
  auto next = makeUnit([&](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) {
    ++nextCalls;
    return kNoErr;
  });
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->start(), kNoErr);
  ASSERT_TRUE(eventually([&] { return nextCalls.load() >= 20; }, 30s));
  EXPECT_LE(later.load(), 1);
  EXPECT_EQ(next->stop(), kNoErr);
  // Started again in this stretch, it renders again.
  const int before = later.load();
  ASSERT_EQ(old->start(), kNoErr);
  EXPECT_TRUE(eventually([&] { return later.load() > before + 2; }, 30s));
  EXPECT_EQ(old->stop(), kNoErr);
  old.reset();  // joins its thread
}

// A unit left running as its stretch ends keeps its listening on its own jack: stopped in the next stretch it does not
// take the later jack's count (whose own unit would go deaf, its peer's sound refused), and started there it listens
// to the later jack.
TEST(AudioJackRealTime, AUnitLeftRunningCountsItsListeningOnItsOwnJack) {
  auto firstJack = std::make_unique<Jack>();
  firstJack->plug();
  std::atomic<int> calls{0};
  auto old = makeUnit([&](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) {
    ++calls;
    return kNoErr;
  });
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->start(), kNoErr);
  ASSERT_TRUE(eventually([&] { return calls.load() > 0; }, 30s));
  firstJack.reset();

  sim::Radio radio;  // the next stretch begins
  Jack jack;
  jack.plug();
  auto next = makeUnit([](PlayAndRecordUnit&, uint32_t, uint8_t*, std::size_t) { return kNoErr; });
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->start(), kNoErr);
  ASSERT_TRUE(jack.peerWrite({1, 2, 3}));
  EXPECT_EQ(old->stop(), kNoErr);
  EXPECT_TRUE(jack.peerWrite({1, 2, 3})) << "the later jack lost its listener to the old unit's stop";
  ASSERT_EQ(old->start(), kNoErr);
  EXPECT_EQ(next->stop(), kNoErr);
  EXPECT_TRUE(jack.peerWrite({1, 2, 3})) << "the old unit, started in this stretch, listens to its jack";
  EXPECT_EQ(old->stop(), kNoErr);
  next.reset();
  old.reset();
}

TEST(AudioJackRealTime, ReplacingTheListenerWaitsForTheCallInProgress) {
  Jack jack;
  jack.plug();
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  jack.onPhoneOutput([&](const Jack::Frame*, std::size_t, double) {
    inside = true;
    ++calls;
    std::this_thread::sleep_for(20ms);  // an owner going away meanwhile must not pull the listener from under it
    inside = false;
  });
  auto unit = makeUnit(Ramp{});
  ASSERT_EQ(unit->start(), kNoErr);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  jack.onPhoneOutput(nullptr);
  EXPECT_FALSE(inside.load());
  const int seen = calls.load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls.load(), seen);
  EXPECT_GT(jack.peerAvailable(), 0u);  // what the phone plays now is kept for peerRead()
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST(AudioJackRealTime, AJackGoesWhileAnotherThreadPollsTheSession) {
  // As a reader SDK's device polling does: the session's answers come from whatever jack is there at that moment.
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (!stop) {
      (void)AudioSession::sharedInstance().currentRoute();
      (void)AudioSession::sharedInstance().isInputAvailable();
      ++polls;
    }
  });
  for (int i = 0; i < 20; ++i) {
    Jack jack;
    jack.plug();
    const int before = polls.load();
    EXPECT_TRUE(eventually([&] { return polls.load() > before + 2; }));
  }
  stop = true;
  poller.join();
  EXPECT_EQ(AudioSession::sharedInstance().currentRoute().name, "Speaker");
}

TEST(AudioUnavailable, WithoutAJackThereIsNoAudioHardware) {
  sim::Simulation simulation{4};
  Status status = kNoErr;
  EXPECT_EQ(PlayAndRecordUnit::create(&status), nullptr);
  EXPECT_EQ(status, kAudioSessionNoHardwareError);
  EXPECT_EQ(AudioSession::sharedInstance().currentRoute().name, "Speaker");
  EXPECT_FALSE(AudioSession::sharedInstance().isInputAvailable());
}

}  // namespace
