#pragma once
// The process-wide values of the reader object that outlive it: set through class methods before the object
// exists, and read by every part of it. Internal to the device core.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask::duv {

struct DeviceClassState {
  std::atomic<int32_t> deviceType{0};
  std::atomic<int32_t> lastDeviceType{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> disableBlocking{false};
  std::atomic<bool> bypassOutput{false};
  std::atomic<bool> waitForMultiAPDU{false};
  mutable platform::Mutex mutex;
  std::string protocolString GUARDED_BY(mutex);
  std::string currentFirmware GUARDED_BY(mutex);
  std::string currentExtendedFirmware GUARDED_BY(mutex);

  void reset();
};

DeviceClassState& deviceState();

}  // namespace morvask::duv

namespace morvask {
class DUV_Device;
class RezIdo_Delegate;
// The object RezIdo reports to (it holds its delegate weakly), forwarding to the reader object.
std::shared_ptr<RezIdo_Delegate> makeRezIdoHooks(DUV_Device& device);
}  // namespace morvask

namespace morvask::duv {

}  // namespace morvask::duv
