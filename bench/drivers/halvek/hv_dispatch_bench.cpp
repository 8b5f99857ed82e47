// CPU cost of the facade's dispatcher: one generic callback wrapper through the table to a delegate call on the
// main queue, against the floor it stands on, one closure posted to the main queue and run.
#include <benchmark/benchmark.h>

#include <memory>

#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/core/DispatchQueue.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using drennik::HVDelegateMethod;
using drennik::HVDeviceController;
using platform::Dictionary;

// Times callbacks handed straight to the shared facade and, for comparison, a bare post to the
// main queue. Setup prepares the controller with a test channel and recorder, then installs a
// delegate that counts its calls. The dispatch function feeds one prebuilt wrapper to the facade
// per iteration and drains the main queue, so the delegate's work falls inside the timed loop.
// Afterwards the count must equal the iterations.
class CountingDelegate final : public drennik::HVDeviceControllerDelegate {
 public:
  bool implements(HVDelegateMethod m) const override {
    return m == HVDelegateMethod::onRequestDisplayText || m == HVDelegateMethod::onReturnCheckCardResult;
  }
  void onRequestDisplayText(drennik::HVDeviceDisplayText) override { ++calls; }
  void onReturnCheckCardResult(drennik::HVDeviceCheckCardResult, const Dictionary&) override { ++calls; }
  int calls = 0;
};

// Members are initialised before the constructor body runs, so the channel, recorder and delegate
// exist when they are handed over.
struct Setup {
  Setup() {
    zaz_test::prepareController(&channel, &recorder);
    HVDeviceController::sharedController().setDelegate(delegate);
  }
  zaz_test::TestChannel channel{false};
  zaz_test::Recorder recorder;
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
};

void BM_MainQueuePost(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    platform::mainQueue().async([&counter] { ++counter; });
    // Draining in each iteration runs the closure while counter is still in scope and keeps the
    // queue from growing.
    platform::drainMainQueue();
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_MainQueuePost);

void dispatch(benchmark::State& state, const Dictionary& wrapper) {
  Setup setup;
  auto& facade = HVDeviceController::sharedController();
  for (auto _ : state) {
    facade.onZazEvezovGenericCallback(wrapper);
    platform::drainMainQueue();
  }
  // Setup is new for each run, so calls starts at 0; a dropped or a doubled callback makes the
  // totals differ and marks the run as failed.
  if (setup.delegate->calls != static_cast<int>(state.iterations())) state.SkipWithError("a call was lost");
}

void BM_DispatchedCallback_DisplayText(benchmark::State& state) {
  dispatch(state, {{"kZazEvezov3_Wrapper_CallbackName", "PS_onRequestDisplayText:"},
                   {"kZazEvezov3_Wrapper_EnumValue1", 151}});
}
BENCHMARK(BM_DispatchedCallback_DisplayText);

void BM_DispatchedCallback_CheckCardResult(benchmark::State& state) {
  dispatch(state, {{"kZazEvezov3_Wrapper_CallbackName", "PS_onReturnCheckCardResult:"},
                   {"kZazEvezov3_Wrapper_EnumValue1", 168},
                   {"kZazEvezov3_Wrapper_DictData",
                    Dictionary{{"maskedPAN", "476173XXXXXX0119"}, {"ksn", "FFFF9876543210E00001"},
                               {"encTrack2", "0123456789ABCDEF0123456789ABCDEF"}, {"serviceCode", "201"}}}});
}
BENCHMARK(BM_DispatchedCallback_CheckCardResult);

}  // namespace
