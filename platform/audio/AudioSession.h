#pragma once
// The audio session: category, mode, activation, the current route, input availability, record permission,
// input gain and the output volume. Route changes and interruptions are posted to
// NotificationCenter::defaultCenter() (AVAudioSessionRouteChangeNotification, AVAudioSessionInterruptionNotification)
// with this session as object, on a thread of the audio system's own (not the main thread).
#include "platform/PlatformExport.h"
#include <functional>
#include <string>

#include "platform/audio/AudioTypes.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform::audio {

class PLATFORM_EXPORT AudioSession {
 public:
  static AudioSession& sharedInstance();

  // Unknown categories are refused (false).
  bool setCategory(const std::string& category);
  std::string category() const;
  bool setMode(const std::string& mode);
  std::string mode() const;
  // False when the system refuses (the session stays as it was).
  bool setActive(bool active);
  bool isActive() const;

  RouteDescription currentRoute() const;
  bool isInputAvailable() const;
  bool isOtherAudioPlaying() const;
  RecordPermission recordPermission() const;
  // Calls `response` on the main queue with whether recording is allowed.
  void requestRecordPermission(std::function<void(bool granted)> response) const;

  float inputGain() const;
  bool isInputGainSettable() const { return true; }
  // Values outside 0...1 are refused (false).
  bool setInputGain(float gain);

  // The hardware output volume, 0...1.
  float outputVolume() const;
  // Sets the system volume (the volume slider's value), clamped to 0...1.
  void setSystemVolume(float volume);

  double sampleRate() const { return 44100.0; }

  // Back to a fresh session (category solo ambient, default mode, inactive, gain 0.5, volume 0.5).
  void resetForTesting();

 private:
  AudioSession() = default;
  mutable Mutex mutex_;
  std::string category_ GUARDED_BY(mutex_) = AVAudioSessionCategorySoloAmbient;
  std::string mode_ GUARDED_BY(mutex_) = AVAudioSessionModeDefault;
  bool active_ GUARDED_BY(mutex_) = false;
  float inputGain_ GUARDED_BY(mutex_) = 0.5f;
  float volume_ GUARDED_BY(mutex_) = 0.5f;
};

}  // namespace platform::audio
