// Access points of the Corvane driver's contract singletons. The card-reader manager reaches the driver only
// through these two functions; the device and transaction controllers plug in here.
#include "drivers/corvane/adapter/DeviceControllerCRVNContract.h"
#include "drivers/corvane/adapter/TransactionControllerCRVNContract.h"

namespace morvask {

// The controllers over the reader SDK are not part of this build yet: the driver answers that it has none.
DeviceControllerCRVNContract* sharedDeviceControllerCRVN() { return nullptr; }

TransactionControllerCRVNContract* sharedTransactionControllerCRVN() { return nullptr; }

}  // namespace morvask
