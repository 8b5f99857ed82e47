#pragma once
// One receive path of the audio-jack modem: feeds microphone samples to a Manchester receiver and keeps the
// finished packets in a three-slot queue until the channel controller fetches them.
//
// Threads: decodeSignal runs on the audio render thread and neither allocates, locks nor logs. The packet queue
// is single-producer (render) / single-consumer (the thread calling getSignalResult): when a fourth packet
// arrives before any is fetched it overwrites the oldest slot, and the next fetch answers empty. The notifications
// "kNotif_SignalStart_AE" / "kNotif_SignalEnd_AE" and the queue's diagnostic lines are recorded on the render
// thread and delivered, in order, by dispatchPendingEvents() on an ordinary thread (the play-and-record unit runs
// one). Settings made while the render side runs take effect at its next block.
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterRealTimeDecoder.h"
#include "platform/Value.h"

namespace drennik {

inline constexpr const char* kNotif_SignalStart_AE = "kNotif_SignalStart_AE";
inline constexpr const char* kNotif_SignalEnd_AE = "kNotif_SignalEnd_AE";

class DRENNIK_EXPORT CH3_AE_DecoderController {
 public:
  static constexpr int kSlotSize = 2000;
  static constexpr int kSlots = 3;

  CH3_AE_DecoderController();
  CH3_AE_DecoderController(const CH3_AE_DecoderController&) = delete;
  CH3_AE_DecoderController& operator=(const CH3_AE_DecoderController&) = delete;

  // Stores the rate; a rate of at least 1 (and at most the sample rate) also becomes the receiver's bit rate,
  // others leave the receiver as it was (0 or less marks a decoder that is not fed).
  void SetDataRate(double rate);
  double inputDataRate() const { return inputDataRate_.load(); }
  void setInputDataRate(double rate) { SetDataRate(rate); }
  void setDecodeMethod_EndDetectBySlience();
  void setDecodeMethod_EndDetectByLength();
  void setBatchMode(int count);

  // Render thread: every sample of the block, in order.
  void decodeSignal(std::span<const int16_t> samples);
  // Several buffers of one block, the first inNumberFrames samples of each.
  void decodeSignal(std::span<const std::span<const int16_t>> buffers, uint32_t inNumberFrames);

  // Consumer thread: the oldest packet not yet fetched; empty when none (or when it was overwritten).
  platform::Bytes getSignalResult();
  // Posts the recorded notifications on the default centre and writes the recorded diagnostic lines, in the
  // order they happened; returns how many events were delivered. Call from one thread at a time.
  int dispatchPendingEvents();

  static const char* getAudioDecoderVersion() { return CH3_AE_ManchesterRealTimeDecoder::getVersion(); }

  // Slot (1..3) holding the newest packet, 0 before the first; packets stored and not yet fetched.
  int32_t resultTempStorage_CurrBufferNumber() const;
  int32_t resultTempStorage_NumOfUnusedData() const;
  int32_t realTimeDecoderState_Prev() const { return statePrev_.load(std::memory_order_relaxed); }
  int32_t realTimeDecoderState_Curr() const { return stateCurr_.load(std::memory_order_relaxed); }
  // The receiver itself; touch it only while the render side is not running.
  CH3_AE_ManchesterRealTimeDecoder& realtimeDecoder() { return decoder_; }

 private:
  enum Event : uint8_t { kSignalStart = 1, kSignalEnd = 2, kQueueOverrun = 3 };
  static constexpr uint32_t kEventRing = 256;

  struct Slot {
    std::atomic<uint64_t> sequence{0};  // odd while being written
    std::atomic<uint64_t> packet{0};    // number of the packet it holds
    std::atomic<int32_t> length{0};
    std::array<std::atomic<uint8_t>, kSlotSize> bytes{};
  };

  void applySettings();
  void store(const uint8_t* data, int length);
  void record(Event event);

  CH3_AE_ManchesterRealTimeDecoder decoder_;
  std::array<uint8_t, kSlotSize> realtimeDecoderResult_{};
  std::array<Slot, kSlots> slots_;
  std::atomic<uint64_t> written_{0};  // packets stored (render)
  std::atomic<uint64_t> read_{0};     // packets fetched or skipped (consumer)

  std::array<std::atomic<uint8_t>, kEventRing> events_{};
  std::atomic<uint32_t> eventsWritten_{0};
  std::atomic<uint32_t> eventsRead_{0};
  std::atomic<uint32_t> eventsDropped_{0};

  std::atomic<double> inputDataRate_{0};
  std::atomic<uint32_t> pendingRate_{0};
  std::atomic<int> pendingMethod_{1};
  std::atomic<bool> batchRequested_{false};
  std::atomic<int> pendingBatch_{0};
  std::atomic<uint32_t> settingsVersion_{0};
  uint32_t appliedVersion_ = 0;  // render side
  std::atomic<int32_t> statePrev_{0};
  std::atomic<int32_t> stateCurr_{0};
};

}  // namespace drennik
