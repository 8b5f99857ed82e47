// CPU cost of one reader command round trip through the HALVEK driver, on virtual time: the transaction adapter's
// device check, the SDK facade, the protocol controller, a zero-latency channel whose reader answers at once, the
// reply decoded on "sendAndDecodeThread", the generic callback dispatched on the main queue, and the adapter's
// contract event. The simulated scheduler runs one thread at a time, so process CPU time is the path's own cost
// plus the scheduler's hand-offs between threads (futex sleeps and wake-ups, kernel time); the "user_us" counter is
// the user-mode share alone, an upper bound of the SDK's own work. The handler delay passes on the virtual clock.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Console.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using R = halvek_sim::ZazEvezovReaderResponder;

std::chrono::microseconds userCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec);
}

class Counter final : public drennik::TransactionControlHALVEKDelegate {
 public:
  int deviceInfos = 0;
  void didWait(int64_t) override {}
  void didReceiveMessage(const std::string&) override {}
  void didReturnCardResult(int64_t, const std::optional<platform::Dictionary>&) override {}
  void didRequestFinalConfirm() override {}
  void didRequestOnlineProcess(const std::optional<std::string>&, const std::optional<platform::Dictionary>&) override {}
  void didReturnBatchData(const std::string&) override {}
  void didReturnTxnResult(int64_t) override {}
  void didReturnTxnError(int64_t, const std::string&) override {}
  void didReturnDeviceInfo(const std::optional<platform::Dictionary>&) override { ++deviceInfos; }
};

void BM_AdapterDeviceCheckRoundTrip(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  {
    platform::sim::Simulation sim(7);
    zaz_test::TestChannel channel(true);
    channel.replyDelay = std::chrono::milliseconds(0);
    channel.btv4Connected = true;
    const platform::Bytes reply =
        R::c11Frame(0, 0, 0, R::payload("0001", R::tlvHex("DF0D", "312E302E30")));  // firmware "1.0.0"
    channel.reader = [&](const platform::Bytes& frame) -> std::vector<platform::Bytes> {
      const auto request = R::parseFrame(frame);
      if (!request || request->isChannelAck || request->commandId != "8000") return {};
      return {reply};
    };
    zaz_test::Recorder unused;
    zaz_test::prepareController(&channel, &unused);
    drennik::HVDeviceController::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
    auto& adapter = drennik::TransactionControllerHALVEK::sharedInstance();
    auto counter = std::make_shared<Counter>();
    adapter.setDelegate(counter);

    const auto userBefore = userCpu();
    for (auto _ : state) {
      const int before = counter->deviceInfos;
      adapter.doVerifyDeviceStartProcess();
      if (!sim.runUntil([&] { return counter->deviceInfos > before; }, std::chrono::seconds(5))) {
        state.SkipWithError("no device information came back");
        break;
      }
    }
    state.counters["user_us"] = benchmark::Counter(static_cast<double>((userCpu() - userBefore).count()),
                                                   benchmark::Counter::kAvgIterations);
    adapter.setDelegate(nullptr);
    drennik::TransactionControllerHALVEK::resetForTesting();
    drennik::HVDeviceController::resetForTesting();
    auto& ctl = drennik::ZazEvezov3_MainController::sharedController();
    ctl.setDelegate(nullptr);
    ctl.cancelAllCallbackSelector();
    ctl.stopTimerInAllThread();
    drennik::ZazEvezov3_MainController::resetForTesting(&channel);
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_AdapterDeviceCheckRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
