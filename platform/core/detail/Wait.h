#pragma once
// Internal: one thread waiting for work it hands to another (postAndWait, sync). What the two share lives on the
// heap, owned by both, so whichever lets go last frees it: work dropped unrun after the waiter has returned (its
// simulation ended, its thread finished) never touches the waiter's stack.
#include <functional>
#include <memory>

#include "platform/PlatformExport.h"
#include "platform/core/Time.h"
#include "platform/core/WaitResult.h"

namespace platform::detail {

class PLATFORM_EXPORT HandOff {
 public:
  HandOff();
  // The work to post: runs fn (an exception travels back to the waiter) and ends the wait when it is destroyed,
  // run or not. `fn` must outlive the wait, which it does, since wait() returns only once the work is gone.
  std::function<void()> work(const std::function<void()>& fn);
  // Waits until the work has run or been dropped (spinning briefly first when `spin`); rethrows what fn threw.
  WaitResult wait(bool spin);
  // Waits until the work has gone or `deadline` has passed (spinning briefly first when `spin`); whether it has
  // gone (wait() then says how).
  bool waitUntil(TimePoint deadline, bool spin);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::detail
