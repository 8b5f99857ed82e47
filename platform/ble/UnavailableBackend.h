#pragma once
// The default Bluetooth LE back end. This build runs on Linux machines without the phone's Bluetooth stack, so a
// real radio cannot be reached: a central made here reports the state Unsupported (2) once after creation, its
// scans find nothing and it knows no peripherals. Tests and the example use the simulated radio (ble/sim/Radio.h).
#include "platform/PlatformExport.h"
#include "platform/ble/Backend.h"

namespace platform::ble {

class PLATFORM_EXPORT UnavailableBackend final : public Backend {
 public:
  static UnavailableBackend& instance();
  std::shared_ptr<CentralManager> makeCentral(CentralManagerDelegate* delegate, DispatchQueue* queue) override;
};

}  // namespace platform::ble
