#pragma once
// The transaction under way, shared by the start commands and the dispatcher that carries the flow on: the
// arguments of the last start (replayed by the contact restart after a contactless attempt), the one-shot
// interface flags, the records being filled, and the legacy completion's gate. One transaction runs at a time;
// the flags are atomic and the rest sits under one lock. Internal to the device core.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/device/DUV_EmvConfigRecords.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask::duv {

// The arguments of the last device_startTransaction.
struct StartArguments {
  double amount = 0;
  double amtOther = 0;
  int32_t type = 0;
  int32_t timeout = 0;
  std::optional<platform::Bytes> tags;
  bool forceOnline = false;
  bool fallback = false;
};

struct TransactionState {
  mutable platform::Mutex mutex;
  StartArguments last GUARDED_BY(mutex);
  std::shared_ptr<DUVEMVData> revoEMVData GUARDED_BY(mutex);  // filled reply by reply on ReVOdank2 readers
  std::shared_ptr<DUVEMVData> theCard GUARDED_BY(mutex);      // the legacy flow's record
  std::optional<platform::Bytes> originalEmvTags GUARDED_BY(mutex);
  CAPKRecord capk GUARDED_BY(mutex);  // what retrieveCAPK hands out
  std::atomic<int32_t> transTimeout{0};
  std::atomic<bool> forceOnline{false};
  std::atomic<bool> enableCompletion{false};
  std::atomic<bool> disableAutoAuthenticate{false};
  std::atomic<bool> allInterfaces{false};
  std::atomic<bool> onlyMSR{false};
  std::atomic<bool> isStartEMV{false};
  std::atomic<bool> secondAttempt{false};
  std::atomic<bool> waitForReset{false};
  std::atomic<bool> timeoutReached5{false};

  void reset();
};

TransactionState& transactionState();

}  // namespace morvask::duv
