// CPU cost of one reader command round trip through the Corvane device object: the serial-number command framed,
// handed to a zero-latency link (bypass mode, the reader answering inside the send), the reply through the
// receive funnel and the reply list, the gathering and the answer decoded. Real back end: the exchange's fixed
// pauses are slept, so wall time is long; the CPU time of the calling thread is what counts (and the main-queue
// work the exchange posts, drained in the loop). Its figure includes the kernel's cost of the two sleeps.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/core/DispatchQueue.h"
#include "platform/sim/Simulation.h"

namespace {

using morvask::DUV_Device;

class InstantReader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  void bypassData(const platform::Bytes&) override {
    DUV_Device::sharedController().processBypassResponse(reply_);
  }

 private:
  platform::Bytes reply_ = [] {
    auto f = morvask::duv::revoFrame(0x12, 0x00, platform::Bytes{'S', 'N', '0', '0', '0', '0', '0', '1'});
    std::swap(f[f.size() - 2], f[f.size() - 1]);
    return f;
  }();
};

// The exchange under the simulated back end: its pauses pass on virtual time, so the wall time of an iteration is
// the CPU the round trip costs (one thread runs at a time), scheduler hand-overs included.
void BM_CommandRoundTripSimulated(benchmark::State& state) {
  platform::sim::Simulation sim;
  morvask::RezIdo::disableAudioDetection();
  DUV_Device::setDeviceType(8);
  auto& device = DUV_Device::sharedController();
  device.assignBypassDelegate(std::make_shared<InstantReader>());
  DUV_Device::bypassOutput(true);
  std::string serial;
  for (auto _ : state) {
    const uint32_t r = device.getSerialNumber(&serial);
    sim.runFor(std::chrono::milliseconds(1));
    if (r != 0 || serial != "SN000001") {
      state.SkipWithError(("unexpected answer " + std::to_string(r)).c_str());
      break;
    }
    benchmark::DoNotOptimize(serial);
  }
  DUV_Device::bypassOutput(false);
  DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}
BENCHMARK(BM_CommandRoundTripSimulated)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CommandRoundTrip(benchmark::State& state) {
  morvask::RezIdo::disableAudioDetection();
  DUV_Device::setDeviceType(8);
  auto& device = DUV_Device::sharedController();
  device.assignBypassDelegate(std::make_shared<InstantReader>());
  DUV_Device::bypassOutput(true);
  std::string serial;
  for (auto _ : state) {
    const uint32_t r = device.getSerialNumber(&serial);
    (void)platform::drainMainQueue();
    if (r != 0 || serial != "SN000001") {
      state.SkipWithError(("unexpected answer " + std::to_string(r)).c_str());
      break;
    }
    benchmark::DoNotOptimize(serial);
  }
  DUV_Device::bypassOutput(false);
  DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace
