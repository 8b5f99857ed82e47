#pragma once
// The exchange with the reader and its command time-out, as the controller's owner loop keeps them. The
// controller's state (0 CommLinkUninitialized, 1 Idle, 2 WaitingForResponse, 3 Printing) is read off this record,
// and a command can wait for the reader only in the Waiting phase, which is built from an armed time-out and holds
// it: a command waiting with no time-out cannot be written down. Owned by the controller's owner loop.
#include <optional>
#include <string>
#include <variant>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_OwedAnswers.h"
#include "platform/core/Time.h"

namespace drennik {

// The command time-out: when it started, how many sends it allows at most, how long to wait, and whether a
// time-out asks for the missing block instead of resending. It exists only while armed (its expiry check is
// pending on the owner's loop).
struct DRENNIK_EXPORT ZazEvezov3_TimerRecord {
  platform::TimePoint TimerDict_TimerStartTime{};
  int TimerDict_maxResendCount = 0;
  double TimerDict_maxSecondToWait = 0.0;
  bool isSendNackAfterTimeout = false;
  platform::TimePoint deadline() const { return TimerDict_TimerStartTime + platform::fromSeconds(TimerDict_maxSecondToWait); }
};

class DRENNIK_EXPORT ZazEvezov3_Exchange {
 public:
  static constexpr int kUninitialized = 0, kIdle = 1, kWaiting = 2, kPrinting = 3;

  // No command waits for the reader: state 0 or 1. A command sent without waiting for its reply (start-up, init,
  // a CA key list) or a reply arriving in blocks still runs a time-out.
  struct Quiet {
    int state = kUninitialized;
    std::optional<ZazEvezov3_TimerRecord> timer;
  };
  // State 2 or 3 set by name while no time-out runs (the link coming up, the reader pairing): no command waits, so
  // there is no time-out to run; the link's own events or a later state move it on.
  struct Busy {
    bool printing = false;
  };
  // A command, one of its blocks or the rest of its reply waits for the reader, with its time-out armed.
  struct Waiting {
    ZazEvezov3_TimerRecord timer;
    bool printing = false;
  };
  // A frame being handled stopped the wait's time-out; unless the frame's handling moves the exchange on, the
  // wait resumes with the same deadline and send count once the frame is done.
  struct Held {
    Waiting waiting;
    int sendsLeft = 0;
  };
  // A resend or the next block is queued on the owner's loop; it arms its time-out when it goes out.
  struct Sending {
    bool printing = false;
  };

  // The controller state read off the phase.
  int state() const;
  // The running time-out, if any.
  const ZazEvezov3_TimerRecord* timer() const;
  bool armed() const { return timer() != nullptr; }
  // A command waits with its time-out running.
  bool isWaiting() const { return std::holds_alternative<Waiting>(phase_); }
  // A command is under way: its send is queued, or it (or a block of its reply) waits for the reader.
  bool isCommandUnderWay() const;

  // The controller moves to `state` by name. Leaving the wait for 0 or 1 keeps a running time-out (it then guards
  // no command); 2 or 3 wait on the running time-out when there is one, else are Busy.
  void setState(int state);
  // A time-out starts (or replaces the running one). The phase stays, except that a held wait or a queued send
  // now waits on the new time-out, and so does Busy.
  void arm(const ZazEvezov3_TimerRecord& timer);
  // The time-out is stopped. A wait stopped while a frame is handled is held (with `sendsLeft`); any other wait
  // ends (Idle), and so does a queued send, which stopping the time-out cancels.
  void stopTimer(int sendsLeft);
  // A send was queued on the owner's loop: a held wait becomes a queued send. A command is under way until the send
  // goes out or a timer stop cancels it.
  void queueSend();
  // A command went out: it waits for its reply (printing or not) on the running time-out, or, when it does
  // not wait (or cannot time out), the controller is Idle.
  void sent(bool waits, bool printing);

  // What the reader owes: every send of a command (first and each resend) owes one answer, and an answer goes to
  // the oldest send still owed one of its kind, whatever its bytes. A command loaded for sending names the
  // identifier of its reply ("" when it has none). A give-up leaves its sends owed, over any link, until a late answer
  // of theirs shows, a wait later, that the reader got through what it heard of them; only a reset or a link gone or
  // come up anew says the reader can no longer answer them.
  // `answeredAtOnce`: the reader answers it whatever it is working on (the init handshake, a transaction's start),
  // not in turn.
  void commandLoaded(std::string replyID, bool answeredAtOnce) {
    owed_.commandLoaded(std::move(replyID), answeredAtOnce ? ZazEvezov3_OwedAnswers<std::string>::Turn::AtOnce
                                                           : ZazEvezov3_OwedAnswers<std::string>::Turn::InTurn);
  }
  // The command loaded last went out whole (a first send or a resend): that send owes one answer. `lossy`: it went
  // over the audio jack, which may lose it unheard.
  void commandSent(platform::TimePoint now, bool lossy) {
    owed_.sent(now, lossy ? ZazEvezov3_OwedAnswers<std::string>::Line::MayLose
                          : ZazEvezov3_OwedAnswers<std::string>::Line::Delivers);
  }
  // The reader refused the send under way and asks for it again: that send owes no answer.
  void sendRefused() { owed_.refused(); }
  // The command under way ran out of sends without an answer: it takes no answer any more, and its late answers
  // (owed to its sends; `wait` is the wait of one send) are dropped.
  void commandTimedOut(platform::TimePoint now, platform::Duration wait) { owed_.gaveUp(now, wait); }
  // The controller was reset: the commands that never had an answer are owed nothing more.
  void controllerReset() { owed_.reset(); }
  // The link went down or came up anew: no answer to anything sent before can come; one that comes anyway is
  // dropped as its ended command's.
  void linkChanged() { owed_.linkChanged(); }
  enum class Answer { NotTheReply, First, Again };
  // Which command a frame with this identifier answers, by order alone: none, the first answer of the command under
  // way (its result), or a send of a command answered already or no longer waiting (dropped, whatever its bytes).
  [[nodiscard]] Answer takeReply(const std::string& cmdID, platform::TimePoint now) {
    switch (owed_.take(cmdID, now)) {
      case ZazEvezov3_OwedAnswers<std::string>::Answer::Result:
        return Answer::First;
      case ZazEvezov3_OwedAnswers<std::string>::Answer::Again:
        return Answer::Again;
      case ZazEvezov3_OwedAnswers<std::string>::Answer::NotOwed:
        break;
    }
    return Answer::NotTheReply;
  }
  // Whether a frame with this identifier answers a command that was answered already, without taking it.
  [[nodiscard]] bool isOwedToAnswered(const std::string& cmdID, platform::TimePoint now) {
    return owed_.isOwedToAnswered(cmdID, now);
  }
  // Whether a frame with this identifier is a reader event under a command: a command is under way (it waits for
  // its reply, or a send of it is queued), its reply is known and not taken yet, and the frame is not that reply.
  // Such a frame answers no command of ours and must leave the wait, its resends and a queued send alone. With no
  // command under way, a reply not known, or a print job (whose reader requests carry it on), any frame ends the
  // wait.
  [[nodiscard]] bool isEventUnderCommand(const std::string& cmdID) const;

  // Frame handling brackets: between them a stopped wait is held; at the end a wait still held resumes and is
  // returned (with the send count it had) so its expiry check can be posted again.
  void beginFrame() { ++frameDepth_; }
  [[nodiscard]] std::optional<Held> endFrame();

 private:
  using Phase = std::variant<Quiet, Busy, Waiting, Held, Sending>;
  Phase phase_ = Quiet{};
  int frameDepth_ = 0;  // frames being handled (a frame's handling may take in another one)
  ZazEvezov3_OwedAnswers<std::string> owed_;  // the answers the reader still owes
  bool sendQueued_ = false;  // a send is queued on the owner's loop (a timer stop cancels it)
};

}  // namespace drennik
