#pragma once
// Plays a WAV file held in memory to the current audio route (the jack when one is plugged in). play() keeps the
// player alive until playback ends, so a caller may drop its reference right after. Playback runs on a thread of
// its own in steps of 10 ms; the completion handler runs on the main queue when the sound ends by itself.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"
#include "platform/audio/WavFile.h"
#include "platform/core/Mutex.h"

namespace platform::audio {

class PLATFORM_EXPORT AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  // nullptr with *error set when the bytes are not a playable WAV file.
  static std::shared_ptr<AudioPlayer> create(const Bytes& wav, std::string* error = nullptr);

  // Starts (or resumes) playback; false when already playing.
  bool play();
  // Ends playback now (no completion call); the position returns to the start.
  void stop();
  bool isPlaying() const;

  // 0...1, applied to the samples.
  void setVolume(float volume);
  float volume() const;
  // 0 plays once, n plays n + 1 times, a negative value repeats until stopped.
  void setNumberOfLoops(int loops);
  int numberOfLoops() const;
  double duration() const { return file_.duration(); }
  uint32_t sampleRate() const { return file_.sampleRate; }
  uint16_t numberOfChannels() const { return file_.channels; }
  // Called with true when the sound ended by itself.
  void setCompletion(std::function<void(bool successfully)> completion);

 private:
  explicit AudioPlayer(WavFile file) : file_(std::move(file)) {}
  void playLoop(uint64_t session);

  const WavFile file_;
  mutable Mutex mutex_;
  bool playing_ = false;
  uint64_t session_ = 0;
  float volume_ = 1.0f;
  int loops_ = 0;
  std::function<void(bool)> completion_;
};

}  // namespace platform::audio
