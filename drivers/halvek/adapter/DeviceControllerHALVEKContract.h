#pragma once
// The device half of the HALVEK driver contract, as the card-reader manager drives it. The driver's device
// controller singleton implements this interface; the manager sets itself as the delegate right before every call,
// and the delegate set last receives every device event.
#include "drivers/halvek/DrennikExport.h"
#include <cstddef>
#include <memory>
#include <string>

#include "drivers/halvek/adapter/DeviceControlHALVEKDelegate.h"
#include "drivers/common/SharedDriverAttr.h"

namespace drennik {

class DRENNIK_EXPORT DeviceControllerHALVEKContract {
 public:
  virtual ~DeviceControllerHALVEKContract() = default;

  // The receiver of the device events, held strongly.
  virtual std::shared_ptr<DeviceControlHALVEKDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<DeviceControlHALVEKDelegate> delegate) = 0;

  // Scans (20 s) for the reader advertising this name or accessory serial number and connects it; the outcome
  // arrives as didBTConnect, didBTTimeout or didReturnDevError.
  virtual void connectBTReader(const std::string& useNumber) = 0;
  // Starts the audio-jack link; true when it started.
  virtual bool connectAudioReader() = 0;
  virtual void disconnectAudioReader() = 0;
  virtual void disconnectBTReader() = 0;
  virtual SharedDriverAttr::VarneloDevConnectMode detectConnectionType() = 0;
  // Asks the reader for its device information; the answer arrives as didReturnDeviceData.
  virtual void getDeviceData() = 0;
  // How many getDeviceData calls still wait for their answer (each gets one, within its bound).
  [[nodiscard]] virtual std::size_t statusCallsOut() const { return 0; }
};

// The HALVEK driver's process-wide device controller (its sharedInstance), created on first use; nullptr while this
// build of the driver carries no device controller.
DRENNIK_EXPORT DeviceControllerHALVEKContract* sharedDeviceControllerHALVEK();

}  // namespace drennik
