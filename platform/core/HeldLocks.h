#pragma once
// The lock rule: no thread waits on another thread while it holds a platform mutex. A thread that waits while
// holding one can deadlock with the thread it waits for as soon as that thread wants the same lock; the wait may
// pass a thousand times and freeze the thousand-and-first. So the rule is checked on every wait, not only on the
// ones that happened to freeze.
//
// Each thread counts the platform mutexes (Mutex, RecursiveMutex) it holds, and a ConditionLock it has taken. The
// waits on another thread call assertNoLockHeld() first: RunLoop::postAndWait (and so the main and serial queues'
// sync), the global queue's sync, OperationQueue::waitUntilAllOperationsAreFinished, Thread::join (and so
// destroying a started Thread, which joins it; a thread joining itself returns at once and waits for nothing), the
// untimed waits of BlockingQueue::take and ConditionLock, a run-loop spin (RunLoop::run, runUntil and a runOnce that
// may wait: the work it waits for may want the lock) and a sleep of a thread foreign to a simulation (virtual time
// stands still while such a thread holds a platform mutex). A shutdown that holds its component's lock therefore sets its stop flag
// and takes the thread out under the lock, lets go, then joins.
// Not checked: a condition wait that gives back the one lock the condition is kept under, a timed take or
// condition-lock wait (it ends by itself), and a simulation's end, which unwinds its threads rather than waiting
// for them.
//
// What a broken rule does: in the field the process says so once on standard error and goes on (the wait may well
// pass); with aborting on (the project's own test binaries switch it on before main, and a build with the CMake
// option PLATFORM_LOCK_RULE_ABORTS has it on from the start) it prints what waited and aborts, so a test finds the
// place that would freeze one run in a thousand.
#include "platform/PlatformExport.h"

namespace platform {

// How many platform mutexes the calling thread holds now (a recursive mutex counts once).
[[nodiscard]] PLATFORM_EXPORT int heldLockCount();

// Reports (once a process) or aborts, naming `wait`, when the calling thread holds a platform mutex.
PLATFORM_EXPORT void assertNoLockHeld(const char* wait);

// Whether a broken rule aborts the process (else it is reported once and the process goes on).
[[nodiscard]] PLATFORM_EXPORT bool lockRuleAborts();
PLATFORM_EXPORT void setLockRuleAborts(bool aborts);

namespace detail {
// Kept by Mutex on every lock and unlock, and by a condition wait that gives the mutex back and takes it again.
PLATFORM_EXPORT void noteLockTaken();
PLATFORM_EXPORT void noteLockReleased();
}  // namespace detail

}  // namespace platform
