#pragma once
// A shared link controller let go of at a world step is detached at once (`retire`) but freed only at the next
// release: a callback of its own that set the step off returns into memory that is still there.
#include <memory>
#include <mutex>

#include "platform/core/Mutex.h"

namespace drennik {

// Takes the controller out of `slot`, frees the one retired before, retires it and keeps it in `retired`.
template <typename Controller, typename Retire>
void releaseToRetired(platform::Mutex& mutex, std::unique_ptr<Controller>& slot, std::unique_ptr<Controller>& retired,
                      Retire retire) {
  std::unique_ptr<Controller> old;
  std::unique_ptr<Controller> releasedBefore;
  {
    std::lock_guard<platform::Mutex> g(mutex);
    old = std::move(slot);
    releasedBefore = std::move(retired);
  }
  releasedBefore.reset();
  if (!old) return;
  retire(*old);
  std::lock_guard<platform::Mutex> g(mutex);
  retired = std::move(old);
}

}  // namespace drennik
