/*
 * Picks the device and transaction controllers for one card reader brand and hands them on as a
 * matched pair. A load copies the current set of factory functions under a mutex, calls the two
 * for the chosen brand and wraps the results in variants tagged with that brand. Binding then
 * reads the tag, unwraps both pointers and fills that brand's slots while clearing the other's.
 */
#include "reader_manager/PDeviceLoader.h"

#include <mutex>

#include "platform/Console.h"
#include "platform/core/Mutex.h"

namespace {

PDeviceLoader::DriverSource driverSource() {
  return {&drennik::sharedDeviceControllerHALVEK, &drennik::sharedTransactionControllerHALVEK,
          &morvask::sharedDeviceControllerCRVN, &morvask::sharedTransactionControllerCRVN};
}

platform::Mutex& sourceMutex() {
  static platform::Mutex mutex;
  return mutex;
}

std::optional<PDeviceLoader::DriverSource>& sourceOverride() {
  static std::optional<PDeviceLoader::DriverSource> source;
  return source;
}

PDeviceLoader::DriverSource currentSource() {
  std::lock_guard lock(sourceMutex());
  // Returned by value, so the factories run after the lock is released and a later override cannot
  // change a load already under way.
  return sourceOverride() ? *sourceOverride() : driverSource();
}

template <typename Variant, typename Ptr>
Variant orNone(Ptr p) {
  // A typed null stored in the variant would still match get_if in bind, which tests the
  // alternative held, not the pointer's value.
  if (p == nullptr) return Variant{};
  return Variant{p};
}

}  // namespace

PDeviceLoader::LoadedDriver PDeviceLoader::loadCardReaderDriver(
    std::optional<VarneloSharedAttr::VarneloSupportedReaders> forManfg) const {
  using Readers = VarneloSharedAttr::VarneloSupportedReaders;
  platform::Console::log("Starting Loader");
  // No request means HALVEK; any value other than CORVANE also takes the else branch below and is
  // reported as HALVEK.
  const Readers manfg = forManfg.value_or(Readers::reader_HALVEK);
  platform::Console::log("\nVarnelo: Loader - forManfg: " + VarneloSharedAttr::caseName(manfg) + " \n");

  const DriverSource source = currentSource();
  LoadedDriver result;
  if (manfg == Readers::reader_CORVANE) {
    // An unset factory counts the same as one that returns null.
    result.device = orNone<DeviceController>(source.corvaneDevice ? source.corvaneDevice() : nullptr);
    result.transaction =
        orNone<TransactionController>(source.corvaneTransaction ? source.corvaneTransaction() : nullptr);
    result.manfg = Readers::reader_CORVANE;
  } else {
    result.device = orNone<DeviceController>(source.halvekDevice ? source.halvekDevice() : nullptr);
    result.transaction =
        orNone<TransactionController>(source.halvekTransaction ? source.halvekTransaction() : nullptr);
    result.manfg = Readers::reader_HALVEK;
  }
  return result;
}

// Passing nullopt restores the built-in factories for later loads.
void PDeviceLoader::setDriverSourceForTesting(std::optional<DriverSource> source) {
  std::lock_guard lock(sourceMutex());
  sourceOverride() = std::move(source);
}

void PDeviceLoader::bind(const LoadedDriver& loaded, DriverSlots slots) {
  using Readers = VarneloSharedAttr::VarneloSupportedReaders;
  if (loaded.manfg == Readers::reader_HALVEK) {
    auto* const* device = std::get_if<drennik::DeviceControllerHALVEKContract*>(&loaded.device);
    auto* const* transaction = std::get_if<drennik::TransactionControllerHALVEKContract*>(&loaded.transaction);
    // Both halves are checked before any slot is written, so an incomplete pair leaves the
    // previous binding whole.
    if (device == nullptr || transaction == nullptr) return;
    slots.deviceCRVN = nullptr;
    slots.transactionCRVN = nullptr;
    slots.deviceHALVEK = *device;
    slots.transactionHALVEK = *transaction;
  } else if (loaded.manfg == Readers::reader_CORVANE) {
    auto* const* device = std::get_if<morvask::DeviceControllerCRVNContract*>(&loaded.device);
    auto* const* transaction = std::get_if<morvask::TransactionControllerCRVNContract*>(&loaded.transaction);
    if (device == nullptr || transaction == nullptr) return;
    slots.deviceHALVEK = nullptr;
    slots.transactionHALVEK = nullptr;
    slots.deviceCRVN = *device;
    slots.transactionCRVN = *transaction;
  }
}
