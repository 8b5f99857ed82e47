#pragma once
// The over-the-air-update object as the SDK sees it: an application-supplied object that drives firmware and
// configuration updates through the SDK. Each operation is optional: the SDK sends it only when implemented.
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_OTALibrary : public platform::Object {
 public:
  ~ZazEvezov3_OTALibrary() override;
  // Reader responses: device information ({"deviceInfoDict", "deviceInfoDict_RawTLV", "isTlvCommandFormat"}),
  // update command replies ({"otaDict_ZazEvezov", "isTlvCommandFormat"}) and legacy results ({"otaData_PP0", ...}).
  virtual bool implementsReceiveOTAResponse() const { return false; }
  virtual void receiveOTAResponse(const platform::Dictionary& /*response*/) {}
  // {"status": "onAudioPlugged" | "onAudioUnplugged" | "onNoAudioDeviceDetected"}.
  virtual bool implementsUpdateConnectionStatus() const { return false; }
  virtual void updateConnectionStatus(const platform::Dictionary& /*status*/) {}
  // Stop the update at once: the link is gone or the reader stopped answering.
  virtual bool implementsInstantStopOtaAction() const { return false; }
  virtual void instantStopOtaAction() {}
  // {"HVDeviceSessionError": session error, "errorMessage": text}.
  virtual bool implementsHandleSessionError() const { return false; }
  virtual void handleSessionError(const platform::Dictionary& /*error*/) {}
  std::string className() const override { return "ZazEvezov3_OTALibrary"; }
};

}  // namespace drennik
