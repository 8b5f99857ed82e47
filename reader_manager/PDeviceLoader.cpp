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
  return sourceOverride() ? *sourceOverride() : driverSource();
}

template <typename Variant, typename Ptr>
Variant orNone(Ptr p) {
  if (p == nullptr) return Variant{};
  return Variant{p};
}

}  // namespace

PDeviceLoader::LoadedDriver PDeviceLoader::loadCardReaderDriver(
    std::optional<VarneloSharedAttr::VarneloSupportedReaders> forManfg) const {
  using Readers = VarneloSharedAttr::VarneloSupportedReaders;
  platform::Console::log("Starting Loader");
  const Readers manfg = forManfg.value_or(Readers::reader_HALVEK);
  platform::Console::log("\nVarnelo: Loader - forManfg: " + VarneloSharedAttr::caseName(manfg) + " \n");

  const DriverSource source = currentSource();
  LoadedDriver result;
  if (manfg == Readers::reader_CORVANE) {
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

void PDeviceLoader::setDriverSourceForTesting(std::optional<DriverSource> source) {
  std::lock_guard lock(sourceMutex());
  sourceOverride() = std::move(source);
}
