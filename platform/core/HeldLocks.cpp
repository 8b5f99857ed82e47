#include "platform/core/HeldLocks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Thread.h"

namespace platform {

namespace {

#ifdef PLATFORM_LOCK_RULE_ABORTS
constexpr bool kAbortsByDefault = true;
#else
constexpr bool kAbortsByDefault = false;
#endif

std::atomic<bool> g_aborts{kAbortsByDefault};
std::atomic<bool> g_reported{false};
thread_local int t_held = 0;

}  // namespace

int heldLockCount() { return t_held; }

bool lockRuleAborts() { return g_aborts.load(std::memory_order_relaxed); }

void setLockRuleAborts(bool aborts) { g_aborts.store(aborts, std::memory_order_relaxed); }

void assertNoLockHeld(const char* wait) {
  if (t_held == 0) return;
  const bool aborts = lockRuleAborts();
  // In the field one line says where; the next waits of the kind would only repeat it.
  if (!aborts && g_reported.exchange(true, std::memory_order_relaxed)) return;
  const std::string thread = Thread::currentName();
  std::fprintf(stderr,
               "\n*** lock rule broken: thread \"%s\" waits on another thread (%s) while holding %d platform "
               "mutex(es); release them before waiting ***\n",
               thread.empty() ? "?" : thread.c_str(), wait, t_held);
  std::fflush(stderr);
  if (aborts) std::abort();
}

namespace detail {
void noteLockTaken() { ++t_held; }
void noteLockReleased() {
  if (t_held > 0) --t_held;
}
}  // namespace detail

}  // namespace platform
