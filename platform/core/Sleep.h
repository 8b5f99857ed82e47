#pragma once
// Sleeping on the platform clock. Under a simulation the calling thread hands control back and wakes when virtual
// time reaches the deadline; no real time passes.
#include "platform/PlatformExport.h"
#include "platform/core/Time.h"

namespace platform {

PLATFORM_EXPORT void sleepFor(Duration d);
PLATFORM_EXPORT void sleepUntil(TimePoint deadline);

}  // namespace platform
