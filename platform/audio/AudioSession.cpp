/*
 * Keeps the session's own settings behind a mutex and passes questions about the hardware to the
 * back end in use. The mutex isn't held during a call into the back end: setActive() asks first
 * and locks afterwards, and currentRoute() takes a copy of the category beforehand. A back end may
 * therefore read this session's settings while it answers.
 */
#include "platform/audio/AudioSession.h"

#include <algorithm>
#include <mutex>

#include "platform/audio/AudioBackend.h"
#include "platform/core/DispatchQueue.h"

namespace platform::audio {

AudioSession& AudioSession::sharedInstance() {
  // Never destroyed: an SDK's threads may poll the route while the process exits.
  static AudioSession& session = *new AudioSession;
  return session;
}

bool AudioSession::setCategory(const std::string& category) {
  static const char* known[] = {AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient,
                                AVAudioSessionCategoryPlayback, AVAudioSessionCategoryRecord,
                                AVAudioSessionCategoryPlayAndRecord};
  // The names are compared by content, so a category built at run time matches too. A refused one
  // leaves category_ as it was.
  if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return category == k; })) return false;
  MutexLock lock(mutex_);
  category_ = category;
  return true;
}

std::string AudioSession::category() const {
  MutexLock lock(mutex_);
  return category_;
}

bool AudioSession::setMode(const std::string& mode) {
  // Unlike categories, modes aren't checked against a list: any non-empty string is stored.
  if (mode.empty()) return false;
  MutexLock lock(mutex_);
  mode_ = mode;
  return true;
}

std::string AudioSession::mode() const {
  MutexLock lock(mutex_);
  return mode_;
}

bool AudioSession::setActive(bool active) {
  if (!currentBackend()->activationSucceeds(active)) return false;
  MutexLock lock(mutex_);
  active_ = active;
  return true;
}

bool AudioSession::isActive() const {
  MutexLock lock(mutex_);
  return active_;
}

RouteDescription AudioSession::currentRoute() const { return currentBackend()->currentRoute(category()); }
bool AudioSession::isInputAvailable() const { return currentBackend()->isInputAvailable(); }
bool AudioSession::isOtherAudioPlaying() const { return currentBackend()->isOtherAudioPlaying(); }
RecordPermission AudioSession::recordPermission() const { return currentBackend()->recordPermission(); }

// The permission is read now, not when the response runs. Nothing prompts the user, so
// Undetermined is answered with false just like Denied.
void AudioSession::requestRecordPermission(std::function<void(bool)> response) const {
  bool granted = recordPermission() == RecordPermission::Granted;
  mainQueue().async([response = std::move(response), granted] {
    if (response) response(granted);
  });
}

float AudioSession::inputGain() const {
  MutexLock lock(mutex_);
  return inputGain_;
}

bool AudioSession::setInputGain(float gain) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(gain >= 0.0f && gain <= 1.0f)) return false;
  MutexLock lock(mutex_);
  inputGain_ = gain;
  return true;
}

float AudioSession::outputVolume() const {
  MutexLock lock(mutex_);
  return volume_;
}

void AudioSession::setSystemVolume(float volume) {
  if (!(volume == volume)) return;  // NaN
  MutexLock lock(mutex_);
  // 1.5 is stored as 1 and -0.2 as 0, where setInputGain() would refuse both.
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

// These values repeat the field initialisers in the header and have to change together with them.
// The installed back end stays in place.
void AudioSession::resetForTesting() {
  MutexLock lock(mutex_);
  category_ = AVAudioSessionCategorySoloAmbient;
  mode_ = AVAudioSessionModeDefault;
  active_ = false;
  inputGain_ = 0.5f;
  volume_ = 0.5f;
}

}  // namespace platform::audio
