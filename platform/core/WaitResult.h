#pragma once
// How a wait for work run on another thread ended: the work ran (`done`), or it never will (`dropped`): its
// simulation ended, or the thread that was to run it has finished, before it ran. A caller that needed the work's
// effect treats `dropped` as the call having failed.
namespace platform {

enum class [[nodiscard]] WaitResult { done, dropped };

}  // namespace platform
