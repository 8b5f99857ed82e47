/*
 * Moves audio between the phone-side back end and a peer through two queues: play() conditions the
 * phone's output and appends it to `ear` or hands it to the listener, while peerWrite() fills
 * `mic`, which record() drains one sample per frame. The jack's methods set and read the shared
 * Hardware under its mutex, and the back-end overrides answer from the same fields. Route changes
 * are posted from a private serial queue and interruptions from the main queue, after the mutex is
 * released. The constructor installs the Hardware as back end and the destructor puts the former
 * one back.
 */
#include "platform/audio/sim/HeadphoneJack.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSession.h"

namespace platform::sim {

using namespace platform::audio;

namespace {
// Counts frames, not seconds: 26,460,000 frames are 600 s at 44.1 kHz but about 551 s at 48 kHz.
constexpr std::size_t kEarLimit = 44100 * 600;

std::size_t index(HeadphoneJack::Direction d) { return d == HeadphoneJack::Direction::PhoneToPeer ? 0 : 1; }
}  // namespace

// The line and the phone-side conditions. Everything is guarded by `mutex`; the output listener is called under
// `listenerMutex` (taken first), so that replacing it waits for a call in progress.
class HeadphoneJack::Hardware final : public audio::Backend {
 public:
  // The two *Locked methods do not lock; their caller must hold `mutex`.
  RouteDescription routeLocked(const std::string& category) const;
  int16_t conditionLocked(int16_t sample, Direction direction);

  // audio::Backend
  RouteDescription currentRoute(const std::string& category) override;
  bool isInputAvailable() override;
  bool isOtherAudioPlaying() override;
  RecordPermission recordPermission() override;
  bool isInterrupted() override;
  Status unitStep(UnitStep step) override;
  bool activationSucceeds(bool active) override;
  void play(const int16_t* stereo, std::size_t frames, double sampleRate) override;
  void record(int16_t* mono, std::size_t frames, double sampleRate) override;
  void listening(int delta) override;

  mutable RecursiveMutex listenerMutex;
  // Because of this, play() may test it under `mutex` and then call it with only `listenerMutex`
  // held.
  OutputListener listener;  // written under both mutexes
  mutable Mutex mutex;
  bool plugged = false;
  Device device = Device::Headset;
  std::optional<std::string> routeOverride;
  Line lines[2];
  // One sequence serves both directions, so the interleaving of play() and record() decides which
  // noise value a sample gets.
  uint64_t noiseState = 1;
  // Frames already conditioned by play(); a later change of the line does not alter them.
  std::deque<Frame> ear;
  double earRate = 0;
  // Samples as the peer wrote them; record() conditions them, so a change of the line affects
  // those still waiting.
  std::deque<int16_t> mic;
  int listeners = 0;
  bool otherAudio = false;
  // Only reported by isInputAvailable(); neither the route nor record() depends on it.
  bool inputAvailable = true;
  RecordPermission permission = RecordPermission::Granted;
  bool interrupted = false;
  // At most one pending failure per step: a second failUnitStep() for the same step replaces the
  // first.
  std::map<UnitStep, Status> failures;
  bool failActivation = false;
};

HeadphoneJack::HeadphoneJack()
    : hardware_(std::make_shared<Hardware>()),
      notifications_(std::make_unique<SerialQueue>("com.apple.audio.notifications")) {
  // Reset before the install below, with the former back end still in place.
  AudioSession::sharedInstance().resetForTesting();
  previous_ = audio::setBackend(hardware_);
}

// Jacks whose lifetimes overlap must be destroyed in reverse order of creation, since each puts
// back the back end it found when it was made.
HeadphoneJack::~HeadphoneJack() {
  notifications_.reset();
  audio::setBackend(std::move(previous_));
}

RouteDescription HeadphoneJack::Hardware::routeLocked(const std::string& category) const {
  const bool playAndRecord = category == AVAudioSessionCategoryPlayAndRecord;
  const PortDescription headphones{AVAudioSessionPortHeadphones, "Headphones", "Wired Headphones"};
  const PortDescription builtInMic{AVAudioSessionPortBuiltInMic, "iPhone Microphone", "Built-In Microphone"};
  RouteDescription r;
  // A headset brings its own microphone, so its route is the same in every category.
  if (plugged && device == Device::Headset) {
    r = {"HeadsetInOut", {{AVAudioSessionPortHeadsetMic, "Headset Microphone", "Wired Microphone"}}, {headphones}};
  } else if (plugged) {
    // Headphones have no input of their own: under play-and-record the built-in microphone fills
    // in, and in other categories the input list is empty.
    r = playAndRecord ? RouteDescription{"HeadphonesAndMicrophone", {builtInMic}, {headphones}}
                      : RouteDescription{"Headphone", {}, {headphones}};
  } else if (playAndRecord) {
    r = {"ReceiverAndMicrophone", {builtInMic}, {{AVAudioSessionPortBuiltInReceiver, "Receiver", "Built-In Receiver"}}};
  } else {
    r = {"Speaker", {}, {{AVAudioSessionPortBuiltInSpeaker, "Speaker", "Built-In Speaker"}}};
  }
  // Only the name changes; the ports still describe what is really connected.
  if (routeOverride) r.name = *routeOverride;
  return r;
}

RouteDescription HeadphoneJack::Hardware::currentRoute(const std::string& category) {
  std::lock_guard<Mutex> lock(mutex);
  return routeLocked(category);
}

void HeadphoneJack::postRouteChange(RouteChangeReason reason, const RouteDescription& previous) {
  Dictionary info{{AVAudioSessionRouteChangeReasonKey, static_cast<int64_t>(reason)},
                  {AVAudioSessionRouteChangePreviousRouteKey, previous.toValue()}};
  // `info` is captured by value because the block can run after the caller's `previous` is gone.
  // Observers run on the queue, not inside plug() or unplug().
  notifications_->async([info] {
    NotificationCenter::defaultCenter().post(AVAudioSessionRouteChangeNotification, info,
                                             &AudioSession::sharedInstance());
  });
}

void HeadphoneJack::plug(Device device) {
  RouteDescription previous;
  {
    std::lock_guard<Mutex> lock(hardware_->mutex);
    // A second plug() does nothing, even with another device: going from headset to headphones
    // takes an unplug() in between.
    if (hardware_->plugged) return;
    // Read before `plugged` and `device` change, or the notification would carry the new route as
    // the previous one.
    previous = hardware_->routeLocked(AudioSession::sharedInstance().category());
    hardware_->plugged = true;
    hardware_->device = device;
  }
  postRouteChange(RouteChangeReason::NewDeviceAvailable, previous);
}

void HeadphoneJack::unplug() {
  RouteDescription previous;
  {
    std::lock_guard<Mutex> lock(hardware_->mutex);
    if (!hardware_->plugged) return;
    previous = hardware_->routeLocked(AudioSession::sharedInstance().category());
    hardware_->plugged = false;
    // Samples not yet recorded are lost with the device. `ear` is kept, so the peer can still read
    // what was played before the unplugging.
    hardware_->mic.clear();
  }
  postRouteChange(RouteChangeReason::OldDeviceUnavailable, previous);
}

bool HeadphoneJack::isPlugged() const {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  return hardware_->plugged;
}

void HeadphoneJack::setRouteNameOverride(std::optional<std::string> name) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->routeOverride = std::move(name);
}

void HeadphoneJack::setLine(Direction direction, Line line) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  // Replaces gain, noise and polarity together; the noise sequence goes on from where it stood.
  hardware_->lines[index(direction)] = line;
}

HeadphoneJack::Line HeadphoneJack::line(Direction direction) const {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  return hardware_->lines[index(direction)];
}

void HeadphoneJack::setGain(double gain) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  for (auto& l : hardware_->lines) l.gain = gain;
}

void HeadphoneJack::setNoise(double amplitude, uint64_t seed) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  for (auto& l : hardware_->lines) l.noise = amplitude;
  // Zero must not get in: xorshift maps zero to zero, and each sample would then be shifted by the
  // same -noise.
  hardware_->noiseState = seed == 0 ? 1 : seed;
}

void HeadphoneJack::setPolarityInverted(bool inverted) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  for (auto& l : hardware_->lines) l.inverted = inverted;
}

// Applies gain, then polarity, then noise, so the noise amplitude does not depend on the gain.
// With gain 2 and inversion, 20000 becomes -40000 and is clamped to -32768.
int16_t HeadphoneJack::Hardware::conditionLocked(int16_t sample, Direction direction) {
  const Line& l = lines[index(direction)];
  double v = static_cast<double>(sample) * l.gain;
  if (l.inverted) v = -v;
  // A line without noise draws nothing and leaves the sequence where it is.
  if (l.noise > 0) {
    // xorshift64*: a fixed sequence for a given seed, the same on every machine.
    noiseState ^= noiseState >> 12;
    noiseState ^= noiseState << 25;
    noiseState ^= noiseState >> 27;
    uint64_t r = noiseState * 0x2545F4914F6CDD1DULL;
    // The top 53 bits are kept because a double holds that many exactly.
    double unit = static_cast<double>(r >> 11) / static_cast<double>(1ULL << 53);  // [0, 1)
    // Maps [0, 1) to [-noise, noise): a unit of 0.75 with noise 100 adds 50.
    v += (unit * 2.0 - 1.0) * l.noise;
  }
  v = std::round(v);
  // Clamped before the cast, as converting an out-of-range double to int16_t is undefined.
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

void HeadphoneJack::Hardware::play(const int16_t* stereo, std::size_t frames, double sampleRate) {
  // Local to the call, so the pointer passed to the listener is valid only until the listener
  // returns.
  std::vector<Frame> out;
  std::lock_guard<RecursiveMutex> calling(listenerMutex);
  {
    std::lock_guard<Mutex> lock(mutex);
    // Output played while unplugged is dropped and leaves `earRate` unchanged.
    if (!plugged) return;
    out.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // Left before right, two noise draws per frame when the line is noisy; changing the order
      // changes the output for a given seed.
      out[i].left = conditionLocked(stereo[2 * i], Direction::PhoneToPeer);
      out[i].right = conditionLocked(stereo[2 * i + 1], Direction::PhoneToPeer);
    }
    earRate = sampleRate;
    if (!listener) {
      ear.insert(ear.end(), out.begin(), out.end());
      // Drops the oldest frames, so a peer that reads late finds the most recent ones.
      if (ear.size() > kEarLimit) ear.erase(ear.begin(), ear.begin() + static_cast<long>(ear.size() - kEarLimit));
      return;
    }
  }
  // Outside `mutex`: the listener answers through peerWrite().
  listener(out.data(), out.size(), sampleRate);
}

// Fills all `frames` samples whatever is queued: with 3 waiting and 5 asked for, the last two
// start as 0. The rate is ignored, as samples are taken one for one.
void HeadphoneJack::Hardware::record(int16_t* mono, std::size_t frames, double) {
  std::lock_guard<Mutex> lock(mutex);
  const bool fromPeer = plugged && device == Device::Headset && permission == RecordPermission::Granted;
  for (std::size_t i = 0; i < frames; ++i) {
    int16_t s = 0;
    // Without a headset or permission nothing is taken from `mic`.
    if (fromPeer && !mic.empty()) {
      s = mic.front();
      mic.pop_front();
    }
    // An empty queue still goes through the line, so a noisy line gives noise between the peer's
    // samples; without a peer the result is plain zero.
    mono[i] = fromPeer ? conditionLocked(s, Direction::PeerToPhone) : 0;
  }
}

void HeadphoneJack::Hardware::listening(int delta) {
  std::lock_guard<Mutex> lock(mutex);
  // Held at zero so that a surplus negative delta does not cancel a later start: 0 - 1 stays 0,
  // and the next +1 gives 1.
  listeners = std::max(0, listeners + delta);
  if (listeners == 0) mic.clear();  // what nobody recorded is gone
}

std::vector<HeadphoneJack::Frame> HeadphoneJack::peerRead(std::size_t maxFrames) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  auto& ear = hardware_->ear;
  // Returns fewer frames than asked for when fewer are waiting, and does not block.
  std::size_t n = std::min(maxFrames, ear.size());
  std::vector<Frame> out(ear.begin(), ear.begin() + static_cast<long>(n));
  ear.erase(ear.begin(), ear.begin() + static_cast<long>(n));
  return out;
}

std::vector<int16_t> HeadphoneJack::peerReadLeft(std::size_t maxFrames) {
  std::vector<int16_t> left;
  // Takes whole frames off the buffer, so the right channel of what is read here is lost.
  for (const auto& f : peerRead(maxFrames)) left.push_back(f.left);
  return left;
}

std::size_t HeadphoneJack::peerAvailable() const {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  return hardware_->ear.size();
}

double HeadphoneJack::phoneOutputRate() const {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  return hardware_->earRate;
}

void HeadphoneJack::onPhoneOutput(OutputListener listener) {
  OutputListener previous;
  {
    std::lock_guard<RecursiveMutex> calling(hardware_->listenerMutex);
    std::lock_guard<Mutex> lock(hardware_->mutex);
    // An empty `listener` sends output to `ear` again. Frames already buffered there stay until
    // they are read.
    previous = std::exchange(hardware_->listener, std::move(listener));
  }
  // `previous` goes here, outside both locks: what it holds may take them as it goes.
}

bool HeadphoneJack::peerWrite(const std::vector<int16_t>& samples) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  // Permission is not checked here: without it the samples are accepted and wait in `mic` while
  // record() delivers zeros.
  if (!hardware_->plugged || hardware_->device != Device::Headset || hardware_->listeners == 0) return false;
  hardware_->mic.insert(hardware_->mic.end(), samples.begin(), samples.end());
  return true;
}

std::size_t HeadphoneJack::peerPending() const {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  return hardware_->mic.size();
}

void HeadphoneJack::setOtherAudioPlaying(bool playing) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->otherAudio = playing;
}

void HeadphoneJack::setRecordPermission(RecordPermission permission) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->permission = permission;
}

void HeadphoneJack::beginInterruption() {
  {
    std::lock_guard<Mutex> lock(hardware_->mutex);
    if (hardware_->interrupted) return;
    hardware_->interrupted = true;
  }
  // Called without the mutex, because the back-end overrides that the session may call take it.
  // The flag is already set, so isInterrupted() answers true by then.
  AudioSession::sharedInstance().setActive(false);
  mainQueue().async([] {
    NotificationCenter::defaultCenter().post(
        AVAudioSessionInterruptionNotification,
        Dictionary{{AVAudioSessionInterruptionTypeKey, static_cast<int64_t>(InterruptionType::Began)}},
        &AudioSession::sharedInstance());
  });
}

// Clears the flag and posts the end; the session is not made active again here. Without a matching
// begin it does nothing.
void HeadphoneJack::endInterruption() {
  {
    std::lock_guard<Mutex> lock(hardware_->mutex);
    if (!hardware_->interrupted) return;
    hardware_->interrupted = false;
  }
  mainQueue().async([] {
    NotificationCenter::defaultCenter().post(
        AVAudioSessionInterruptionNotification,
        Dictionary{{AVAudioSessionInterruptionTypeKey, static_cast<int64_t>(InterruptionType::Ended)}},
        &AudioSession::sharedInstance());
  });
}

void HeadphoneJack::failUnitStep(UnitStep step, Status status) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->failures[step] = status;
}

void HeadphoneJack::failNextActivation() {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->failActivation = true;
}

void HeadphoneJack::setInputAvailable(bool available) {
  std::lock_guard<Mutex> lock(hardware_->mutex);
  hardware_->inputAvailable = available;
}

bool HeadphoneJack::Hardware::isInputAvailable() {
  std::lock_guard<Mutex> lock(mutex);
  return inputAvailable;
}

bool HeadphoneJack::Hardware::isOtherAudioPlaying() {
  std::lock_guard<Mutex> lock(mutex);
  return otherAudio;
}

RecordPermission HeadphoneJack::Hardware::recordPermission() {
  std::lock_guard<Mutex> lock(mutex);
  return permission;
}

bool HeadphoneJack::Hardware::isInterrupted() {
  std::lock_guard<Mutex> lock(mutex);
  return interrupted;
}

Status HeadphoneJack::Hardware::unitStep(UnitStep step) {
  std::lock_guard<Mutex> lock(mutex);
  auto it = failures.find(step);
  if (it == failures.end()) return kNoErr;
  Status s = it->second;
  // Used up by this call, so the next run of the same step returns kNoErr.
  failures.erase(it);
  return s;
}

// The argument is ignored: the first call after failNextActivation(), activating or deactivating,
// takes the failure, and later ones succeed.
bool HeadphoneJack::Hardware::activationSucceeds(bool) {
  std::lock_guard<Mutex> lock(mutex);
  bool fail = failActivation;
  failActivation = false;
  return !fail;
}

}  // namespace platform::sim
