#pragma once
// The state of the command in flight, shared by the caller waiting in cmd_Transfer, the receive loop that answers
// it and the connect task: the pending flag, the result and the time the wait for an answer began, all under one
// lock so a result is always stored before the pending flag clears.
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "drivers/corvane/sdk/rezido/RezIdoResult.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"

namespace morvask::rezido {

class MORVASK_EXPORT RezIdoCommandState {
 public:
  // No start time, result {1, nil}; the pending flag is kept.
  void reset_for_CMD();
  // reset_for_CMD and the pending flag set, at once. `command`: the ReVOdank2 command played (none for other
  // frames): what may answer it is the reader's answer table.
  void begin(std::optional<duv::RevoCommand> command = std::nullopt);
  void setPending(bool pending);
  bool isPending() const;
  // Stores the answer and clears the pending flag.
  void store(RezIdoResult result);
  // The limit of a receive loop passed: status 10, data kept, pending cleared.
  void timeOutKeepingData();
  RezIdoResult result() const;
  // The result once the pending flag is clear, else no value.
  std::optional<RezIdoResult> resultIfAnswered() const;
  // What `frame` is to the answer of the command in flight, judged as the device core judges it: a piece is kept,
  // and with the last one `whole` receives the answer joined and the gathering starts afresh. What the answer table
  // does not let answer the command is not its answer.
  duv::JackFrameRole gatherAnswer(std::span<const uint8_t> frame, duv::JackReplyFormat format, platform::Bytes* whole);
  // Whether pieces of the answer are in and more are to come.
  bool answerOpen(duv::JackReplyFormat format) const;
  // Called by the receive loop on rounds without a frame: starts the clock of a pending command and, once
  // `timeout` has passed, stores {10, nil} and returns true.
  bool checkDeal_TimeOut(platform::Duration timeout);

 private:
  mutable platform::Mutex mutex_;
  bool pending_ GUARDED_BY(mutex_) = false;
  RezIdoResult result_ GUARDED_BY(mutex_);
  std::optional<platform::TimePoint> startTime_ GUARDED_BY(mutex_);
  platform::Bytes gathered_ GUARDED_BY(mutex_);  // the pieces of the answer so far
  std::optional<duv::RevoCommand> command_ GUARDED_BY(mutex_);
};

}  // namespace morvask::rezido
