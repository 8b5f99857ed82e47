/*
 * Passes the port's calls straight through to the SDK's facade singleton and hands its results
 * back unchanged. The forwarding class is local to this code and is seen outside only as the
 * abstract port that sharedFacade returns, so a caller can be given another implementation without
 * noticing.
 */
#include "drivers/halvek/adapter/HVDeviceControllerPort.h"

#include "drivers/halvek/sdk/facade/HVDeviceController.h"

namespace drennik {

// Defined out of line so the interface has a non-inline virtual function, which on common ABIs
// keeps its vtable here.
HVDeviceControllerPort::~HVDeviceControllerPort() = default;

namespace {

class FacadePort final : public HVDeviceControllerPort {
 public:
  void setDelegate(const std::shared_ptr<HVDeviceControllerDelegate>& delegate) override { hv().setDelegate(delegate); }
  void setDebugLogEnabled(bool enabled) override { hv().setDebugLogEnabled(enabled); }
  void setDetectAudioDevicePlugged(bool detect) override { hv().setDetectAudioDevicePlugged(detect); }
  bool startAudio() override { return hv().startAudio(); }
  void stopAudio() override { hv().stopAudio(); }
  void startBTScan(const std::vector<std::string>& deviceNames, int scanTimeout) override {
    hv().startBTScan(deviceNames, scanTimeout);
  }
  void stopBTScan() override { hv().stopBTScan(); }
  void connectBT(const platform::Value& device) override { hv().connectBT(device); }
  void disconnectBT() override { hv().disconnectBT(); }
  HVDeviceConnectionMode getConnectionMode() override { return hv().getConnectionMode(); }
  void getDeviceInfo() override { hv().getDeviceInfo(); }
  void startEmvWithData(const platform::Dictionary& data) override { hv().startEmvWithData(data); }
  void cancelCheckCard() override { hv().cancelCheckCard(); }
  void startPinEntry(const platform::Dictionary& data) override { hv().startPinEntry(data); }
  void sendFinalConfirmResult(bool isConfirmed) override { hv().sendFinalConfirmResult(isConfirmed); }
  void sendOnlineProcessResult(const std::optional<std::string>& tlv) override { hv().sendOnlineProcessResult(tlv); }
  std::optional<std::string> encodeTlv(const platform::Dictionary& tagsAndValues) override {
    return hv().encodeTlv(tagsAndValues);
  }
  std::optional<platform::Dictionary> decodeTlv(const std::string& tlv) override { return hv().decodeTlv(tlv); }

 private:
  // Looked up on every call instead of stored, so the port holds no state and creating it does not
  // touch the SDK singleton.
  static HVDeviceController& hv() { return HVDeviceController::sharedController(); }
};

}  // namespace

HVDeviceControllerPort& HVDeviceControllerPort::sharedFacade() {
  // Built on the first call, once even if threads race; callers share it and do not own it.
  static FacadePort port;
  return port;
}

}  // namespace drennik
