#pragma once
// Chooses the driver pair for a reader manufacturer: Corvane readers get the Corvane driver's controllers, every
// other manufacturer (or none) the HALVEK driver's. The controllers are the drivers' own process-wide singletons;
// the loader creates nothing and sets no delegate.
#include "reader_manager/VarneloExport.h"
#include <functional>
#include <optional>
#include <variant>

#include "drivers/corvane/adapter/DeviceControllerCRVNContract.h"
#include "drivers/corvane/adapter/TransactionControllerCRVNContract.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEKContract.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEKContract.h"
#include "reader_manager/VarneloSharedAttr.h"

class VARNELO_EXPORT PDeviceLoader {
 public:
  // A controller of either vendor, or none.
  using DeviceController = std::variant<std::monostate, drennik::DeviceControllerHALVEKContract*,
                                        morvask::DeviceControllerCRVNContract*>;
  using TransactionController = std::variant<std::monostate, drennik::TransactionControllerHALVEKContract*,
                                             morvask::TransactionControllerCRVNContract*>;

  struct LoadedDriver {
    DeviceController device;
    TransactionController transaction;
    // Never absent: the manufacturer whose pair was chosen.
    std::optional<VarneloSharedAttr::VarneloSupportedReaders> manfg;
  };

  // Where the loader finds the drivers' singletons. The default asks the two driver libraries.
  struct DriverSource {
    std::function<drennik::DeviceControllerHALVEKContract*()> halvekDevice;
    std::function<drennik::TransactionControllerHALVEKContract*()> halvekTransaction;
    std::function<morvask::DeviceControllerCRVNContract*()> corvaneDevice;
    std::function<morvask::TransactionControllerCRVNContract*()> corvaneTransaction;
  };

  PDeviceLoader() = default;

  LoadedDriver loadCardReaderDriver(std::optional<VarneloSharedAttr::VarneloSupportedReaders> forManfg) const;

  // The four driver slots that the manager and the card-read facade each keep.
  struct DriverSlots {
    drennik::DeviceControllerHALVEKContract*& deviceHALVEK;
    drennik::TransactionControllerHALVEKContract*& transactionHALVEK;
    morvask::DeviceControllerCRVNContract*& deviceCRVN;
    morvask::TransactionControllerCRVNContract*& transactionCRVN;
  };
  // Puts a loaded pair into the slots: binding one manufacturer's pair clears the other's; a pair that did not load
  // whole leaves the slots as they were.
  static void bind(const LoadedDriver& loaded, DriverSlots slots);

  // Replaces where every loader finds the drivers (nullopt restores the drivers' own singletons). For tests, which
  // bind recording drivers this way.
  static void setDriverSourceForTesting(std::optional<DriverSource> source);
};
