// Commands that change what the reader does: the end of a pending swipe and the ReVOdank2 pass-through mode.
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"

namespace morvask {

using namespace duv;

namespace {

constexpr uint8_t kCmdCancel = 0x05;
constexpr uint8_t kSubCancel = 0x01;
constexpr uint8_t kCmdPassThrough = 0x2C;
constexpr uint8_t kSubPassThrough = 0x01;

// The body that ends a pending swipe, by device type.
platform::Bytes cancelSwipeFrame(DUV_Device& d, int32_t type) {
  switch (type) {
    case 3: case 4: case 5: case 6: return d.preparePacket(platform::Bytes{0x73, 0x46, 0x19});
    case 8: case 14: case 16: return d.grsiP2Command(kCmdCancel, kSubCancel, std::nullopt);
    case 11: case 12: case 13: return d.preparePacket(platform::Bytes{0x53, 0x1A, 0x01, 0x30});
    default: return d.preparePacket(platform::Bytes{0x73, 0x46, 0xE1, 0x31});
  }
}

}  // namespace

uint32_t DUV_Device::cancelMSRSwipe() {
  if (dispatcherState().inEnableMSR) return kRcBusySwipe;
  if (!anyConnected()) return kRcDisconnected;
  const int32_t event = eventType();
  if (event >= 11 && event <= 29) return kRcBusyCard;
  if (event > 30) setEventType(kEventNone);
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(cancelSwipeFrame(*this, getCurrentDevice()), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  setEventType(kEventNone);
  return result;
}

uint32_t DUV_Device::setPassThrough(bool on) {
  if (!isRevoType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const Bytes data{static_cast<uint8_t>(on ? 0x01 : 0x00)};
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdPassThrough, kSubPassThrough, data), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  return result;
}

void DUV_Device::passThrough(bool on) {
  auto& st = dispatcherState();
  if (st.passthroughOn.load() == on) return;
  st.passthroughOn = on;
  (void)setPassThrough(on);
}

}  // namespace morvask
