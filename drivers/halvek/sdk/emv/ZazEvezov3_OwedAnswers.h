#pragma once
// What the reader still owes this side: one record per controller of the answers its sends may still bring.
//
// A command resent because its answer was slow may be answered once for each send, and the application may well
// send its next command (the same one again, on purpose or for the next record) before the answers to the resends
// have come. A reply names the command it answers, never the send, and two answers of one command may differ (a
// card gives fresh bytes to GET CHALLENGE each time): nothing in an answer tells which send it fills, only the
// order does, since the reader answers the sends of one kind in the order they went out. So:
// - every send, the first and each resend, owes one answer;
// - the oldest send still owed an answer of a kind takes the next answer of that kind, whatever its bytes;
// - an answer taken by a send of a command that was answered already, or that no longer waits (a newer command
//   was loaded since, or it gave up), is dropped: a result is only for the command under way, and only its first
//   answer;
// - an answer of an earlier command that no send owes (the reader answered once more than asked, or late after
//   the command's time-out) is dropped too, while that command is recent;
// - an answer the reader says again without marking it as its own resend (a marked one is dropped before it is
//   matched) is one more answer: nothing in it tells it from the answer to another send of its kind, so it fills a
//   send's place, and a later command of its kind may pay resends for it (its first answers may as well be an
//   earlier command's), never take another's answer.
// A command whose own answer went to an older send waits on: its time-out resends it, and the answer to that
// resend is its result (or the time-out ends it with an error). A lost answer costs a resend, never another
// command's answer. Once the command under way has its result, the sends before it owe nothing more if their
// command never had an answer (the reader answers in order, so they were lost or abandoned), or if they went out on
// a line that loses sends (the audio jack, where a command sent twice and answered once is the common case). A
// resend of an answered command over a link that delivers every send still owes its answer: a slow card answers
// each send, and its late answer may come after the next command's (a card wait the reader answers itself), so it
// must not become the next result of its kind.
//
// An answer the reader refused to give (it asked for the send again) is owed no more. A command whose whole
// time-out ran out without a single answer gave up: it takes no answer any more, but the reader may have heard its
// sends and still answer them (a card slower than the time-out), in order: those sends stay owed, so that their
// late answers find their owner and are dropped, and the next command's own answers, which come after them, are its
// own. That holds on the jack too: at the give-up nothing tells a send it lost unheard from one the reader is still
// working on, so no give-up writes off its own sends, nor those of an earlier command that gave up (the reader may be
// working on those still). The order tells later: the reader works the commands it heard one at a time, in turn, so
// once a command sent after the give-up has its result in turn, a send that gave up still owed over the jack was
// never heard, and is owed nothing more. The init handshake a give-up starts tells nothing of that: the reader
// answers it at once, whatever it is working on. Where the order cannot tell (the next command is of their kind),
// the reader's turn does: once a late answer of a given-up command has come, the reader answers the other given-up
// sends of its kind it heard one after the other, each within the command's wait, whichever given-up command they
// belong to; a given-up send of that kind still owed a whole wait after the first late answer of the kind was never
// heard. A reader that never heard a run of given-up commands' sends so costs the next command of their kind a
// resend, never its answer. An earlier send of its kind on a line that loses sends (a command replaced while its
// send was out) is taken as lost at a give-up. Every send is owed no longer than `kOwedFor`. A reset of
// the controller ends every command that never had an answer, and the reader it starts afresh answers none of their
// sends; a link that went down (or came up anew) carries no answer to anything sent before: nothing is owed then,
// and an answer of a recent command's kind that comes anyway is that command's, dropped.
//
// `Key` names an answer: the reply identifier of a command ("0239"), or the command ID of an answer (0x27); a
// default-constructed key means the command has no answer of its own. Not locked: its controller guards it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>

#include "platform/core/Time.h"

namespace drennik {

template <class Key>
class ZazEvezov3_OwedAnswers {
 public:
  static constexpr platform::Duration kOwedFor = std::chrono::seconds(30);

  // How a send travels: over a line that may lose it unheard, or over a link that delivers it or reports failure.
  enum class Line { MayLose, Delivers };

  enum class Answer {
    NotOwed,  // no command of ours asked for this answer: a reader event, or an answer to nothing sent
    Result,   // the first answer of the command under way: its result
    Again,    // an answer owed to an answered command, or to one that no longer waits: dropped
  };

  // How the reader answers a command: in turn, after everything it heard before, or at once, whatever it is working
  // on (the init handshake; a transaction's start, which it answers itself before it waits for the card).
  enum class Turn { InTurn, AtOnce };

  // A command is loaded for sending; `answer` is what answers it (none for a default key). Nothing of it is sent
  // or answered yet; the commands before it wait no more, but their sends still owe what they owed.
  void commandLoaded(Key answer, Turn turn = Turn::InTurn) {
    Command loaded;
    loaded.answer = std::move(answer);
    loaded.turn = turn;
    commands_.push_back(std::move(loaded));
    if (commands_.size() > kKept) commands_.pop_front();
  }
  // One send of the command loaded last went out (first send or resend): it owes one answer.
  void sent(platform::TimePoint now, Line line = Line::MayLose) {
    if (commands_.empty() || commands_.back().answer == Key{}) return;
    commands_.back().owedUntil.push_back({now + kOwedFor, line});
    commands_.back().lastSent = now;
  }
  // The reader refused the last send of the command under way (it asks for it again): that send owes nothing.
  void refused() {
    if (!commands_.empty() && !commands_.back().owedUntil.empty()) commands_.back().owedUntil.pop_back();
  }
  // The command under way ran out of sends without an answer: the reader took none of them, so none is owed. Nor is
  // an earlier send of its kind (a command replaced while its send was out): the reader answers the sends of a kind
  // in order, so an answer of that send would have come before any of these. A late answer of it is still dropped
  // as an earlier command's, unless a command of its kind is under way by then.
  void timedOut() {
    if (commands_.empty() || commands_.back().answered) return;
    for (Command& c : commands_) {
      if (c.answer == commands_.back().answer) c.owedUntil.clear();
    }
  }
  // The command under way ran out of sends without an answer: it gave up and takes no answer any more. Its sends
  // stay owed, whatever line they went over (the reader answers the ones it heard late, in order, before anything
  // sent after), and so do those of an earlier command that gave up. Once a late answer of its kind comes for a
  // given-up send, the given-up sends of that kind still owed stay owed for less than `wait` after it (the reader
  // answers what it heard of them in turn, each within the command's wait). An earlier send of its kind on a line
  // that loses sends (a command replaced while its send was out) is taken as lost. A late answer of that one is
  // still dropped as an ended command's, unless a command of its kind is under way by then.
  void gaveUp(platform::TimePoint, platform::Duration wait) {
    if (commands_.empty() || commands_.back().answered) return;
    Command& current = commands_.back();
    current.gaveUp = true;
    current.wait = wait;
    for (auto it = commands_.begin(); std::next(it) != commands_.end(); ++it) {
      if (it->answer == current.answer && !it->gaveUp) dropLossy(*it);
    }
  }
  // The controller was reset: every command that never had an answer ends, and the reader started afresh answers
  // none of their sends. An answered command's resends the link delivered stay owed.
  void reset() {
    for (Command& c : commands_) {
      if (!c.answered) {
        c.owedUntil.clear();
        c.gaveUp = true;
      }
    }
  }
  // The link went down or came up anew: it carries no answer to anything sent before, so no send is owed any more,
  // and the command under way ended with the link. The commands stay known while recent, so that an answer of
  // theirs that the reader sends on the new link is dropped as an ended command's, never taken for a result; the
  // next command of their kind takes its own first answer.
  void linkChanged() {
    for (Command& c : commands_) {
      c.owedUntil.clear();
      if (!c.answered) c.gaveUp = true;
    }
  }
  // Whether an answer named `key` would be dropped (owed to a command answered, or no longer waiting), without
  // taking it.
  [[nodiscard]] bool isOwedToAnswered(const Key& key, platform::TimePoint now) {
    expire(now);
    return verdict(find(key, now)) == Answer::Again;
  }
  // An answer named `key` arrived: which command it answers, and so what it is.
  [[nodiscard]] Answer take(const Key& key, platform::TimePoint now) {
    expire(now);
    const Match m = find(key, now);
    const Answer a = verdict(m);
    if (m.command == commands_.end()) return a;
    if (m.bySend) {
      m.command->owedUntil.pop_front();
      // A late answer of a command that gave up: the reader answers the rest it heard of the given-up sends of its
      // kind in turn, whichever given-up command they belong to, within a wait of it.
      if (m.command->gaveUp) {
        const platform::Duration wait = m.command->wait;
        for (Command& c : commands_) {
          if (c.answer != key || !c.gaveUp || c.owedUntil.empty()) continue;
          c.answeredLate = true;
          for (Send& s : c.owedUntil) s.until = std::min(s.until, now + wait);
        }
        Command& current = commands_.back();
        if (!isCurrent(m.command) && waitsWithSendOut(current, key)) ++current.takenByGivenUp;
      }
    }
    if (a == Answer::Result) {
      m.command->answered = true;
      // While it waited, answers of its kind went to a given-up command's sends, and sends of that command were then
      // written off as never heard. The reader answers in order, so each such answer may as well have been one of
      // this command's sends (the given-up ones unheard before it): for each, one answer came for two sends, and
      // only one of them can still be owed. The given-up send is forgotten already; so is one of this command's
      // sends still owed, the newest, or every later command of its kind would lose its first answer to it in turn.
      const std::size_t unsure = std::min(m.command->takenByGivenUp, m.command->givenUpUnheard);
      for (std::size_t i = 0; i < unsure && !m.command->owedUntil.empty(); ++i) m.command->owedUntil.pop_back();
      // The reader answers in order: with the command under way answered, the sends of a command never answered
      // before it were lost, and so was an unanswered send on a line that loses sends. A late answer of theirs is
      // still dropped (see `find`). A resend of an answered command that the link delivered is answered yet.
      // A command that gave up is the exception: it is of another kind (an answer of its own kind would have gone
      // to it), and the link delivered its sends, so they stay owed until their bound; over the jack, a result
      // answered in turn says that those still owed were never heard. The init handshake's, answered at once,
      // says nothing of them. A command the reader answers at once (the init handshake, a transaction's start) is
      // answered before anything the reader hears after it: with a later command answered, each of its sends was
      // answered or never heard (a resend the reader missed while silent).
      for (auto older = commands_.begin(); older != m.command; ++older) {
        if (older->turn == Turn::AtOnce) {
          older->owedUntil.clear();
          continue;
        }
        if (older->gaveUp) {
          if (m.command->turn == Turn::InTurn) dropLossy(*older);
          continue;
        }
        if (!older->answered) {
          older->owedUntil.clear();
          continue;
        }
        dropLossy(*older);
      }
    }
    return a;
  }
  // The command loaded last waits for its answer.
  [[nodiscard]] bool currentAwaitsAnswer() const {
    return !commands_.empty() && commands_.back().answer != Key{} && !commands_.back().answered &&
           !commands_.back().gaveUp;
  }
  // The answers the sends of the command loaded last still owe.
  [[nodiscard]] std::size_t owedToCurrent() const { return commands_.empty() ? 0 : commands_.back().owedUntil.size(); }
  // The answer of the command loaded last (none before the first command).
  [[nodiscard]] Key currentAnswer() const { return commands_.empty() ? Key{} : commands_.back().answer; }
  // Forget everything owed (a controller set up afresh).
  void clear() { commands_.clear(); }

 private:
  struct Send {
    platform::TimePoint until{};  // owed no longer after this
    Line line = Line::MayLose;
  };
  struct Command {
    Key answer{};
    bool answered = false;
    bool gaveUp = false;  // its sends ran out (or a reset ended it) before any answer: it takes none any more
    platform::Duration wait{};  // the wait of one send, once it gave up
    bool answeredLate = false;  // it gave up, then a late answer of its kind came for a given-up send
    // While this command waited with a send out: answers of its kind a given-up command's sends took, and given-up
    // sends of its kind, with a late answer of the kind come before, that were written off as never heard.
    std::size_t takenByGivenUp = 0;
    std::size_t givenUpUnheard = 0;
    Turn turn = Turn::InTurn;
    platform::TimePoint lastSent{};
    std::deque<Send> owedUntil{};  // one per send still owed an answer, oldest first
  };
  // Commands kept: the one under way and the recent ones whose sends may still be answered.
  static constexpr std::size_t kKept = 8;

  using Iterator = typename std::deque<Command>::iterator;
  struct Match {
    Iterator command;
    bool bySend = false;  // a send of `command` owed the answer
  };

  static void dropLossy(Command& c) {
    std::erase_if(c.owedUntil, [](const Send& s) { return s.line == Line::MayLose; });
  }
  void expire(platform::TimePoint now) {
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
      while (!it->owedUntil.empty() && it->owedUntil.front().until <= now) {
        it->owedUntil.pop_front();
        Command& current = commands_.back();
        if (it->answeredLate && !isCurrent(it) && waitsWithSendOut(current, it->answer)) ++current.givenUpUnheard;
      }
    }
  }
  // `c` waits for an answer named `key` and has a send out that may take one.
  [[nodiscard]] static bool waitsWithSendOut(const Command& c, const Key& key) {
    return c.answer == key && !c.answered && !c.gaveUp && !c.owedUntil.empty();
  }
  [[nodiscard]] bool isCurrent(Iterator it) const { return std::next(it) == commands_.end(); }

  // The command an answer goes to, by order alone: the oldest with a send still owed an answer of its kind. With
  // none owed, the command under way takes its first answer (its sends were all refused) and drops a later one; a
  // recent earlier command of that kind drops it (it was answered once more than asked, or it no longer waits).
  Match find(const Key& key, platform::TimePoint now) {
    if (key == Key{}) return {commands_.end()};
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
      if (it->answer == key && !it->owedUntil.empty()) return {it, true};
    }
    if (!commands_.empty() && commands_.back().answer == key) return {std::prev(commands_.end())};
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
      if (it->answer == key && now < it->lastSent + kOwedFor) return {it};
    }
    return {commands_.end()};
  }
  [[nodiscard]] Answer verdict(const Match& m) const {
    if (m.command == commands_.end()) return Answer::NotOwed;
    return isCurrent(m.command) && !m.command->answered && !m.command->gaveUp ? Answer::Result : Answer::Again;
  }

  std::deque<Command> commands_;  // oldest first; the last is the command under way
};

}  // namespace drennik
