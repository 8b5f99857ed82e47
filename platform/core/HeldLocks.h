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
// untimed waits of BlockingQueue::take and ConditionLock, an untimed ConditionVariable wait with a second lock held
// (it gives back only the lock it waits under), a run-loop spin (RunLoop::run, runUntil and a runOnce that may
// wait: the work it waits for may want the lock) and sleepFor/sleepUntil on any back end and any thread (a sleep
// with a lock held is a poll that keeps every thread that could end it out, and virtual time stands still while
// a thread foreign to a simulation holds a platform mutex), and the first use of a process-wide object in a new world
// (followWorld: it may wait for another thread's restart of it). A shutdown that holds its component's lock therefore
// sets its stop flag and takes the thread out under the lock, lets go, then joins.
// Not checked: a condition wait that gives back the one lock it is kept under, a timed take, condition-lock or
// condition wait (it ends by itself), and a simulation's end, which unwinds its threads rather than waiting for
// them.
//
// What a broken rule does:
//  - in the field (the default of the installed libraries) one line goes through platform::Console, so an
//    application that logs through Console::setSink sees it in its own log (else it goes to standard error), and
//    the wait goes on. Each place that breaks the rule is reported once, the first time it waits, so a harmless
//    wait reported early never hides a later one elsewhere that would freeze; the place is the application's, the
//    first caller outside the toolkit's libraries (this one, Varnelo, Drennik, Morvask, Telvora), named in the line
//    with the public call it made there when a driver or the reader manager waits on its behalf (so each place of
//    the application that calls, say, a reader SDK under its own lock is reported, not the SDK's one frame that
//    waits for all of them). After kLockRuleReportLimit places one last line says more went unreported. The line
//    reads:
//      *** lock rule broken: thread "NAME" waits on another thread (WAIT) while holding N platform mutex(es),
//      at PLACE[, in its call of CALL]; release them before waiting ***
//  - with aborting on (the project's own test binaries switch it on before main, and a build with the CMake option
//    PLATFORM_LOCK_RULE_ABORTS has it on from the start) the same line goes to standard error and the process
//    aborts, so a test finds the place that would freeze one run in a thousand.
#include "platform/PlatformExport.h"

namespace platform {

// How many places that break the lock rule the field reports one by one.
inline constexpr int kLockRuleReportLimit = 64;

// How many platform mutexes the calling thread holds now (a recursive mutex counts once).
[[nodiscard]] PLATFORM_EXPORT int heldLockCount();

// Reports (once per place) or aborts, naming `wait`, when the calling thread holds more platform mutexes than the
// `givenBack` ones the wait itself lets go of (a condition wait gives back the one it is kept under).
PLATFORM_EXPORT void assertNoLockHeld(const char* wait, int givenBack = 0);

// Whether a broken rule aborts the process (else it is reported and the process goes on).
[[nodiscard]] PLATFORM_EXPORT bool lockRuleAborts();
PLATFORM_EXPORT void setLockRuleAborts(bool aborts);

namespace detail {
// Kept by Mutex on every lock and unlock, and by a condition wait that gives the mutex back and takes it again.
PLATFORM_EXPORT void noteLockTaken();
PLATFORM_EXPORT void noteLockReleased();
// Forgets the places reported so far, so that a test sees its own reports again.
PLATFORM_EXPORT void forgetLockRuleReports();
}  // namespace detail

}  // namespace platform
