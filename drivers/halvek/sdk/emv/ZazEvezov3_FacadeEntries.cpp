/*
 * Two free functions that put other objects' operations together and keep no state. The release
 * works through the shared connection manager first and the given controller last, while the
 * generic entry forwards its whole dictionary to the shared device commands when the function name
 * matches.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_FacadeEntries.h"

#include <string_view>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik {

namespace {
constexpr std::string_view kFunction_sendApdu = "sendApdu";
}  // namespace

void releaseZazEvezov3_MainController(ZazEvezov3_MainController& controller) {
  auto& links = ZazEvezov3_ConnectionManagement::shared();
  links.stopScanBTv2();
  links.stopScanBTv4();
  links.disconnectBTv4AndResetState("releaseZazEvezov3_MainController");
  // stopZazEvezov stops the audio channel whatever the mode, without the audio-mode check of stopAudio.
  controller.stopZazEvezov();
}

void genericZazEvezovFunction(const platform::Dictionary& wrapper) {
  // A wrapper without a function name reads as empty text, which matches nothing, so the call ends
  // without effect.
  if (platform::stringFor(wrapper, zaz3::kWrapper_FunctionName).value_or("") == kFunction_sendApdu) {
    ZazEvezov3_DeviceCommands::sharedInstance().sendApdu(wrapper);
  }
}

}  // namespace drennik
