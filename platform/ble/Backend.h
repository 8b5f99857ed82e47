#pragma once
// The back end behind CentralManager::create(). The simulated radio (ble/sim/Radio.h) installs itself while it
// lives; otherwise the unavailable back end answers (ble/UnavailableBackend.h).
#include <memory>

#include "platform/ble/CentralManager.h"

namespace platform::ble {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::shared_ptr<CentralManager> makeCentral(CentralManagerDelegate* delegate, DispatchQueue* queue) = 0;
};

// Installs `backend` (nullptr restores the default) and returns the previous one (nullptr for the default).
Backend* setBackend(Backend* backend);
Backend& currentBackend();

}  // namespace platform::ble
