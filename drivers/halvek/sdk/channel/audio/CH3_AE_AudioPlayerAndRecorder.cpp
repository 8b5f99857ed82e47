#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioPlayerAndRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_Recoverwav.h"
#include "platform/Console.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"

namespace drennik {

namespace audio = platform::audio;

namespace {
constexpr auto kNotifierInterval = std::chrono::milliseconds(5);

// The player whose events the calling thread delivers now, if any.
thread_local const CH3_AE_AudioPlayerAndRecorder* t_notifying = nullptr;

struct NotifierMark {
  explicit NotifierMark(const CH3_AE_AudioPlayerAndRecorder* player) : previous(t_notifying) { t_notifying = player; }
  ~NotifierMark() { t_notifying = previous; }
  NotifierMark(const NotifierMark&) = delete;
  NotifierMark& operator=(const NotifierMark&) = delete;
  const CH3_AE_AudioPlayerAndRecorder* previous;
};
}

CH3_AE_AudioPlayerAndRecorder::CH3_AE_AudioPlayerAndRecorder() : recording_(kMaxFramesPerCycle, 0) {
  decoder1_.setDecodeMethod_EndDetectByLength();
  decoder2_.setDecodeMethod_EndDetectByLength();
}

// The unit is taken out under the lock and stopped outside it: a stop waits for the render cycle under way, and
// destroying the unit joins its render thread; a notification being delivered may still ask for the unit.
std::unique_ptr<audio::PlayAndRecordUnit> CH3_AE_AudioPlayerAndRecorder::takeAudioUnit() {
  std::lock_guard lock(unitMutex_);
  return std::move(audioUnit_);
}

void CH3_AE_AudioPlayerAndRecorder::stopAndDispose(std::unique_ptr<audio::PlayAndRecordUnit> unit,
                                                   const char* stopFailure) {
  if (unit) {
    // stop() returns once no render cycle runs, so nothing below is touched by the render side any more.
    if (unit->stop() != audio::kNoErr) platform::Console::log(stopFailure);
    rendering_.store(false);
    unit->uninitialize();
  }
  rendering_.store(false);
  unit.reset();
}

CH3_AE_AudioPlayerAndRecorder::~CH3_AE_AudioPlayerAndRecorder() {
  stopAndDispose(takeAudioUnit(), "AudioLog - Error 30");
  stopNotifier();
}

void CH3_AE_AudioPlayerAndRecorder::SetDataRate(double rate) { SetDataRate(rate, -1); }

void CH3_AE_AudioPlayerAndRecorder::SetDataRate(double rate, double dataRate2) {
  decoder1_.SetDataRate(rate);
  decoder2_.SetDataRate(dataRate2);
}

void CH3_AE_AudioPlayerAndRecorder::setDecodeMethod_EndDetectBySlience() {
  decoder1_.setDecodeMethod_EndDetectBySlience();
  decoder2_.setDecodeMethod_EndDetectBySlience();
}

void CH3_AE_AudioPlayerAndRecorder::setDecodeMethod_EndDetectByLength() {
  decoder1_.setDecodeMethod_EndDetectByLength();
  decoder2_.setDecodeMethod_EndDetectByLength();
}

void CH3_AE_AudioPlayerAndRecorder::setBatchMode(int count) {
  decoder1_.setBatchMode(count);
  decoder2_.setBatchMode(count);
}

platform::Bytes CH3_AE_AudioPlayerAndRecorder::getSignalResult() {
  receivedFrequency_.store(decoder1_.inputDataRate());
  platform::Bytes packet = decoder1_.getSignalResult();
  if (packet.empty()) {
    receivedFrequency_.store(decoder2_.inputDataRate());
    packet = decoder2_.getSignalResult();
  }
  return packet;
}

bool CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual(const std::string& version) {
  return platform::app::Device::current().isSystemVersionAtLeast(version);
}

audio::PlayAndRecordUnit* CH3_AE_AudioPlayerAndRecorder::audioUnit() const {
  std::lock_guard lock(unitMutex_);
  return audioUnit_.get();
}

bool CH3_AE_AudioPlayerAndRecorder::setupAudioUnit(std::unique_ptr<audio::PlayAndRecordUnit>& failed) {
  audio::Status status = audio::kNoErr;
  auto unit = audio::PlayAndRecordUnit::create(&status);
  bool ok = unit != nullptr;
  if (!ok) platform::Console::log("AudioLog - Error 8");
  if (ok) {
    status = unit->enableInput(true);
    if (status != audio::kNoErr) {
      const CH3_AE_CAXException error("couldn't enable input on the remote I/O unit", status);
      platform::Console::logf("AudioLog - %s (%d)", error.message.c_str(), static_cast<int>(error.status));
      ok = false;
    }
  }
  const struct {
    const char* failure;
    std::function<audio::Status()> step;
  } steps[] = {
      {"AudioLog - Error 3", [&] { return unit->setPlayedFormat(audio::playedFormat()); }},
      {"AudioLog - Error 4", [&] { return unit->setRecordedFormat(audio::recordedFormat()); }},
      {"AudioLog - Error 6",
       [&] {
         return unit->setRenderCallback([this](audio::PlayAndRecordUnit& u, uint32_t frames, uint8_t* output,
                                               std::size_t bytes) { return renderCallback(u, frames, output, bytes); });
       }},
      {"AudioLog - Error 9", [&] { return unit->initialize(); }},
  };
  for (const auto& s : steps) {
    if (!ok) break;
    if (s.step() != audio::kNoErr) {
      platform::Console::log(s.failure);
      ok = false;
    }
  }
  if (ok) {
    // A unit still set from before (a start that raced this one) leaves with the caller: its render thread is
    // joined outside the lock.
    failed = std::move(audioUnit_);
    audioUnit_ = std::move(unit);
    rendering_.store(true);
    if (audioUnit_->start() != audio::kNoErr) {
      platform::Console::log("AudioLog - Error 7");
      ok = false;
    }
  }
  if (!ok && unit) {
    failed = std::move(unit);  // a unit that failed to start stays set, for the caller's teardown
    CH3_AE_Recoverwav::TryRecover();
  }
  return ok;
}

bool CH3_AE_AudioPlayerAndRecorder::audioUnitSetupAndStart() {
  audioUnitStopAndUninitializeAndDispose();
  bool ok = false;
  std::unique_ptr<audio::PlayAndRecordUnit> failed;
  {
    std::lock_guard lock(unitMutex_);
    ok = setupAudioUnit(failed);
  }
  failed.reset();  // joins its render thread, if it got as far as starting one: outside the lock
  if (!ok) {
    audioUnitStopAndUninitializeAndDispose();
    // Cycling the session brings a wedged audio system back for the next attempt.
    audio::AudioSession& session = audio::AudioSession::sharedInstance();
    session.setActive(false);
    session.setActive(true);
    return false;
  }
  startNotifier();
  return true;
}

void CH3_AE_AudioPlayerAndRecorder::audioUnitStopAndUninitializeAndDispose() {
  stopAndDispose(takeAudioUnit(), "AudioLog - Error 10");
  stopNotifier();
  dispatchPendingEvents();
}

void CH3_AE_AudioPlayerAndRecorder::startAudioUnit() {
  std::unique_ptr<audio::PlayAndRecordUnit> unit = takeAudioUnit();
  if (!unit) return;
  if (unit->stop() != audio::kNoErr) platform::Console::log("AudioLog - Error 11");
  if (unit->start() != audio::kNoErr) platform::Console::log("AudioLog - Error 12");
  {
    std::lock_guard lock(unitMutex_);
    if (!audioUnit_) {
      audioUnit_ = std::move(unit);
      return;
    }
  }
  // A new unit was set up meanwhile: this one goes, outside the lock.
  stopAndDispose(std::move(unit), "AudioLog - Error 11");
}

audio::Status CH3_AE_AudioPlayerAndRecorder::renderCallback(audio::PlayAndRecordUnit& unit, uint32_t frames,
                                                            uint8_t* output, std::size_t outputBytes) {
  if (!rendering_.load(std::memory_order_acquire)) return audio::kNoErr;
  const uint32_t recorded = std::min(frames, kMaxFramesPerCycle);
  std::memset(recording_.data(), 0, recorded * sizeof(int16_t));
  const audio::Status status = unit.renderInput(reinterpret_cast<uint8_t*>(recording_.data()), recorded);
  if (status != audio::kNoErr) {
    pendingRenderError_.store(status, std::memory_order_relaxed);  // logged by the notifier
    return status;
  }
  const std::span<const int16_t> samples(recording_.data(), recorded);
  decoder1_.decodeSignal(samples);
  if (decoder2_.inputDataRate() > 0) decoder2_.decodeSignal(samples);
  if (CH3_AE_CommandGenerator* generator = commander_.load(std::memory_order_acquire)) {
    generator->playerCallbackHandler(frames, std::span<uint8_t>(output, outputBytes));
  }
  return audio::kNoErr;
}

int CH3_AE_AudioPlayerAndRecorder::dispatchPendingEvents() {
  if (const audio::Status status = pendingRenderError_.exchange(0); status != audio::kNoErr) {
    platform::Console::logf("AELog_Audio_AUR: %d", static_cast<int>(status));
  }
  return decoder1_.dispatchPendingEvents() + decoder2_.dispatchPendingEvents();
}

void CH3_AE_AudioPlayerAndRecorder::startNotifier() {
  std::unique_lock lock(notifierMutex_);
  retireNotifiers(lock);
  notifier_ = std::make_unique<platform::Thread>("CH3_AE_SignalNotifier");
  notifier_->start();
  notifierTimer_ = platform::Timer::scheduled(
      kNotifierInterval, true,
      [this](platform::Timer&) {
        const NotifierMark mark(this);
        dispatchPendingEvents();
      },
      notifier_->runLoop());
}

void CH3_AE_AudioPlayerAndRecorder::stopNotifier() {
  std::unique_lock lock(notifierMutex_);
  retireNotifiers(lock);
}

// The notifier is stopped under the lock (its timer invalidated, the thread taken out) and joined after letting
// go of it. Until that join is over no other notifier starts and no stop returns: the decoders' event rings have
// one reader at a time. A notifier that stops itself from inside a delivery does not wait for its own join.
void CH3_AE_AudioPlayerAndRecorder::retireNotifiers(std::unique_lock<platform::Mutex>& lock) {
  for (;;) {
    if (notifier_) {
      std::unique_ptr<platform::Thread> thread = std::move(notifier_);
      const std::shared_ptr<platform::Timer> timer = std::move(notifierTimer_);
      if (timer) timer->invalidate();
      thread->cancel();
      ++retiringNotifiers_;
      lock.unlock();
      thread.reset();  // joins it (at once when this is the notifier itself)
      lock.lock();
      --retiringNotifiers_;
      notifierRetired_.notifyAll();
    } else if (retiringNotifiers_ > 0 && t_notifying != this) {
      notifierRetired_.wait(lock, [&] { return notifier_ != nullptr || retiringNotifiers_ == 0; });
    } else {
      return;
    }
  }
}

}  // namespace drennik
