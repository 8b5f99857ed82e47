#pragma once
// What the reader still owes this side: one record per controller of the answers its sends may still bring.
//
// A command resent because its answer was slow may be answered once for each send, and the application may well
// send its next command (the same one again, on purpose or for the next record) before the answers to the resends
// have come. So every send, the first and each resend, owes at most one answer, and an answer goes to the oldest
// send that it can answer (the reader answers in the order it was asked). The first answer a command gets is its
// result; an answer owed to a command already answered is dropped, whatever was sent since, so it is never taken
// for the result of a later command. The reader answers a request sent again as it answered it the first time: an
// answer unlike the result of the answered command whose send it would fill goes to a later command of the same
// kind still waiting for its answer, when there is one. An answer the reader refused to give (it asked for the
// send again) is owed no more; one matched to a later send tells that the answers owed to earlier sends were lost
// on the way; only the command before the one under way may still be owed answers; answers still owed after
// `kOwedFor` are taken as lost.
//
// `Key` names an answer: the reply identifier of a command ("0239"), or the command ID of a one-frame answer (0x27);
// a default-constructed key means the command has no answer of its own. Not locked: its controller guards it.
#include <cstdint>
#include <deque>
#include <iterator>

#include "platform/Value.h"
#include "platform/core/Time.h"

namespace drennik {

template <class Key>
class ZazEvezov3_OwedAnswers {
 public:
  static constexpr platform::Duration kOwedFor = std::chrono::seconds(30);

  enum class Answer {
    NotOwed,  // no command of ours waits for this answer: a reader event, or an answer to nothing sent
    Result,   // the first answer of its command: the command's result
    Again,    // owed to a command that was answered already: dropped
  };

  // A command is loaded for sending; `answer` is what answers it (none for a default key). Nothing of it is sent
  // or answered yet. The sends of the command before it still owe what they owed; older ones owe nothing any more:
  // the reader answers in order, so their resends were answered (or lost) before that command's own answer.
  void commandLoaded(Key answer) {
    if (!commands_.empty()) {
      for (auto it = commands_.begin(); std::next(it) != commands_.end(); ++it) it->owedUntil.clear();
    }
    Command loaded;
    loaded.answer = std::move(answer);
    commands_.push_back(std::move(loaded));
    if (commands_.size() > kKept) commands_.pop_front();
  }
  // One send of the command loaded last went out (first send or resend): it owes one answer.
  void sent(platform::TimePoint now) {
    if (commands_.empty() || commands_.back().answer == Key{}) return;
    commands_.back().owedUntil.push_back(now + kOwedFor);
  }
  // The reader refused the last send of the command under way (it asks for it again): that send owes nothing.
  void refused() {
    if (!commands_.empty() && !commands_.back().owedUntil.empty()) commands_.back().owedUntil.pop_back();
  }
  // Whether an answer named `key` with this content would be dropped as owed to an answered command, without
  // taking it.
  [[nodiscard]] bool isOwedToAnswered(const Key& key, const platform::Bytes& content, platform::TimePoint now) {
    const auto it = find(key, content, now);
    return it != commands_.end() && it->answered;
  }
  // An answer named `key` with this content arrived: which command it answers, and so what it is.
  [[nodiscard]] Answer take(const Key& key, const platform::Bytes& content, platform::TimePoint now) {
    const auto it = find(key, content, now);
    if (it == commands_.end()) return Answer::NotOwed;
    // The reader answers in order: sends older than the one answered will not be answered any more.
    for (auto older = commands_.begin(); older != it; ++older) older->owedUntil.clear();
    if (!it->owedUntil.empty()) it->owedUntil.pop_front();
    if (it->answered) return Answer::Again;
    it->answered = true;
    it->result = content;
    return Answer::Result;
  }
  // The command loaded last waits for its answer.
  [[nodiscard]] bool currentAwaitsAnswer() const {
    return !commands_.empty() && commands_.back().answer != Key{} && !commands_.back().answered;
  }
  // The answer of the command loaded last (none before the first command).
  [[nodiscard]] Key currentAnswer() const { return commands_.empty() ? Key{} : commands_.back().answer; }
  // Forget everything owed (a controller set up afresh).
  void clear() { commands_.clear(); }

 private:
  struct Command {
    Key answer{};
    bool answered = false;
    platform::Bytes result;                       // the answer taken as its result
    std::deque<platform::TimePoint> owedUntil{};  // one per send still owed an answer, oldest first
  };
  // The command under way and the one before it.
  static constexpr std::size_t kKept = 2;

  using Iterator = typename std::deque<Command>::iterator;

  // The command an answer goes to: the oldest with a send still owed this answer. The command under way takes its
  // first answer even when none of its sends is written down as owed (its sends were all refused), and a later
  // answer too, which it drops. An answered command's send takes an answer unlike that command's result only when
  // no later command of its kind waits for one.
  Iterator find(const Key& key, const platform::Bytes& content, platform::TimePoint now) {
    if (key == Key{}) return commands_.end();
    for (Command& c : commands_) {
      while (!c.owedUntil.empty() && c.owedUntil.front() <= now) c.owedUntil.pop_front();
    }
    const auto canTake = [&](Iterator it) {
      return it->answer == key && (!it->owedUntil.empty() || std::next(it) == commands_.end());
    };
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
      if (!canTake(it)) continue;
      if (it->answered && it->result != content) {
        for (auto later = std::next(it); later != commands_.end(); ++later) {
          if (canTake(later) && !later->answered) return later;
        }
      }
      return it;
    }
    return commands_.end();
  }

  std::deque<Command> commands_;  // oldest first; the last is the command under way
};

}  // namespace drennik
