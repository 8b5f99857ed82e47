#pragma once
// The link the reader is reached over: 0 unknown (no link), 1 audio jack, 2 Bluetooth classic, 3 Bluetooth LE,
// 4 USB. Controllers set it as links come and go and read it to choose framing and channel; an operation that
// only makes sense on one kind of link asks a validity check first, which reports a refusal through the delegate.
#include <atomic>
#include <string>

#include "drivers/halvek/DrennikExport.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_CommModeControllerDelegate {
 public:
  virtual ~ZazEvezov3_CommModeControllerDelegate() = default;
  virtual void onCommModeControllerReturnError(int errorType, const std::string& errorMessage) = 0;
};

class DRENNIK_EXPORT ZazEvezov3_CommModeController {
 public:
  static constexpr int kMode_Unknown = 0, kMode_Audio = 1, kMode_BTv2 = 2, kMode_BTv4 = 3, kMode_USB = 4;
  static constexpr int kErrorType_InvalidFunctionInUsbMode = 58, kErrorType_CommLinkUninitialized = 59,
                       kErrorType_InvalidFunctionInAudioMode = 72, kErrorType_InvalidFunctionInBTv2Mode = 73,
                       kErrorType_InvalidFunctionInBTv4Mode = 74, kErrorType_InvalidFunctionInAutoSelectBTMode = 75,
                       kErrorType_AudioRecordingPermissionDenied = 81;

  static ZazEvezov3_CommModeController& sharedController();

  // The delegate is not retained; the owner clears it before going away.
  void setDelegate(ZazEvezov3_CommModeControllerDelegate* delegate) { delegate_.store(delegate); }
  ZazEvezov3_CommModeControllerDelegate* delegate() const { return delegate_.load(); }

  int getCommMode() const { return objCommunicationMode_.load(); }
  int getCurrentCommMode() const { return getCommMode(); }
  // `callFrom` names the caller for diagnostics only.
  void setCommMode(const std::string& callFrom, int commMode);
  // "CommunicationMode_Audio" ...; "" for a value outside the five modes.
  static std::string getCommModeString(int commMode);
  std::string getCurrentCommModeString() const { return getCommModeString(getCommMode()); }
  bool isCurrCommModeEqualTo(int commMode) const { return getCommMode() == commMode; }
  bool isUnknownMode() const { return isCurrCommModeEqualTo(kMode_Unknown); }
  bool isAudioMode() const { return isCurrCommModeEqualTo(kMode_Audio); }
  bool isBTv2Mode() const { return isCurrCommModeEqualTo(kMode_BTv2); }
  bool isBTv4Mode() const { return isCurrCommModeEqualTo(kMode_BTv4); }
  bool isUsbMode() const { return isCurrCommModeEqualTo(kMode_USB); }

  // Validity checks: true to go ahead; false after exactly one error through the delegate.
  [[nodiscard]] bool isPassCommModeChecking_isValidCommMode();
  [[nodiscard]] bool isValidMode_Audio(const std::string& callFrom);
  [[nodiscard]] bool isValidMode_AutoSelectBT(const std::string& callFrom);
  [[nodiscard]] bool isValidMode_BTv2(const std::string& callFrom) { return isValidMode_AutoSelectBT(callFrom); }
  [[nodiscard]] bool isValidMode_BTv4(const std::string& callFrom) { return isValidMode_AutoSelectBT(callFrom); }
  [[nodiscard]] bool isValidMode_USB(const std::string& callFrom);

  void triggerInvalidModeError_Unknown();
  void triggerInvalidModeError_Audio(const std::string& callFrom);
  void triggerInvalidModeError_BTv2(const std::string& callFrom);
  void triggerInvalidModeError_BTv4(const std::string& callFrom);
  void triggerInvalidModeError_AutoSelectBT(const std::string& callFrom);
  void triggerInvalidModeError_USB(const std::string& callFrom);
  void triggerOnError(int errorType, const std::string& errorMessage) { triggerOnError(errorType, errorMessage, ""); }
  void triggerOnError(int errorType, const std::string& errorMessage, const std::string& callFrom);

 private:
  ZazEvezov3_CommModeController() = default;
  // Read by the caller's thread, the channel threads and the Bluetooth LE queue alike.
  std::atomic<int> objCommunicationMode_{kMode_Unknown};
  std::atomic<ZazEvezov3_CommModeControllerDelegate*> delegate_{nullptr};
};

}  // namespace drennik
