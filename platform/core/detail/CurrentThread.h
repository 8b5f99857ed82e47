#pragma once
// Internal: what the calling OS thread is, as far as the platform knows.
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

}  // namespace platform::detail
