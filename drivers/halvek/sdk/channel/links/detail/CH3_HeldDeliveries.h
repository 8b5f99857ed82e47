#pragma once
// Calls to a delegate held back from where they were decided to where no lock of the caller is held any more: a
// delegate may wait on another thread (a protocol controller's first use in a new world does), and a thread must
// never wait while it holds a lock. Calls are made once each, in the order they were added, by one thread at a
// time; a thread that finds another thread making them leaves its own to that one. The thread already making them
// makes the ones it adds meanwhile at once, as it would have without holding them back (a delegate that spins its
// run loop waiting for the next reply still gets it).
#include <deque>
#include <functional>
#include <thread>

#include "drivers/halvek/DrennikExport.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik::detail {

class DRENNIK_EXPORT CH3_HeldDeliveries {
 public:
  void add(std::function<void()> call) EXCLUDES(lock_);
  // Makes every call added so far, unless another thread is making them (it makes these too). Call it holding no
  // lock.
  void deliver() EXCLUDES(lock_);

 private:
  platform::Mutex lock_;
  std::deque<std::function<void()>> calls_ GUARDED_BY(lock_);
  // The thread making the calls, or none.
  std::thread::id deliverer_ GUARDED_BY(lock_);
};

}  // namespace drennik::detail
