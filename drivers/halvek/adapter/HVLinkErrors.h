#pragma once
// The SDK's errors that belong to a link rather than to a read or a status call.
#include <algorithm>
#include <array>

#include "drivers/halvek/sdk/facade/HVDeviceEnums.h"

namespace drennik {

// Errors that answer a connect (the reader linked already, Bluetooth LE or its pairing refused), never a status
// call's question to the reader.
inline constexpr std::array kConnectAnswers = {HVDeviceErrorType::BTv4NotSupported,
                                               HVDeviceErrorType::BTFailToStart,
                                               HVDeviceErrorType::BTAlreadyConnected,
                                               HVDeviceErrorType::BLESecureConnectionNotSupported,
                                               HVDeviceErrorType::PairingError,
                                               HVDeviceErrorType::IncorrectPasskey,
                                               HVDeviceErrorType::AlreadyPairedWithAnotherDevice};

[[nodiscard]] constexpr bool answersAConnect(HVDeviceErrorType errorType) {
  return std::find(kConnectAnswers.begin(), kConnectAnswers.end(), errorType) != kConnectAnswers.end();
}

// Errors of a link: a connect's answers, and a link call refused because the reader is on another link. They end or
// answer a connect or a hang-up, whatever else is under way. The SDK refuses only its link calls for the link in use,
// never a read's commands, so a read never hears such a refusal.
[[nodiscard]] constexpr bool isLinkError(HVDeviceErrorType errorType) {
  return errorType == HVDeviceErrorType::InvalidFunctionInCurrentConnectionMode || answersAConnect(errorType);
}

}  // namespace drennik
