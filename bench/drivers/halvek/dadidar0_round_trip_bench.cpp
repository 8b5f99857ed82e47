// CPU cost of one DadiDar0 command round trip in the SDK: the check-card command prepared and sent (Bluetooth LE,
// no link, so the frame costs nothing on the wire), the reader's acknowledgement and its check-card result
// decoded, and the result callback delivered on the main queue. The channel runs no worker threads here, so every
// step runs on this thread's run loop and nothing waits for the scheduler.
#include <benchmark/benchmark.h>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/core/RunLoop.h"

namespace {

using drennik::ZazEvezov3_PPOldProtocl_MainController;

class Counter final : public drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate {
 public:
  void onDadiDar0ReturnCheckCardResult(unsigned, const std::optional<platform::Dictionary>&) override { ++results; }
  int results = 0;
};

void drain() {
  while (platform::RunLoop::main().runOnce(platform::now()) > 0) {
  }
}

void BM_DadiDar0CheckCardRoundTrip(benchmark::State& state) {
  drennik::CH3_GenericChannelController::tearDownForTesting();
  auto& c = ZazEvezov3_PPOldProtocl_MainController::sharedController();
  c.resetForTesting();
  Counter counter;
  c.setDelegate(&counter);
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("bench", 3);
  const platform::Dictionary ack{{"cCmdID", 0xF1}, {"cResendByte", 0}, {"commandPayload", platform::Bytes{0x7A, 0x00}}};
  const platform::Dictionary result{
      {"cCmdID", 0x7B}, {"cResendByte", 0}, {"commandPayload", platform::Bytes{0x01, 0x01, 0x06}}};
  for (auto _ : state) {
    c.checkCard();
    drain();
    c.DadiDar0DecodeCommandData(ack);
    c.DadiDar0DecodeCommandData(result);
    drain();
  }
  if (counter.results != static_cast<int>(state.iterations())) state.SkipWithError("a result went missing");
  c.setDelegate(static_cast<ZazEvezov3_PPOldProtocl_MainController::Delegate*>(nullptr));
  c.resetForTesting();
  platform::RunLoop::main().discardAll();
}

}  // namespace

BENCHMARK(BM_DadiDar0CheckCardRoundTrip)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
