// Access points of the HALVEK driver's contract singletons. The card-reader manager reaches the driver only through
// these two functions.
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"

namespace drennik {

DeviceControllerHALVEKContract* sharedDeviceControllerHALVEK() { return &DeviceControllerHALVEK::sharedInstance(); }

TransactionControllerHALVEKContract* sharedTransactionControllerHALVEK() {
  return &TransactionControllerHALVEK::sharedInstance();
}

}  // namespace drennik
