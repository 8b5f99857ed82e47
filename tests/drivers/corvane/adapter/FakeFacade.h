/*
 * Lets controller tests run without a reader. A test scripts the fake's fields, drives a
 * controller, then compares the fake's journal with the events that DeviceEvents and TxnEvents
 * recorded. ControllerFixture ties these together: it installs the fake, resets both shared
 * controllers and gives each its recorder, then resets them again before the fake is removed.
 */
#pragma once
// A scripted stand-in for the reader facade, and recording delegates of the two Corvane controllers. The fake
// answers from its fields, journals every call in order, and raises the facade's events to the one bound
// delegate synchronously, as the facade does (device_disconnectBLE raises deviceDisconnected inside the call, unless
// the reader's link is the jack's).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"
#include "platform/Console.h"
#include "platform/sim/Simulation.h"

namespace crvn_test {

using platform::Bytes;
using platform::Dictionary;

// The journal, queues and hooks are plain members without a lock, so one thread at a time may use
// the fake.
class FakeFacade final : public morvask::DUV_VU3300_Interface {
 public:
  void setDelegate(std::shared_ptr<morvask::DUV_VU3300_Delegate> d) override {
    bound = std::move(d);
    // Counts each call, including one that binds the same delegate again or clears it with null.
    ++binds;
  }
  std::shared_ptr<morvask::DUV_VU3300_Delegate> delegate() const override { return bound; }

  // With connectedType empty the answer is false for every type. State queries like this one
  // answer from fields and add nothing to the journal.
  bool device_isConnected(int32_t type) override { return connectedType && *connectedType == type; }
  bool device_isAudioReaderConnected() override { return audioReader; }
  uint32_t device_connectToAudioReader() override {
    log("connectToAudioReader");
    return audioConnectCode;
  }
  uint32_t device_cancelConnectToAudioReader() override {
    log("cancelConnectToAudioReader");
    return 0;
  }
  bool device_enableBLEDeviceSearch(std::optional<platform::ble::UUID> identifier) override {
    log("enableBLEDeviceSearch:" + (identifier ? identifier->fullString() : std::string("none")));
    // Answers are used up from the front, and an empty queue means success: with {false} the first
    // search is refused and the next one starts.
    if (searchAnswers.empty()) return true;
    const bool answer = searchAnswers.front();
    searchAnswers.pop_front();
    return answer;
  }
  bool device_disableBLEDeviceSearch() override {
    log("disableBLEDeviceSearch");
    return true;
  }
  std::optional<platform::ble::UUID> device_connectedBLEDevice() override { return bleIdentifier; }
  void device_disconnectBLE() override {
    log("disconnectBLE");
    // An audio reader's link is not dropped by this call: the journal has the entry, but no state
    // changes, no event is raised and the hook does not run.
    if (audioReader) return;
    // Cleared before the event, so a delegate that asks device_isConnected from inside
    // deviceDisconnected already gets false.
    connectedType.reset();
    if (bound) bound->deviceDisconnected();
    // Runs after the delegate has been told but before the call returns, so a test can act while
    // the caller is still inside its disconnect.
    if (duringDisconnect) duringDisconnect();
  }
  uint32_t device_cancelTransaction() override {
    log("cancelTransaction");
    return 0;
  }
  std::string device_getResponseCodeString(int32_t code) override { return "text of " + std::to_string(code); }
  uint32_t device_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                   const std::optional<Bytes>& tags, bool forceOnline, bool fallback) override {
    // to_string prints a double with six decimals, so an amount of 12.34 is journalled as
    // "12.340000" and an expected string must match that. For the tags only their presence is
    // recorded, not their content.
    log("startTransaction:" + std::to_string(amount) + "," + std::to_string(amtOther) + "," + std::to_string(type) +
        "," + std::to_string(timeout) + "," + (tags ? "tags" : "none") + "," + (forceOnline ? "1" : "0") + "," +
        (fallback ? "1" : "0"));
    // Codes are used up one per start, as with searchAnswers; once the queue is empty each start
    // returns 0.
    if (startCodes.empty()) return 0;
    const uint32_t code = startCodes.front();
    startCodes.pop_front();
    return code;
  }
  void emv_disableAutoAuthenticateTransaction(bool disable) override {
    log(std::string("disableAutoAuthenticate:") + (disable ? "1" : "0"));
  }
  uint32_t emv_completeOnlineEMVTransaction(bool isSuccess, const std::optional<Bytes>& tags) override {
    log(std::string("completeOnline:") + (isSuccess ? "1" : "0"));
    hostTags = tags;
    // The hook runs while the caller still waits for the completion, so a record raised from it
    // arrives before the return code. completeCode is read afterwards, so the hook can still
    // change it, and hostTags is already set.
    if (duringCompletion) duringCompletion();
    return completeCode;
  }
  // The dictionary behind response is replaced as a whole, not merged, and the pointer must be
  // valid.
  uint32_t emv_retrieveTerminalData(Dictionary* response) override {
    log("retrieveTerminalData");
    *response = terminalData;
    return 0;
  }

  // Events as the core raises them through the facade.
  void raiseConnected() {
    // The event goes only to a delegate that says it implements it; connectedType is not touched,
    // so a test that needs the connected state sets it separately.
    if (bound && bound->implementsDeviceConnected()) bound->deviceConnected();
  }
  void raiseRecord(std::shared_ptr<morvask::DUVEMVData> record, int32_t errorCode = 0) {
    if (bound) bound->emvTransactionData(record, errorCode);
  }

  // Matches only at the start of an entry, since rfind from position 0 cannot look further on.
  // "startTransaction" therefore counts every start, whatever its arguments.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void log(std::string call) { calls.push_back(std::move(call)); }

  std::shared_ptr<morvask::DUV_VU3300_Delegate> bound;
  int binds = 0;
  std::vector<std::string> calls;
  bool audioReader = false;
  uint32_t audioConnectCode = 0;
  std::optional<platform::ble::UUID> bleIdentifier;
  std::optional<int32_t> connectedType;
  std::deque<bool> searchAnswers;
  std::deque<uint32_t> startCodes;
  uint32_t completeCode = 0;
  std::function<void()> duringCompletion;
  std::function<void()> duringDisconnect;
  // Tags of the latest completion. Empty both before the first completion and after one sent
  // without tags, so the journal is needed to tell these apart.
  std::optional<Bytes> hostTags;
  Dictionary terminalData;
};

// Each callback appends one string, so a test can compare order as well as content; info keeps
// only the latest device data.
struct DeviceEvents final : morvask::DeviceControlCRVNDelegate {
  void didBTConnect() override { events.push_back("didBTConnect"); }
  void didBTDisconnect() override { events.push_back("didBTDisconnect"); }
  void didBTTimeout() override { events.push_back("didBTTimeout"); }
  void didReturnDeviceData(const std::optional<Dictionary>& deviceInfo) override {
    events.push_back("didReturnDeviceData");
    info = deviceInfo;
  }
  void didReturnDevError(int64_t errorType, const std::string& errorMessage) override {
    events.push_back("didReturnDevError:" + std::to_string(errorType) + ":" + errorMessage);
  }
  std::vector<std::string> events;
  std::optional<Dictionary> info;
};

// Result codes and messages become part of the event string, but didReturnTxnError and
// didReturnBatchData record just the fact of the call.
struct TxnEvents final : morvask::TransactionControlCRVNDelegate {
  void didWait(int64_t mode) override { events.push_back("didWait:" + std::to_string(mode)); }
  void didReceiveMessage(const std::string& m) override { events.push_back("didReceiveMessage:" + m); }
  void didReturnCardResult(int64_t result, const std::optional<Dictionary>& data) override {
    events.push_back("didReturnCardResult:" + std::to_string(result));
    cardData = data;
  }
  void didRequestFinalConfirm() override { events.push_back("didRequestFinalConfirm"); }
  void didRequestOnlineProcess(const std::optional<std::string>& t, const std::optional<Dictionary>& data) override {
    events.push_back("didRequestOnlineProcess");
    tlv = t;
    // Shares its field with didReturnCardResult, so cardData holds whichever callback came last.
    cardData = data;
  }
  void didReturnBatchData(const std::string&) override { events.push_back("didReturnBatchData"); }
  void didReturnTxnResult(int64_t result) override { events.push_back("didReturnTxnResult:" + std::to_string(result)); }
  void didReturnTxnError(int64_t, const std::string&) override { events.push_back("didReturnTxnError"); }
  void didReturnDeviceInfo(const std::optional<Dictionary>&) override { events.push_back("didReturnDeviceInfo"); }
  void didReturnNoDeviceInfo() override { events.push_back("didReturnNoDeviceInfo"); }
  void didReturnSevereError(const std::string& m) override { events.push_back("didReturnSevereError:" + m); }

  std::vector<std::string> events;
  std::optional<std::string> tlv;
  std::optional<Dictionary> cardData;
};

// Both controllers over a fresh fake, on virtual time, with the console captured.
class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed first, so anything the resets and setDelegate calls below ask of the facade
    // reaches the fake.
    morvask::setCRVNFacadeForTesting(&facade);
    morvask::DeviceControllerCRVN::resetForTesting();
    morvask::TransactionControllerCRVN::resetForTesting();
    device().setDelegate(deviceEvents);
    txn().setDelegate(txnEvents);
  }
  void TearDown() override {
    // The controllers are shared by the whole process, so they are reset to keep one test's state
    // out of the next. The facade pointer is cleared last, but still before the fake, a member of
    // this fixture, is destroyed.
    morvask::DeviceControllerCRVN::resetForTesting();
    morvask::TransactionControllerCRVN::resetForTesting();
    morvask::setCRVNFacadeForTesting(nullptr);
  }

  static morvask::DeviceControllerCRVN& device() { return morvask::DeviceControllerCRVN::sharedInstance(); }
  static morvask::TransactionControllerCRVN& txn() { return morvask::TransactionControllerCRVN::sharedInstance(); }

  // The amount is text by default; taking a platform::Value lets a test pass another type.
  static Dictionary txnData(platform::Value amount = "12.34") {
    return {{"amount", amount}, {"transactionType", 0}, {"checkCardTimeout", 60}};
  }

  // Declared first, so it is built before the other members and destroyed after them.
  platform::sim::Simulation sim{11};
  platform::ConsoleCapture console;
  FakeFacade facade;
  // The fixture holds its own references, so the recordings stay readable whatever the controllers
  // do with theirs.
  std::shared_ptr<DeviceEvents> deviceEvents = std::make_shared<DeviceEvents>();
  std::shared_ptr<TxnEvents> txnEvents = std::make_shared<TxnEvents>();
};

}  // namespace crvn_test
