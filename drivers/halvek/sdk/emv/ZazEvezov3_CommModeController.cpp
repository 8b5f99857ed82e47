/*
 * Keeps the current link mode in an atomic and decides whether an operation may run on that link.
 * A check that refuses picks the matching trigger method, which passes an error type and text to
 * the delegate, and then returns false. The audio check also looks at live Bluetooth state, while
 * the USB and Bluetooth checks go by the stored mode alone. No check changes or reserves the mode,
 * so it can change once the check has returned.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"

#include <array>
#include <string_view>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik {

namespace {
using C = ZazEvezov3_CommModeController;
// Indexed by the mode number, so the order must follow the kMode_ constants: 3 gives
// "CommunicationMode_BTv4".
constexpr std::array<std::string_view, 5> kModeStrings{"CommunicationMode_Unknown", "CommunicationMode_Audio",
                                                       "CommunicationMode_BTv2", "CommunicationMode_BTv4",
                                                       "CommunicationMode_USB"};
ZazEvezov3_ChannelPort& channel() { return ZazEvezov3_MainController::sharedController().channel(); }
}  // namespace

ZazEvezov3_CommModeController& ZazEvezov3_CommModeController::sharedController() {
  static ZazEvezov3_CommModeController* instance = new ZazEvezov3_CommModeController();
  return *instance;
}

void ZazEvezov3_CommModeController::setCommMode(const std::string& /*callFrom*/, int commMode) {
  objCommunicationMode_.store(commMode);
}

std::string ZazEvezov3_CommModeController::getCommModeString(int commMode) {
  // Tested before the cast to an unsigned index; -1 and 5 both give "".
  if (commMode < 0 || commMode >= static_cast<int>(kModeStrings.size())) return "";
  return std::string(kModeStrings[static_cast<size_t>(commMode)]);
}

bool ZazEvezov3_CommModeController::isPassCommModeChecking_isValidCommMode() {
  // Read once, so both tests below judge the same value even if another thread sets the mode
  // meanwhile.
  const int mode = getCommMode();
  if (mode == kMode_Audio) {
    // Audio needs permission to use the microphone as well as the right mode.
    if (channel().isAllowMicrophoneUsage()) return true;
    triggerOnError(kErrorType_AudioRecordingPermissionDenied, "ErrorType_AudioRecordingPermissionDenied");
    return false;
  }
  if (mode == kMode_Unknown) {
    triggerInvalidModeError_Unknown();
    return false;
  }
  return true;
}

// The first conflict found ends the check, so a reader busy on both kinds of Bluetooth reports
// only the classic one. Bluetooth is judged by monitoring and connection state, so a Bluetooth LE
// connection still being made refuses audio even while the stored mode is 0.
bool ZazEvezov3_CommModeController::isValidMode_Audio(const std::string& callFrom) {
  const auto& bt = ZazEvezov3_BluetoothController::sharedController();
  if (bt.isMonitoringBTv2() || channel().isConnectedBTv2Device()) {
    triggerInvalidModeError_BTv2(callFrom);
    return false;
  }
  if (bt.isMonitoringBTv4() || bt.isConnectingBTv4Device() || channel().isConnectedBTv4Device()) {
    triggerInvalidModeError_BTv4(callFrom);
    return false;
  }
  if (isUsbMode()) {
    triggerInvalidModeError_USB(callFrom);
    return false;
  }
  // Audio may start from no link at all.
  return true;
}

// Both Bluetooth modes pass, whichever kind is asked for, because the header's BTv2 and BTv4
// checks forward here.
bool ZazEvezov3_CommModeController::isValidMode_AutoSelectBT(const std::string& callFrom) {
  switch (getCommMode()) {
    case kMode_Audio:
      triggerInvalidModeError_Audio(callFrom);
      return false;
    case kMode_USB:
      triggerInvalidModeError_USB(callFrom);
      return false;
    default:
      return true;  // a Bluetooth operation may start from no link
  }
}

bool ZazEvezov3_CommModeController::isValidMode_USB(const std::string& callFrom) {
  switch (getCommMode()) {
    case kMode_Audio:
      triggerInvalidModeError_Audio(callFrom);
      return false;
    case kMode_BTv2:
      triggerInvalidModeError_BTv2(callFrom);
      return false;
    case kMode_BTv4:
      triggerInvalidModeError_BTv4(callFrom);
      return false;
    // Reached with no link or with USB already in use, so neither refuses a USB operation.
    default:
      return true;
  }
}

void ZazEvezov3_CommModeController::triggerInvalidModeError_Unknown() {
  triggerOnError(kErrorType_CommLinkUninitialized, "ErrorType_CommLinkUninitialized");
}
void ZazEvezov3_CommModeController::triggerInvalidModeError_Audio(const std::string&) {
  triggerOnError(kErrorType_InvalidFunctionInAudioMode, "ErrorType_InvalidFunctionInAudioMode");
}
void ZazEvezov3_CommModeController::triggerInvalidModeError_BTv2(const std::string&) {
  // Shares its text with the Bluetooth LE and auto-select errors; only the type, 73 here against
  // 74 and 75, tells them apart.
  triggerOnError(kErrorType_InvalidFunctionInBTv2Mode, "ErrorType_InvalidFunctionInBTMode");
}
void ZazEvezov3_CommModeController::triggerInvalidModeError_BTv4(const std::string&) {
  triggerOnError(kErrorType_InvalidFunctionInBTv4Mode, "ErrorType_InvalidFunctionInBTMode");
}
void ZazEvezov3_CommModeController::triggerInvalidModeError_AutoSelectBT(const std::string&) {
  triggerOnError(kErrorType_InvalidFunctionInAutoSelectBTMode, "ErrorType_InvalidFunctionInBTMode");
}
void ZazEvezov3_CommModeController::triggerInvalidModeError_USB(const std::string&) {
  triggerOnError(kErrorType_InvalidFunctionInUsbMode, "ErrorType_InvalidFunctionInUsbMode");
}

void ZazEvezov3_CommModeController::triggerOnError(int errorType, const std::string& errorMessage,
                                                   const std::string& /*callFrom*/) {
  // The pointer is loaded once, so the null test and the call use the same delegate. With none set
  // the error is dropped, yet the check that raised it still returns false.
  if (auto* d = delegate()) d->onCommModeControllerReturnError(errorType, errorMessage);
}

}  // namespace drennik
