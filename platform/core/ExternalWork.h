#pragma once
// Marks real I/O that runs off the simulation (a libcurl transfer on its own OS thread). Create the token when the
// work starts, post its completion through it (post()), then release it, possibly from the foreign thread. While a
// token is alive and no platform thread is runnable, a simulation waits in real time for posted work instead of
// advancing virtual time; so real time-outs stay the I/O library's own.
// A token belongs to the simulation it was created under: its completion goes to that simulation's main queue, or,
// once that simulation has ended, nowhere (dropped, and said on the console), never to a later one. Without a
// simulation the token counts nothing and its posts go to the real back end's main queue while the stretch of it the
// token was made in lasts (World.h), else nowhere. Movable, not copyable.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <functional>

namespace platform {

class PLATFORM_EXPORT ExternalWork {
 public:
  ExternalWork();
  ~ExternalWork();
  ExternalWork(ExternalWork&& other) noexcept;
  ExternalWork& operator=(ExternalWork&& other) noexcept;
  ExternalWork(const ExternalWork&) = delete;
  ExternalWork& operator=(const ExternalWork&) = delete;

  // Queues fn on the main queue of the simulation this token belongs to (see above); callable before or after
  // release().
  void post(std::function<void()> fn) const;
  // Ends the token early (idempotent).
  void release();

 private:
  uint64_t generation_ = 0;  // the simulation it belongs to; 0: none
  uint64_t world_ = 0;       // made on the real back end: the stretch it belongs to (currentWorld())
  bool counted_ = false;
};

}  // namespace platform
