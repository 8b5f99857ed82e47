/*
 * Runs incoming audio samples through decoder_ and hands finished packets and signal events to
 * another thread. The setters store a pending value and raise settingsVersion_; decodeSignal
 * applies the changes before its next buffer, so the decoder is not altered in the middle of one.
 * Packets go into a ring of slots that overwrites the oldest, and getSignalResult fetches them one
 * at a time. Events go into a second ring, which dispatchPendingEvents empties into notifications
 * and log lines. Both rings assume one writing and one reading thread.
 */
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"

#include <algorithm>
#include <cmath>

#include "platform/Console.h"
#include "platform/NotificationCenter.h"

namespace drennik {

CH3_AE_DecoderController::CH3_AE_DecoderController() {
  decoder_.SetEndDetectingMethod(1);
  // applySettings sends the rate whichever setting changed, so the pending value has to start as
  // the decoder's own. Otherwise a mere change of method would also change the rate.
  pendingRate_.store(decoder_.dataRate());
}

// inputDataRate_ keeps whatever was asked for, but only a rate from 1 up to the sample rate
// reaches the decoder, with its fraction dropped: 2756.25 becomes 2756. NaN fails the comparison
// too.
void CH3_AE_DecoderController::SetDataRate(double rate) {
  inputDataRate_.store(rate);
  if (rate >= 1 && rate <= CH3_AE_ManchesterState::kSampleRate) {
    pendingRate_.store(static_cast<uint32_t>(rate));
    // Raised after the value is stored; the release here pairs with the acquire in applySettings,
    // so whoever sees the new version also sees the value.
    settingsVersion_.fetch_add(1, std::memory_order_release);
  }
}

void CH3_AE_DecoderController::setDecodeMethod_EndDetectBySlience() {
  pendingMethod_.store(0);
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

void CH3_AE_DecoderController::setDecodeMethod_EndDetectByLength() {
  pendingMethod_.store(1);
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

void CH3_AE_DecoderController::setBatchMode(int count) {
  pendingBatch_.store(count);
  // A separate flag lets applySettings start the batch once per request, although it sends the
  // rate and method again on every change.
  batchRequested_.store(true);
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

void CH3_AE_DecoderController::applySettings() {
  const uint32_t version = settingsVersion_.load(std::memory_order_acquire);
  if (version == appliedVersion_) return;
  // Recorded before the values are read, so a setting that arrives during the calls below raises
  // the version again and is applied with the next buffer.
  appliedVersion_ = version;
  decoder_.SetDataRate(pendingRate_.load());
  decoder_.SetEndDetectingMethod(pendingMethod_.load());
  if (batchRequested_.exchange(false)) decoder_.startBatchMode(pendingBatch_.load());
}

void CH3_AE_DecoderController::decodeSignal(std::span<const std::span<const int16_t>> buffers,
                                            uint32_t inNumberFrames) {
  // The buffers pass one after another through the same decoder, as one continuous run of samples.
  for (const auto& buffer : buffers) decodeSignal(buffer.first(std::min<size_t>(buffer.size(), inNumberFrames)));
}

void CH3_AE_DecoderController::decodeSignal(std::span<const int16_t> samples) {
  applySettings();
  int32_t current = stateCurr_.load(std::memory_order_relaxed);
  for (int16_t sample : samples) {
    if (decoder_.InputSample(sample)) {
      const int length = decoder_.GetPacket(realtimeDecoderResult_.data(), kSlotSize);
      // The packet is stored before its end event is recorded, so an observer told of the end can
      // already fetch it.
      store(realtimeDecoderResult_.data(), length);
      record(kSignalEnd);
    }
    // current is carried over from the last call through stateCurr_, so a change from Preamble to
    // Data is noticed even when it falls on a buffer boundary.
    const int32_t previous = current;
    current = static_cast<int32_t>(decoder_.GetState());
    if (previous == static_cast<int32_t>(CH3_AE_ManchesterStateEnum::Preamble) &&
        current == static_cast<int32_t>(CH3_AE_ManchesterStateEnum::Data)) {
      record(kSignalStart);
    }
    statePrev_.store(previous, std::memory_order_relaxed);
  }
  stateCurr_.store(current, std::memory_order_relaxed);
}

void CH3_AE_DecoderController::store(const uint8_t* data, int length) {
  const uint64_t number = written_.load(std::memory_order_relaxed);
  // A full ring is reported but does not stop the write: the new packet replaces the oldest unread
  // one.
  if (number - read_.load(std::memory_order_acquire) >= kSlots) record(kQueueOverrun);
  Slot& slot = slots_[number % kSlots];
  // Seqlock: a reader that overlaps this write sees the sequence change and treats the packet as lost. The
  // contents are written with release so that none of them can pass the odd sequence number.
  const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  // An odd sequence number marks the slot as being written; the store after the bytes makes it
  // even again.
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  slot.packet.store(number, std::memory_order_release);
  slot.length.store(length, std::memory_order_release);
  for (int i = 0; i < length && i < kSlotSize; ++i) {
    slot.bytes[static_cast<size_t>(i)].store(data[i], std::memory_order_release);
  }
  slot.sequence.store(sequence + 2, std::memory_order_release);
  written_.store(number + 1, std::memory_order_release);
}

platform::Bytes CH3_AE_DecoderController::getSignalResult() {
  const uint64_t written = written_.load(std::memory_order_acquire);
  const uint64_t read = read_.load(std::memory_order_relaxed);
  const uint64_t unfetched = written - read;
  if (unfetched == 0) return {};
  // The packet counts as fetched even if it turns out to be lost, so each call moves on by one.
  // With 4 slots, 6 packets written and none read, two calls return empty and the third returns
  // packet 2.
  read_.store(read + 1, std::memory_order_release);
  if (unfetched > kSlots) {
    // The oldest packet was overwritten by a newer one.
    platform::Console::log("ERROR - AE index out of range 6");
    platform::Console::log("ERROR - AE index out of range 7");
    return {};
  }
  const Slot& slot = slots_[read % kSlots];
  const uint64_t before = slot.sequence.load(std::memory_order_acquire);
  // Acquire loads: the closing sequence read cannot move before them.
  const uint64_t number = slot.packet.load(std::memory_order_acquire);
  const int32_t length = slot.length.load(std::memory_order_acquire);
  platform::Bytes out;
  if (length >= 1 && length <= kSlotSize) {
    out.resize(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
      out[static_cast<size_t>(i)] = slot.bytes[static_cast<size_t>(i)].load(std::memory_order_acquire);
    }
  }
  const uint64_t after = slot.sequence.load(std::memory_order_relaxed);
  // Comparing the packet number catches a slot that was completely rewritten before the first
  // sequence read, where both sequence numbers would agree.
  if ((before & 1U) != 0 || before != after || number != read) {
    platform::Console::log("ERROR - AE index out of range 6");
    platform::Console::log("ERROR - AE index out of range 7");
    return {};
  }
  return out;
}

// Gives the slot of the newest packet counted from 1, or 0 before the first packet.
int32_t CH3_AE_DecoderController::resultTempStorage_CurrBufferNumber() const {
  const uint64_t written = written_.load();
  return written == 0 ? 0 : static_cast<int32_t>((written - 1) % kSlots) + 1;
}

// Can exceed kSlots, because overwritten packets count until getSignalResult has stepped past
// them.
int32_t CH3_AE_DecoderController::resultTempStorage_NumOfUnusedData() const {
  return static_cast<int32_t>(written_.load() - read_.load());
}

// Unlike store, a full ring drops the new event and counts it. Nothing is logged here; messages
// are left to dispatchPendingEvents.
void CH3_AE_DecoderController::record(Event event) {
  const uint32_t w = eventsWritten_.load(std::memory_order_relaxed);
  if (w - eventsRead_.load(std::memory_order_acquire) >= kEventRing) {
    eventsDropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  events_[w % kEventRing].store(event, std::memory_order_relaxed);
  eventsWritten_.store(w + 1, std::memory_order_release);
}

int CH3_AE_DecoderController::dispatchPendingEvents() {
  int delivered = 0;
  // Taken once, so events recorded during the deliveries wait for the next call and the loop ends.
  const uint32_t written = eventsWritten_.load(std::memory_order_acquire);
  // The read position is taken afresh for every event: an observer may stop the unit from inside a delivery,
  // which delivers what is pending there and then, and nothing may be delivered twice.
  for (;;) {
    const uint32_t r = eventsRead_.load(std::memory_order_relaxed);
    // A nested call may have read past written. The signed difference is then negative and ends
    // the loop, where an unsigned one would look like a huge backlog.
    if (static_cast<int32_t>(written - r) <= 0) break;
    const auto event = static_cast<Event>(events_[r % kEventRing].load(std::memory_order_relaxed));
    // Moved on before the event is posted, so a nested call starts with the following event.
    eventsRead_.store(r + 1, std::memory_order_release);
    switch (event) {
      case kSignalStart: platform::NotificationCenter::defaultCenter().post(kNotif_SignalStart_AE); break;
      case kSignalEnd: platform::NotificationCenter::defaultCenter().post(kNotif_SignalEnd_AE); break;
      case kQueueOverrun: platform::Console::log("ERROR - AE index out of range 1"); break;
    }
    ++delivered;
  }
  if (const uint32_t dropped = eventsDropped_.exchange(0); dropped > 0) {
    platform::Console::logf("AELog_Audio: %u signal events dropped", dropped);
  }
  return delivered;
}

}  // namespace drennik
