#include "platform/core/HeldLocks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Thread.h"

namespace platform {

namespace {

#ifdef PLATFORM_LOCK_RULE_CHECKS
constexpr bool kChecksByDefault = true;
#else
constexpr bool kChecksByDefault = false;
#endif

std::atomic<bool> g_checks{kChecksByDefault};
thread_local int t_held = 0;

}  // namespace

int heldLockCount() { return t_held; }

bool lockRuleChecksEnabled() { return g_checks.load(std::memory_order_relaxed); }

void setLockRuleChecksEnabled(bool enabled) { g_checks.store(enabled, std::memory_order_relaxed); }

void assertNoLockHeld(const char* wait) {
  if (t_held == 0 || !lockRuleChecksEnabled()) return;
  const std::string thread = Thread::currentName();
  std::fprintf(stderr,
               "\n*** lock rule broken: thread \"%s\" waits on another thread (%s) while holding %d platform "
               "mutex(es); release them before waiting ***\n",
               thread.empty() ? "?" : thread.c_str(), wait, t_held);
  std::fflush(stderr);
  std::abort();
}

namespace detail {
void noteLockTaken() { ++t_held; }
void noteLockReleased() {
  if (t_held > 0) --t_held;
}
}  // namespace detail

}  // namespace platform
