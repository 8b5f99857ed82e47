#include "platform/audio/sim/HeadphoneJack.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSession.h"

namespace platform::sim {

using namespace platform::audio;

namespace {
constexpr std::size_t kEarLimit = 44100 * 600;

std::size_t index(HeadphoneJack::Direction d) { return d == HeadphoneJack::Direction::PhoneToPeer ? 0 : 1; }
}  // namespace

HeadphoneJack::HeadphoneJack() : notifications_(std::make_unique<SerialQueue>("com.apple.audio.notifications")) {
  AudioSession::sharedInstance().resetForTesting();
  previous_ = audio::setBackend(this);
}

HeadphoneJack::~HeadphoneJack() {
  notifications_.reset();
  audio::setBackend(previous_);
}

RouteDescription HeadphoneJack::routeLocked(const std::string& category) const {
  const bool playAndRecord = category == AVAudioSessionCategoryPlayAndRecord;
  const PortDescription headphones{AVAudioSessionPortHeadphones, "Headphones", "Wired Headphones"};
  const PortDescription builtInMic{AVAudioSessionPortBuiltInMic, "iPhone Microphone", "Built-In Microphone"};
  RouteDescription r;
  if (plugged_ && device_ == Device::Headset) {
    r = {"HeadsetInOut", {{AVAudioSessionPortHeadsetMic, "Headset Microphone", "Wired Microphone"}}, {headphones}};
  } else if (plugged_) {
    r = playAndRecord ? RouteDescription{"HeadphonesAndMicrophone", {builtInMic}, {headphones}}
                      : RouteDescription{"Headphone", {}, {headphones}};
  } else if (playAndRecord) {
    r = {"ReceiverAndMicrophone", {builtInMic}, {{AVAudioSessionPortBuiltInReceiver, "Receiver", "Built-In Receiver"}}};
  } else {
    r = {"Speaker", {}, {{AVAudioSessionPortBuiltInSpeaker, "Speaker", "Built-In Speaker"}}};
  }
  if (routeOverride_) r.name = *routeOverride_;
  return r;
}

RouteDescription HeadphoneJack::currentRoute(const std::string& category) {
  std::lock_guard<Mutex> lock(mutex_);
  return routeLocked(category);
}

void HeadphoneJack::postRouteChange(RouteChangeReason reason, const RouteDescription& previous) {
  Dictionary info{{AVAudioSessionRouteChangeReasonKey, static_cast<int64_t>(reason)},
                  {AVAudioSessionRouteChangePreviousRouteKey, previous.toValue()}};
  notifications_->async([info] {
    NotificationCenter::defaultCenter().post(AVAudioSessionRouteChangeNotification, info,
                                             &AudioSession::sharedInstance());
  });
}

void HeadphoneJack::plug(Device device) {
  RouteDescription previous;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (plugged_) return;
    previous = routeLocked(AudioSession::sharedInstance().category());
    plugged_ = true;
    device_ = device;
  }
  postRouteChange(RouteChangeReason::NewDeviceAvailable, previous);
}

void HeadphoneJack::unplug() {
  RouteDescription previous;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (!plugged_) return;
    previous = routeLocked(AudioSession::sharedInstance().category());
    plugged_ = false;
    mic_.clear();
  }
  postRouteChange(RouteChangeReason::OldDeviceUnavailable, previous);
}

bool HeadphoneJack::isPlugged() const {
  std::lock_guard<Mutex> lock(mutex_);
  return plugged_;
}

void HeadphoneJack::setRouteNameOverride(std::optional<std::string> name) {
  std::lock_guard<Mutex> lock(mutex_);
  routeOverride_ = std::move(name);
}

void HeadphoneJack::setLine(Direction direction, Line line) {
  std::lock_guard<Mutex> lock(mutex_);
  lines_[index(direction)] = line;
}

HeadphoneJack::Line HeadphoneJack::line(Direction direction) const {
  std::lock_guard<Mutex> lock(mutex_);
  return lines_[index(direction)];
}

void HeadphoneJack::setGain(double gain) {
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& l : lines_) l.gain = gain;
}

void HeadphoneJack::setNoise(double amplitude, uint64_t seed) {
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& l : lines_) l.noise = amplitude;
  noiseState_ = seed == 0 ? 1 : seed;
}

void HeadphoneJack::setPolarityInverted(bool inverted) {
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& l : lines_) l.inverted = inverted;
}

int16_t HeadphoneJack::conditionLocked(int16_t sample, Direction direction) {
  const Line& l = lines_[index(direction)];
  double v = static_cast<double>(sample) * l.gain;
  if (l.inverted) v = -v;
  if (l.noise > 0) {
    // xorshift64*: a fixed sequence for a given seed, the same on every machine.
    noiseState_ ^= noiseState_ >> 12;
    noiseState_ ^= noiseState_ << 25;
    noiseState_ ^= noiseState_ >> 27;
    uint64_t r = noiseState_ * 0x2545F4914F6CDD1DULL;
    double unit = static_cast<double>(r >> 11) / static_cast<double>(1ULL << 53);  // [0, 1)
    v += (unit * 2.0 - 1.0) * l.noise;
  }
  v = std::round(v);
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

void HeadphoneJack::play(const int16_t* stereo, std::size_t frames, double sampleRate) {
  std::vector<Frame> out;
  OutputListener listener;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (!plugged_) return;
    out.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      out[i].left = conditionLocked(stereo[2 * i], Direction::PhoneToPeer);
      out[i].right = conditionLocked(stereo[2 * i + 1], Direction::PhoneToPeer);
    }
    earRate_ = sampleRate;
    listener = listener_;
    if (!listener) {
      ear_.insert(ear_.end(), out.begin(), out.end());
      if (ear_.size() > kEarLimit) ear_.erase(ear_.begin(), ear_.begin() + static_cast<long>(ear_.size() - kEarLimit));
      return;
    }
  }
  listener(out.data(), out.size(), sampleRate);
}

void HeadphoneJack::record(int16_t* mono, std::size_t frames, double) {
  std::lock_guard<Mutex> lock(mutex_);
  const bool fromPeer = plugged_ && device_ == Device::Headset && permission_ == RecordPermission::Granted;
  for (std::size_t i = 0; i < frames; ++i) {
    int16_t s = 0;
    if (fromPeer && !mic_.empty()) {
      s = mic_.front();
      mic_.pop_front();
    }
    mono[i] = fromPeer ? conditionLocked(s, Direction::PeerToPhone) : 0;
  }
}

void HeadphoneJack::listening(int delta) {
  std::lock_guard<Mutex> lock(mutex_);
  listeners_ = std::max(0, listeners_ + delta);
  if (listeners_ == 0) mic_.clear();  // what nobody recorded is gone
}

std::vector<HeadphoneJack::Frame> HeadphoneJack::peerRead(std::size_t maxFrames) {
  std::lock_guard<Mutex> lock(mutex_);
  std::size_t n = std::min(maxFrames, ear_.size());
  std::vector<Frame> out(ear_.begin(), ear_.begin() + static_cast<long>(n));
  ear_.erase(ear_.begin(), ear_.begin() + static_cast<long>(n));
  return out;
}

std::vector<int16_t> HeadphoneJack::peerReadLeft(std::size_t maxFrames) {
  std::vector<int16_t> left;
  for (const auto& f : peerRead(maxFrames)) left.push_back(f.left);
  return left;
}

std::size_t HeadphoneJack::peerAvailable() const {
  std::lock_guard<Mutex> lock(mutex_);
  return ear_.size();
}

double HeadphoneJack::phoneOutputRate() const {
  std::lock_guard<Mutex> lock(mutex_);
  return earRate_;
}

void HeadphoneJack::onPhoneOutput(OutputListener listener) {
  std::lock_guard<Mutex> lock(mutex_);
  listener_ = std::move(listener);
}

bool HeadphoneJack::peerWrite(const std::vector<int16_t>& samples) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!plugged_ || device_ != Device::Headset || listeners_ == 0) return false;
  mic_.insert(mic_.end(), samples.begin(), samples.end());
  return true;
}

std::size_t HeadphoneJack::peerPending() const {
  std::lock_guard<Mutex> lock(mutex_);
  return mic_.size();
}

void HeadphoneJack::setOtherAudioPlaying(bool playing) {
  std::lock_guard<Mutex> lock(mutex_);
  otherAudio_ = playing;
}

void HeadphoneJack::setRecordPermission(RecordPermission permission) {
  std::lock_guard<Mutex> lock(mutex_);
  permission_ = permission;
}

void HeadphoneJack::beginInterruption() {
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (interrupted_) return;
    interrupted_ = true;
  }
  AudioSession::sharedInstance().setActive(false);
  mainQueue().async([] {
    NotificationCenter::defaultCenter().post(
        AVAudioSessionInterruptionNotification,
        Dictionary{{AVAudioSessionInterruptionTypeKey, static_cast<int64_t>(InterruptionType::Began)}},
        &AudioSession::sharedInstance());
  });
}

void HeadphoneJack::endInterruption() {
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (!interrupted_) return;
    interrupted_ = false;
  }
  mainQueue().async([] {
    NotificationCenter::defaultCenter().post(
        AVAudioSessionInterruptionNotification,
        Dictionary{{AVAudioSessionInterruptionTypeKey, static_cast<int64_t>(InterruptionType::Ended)}},
        &AudioSession::sharedInstance());
  });
}

void HeadphoneJack::failUnitStep(UnitStep step, Status status) {
  std::lock_guard<Mutex> lock(mutex_);
  failures_[step] = status;
}

void HeadphoneJack::failNextActivation() {
  std::lock_guard<Mutex> lock(mutex_);
  failActivation_ = true;
}

bool HeadphoneJack::isInputAvailable() {
  std::lock_guard<Mutex> lock(mutex_);
  return inputAvailable_;
}

void HeadphoneJack::setInputAvailable(bool available) {
  std::lock_guard<Mutex> lock(mutex_);
  inputAvailable_ = available;
}

bool HeadphoneJack::isOtherAudioPlaying() {
  std::lock_guard<Mutex> lock(mutex_);
  return otherAudio_;
}

RecordPermission HeadphoneJack::recordPermission() {
  std::lock_guard<Mutex> lock(mutex_);
  return permission_;
}

bool HeadphoneJack::isInterrupted() {
  std::lock_guard<Mutex> lock(mutex_);
  return interrupted_;
}

Status HeadphoneJack::unitStep(UnitStep step) {
  std::lock_guard<Mutex> lock(mutex_);
  auto it = failures_.find(step);
  if (it == failures_.end()) return kNoErr;
  Status s = it->second;
  failures_.erase(it);
  return s;
}

bool HeadphoneJack::activationSucceeds(bool) {
  std::lock_guard<Mutex> lock(mutex_);
  bool fail = failActivation_;
  failActivation_ = false;
  return !fail;
}

}  // namespace platform::sim
