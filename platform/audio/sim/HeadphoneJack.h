#pragma once
// The simulated headphone jack: while it lives it is the phone's audio hardware (audio/AudioBackend.h). The phone
// side (audio session, play-and-record unit, input-queue recorder, player) plays into it and records from it; the
// peer side (a test or a simulated reader) reads what the phone played and writes what the phone records,
// sample for sample. Needs a running platform::sim::Simulation.
//
//   platform::sim::HeadphoneJack jack;
//   jack.plug();                                   // route change, reason NewDeviceAvailable
//   jack.peerWrite(samples);                       // heard by the recorder running on the phone
//   auto played = jack.peerReadLeft();             // what the phone played, left channel
//
// The line can be conditioned per direction: gain, additive noise (uniform, seeded) and polarity. Samples are
// carried at the rate the phone side uses (44.1 kHz for the unit, 48 kHz for the queue recorder, the file's rate
// for the player); the peer writes at the rate of the recorder it talks to. Sources are not mixed.
//
// Create the jack after the Simulation and destroy it before; stop the units, recorders and players that use it
// before it goes.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"

namespace platform::sim {

class PLATFORM_EXPORT HeadphoneJack final : public audio::Backend {
 public:
  enum class Device { Headset, Headphones };  // a headset has a microphone; headphones do not
  enum class Direction { PhoneToPeer, PeerToPhone };
  struct Line {
    double gain = 1.0;
    double noise = 0.0;  // peak amplitude of the added noise, in sample units
    bool inverted = false;
  };
  struct Frame {
    int16_t left = 0;
    int16_t right = 0;
    bool operator==(const Frame&) const = default;
  };
  using OutputListener = std::function<void(const Frame* frames, std::size_t count, double sampleRate)>;

  // Installs the jack, unplugged, and resets the audio session to its fresh state.
  HeadphoneJack();
  ~HeadphoneJack() override;
  HeadphoneJack(const HeadphoneJack&) = delete;
  HeadphoneJack& operator=(const HeadphoneJack&) = delete;

  // Plugs a device in / pulls it out; the session posts a route change (reason 1 / 2, with the previous route).
  void plug(Device device = Device::Headset);
  void unplug();
  bool isPlugged() const;
  // Reports this route name instead of the real one (nullopt: the real one), without a route change.
  void setRouteNameOverride(std::optional<std::string> name);

  void setLine(Direction direction, Line line);
  Line line(Direction direction) const;
  // Both directions at once.
  void setGain(double gain);
  void setNoise(double amplitude, uint64_t seed = 1);
  void setPolarityInverted(bool inverted);

  // What the phone played while the jack was plugged, oldest first (at most ten minutes are kept).
  std::vector<Frame> peerRead(std::size_t maxFrames = std::numeric_limits<std::size_t>::max());
  std::vector<int16_t> peerReadLeft(std::size_t maxFrames = std::numeric_limits<std::size_t>::max());
  std::size_t peerAvailable() const;
  // Rate of the samples played last (0 before any).
  double phoneOutputRate() const;
  // Receives what the phone plays as it plays it (on the phone's audio thread) instead of the buffer above.
  void onPhoneOutput(OutputListener listener);
  // Sends samples to the phone's microphone line, recorded from the next cycle on. Returns false (and drops
  // them) when nothing on the phone records, when unplugged, or when the device has no microphone.
  bool peerWrite(const std::vector<int16_t>& samples);
  // Samples written and not yet recorded.
  std::size_t peerPending() const;

  // Conditions on the phone side.
  void setOtherAudioPlaying(bool playing);
  void setRecordPermission(audio::RecordPermission permission);
  // Whether the phone has any audio input (true: the built-in microphone at least).
  void setInputAvailable(bool available);
  void beginInterruption();
  void endInterruption();
  // The next time the step runs, it returns `status`.
  void failUnitStep(audio::UnitStep step, audio::Status status);
  void failNextActivation();

  // audio::Backend
  audio::RouteDescription currentRoute(const std::string& category) override;
  bool isInputAvailable() override;
  bool isOtherAudioPlaying() override;
  audio::RecordPermission recordPermission() override;
  bool isInterrupted() override;
  audio::Status unitStep(audio::UnitStep step) override;
  bool activationSucceeds(bool active) override;
  void play(const int16_t* stereo, std::size_t frames, double sampleRate) override;
  void record(int16_t* mono, std::size_t frames, double sampleRate) override;
  void listening(int delta) override;

 private:
  audio::RouteDescription routeLocked(const std::string& category) const;
  int16_t conditionLocked(int16_t sample, Direction direction);
  void postRouteChange(audio::RouteChangeReason reason, const audio::RouteDescription& previous);

  mutable Mutex mutex_;
  audio::Backend* previous_ = nullptr;
  std::unique_ptr<SerialQueue> notifications_;
  bool plugged_ = false;
  Device device_ = Device::Headset;
  std::optional<std::string> routeOverride_;
  Line lines_[2];
  uint64_t noiseState_ = 1;
  std::deque<Frame> ear_;
  double earRate_ = 0;
  OutputListener listener_;
  std::deque<int16_t> mic_;
  int listeners_ = 0;
  bool otherAudio_ = false;
  bool inputAvailable_ = true;
  audio::RecordPermission permission_ = audio::RecordPermission::Granted;
  bool interrupted_ = false;
  std::map<audio::UnitStep, audio::Status> failures_;
  bool failActivation_ = false;
};

}  // namespace platform::sim
