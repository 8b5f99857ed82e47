#pragma once
// The simulated headphone jack: while it lives it is the phone's audio hardware (audio/AudioBackend.h). The phone
// side (audio session, play-and-record unit, input-queue recorder, player) plays into it and records from it; the
// peer side (a test or a simulated reader) reads what the phone played and writes what the phone records,
// sample for sample.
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
// Virtual or real time: under a platform::sim::Simulation, create the jack after it and destroy it before. Without
// one (the real back end) the same jack carries samples as the phone's units play and record them on their own
// threads in real time; every method may be called from any thread. Stop the units, recorders and players that use
// it before it goes; calls the phone side still has under way when it goes (an SDK polling the route) finish
// safely on the old line.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/core/DispatchQueue.h"

namespace platform::sim {

class PLATFORM_EXPORT HeadphoneJack final {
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
  ~HeadphoneJack();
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
  // Receives what the phone plays as it plays it (on the phone's audio thread) instead of the buffer above. Once
  // this returns, the previous listener is not running (unless this is called from inside it) and never runs again.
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

 private:
  class Hardware;  // the phone's audio hardware while the jack lives (an audio::Backend), shared with calls under way

  void postRouteChange(audio::RouteChangeReason reason, const audio::RouteDescription& previous);

  std::shared_ptr<Hardware> hardware_;
  std::shared_ptr<audio::Backend> previous_;
  std::unique_ptr<SerialQueue> notifications_;
};

}  // namespace platform::sim
