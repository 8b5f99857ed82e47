// Access points of the Corvane driver's contract singletons. The card-reader manager reaches the driver only
// through these two functions.
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"

namespace morvask {

DeviceControllerCRVNContract* sharedDeviceControllerCRVN() { return &DeviceControllerCRVN::sharedInstance(); }

TransactionControllerCRVNContract* sharedTransactionControllerCRVN() {
  return &TransactionControllerCRVN::sharedInstance();
}

}  // namespace morvask
