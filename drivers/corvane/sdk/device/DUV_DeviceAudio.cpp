// Readers on the headphone jack through RezIdo: the hooks RezIdo reports through, the connect, cancel and volume
// operations, and bypass mode, where the application carries the frames itself.
#include <array>
#include <chrono>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kAudioConnected = 5;
constexpr int64_t kAudioDisconnected = 7;
constexpr int64_t kAudioFailed = 1;
constexpr int32_t kEncryptionProbeKey = 34;
constexpr auto kAfterProbe = 500ms;
constexpr auto kVuzOduWait = 2s;
constexpr auto kWaitSlice = 100ms;
constexpr const char* kConnectionFailed = "CONNECTION FAILED";
constexpr const char* kCardInserted = "RezIdo_ICC_Card_Inserted";
constexpr const char* kCardRemoved = "RezIdo_ICC_Card_Removed";

// RezIdo's status 0...10 as a return code.
constexpr std::array<uint32_t, 11> kAudioStatusCodes{kRcSuccess,    kRcFailed,       kRcNotAttached, kRcBusySwipe,
                                                     kRcMonoAudio,  kRcConnected,    kRcLowVolume,   kRcDisconnected,
                                                     kRcInvalidParameter, kRcCanceled, kRcTimedOut};


// RezIdo holds its delegate weakly; this object forwards to the one reader object.
class RezIdoHooks final : public RezIdo_Delegate {
 public:
  explicit RezIdoHooks(DUV_Device& device) : device_(device) {}
  void RezIdo_EventFunctionAttachment() override { device_.RezIdo_EventFunctionAttachment(); }
  void RezIdo_EventFunctionDetachment() override { device_.RezIdo_EventFunctionDetachment(); }
  void RezIdo_EventFunctionConnect(int64_t status) override { device_.RezIdo_EventFunctionConnect(status); }
  void RezIdo_EventFunctionMessage(const std::string& text) override { device_.RezIdo_EventFunctionMessage(text); }
  void RezIdo_EventFunctionICC(uint8_t status) override { device_.RezIdo_EventFunctionICC(status); }
  void RezIdo_ReceivedData(const platform::Bytes& frame) override { device_.RezIdo_ReceivedData(frame); }

 private:
  DUV_Device& device_;
};

}  // namespace

uint32_t duv::audioStatusToReturnCode(int64_t status) {
  if (status < 0 || status >= static_cast<int64_t>(kAudioStatusCodes.size())) return kRcSuccess;
  return kAudioStatusCodes[static_cast<size_t>(status)];
}

std::shared_ptr<RezIdo_Delegate> makeRezIdoHooks(DUV_Device& device) { return std::make_shared<RezIdoHooks>(device); }

void DUV_Device::RezIdo_EventFunctionAttachment() {
  if (isConnected(0) || isConnected(7)) return;
  reportToDelegate([](DUV_Device_Delegate& d) { d.plugStatusChange(true); });
  (void)getSerialNumber(nullptr);
}

void DUV_Device::RezIdo_EventFunctionDetachment() {
  jackLinkGone();
  reportToDelegate([](DUV_Device_Delegate& d) { d.plugStatusChange(false); });
}

void DUV_Device::RezIdo_EventFunctionConnect(int64_t event) {
  // A new link, or none, starts with no event under way; cleared before the delegate hears of it, since the
  // delegate may start a transaction from inside its notice.
  eventType_ = kEventNone;
  // A jack link made anew or ended: the reader answers nothing sent before.
  forgetOwedAnswers();
  if (event == kAudioConnected) {
    deviceState().connected = true;
    linkInUse_ = Link::jack;
    if (auto d = delegate()) {
      RezIdo::usePreamble(false);
      if (getCurrentDevice() == 3) {
        // Whether the reader encrypts shows in whether it answers the key-serial-number read of key 34.
        RezIdo::usePreamble(true);
        setEncryptedRezIdo(false);
        Bytes ksn;
        if (getKSN(kEncryptionProbeKey, &ksn) == kRcSuccess) setEncryptedRezIdo(true);
        RezIdo::sharedController().clearTask();
        platform::sleepFor(kAfterProbe);
      }
      d->deviceConnected();
    }
  } else if (event == kAudioDisconnected) {
    jackLinkGone();
  } else if (event == kAudioFailed) {
    // A jack connect that failed is no news of a Bluetooth LE connection standing.
    if (linkInUse_ == Link::ble) return;
    reportToDelegate([](DUV_Device_Delegate& d) { d.deviceDisconnected(); });
    onMain([this] { sendMessage(kConnectionFailed); });
  }
}

void DUV_Device::RezIdo_EventFunctionMessage(const std::string& text) {
  onMain([this, text] { sendMessage(text); });
}

void DUV_Device::RezIdo_EventFunctionICC(uint8_t status) {
  if (auto d = delegate()) d->RezIdo_EventFunctionICC(status);
  if (auto d = delegate2()) d->RezIdo_EventFunctionICC(status);
  if (status == 0x00 || status == 0x10) platform::NotificationCenter::defaultCenter().post(kCardRemoved);
  if (status == 0x01 || status == 0x11) platform::NotificationCenter::defaultCenter().post(kCardInserted);
}

void DUV_Device::RezIdo_ReceivedData(const Bytes& frame) {
  if (waitingForVuzOduResponse_) {
    {
      platform::MutexLock lock(audioMutex_);
      vuzOduResponseData_ = frame;
    }
    waitingForVuzOduResponse_ = false;
    return;
  }
  processReceivedData(frame, true);
}

uint32_t DUV_Device::connectToAudioReader() {
  if (!isAudioConnectType(getCurrentDevice())) return kRcNotAvailable;
  RezIdo& reader = RezIdo::sharedController();
  const int64_t status = reader.cmut_StartConnect_Task();
  reader.setDelegate({});
  reader.setDelegate(rezidoHooks_);
  return audioStatusToReturnCode(status);
}

uint32_t DUV_Device::cancelConnectToAudioReader() {
  if (!isAudioOperationsType(getCurrentDevice())) return kRcNotAvailable;
  const uint32_t rc = audioStatusToReturnCode(RezIdo::sharedController().cmut_CancelConnect_Task());
  // The jack's connection ends now, inside the call, not when RezIdo's posted event comes: a connect on another
  // link asked right after must find it through.
  jackLinkGone();
  return rc;
}

void DUV_Device::jackLinkGone() {
  Link expected = Link::jack;
  if (!linkInUse_.compare_exchange_strong(expected, Link::none)) return;
  disconnect();
}

uint32_t DUV_Device::setAudioVolume(float volume) {
  if (!isAudioOperationsType(getCurrentDevice())) return kRcNotAvailable;
  return static_cast<uint32_t>(RezIdo::sharedController().cmut_setVolume(volume));
}

bool DUV_Device::isAudioReaderConnected() const {
  return isAudioOperationsType(getCurrentDevice()) && RezIdo::sharedController().cmut_isReaderConnected();
}

std::optional<platform::Bytes> DUV_Device::getVuzOduResponse() {
  platform::RunLoop& loop = platform::RunLoop::current();
  inTimer_ = true;
  cmdTimedOut_ = false;
  auto timer = platform::Timer::scheduled(kVuzOduWait, false, [this](platform::Timer&) { commandTimeout(); }, loop);
  while (waitingForVuzOduResponse_ && !cmdTimedOut_) (void)loop.runOnce(platform::now() + kWaitSlice);
  if (!cmdTimedOut_) timer->invalidate();
  platform::MutexLock lock(audioMutex_);
  return cmdTimedOut_ ? std::nullopt : vuzOduResponseData_;
}

platform::Dictionary DUV_Device::getEncryptedRezIdoTags() const {
  platform::MutexLock lock(audioMutex_);
  return encryptedTags_;
}

platform::Dictionary DUV_Device::getMaskedRezIdoTags() const {
  platform::MutexLock lock(audioMutex_);
  return maskedTags_;
}

void DUV_Device::processBypassResponse(const Bytes& data) {
  if (deviceState().bypassOutput) processReceivedData(data);
}

}  // namespace morvask
