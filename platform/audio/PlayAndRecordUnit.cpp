#include "platform/audio/PlayAndRecordUnit.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/AudioBackend.h"
#include "platform/core/World.h"

namespace platform::audio {
namespace {

constexpr const char* kThreadName = "AURemoteIO::IOThread";

bool supported(const StreamFormat& f) {
  return f.sampleRate == 44100.0 && (f.channels == 1 || f.channels == 2) && f.bitsPerChannel == 16 && f.isSigned;
}

int16_t readSample(const uint8_t* p, bool bigEndian) {
  uint16_t u = bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
  return static_cast<int16_t>(u);
}

void writeSample(uint8_t* p, int16_t s, bool bigEndian) {
  auto u = static_cast<uint16_t>(s);
  if (bigEndian) {
    p[0] = static_cast<uint8_t>(u >> 8);
    p[1] = static_cast<uint8_t>(u & 0xFF);
  } else {
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
  }
}

// Start of cycle n, exactly: n × 512 frames at 44.1 kHz, without drift.
Duration cycleOffset(uint64_t n) {
  return Duration(static_cast<int64_t>(n * PlayAndRecordUnit::kFramesPerCycle * 1000000000ULL / 44100ULL));
}

}  // namespace

std::unique_ptr<PlayAndRecordUnit> PlayAndRecordUnit::create(Status* status) {
  Status s = currentBackend()->unitStep(UnitStep::Create);
  if (status != nullptr) *status = s;
  if (s != kNoErr) return nullptr;
  return std::unique_ptr<PlayAndRecordUnit>(new PlayAndRecordUnit());
}

PlayAndRecordUnit::~PlayAndRecordUnit() {
  stop();
  std::unique_ptr<Thread> thread;
  {
    MutexLock lock(mutex_);
    thread = std::move(thread_);
  }
  thread.reset();  // joins the render thread
}

bool PlayAndRecordUnit::onRenderThread() const { return renderThread_.load() == std::this_thread::get_id(); }

Status PlayAndRecordUnit::enableInput(bool enabled) {
  if (Status s = currentBackend()->unitStep(UnitStep::EnableInput)) return s;
  if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
  inputEnabled_ = enabled;
  return kNoErr;
}

Status PlayAndRecordUnit::setPlayedFormat(const StreamFormat& format) {
  if (Status s = currentBackend()->unitStep(UnitStep::SetPlayedFormat)) return s;
  if (!supported(format)) return kAudioUnitErr_FormatNotSupported;
  if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
  played_ = format;
  return kNoErr;
}

Status PlayAndRecordUnit::setRecordedFormat(const StreamFormat& format) {
  if (Status s = currentBackend()->unitStep(UnitStep::SetRecordedFormat)) return s;
  if (!supported(format)) return kAudioUnitErr_FormatNotSupported;
  if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
  recorded_ = format;
  return kNoErr;
}

Status PlayAndRecordUnit::setRenderCallback(RenderCallback callback) {
  if (Status s = currentBackend()->unitStep(UnitStep::SetRenderCallback)) return s;
  if (isRunning()) return kAudioUnitErr_CannotDoInCurrentContext;
  callback_ = std::move(callback);
  return kNoErr;
}

Status PlayAndRecordUnit::initialize() {
  if (Status s = currentBackend()->unitStep(UnitStep::Initialize)) return s;
  input_.assign(kFramesPerCycle, 0);
  output_.assign(kFramesPerCycle * played_.bytesPerFrame(), 0);
  stereo_.assign(kFramesPerCycle * 2, 0);
  initialized_ = true;
  return kNoErr;
}

Status PlayAndRecordUnit::uninitialize() {
  stop();
  initialized_ = false;
  return kNoErr;
}

bool PlayAndRecordUnit::isRunning() const {
  MutexLock lock(mutex_);
  return running_;
}

Status PlayAndRecordUnit::start() {
  if (!initialized_) return kAudioUnitErr_Uninitialized;
  if (onRenderThread()) return kAudioUnitErr_CannotDoInCurrentContext;  // its own thread cannot restart it
  if (Status s = currentBackend()->unitStep(UnitStep::Start)) return s;
  MutexLock lock(mutex_);
  const uint64_t world = currentWorld();
  // Still running, unless it was left running from a stretch of the real back end that has ended (its thread waits
  // to be stopped): then it renders again, in this world, on a new thread.
  if (running_ && (world_ == world || !detail::isRealWorld(world_))) return kNoErr;
  running_ = true;
  stopRequested_ = false;
  cycles_ = 0;
  uint64_t session = ++session_;
  world_ = world;
  wake_.notifyAll();
  if (inputEnabled_) {
    // Counted on this world's hardware first, then taken back from the hardware of the stretch it was left running
    // in (the same hardware loses no pending sound to a count that touches zero in between).
    std::shared_ptr<Backend> hardware = currentBackend();
    hardware->listening(+1);
    if (listeningOn_) listeningOn_->listening(-1);
    listeningOn_ = std::move(hardware);
  }
  // The new thread joins the render thread an earlier start left (told to stop, it ends at once) before it
  // renders: the caller may hold its own lock here, and a join under a lock is refused. One loop runs at a time.
  std::shared_ptr<Thread> previous = std::move(thread_);
  thread_ = std::make_unique<Thread>(kThreadName, [this, session, world, previous = std::move(previous)]() mutable {
    previous.reset();
    renderLoop(session, world);
  });
  thread_->start();
  return kNoErr;
}

Status PlayAndRecordUnit::stop() {
  Status result = kNoErr;
  MutexLock lock(mutex_);
  if (!running_) return kNoErr;
  result = currentBackend()->unitStep(UnitStep::Stop);
  if (result != kNoErr) return result;
  running_ = false;
  stopRequested_ = true;
  // Taken back from the hardware it was counted on: a later world's jack keeps its own units' count.
  if (listeningOn_) listeningOn_->listening(-1);
  listeningOn_.reset();
  wake_.notifyAll();
  // From the render thread itself (the callback, or a listener it drives) the cycle in progress is the caller's;
  // the loop ends after it.
  if (onRenderThread()) return kNoErr;
  while (inCycle_) wake_.wait(lock.native());
  return kNoErr;
}

void PlayAndRecordUnit::renderLoop(uint64_t session, uint64_t world) {
  renderThread_ = std::this_thread::get_id();
  struct Forget {
    std::atomic<std::thread::id>& id;
    ~Forget() { id = std::thread::id(); }
  } forget{renderThread_};
  const TimePoint start = platform::now();
  uint64_t n = 0;
  for (;;) {
    std::shared_ptr<Backend> hardware;
    {
      MutexLock lock(mutex_);
      const TimePoint due = start + cycleOffset(++n);
      while (!stopRequested_ && session_ == session && wake_.waitUntil(lock.native(), due)) {
      }
      if (stopRequested_ || session_ != session) return;
      // The hardware is taken before the world is looked at: worlds only move on, so hardware taken while this is
      // still the world it was started in is that world's, and the cycle records and plays on it alone.
      hardware = currentBackend();
      // The stretch of the real back end it was started in has ended: the driver that started it stops it when it
      // next follows the world (or never); until then the thread waits, rendering nothing into the later world, and
      // stays to be joined by that stop.
      if (detail::isRealWorld(world) && currentWorld() != world) {
        while (!stopRequested_ && session_ == session) wake_.wait(lock.native());
        return;
      }
      inCycle_ = true;
    }
    runCycle(*hardware);
    {
      MutexLock lock(mutex_);
      inCycle_ = false;
      wake_.notifyAll();
    }
  }
}

void PlayAndRecordUnit::runCycle(Backend& hardware) {
  const uint32_t frames = kFramesPerCycle;
  // The line is recorded whether or not the callback pulls it, so the cycles stay aligned with the peer.
  if (inputEnabled_) hardware.record(input_.data(), frames, 44100.0);
  if (hardware.isInterrupted()) return;
  std::fill(output_.begin(), output_.end(), 0);
  cycleActive_ = true;
  if (callback_) callback_(*this, frames, output_.data(), output_.size());
  cycleActive_ = false;
  ++cycles_;
  const uint32_t bpf = played_.bytesPerFrame();
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* f = output_.data() + static_cast<std::size_t>(i) * bpf;
    int16_t left = readSample(f, played_.bigEndian);
    int16_t right = played_.channels == 2 ? readSample(f + 2, played_.bigEndian) : left;
    stereo_[2 * i] = left;
    stereo_[2 * i + 1] = right;
  }
  hardware.play(stereo_.data(), frames, 44100.0);
}

Status PlayAndRecordUnit::renderInput(uint8_t* buffer, uint32_t frames) {
  if (!cycleActive_ || !onRenderThread()) return kAudioUnitErr_CannotDoInCurrentContext;
  if (!inputEnabled_) return kAudioUnitErr_NoConnection;
  if (buffer == nullptr || frames > kFramesPerCycle) return kAudioUnitErr_InvalidParameter;
  if (!currentBackend()->isInputAvailable()) return kAudioUnitErr_CannotDoInCurrentContext;
  const uint32_t bpf = recorded_.bytesPerFrame();
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < recorded_.channels; ++c) {
      writeSample(buffer + static_cast<std::size_t>(i) * bpf + c * 2, input_[i], recorded_.bigEndian);
    }
  }
  return kNoErr;
}

}  // namespace platform::audio
