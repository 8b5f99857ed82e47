#include "drivers/corvane/sdk/device/DUV_OwedAnswers.h"

#include <algorithm>
#include <iterator>

namespace morvask::duv {

namespace {

// The longest a send is kept past its bound behind later sends still owed: the longest command wait there is.
constexpr platform::Duration kOwedPastBoundAtMost = std::chrono::seconds(60);

}  // namespace

void OwedAnswers::sent(RevoCommand command, uint64_t exchange, std::optional<uint64_t> pingsPlayed) {
  sends_.push_back({command, exchange, std::nullopt, std::nullopt, pingsPlayed});
}

void OwedAnswers::withdraw(uint64_t exchange) {
  const auto it = std::find_if(sends_.rbegin(), sends_.rend(), [&](const Send& s) { return s.exchange == exchange; });
  if (it != sends_.rend()) sends_.erase(std::next(it).base());
}

void OwedAnswers::resending(uint64_t exchange) {
  if (tookOlderOfItsKind_ != exchange || answered_ == exchange) return;
  const auto first = std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return s.exchange == exchange; });
  if (first == sends_.end()) return;
  // Were they still to be answered, so would be its own send: the frames its wait took for theirs may have been
  // its answers (writes lost on the air), and kept owed, they would take the resend's answer too.
  const RevoCommand mine = first->command;
  sends_.erase(std::remove_if(sends_.begin(), first, [&](const Send& s) { return s.command == mine; }), first);
}

void OwedAnswers::ended(uint64_t exchange, platform::TimePoint forgetAt, std::optional<uint64_t> pingMark) {
  if (doubted_ == exchange) doubted_.reset();
  if (tookOlderOfItsKind_ == exchange && answered_ != exchange) {
    // It gave up while frames of its kind went to older sends. Were those never heard (a write lost on the air),
    // the frames were its answers: kept owed, its sends would take the answers of each command of its kind after
    // it in turn. It costs one command its answer, never the next.
    std::erase_if(sends_, [&](const Send& s) { return s.exchange == exchange; });
  }
  for (MayFollow& m : mayFollow_) {
    if (m.from == exchange) m.until = std::min(m.until, forgetAt);
  }
  for (Send& s : sends_) {
    if (s.exchange != exchange || s.forgetAt) continue;
    s.forgetAt = forgetAt;
    s.pingMark = pingMark;
  }
  // A reader that answers nothing leaves every send owed behind the last: none is kept past this.
  std::erase_if(sends_, [&](const Send& s) { return s.forgetAt && *s.forgetAt + kOwedPastBoundAtMost <= forgetAt; });
}

void OwedAnswers::forgetAll() {
  sends_.clear();
  mayFollow_.clear();
  doubted_.reset();
  tookOlderOfItsKind_.reset();
  answered_.reset();
}

OwedAnswers::Owner OwedAnswers::take(std::span<const uint8_t> frame, std::optional<uint64_t> inFlight,
                                     platform::TimePoint now, uint64_t lastPingAnswered, uint64_t pingsPlayed) {
  // The reader answers in order: while a send may still be answered, so may every send before it. Sends past their
  // bound are forgotten from the newest back, never from under a send still owed (a command's own while it waits).
  const auto stillOwed = std::find_if(sends_.rbegin(), sends_.rend(),
                                      [&](const Send& s) { return !s.forgetAt || now < *s.forgetAt; });
  sends_.erase(stillOwed.base(), sends_.end());
  // A ping played after its command ended has been answered: the reader is done with the send.
  std::erase_if(sends_, [&](const Send& s) { return s.pingMark && lastPingAnswered > *s.pingMark; });
  std::erase_if(mayFollow_, [&](const MayFollow& m) { return now >= m.until || lastPingAnswered > m.pingAnswered; });
  const auto it = std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return mayAnswer(s.command, frame); });
  const bool own = it != sends_.end() && inFlight && it->exchange == *inFlight && !it->forgetAt;
  // The first frame of its kind is the one a repeat would be: it is looked for no longer. One that may still come
  // for the exchange in flight is its own, whichever of its sends it answers.
  const auto follow = std::find_if(mayFollow_.begin(), mayFollow_.end(), [&](const MayFollow& m) {
    return mayAnswer(m.command, frame) && !(own && m.from == *inFlight);
  });
  // Nothing on the wire names the send a reply answers: whatever its bytes, the next frame of its kind after a late
  // answer may be that answer's copy.
  const bool mayBeRepeat = follow != mayFollow_.end();
  std::optional<MayFollow> repeatOf;
  if (mayBeRepeat) {
    repeatOf = *follow;
    mayFollow_.erase(follow);
  }
  if (it == sends_.end()) {
    // Owed to no send, it is a copy: the reader says a reply again as often as it says it twice (each late answer
    // of a command that sent twice), so another copy may follow it, until the same bound.
    if (repeatOf) mayFollow_.push_back(*repeatOf);
    return mayBeRepeat ? Owner::Repeated : Owner::None;
  }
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
    // A late answer: the reader may repeat it, and its copy would come next of its kind. Were it itself a repeat,
    // the send it is taken for is still to be answered, and the next frame of its kind may be that answer.
    mayFollow_.push_back({it->command, it->forgetAt.value_or(now), lastPingAnswered, it->exchange});
  }
  if (own) answered_ = *inFlight;
  const bool itsKind = inFlight && std::any_of(it + 1, sends_.end(), [&](const Send& s) {
    return s.exchange == *inFlight && !s.forgetAt && mayAnswer(s.command, frame);
  });
  if (!own && itsKind) tookOlderOfItsKind_ = *inFlight;
  sends_.erase(sends_.begin(), it + 1);
  return own ? Owner::InFlight : Owner::Ended;
}

}  // namespace morvask::duv
