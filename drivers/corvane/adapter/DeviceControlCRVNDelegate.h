#pragma once
// Device events of the Corvane driver, implemented by the card-reader manager: the same five events as the HALVEK
// driver's, in the same order. The Corvane driver raises them on the thread it runs on (often inside the call that
// caused them). Every method is required.
#include "drivers/corvane/MorvaskExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT DeviceControlCRVNDelegate {
 public:
  virtual ~DeviceControlCRVNDelegate() = default;

  virtual void didBTConnect() = 0;
  virtual void didBTDisconnect() = 0;
  virtual void didBTTimeout() = 0;
  // The reader's terminal data.
  virtual void didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) = 0;
  // A device error; the Corvane driver uses 98 (reset in progress) and 99 (a reader message).
  virtual void didReturnDevError(int64_t errorType, const std::string& errorMessage) = 0;
};

}  // namespace morvask
