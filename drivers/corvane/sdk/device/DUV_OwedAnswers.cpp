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
  for (MayFollow& m : mayFollow_) {
    if (m.from == exchange) m.until = std::min(m.until, forgetAt);
  }
  for (Send& s : sends_) {
    if (s.exchange != exchange || s.forgetAt) continue;
    s.forgetAt = forgetAt;
    s.pingMark = pingMark;
  }
}

void OwedAnswers::forgetAll() {
  sends_.clear();
  mayFollow_.clear();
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
  std::erase_if(mayFollow_, [&](const MayFollow& m) { return now >= m.until || lastPingAnswered > m.pingAnswered; });
  const auto it = std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return mayAnswer(s.command, frame); });
  const bool own = it != sends_.end() && inFlight && it->exchange == *inFlight && !it->forgetAt;
  // The first frame of its kind is the one a repeat would be: it is looked for no longer. One that may still come
  // for the exchange in flight is its own, whichever of its sends it answers.
  const auto follow = std::find_if(mayFollow_.begin(), mayFollow_.end(), [&](const MayFollow& m) {
    return mayAnswer(m.command, frame) && !(own && m.from == *inFlight);
  });
  const bool mayBeRepeat = follow != mayFollow_.end();
  if (mayBeRepeat) mayFollow_.erase(follow);
  if (it == sends_.end()) return mayBeRepeat ? Owner::Repeated : Owner::None;
  // The ping that went out ahead of the send in flight is not answered yet: the reader sent this reply before it
  // heard the send, so it repeats an older command's answer. The send stays owed.
  const bool behindUnansweredPing =
      it->pingsBefore && pingsPlayed > *it->pingsBefore && lastPingAnswered <= *it->pingsBefore;
  if (own && behindUnansweredPing) return Owner::Ended;
  if (own && mayBeRepeat) {
    // Were it a repeat, the send it is taken for is still to be answered: a frame of its kind may follow.
    doubted_ = *inFlight;
    mayFollow_.push_back({it->command, platform::TimePoint::max(), lastPingAnswered, *inFlight});
  }
  if (!own) {
    // A late answer: the reader may repeat it, and its copy would come next of its kind.
    mayFollow_.push_back({it->command, it->forgetAt.value_or(now), lastPingAnswered, it->exchange});
  }
  sends_.erase(sends_.begin(), it + 1);
  return own ? Owner::InFlight : Owner::Ended;
}

}  // namespace morvask::duv
