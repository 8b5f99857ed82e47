#include "platform/core/Sleep.h"

#include <thread>

#include "platform/core/HeldLocks.h"
#include "platform/core/Thread.h"
#include "platform/core/detail/CurrentThread.h"
#include "platform/sim/Scheduler.h"

namespace platform {

using detail::Scheduler;

namespace {

void sleepUntilUnchecked(TimePoint deadline) {
  if (Scheduler::active() == nullptr) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch())));
    return;
  }
  detail::SimThread* self = Scheduler::self();
  if (self == nullptr) {
    // A thread of the real back end being stopped: whoever stops it may be a simulated thread, which holds the
    // clock until this thread has ended. Its sleep is over at once.
    if (detail::realThreadBeingStopped()) return;
    // A foreign thread waits for virtual time to get there, while that simulation lasts. The scheduler moves time
    // on only while no foreign thread holds a platform mutex: sleeping with one held would wait for ever.
    const uint64_t generation = detail::latestGeneration();
    for (;;) {
      {
        detail::SimulationPass pass(generation);
        if (!pass || pass->now() >= deadline) return;
      }
      if (detail::realThreadBeingStopped()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Scheduler* s = self->scheduler;
  std::unique_lock<std::mutex> lk(s->m);
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
  if (deadline <= s->now()) return;
  s->registerWait(self, nullptr, deadline);
  s->park(lk, self);
  lk.unlock();
  if (Scheduler::shouldUnwind(self)) throw ThreadCancelled{};
}

}  // namespace

// A sleep with a lock held keeps out every thread that wants it, the one whose change a poll waits for too.
void sleepFor(Duration d) {
  if (d > Duration::zero()) assertNoLockHeld("sleepFor");
  sleepUntilUnchecked(now() + d);
}

void sleepUntil(TimePoint deadline) {
  if (deadline > now()) assertNoLockHeld("sleepFor");
  sleepUntilUnchecked(deadline);
}

}  // namespace platform
