#pragma once
// Device events of the HALVEK driver, implemented by the card-reader manager. The driver raises them on the main
// queue. Every method is required.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT DeviceControlHALVEKDelegate {
 public:
  virtual ~DeviceControlHALVEKDelegate() = default;

  // A Bluetooth reader is connected.
  virtual void didBTConnect() = 0;
  // The Bluetooth reader disconnected.
  virtual void didBTDisconnect() = 0;
  // A Bluetooth scan ended by time-out.
  virtual void didBTTimeout() = 0;
  // The reader's device information, passed through unchanged (absent stays absent).
  virtual void didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) = 0;
  // A device error: the error type as its integer raw value (19: Bluetooth already connected) and the message.
  virtual void didReturnDevError(int64_t errorType, const std::string& errorMessage) = 0;
};

}  // namespace drennik
