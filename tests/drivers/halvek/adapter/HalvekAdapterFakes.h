/*
 * Stands in for both sides of the HALVEK adapters, so that a test can drive them without a device.
 * Calls into FakeFacade are logged as strings in order, while public fields hold its canned
 * answers and the latest arguments. In the other direction a test uses deliver to push a callback
 * into the delegate set earlier, and the contract calls that follow land as strings in
 * DeviceEvents or TransactionEvents. A delegate therefore has to be set, and still be alive,
 * before deliver can do anything. The logs have no lock, so calls and reads must not overlap
 * across threads.
 */
#pragma once
// A recording SDK facade for the HALVEK adapters, recording contract delegates, and small device objects: enough to
// see what each contract call asks of the SDK and what each facade callback becomes.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/adapter/DeviceControlHALVEKDelegate.h"
#include "drivers/halvek/adapter/HVDeviceControllerPort.h"
#include "drivers/halvek/adapter/TransactionControlHALVEKDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "platform/ble/Peripheral.h"

namespace adapter_test {

using platform::Dictionary;
using platform::Value;

// No method here calls the delegate on its own: startBTScan or connectBT is only logged, and the
// test decides which callback follows and when.
class FakeFacade final : public drennik::HVDeviceControllerPort {
 public:
  std::vector<std::string> calls;
  // Weak, so the fake does not keep the delegate alive; whoever made it must hold it for as long
  // as callbacks are wanted.
  std::weak_ptr<drennik::HVDeviceControllerDelegate> delegate;
  // Returned by encodeTlv whatever dictionary it is given. Set it to nullopt to play a failed
  // encoding.
  std::optional<std::string> encoded = std::string("8A023030");
  // Empty by default, so decodeTlv fails until a test supplies a dictionary.
  std::optional<Dictionary> decoded;
  drennik::HVDeviceConnectionMode mode = drennik::HVDeviceConnectionMode::None;
  std::vector<Value> connected;
  // Starts with a marker text because nullopt is itself something an adapter may send: the marker
  // means no call was made, nullopt means a call without TLV.
  std::optional<std::string> sentOnlineResult = std::string("(not sent)");
  Dictionary lastEmvData;

  // The facade's dispatch: only a delegate that takes the callback gets it.
  template <typename F>
  bool deliver(drennik::HVDelegateMethod method, F&& call) {
    // The locked pointer keeps the delegate alive until the callback has returned, even if its
    // owner lets go meanwhile.
    auto d = delegate.lock();
    // False means the callback was not delivered, either because the delegate is gone or never
    // set, or because it does not implement the method. A test can check this to tell a callback
    // not taken from one that was taken and had no effect.
    if (!d || !d->implements(method)) return false;
    call(*d);
    return true;
  }

  // Logged like any other call, so it takes a place in the list when a test compares the whole of
  // calls.
  void setDelegate(const std::shared_ptr<drennik::HVDeviceControllerDelegate>& d) override {
    calls.push_back("setDelegate");
    delegate = d;
  }
  void setDebugLogEnabled(bool e) override { calls.push_back(e ? "setDebugLogEnabled:YES" : "setDebugLogEnabled:NO"); }
  void setDetectAudioDevicePlugged(bool d) override {
    calls.push_back(d ? "setDetectAudioDevicePlugged:YES" : "setDetectAudioDevicePlugged:NO");
  }
  bool startAudio() override {
    calls.push_back("startAudio");
    return true;
  }
  void stopAudio() override { calls.push_back("stopAudio"); }
  void startBTScan(const std::vector<std::string>& names, int timeout) override {
    // Records how many names were given and the time-out, not the names: two names and 10 give
    // "startBTScan:2:10".
    calls.push_back("startBTScan:" + std::to_string(names.size()) + ":" + std::to_string(timeout));
  }
  void stopBTScan() override { calls.push_back("stopBTScan"); }
  void connectBT(const Value& device) override {
    calls.push_back("connectBT");
    // Keeps each device in call order, so repeated connects can be told apart, while the log holds
    // just the method name.
    connected.push_back(device);
  }
  void disconnectBT() override { calls.push_back("disconnectBT"); }
  drennik::HVDeviceConnectionMode getConnectionMode() override {
    // Queries are logged too; an adapter that asks for the mode before acting adds an entry ahead
    // of the action.
    calls.push_back("getConnectionMode");
    return mode;
  }
  void getDeviceInfo() override { calls.push_back("getDeviceInfo"); }
  void startEmvWithData(const Dictionary& data) override {
    calls.push_back("startEmvWithData");
    // Holds the latest start only; an earlier dictionary is overwritten.
    lastEmvData = data;
  }
  void cancelCheckCard() override { calls.push_back("cancelCheckCard"); }
  // The dictionary is dropped, so a test can see that PIN entry was started but not with what.
  void startPinEntry(const Dictionary&) override { calls.push_back("startPinEntry"); }
  void sendFinalConfirmResult(bool c) override { calls.push_back(c ? "sendFinalConfirmResult:YES" : "sendFinalConfirmResult:NO"); }
  void sendOnlineProcessResult(const std::optional<std::string>& tlv) override {
    calls.push_back("sendOnlineProcessResult");
    // Stored as it came, nullopt included, which replaces the marker.
    sentOnlineResult = tlv;
  }
  std::optional<std::string> encodeTlv(const Dictionary&) override {
    calls.push_back("encodeTlv");
    return encoded;
  }
  std::optional<Dictionary> decodeTlv(const std::string&) override {
    calls.push_back("decodeTlv");
    return decoded;
  }
};

class DeviceEvents final : public drennik::DeviceControlHALVEKDelegate {
 public:
  std::vector<std::string> events;
  void didBTConnect() override { events.push_back("didBTConnect"); }
  void didBTDisconnect() override { events.push_back("didBTDisconnect"); }
  void didBTTimeout() override { events.push_back("didBTTimeout"); }
  void didReturnDeviceData(const std::optional<Dictionary>& info) override {
    // Absent data is written as "nil", which keeps it apart from an empty dictionary, as that goes
    // through description().
    events.push_back("didReturnDeviceData:" + (info ? Value(*info).description() : "nil"));
  }
  void didReturnDevError(int64_t type, const std::string& message) override {
    // Type and message are joined by colons, so type 3 with message "x" reads
    // "didReturnDevError:3:x".
    events.push_back("didReturnDevError:" + std::to_string(type) + ":" + message);
  }
};

class TransactionEvents final : public drennik::TransactionControlHALVEKDelegate {
 public:
  std::vector<std::string> events;
  // Kept outside the event string, which carries only the result code; a later card result without
  // data clears it.
  std::optional<Dictionary> lastCardData;
  // Meaningful only after didRequestOnlineProcess has been logged, as false is also the starting
  // value.
  bool onlineCardDataEmpty = false;
  void didWait(int64_t mode) override { events.push_back("didWait:" + std::to_string(mode)); }
  void didReceiveMessage(const std::string& message) override { events.push_back("didReceiveMessage:" + message); }
  void didReturnCardResult(int64_t result, const std::optional<Dictionary>& cardData) override {
    events.push_back("didReturnCardResult:" + std::to_string(result));
    lastCardData = cardData;
  }
  void didRequestFinalConfirm() override { events.push_back("didRequestFinalConfirm"); }
  void didRequestOnlineProcess(const std::optional<std::string>& tlv, const std::optional<Dictionary>& cardData) override {
    events.push_back("didRequestOnlineProcess:" + tlv.value_or("nil"));
    // True only when no dictionary was passed at all; one without entries still counts as present.
    onlineCardDataEmpty = !cardData.has_value();
  }
  void didReturnBatchData(const std::string& tlv) override { events.push_back("didReturnBatchData:" + tlv); }
  void didReturnTxnResult(int64_t result) override { events.push_back("didReturnTxnResult:" + std::to_string(result)); }
  void didReturnTxnError(int64_t type, const std::string& message) override {
    events.push_back("didReturnTxnError:" + std::to_string(type) + ":" + message);
  }
  void didReturnDeviceInfo(const std::optional<Dictionary>& info) override {
    events.push_back("didReturnDeviceInfo:" + (info ? Value(*info).description() : "nil"));
  }
};

// A Bluetooth LE peripheral that only has a name, and the state of its link as the test sets it.
class NamedPeripheral final : public platform::ble::Peripheral {
 public:
  explicit NamedPeripheral(std::optional<std::string> name) : name_(std::move(name)) {}
  // Changes what state() reports and nothing more: no delegate is told, so a test that needs a
  // disconnect callback must raise it itself.
  void setState(platform::ble::PeripheralState state) { state_ = state; }
  // The same for every instance, so code that tells peripherals apart by identifier will see them
  // all as one.
  platform::ble::UUID identifier() const override { return platform::ble::UUID::from16(0x180A); }
  std::optional<std::string> name() const override { return name_; }
  platform::ble::PeripheralState state() const override { return state_; }
  // The delegate is discarded and delegate() stays null, so no discovery, read or write below is
  // ever followed by a callback.
  void setDelegate(platform::ble::PeripheralDelegate*) override {}
  platform::ble::PeripheralDelegate* delegate() const override { return nullptr; }
  std::vector<std::shared_ptr<platform::ble::Service>> services() const override { return {}; }
  std::optional<int> rssi() const override { return std::nullopt; }
  platform::ble::MaybeError discoverServices(const std::optional<std::vector<platform::ble::UUID>>&) override { return {}; }
  platform::ble::MaybeError discoverCharacteristics(const std::optional<std::vector<platform::ble::UUID>>&,
                                                    const std::shared_ptr<platform::ble::Service>&) override {
    return {};
  }
  platform::ble::MaybeError setNotifyValue(bool, const std::shared_ptr<platform::ble::Characteristic>&) override { return {}; }
  platform::ble::MaybeError readValue(const std::shared_ptr<platform::ble::Characteristic>&) override { return {}; }
  platform::ble::MaybeError writeValue(const platform::Bytes&, const std::shared_ptr<platform::ble::Characteristic>&,
                                       platform::ble::WriteType) override {
    return {};
  }
  std::size_t maximumWriteValueLength(platform::ble::WriteType) const override { return 20; }
  platform::ble::MaybeError readRSSI() override { return {}; }

 private:
  std::optional<std::string> name_;
  // Atomic so that a test may change the state on one thread while another reads it.
  std::atomic<platform::ble::PeripheralState> state_{platform::ble::PeripheralState::Disconnected};
};

// Makes a new object on each call, so two values with the same name wrap different peripherals. To
// change the link state later, create the NamedPeripheral directly and keep a pointer to it.
inline Value peripheral(std::optional<std::string> name) {
  return drennik::peripheralValue(std::make_shared<NamedPeripheral>(std::move(name)));
}

// Only the serial number varies between these accessories; the id 1 and the name "Reader" are
// shared. The link is an empty weak pointer, so locking it gives null and there is no channel to
// talk over.
inline Value accessory(const std::string& serialNumber) {
  platform::accessory::AccessoryInfo info;
  info.name = "Reader";
  info.serialNumber = serialNumber;
  return drennik::accessoryValue(std::make_shared<platform::accessory::Accessory>(1, info, std::weak_ptr<platform::accessory::Link>()));
}

}  // namespace adapter_test
