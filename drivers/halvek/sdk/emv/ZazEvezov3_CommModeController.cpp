#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"

namespace drennik {

ZazEvezov3_CommModeController& ZazEvezov3_CommModeController::sharedController() {
  static ZazEvezov3_CommModeController* instance = new ZazEvezov3_CommModeController();
  return *instance;
}

void ZazEvezov3_CommModeController::setCommMode(const std::string& /*callFrom*/, int commMode) {
  commMode_.store(commMode);
}

}  // namespace drennik
