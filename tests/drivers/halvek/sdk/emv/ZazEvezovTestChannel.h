#pragma once
// An in-process stand-in for the channel layer under the protocol controller: it frames what the controller sends
// (with the real frame builder), hands each frame to a reader function and delivers the reader's frames back the
// way the channel layer does. Threaded mode runs the two worker threads under a simulation; inline mode runs
// posted work at once and leaves replies to the test.
#include <functional>
#include <memory>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace zaz_test {

using drennik::ZazEvezov3_MainController;
using platform::Bytes;
using platform::Dictionary;

class TestChannel final : public drennik::ZazEvezov3_ChannelPort {
 public:
  explicit TestChannel(bool threaded) {
    if (threaded) {
      sendAndDecode_ = std::make_unique<platform::Thread>("sendAndDecodeThread");
      timer_ = std::make_unique<platform::Thread>("timerThread");
      sendAndDecode_->start();
      timer_->start();
    }
  }
  ~TestChannel() override {
    if (sendAndDecode_) sendAndDecode_->cancel();
    if (timer_) timer_->cancel();
  }

  // Frames the host put on the wire, with the time they went.
  struct Sent {
    Bytes frame;
    platform::TimePoint at;
  };
  std::vector<Sent> sent() const {
    std::lock_guard g(m_);
    return sent_;
  }
  std::vector<Bytes> initPayloads() const {
    std::lock_guard g(m_);
    return init_;
  }
  void clearSent() {
    std::lock_guard g(m_);
    sent_.clear();
  }

  // The reader: answers each host frame with frames of its own.
  std::function<std::vector<Bytes>(const Bytes& frame)> reader;
  // The reader's answer to the init command (its payload).
  std::function<std::vector<Bytes>(const Bytes& initData)> initReader;
  platform::Duration replyDelay = std::chrono::milliseconds(50);
  bool btv4Connected = false;
  bool btv2Connected = false;
  // Links the controller dropped: "BTv2", "BTv4".
  std::vector<std::string> disconnects;

  // Delivers a reader frame to the controller as the channel layer would.
  void deliver(const Bytes& frame) {
    ZazEvezov3_MainController::sharedController().onDataReceived(halvek_sim::ZazEvezovReaderResponder::channelDict(frame));
  }

  void addToThread(const std::string& threadName, std::function<void()> work) override {
    if (!sendAndDecode_) {
      work();
      return;
    }
    (threadName == "timerThread" ? timer_ : sendAndDecode_)->runLoop().post(std::move(work));
  }
  // The fake's threads live as long as the fake: the handles need not keep them.
  std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop() override { return unowned(sendAndDecode_); }
  std::shared_ptr<platform::RunLoop> timerRunLoop() override { return unowned(timer_); }
  static std::shared_ptr<platform::RunLoop> unowned(const std::unique_ptr<platform::Thread>& thread) {
    if (!thread) return nullptr;
    return std::shared_ptr<platform::RunLoop>(std::shared_ptr<platform::RunLoop>(), &thread->runLoop());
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
  void sendBTv2Data(const Dictionary& dict) override { put(dict); }
  void sendBTv2Data_OldCmdFormat(const Dictionary&) override {}
  void sendBTv4Data(const Dictionary& dict) override { put(dict); }
  void sendBTv4Data(uint8_t, bool, const Bytes& dataOut, int, bool, const Dictionary*) override {
    {
      std::lock_guard g(m_);
      init_.push_back(dataOut);
    }
    if (initReader) schedule(initReader(dataOut));
  }
  void sendUsbData(const Dictionary& dict) override { put(dict); }
  void GenerateAudioCommand(const Dictionary& dict) override { put(dict); }
  void GenerateCommand(uint8_t, bool, const Bytes& dataOut) override {
    {
      std::lock_guard g(m_);
      init_.push_back(dataOut);
    }
    if (initReader) schedule(initReader(dataOut));
  }
  void GenerateTone_Frequency(double, double, double, double) override {}
  bool isConnectedBTv2Device() override { return btv2Connected; }
  bool isConnectedBTv4Device() override { return btv4Connected; }
  double getSignalPlayingTime() override { return 0; }
  double receivedFrequency() override { return 0; }
  void setOutputFrequency(int) override {}
  bool CH3_startAudio() override { return true; }
  void CH3_stopAudio() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  void clearFoundPeripherals() override {}
  void stopScanBTv2() override {}
  void disconnectBTv2Device() override {
    disconnects.push_back("BTv2");
    btv2Connected = false;
  }
  void disconnectBTv4Device() override {
    disconnects.push_back("BTv4");
    btv4Connected = false;
  }

 private:
  // The reader is handed the frame as it reads it off any link: a jack frame's preamble and volume byte are the
  // modem's, not the command's.
  void put(const Dictionary& dict) {
    const Bytes frame = builder_.getWholeCommandData_C11(dict);
    {
      std::lock_guard g(m_);
      sent_.push_back({frame, platform::now()});
    }
    if (!reader) return;
    if (platform::boolFor(dict, "isAudioCommand").value_or(false)) {
      Dictionary heard = dict;
      heard["isAudioCommand"] = false;
      schedule(reader(builder_.getWholeCommandData_C11(heard)));
      return;
    }
    schedule(reader(frame));
  }
  void schedule(const std::vector<Bytes>& frames) {
    if (!sendAndDecode_) return;
    platform::Duration delay = replyDelay;
    for (const Bytes& f : frames) {
      sendAndDecode_->runLoop().postAfter(delay, [this, f] { deliver(f); });
      delay += std::chrono::milliseconds(10);
    }
  }

  mutable platform::Mutex m_;
  std::vector<Sent> sent_;
  std::vector<Bytes> init_;
  drennik::CH3_CommandFormatBuilder builder_;
  std::unique_ptr<platform::Thread> sendAndDecode_;
  std::unique_ptr<platform::Thread> timer_;
};

// Collects the generic callbacks.
class Recorder final : public drennik::ZazEvezov3_MainControllerDelegate {
 public:
  void onZazEvezovGenericCallback(const Dictionary& wrapper) override {
    std::lock_guard g(m_);
    events_.push_back(wrapper);
  }
  std::vector<Dictionary> events() const {
    std::lock_guard g(m_);
    return events_;
  }
  std::vector<Dictionary> named(const std::string& selector) const {
    std::vector<Dictionary> out;
    for (const auto& e : events()) {
      if (platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("") == selector) out.push_back(e);
    }
    return out;
  }
  // "type: message" of every error.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : named("PS_onError:")) {
      out.push_back(std::to_string(platform::integerFor(e, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)) + ": " +
                    platform::stringFor(e, "kZazEvezov3_Wrapper_StringData1").value_or(""));
    }
    return out;
  }
  void clear() {
    std::lock_guard g(m_);
    events_.clear();
  }

 private:
  mutable platform::Mutex m_;
  std::vector<Dictionary> events_;
};

// Fresh controller over `port`, on Bluetooth LE, with a known product, idle.
inline void prepareController(drennik::ZazEvezov3_ChannelPort* port, Recorder* recorder) {
  ZazEvezov3_MainController::setOwnerChecksEnabled(true);
  ZazEvezov3_MainController::resetForTesting(port);
  auto& c = ZazEvezov3_MainController::sharedController();
  c.setDelegate(recorder);
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 3);
  drennik::ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
      "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
  c.updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
}

// The TLV data of the host command inside a frame.
inline std::optional<halvek_sim::ZazEvezovRequest> request(const Bytes& frame) {
  return halvek_sim::ZazEvezovReaderResponder::parseFrame(frame);
}

}  // namespace zaz_test
