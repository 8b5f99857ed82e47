// Access points of the HALVEK driver's contract singletons. The card-reader manager reaches the driver only through
// these two functions; the device and transaction adapters plug in here.
#include "drivers/halvek/adapter/DeviceControllerHALVEKContract.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEKContract.h"

namespace drennik {

// The adapters over the reader SDK are not part of this build yet: the driver answers that it has none.
DeviceControllerHALVEKContract* sharedDeviceControllerHALVEK() { return nullptr; }

TransactionControllerHALVEKContract* sharedTransactionControllerHALVEK() { return nullptr; }

}  // namespace drennik
