#include "platform/ble/CentralManager.h"

#include "platform/ble/Backend.h"

namespace platform::ble {

// Out of line so that the vtable and typeinfo live once, in the platform library.
Backend::~Backend() = default;
CentralManagerDelegate::~CentralManagerDelegate() = default;
CentralManager::~CentralManager() = default;

}  // namespace platform::ble
