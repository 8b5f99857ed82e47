/*
 * Moves the exchange between its phases as commands go out, time-outs are armed or stopped and
 * frames are handled. The usual round is arm, then sent, then a frame whose handling stops the
 * timer and so parks the wait as Held; endFrame puts that wait back unless the handling moved on
 * to another phase. The queued-send flag lives beside the phase, since a send can also be queued
 * while nothing waits.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_Exchange.h"

namespace drennik {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

int ZazEvezov3_Exchange::state() const {
  return std::visit(Overloaded{
                        [](const Quiet& q) { return q.state; },
                        [](const Busy& b) { return b.printing ? kPrinting : kWaiting; },
                        [](const Waiting& w) { return w.printing ? kPrinting : kWaiting; },
                        [](const Held& h) { return h.waiting.printing ? kPrinting : kWaiting; },
                        [](const Sending& s) { return s.printing ? kPrinting : kWaiting; },
                    },
                    phase_);
}

const ZazEvezov3_TimerRecord* ZazEvezov3_Exchange::timer() const {
  // The pointer goes into phase_ and is good until the phase next changes. A Held wait gives null,
  // as its record is kept but not running.
  if (const auto* q = std::get_if<Quiet>(&phase_)) return q->timer ? &*q->timer : nullptr;
  if (const auto* w = std::get_if<Waiting>(&phase_)) return &w->timer;
  return nullptr;
}

void ZazEvezov3_Exchange::setState(int state) {
  if (state != kWaiting && state != kPrinting) {
    const ZazEvezov3_TimerRecord* running = timer();
    // Example: Waiting on timer T, setState(1) gives Quiet{1, T}, and setState(2) afterwards is
    // Waiting on T again. A Held wait has no running timer, so its record is lost here.
    phase_ = Quiet{state, running != nullptr ? std::optional(*running) : std::nullopt};
    return;
  }
  const bool printing = state == kPrinting;
  std::visit(Overloaded{
                 [&](Quiet& q) {
                   if (q.timer) {
                     // The new phase is built from q before the assignment destroys it; q must not
                     // be touched afterwards.
                     phase_ = Waiting{*q.timer, printing};
                   } else {
                     phase_ = Busy{printing};
                   }
                 },
                 [&](Busy& b) { b.printing = printing; },
                 [&](Waiting& w) { w.printing = printing; },
                 [&](Held& h) { h.waiting.printing = printing; },
                 [&](Sending& s) { s.printing = printing; },
             },
             phase_);
}

void ZazEvezov3_Exchange::arm(const ZazEvezov3_TimerRecord& timer) {
  std::visit(Overloaded{
                 [&](Quiet& q) { q.timer = timer; },
                 [&](Busy& b) { phase_ = Waiting{timer, b.printing}; },
                 [&](Waiting& w) { w.timer = timer; },
                 [&](Held& h) { phase_ = Waiting{timer, h.waiting.printing}; },
                 [&](Sending& s) { phase_ = Waiting{timer, s.printing}; },
             },
             phase_);
}

void ZazEvezov3_Exchange::stopTimer(int sendsLeft) {
  sendQueued_ = false;
  std::visit(Overloaded{
                 [](Quiet& q) { q.timer.reset(); },
                 [](Busy&) {},
                 [&](Waiting& w) {
                   if (frameDepth_ > 0) {
                     // The first stop in a frame fixes the count: stopTimer(2) gives Held with 2,
                     // and a further stopTimer(0) leaves it at 2 for endFrame to return.
                     phase_ = Held{w, sendsLeft};
                   } else {
                     phase_ = Quiet{kIdle, std::nullopt};
                   }
                 },
                 [](Held&) {},
                 [&](Sending&) { phase_ = Quiet{kIdle, std::nullopt}; },
             },
             phase_);
}

void ZazEvezov3_Exchange::queueSend() {
  sendQueued_ = true;
  if (const auto* h = std::get_if<Held>(&phase_)) phase_ = Sending{h->waiting.printing};
}

void ZazEvezov3_Exchange::sent(bool waits, bool printing) {
  sendQueued_ = false;
  const ZazEvezov3_TimerRecord* running = timer();
  // The time-out has to be armed before this call: with none running, even a command that waits
  // ends up Idle.
  if (waits && running != nullptr) {
    phase_ = Waiting{*running, printing};
  } else {
    phase_ = Quiet{kIdle, running != nullptr ? std::optional(*running) : std::nullopt};
  }
}

bool ZazEvezov3_Exchange::isCommandUnderWay() const {
  return sendQueued_ || std::holds_alternative<Waiting>(phase_) || std::holds_alternative<Held>(phase_) ||
         std::holds_alternative<Sending>(phase_);
}

bool ZazEvezov3_Exchange::isEventUnderCommand(const std::string& cmdID) const {
  return isCommandUnderWay() && state() != kPrinting && owed_.currentAwaitsAnswer() && cmdID != owed_.currentAnswer();
}

std::optional<ZazEvezov3_Exchange::Held> ZazEvezov3_Exchange::endFrame() {
  // With nested frames, depth 2 drops to 1 and nothing is returned, so the wait resumes with the
  // outermost frame.
  if (frameDepth_ > 0) --frameDepth_;
  if (frameDepth_ > 0) return std::nullopt;
  const auto* h = std::get_if<Held>(&phase_);
  if (h == nullptr) return std::nullopt;
  // Copied first, because h points into the phase_ that the next line overwrites.
  Held held = *h;
  phase_ = held.waiting;
  return held;
}

}  // namespace drennik
