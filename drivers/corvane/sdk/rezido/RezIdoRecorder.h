#pragma once
// Records the microphone line of the jack for the receive loop: 48 kHz, unsigned 8-bit mono, three buffers of
// 0.2 s (9600 bytes) on an input queue; each filled buffer is copied into the blocking queue and enqueued again
// while recording runs.
#include <array>
#include <atomic>
#include <memory>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/rezido/BQ1.h"
#include "platform/audio/InputQueueRecorder.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask::rezido {

class MORVASK_EXPORT RezIdoRecorder {
 public:
  static constexpr int kBufferCount = 3;
  static constexpr double kBufferSeconds = 0.2;

  RezIdoRecorder() = default;
  ~RezIdoRecorder() { rec_init(false); }
  RezIdoRecorder(const RezIdoRecorder&) = delete;
  RezIdoRecorder& operator=(const RezIdoRecorder&) = delete;

  // true builds the input queue, its buffers and a fresh blocking queue; false tears everything down.
  // Returns whether a queue exists afterwards.
  bool rec_init(bool build);
  void rec_start();
  void rec_stop();
  // Average power of the last buffer, in dB (-160 when nothing was recorded).
  float rec_levelDbAverage() const;
  bool isBuilt() const;
  // From rec_start until rec_stop has stopped the queue (its recording thread ended).
  bool isRunning() const { return recording_.load(); }
  // The queue the recorder fills; nullptr while torn down.
  std::shared_ptr<BQ1> bq() const;
  uint32_t bufferByteSize() const { return bufferByteSize_; }

 private:
  void rec_aqCallback(platform::audio::InputQueueRecorder& queue, platform::audio::InputQueueRecorder::Buffer* buffer);

  mutable platform::Mutex mutex_;
  std::shared_ptr<platform::audio::InputQueueRecorder> queue_ GUARDED_BY(mutex_);
  std::array<platform::audio::InputQueueRecorder::Buffer*, kBufferCount> buffers_ GUARDED_BY(mutex_){};
  std::shared_ptr<BQ1> bq_ GUARDED_BY(mutex_);
  uint32_t bufferByteSize_ = 0;
  std::atomic<bool> running_{false};  // the callback enqueues filled buffers again
  std::atomic<bool> recording_{false};
};

}  // namespace morvask::rezido
