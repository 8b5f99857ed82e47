#pragma once
// Internal: a short busy wait before a thread sleeps in the kernel. A hand-off between two busy threads (a post to
// a loop that has just gone idle, the answer to a postAndWait) usually lands within a few microseconds; catching it
// here saves the futex sleep and wake-up, which cost several times more CPU than the spin. Real back end only: a
// simulated thread must hand control back to the scheduler instead.
#include <chrono>
#include <thread>

namespace platform::detail {

// How long a thread about to sleep keeps checking for the hand-off it waits for.
inline constexpr std::chrono::nanoseconds kHandOffSpin = std::chrono::microseconds(8);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Spins until done() holds or `budget` has passed; returns done().
template <typename Done>
bool spinUntil(Done done, std::chrono::nanoseconds budget = kHandOffSpin) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace platform::detail
