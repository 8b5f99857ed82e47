#pragma once
// The audio hardware behind the audio session, the play-and-record unit, the input-queue recorder and the
// player. The simulated headphone jack (audio/sim/HeadphoneJack.h) installs itself while it lives; otherwise the
// unavailable back end answers: this build runs on Linux machines without the phone's audio stack, so there is no
// jack, the route is the built-in speaker, no input is available and audio units cannot be created.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioTypes.h"

namespace platform::audio {

// The steps of setting up and running an audio unit, for failure injection.
enum class UnitStep { Create, EnableInput, SetPlayedFormat, SetRecordedFormat, SetRenderCallback, Initialize, Start, Stop };

class PLATFORM_EXPORT Backend {
 public:
  virtual ~Backend();

  virtual RouteDescription currentRoute(const std::string& category) = 0;
  virtual bool isInputAvailable() = 0;
  virtual bool isOtherAudioPlaying() = 0;
  virtual RecordPermission recordPermission() = 0;
  virtual bool isInterrupted() = 0;
  // Status for one set-up or run step of an audio unit (a simulated failure; kNoErr normally).
  virtual Status unitStep(UnitStep step) = 0;
  // Status of the next session activation change.
  virtual bool activationSucceeds(bool active) = 0;

  // The phone plays `frames` interleaved stereo frames at `sampleRate`.
  virtual void play(const int16_t* stereo, std::size_t frames, double sampleRate) = 0;
  // The phone records `frames` mono samples at `sampleRate` (silence where nothing arrives).
  virtual void record(int16_t* mono, std::size_t frames, double sampleRate) = 0;
  // A recorder starts (+1) or stops (-1) listening to the microphone line.
  virtual void listening(int delta) = 0;
};

// Installs `backend` (nullptr restores the default) and returns the previous one (nullptr for the default).
// Threads of the real back end (an SDK's device polling, a render thread) may be inside a call on the previous one:
// each such call holds its own reference, so the back end outlives the calls still under way on it.
PLATFORM_EXPORT std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> backend);
// The back end in use; hold the handle for the duration of a call (currentBackend()->record(...)).
PLATFORM_EXPORT std::shared_ptr<Backend> currentBackend();

class PLATFORM_EXPORT UnavailableBackend final : public Backend {
 public:
  static UnavailableBackend& instance();
  RouteDescription currentRoute(const std::string& category) override;
  bool isInputAvailable() override { return false; }
  bool isOtherAudioPlaying() override { return false; }
  RecordPermission recordPermission() override { return RecordPermission::Undetermined; }
  bool isInterrupted() override { return false; }
  Status unitStep(UnitStep step) override;
  bool activationSucceeds(bool) override { return true; }
  void play(const int16_t*, std::size_t, double) override {}
  void record(int16_t* mono, std::size_t frames, double) override;
  void listening(int) override {}
};

}  // namespace platform::audio
