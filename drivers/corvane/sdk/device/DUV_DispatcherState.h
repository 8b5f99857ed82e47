#pragma once
// What the dispatcher of unsolicited reader data keeps between blocks, and what the commands share with it: the
// last display request, the tag dictionaries of the last contactless result, the multi-part APDU answers and the
// pass-through mode. Internal to the device core; put back to its start with the reader object's other values.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask::duv {

struct DispatcherState {
  mutable platform::Mutex mutex;
  int32_t lcdDisplayMode GUARDED_BY(mutex) = 0;
  int32_t lcdTimeoutValue GUARDED_BY(mutex) = 0;
  std::string lcdLang GUARDED_BY(mutex);
  platform::Dictionary unencTags GUARDED_BY(mutex);
  platform::Dictionary encTags GUARDED_BY(mutex);
  platform::Dictionary maskedTags GUARDED_BY(mutex);
  // Answers of a multi-part APDU exchange, in arrival order.
  std::vector<platform::Bytes> rAPDU GUARDED_BY(mutex);
  std::atomic<bool> receivedMultiAPDU{false};
  std::atomic<bool> fallbackToEMV{false};
  std::atomic<bool> passthroughOn{false};
  std::atomic<bool> inEnableMSR{false};
  // Set by the swipe start: the next activation is a swipe.
  std::atomic<bool> bypassEvent{false};
  std::atomic<bool> ignorePing{false};
  std::atomic<bool> noResponse{false};

  void reset();
};

DispatcherState& dispatcherState();

}  // namespace morvask::duv
