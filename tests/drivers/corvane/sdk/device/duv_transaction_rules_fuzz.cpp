// The dispatcher's transaction rules with arbitrary results: byte 0 picks the device type, byte 1 the pending
// event type and the transaction flags, byte 2 the form of the block (a ReVOdank2 contactless or EMV result, a
// legacy EMV answer, or the bytes as they are), the rest is the block's content. No read may leave the block; every
// record handed to the delegate is read whole.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/sim/Simulation.h"

namespace {

using platform::Bytes;

size_t touch(const std::optional<Bytes>& b) {
  size_t n = 0;
  if (b) for (uint8_t x : *b) n += x;
  return n;
}
size_t touch(const std::optional<platform::Dictionary>& d) {
  size_t n = 0;
  if (!d) return n;
  for (const auto& [k, v] : *d) n += k.size() + (v.bytesValue() ? touch(*v.bytesValue()) : 0);
  return n;
}

class Sink : public morvask::DUV_Device_Delegate {
 public:
  size_t seen = 0;
  void emvTransactionData(const std::shared_ptr<morvask::DUVEMVData>& d, int32_t code) override {
    seen += static_cast<size_t>(code);
    if (!d) return;
    seen += touch(d->unencryptedTags) + touch(d->maskedTags) + touch(d->encryptedTags) + touch(d->KSN);
    if (d->cardData) seen += touch(d->cardData->cardData) + touch(d->cardData->KSN) + touch(d->cardData->encTrack2);
  }
  void swipeMSRData(const std::shared_ptr<morvask::DUVMSRData>& d) override { seen += touch(d->cardData); }
};

constexpr std::array<int32_t, 10> kTypes = {8, 9, 14, 15, 16, 0, 1, 2, 5, 6};
constexpr std::array<int32_t, 5> kEvents = {0, 32, 37, 39, 40};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::sim::Simulation sim;
  static auto sink = std::make_shared<Sink>();
  static morvask::DUV_Device& device = [] () -> morvask::DUV_Device& {
    auto& d = morvask::DUV_Device::sharedController();
    d.setDelegate(sink);
    d.setDelegate2(sink);
    return d;
  }();
  if (size < 3) return 0;
  morvask::DUV_Device::setDeviceType(kTypes[data[0] % kTypes.size()]);
  device.setEventType(kEvents[data[1] % kEvents.size()]);
  device.disableAutoAuthenticateTransaction((data[1] & 0x80) != 0);
  const Bytes content(data + 3, data + size);
  Bytes block;
  switch (data[2] % 4) {
    case 0:  // contactless result: status, then data
    case 1:  // EMV result
      block = content.empty() ? Bytes{} : morvask::duv::revoFrame(data[2] % 4 == 0 ? 0x02 : 0x60, content[0],
                                                                    Bytes(content.begin() + 1, content.end()));
      break;
    case 2: {
      Bytes legacy{0x06};
      legacy.insert(legacy.end(), content.begin(), content.end());
      block = morvask::duv::legacyFrame(legacy);
      break;
    }
    default:
      block = content;
  }
  device.DataReceived_posted(block);
  sim.runFor(std::chrono::milliseconds(0));
  return 0;
}
