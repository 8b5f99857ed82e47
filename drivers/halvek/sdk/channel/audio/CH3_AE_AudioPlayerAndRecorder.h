#pragma once
// Runs the audio-jack link: one full-duplex unit that records the microphone line and plays the headphone line at
// 44.1 kHz. Each render cycle hands the recording to one or two Manchester receivers and lets the command wave
// generator fill the output.
//
// The render callback is real-time safe: its recording buffer is allocated with the unit, it takes no lock and
// logs nothing (a failed input pull is logged later by the notifier). Stopping waits until no callback runs before
// the unit is torn down. The receivers' notifications are delivered by a small notifier thread
// ("CH3_AE_SignalNotifier") that runs while the unit does, and once more when it stops.
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"
#include "platform/Value.h"
#include "platform/audio/PlayAndRecordUnit.h"
#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

namespace drennik {

// Failure of an audio-unit set-up step that carries its own message (at most 255 characters kept).
struct DRENNIK_EXPORT CH3_AE_CAXException {
  CH3_AE_CAXException(const std::string& message, platform::audio::Status status)
      : message(message.substr(0, 255)), status(status) {}
  std::string message;
  platform::audio::Status status;
};

class DRENNIK_EXPORT CH3_AE_AudioPlayerAndRecorder {
 public:
  // Largest render cycle the preallocated recording buffer takes; longer cycles are decoded in their first part.
  static constexpr uint32_t kMaxFramesPerCycle = 8 * platform::audio::PlayAndRecordUnit::kFramesPerCycle;

  CH3_AE_AudioPlayerAndRecorder();
  ~CH3_AE_AudioPlayerAndRecorder();
  CH3_AE_AudioPlayerAndRecorder(const CH3_AE_AudioPlayerAndRecorder&) = delete;
  CH3_AE_AudioPlayerAndRecorder& operator=(const CH3_AE_AudioPlayerAndRecorder&) = delete;

  // The generator that fills the output (not owned; it must outlive the running unit).
  void SetCommandGenerator(CH3_AE_CommandGenerator* generator) { commander_.store(generator); }
  CH3_AE_CommandGenerator* commander() const { return commander_.load(); }
  // First decoder at `rate`, second unfed.
  void SetDataRate(double rate);
  void SetDataRate(double rate, double dataRate2);
  void setDecodeMethod_EndDetectBySlience();
  void setDecodeMethod_EndDetectByLength();
  void setBatchMode(int count);

  // Builds the unit from nothing and starts it; false when set-up failed (after disposing of it, cycling the
  // audio session and running the recovery routine).
  bool startPlayerAndRecorder() { return audioUnitSetupAndStart(); }
  void stopPlayerAndRecorderAndReset() { audioUnitStopAndUninitializeAndDispose(); }
  // Stops and restarts the existing unit.
  void startAudioUnit();

  // Oldest unfetched packet of the first decoder, else of the second; empty when neither has one.
  platform::Bytes getSignalResult();
  double getSignalFrequency() const { return receivedFrequency_.load(); }
  const char* getAudioDecoderVersion() const { return CH3_AE_DecoderController::getAudioDecoderVersion(); }
  // True when the system version compares numerically as `version` or above.
  static bool isIosVersionLargerOrEqual(const std::string& version);

  // On failure `failed` takes the unit, for the caller to destroy once it has let go of unitMutex_.
  bool setupAudioUnit(std::unique_ptr<platform::audio::PlayAndRecordUnit>& failed);
  bool audioUnitSetupAndStart();
  void audioUnitStopAndUninitializeAndDispose();

  // The render callback (public so that tests can drive a cycle).
  platform::audio::Status renderCallback(platform::audio::PlayAndRecordUnit& unit, uint32_t frames, uint8_t* output,
                                         std::size_t outputBytes);
  // Delivers the receivers' pending notifications and the render side's pending log lines now.
  int dispatchPendingEvents();

  platform::audio::PlayAndRecordUnit* audioUnit() const;
  CH3_AE_DecoderController& decoderController1() { return decoder1_; }
  CH3_AE_DecoderController& decoderController2() { return decoder2_; }
  double receivedFrequency() const { return receivedFrequency_.load(); }

 private:
  [[nodiscard]] std::unique_ptr<platform::audio::PlayAndRecordUnit> takeAudioUnit();
  // Stops, uninitialises and destroys a unit taken out, with no lock held (a stop waits for the render cycle).
  void stopAndDispose(std::unique_ptr<platform::audio::PlayAndRecordUnit> unit, const char* stopFailure);
  void startNotifier();
  void stopNotifier();
  void retireNotifiers(std::unique_lock<platform::Mutex>& lock);

  std::atomic<CH3_AE_CommandGenerator*> commander_{nullptr};
  CH3_AE_DecoderController decoder1_;
  CH3_AE_DecoderController decoder2_;
  std::atomic<double> receivedFrequency_{0};

  mutable platform::Mutex unitMutex_;  // set-up and teardown, never the render side
  std::unique_ptr<platform::audio::PlayAndRecordUnit> audioUnit_;
  std::atomic<bool> rendering_{false};  // a unit is set up: cycles may touch the decoders and the generator

  std::vector<int16_t> recording_;  // render-thread scratch, allocated once
  std::atomic<platform::audio::Status> pendingRenderError_{0};

  platform::Mutex notifierMutex_;  // start and stop may come from different threads; never taken by the notifier
  platform::ConditionVariable notifierRetired_;
  std::unique_ptr<platform::Thread> notifier_;
  std::shared_ptr<platform::Timer> notifierTimer_;
  int retiringNotifiers_ = 0;  // notifiers taken out and being joined
};

}  // namespace drennik
