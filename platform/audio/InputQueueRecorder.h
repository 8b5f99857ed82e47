#pragma once
// An input audio queue: records the microphone line into buffers the caller allocates and enqueues, and hands
// each filled buffer to the callback on the queue's own thread ("AQClient"). A filled buffer leaves the queue;
// the callback enqueues it again to keep recording. With no buffer enqueued, recorded sound is lost.
//
// Formats: mono, any positive sample rate, unsigned 8-bit (128 = silence) or signed 16-bit native
// (queueRecorderFormat() is 48 kHz unsigned 8-bit). A buffer of n bytes is filled once n frames' time has passed.
//
// A queue started on the real back end records for that stretch of it only (see World.h), as the play-and-record
// unit renders: once another world has begun, a simulation or the next stretch, it takes nothing more from the
// microphone line (that sound is the later world's recorders') and its thread waits to be stopped. A start() there
// records again. Its listening is counted on the audio hardware it was started on, and taken back from that same
// hardware when it stops.
#include "platform/PlatformExport.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioTypes.h"
#include "platform/core/ConditionVariable.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"

namespace platform::audio {

class PLATFORM_EXPORT InputQueueRecorder {
 public:
  struct Buffer {
    std::vector<uint8_t> audioData;  // capacity = audioData.size()
    uint32_t audioDataByteSize = 0;  // bytes filled
  };
  struct LevelMeter {
    float averagePower = -160.0f;  // dB relative to full scale, of the last filled buffer
    float peakPower = -160.0f;
  };
  using Callback = std::function<void(InputQueueRecorder& queue, Buffer* buffer)>;

  // nullptr with *status set for an unsupported format or missing audio hardware.
  static std::unique_ptr<InputQueueRecorder> create(const StreamFormat& format, Callback callback,
                                                    Status* status = nullptr);
  // Stops at once and disposes of the buffers. Must not happen inside the queue's own callback.
  ~InputQueueRecorder();
  InputQueueRecorder(const InputQueueRecorder&) = delete;
  InputQueueRecorder& operator=(const InputQueueRecorder&) = delete;

  const StreamFormat& streamDescription() const { return format_; }
  // The buffer stays owned by the queue until it is disposed of.
  Status allocateBuffer(uint32_t bytes, Buffer** buffer);
  // Errors for a buffer not of this queue, already enqueued, or of zero capacity.
  Status enqueueBuffer(Buffer* buffer);
  Status start();
  // Stops recording; returns once no callback runs (except from the callback itself). Enqueued buffers are
  // returned to the caller unfilled (they stay allocated).
  Status stop();
  bool isRunning() const;
  LevelMeter currentLevel() const;

 private:
  InputQueueRecorder(const StreamFormat& format, Callback callback);
  void recordLoop(uint64_t session, uint64_t world);
  bool onOwnThread() const;

  const StreamFormat format_;
  Callback callback_;
  // Shared between the callers' threads and the record thread.
  mutable Mutex mutex_;
  ConditionVariable wake_;
  std::vector<std::unique_ptr<Buffer>> buffers_ GUARDED_BY(mutex_);
  std::vector<Buffer*> enqueued_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  bool stopRequested_ GUARDED_BY(mutex_) = false;
  bool inCallback_ GUARDED_BY(mutex_) = false;
  uint64_t session_ GUARDED_BY(mutex_) = 0;
  uint64_t world_ GUARDED_BY(mutex_) = 0;  // the world it was last started in
  std::shared_ptr<Backend> listeningOn_ GUARDED_BY(mutex_);  // the hardware its listening is counted on
  LevelMeter level_ GUARDED_BY(mutex_);
  std::unique_ptr<Thread> thread_ GUARDED_BY(mutex_);
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace platform::audio
