#pragma once
// The transport the controllers talk over: 0 unknown, 1 audio jack, 2 Bluetooth classic, 3 Bluetooth LE, 4 USB.
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <string>

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_CommModeController {
 public:
  static ZazEvezov3_CommModeController& sharedController();
  int getCommMode() const { return commMode_.load(); }
  // `callFrom` names the caller for diagnostics only.
  void setCommMode(const std::string& callFrom, int commMode);
  bool isUnknownMode() const { return getCommMode() == 0; }
  bool isAudioMode() const { return getCommMode() == 1; }
  bool isBTv2Mode() const { return getCommMode() == 2; }
  bool isBTv4Mode() const { return getCommMode() == 3; }
  bool isUsbMode() const { return getCommMode() == 4; }

 private:
  ZazEvezov3_CommModeController() = default;
  std::atomic<int> commMode_{0};
};

}  // namespace drennik
