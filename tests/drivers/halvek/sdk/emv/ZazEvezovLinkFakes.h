/*
 * Lets a test drive link control without hardware: the test sets the public flags, the controller
 * reads them through the port, and its requests are appended to lists the test then inspects.
 * Closing or disconnecting a link clears its connected flag, but a connect request leaves the flag
 * alone, so the test sets it when the link should count as up. The delegate setters drop their
 * argument, so scan results and connection events don't come from the channel. BTRecorder sits on
 * the other side and collects what reaches the two delegates.
 */
#pragma once
// A channel with scriptable links (Bluetooth classic, Bluetooth LE, audio) that records the link operations asked of
// it, a bare peripheral, and recorders for the Bluetooth controller's delegate and the mode errors. Work the
// controller posts to the channel's threads runs at once on the caller.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "platform/ble/Gatt.h"

namespace zaz_test {

// Serves as something to pass around by pointer, not as a working device. Instances share one
// identifier and name, so two of them differ by address alone. The state stays Disconnected
// whatever the channel's bt4Connected says.
class FakePeripheral final : public platform::ble::Peripheral {
 public:
  platform::ble::UUID identifier() const override { return platform::ble::UUID::from16(0x1234); }
  std::optional<std::string> name() const override { return "HALVEK-Reader"; }
  platform::ble::PeripheralState state() const override { return platform::ble::PeripheralState::Disconnected; }
  void setDelegate(platform::ble::PeripheralDelegate*) override {}
  platform::ble::PeripheralDelegate* delegate() const override { return nullptr; }
  std::vector<std::shared_ptr<platform::ble::Service>> services() const override { return {}; }
  std::optional<int> rssi() const override { return std::nullopt; }
  // Returns an empty MaybeError at once, but stores no service and tells no delegate, so code that
  // waits for a discovery callback gets none from here.
  platform::ble::MaybeError discoverServices(const std::optional<std::vector<platform::ble::UUID>>&) override {
    return std::nullopt;
  }
  platform::ble::MaybeError discoverCharacteristics(const std::optional<std::vector<platform::ble::UUID>>&,
                                                    const std::shared_ptr<platform::ble::Service>&) override {
    return std::nullopt;
  }
  platform::ble::MaybeError setNotifyValue(bool, const std::shared_ptr<platform::ble::Characteristic>&) override {
    return std::nullopt;
  }
  platform::ble::MaybeError readValue(const std::shared_ptr<platform::ble::Characteristic>&) override {
    return std::nullopt;
  }
  platform::ble::MaybeError writeValue(const platform::Bytes&, const std::shared_ptr<platform::ble::Characteristic>&,
                                       platform::ble::WriteType) override {
    return std::nullopt;
  }
  std::size_t maximumWriteValueLength(platform::ble::WriteType) const override { return 20; }
  platform::ble::MaybeError readRSSI() override { return std::nullopt; }
};

// Link operations put their name in calls through note(), and sends that carry a command may also
// put its bytes in sentPayloads. The two lists don't run in step: a scan adds a name with no
// payload.
class LinkChannel final : public drennik::ZazEvezov3_ChannelPort {
 public:
  // Scripted link state.
  int centralState = 5;
  bool bt2Connected = false;
  // Also decides whether getConnectedPeripheral gives out connectedPeripheral, so setting the
  // pointer alone is not enough.
  bool bt4Connected = false;
  bool microphoneAllowed = true;
  bool audioStarts = true;
  bool readerInJack = true;
  bool usbPP1 = false;  // the USB reader is a DadiDar on the legacy firmware
  // Two empty results can be scripted: the default is a list with nothing in it, while nullopt is
  // no list at all.
  std::optional<std::vector<PeripheralPtr>> retrieved = std::vector<PeripheralPtr>{};
  PeripheralPtr connectedPeripheral;

  // Filled by position in connectBTv4 as {p, t, cnf}; both timeouts are ints, so reordering the
  // fields would still compile and mix them up.
  struct Connect {
    PeripheralPtr peripheral;
    int timeout;
    int characteristicNotFoundTimeout;
  };
  std::vector<Connect> connects;
  std::vector<std::string> calls;  // names of the link operations, in order
  std::vector<platform::Bytes> sentPayloads;

  // The work finishes before this returns, on the caller's stack, so a lock the caller holds is
  // still held while it runs. The thread name plays no part.
  void addToThread(const std::string&, std::function<void()> work) override { work(); }
  std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop() override { return nullptr; }
  std::shared_ptr<platform::RunLoop> timerRunLoop() override { return nullptr; }
  void setDelegate(drennik::CH3_GenericChannelControllerDelegate*) override {}
  void setBTv2ScanAndConnectionDelegate(drennik::CH3_BTv2ScanAndConnectionDelegate*) override {}
  void setBTv4ScanAndConnectionDelegate(drennik::CH3_BTv4ScanAndConnectionDelegate*) override {}
  void setUsbScanAndConnectionDelegate(drennik::CH3_UsbScanAndConnectionDelegate*) override {}
  void setHVProjectCode(int, const platform::Dictionary*) override {}
  void setCmdSetDictForValidation(const platform::Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool isReleasedAudioResource() override { return false; }
  bool isDevicePresent() override { return readerInJack; }
  void releaseSharedController() override {}
  platform::Dictionary getChannelData_C11(const platform::Dictionary& outCmd) override {
    const platform::Value* d = platform::lookup(outCmd, "apiCommandData");
    // No framing is added: command bytes 01 02 come back as channelData 01 02. A missing or
    // non-bytes entry gives empty bytes, so the key is present either way.
    return {{"channelData", d != nullptr && d->isBytes() ? *d : platform::Value(platform::Bytes{})}};
  }
  void sendBTv2Data(const platform::Dictionary& d) override { record("sendBTv2Data", d); }
  // Noted without its payload, unlike sendBTv2Data, so the last entry of sentPayloads may belong
  // to an earlier command.
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary&) override { note("sendBTv2Data_OldCmdFormat"); }
  void sendBTv4Data(const platform::Dictionary& d) override { record("sendBTv4Data", d); }
  void sendBTv4Data(uint8_t, bool, const platform::Bytes& data, int, bool, const platform::Dictionary*) override {
    note("sendBTv4Data");
    sentPayloads.push_back(data);
  }
  void sendUsbData(const platform::Dictionary& d) override { record("sendUsbData", d); }
  void GenerateAudioCommand(const platform::Dictionary& d) override { record("GenerateAudioCommand", d); }
  void GenerateCommand(uint8_t, bool, const platform::Bytes& data) override {
    note("GenerateCommand");
    sentPayloads.push_back(data);
  }
  void GenerateTone_Frequency(double, double, double, double) override {}
  bool isConnectedBTv2Device() override { return bt2Connected; }
  bool isConnectedBTv4Device() override { return bt4Connected; }
  bool isConnectedUsbDevice_PP1() override { return usbPP1; }
  double getSignalPlayingTime() override { return 0; }
  double receivedFrequency() override { return 0; }
  void setOutputFrequency(int) override {}
  // The attempt is noted before the scripted result is returned, so a refused start shows in calls
  // too.
  bool CH3_startAudio() override {
    note("CH3_startAudio");
    return audioStarts;
  }
  void CH3_stopAudio() override { note("CH3_stopAudio"); }
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  void clearFoundPeripherals() override { note("clearFoundPeripherals"); }
  void stopScanBTv2() override { note("stopScanBTv2"); }

  bool isAllowMicrophoneUsage() override { return microphoneAllowed; }
  // The default 5 is CoreBluetooth's powered-on state, so Bluetooth counts as on unless a test
  // changes it.
  int getCBCentralManagerState() override { return centralState; }
  PeripheralPtr getConnectedPeripheral() override { return bt4Connected ? connectedPeripheral : nullptr; }
  void scanBTv2Device(const std::vector<std::string>&, const std::vector<std::string>&, int) override {
    note("scanBTv2Device");
  }
  void connectBTv2(const AccessoryPtr&) override { note("connectBTv2"); }
  void closeBTv2SessionAndReset() override {
    note("closeBTv2SessionAndReset");
    bt2Connected = false;
  }
  void scanBTv4Devices(const std::vector<std::string>&, int timeout, int, float) override {
    // The timeout is part of the entry: a scan with timeout 10 is stored as "scanBTv4Devices 10",
    // and called("scanBTv4Devices") stays false for it.
    note("scanBTv4Devices " + std::to_string(timeout));
  }
  void stopScanBTv4() override { note("stopScanBTv4"); }
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string&) override {
    return retrieved;
  }
  // Recorded in connects and not in calls, so called("connectBTv4") is false even after a connect,
  // and its order against other operations isn't kept.
  void connectBTv4(const PeripheralPtr& p, int t, int cnf) override {
    std::lock_guard g(m_);
    connects.push_back({p, t, cnf});
  }
  void disconnectBT4_CH() override {
    note("disconnectBT4_CH");
    bt4Connected = false;
  }

  // Must not be called with m_ already held, because it locks m_ itself and std::mutex is not
  // recursive.
  void note(std::string name) {
    std::lock_guard g(m_);
    calls.push_back(std::move(name));
  }
  bool called(const std::string& name) const {
    for (const auto& c : calls) {
      if (c == name) return true;
    }
    return false;
  }

 private:
  // Calls may come from the main run loop and the test's own threads at once.
  std::mutex m_;
  // Adds a payload entry even when the command has none: an absent or non-bytes apiCommandData
  // becomes empty bytes, so sends that come through here keep one payload per name.
  void record(const char* name, const platform::Dictionary& d) {
    note(name);
    const platform::Value* v = platform::lookup(d, "apiCommandData");
    sentPayloads.push_back(v != nullptr && v->isBytes() ? *v->bytesValue() : platform::Bytes{});
  }
};

// What the Bluetooth controller reported, as "name" or "name: detail" lines.
class BTRecorder final : public drennik::ZazEvezov3_BluetoothControllerDelegate,
                         public drennik::ZazEvezov3_CommModeControllerDelegate {
 public:
  // Holds callback names; errors are kept apart, so the order between an event and an error can't
  // be read back.
  std::vector<std::string> events;
  std::vector<std::pair<int, std::string>> errors;
  // Overwritten by the general, BTv2 and BTv4 refreshes alike; the last refresh name in events
  // tells which kind it came from.
  platform::Array lastList;
  // Set by the general refresh alone. After a general refresh with RSSIs and then a BTv4 refresh,
  // lastList is the new list but this still holds the values of the earlier one.
  std::optional<platform::Array> lastRssis;

  void onBTControllerBTDeviceListRefresh(const platform::Array& devices,
                                         const std::optional<platform::Array>& rssis) override {
    events.push_back("BTDeviceListRefresh");
    lastList = devices;
    lastRssis = rssis;
  }
  void onBTControllerBTConnected(const platform::Value&) override { events.push_back("BTConnected"); }
  void onBTControllerBTDisconnected() override { events.push_back("BTDisconnected"); }
  void onBTControllerBTScanTimeout() override { events.push_back("BTScanTimeout"); }
  void onBTControllerBTv2DeviceListRefresh(const platform::Array& d) override {
    events.push_back("BTv2DeviceListRefresh");
    lastList = d;
  }
  void onBTControllerBTv2Connected() override { events.push_back("BTv2Connected"); }
  void onBTControllerBTv2Disconnected() override { events.push_back("BTv2Disconnected"); }
  void onBTControllerBTv2ScanTimeout() override { events.push_back("BTv2ScanTimeout"); }
  void onBTControllerBTv4DeviceListRefresh(const platform::Array& d) override {
    events.push_back("BTv4DeviceListRefresh");
    lastList = d;
  }
  void onBTControllerBTv4Connected() override { events.push_back("BTv4Connected"); }
  void onBTControllerBTv4Disconnected() override { events.push_back("BTv4Disconnected"); }
  void onBTControllerBTv4ScanTimeout() override { events.push_back("BTv4ScanTimeout"); }
  void onBTControllerBTv4ConnectTimeout() override { events.push_back("BTv4ConnectTimeout"); }
  void onBTControllerRequestEnableBluetoothInSettings() override { events.push_back("EnableBluetoothInSettings"); }
  void onBTControllerReturnError(int type, const std::string& message) override { errors.emplace_back(type, message); }
  void onCommModeControllerReturnError(int type, const std::string& message) override {
    errors.emplace_back(type, message);
  }
};

}  // namespace zaz_test
