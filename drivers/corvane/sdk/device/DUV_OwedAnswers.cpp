#include "drivers/corvane/sdk/device/DUV_OwedAnswers.h"

#include <algorithm>
#include <iterator>

namespace morvask::duv {

void OwedAnswers::sent(RevoCommand command, uint64_t exchange, std::optional<uint64_t> pingsPlayed) {
  sends_.push_back({command, exchange, std::nullopt, std::nullopt, pingsPlayed});
}

void OwedAnswers::withdraw(uint64_t exchange) {
  const auto it = std::find_if(sends_.rbegin(), sends_.rend(), [&](const Send& s) { return s.exchange == exchange; });
  if (it != sends_.rend()) sends_.erase(std::next(it).base());
}

void OwedAnswers::ended(uint64_t exchange, platform::TimePoint forgetAt, std::optional<uint64_t> pingMark) {
  if (doubted_ == exchange) doubted_.reset();
  for (Send& s : sends_) {
    if (s.exchange != exchange || s.forgetAt) continue;
    s.forgetAt = forgetAt;
    s.pingMark = pingMark;
  }
}

void OwedAnswers::forgetAll() {
  sends_.clear();
  doubted_.reset();
}

OwedAnswers::Owner OwedAnswers::take(std::span<const uint8_t> frame, std::optional<uint64_t> inFlight,
                                     platform::TimePoint now, uint64_t lastPingAnswered, uint64_t pingsPlayed) {
  std::erase_if(sends_, [&](const Send& s) {
    const bool pastItsBound = s.forgetAt && now >= *s.forgetAt;
    // A ping played after its command ended has been answered: the reader is done with the send.
    const bool passedByPing = s.pingMark && lastPingAnswered > *s.pingMark;
    return pastItsBound || passedByPing;
  });
  const auto it = std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return mayAnswer(s.command, frame); });
  if (it == sends_.end()) return Owner::None;
  const bool own = inFlight && it->exchange == *inFlight && !it->forgetAt;
  // The ping that went out ahead of the send in flight is not answered yet: the reader sent this reply before it
  // heard the send, so it repeats an older command's answer. The send stays owed.
  const bool behindUnansweredPing =
      it->pingsBefore && pingsPlayed > *it->pingsBefore && lastPingAnswered <= *it->pingsBefore;
  if (own && behindUnansweredPing) return Owner::Ended;
  if (!own && inFlight) {
    const bool waitingOfItsKind = std::any_of(it + 1, sends_.end(), [&](const Send& s) {
      return s.exchange == *inFlight && !s.forgetAt && mayAnswer(s.command, frame);
    });
    if (waitingOfItsKind) doubted_ = *inFlight;
  }
  sends_.erase(sends_.begin(), it + 1);
  return own ? Owner::InFlight : Owner::Ended;
}

}  // namespace morvask::duv
