// CPU cost of one reader command round trip through the EMV controller: the application's command, the frame
// handed to a zero-latency channel, the reader's reply decoded on "sendAndDecodeThread", and the generic callback.
// Real threads and the steady clock; the reader answers inside the send call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/core/ConditionLock.h"
#include "platform/core/Thread.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using drennik::ZazEvezov3_MainController;
using platform::Bytes;
using platform::Dictionary;
using R = halvek_sim::ZazEvezovReaderResponder;

// A channel whose reader answers every command at once, on the worker thread, as the channel layer delivers.
class InstantChannel final : public drennik::ZazEvezov3_ChannelPort {
 public:
  InstantChannel() {
    worker_.start();
    timer_.start();
  }
  ~InstantChannel() override {
    worker_.cancel();
    timer_.cancel();
  }
  void addToThread(const std::string& name, std::function<void()> work) override {
    (name == "timerThread" ? timer_ : worker_).runLoop().post(std::move(work));
  }
  // The threads outlive every use of their loops here: the handles share nothing.
  std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop() override { return unowned(worker_); }
  std::shared_ptr<platform::RunLoop> timerRunLoop() override { return unowned(timer_); }
  static std::shared_ptr<platform::RunLoop> unowned(platform::Thread& thread) {
    return {std::shared_ptr<void>(), &thread.runLoop()};
  }
  void setDelegate(drennik::CH3_GenericChannelControllerDelegate*) override {}
  void setBTv2ScanAndConnectionDelegate(drennik::CH3_BTv2ScanAndConnectionDelegate*) override {}
  void setBTv4ScanAndConnectionDelegate(drennik::CH3_BTv4ScanAndConnectionDelegate*) override {}
  void setUsbScanAndConnectionDelegate(drennik::CH3_UsbScanAndConnectionDelegate*) override {}
  void setHVProjectCode(int, const Dictionary*) override {}
  void setCmdSetDictForValidation(const Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool isReleasedAudioResource() override { return false; }
  void releaseSharedController() override {}
  Dictionary getChannelData_C11(const Dictionary& outCmd) override { return builder_.getChannelData_C11(outCmd); }
  void sendBTv2Data(const Dictionary&) override {}
  void sendBTv2Data_OldCmdFormat(const Dictionary&) override {}
  void sendBTv4Data(const Dictionary& dict) override {
    // Acknowledgements the host sends carry no command: the reader says nothing to them.
    if (platform::integerFor(dict, "intChannelStatus").value_or(0) != 0) return;
    const Bytes frame = builder_.getWholeCommandData_C11(dict);
    const auto req = R::parseFrame(frame);
    if (!req || req->isChannelAck) return;
    worker_.runLoop().post([this] { ZazEvezov3_MainController::sharedController().onDataReceived(R::channelDict(reply_)); });
  }
  void sendBTv4Data(uint8_t, bool, const Bytes&, int, bool, const Dictionary*) override {}
  void sendUsbData(const Dictionary&) override {}
  void GenerateAudioCommand(const Dictionary&) override {}
  void GenerateCommand(uint8_t, bool, const Bytes&) override {}
  void GenerateTone_Frequency(double, double, double, double) override {}
  bool isConnectedBTv2Device() override { return false; }
  bool isConnectedBTv4Device() override { return true; }
  double getSignalPlayingTime() override { return 0; }
  double receivedFrequency() override { return 0; }
  void setOutputFrequency(int) override {}
  bool CH3_startAudio() override { return true; }
  void CH3_stopAudio() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  void clearFoundPeripherals() override {}
  void stopScanBTv2() override {}

 private:
  drennik::CH3_CommandFormatBuilder builder_;
  const Bytes reply_ = R::c11Frame(0, 0, 0, R::payload("022B", R::tlvHex("DE", "00")));
  platform::Thread worker_{"sendAndDecodeThread"};
  platform::Thread timer_{"timerThread"};
};

class Counter final : public drennik::ZazEvezov3_MainControllerDelegate {
 public:
  void onZazEvezovGenericCallback(const Dictionary&) override {
    done.lock();
    done.unlockWithCondition(1);
  }
  platform::ConditionLock done{0};
};

void BM_EmvCommandRoundTrip(benchmark::State& state) {
  InstantChannel channel;
  Counter counter;
  ZazEvezov3_MainController::resetForTesting(&channel);
  auto& c = ZazEvezov3_MainController::sharedController();
  c.setDelegate(&counter);
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("bench", 3);
  drennik::ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
      "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
  c.updateControllerState("bench", ZazEvezov3_MainController::kState_Idle);
  // The final-confirmation reply, raised at once (its own row schedules it after the usual handler delay).
  c.registerReplyDecoder(94, [](ZazEvezov3_MainController& ctl, int, const Dictionary&, Dictionary& wrapper) {
    wrapper["kZazEvezov3_Wrapper_BoolStatus1"] = true;
    ctl.scheduleHandler("PS_onReturnFinalConfirmResult:", std::move(wrapper), 0);
  });
  for (auto _ : state) {
    c.sendFinalConfirmResult(true);
    counter.done.lockWhenCondition(1);
    counter.done.unlockWithCondition(0);
  }
  c.setDelegate(nullptr);
  ZazEvezov3_MainController::resetForTesting(&channel);
  ZazEvezov3_MainController::resetForTesting(nullptr);
}
BENCHMARK(BM_EmvCommandRoundTrip)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
