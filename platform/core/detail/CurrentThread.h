#pragma once
// Internal: what the calling OS thread is, as far as the platform knows.
#include <cstdint>

namespace platform {
class RunLoop;
}

namespace platform::detail {

struct ThreadState;

// The run loop of the platform thread running on this OS thread (nullptr elsewhere).
RunLoop* currentThreadLoop();
void setCurrentThreadLoop(RunLoop* loop);
ThreadState* currentThreadState();
void setCurrentThreadState(ThreadState* state);
// A thread that a simulation is stopping unwinds here (throws ThreadCancelled). For loops that take work without
// blocking while there is some: fed from outside faster than they drain, they would never reach a blocking call.
void unwindIfStopping();
// Whether the calling thread, one of the real back end, is being stopped or joined (cancelled, or a join waits for
// it). A simulation that joins it holds its clock meanwhile: such a thread must not wait for that clock to move.
bool realThreadBeingStopped();
// The stretch of the real back end whose work the calling thread runs now (0: none), set to `world`; returns the
// one it replaces. Work the thread posts meanwhile belongs to that stretch.
uint64_t exchangeRunningWorld(uint64_t world);

}  // namespace platform::detail
