/*
 * Routes each lock annotation through one switch macro, so annotated declarations compile
 * unchanged where the attributes don't exist. Types are marked as locks or scoped holders, data
 * names its lock, and functions state what they take, give back, need or must not hold.
 */
#pragma once
// Clang's thread-safety analysis (-Wthread-safety): which lock guards which state, checked at compile time.
// Other compilers see nothing.
#if defined(__clang__)
#define PLATFORM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLATFORM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PLATFORM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PLATFORM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PLATFORM_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to; the pointer itself stays unguarded unless GUARDED_BY is
// added.
#define PT_GUARDED_BY(x) PLATFORM_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PLATFORM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PLATFORM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PLATFORM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PLATFORM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The first argument is the return value that means success, as in TRY_ACQUIRE(true, m).
#define TRY_ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) PLATFORM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) PLATFORM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PLATFORM_THREAD_ANNOTATION(no_thread_safety_analysis)
