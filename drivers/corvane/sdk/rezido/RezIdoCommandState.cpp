/*
 * Passes one command's outcome between the threads that share it. A command opens with begin, its
 * reply frames are joined by gatherAnswer, and store or a timeout closes it, after which
 * resultIfAnswered yields the result. Joining the last piece does not clear the pending flag; that
 * takes a separate store.
 */
#include "drivers/corvane/sdk/rezido/RezIdoCommandState.h"

#include <mutex>

namespace morvask::rezido {

void RezIdoCommandState::reset_for_CMD() {
  platform::MutexLock lock(mutex_);
  startTime_.reset();
  gathered_.clear();
  result_ = {RETURN_CODE_FAILED, std::nullopt};
}

void RezIdoCommandState::begin(std::optional<duv::RevoCommand> command) {
  platform::MutexLock lock(mutex_);
  // A clock or pieces left by the previous command would otherwise count towards this one.
  startTime_.reset();
  gathered_.clear();
  command_ = command;
  result_ = {RETURN_CODE_FAILED, std::nullopt};
  pending_ = true;
}

void RezIdoCommandState::setPending(bool pending) {
  platform::MutexLock lock(mutex_);
  pending_ = pending;
}

bool RezIdoCommandState::isPending() const {
  platform::MutexLock lock(mutex_);
  return pending_;
}

void RezIdoCommandState::store(RezIdoResult result) {
  platform::MutexLock lock(mutex_);
  result_ = std::move(result);
  pending_ = false;
}

void RezIdoCommandState::timeOutKeepingData() {
  platform::MutexLock lock(mutex_);
  result_.status = RETURN_CODE_ERR_TIMEDOUT;
  pending_ = false;
}

RezIdoResult RezIdoCommandState::result() const {
  platform::MutexLock lock(mutex_);
  return result_;
}

// Flag and result are read under one lock; isPending followed by result could straddle a begin and
// return the new command's preset failure.
std::optional<RezIdoResult> RezIdoCommandState::resultIfAnswered() const {
  platform::MutexLock lock(mutex_);
  if (pending_) return std::nullopt;
  return result_;
}

duv::JackFrameRole RezIdoCommandState::gatherAnswer(std::span<const uint8_t> frame, duv::JackReplyFormat format,
                                                    platform::Bytes* whole) {
  platform::MutexLock lock(mutex_);
  duv::JackGathered g = duv::gatherJackFrame(gathered_, frame, format, command_);
  const duv::JackFrameRole role = g.role;
  if (!duv::takesFrame(role)) return role;
  gathered_ = std::move(g.answer);
  if (duv::endsAnswer(role)) {
    if (whole) *whole = std::move(gathered_);
    // Leaves a known empty buffer after the move, and drops the answer when whole is null.
    gathered_.clear();
  }
  return role;
}

bool RezIdoCommandState::answerOpen(duv::JackReplyFormat format) const {
  platform::MutexLock lock(mutex_);
  return pending_ && duv::jackAnswerOpen(gathered_, format);
}

bool RezIdoCommandState::checkDeal_TimeOut(platform::Duration timeout) {
  platform::MutexLock lock(mutex_);
  if (!pending_) {
    startTime_.reset();
    return false;
  }
  const auto now = platform::now();
  if (!startTime_) {
    startTime_ = now;
    return false;
  }
  // With a 2 s timeout, a first call at 0 s only starts the clock, one at 1.9 s returns false and
  // one at 2.0 s times out.
  if (now - *startTime_ < timeout) return false;
  startTime_.reset();
  result_ = {RETURN_CODE_ERR_TIMEDOUT, std::nullopt};
  pending_ = false;
  return true;
}

}  // namespace morvask::rezido
