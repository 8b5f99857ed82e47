/*
 * Turns refusals of the communication-mode controller into the main controller's error callback
 * and hands plug events on to the connection manager.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Connection.h"

#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik {

void ZazEvezov3_MainControllerCommModeDelegate::onCommModeControllerReturnError(int errorType,
                                                                                const std::string& errorMessage) {
  // Only a missing link concerns the bridge, which is told before the application; other refusals
  // go straight to the error callback.
  if (errorType == ZazEvezov3_CommModeController::kErrorType_CommLinkUninitialized) {
    if (auto hooks = controller_.bridgeHooks()) {
      hooks->stopOtaImmediately();
      hooks->reportHVDeviceCommandError(zaz3::kCommandError_CommLinkUninitialized, "CommLinkUninitialized (01)");
    }
  }
  controller_.TriggerCallback_onError(errorType, errorMessage);
}

void ZazEvezov3_MainController::onDevicePlugged() { ZazEvezov3_ConnectionManagement::shared().onDevicePlugged(); }
void ZazEvezov3_MainController::onDeviceUnplugged() { ZazEvezov3_ConnectionManagement::shared().onDeviceUnplugged(); }

void installConnectionDelegates(ZazEvezov3_MainController& controller) {
  // Built once and never deleted, so the pointer handed to setDelegate stays valid. It is bound to
  // the shared controller, which is why a call with another controller installs nothing.
  static ZazEvezov3_MainControllerCommModeDelegate* delegate =
      new ZazEvezov3_MainControllerCommModeDelegate(ZazEvezov3_MainController::sharedController());
  if (&controller == &ZazEvezov3_MainController::sharedController()) {
    ZazEvezov3_CommModeController::sharedController().setDelegate(delegate);
  }
}

}  // namespace drennik
