#pragma once
// A process-wide object (a driver's singleton) let go of at a step between worlds is detached at once (`retire`)
// but freed only at the next step: a callback of its own that set the step off returns into memory that is still
// there.
#include <memory>
#include <mutex>
#include <utility>

#include "platform/core/ExternalWork.h"
#include "platform/core/Mutex.h"

namespace platform {

namespace detail {
template <typename T>
T* takeOut(std::unique_ptr<T>& slot) {
  return slot.release();
}
template <typename T>
T* takeOut(T*& slot) {
  return std::exchange(slot, nullptr);
}
}  // namespace detail

// Takes the object out of `slot` (an owning pointer, or a plain one to an object made with new), frees the one
// retired before, then retires this one (`retire(object)`, no lock held) and keeps it in `retired`.
template <typename Slot, typename T, typename Retire>
void releaseToRetired(Mutex& mutex, Slot& slot, std::unique_ptr<T>& retired, Retire retire) {
  std::unique_ptr<T> old;
  std::unique_ptr<T> releasedBefore;
  {
    std::lock_guard<Mutex> g(mutex);
    old.reset(detail::takeOut(slot));
    releasedBefore = std::move(retired);
  }
  if (releasedBefore) {
    // Freeing it may wait for threads of the real back end (those of a real-thread world it served), which end in
    // real time: meanwhile a simulation's clock waits too, rather than run its time-outs on to the end of time.
    ExternalWork hold;
    releasedBefore.reset();
  }
  if (!old) return;
  retire(*old);
  std::lock_guard<Mutex> g(mutex);
  retired = std::move(old);
}

}  // namespace platform
