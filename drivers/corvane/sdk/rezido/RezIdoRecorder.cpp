/*
 * Builds, runs and tears down the input queue that feeds recorded sound to a blocking queue.
 * rec_init must succeed before rec_start has any effect; from then on the callback copies filled
 * buffers out and hands them back until running_ clears. The queue is stopped with the mutex
 * released, since the callback takes the same mutex.
 */
#include "drivers/corvane/sdk/rezido/RezIdoRecorder.h"

#include <mutex>

namespace morvask::rezido {

using platform::audio::InputQueueRecorder;

bool RezIdoRecorder::rec_init(bool build) {
  std::shared_ptr<InputQueueRecorder> old;
  {
    platform::MutexLock lock(mutex_);
    // Cleared first, so callbacks stop recycling buffers while the old queue is being stopped
    // below.
    running_ = false;
    old = std::move(queue_);
    buffers_ = {};
    bq_.reset();
  }
  if (old) {
    old->stop();
    old.reset();
  }
  recording_ = false;
  if (!build) return false;

  const auto format = platform::audio::queueRecorderFormat();
  std::shared_ptr<InputQueueRecorder> queue = InputQueueRecorder::create(
      format, [this](InputQueueRecorder& q, InputQueueRecorder::Buffer* b) { rec_aqCallback(q, b); });
  if (!queue) return false;
  bufferByteSize_ = static_cast<uint32_t>(format.sampleRate * format.bytesPerFrame() * kBufferSeconds);
  platform::MutexLock lock(mutex_);
  for (auto& buffer : buffers_) {
    if (queue->allocateBuffer(bufferByteSize_, &buffer) != platform::audio::kNoErr) return false;
  }
  // Published only once every buffer is allocated; after a failed allocation queue_ stays null and
  // rec_start does nothing.
  queue_ = std::move(queue);
  bq_ = std::make_shared<BQ1>();
  return true;
}

void RezIdoRecorder::rec_start() {
  platform::MutexLock lock(mutex_);
  if (!queue_) return;
  for (auto* buffer : buffers_) (void)queue_->enqueueBuffer(buffer);
  // Set before start, as a callback that found it false would drop its buffer from the rotation.
  running_ = true;
  recording_ = true;
  (void)queue_->start();
}

void RezIdoRecorder::rec_stop() {
  std::shared_ptr<InputQueueRecorder> queue;
  {
    platform::MutexLock lock(mutex_);
    if (!queue_ || !running_) return;
    running_ = false;
    queue = queue_;
  }
  // Outside the lock: stop() waits for a callback that may be waiting for it, and joins the recording thread.
  (void)queue->stop();
  recording_ = false;
}

float RezIdoRecorder::rec_levelDbAverage() const {
  platform::MutexLock lock(mutex_);
  return queue_ ? queue_->currentLevel().averagePower : -160.0f;
}

bool RezIdoRecorder::isBuilt() const {
  platform::MutexLock lock(mutex_);
  return queue_ != nullptr;
}

std::shared_ptr<BQ1> RezIdoRecorder::bq() const {
  platform::MutexLock lock(mutex_);
  return bq_;
}

void RezIdoRecorder::rec_aqCallback(InputQueueRecorder& queue, InputQueueRecorder::Buffer* buffer) {
  if (!running_) return;  // a buffer that arrives after a stop is not enqueued again
  std::shared_ptr<BQ1> bq;
  {
    platform::MutexLock lock(mutex_);
    // The copied pointer keeps the blocking queue alive through put even if rec_init resets bq_
    // meanwhile.
    bq = bq_;
  }
  if (bq) {
    bq->put(platform::Bytes(buffer->audioData.begin(), buffer->audioData.begin() + buffer->audioDataByteSize));
  }
  // Checked again because a stop may have begun during the copy.
  if (running_) (void)queue.enqueueBuffer(buffer);
}

}  // namespace morvask::rezido
