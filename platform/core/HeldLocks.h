#pragma once
// The lock rule: no thread waits on another thread while it holds a platform mutex. A thread that waits while
// holding one can deadlock with the thread it waits for as soon as that thread wants the same lock; the wait may
// pass a thousand times and freeze the thousand-and-first. So the rule is checked on every wait, not only on the
// ones that happened to freeze.
//
// Each thread counts the platform mutexes (Mutex, RecursiveMutex) it holds. The waits on another thread call
// assertNoLockHeld() first: RunLoop::postAndWait (and so the main and serial queues' sync), the global queue's
// sync, OperationQueue::waitUntilAllOperationsAreFinished and Thread::join (and so destroying a started Thread,
// which joins it; a thread joining itself returns at once and waits for nothing). A shutdown that holds its
// component's lock therefore sets its stop flag and takes the thread out under the lock, lets go, then joins.
// Not checked: waits on a condition (ConditionVariable, ConditionLock, BlockingQueue, sleepFor) — the lock the
// waiter gives back is the one the condition is kept under, and which thread makes the condition true is not
// known at the wait; and a simulation's end, which unwinds its threads rather than waiting for them. With the
// check on, a wait with a lock held prints what waited and aborts the process. The check is on where the build
// defines PLATFORM_LOCK_RULE_CHECKS (the CMake option of that name, on by default in this tree); a process may
// switch it at run time.
#include "platform/PlatformExport.h"

namespace platform {

// How many platform mutexes the calling thread holds now (a recursive mutex counts once).
[[nodiscard]] PLATFORM_EXPORT int heldLockCount();

// Aborts with a diagnostic naming `wait` when the check is on and the calling thread holds a platform mutex.
PLATFORM_EXPORT void assertNoLockHeld(const char* wait);

[[nodiscard]] PLATFORM_EXPORT bool lockRuleChecksEnabled();
PLATFORM_EXPORT void setLockRuleChecksEnabled(bool enabled);

namespace detail {
// Kept by Mutex on every lock and unlock, and by a condition wait that gives the mutex back and takes it again.
PLATFORM_EXPORT void noteLockTaken();
PLATFORM_EXPORT void noteLockReleased();
}  // namespace detail

}  // namespace platform
