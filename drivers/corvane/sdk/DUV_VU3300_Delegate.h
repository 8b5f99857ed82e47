#pragma once
// What the VU3300 reader facade reports to the application. Every method is optional (empty by default).
// Two answers change what the facade does, so a receiver says whether it takes them: a connection nobody takes is
// kept and offered again to the next delegate (implementsDeviceConnected), and bypass frames go only to a bypass
// delegate that carries them (implementsBypassData).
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

class MORVASK_EXPORT DUV_VU3300_Delegate {
 public:
  virtual ~DUV_VU3300_Delegate() = default;

  virtual bool implementsDeviceConnected() const { return false; }
  virtual void deviceConnected() {}
  virtual void deviceDisconnected() {}
  // The headset-jack plug status reported by the audio path.
  virtual void plugStatusChange(bool deviceInserted) { (void)deviceInserted; }
  // Raw bytes: incoming true for bytes from the reader, false for bytes to it.
  virtual void dataInOutMonitor(const platform::Bytes& data, bool incoming) {
    (void)data;
    (void)incoming;
  }
  virtual void swipeMSRData(const std::shared_ptr<DUVMSRData>& cardData) { (void)cardData; }
  virtual void deviceMessage(const std::string& message) { (void)message; }
  // Bypass mode: bytes the application sends to the reader itself.
  virtual bool implementsBypassData() const { return false; }
  virtual void bypassData(const platform::Bytes& data) { (void)data; }
  virtual void lcdDisplay(int32_t mode, const std::vector<std::string>& lines) {
    (void)mode;
    (void)lines;
  }
  virtual void pinRequest(int32_t mode, const std::optional<platform::Bytes>& key,
                          const std::optional<platform::Bytes>& PAN, int32_t startTO, int32_t intervalTO,
                          const std::string& language) {
    (void)mode, (void)key, (void)PAN, (void)startTO, (void)intervalTO, (void)language;
  }
  virtual void emvTransactionData(const std::shared_ptr<DUVEMVData>& emvData, int32_t errorCode) {
    (void)emvData;
    (void)errorCode;
  }
};

}  // namespace morvask
