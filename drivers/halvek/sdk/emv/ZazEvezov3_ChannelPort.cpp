/*
 * Forwards the channel interface to the process-wide controller, so callers that hold only a
 * ZazEvezov3_ChannelPort reach the real audio, Bluetooth and USB links. Every override makes one
 * controller call and hands back its result, with no lock, check or cached state here, so thread
 * rules and error handling are the controller's. Most keep the controller's method name; the two
 * disconnect...Device methods map to differently named ones, and the two connect methods wrap
 * their argument in std::any first.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"

namespace drennik {

namespace {
// Asked for again on every forwarded call, so no reference to the controller is kept between
// calls.
CH3_GenericChannelController& ch() { return CH3_GenericChannelController::sharedController(); }
}  // namespace

ZazEvezov3_SharedChannelPort& ZazEvezov3_SharedChannelPort::instance() {
  // Built on first use, which C++ makes thread-safe, and deliberately never deleted: no destructor
  // runs at exit, so a late call from another static's destructor or a running thread still finds
  // the port.
  static ZazEvezov3_SharedChannelPort* port = new ZazEvezov3_SharedChannelPort();
  return *port;
}

void ZazEvezov3_SharedChannelPort::addToThread(const std::string& threadName, std::function<void()> work) {
  // The closure is moved on, not copied, so whatever it captured goes along with it.
  ch().addToThread(threadName, std::move(work));
}
std::shared_ptr<platform::RunLoop> ZazEvezov3_SharedChannelPort::sendAndDecodeRunLoop() {
  // Null while the thread is not running, so test the result and hold it in a local for as long as
  // the loop is used.
  return ch().sendAndDecodeRunLoop();
}
std::shared_ptr<platform::RunLoop> ZazEvezov3_SharedChannelPort::timerRunLoop() { return ch().timerRunLoop(); }
void ZazEvezov3_SharedChannelPort::setDelegate(CH3_GenericChannelControllerDelegate* delegate) {
  // Here as in the three setters below, the raw pointer goes through as given, null included; the
  // port takes no ownership.
  ch().setDelegate(delegate);
}
void ZazEvezov3_SharedChannelPort::setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d) {
  ch().setBTv2ScanAndConnectionDelegate(d);
}
void ZazEvezov3_SharedChannelPort::setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d) {
  ch().setBTv4ScanAndConnectionDelegate(d);
}
void ZazEvezov3_SharedChannelPort::setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d) {
  ch().setUsbScanAndConnectionDelegate(d);
}
void ZazEvezov3_SharedChannelPort::setHVProjectCode(int code, const platform::Dictionary* optionDict) {
  ch().setHVProjectCode(code, optionDict);
}
void ZazEvezov3_SharedChannelPort::setCmdSetDictForValidation(const platform::Dictionary& dict) {
  ch().setCmdSetDictForValidation(dict);
}
void ZazEvezov3_SharedChannelPort::setDetectDeviceChange(bool detect) { ch().setDetectDeviceChange(detect); }
bool ZazEvezov3_SharedChannelPort::isReleasedAudioResource() { return ch().isReleasedAudioResource(); }
// Acts on the controller alone: the port object stays, and its next call asks for
// sharedController() again.
void ZazEvezov3_SharedChannelPort::releaseSharedController() { ch().releaseSharedController(); }
platform::Dictionary ZazEvezov3_SharedChannelPort::getChannelData_C11(const platform::Dictionary& outCmd) {
  return ch().getChannelData_C11(outCmd);
}
// The port does not choose between this and the old command format; the caller must pick the
// matching method.
void ZazEvezov3_SharedChannelPort::sendBTv2Data(const platform::Dictionary& dict) { ch().sendBTv2Data(dict); }
void ZazEvezov3_SharedChannelPort::sendBTv2Data_OldCmdFormat(const platform::Dictionary& dict) {
  ch().sendBTv2Data_OldCmdFormat(dict);
}
void ZazEvezov3_SharedChannelPort::sendBTv4Data(const platform::Dictionary& dict) { ch().sendBTv4Data(dict); }
// Overload with the command spelled out instead of packed in a dictionary; commandDataDict is a
// pointer and may be passed as null.
void ZazEvezov3_SharedChannelPort::sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut,
                                                int commandFormat, bool isWithResponse,
                                                const platform::Dictionary* commandDataDict) {
  ch().sendBTv4Data(cCmdID, isResend, dataOut, commandFormat, isWithResponse, commandDataDict);
}
void ZazEvezov3_SharedChannelPort::sendUsbData(const platform::Dictionary& dict) { ch().sendUsbData(dict); }
void ZazEvezov3_SharedChannelPort::GenerateAudioCommand(const platform::Dictionary& dict) {
  ch().GenerateAudioCommand(dict);
}
void ZazEvezov3_SharedChannelPort::GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut) {
  ch().GenerateCommand(cCmdID, isResend, dataOut);
}
void ZazEvezov3_SharedChannelPort::GenerateTone_Frequency(double f1, double t1, double f2, double t2) {
  // Order is frequency, time, frequency, time. All four are doubles, so a mix-up would still
  // compile.
  ch().GenerateTone_Frequency(f1, t1, f2, t2);
}
bool ZazEvezov3_SharedChannelPort::isConnectedBTv2Device() { return ch().isConnectedBTv2Device(); }
bool ZazEvezov3_SharedChannelPort::isConnectedBTv4Device() { return ch().isConnectedBTv4Device(); }
double ZazEvezov3_SharedChannelPort::getSignalPlayingTime() { return ch().getSignalPlayingTime(); }
double ZazEvezov3_SharedChannelPort::receivedFrequency() { return ch().receivedFrequency(); }
void ZazEvezov3_SharedChannelPort::setOutputFrequency(int frequency) { ch().setOutputFrequency(frequency); }
bool ZazEvezov3_SharedChannelPort::CH3_startAudio() { return ch().CH3_startAudio(); }
void ZazEvezov3_SharedChannelPort::CH3_stopAudio() { ch().CH3_stopAudio(); }
void ZazEvezov3_SharedChannelPort::forceResetIsStartedAudioPlayerAndRecorder() {
  ch().forceResetIsStartedAudioPlayerAndRecorder();
}

void ZazEvezov3_SharedChannelPort::clearFoundPeripherals() { ch().clearFoundPeripherals(); }
void ZazEvezov3_SharedChannelPort::stopScanBTv2() { ch().stopScanBTv2(); }

// Same controller call as closeBTv2SessionAndReset below. The base version has an empty body, so
// without this override a disconnect would silently do nothing.
void ZazEvezov3_SharedChannelPort::disconnectBTv2Device() { ch().closeBTv2SessionAndReset(); }
// Likewise the same call as disconnectBT4_CH, over an empty base version.
void ZazEvezov3_SharedChannelPort::disconnectBTv4Device() { ch().disconnectBT4_CH(); }

bool ZazEvezov3_SharedChannelPort::isAllowMicrophoneUsage() { return ch().isAllowMicrophoneUsage(); }
bool ZazEvezov3_SharedChannelPort::isDevicePresent() { return ch().isDevicePresent(); }
void ZazEvezov3_SharedChannelPort::enableRestoreVolumeInBackground(bool enable) {
  ch().enableRestoreVolumeInBackground(enable);
}
std::string ZazEvezov3_SharedChannelPort::getDebugHexString_ReceivedByte() {
  return ch().getDebugHexString_ReceivedByte();
}
bool ZazEvezov3_SharedChannelPort::isConnectedBTv2DeviceWithProtocolOfHALVEK() {
  return ch().isConnectedBTv2DeviceWithProtocolOfHALVEK();
}
ZazEvezov3_ChannelPort::AccessoryPtr ZazEvezov3_SharedChannelPort::getConnectedEAAccessory() {
  return ch().getConnectedEAAccessory();
}
void ZazEvezov3_SharedChannelPort::scanBTv2Device(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& protocols, int pollingTimeout) {
  ch().scanBTv2Device(names, protocols, pollingTimeout);
}
// The std::any holds an AccessoryPtr, and std::any_cast must name exactly that type to get it
// back. A null accessory still yields a non-empty std::any, so has_value() does not reveal it.
void ZazEvezov3_SharedChannelPort::connectBTv2(const AccessoryPtr& accessory) { ch().connectBTv2(std::any(accessory)); }
void ZazEvezov3_SharedChannelPort::closeBTv2SessionAndReset() { ch().closeBTv2SessionAndReset(); }
// The base helpers isBTv4Unsupported and isCBCentralManagerStatePoweredOff call this virtual, so
// they follow the real state: 2 makes only the first true, 4 only the second. Without the override
// they would see the default 5, and both would be false.
int ZazEvezov3_SharedChannelPort::getCBCentralManagerState() { return ch().getCBCentralManagerState(); }
bool ZazEvezov3_SharedChannelPort::isConnectingPeripheral() { return ch().isConnectingPeripheral(); }
ZazEvezov3_ChannelPort::PeripheralPtr ZazEvezov3_SharedChannelPort::getConnectedPeripheral() {
  return ch().getConnectedPeripheral();
}
void ZazEvezov3_SharedChannelPort::scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                                                   float refreshInterval) {
  // scanTimeout and minRSSI are neighbouring ints; keep their order, as the compiler cannot catch
  // a swap.
  ch().scanBTv4Devices(names, scanTimeout, minRSSI, refreshInterval);
}
void ZazEvezov3_SharedChannelPort::stopScanBTv4() { ch().stopScanBTv4(); }
std::optional<std::vector<ZazEvezov3_ChannelPort::PeripheralPtr>> ZazEvezov3_SharedChannelPort::retrievePeripheralsWithUUID(
    const std::string& uuid) {
  // The optional is passed on whole, so callers can still tell an empty list from std::nullopt.
  return ch().retrievePeripheralsWithUUID(uuid);
}
void ZazEvezov3_SharedChannelPort::connectBTv4(const PeripheralPtr& peripheral, int connectTimeout,
                                               int characteristicNotFoundTimeout) {
  // Wrapped like the accessory above, but holding a PeripheralPtr. The connect time-out comes
  // before the characteristic one, both plain ints.
  ch().connectBTv4(std::any(peripheral), connectTimeout, characteristicNotFoundTimeout);
}
void ZazEvezov3_SharedChannelPort::disconnectBT4_CH() { ch().disconnectBT4_CH(); }
std::string ZazEvezov3_SharedChannelPort::convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) {
  return ch().convertPeripheralUUIDToNSString(peripheral);
}
// The base answers false to both USB queries, so these overrides are what make a USB link visible
// through the port.
bool ZazEvezov3_SharedChannelPort::isConnectedUsbDevice() { return ch().isConnectedUsbDevice(); }
bool ZazEvezov3_SharedChannelPort::isConnectedUsbDevice_PP1() { return ch().isConnectedUsbDevice_PP1(); }

}  // namespace drennik
