#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"

namespace drennik {

ZazEvezov3_LegacyControllerPort& ZazEvezov3_LegacyControllerPort::shared() {
  static ZazEvezov3_LegacyControllerPort* port = new ZazEvezov3_LegacyControllerPort();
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
  if (apiCoreFormat == 3) return dadiDar_;
  return nullptr;
}

}  // namespace drennik
