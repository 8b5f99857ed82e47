#pragma once
// What the card, PIN pad and key commands keep between calls: the contact-card cycle, the card-presence waits
// and loop, the last EMV tags, the batch frame and the key-injection host. Internal to the device core; put back
// to its start with the reader object's other values.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask::duv {

struct CardState {
  mutable platform::Mutex mutex;
  // Contact-card cycle (records read since the last power-on, and what the first GENERATE AC took from them).
  platform::Bytes allTags GUARDED_BY(mutex);
  std::optional<platform::Bytes> theCVM GUARDED_BY(mutex);
  std::optional<platform::Bytes> theCDOL GUARDED_BY(mutex);
  std::atomic<bool> found82{false};
  // Card-presence waits: one at a time, on the caller's run loop.
  std::atomic<int32_t> cardInsertTimeout{30};
  std::atomic<bool> waitingForCardInsert{false};
  std::atomic<bool> waitingForCardRemoval{false};
  std::atomic<bool> timeoutReached4{false};
  std::atomic<bool> probeInFlight{false};
  std::shared_ptr<platform::Timer> pingCard GUARDED_BY(mutex);
  // Card-presence loop.
  std::atomic<bool> isSeated{false};
  std::atomic<bool> isLooping{false};
  std::shared_ptr<platform::Timer> cardLoop GUARDED_BY(mutex);
  std::optional<platform::Dictionary> lastEMV GUARDED_BY(mutex);
  // The batch frame the detached sender sends.
  platform::Bytes activatePacket GUARDED_BY(mutex);
  std::string keyInjectionHost GUARDED_BY(mutex);

  void reset();
};

CardState& cardState();

// A ReVOdank2 reader status s (1...FF) as EE00 + s; the exchange's own codes unchanged.
[[nodiscard]] inline uint32_t readerStatusCode(uint32_t result) {
  return result != 0 && result <= 0xFF ? 0xEE00 + result : result;
}
// The codes that say another command or event holds the reader, not what the card did.
[[nodiscard]] inline bool isBusyCode(uint32_t result) {
  return result == 0xFF05 || result == 0xFF06 || result == 0xFF07 || result == 0xFF14;
}

}  // namespace morvask::duv
