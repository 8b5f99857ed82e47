/*
 * Keeps one controller for each of the two older protocol generations and looks them up by
 * generation number. Both slots share a mutex, and callers receive a shared pointer, so a
 * controller in use survives a later bind or unbind.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"

#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"

namespace drennik {

ZazEvezov3_LegacyControllerPort& ZazEvezov3_LegacyControllerPort::shared() {
  // Both legacy controllers are bound from the start (creating one touches nothing until it is given work).
  static ZazEvezov3_LegacyControllerPort* port = [] {
    // Bound before the static pointer is set, so no caller sees an empty port at first use. It is
    // never deleted and stays valid during exit.
    auto* p = new ZazEvezov3_LegacyControllerPort();
    p->bind(ZazEvezov3_EmvSwOldProtocl_MainController::sharedPointer(), ZazEvezov3_PPOldProtocl_MainController::sharedPointer());
    return p;
  }();
  return *port;
}

void ZazEvezov3_LegacyControllerPort::bind(std::shared_ptr<ZazEvezov3_LegacyController> zodEzire,
                                           std::shared_ptr<ZazEvezov3_LegacyController> dadiDar) {
  std::lock_guard g(mutex_);
  zodEzire_ = std::move(zodEzire);
  dadiDar_ = std::move(dadiDar);
}

std::shared_ptr<ZazEvezov3_LegacyController> ZazEvezov3_LegacyControllerPort::controllerFor(int apiCoreFormat) const {
  std::lock_guard g(mutex_);
  if (apiCoreFormat == 1) return zodEzire_;
  // Format 10, the current protocol, matches neither test and yields nullptr.
  if (apiCoreFormat == 3) return dadiDar_;
  return nullptr;
}

}  // namespace drennik
