#pragma once
// What the reader object reports. Every method is optional (empty by default); bypassData is sent only to a
// bypass delegate that says it takes frames (implementsBypassData).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/DUVMSRData.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT DUV_Device_Delegate {
 public:
  virtual ~DUV_Device_Delegate() = default;

  virtual void deviceConnected() {}
  virtual void deviceDisconnected() {}
  virtual void plugStatusChange(bool plugged) { (void)plugged; }
  // A copy of every frame sent (incoming false) and chunk received (true).
  virtual void dataInOutMonitor(const platform::Bytes& data, bool incoming) {
    (void)data;
    (void)incoming;
  }
  virtual void swipeMSRData(const std::shared_ptr<DUVMSRData>& data) { (void)data; }
  virtual void deviceMessage(const std::string& message) { (void)message; }
  // Bypass mode: a frame the application carries to the reader.
  virtual bool implementsBypassData() const { return false; }
  virtual void bypassData(const platform::Bytes& frame) { (void)frame; }
  virtual void lcdDisplay(int32_t mode, const std::vector<std::string>& lines) {
    (void)mode;
    (void)lines;
  }
  virtual void pinRequest(int32_t mode, const std::optional<platform::Bytes>& key,
                          const std::optional<platform::Bytes>& PAN, int32_t startTO, int32_t intervalTO,
                          const std::string& language) {
    (void)mode, (void)key, (void)PAN, (void)startTO, (void)intervalTO, (void)language;
  }
  virtual void RezIdo_EventFunctionICC(uint8_t status) { (void)status; }
  virtual void emvTransactionData(const std::shared_ptr<DUVEMVData>& data, int32_t errorCode) {
    (void)data;
    (void)errorCode;
  }
  virtual void pinpadData(const platform::Bytes& data, const std::optional<platform::Bytes>& keySN, int32_t event) {
    (void)data, (void)keySN, (void)event;
  }
};

}  // namespace morvask
