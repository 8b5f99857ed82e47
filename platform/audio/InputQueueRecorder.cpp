#include "platform/audio/InputQueueRecorder.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/AudioBackend.h"
#include "platform/core/World.h"

namespace platform::audio {
namespace {

bool supported(const StreamFormat& f) {
  if (f.channels != 1 || !(f.sampleRate > 0)) return false;
  return (f.bitsPerChannel == 8 && !f.isSigned) || (f.bitsPerChannel == 16 && f.isSigned);
}

Duration framesToTime(uint64_t frames, double rate) {
  return Duration(static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate)));
}

float toDecibels(double amplitude) {
  if (amplitude <= 0) return -160.0f;
  return static_cast<float>(std::max(-160.0, 20.0 * std::log10(amplitude)));
}

}  // namespace

std::unique_ptr<InputQueueRecorder> InputQueueRecorder::create(const StreamFormat& format, Callback callback,
                                                               Status* status) {
  Status s = supported(format) ? currentBackend()->unitStep(UnitStep::Create) : kAudioQueueErr_InvalidParameter;
  if (status != nullptr) *status = s;
  if (s != kNoErr) return nullptr;
  return std::unique_ptr<InputQueueRecorder>(new InputQueueRecorder(format, std::move(callback)));
}

InputQueueRecorder::InputQueueRecorder(const StreamFormat& format, Callback callback)
    : format_(format), callback_(std::move(callback)) {}

InputQueueRecorder::~InputQueueRecorder() {
  stop();
  std::unique_ptr<Thread> thread;
  {
    MutexLock lock(mutex_);
    thread = std::move(thread_);
  }
  thread.reset();
}

Status InputQueueRecorder::allocateBuffer(uint32_t bytes, Buffer** buffer) {
  if (buffer == nullptr || bytes == 0) return kAudioQueueErr_InvalidParameter;
  auto b = std::make_unique<Buffer>();
  b->audioData.assign(bytes, 0);
  MutexLock lock(mutex_);
  *buffer = b.get();
  buffers_.push_back(std::move(b));
  return kNoErr;
}

Status InputQueueRecorder::enqueueBuffer(Buffer* buffer) {
  MutexLock lock(mutex_);
  bool ours = std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == buffer; });
  if (!ours || buffer->audioData.empty() ||
      std::find(enqueued_.begin(), enqueued_.end(), buffer) != enqueued_.end()) {
    return kAudioQueueErr_InvalidBuffer;
  }
  enqueued_.push_back(buffer);
  wake_.notifyAll();
  return kNoErr;
}

Status InputQueueRecorder::start() {
  if (onOwnThread()) return kAudioUnitErr_CannotDoInCurrentContext;  // its own thread cannot restart it
  const uint64_t world = currentWorld();
  // Still running, unless it was left running from a stretch of the real back end that has ended (its thread waits
  // to be stopped): then it records again, in this world, on a new thread.
  const auto stillRunning = [&]() REQUIRES(mutex_) {
    return running_ && (world_ == world || !detail::isRealWorld(world_));
  };
  {
    MutexLock lock(mutex_);
    if (stillRunning()) return kNoErr;
  }
  if (Status s = currentBackend()->unitStep(UnitStep::Start)) return s;
  MutexLock lock(mutex_);
  if (stillRunning()) return kNoErr;
  running_ = true;
  stopRequested_ = false;
  uint64_t session = ++session_;
  world_ = world;
  wake_.notifyAll();
  // Counted on this world's hardware first, then taken back from the hardware of the stretch it was left running
  // in (the same hardware loses no pending sound to a count that touches zero in between).
  std::shared_ptr<Backend> hardware = currentBackend();
  hardware->listening(+1);
  if (listeningOn_) listeningOn_->listening(-1);
  listeningOn_ = std::move(hardware);
  // The new thread joins the one an earlier start left (told to stop, it ends at once) before it records: the
  // caller may hold its own lock here, and a join under a lock is refused. One loop runs at a time.
  std::shared_ptr<Thread> previous = std::move(thread_);
  thread_ = std::make_unique<Thread>("AQClient", [this, session, world, previous = std::move(previous)]() mutable {
    previous.reset();
    recordLoop(session, world);
  });
  thread_->start();
  return kNoErr;
}

bool InputQueueRecorder::onOwnThread() const { return threadId_.load() == std::this_thread::get_id(); }

Status InputQueueRecorder::stop() {
  std::unique_ptr<Thread> ended;
  {
    MutexLock lock(mutex_);
    if (!running_) return kNoErr;
    running_ = false;
    stopRequested_ = true;
    enqueued_.clear();
    // Taken back from the hardware it was counted on: a later world's jack keeps its own recorders' count.
    if (listeningOn_) listeningOn_->listening(-1);
    listeningOn_.reset();
    wake_.notifyAll();
    if (onOwnThread()) return kNoErr;
    const uint64_t session = session_;
    while (inCallback_) wake_.wait(lock.native());
    // A start on another thread while this waited records anew on a thread of its own, which joins this one.
    if (session_ != session) return kNoErr;
    ended = std::move(thread_);
  }
  // Its loop ends at once, told to stop: joined here, outside the lock, it is not left finished and never joined
  // while the queue lives on (a driver keeps its queue for the rest of the process).
  ended.reset();
  return kNoErr;
}

bool InputQueueRecorder::isRunning() const {
  MutexLock lock(mutex_);
  return running_;
}

InputQueueRecorder::LevelMeter InputQueueRecorder::currentLevel() const {
  MutexLock lock(mutex_);
  return level_;
}

void InputQueueRecorder::recordLoop(uint64_t session, uint64_t world) {
  threadId_ = std::this_thread::get_id();
  struct Forget {
    std::atomic<std::thread::id>& id;
    ~Forget() { id = std::thread::id(); }
  } forget{threadId_};
  const TimePoint start = platform::now();
  const double rate = format_.sampleRate;
  const uint32_t bytesPerFrame = format_.bytesPerFrame();
  // While no buffer is enqueued, the line is still consumed in 10 ms steps (an overrun loses that sound).
  const uint64_t idleFrames = std::max<uint64_t>(1, static_cast<uint64_t>(rate / 100));
  uint64_t recorded = 0;
  std::vector<int16_t> samples;
  for (;;) {
    Buffer* buffer = nullptr;
    uint64_t frames = 0;
    std::shared_ptr<Backend> hardware;
    {
      MutexLock lock(mutex_);
      auto stopped = [&]() REQUIRES(mutex_) { return stopRequested_ || session_ != session; };
      if (stopped()) return;
      buffer = enqueued_.empty() ? nullptr : enqueued_.front();
      frames = buffer != nullptr ? buffer->audioData.size() / bytesPerFrame : idleFrames;
      if (frames == 0) frames = idleFrames;
      const TimePoint due = start + framesToTime(recorded + frames, rate);
      // An idle step ends early when a buffer arrives, so the buffer records from that moment on.
      while (!stopped() && platform::now() < due && (buffer != nullptr || enqueued_.empty()) &&
             wake_.waitUntil(lock.native(), due)) {
      }
      if (stopped()) return;
      // The hardware is taken before the world is looked at: worlds only move on, so hardware taken while this is
      // still the world it was started in is that world's.
      hardware = currentBackend();
      // The stretch of the real back end it was started in has ended: the line it would record now is the later
      // world's, whose own recorders take it. The thread waits, recording nothing, until a stop joins it or a start
      // in the new world replaces it.
      if (detail::isRealWorld(world) && currentWorld() != world) {
        while (!stopped()) wake_.wait(lock.native());
        return;
      }
      if (buffer == nullptr) {
        const auto elapsed = static_cast<uint64_t>(
            std::floor(static_cast<double>((platform::now() - start).count()) * rate / 1e9));
        frames = elapsed > recorded ? std::min(elapsed - recorded, frames) : 0;
      } else if (enqueued_.empty() || enqueued_.front() != buffer) {
        buffer = nullptr;  // the caller took it back meanwhile (stop)
      }
      if (buffer != nullptr) enqueued_.erase(enqueued_.begin());
      inCallback_ = buffer != nullptr;
    }
    samples.assign(frames, 0);
    if (frames > 0) hardware->record(samples.data(), frames, rate);
    recorded += frames;
    if (buffer == nullptr) continue;

    double sumSquares = 0, peak = 0;
    for (uint64_t i = 0; i < frames; ++i) {
      const int16_t s = samples[i];
      if (format_.bitsPerChannel == 8) {
        buffer->audioData[i] = static_cast<uint8_t>((s >> 8) + 128);
      } else {
        auto u = static_cast<uint16_t>(s);
        buffer->audioData[2 * i] = static_cast<uint8_t>(u & 0xFF);
        buffer->audioData[2 * i + 1] = static_cast<uint8_t>(u >> 8);
      }
      const double a = std::abs(static_cast<double>(s)) / 32768.0;
      sumSquares += a * a;
      peak = std::max(peak, a);
    }
    buffer->audioDataByteSize = static_cast<uint32_t>(frames * bytesPerFrame);
    {
      MutexLock lock(mutex_);
      level_.averagePower = toDecibels(std::sqrt(sumSquares / static_cast<double>(frames)));
      level_.peakPower = toDecibels(peak);
    }
    if (callback_) callback_(*this, buffer);
    {
      MutexLock lock(mutex_);
      inCallback_ = false;
      wake_.notifyAll();
    }
  }
}

}  // namespace platform::audio
