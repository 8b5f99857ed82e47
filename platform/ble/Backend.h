#pragma once
// The back end behind CentralManager::create(). The simulated radio (ble/sim/Radio.h) installs itself while it
// lives; otherwise the unavailable back end answers (ble/UnavailableBackend.h).
#include "platform/PlatformExport.h"
#include <memory>

#include "platform/ble/CentralManager.h"

namespace platform::ble {

class PLATFORM_EXPORT Backend {
 public:
  virtual ~Backend();
  virtual std::shared_ptr<CentralManager> makeCentral(CentralManagerDelegate* delegate, DispatchQueue* queue) = 0;
};

// Installs `backend` (nullptr restores the default) and returns the previous one (nullptr for the default). A call
// already under way on another thread holds its own reference and finishes on the previous back end.
PLATFORM_EXPORT std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> backend);
PLATFORM_EXPORT std::shared_ptr<Backend> currentBackend();

}  // namespace platform::ble
