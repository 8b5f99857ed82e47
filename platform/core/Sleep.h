#pragma once
// Sleeping on the platform clock. Under a simulation the calling thread hands control back and wakes when virtual
// time reaches the deadline; no real time passes.
#include "platform/core/Time.h"

namespace platform {

void sleepFor(Duration d);
void sleepUntil(TimePoint deadline);

}  // namespace platform
