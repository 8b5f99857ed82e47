#pragma once
// The simulated back end. While a Simulation is alive, the whole platform runs on virtual time and a deterministic
// scheduler:
//  - platform threads are real OS threads, but only one runs at a time; a thread that blocks in a platform
//    primitive hands control back, and the scheduler picks the next runnable thread with a PRNG seeded by `seed`
//    (same seed, same interleaving, same trace);
//  - when no thread is runnable, virtual time jumps to the next due event (delayed work, timer, timed wait, sleep);
//    while an ExternalWork token is alive it instead waits in real time for work posted from outside;
//  - the thread that creates the Simulation is the main thread; main-queue work runs on it inside runFor/runUntil.
// Other threads may be running when it is created (an application's own, a queue's worker, a driver's thread of the
// real back end): they are foreign to it and reach it only by posting to a run loop or queue, an ExternalWork token
// or a platform mutex (see RunLoop.h and World.h). Creating it ends the stretch of the real back end before it: what
// that stretch left queued is dropped, and a wait on it hears `dropped`. Destroying it stops and joins every platform
// thread created under it (a thread stuck in an endless loop is unwound by ThreadCancelled at its next blocking call)
// and shuts the foreign ones out: a post that comes later is dropped. Many simulations may be created one after
// another in one process, never two at once.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Time.h"

namespace platform::detail {
class Scheduler;
}

namespace platform::sim {

class PLATFORM_EXPORT Simulation {
 public:
  explicit Simulation(uint64_t seed = 0);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Runs main-queue work on the calling (main) thread and every other platform thread in turn until virtual time
  // has advanced by d.
  void runFor(Duration d);
  // Runs until pred() holds (checked whenever some thread has made progress) or `limit` of virtual time passed;
  // returns pred().
  bool runUntil(const std::function<bool()>& pred, Duration limit = std::chrono::minutes(10));

  TimePoint now() const;
  // Virtual time elapsed since the simulation began.
  Duration elapsed() const;
  WallTime wallNow() const;
  // Sets the wall-clock time as of now; it advances with virtual time from here.
  void setWallTime(WallTime t);

  // The scheduling events so far ("<ns> <event> <thread>"), for determinism checks.
  std::vector<std::string> trace() const;
  // A hash of every scheduling event (the trace keeps only the first kDefaultTraceLimit lines).
  uint64_t traceDigest() const;
  // How many trace lines to keep from now on (each costs 16 bytes); 0 keeps none, only the digest. A long run (a
  // soak of thousands of payments) sets a small limit so the trace does not hold on to megabytes of memory.
  void setTraceLimit(std::size_t lines);
  static constexpr std::size_t kDefaultTraceLimit = 100'000;
  // Adds a line of the test's own to the trace.
  void mark(const std::string& note);
  uint64_t seed() const { return seed_; }

  // The live simulation, or nullptr. Only for the thread that made it and the simulation's own threads: on any
  // other thread the simulation may end, and its object go, as soon as the pointer is read. Those ask
  // currentSeed().
  static Simulation* current();
  // The seed of the live simulation, or nothing between simulations; from any thread.
  static std::optional<uint64_t> currentSeed();

  // The fixed wall time a simulation starts at (2025-01-01T00:00:00Z).
  static WallTime defaultWallTime();

 private:
  uint64_t seed_;
  std::shared_ptr<::platform::detail::Scheduler> scheduler_;
};

}  // namespace platform::sim
