/*
 * Plays a parsed WAV file by feeding it in short chunks to the current audio back end from a
 * detached thread. play() and stop() each raise session_, and playLoop() carries the number it was
 * started with, so a loop whose number is out of date ends at its next check without touching
 * playing_ or calling the completion. That keeps a quick stop() and play() from leaving two loops
 * running on. The mutex guards the changing settings, while file_ is const and read without it.
 */
#include "platform/audio/AudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"

namespace platform::audio {

std::shared_ptr<AudioPlayer> AudioPlayer::create(const Bytes& wav, std::string* error) {
  auto file = WavFile::parse(wav, error);
  if (!file) return nullptr;
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(*file)));
}

bool AudioPlayer::play() {
  uint64_t session;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (playing_) return false;
    playing_ = true;
    session = ++session_;
  }
  // The thread holds the player until the sound ends.
  detach([self = shared_from_this(), session] { self->playLoop(session); }, "AVAudioPlayer");
  return true;
}

void AudioPlayer::stop() {
  std::lock_guard<Mutex> lock(mutex_);
  playing_ = false;
  ++session_;
}

bool AudioPlayer::isPlaying() const {
  std::lock_guard<Mutex> lock(mutex_);
  return playing_;
}

void AudioPlayer::setVolume(float volume) {
  // NaN is the one value unequal to itself; std::clamp would let it through into the samples.
  if (!(volume == volume)) return;
  std::lock_guard<Mutex> lock(mutex_);
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

float AudioPlayer::volume() const {
  std::lock_guard<Mutex> lock(mutex_);
  return volume_;
}

void AudioPlayer::setNumberOfLoops(int loops) {
  std::lock_guard<Mutex> lock(mutex_);
  loops_ = loops;
}

int AudioPlayer::numberOfLoops() const {
  std::lock_guard<Mutex> lock(mutex_);
  return loops_;
}

void AudioPlayer::setCompletion(std::function<void(bool)> completion) {
  std::lock_guard<Mutex> lock(mutex_);
  completion_ = std::move(completion);
}

void AudioPlayer::playLoop(uint64_t session) {
  const double rate = file_.sampleRate;
  const std::size_t total = file_.frames();
  // A hundredth of a second of frames: 441 at 44100 Hz. The minimum of 1 keeps the loop advancing
  // at rates below 100 Hz.
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(rate / 100));
  const TimePoint start = platform::now();
  std::vector<int16_t> chunk;
  std::size_t position = 0;  // within the file
  uint64_t played = 0;       // frames since start, for timing
  int pass = 0;
  for (;;) {
    float volume;
    int loops;
    {
      std::lock_guard<Mutex> lock(mutex_);
      // Volume and loop count are read afresh here for each chunk, so changes take effect during
      // playback.
      if (session_ != session) return;
      volume = volume_;
      loops = loops_;
    }
    if (position >= total) {
      ++pass;
      // With loops = 2, passes 1 and 2 start over and pass 3 ends it: three plays. An empty file
      // must end here even when repeating without limit, as it would otherwise spin on chunks of 0
      // frames.
      if (total == 0 || (loops >= 0 && pass > loops)) break;
      position = 0;
    }
    std::size_t n = std::min(step, total - position);
    chunk.resize(n * 2);
    for (std::size_t i = 0; i < n * 2; ++i) {
      chunk[i] = static_cast<int16_t>(std::lround(file_.stereo[position * 2 + i] * static_cast<double>(volume)));
    }
    currentBackend()->play(chunk.data(), n, rate);
    position += n;
    played += n;
    // The deadline comes from the start time and all frames played, so delays and rounding in
    // single steps don't add up: at 44100 Hz, 441 frames end at 10 ms and 882 at 20 ms.
    sleepUntil(start + Duration(static_cast<int64_t>(std::llround(static_cast<double>(played) * 1e9 / rate))));
  }
  std::function<void(bool)> completion;
  {
    std::lock_guard<Mutex> lock(mutex_);
    // stop() may have come since the check at the top of the loop; the sound then doesn't count as
    // ended by itself.
    if (session_ != session) return;
    playing_ = false;
    completion = completion_;
  }
  if (completion) mainQueue().async([completion] { completion(true); });
}

}  // namespace platform::audio
