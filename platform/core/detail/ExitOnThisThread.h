#pragma once
// Internal: whether exit() is under way on the calling thread, so that a wait made from its exit handlers or static
// destructors can tell that the process is ending.

namespace platform::detail {

// True from the moment exit() (or main returning) began on the calling thread: its thread_locals are destroyed and
// its exit handlers and static destructors run inside that call. Cheap once a thread has been seen; the first call
// on a thread, and a call after its thread_locals have gone, look at the thread's stack.
[[nodiscard]] bool exitUnderWayOnThisThread();

}  // namespace platform::detail
