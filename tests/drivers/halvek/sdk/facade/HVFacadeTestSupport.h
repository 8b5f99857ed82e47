/*
 * Lets a test see which delegate methods the facade calls, with which arguments, in what order and
 * on which thread. The fixture stacks a simulation, a test channel, the shared controller and the
 * shared facade, and attaches the recording delegate last. A test then triggers something, lets
 * virtual time pass with settle(), and compares the texts from calls() with the expected ones.
 * Facade and controller are process-wide objects, so they are reset around each test to keep one
 * test's state out of the next.
 */
#pragma once
// A delegate that records what the facade delivers, a fixture that puts the facade over the protocol controller
// and an in-process channel on virtual time, and wrapper builders for the generic callback.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace hv_test {

using drennik::HVDelegateMethod;
using drennik::HVDeviceController;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using M = HVDelegateMethod;

inline HVDeviceController& facade() { return HVDeviceController::sharedController(); }

// Records every call as "name(arg, ...)"; implements everything unless `only` names the methods it takes.
class RecordingDelegate final : public drennik::HVDeviceControllerDelegate {
 public:
  // Left empty, every method is taken. implements reads this without the lock, so fill it before
  // anything can be delivered.
  std::set<M> only;

  bool implements(M method) const override { return only.empty() || only.count(method) != 0; }
  // Returns a copy made under the lock, so a test can walk the list while deliveries go on.
  std::vector<std::string> calls() const {
    platform::MutexLock lock(m_);
    return calls_;
  }
  // Drops the recorded calls and keeps the choice in only, so a test can start a new phase with
  // the same delegate.
  void clear() {
    platform::MutexLock lock(m_);
    calls_.clear();
  }

  void onBTDisconnected() override { add("onBTDisconnected()"); }
  void onBTScanTimeout() override { add("onBTScanTimeout()"); }
  void onBTConnectTimeout() override { add("onBTConnectTimeout()"); }
  void onAudioDevicePlugged() override { add("onAudioDevicePlugged()"); }
  void onRequestFinalConfirm() override { add("onRequestFinalConfirm()"); }
  void onPrintDataCancelled() override { add("onPrintDataCancelled()"); }
  // Overloads are recorded under one name and the argument list tells them apart:
  // onRequestPinEntry() here, onRequestPinEntry(250) for the next one.
  void onRequestPinEntry() override { add("onRequestPinEntry()"); }
  void onRequestPinEntry(int source) override { add("onRequestPinEntry(" + std::to_string(source) + ")"); }
  void onDeviceHere(bool isHere) override { add("onDeviceHere(" + b(isHere) + ")"); }
  void onReturnIntegrityCheckResult(bool ok) override { add("onReturnIntegrityCheckResult(" + b(ok) + ")"); }
  void onWaitingForCard(drennik::HVDeviceCheckCardMode mode) override { add("onWaitingForCard(" + n(mode) + ")"); }
  void onRequestDisplayText(drennik::HVDeviceDisplayText text) override {
    add("onRequestDisplayText(" + n(text) + ")");
  }
  void onReturnTransactionResult(drennik::HVDeviceTransactionResult r) override {
    add("onReturnTransactionResult(" + n(r) + ")");
  }
  void onRequestOnlineProcess(const std::string& tlv) override { add("onRequestOnlineProcess(" + tlv + ")"); }
  void onReturnBatchData(const std::string& tlv) override { add("onReturnBatchData(" + tlv + ")"); }
  void onReturnDeviceInfo(const Dictionary& info) override { add("onReturnDeviceInfo(" + d(info) + ")"); }
  void onReturnKsn(const Dictionary& ksn) override { add("onReturnKsn(" + d(ksn) + ")"); }
  void onReturnCAPKList(const Array& list) override { add("onReturnCAPKList(" + Value(list).description() + ")"); }
  void onBTReturnScanResults(const Array& found) override {
    add("onBTReturnScanResults(" + Value(found).description() + ")");
  }
  void onBTReturnScanResults(const Array& found, const Array& rssi) override {
    add("onBTReturnScanResults(" + Value(found).description() + ", " + Value(rssi).description() + ")");
  }
  void onRequestSelectApplication(const Array& apps) override {
    add("onRequestSelectApplication(" + Value(apps).description() + ")");
  }
  void onBTConnected(const Value& device) override { add("onBTConnected(" + device.description() + ")"); }
  void onReturnEmvCardNumber(bool ok, const std::string& number) override {
    add("onReturnEmvCardNumber(" + b(ok) + ", " + number + ")");
  }
  void onReturnEncryptPinResult(bool ok, const Dictionary& data) override {
    add("onReturnEncryptPinResult(" + b(ok) + ", " + d(data) + ")");
  }
  // nil marks a result that came without a dictionary, as distinct from an empty one, which prints
  // as {}.
  void onReturnApduResult(bool ok, const std::optional<Dictionary>& data) override {
    add("onReturnApduResult(" + b(ok) + ", " + (data ? d(*data) : "nil") + ")");
  }
  void onReturnControlLEDResult(bool ok, const std::optional<std::string>& message) override {
    add("onReturnControlLEDResult(" + b(ok) + ", " + message.value_or("nil") + ")");
  }
  void onReturnReadWiFiSettingsResult(bool ok, const Dictionary& data) override {
    add("onReturnReadWiFiSettingsResult(" + b(ok) + ", " + d(data) + ")");
  }
  void onReturnReadAIDResult(const Dictionary& data) override { add("onReturnReadAIDResult(" + d(data) + ")"); }
  void onError(drennik::HVDeviceErrorType type, const std::string& message) override {
    add("onError(" + n(type) + ", " + message + ")");
  }
  void onSessionError(int type, const std::string& message) override {
    add("onSessionError(" + std::to_string(type) + ", " + message + ")");
  }
  void onSPoCError(drennik::HVDeviceSPoCError type, const std::string& message) override {
    add("onSPoCError(" + n(type) + ", " + message + ")");
  }
  void onReturnCheckCardResult(drennik::HVDeviceCheckCardResult r, const Dictionary& data) override {
    add("onReturnCheckCardResult(" + n(r) + ", " + d(data) + ")");
  }
  void onReturnPinEntryResult(int r, const Dictionary& data) override {
    add("onReturnPinEntryResult(" + std::to_string(r) + ", " + d(data) + ")");
  }
  void onReturnPinEntryResult(int r, const std::string& epb, const std::string& ksn) override {
    add("onReturnPinEntryResult(" + std::to_string(r) + ", " + epb + ", " + ksn + ")");
  }
  void onReturnAccountSelectionResult(drennik::HVDeviceAccountSelectionResult r, int type) override {
    add("onReturnAccountSelectionResult(" + n(r) + ", " + std::to_string(type) + ")");
  }
  void onReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int len) override {
    add("onReturnPowerOnIccResult(" + b(ok) + ", " + ksn + ", " + atr + ", " + std::to_string(len) + ")");
  }
  void onRequestPrintData(int index, bool reprint) override {
    add("onRequestPrintData(" + std::to_string(index) + ", " + b(reprint) + ")");
  }
  void onReturnAmount(const std::optional<Dictionary>& data) override {
    add("onReturnAmount(" + (data ? d(*data) : "nil") + ")");
  }
  void onReturnAmount(const std::string& amount, const std::string& currencyCode) override {
    add("onReturnAmount(" + amount + ", " + currencyCode + ")");
  }
  void onReturnInjectSessionKeyResult(bool ok) override { add("onReturnInjectSessionKeyResult(" + b(ok) + ")"); }
  void onReturnInjectSessionKeyResult(bool ok, const std::string& message) override {
    add("onReturnInjectSessionKeyResult(" + b(ok) + ", " + message + ")");
  }
  void onReturnInjectSessionKeyResult(bool ok, const Dictionary& data) override {
    add("onReturnInjectSessionKeyResult(" + b(ok) + ", " + d(data) + ")");
  }
  void onReturnEchoResult(const Value& data) override { add("onReturnEchoResult(" + data.description() + ")"); }

 private:
  static std::string b(bool v) { return v ? "YES" : "NO"; }
  // Enumerators are printed by number, so expected texts hold the numeric value and have to follow
  // a renumbering of the enumeration.
  template <typename E>
  static std::string n(E v) {
    return std::to_string(static_cast<int>(v));
  }
  static std::string d(const Dictionary& v) { return Value(v).description(); }
  // The overrides above end here. The lock lets them come from different threads and makes the
  // list order the order of arrival.
  void add(std::string call) {
    platform::MutexLock lock(m_);
    // Every delivery belongs on the main queue.
    if (!platform::isMainThread()) call += " OFF THE MAIN THREAD";
    calls_.push_back(std::move(call));
  }
  // mutable, so that the const calls() can lock it.
  mutable platform::Mutex m_;
  std::vector<std::string> calls_;
};

// The facade over the controller and an in-process channel with its two worker threads, on virtual time; the
// controller is idle on Bluetooth LE with a known reader, and the facade's delegate is `delegate`.
class FacadeFixture : public ::testing::Test {
 protected:
  // The simulation comes first because the channel's worker threads run on its virtual time. The
  // controller is prepared on the channel before the facade is reset, and the delegate is attached
  // last, so it starts with an empty record.
  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(21);
    channel = std::make_unique<zaz_test::TestChannel>(true);
    zaz_test::prepareController(channel.get(), &controllerRecorder);
    HVDeviceController::resetForTesting();
    delegate = std::make_shared<RecordingDelegate>();
    facade().setDelegate(delegate);
  }
  // Takes the stack down from the top: facade, controller, channel, and the simulation last, since
  // the channel's threads live on it. The controller's reset is given the channel, which therefore
  // has to exist until then.
  void TearDown() override {
    HVDeviceController::resetForTesting();
    // The shared controller outlives the fixture, while controllerRecorder is a member of it;
    // without this the controller could keep a pointer to a destroyed recorder.
    zaz_test::ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
    zaz_test::ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    sim.reset();
  }
  // Runs what is queued (main queue included) for a moment of virtual time.
  void settle() { sim->runFor(std::chrono::milliseconds(10)); }

  // Declared before the channel because members are destroyed in reverse order: even if TearDown
  // did not run, the channel would go first.
  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<zaz_test::TestChannel> channel;
  zaz_test::Recorder controllerRecorder;
  std::shared_ptr<RecordingDelegate> delegate;
};

// A generic callback wrapper with its handler name ("PS_onWaitingForCard:") and entries.
inline Dictionary wrapper(const std::string& handler, Dictionary entries = {}) {
  // entries is taken by value, so the caller's dictionary stays as it was; a callback name already
  // in it is replaced.
  entries["kZazEvezov3_Wrapper_CallbackName"] = handler;
  return entries;
}

}  // namespace hv_test
