#pragma once
// A full-duplex I/O unit: records the microphone line and plays the headphone line at the same time, at 44.1 kHz,
// in render cycles of 512 frames (about 11.6 ms). Each cycle calls the render callback on the unit's own
// real-time thread ("AURemoteIO::IOThread"); inside it the callback pulls the cycle's recording with renderInput()
// and fills the output buffer. The output buffer is zeroed before each cycle.
//
// Set-up mirrors the platform's: create, enable input, set the two stream formats, set the callback, initialize,
// start. Each step returns a Status. Formats: 44.1 kHz, 16-bit signed, one or two channels, either byte order
// (playedFormat() and recordedFormat() are the usual pair).
//
// stop() returns only when no callback is running (except when called from the callback itself, where it ends the
// cycles after the current one). Destruction stops the unit; it must not happen inside the unit's own callback.
//
// A unit started on the real back end renders for that stretch of it only (see World.h): once another world has
// begun, a simulation or the next stretch, its cycles end after the one under way and its thread waits to be stopped,
// so it neither calls back nor plays into the later world, and records nothing of its line. A start() there renders
// again. Its listening to the microphone line is counted on the audio hardware it was started on, and taken back
// from that same hardware when it stops.
#include "platform/PlatformExport.h"
#include <atomic>
#include <cstddef>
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

class PLATFORM_EXPORT PlayAndRecordUnit {
 public:
  static constexpr uint32_t kFramesPerCycle = 512;

  // frames: the cycle's frame count; output: frames × played bytes per frame, zeroed. The returned status is
  // the cycle's (a failure is logged by the caller if it wishes; the output is played as it stands).
  using RenderCallback = std::function<Status(PlayAndRecordUnit& unit, uint32_t frames, uint8_t* output,
                                              std::size_t outputBytes)>;

  // Creates the unit; nullptr with *status set when the audio hardware cannot be reached.
  static std::unique_ptr<PlayAndRecordUnit> create(Status* status = nullptr);
  ~PlayAndRecordUnit();
  PlayAndRecordUnit(const PlayAndRecordUnit&) = delete;
  PlayAndRecordUnit& operator=(const PlayAndRecordUnit&) = delete;

  Status enableInput(bool enabled);
  Status setPlayedFormat(const StreamFormat& format);
  Status setRecordedFormat(const StreamFormat& format);
  Status setRenderCallback(RenderCallback callback);
  Status initialize();
  Status start();
  Status stop();
  Status uninitialize();

  // Inside the render callback only: copies the cycle's first `frames` recorded frames into `buffer` (recorded
  // format; frames × its bytes per frame). Errors: called outside a cycle, input not enabled, more frames than
  // the cycle has, no input available.
  Status renderInput(uint8_t* buffer, uint32_t frames);

  bool isInitialized() const { return initialized_; }
  bool isRunning() const;
  // Cycles run since the last start.
  uint64_t cycles() const { return cycles_.load(); }

 private:
  PlayAndRecordUnit() = default;
  void renderLoop(uint64_t session, uint64_t world);
  void runCycle(Backend& hardware);
  bool onRenderThread() const;

  StreamFormat played_ = playedFormat();
  StreamFormat recorded_ = recordedFormat();
  bool inputEnabled_ = false;
  bool initialized_ = false;
  RenderCallback callback_;

  // Shared between the caller's thread and the render thread.
  mutable Mutex mutex_;
  ConditionVariable wake_;
  bool running_ GUARDED_BY(mutex_) = false;
  bool stopRequested_ GUARDED_BY(mutex_) = false;
  bool inCycle_ GUARDED_BY(mutex_) = false;
  uint64_t session_ GUARDED_BY(mutex_) = 0;
  uint64_t world_ GUARDED_BY(mutex_) = 0;  // the world it was last started in
  std::shared_ptr<Backend> listeningOn_ GUARDED_BY(mutex_);  // the hardware its listening is counted on
  std::unique_ptr<Thread> thread_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> cycles_{0};

  // Render-thread scratch, sized once at initialize().
  std::vector<int16_t> input_;
  std::vector<uint8_t> output_;
  std::vector<int16_t> stereo_;
  std::atomic<bool> cycleActive_{false};
  std::atomic<std::thread::id> renderThread_{};
};

}  // namespace platform::audio
