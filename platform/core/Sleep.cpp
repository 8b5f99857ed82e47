#include "platform/core/Sleep.h"

#include <thread>

#include "platform/core/Thread.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

void sleepFor(Duration d) { sleepUntil(now() + d); }

void sleepUntil(TimePoint deadline) {
  Scheduler* s = Scheduler::active();
  if (s == nullptr) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch())));
    return;
  }
  detail::SimThread* self = Scheduler::self();
  if (self == nullptr) {
    // A foreign thread waits for virtual time to get there.
    while (now() < deadline && Scheduler::active() == s) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  std::unique_lock<std::mutex> lk(s->m);
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  if (deadline <= s->now()) return;
  s->registerWait(self, nullptr, deadline);
  s->park(lk, self);
  lk.unlock();
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
}

}  // namespace platform
