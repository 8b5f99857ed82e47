#pragma once
// Which world the process runs in. An application's test binary runs one simulation per test, now and then a test
// on the real back end among them, so a process-wide object (a driver's singleton, its threads, its run loops) may
// see many worlds. What it kept in one world belongs to that world: the threads of an ended simulation ended with
// it, and threads started on the real back end must not serve a simulation (nor the reverse). Such an object
// follows the world at each use: when the world has changed since it last looked, it starts afresh, once and
// completely, before any caller goes on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/PlatformExport.h"
#include "platform/core/ExternalWork.h"

namespace platform {

// 0 on the real back end, else the number of the live simulation (each one gets a new number).
PLATFORM_EXPORT uint64_t worldGeneration();

// The world the process runs in now, told apart from every other one: each simulation, and each stretch of the real
// back end between two simulations (before the first, between one's end and the next one's start, after the last).
// A simulated radio installed on the real back end starts a new stretch too: what a driver made on the radio
// before (its centrals) went with that radio.
PLATFORM_EXPORT uint64_t currentWorld();

namespace detail {
// The restart of a follower (`seen` names it) is one step at a time for the whole process: true when the caller
// is to restart it now for world `now` and then call endWorldStep; false when it has caught up meanwhile (another
// thread restarted it while this one waited) or when the calling thread is restarting it already (a nested use).
PLATFORM_EXPORT bool beginWorldStep(std::atomic<uint64_t>& seen, uint64_t now);
PLATFORM_EXPORT void endWorldStep(std::atomic<uint64_t>& seen, uint64_t now);
// Whether a world told by currentWorld() is a stretch of the real back end (else it is a simulation).
constexpr bool isRealWorld(uint64_t world) { return world % 2 == 1; }
}  // namespace detail

// Calls `restart` when the world has changed since `seen` last looked, whichever the worlds (simulation to
// simulation, real back end to simulation and back). One caller restarts; every other caller, on any thread, waits
// until the restart is done, so none uses the object half restarted. The restarting thread itself may use the
// object from inside `restart` (a nested call returns at once). Start `seen` at currentWorld() when the object is
// made.
template <typename Restart>
void followWorld(std::atomic<uint64_t>& seen, Restart restart) {
  const uint64_t now = currentWorld();
  const uint64_t was = seen.load(std::memory_order_acquire);
  if (was == now) return;
  if (!detail::beginWorldStep(seen, now)) return;
  struct Done {
    std::atomic<uint64_t>& seen;
    uint64_t now;
    ~Done() { detail::endWorldStep(seen, now); }
  } done{seen, now};
  // Coming from the real back end into a simulation, the restart stops threads of the real back end, which end in
  // real time: meanwhile the simulation waits for them instead of running its virtual clock on to the end of time.
  std::optional<ExternalWork> endingInRealTime;
  if (detail::isRealWorld(was) && !detail::isRealWorld(now)) endingInRealTime.emplace();
  restart();
}

// Work that must run only in the world it was made in (a report that arrives late, after its world may have ended):
// the returned function runs `work` when called in that same world, and does nothing in any other.
PLATFORM_EXPORT std::function<void()> inThisWorld(std::function<void()> work);

}  // namespace platform
