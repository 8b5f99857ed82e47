#pragma once
// The protocol controller's side of the link companions: it hears the communication-mode refusals and turns them
// into the generic error callback (a missing link also stops an over-the-air update and tells the secure-PIN
// bridge).
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"

namespace drennik {

class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_MainControllerCommModeDelegate final : public ZazEvezov3_CommModeControllerDelegate {
 public:
  explicit ZazEvezov3_MainControllerCommModeDelegate(ZazEvezov3_MainController& c) : controller_(c) {}
  void onCommModeControllerReturnError(int errorType, const std::string& errorMessage) override;

 private:
  ZazEvezov3_MainController& controller_;
};

// Makes the controller the delegate of the communication-mode controller.
DRENNIK_EXPORT void installConnectionDelegates(ZazEvezov3_MainController& controller);

}  // namespace drennik
