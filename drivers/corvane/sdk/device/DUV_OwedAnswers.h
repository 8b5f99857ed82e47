#pragma once
// The sends of ReVOdank2 commands still owed an answer, in the order they went out. A reader answers what it heard
// in that order, and its reply names only the command's code, so two sends of one code are told apart by order
// alone: the first owed send a frame may answer is the one it answers, and the sends before it (which it may not
// answer) the reader has passed over. A command that gives up leaves its sends owed, so a late answer finds its
// owner and is dropped rather than taken by the next command of its kind. The record forgets a send when the link
// is lost or made anew, when the reader has answered a ping played after its command ended (it answers in
// order), or one command wait after its command ended (on the jack, the audio reader's wait and the exchange's),
// but never while a later send is still owed: the reader may answer it yet, and so every send before it (two
// give-ups in a row, or a late answer at the next command's resend). A send the reader never heard (a write lost
// on the air) looks the same: a command of its kind that gives up while its frames went to older sends leaves
// nothing owed, as those frames may have been its own; it costs that command its answer, never the next.
//
// A reply the reader repeated (its answer to one send, twice) has no send of its own: once its first copy was taken
// as the late answer of a command that ended, the second looks like the answer to the next send of its kind. On
// the jack a command after a quiet line goes out behind a ping, which the reader hears, and answers, first: a reply
// that comes before that ping's answer was sent before the reader heard the command, and is an older command's.
// Where nothing comes between (Bluetooth LE, or a jack command within the quiet interval), order cannot tell the
// copy from the answer: after a late answer, the next frame of its kind may be its copy whatever its bytes (a reply
// names no send), so an exchange that takes it has its answer in doubt (and is sent again). Were that
// frame the copy, the send it was taken for is still to be answered: one more frame of its kind may follow, the
// exchange's own while it waits, and a repeat owed to no send after. Such a frame is looked for until its
// exchange's bound, or until the reader answers a later ping; one owed to no send is a copy, and another copy may
// follow it (each of a command's late answers said twice) until the same bound.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "platform/core/Time.h"

namespace morvask::duv {

class MORVASK_EXPORT OwedAnswers {
 public:

  // Whom a frame answers.
  enum class Owner {
    None,      // no send owed may be answered by it: the reader's own data
    InFlight,  // a send of the command that waits
    Ended,     // a send of a command that has ended: a late answer
    Repeated,  // no send owed, but a reply of its kind may still come: a repeated reply, or one more to a resend
  };

  // A send of `command` by exchange `exchange`, recorded before it goes out (on the jack, `pingsPlayed` the number
  // of the pings played so far); `withdraw` takes back the exchange's last send when it could not go out.
  void sent(RevoCommand command, uint64_t exchange, std::optional<uint64_t> pingsPlayed = std::nullopt);
  void withdraw(uint64_t exchange);
  // Exchange `exchange` sends its command once more, its wait over: where frames of its kind went to older sends
  // while it waited, those sends are taken as never heard and owed no longer.
  void resending(uint64_t exchange);
  // Exchange `exchange` has ended: what it is still owed is forgotten at `forgetAt`, or (on the jack, `pingMark`
  // the number of the pings played so far) once a ping played after it has been answered.
  void ended(uint64_t exchange, platform::TimePoint forgetAt, std::optional<uint64_t> pingMark);
  // The link went or was made anew: nothing sent before is answered.
  void forgetAll();
  // Who `frame` (a whole frame) answers, judged at `now` while exchange `inFlight` (if any) waits. The send it
  // answers is no longer owed, nor are the sends before it. `lastPingAnswered`: the number of the last ping whose
  // answer was heard on the jack; `pingsPlayed`: the pings played on it so far.
  [[nodiscard]] Owner take(std::span<const uint8_t> frame, std::optional<uint64_t> inFlight, platform::TimePoint now,
                           uint64_t lastPingAnswered, uint64_t pingsPlayed = 0);
  [[nodiscard]] std::size_t owed() const { return sends_.size(); }
  // Whether a send of exchange `exchange` is still owed.
  [[nodiscard]] bool owes(uint64_t exchange) const {
    return std::any_of(sends_.begin(), sends_.end(), [&](const Send& s) { return s.exchange == exchange; });
  }
  // Whether exchange `exchange` took a frame that may be a repeated reply (or one more answer to an older send) of
  // its kind: nothing on the link told it from the answer to its own send.
  [[nodiscard]] bool inDoubt(uint64_t exchange) const { return doubted_ == exchange; }
  void clearDoubt() { doubted_.reset(); }

 private:
  struct Send {
    RevoCommand command;
    uint64_t exchange = 0;
    // Set once its exchange has ended.
    std::optional<platform::TimePoint> forgetAt;
    std::optional<uint64_t> pingMark;
    // On the jack: the pings played when it was recorded. A ping played after that went out ahead of it.
    std::optional<uint64_t> pingsBefore;
  };
  // A frame of `command`'s kind that no send may owe, yet the reader may still send, answering exchange `from`.
  struct MayFollow {
    RevoCommand command;
    // Its exchange's bound; none while that exchange still waits.
    platform::TimePoint until;
    // The last ping answered when it was noted: the answer to a later one comes after that frame, or it never will.
    uint64_t pingAnswered = 0;
    uint64_t from = 0;
  };
  std::deque<Send> sends_;
  std::deque<MayFollow> mayFollow_;
  std::optional<uint64_t> doubted_;
  // The last exchange that took a frame of its kind for an older send's late answer while it waited, and the last
  // that took an answer of its own.
  std::optional<uint64_t> tookOlderOfItsKind_;
  std::optional<uint64_t> answered_;
};

}  // namespace morvask::duv
