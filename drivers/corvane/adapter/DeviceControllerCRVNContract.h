#pragma once
// The device half of the Corvane driver contract, as the card-reader manager drives it. The driver's device
// controller singleton implements this interface; the manager sets itself as the delegate right before every call.
#include "drivers/corvane/MorvaskExport.h"
#include <memory>
#include <string>

#include "drivers/corvane/adapter/DeviceControlCRVNDelegate.h"
#include "drivers/common/SharedDriverAttr.h"

namespace morvask {

class MORVASK_EXPORT DeviceControllerCRVNContract {
 public:
  virtual ~DeviceControllerCRVNContract() = default;

  // The receiver of the device events, held strongly.
  virtual std::shared_ptr<DeviceControlCRVNDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<DeviceControlCRVNDelegate> delegate) = 0;

  // Connects, or starts a search for, the Bluetooth LE reader with this identifier (UUID text); the outcome
  // arrives as didBTConnect or didReturnDevError.
  virtual void connectBTReader(const std::string& useNumber) = 0;
  // True when the audio-jack connection is accepted.
  virtual bool connectAudioReader() = 0;
  virtual void disconnectAudioReader() = 0;
  virtual void disconnectBTReader() = 0;
  // The connection mode the controller keeps; never USB.
  virtual SharedDriverAttr::VarneloDevConnectMode detectConnectionType() = 0;
  // Reads the terminal data and raises didReturnDeviceData before returning.
  virtual void getDeviceData() = 0;
};

// The Corvane driver's process-wide device controller (its sharedInstance), created on first use.
MORVASK_EXPORT DeviceControllerCRVNContract* sharedDeviceControllerCRVN();

}  // namespace morvask
