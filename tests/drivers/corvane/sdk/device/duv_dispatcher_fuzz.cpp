// Arbitrary blocks of unsolicited reader data under every device type and pending event type. Byte 0 picks the
// device type, byte 1 the pending event type, the rest is the block. No read may leave the block; every record
// handed to the delegate is read whole so the sanitizers see its contents.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "platform/sim/Simulation.h"

namespace {

using platform::Bytes;

size_t touch(const std::optional<std::string>& s) { return s ? s->size() : 0; }
size_t touch(const std::optional<Bytes>& b) {
  size_t n = 0;
  if (b) for (uint8_t x : *b) n += x;
  return n;
}

class Sink : public morvask::DUV_Device_Delegate {
 public:
  size_t seen = 0;
  void swipeMSRData(const std::shared_ptr<morvask::DUVMSRData>& d) override {
    seen += touch(d->track1) + touch(d->track2) + touch(d->track3) + touch(d->encTrack1) + touch(d->encTrack2) +
            touch(d->encTrack3) + touch(d->hashTrack1) + touch(d->KSN) + touch(d->RSN) + touch(d->sessionID) +
            touch(d->cardData);
  }
  void lcdDisplay(int32_t, const std::vector<std::string>& lines) override {
    for (const auto& l : lines) seen += l.size();
  }
  void pinRequest(int32_t, const std::optional<Bytes>& key, const std::optional<Bytes>& pan, int32_t, int32_t,
                  const std::string& language) override {
    seen += touch(key) + touch(pan) + language.size();
  }
  void pinpadData(const Bytes& data, const std::optional<Bytes>& ksn, int32_t) override {
    seen += touch(std::optional<Bytes>(data)) + touch(ksn);
  }
};

constexpr std::array<int32_t, 16> kEvents = {0, 12, 13, 14, 15, 16, 19, 32, 37, 38, 39, 40, 51, 256, 999, 41};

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
  if (size < 2) return 0;
  morvask::DUV_Device::setDeviceType(data[0] % 17);
  device.setEventType(kEvents[data[1] % kEvents.size()]);
  device.DataReceived_posted(Bytes(data + 2, data + size));
  sim.runFor(std::chrono::milliseconds(0));
  return 0;
}
