#pragma once
// Marks real I/O that runs off the simulation (a libcurl transfer on its own OS thread). Create the token when the
// work starts, release it once its completion has been posted back (mainQueue().async(...)), possibly from the
// foreign thread. While a token is alive and no platform thread is runnable, a simulation waits in real time for
// posted work instead of advancing virtual time; so real time-outs stay the I/O library's own.
// Without a simulation it does nothing. Movable, not copyable.
#include "platform/PlatformExport.h"
#include <memory>

namespace platform {

namespace detail {
class Scheduler;
}

class PLATFORM_EXPORT ExternalWork {
 public:
  ExternalWork();
  ~ExternalWork();
  ExternalWork(ExternalWork&& other) noexcept = default;
  ExternalWork& operator=(ExternalWork&& other) noexcept;
  ExternalWork(const ExternalWork&) = delete;
  ExternalWork& operator=(const ExternalWork&) = delete;

  // Ends the token early (idempotent).
  void release();

 private:
  std::shared_ptr<detail::Scheduler> scheduler_;
};

}  // namespace platform
