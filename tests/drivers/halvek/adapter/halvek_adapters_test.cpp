// The two HALVEK adapters over a recording facade: what each contract call asks of the SDK, the last-caller rule,
// the connect scan, the host answer, and what each facade callback becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/HVEventRouter.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "tests/drivers/halvek/adapter/HalvekAdapterFakes.h"

namespace {

using adapter_test::accessory;
using adapter_test::peripheral;
using drennik::DeviceControllerHALVEK;
using drennik::HVDelegateMethod;
using drennik::HVEventRouter;
using drennik::HVDeviceControllerDelegate;
using drennik::TransactionControllerHALVEK;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using Strings = std::vector<std::string>;

class Adapters : public ::testing::Test {
 protected:
  Adapters() {
    DeviceControllerHALVEK::resetForTesting(&facade);
    TransactionControllerHALVEK::resetForTesting(&facade);
    device().setDelegate(deviceEvents);
    transaction().setDelegate(txnEvents);
  }
  ~Adapters() override {
    DeviceControllerHALVEK::resetForTesting();
    TransactionControllerHALVEK::resetForTesting();
  }
  static DeviceControllerHALVEK& device() { return DeviceControllerHALVEK::sharedInstance(); }
  static TransactionControllerHALVEK& transaction() { return TransactionControllerHALVEK::sharedInstance(); }
  // The facade's scan-result delivery to whoever is its delegate now.
  void scanResults(const Array& found) {
    facade.deliver(HVDelegateMethod::onBTReturnScanResults,
                   [&](HVDeviceControllerDelegate& d) { d.onBTReturnScanResults(found); });
  }

  // Fresh adapters on the facade, nothing heard yet, and a read waiting for its card.
  void startReadAtCardWait() {
    TransactionControllerHALVEK::resetForTesting(&facade);
    DeviceControllerHALVEK::resetForTesting(&facade);
    device().setDelegate(deviceEvents);
    transaction().setDelegate(txnEvents);
    deviceEvents->events.clear();
    txnEvents->events.clear();
    transaction().doCardReaderTransaction({});
    facade.deliver(HVDelegateMethod::onWaitingForCard, [](HVDeviceControllerDelegate& d) {
      d.onWaitingForCard(drennik::HVDeviceCheckCardMode::CheckCardMode_Insert);
    });
  }

  // The reader's link is made; what the application heard of it is left out of the checks that follow. Only a link
  // in use takes a read with it when it is lost.
  void linkMade() {
    facade.deliver(HVDelegateMethod::onBTConnected,
                   [](HVDeviceControllerDelegate& d) { d.onBTConnected(platform::Value("R1")); });
    (void)platform::drainMainQueue();
    ASSERT_FALSE(deviceEvents->events.empty());
    ASSERT_EQ(deviceEvents->events.back(), "didBTConnect");
    deviceEvents->events.pop_back();
  }

  // The scan found `reader` (as `found`) and the SDK reports its Bluetooth LE link up.
  void bleLinkUp(adapter_test::NamedPeripheral& reader, const Value& found) {
    scanResults({found});
    reader.setState(platform::ble::PeripheralState::Connected);
    facade.mode = drennik::HVDeviceConnectionMode::Bluetooth;
    facade.deliver(HVDelegateMethod::onBTConnected, [&](HVDeviceControllerDelegate& d) { d.onBTConnected(found); });
  }
  // The SDK reports the Bluetooth LE link lost: its link mode is none from then on.
  void bleLossHeard() {
    facade.mode = drennik::HVDeviceConnectionMode::None;
    facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
  }

  adapter_test::FakeFacade facade;
  std::shared_ptr<adapter_test::DeviceEvents> deviceEvents = std::make_shared<adapter_test::DeviceEvents>();
  std::shared_ptr<adapter_test::TransactionEvents> txnEvents = std::make_shared<adapter_test::TransactionEvents>();
  platform::ConsoleCapture console;
};

TEST_F(Adapters, TheContractReachesTheDriver) {
  EXPECT_EQ(drennik::sharedDeviceControllerHALVEK(), &device());
  EXPECT_EQ(drennik::sharedTransactionControllerHALVEK(), &transaction());
}

// The facade may lose its delegate between calls (it holds it weakly, and a reset drops it): whatever a contract
// call asks of the SDK, its answer still reaches the call that asked. Each case starts with the facade holding no
// delegate, makes the call and delivers the SDK's answer to it.
TEST_F(Adapters, EachCallsAnswerReachesItEvenAfterTheFacadeLostItsDelegate) {
  using namespace drennik;
  struct Case {
    const char* name;
    std::function<void()> before;  // what the reader has under way when the call is made
    std::function<void()> call;
    HVDelegateMethod answer;
    std::function<void(HVDeviceControllerDelegate&)> deliver;
    const char* heard;  // what the call's delegate hears of the answer
    bool transactionHears;
  };
  const std::function<void()> nothing = [] {};
  const std::function<void()> reading = [] { transaction().doCardReaderTransaction({}); };
  auto waiting = [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_Insert); };
  auto confirm = [](HVDeviceControllerDelegate& d) { d.onRequestFinalConfirm(); };
  const std::vector<Case> cases = {
      {"connectBTReader", nothing, [] { device().connectBTReader("R1"); }, HVDelegateMethod::onBTScanTimeout,
       [](HVDeviceControllerDelegate& d) { d.onBTScanTimeout(); }, "didBTTimeout", false},
      {"scanForReaders", nothing, [] { device().scanForReaders(); }, HVDelegateMethod::onBTScanTimeout,
       [](HVDeviceControllerDelegate& d) { d.onBTScanTimeout(); }, "didBTTimeout", false},
      {"connectAudioReader", nothing, [] { EXPECT_TRUE(device().connectAudioReader()); }, HVDelegateMethod::onError,
       [](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::AudioFailToStart, "ErrorType_AudioFailToStart"); },
       "didReturnDevError:13:ErrorType_AudioFailToStart", false},
      {"disconnectBTReader", [this] { linkMade(); }, [] { device().disconnectBTReader(); },
       HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); },
       "didBTDisconnect", false},
      {"getDeviceData", nothing, [] { device().getDeviceData(); }, HVDelegateMethod::onReturnDeviceInfo,
       [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); }, "didReturnDeviceData:{}", false},
      {"doVerifyDeviceStartProcess", nothing, [] { transaction().doVerifyDeviceStartProcess(); },
       HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); },
       "didReturnDeviceInfo:{}", true},
      {"doCardReaderTransaction", nothing, reading, HVDelegateMethod::onWaitingForCard, waiting, "didWait:1", true},
      {"doPinEntry", reading, [] { transaction().doPinEntry({}); }, HVDelegateMethod::onRequestFinalConfirm, confirm,
       "didRequestFinalConfirm", true},
      {"doCardConfirm", reading, [] { transaction().doCardConfirm(true); }, HVDelegateMethod::onRequestFinalConfirm,
       confirm, "didRequestFinalConfirm", true},
      {"doSendHostEMVResponse", reading, [] { transaction().doSendHostEMVResponse({{"8A", "3030"}}); },
       HVDelegateMethod::onRequestFinalConfirm, confirm, "didRequestFinalConfirm", true},
  };
  for (const auto& c : cases) {
    TransactionControllerHALVEK::resetForTesting(&facade);
    DeviceControllerHALVEK::resetForTesting(&facade);
    device().setDelegate(deviceEvents);
    transaction().setDelegate(txnEvents);
    facade.setDelegate(HVEventRouter::shared());
    c.before();
    deviceEvents->events.clear();
    txnEvents->events.clear();
    facade.delegate.reset();
    c.call();
    EXPECT_TRUE(facade.deliver(c.answer, c.deliver)) << c.name << ": the facade has no delegate for the answer";
    (void)platform::drainMainQueue();
    const Strings& heard = c.transactionHears ? txnEvents->events : deviceEvents->events;
    EXPECT_EQ(heard, Strings{c.heard}) << c.name;
  }
}

// The link status call only reads the link: it asks the facade nothing else.
TEST_F(Adapters, TheLinkStatusCallOnlyReadsTheLink) {
  transaction().doCardReaderTransaction({{"amount", "1.00"}});
  facade.calls.clear();
  (void)device().detectConnectionType();
  EXPECT_EQ(facade.calls, Strings{"getConnectionMode"});
}

// Whichever adapter called the facade last, each callback reaches the call it belongs to: the read's events the
// transaction delegate, the connect's and the link's news the device delegate, device information the read's
// device check or the status call that asked for it.
TEST_F(Adapters, EachCallbackReachesTheCallItBelongsTo) {
  using namespace drennik;
  const Dictionary info{{"serialNumber", "S1"}};
  const std::string deviceData = "didReturnDeviceData:" + Value(info).description();
  const std::string deviceInfoForTxn = "didReturnDeviceInfo:" + Value(info).description();
  auto deviceInfo = [&] {
    facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [&](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo(info); });
  };
  auto finalConfirm = [&] {
    return facade.deliver(HVDelegateMethod::onRequestFinalConfirm,
                          [](HVDeviceControllerDelegate& d) { d.onRequestFinalConfirm(); });
  };
  // A status call, then a read's device check while its question is out: the SDK refuses the check as busy, and the
  // status call's answer is the status call's; the check goes then, and its answer is the read's.
  device().getDeviceData();
  transaction().doVerifyDeviceStartProcess();
  facade.deliver(HVDelegateMethod::onError, [](HVDeviceControllerDelegate& d) {
    d.onError(HVDeviceErrorType::IllegalStateException, "ErrorType_IllegalStateException");
  });
  facade.calls.clear();
  deviceInfo();
  EXPECT_EQ(deviceEvents->events, Strings{deviceData});
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "getDeviceInfo"}));
  deviceInfo();
  EXPECT_EQ(txnEvents->events, Strings{deviceInfoForTxn});

  linkMade();
  // The read runs; a status call, a connect and the jack's stop asked now take none of its events, and the status
  // call does not take the reader's turn: it hears the device information the read started with.
  transaction().doCardReaderTransaction({});
  facade.mode = HVDeviceConnectionMode::Bluetooth;
  facade.calls.clear();
  device().getDeviceData();
  device().connectBTReader("R1");
  device().disconnectAudioReader();
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "getDeviceInfo"), 0)
      << ::testing::PrintToString(facade.calls);
  EXPECT_TRUE(finalConfirm());
  ASSERT_FALSE(txnEvents->events.empty());
  EXPECT_EQ(txnEvents->events.back(), "didRequestFinalConfirm");
  (void)platform::drainMainQueue();
  EXPECT_EQ(deviceEvents->events, (Strings{deviceData, deviceData}));

  // The link's loss is the device delegate's news, and ends the read.
  EXPECT_TRUE(facade.deliver(HVDelegateMethod::onBTDisconnected,
                             [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); }));
  ASSERT_FALSE(deviceEvents->events.empty());
  EXPECT_EQ(deviceEvents->events.back(), "didBTDisconnect");
  EXPECT_FALSE(transaction().readUnderWay());
}

// A reader error while a read is under way is the read's, whichever adapter called the facade last: a connect asked
// again, a listing scan or a scan stopped during the read take none of it, and the read ends with it ("Timeout",
// 18, for a reader that stopped answering).
TEST_F(Adapters, AReadersErrorDuringAReadReachesTheReadWhoeverCalledLast) {
  using namespace drennik;
  const std::vector<std::pair<const char*, std::function<void()>>> lastCalls = {
      {"connectBTReader", [] { device().connectBTReader("R1"); }},
      {"scanForReaders", [] { device().scanForReaders(); }},
      {"stopScan", [] { device().stopScan(); }},
  };
  for (const auto& [name, call] : lastCalls) {
    startReadAtCardWait();
    call();
    facade.deliver(HVDelegateMethod::onError,
                   [](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::CommError, "E"); });
    (void)platform::drainMainQueue();
    EXPECT_EQ(txnEvents->events, (Strings{"didWait:1", "didReturnTxnError:8:E", "didReturnTxnResult:18"})) << name;
    EXPECT_TRUE(deviceEvents->events.empty()) << name << ": " << ::testing::PrintToString(deviceEvents->events);
  }
}

// The SDK refuses a link call while the reader is on its other link (a connect of the other link, the jack's start)
// or a hung-up link still goes. The refusal is the link call's, never the read's: a connect's refusal reaches the
// device delegate (the connect is over: a scan result later links nothing); the jack's start answered false already
// and its refusal is heard no more; a stop of a link not in use has nothing to stop. The read goes on.
TEST_F(Adapters, ALinkCallRefusedForTheLinkInUseIsTheLinkCallsNotTheReads) {
  using namespace drennik;
  struct Case {
    const char* name;
    std::function<void()> call;
    Strings deviceHears;
  };
  const std::vector<Case> cases = {
      {"connectBTReader", [] { device().connectBTReader("R1"); }, {"didReturnDevError:12:ErrorType_InvalidFunctionInAudioMode"}},
      {"connectAudioReader", [] { (void)device().connectAudioReader(); }, {}},
      {"disconnectBTReader", [] { device().disconnectBTReader(); }, {}},
  };
  for (const auto& c : cases) {
    startReadAtCardWait();
    c.call();
    // The SDK posts its refusal during the call, before anything the adapter posts after it.
    facade.deliver(HVDelegateMethod::onError, [](HVDeviceControllerDelegate& d) {
      d.onError(HVDeviceErrorType::InvalidFunctionInCurrentConnectionMode, "ErrorType_InvalidFunctionInAudioMode");
    });
    (void)platform::drainMainQueue();
    EXPECT_EQ(deviceEvents->events, c.deviceHears) << c.name;
    EXPECT_EQ(device().btScanType(), DeviceControllerHALVEK::kScanTypeListing) << c.name;
    facade.deliver(HVDelegateMethod::onRequestFinalConfirm, [](HVDeviceControllerDelegate& d) { d.onRequestFinalConfirm(); });
    EXPECT_EQ(txnEvents->events, (Strings{"didWait:1", "didRequestFinalConfirm"})) << c.name;
  }
}

// A link lost while the transaction adapter holds the facade reaches the device delegate, and ends the read under
// way: what the facade still delivers for it, even after the application's answers, reports nothing; the next
// read reports again.
TEST_F(Adapters, ALinkLostDuringAReadReachesTheDeviceDelegateAndEndsTheRead) {
  // Every transaction callback the facade has, each of which the read's end silences: the device check's answer,
  // then the transaction's events.
  const std::function<void()> deliverCheck = [&] {
    facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
  };
  const std::function<void()> deliverRead = [&] {
    using namespace drennik;
    const std::vector<std::pair<HVDelegateMethod, std::function<void(HVDeviceControllerDelegate&)>>> all = {
        {HVDelegateMethod::onWaitingForCard,
         [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_Insert); }},
        {HVDelegateMethod::onRequestDisplayText,
         [](HVDeviceControllerDelegate& d) { d.onRequestDisplayText(static_cast<HVDeviceDisplayText>(11)); }},
        {HVDelegateMethod::onReturnCheckCardResult,
         [](HVDeviceControllerDelegate& d) { d.onReturnCheckCardResult(HVDeviceCheckCardResult::InsertedCard, {}); }},
        {HVDelegateMethod::onRequestOnlineProcess,
         [](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess("9F390105"); }},
        {HVDelegateMethod::onRequestFinalConfirm, [](HVDeviceControllerDelegate& d) { d.onRequestFinalConfirm(); }},
        {HVDelegateMethod::onReturnBatchData, [](HVDeviceControllerDelegate& d) { d.onReturnBatchData("9F2701"); }},
        {HVDelegateMethod::onError,
         [](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::InvalidInput, "ErrorType_InvalidInput"); }},
        {HVDelegateMethod::onReturnTransactionResult,
         [](HVDeviceControllerDelegate& d) { d.onReturnTransactionResult(HVDeviceTransactionResult::Approved); }},
    };
    for (const auto& [method, call] : all) facade.deliver(method, call);
  };
  struct Start {
    std::function<void()> start;
    std::function<void()> deliver;
  };
  const std::vector<Start> starts = {{[] { transaction().doVerifyDeviceStartProcess(); }, deliverCheck},
                                     {[] { transaction().doCardReaderTransaction({}); }, deliverRead}};
  for (const auto& [start, deliver] : starts) {
    deviceEvents->events.clear();
    txnEvents->events.clear();
    start();
    linkMade();
    EXPECT_TRUE(facade.deliver(HVDelegateMethod::onBTDisconnected,
                               [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); }));
    EXPECT_EQ(deviceEvents->events, Strings{"didBTDisconnect"});
    deliver();
    transaction().doSendHostEMVResponse({{"8A", "3030"}});
    transaction().doCardConfirm(true);
    deliverCheck();
    deliverRead();
    EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
    EXPECT_EQ(deviceEvents->events, Strings{"didBTDisconnect"});

    // The next read is heard: its device check's answer, then the eight events of its transaction.
    transaction().doVerifyDeviceStartProcess();
    deliverCheck();
    transaction().doCardReaderTransaction({});
    deliverRead();
    EXPECT_EQ(txnEvents->events.size(), 9u) << ::testing::PrintToString(txnEvents->events);
  }
}

// The jack reader stopped (unplugged, or hung up) while a command of the read was out: the SDK answers nothing of it
// any more, so the next read must not wait for that answer. Its first command goes at once: the stop of a card read
// the reader (on its own battery) may still run, else the new device check; the old read is heard no more.
TEST_F(Adapters, AJackLostWithACommandOutLetsTheNextReadGoAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> start;
    Strings next;  // what the next read's device check sends to the facade at once
  };
  const std::vector<Case> cases = {
      {"transaction", [] { transaction().doCardReaderTransaction({}); }, {"setDelegate", "cancelCheckCard"}},
      {"device check", [] { transaction().doVerifyDeviceStartProcess(); }, {"setDelegate", "getDeviceInfo"}},
  };
  for (const auto& c : cases) {
    TransactionControllerHALVEK::resetForTesting(&facade);
    transaction().setDelegate(txnEvents);
    txnEvents->events.clear();
    facade.mode = drennik::HVDeviceConnectionMode::Audio;
    c.start();
    device().disconnectAudioReader();
    // What the reader still says of the old read (on its own battery) is not heard.
    facade.deliver(HVDelegateMethod::onWaitingForCard, [](HVDeviceControllerDelegate& d) {
      d.onWaitingForCard(drennik::HVDeviceCheckCardMode::CheckCardMode_Insert);
    });
    facade.calls.clear();
    transaction().doVerifyDeviceStartProcess();
    EXPECT_EQ(facade.calls, c.next) << c.name;
    facade.deliver(HVDelegateMethod::onReturnCancelCheckCardResult,
                   [](HVDeviceControllerDelegate& d) { d.onReturnCancelCheckCardResult(true); });
    facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
    EXPECT_EQ(txnEvents->events, Strings{"didReturnDeviceInfo:{}"}) << c.name;
  }
}

// A jack stopped while the link in use is Bluetooth (headphones pulled out) leaves the read on the Bluetooth
// reader as it was: its callbacks stay with the transaction adapter and are heard.
TEST_F(Adapters, AJackStoppedLeavesABluetoothReadAlone) {
  facade.mode = drennik::HVDeviceConnectionMode::Bluetooth;
  transaction().doCardReaderTransaction({});
  facade.calls.clear();
  device().disconnectAudioReader();
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "stopAudio"), 0);
  facade.deliver(HVDelegateMethod::onWaitingForCard,
                 [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(drennik::HVDeviceCheckCardMode::CheckCardMode_Insert); });
  EXPECT_EQ(txnEvents->events, Strings{"didWait:1"});
}

// A hang-up does not cut the Bluetooth link at once (the SDK tells the reader first, and reports the link gone a
// little later). A connect asked meanwhile starts only once the old link is reported gone, after the application
// heard of it; a read under way at the hang-up is heard no more.
TEST_F(Adapters, AConnectAfterAHangUpWaitsForTheOldLinkToGo) {
  const Value reader = peripheral("READER-1");
  device().connectBTReader("READER-1");
  scanResults({reader});
  facade.deliver(HVDelegateMethod::onBTConnected, [&](HVDeviceControllerDelegate& d) { d.onBTConnected(reader); });
  transaction().doCardReaderTransaction({});

  device().disconnectBTReader();
  facade.calls.clear();
  device().connectBTReader("READER-1");
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"), 0)
      << ::testing::PrintToString(facade.calls);
  facade.deliver(HVDelegateMethod::onWaitingForCard,
                 [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(drennik::HVDeviceCheckCardMode::CheckCardMode_Insert); });

  facade.calls.clear();
  facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "startBTScan:0:20"}));
  EXPECT_EQ(deviceEvents->events, (Strings{"didBTConnect", "didBTDisconnect"}));
  EXPECT_EQ(device().connectToSerial(), "READER-1");
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);

  // The new link is the application's: a later hang-up and connect with no link up start the scan at once.
  facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
  device().disconnectBTReader();
  facade.calls.clear();
  device().connectBTReader("READER-1");
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"), 1);
}

// The reader drops its Bluetooth LE link and the application connects again before the SDK has heard of the loss
// (real threads: the radio's report is still on its way to the SDK). The SDK would answer the connect on the dead
// link ("already connected") and then lose it; so the connect waits for the loss, which came before it and is the
// dropped link's, told to no one, and then scans. The new link's own loss is news again.
TEST_F(Adapters, AConnectAfterTheReaderDroppedItsLinkWaitsForTheSDKToHearOfIt) {
  using platform::ble::PeripheralState;
  const auto reader = std::make_shared<adapter_test::NamedPeripheral>("READER-1");
  const Value found = drennik::peripheralValue(reader);
  const auto scans = [&] { return std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"); };
  device().connectBTReader("READER-1");
  bleLinkUp(*reader, found);
  deviceEvents->events.clear();

  reader->setState(PeripheralState::Disconnected);
  facade.calls.clear();
  device().connectBTReader("READER-1");
  EXPECT_EQ(scans(), 0) << ::testing::PrintToString(facade.calls);
  bleLossHeard();
  EXPECT_EQ(scans(), 1) << ::testing::PrintToString(facade.calls);
  EXPECT_TRUE(deviceEvents->events.empty()) << ::testing::PrintToString(deviceEvents->events);
  EXPECT_EQ(device().connectToSerial(), "READER-1");

  bleLinkUp(*reader, found);
  reader->setState(PeripheralState::Disconnected);
  bleLossHeard();
  EXPECT_EQ(deviceEvents->events, (Strings{"didBTConnect", "didBTDisconnect"}));
  // With the loss heard, a connect scans at once.
  facade.calls.clear();
  device().connectBTReader("READER-1");
  EXPECT_EQ(scans(), 1) << ::testing::PrintToString(facade.calls);
}

// The same with a read on the dropped link: the loss is told all the same, so that the read ends with its cause, and
// the connect waiting for it scans.
TEST_F(Adapters, ADroppedLinksLossIsToldWhenAReadWasOnIt) {
  using platform::ble::PeripheralState;
  const auto reader = std::make_shared<adapter_test::NamedPeripheral>("READER-1");
  const Value found = drennik::peripheralValue(reader);
  device().connectBTReader("READER-1");
  bleLinkUp(*reader, found);
  transaction().doCardReaderTransaction({});
  deviceEvents->events.clear();

  reader->setState(PeripheralState::Disconnected);
  facade.calls.clear();
  device().connectBTReader("READER-1");
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"), 0);
  bleLossHeard();
  EXPECT_EQ(deviceEvents->events, Strings{"didBTDisconnect"});
  EXPECT_FALSE(transaction().readUnderWay());
  EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"), 1)
      << ::testing::PrintToString(facade.calls);
}

// The SDK hears of the dropped link first (its link mode is none from then on) but reports the loss a second late,
// and drops that report once a connect opens a new connection: a connect asked within that second waits for the
// report as well, so that a read on the dropped link still ends with its cause and the loss of a link the
// application was not told is gone is not lost. With no read on it the loss is the dropped link's, told to no one.
TEST_F(Adapters, AConnectInTheSecondBeforeTheSDKReportsADroppedLinkWaitsForTheReport) {
  using platform::ble::PeripheralState;
  const auto scans = [&] { return std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"); };
  for (const bool readOnIt : {true, false}) {
    SCOPED_TRACE(readOnIt ? "a read on the link" : "no read");
    DeviceControllerHALVEK::resetForTesting(&facade);
    TransactionControllerHALVEK::resetForTesting(&facade);
    device().setDelegate(deviceEvents);
    transaction().setDelegate(txnEvents);
    const auto reader = std::make_shared<adapter_test::NamedPeripheral>("READER-1");
    const Value found = drennik::peripheralValue(reader);
    device().connectBTReader("READER-1");
    bleLinkUp(*reader, found);
    if (readOnIt) transaction().doCardReaderTransaction({});
    deviceEvents->events.clear();

    reader->setState(PeripheralState::Disconnected);
    facade.mode = drennik::HVDeviceConnectionMode::None;
    facade.calls.clear();
    device().connectBTReader("READER-1");
    EXPECT_EQ(scans(), 0) << ::testing::PrintToString(facade.calls);
    facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
    EXPECT_EQ(deviceEvents->events, readOnIt ? Strings{"didBTDisconnect"} : Strings{});
    EXPECT_FALSE(transaction().readUnderWay());
    EXPECT_EQ(scans(), 1) << ::testing::PrintToString(facade.calls);
    EXPECT_EQ(device().connectToSerial(), "READER-1");
  }
}

// The link a connect waits for is made, and its reader falls silent before it is through its start-up (the SDK
// reports the link only then). A link lost meanwhile, or a start-up the SDK gives up (its comm error), ends the
// connect with the reason as a Bluetooth start failure (18: the error vocabulary's 19th case, counted by hand): the
// application never heard of that link, so no disconnection is told, and the SDK's error is news to no one else
// unless a status call waited on the reader. A link given up is hung up first; a connect asked on the failure waits
// until it is gone, then scans for a link of its own. A disconnection heard while the radio still holds the link
// being made is an earlier link's, late: passed on as ever, and the connect goes on.
TEST_F(Adapters, AStartUpThatFailsEndsTheConnectWaitingForIt) {
  using drennik::HVDeviceErrorType;
  constexpr const char* kLinkLost =
      "didReturnDevError:18:ErrorType_BTFailToStart: The link was lost during the reader's start-up.";
  constexpr const char* kUnanswered =
      "didReturnDevError:18:ErrorType_BTFailToStart: The reader did not answer its start-up.";
  constexpr const char* kCommError = "didReturnDevError:8:ErrorType_CommError - DeviceNoResponse (50)";
  using platform::ble::PeripheralState;
  struct Case {
    const char* name;
    bool gaveUp;            // the SDK gives the start-up up; else it reports a disconnection
    PeripheralState radio;  // the radio's link to the reader by then
    bool statusCall;        // a status call waits on the reader meanwhile
    Strings heard;          // by the device delegate
    bool cutsTheLink;       // the SDK is told to let the link go
    bool connectEnds;
  };
  const Case cases[] = {
      {"link lost", false, PeripheralState::Disconnected, false, {kLinkLost}, false, true},
      {"an earlier link's late disconnection", false, PeripheralState::Connected, false, {"didBTDisconnect"}, false,
       false},
      {"start-up given up", true, PeripheralState::Connected, false, {kUnanswered}, true, true},
      {"start-up given up with a status call out", true, PeripheralState::Connected, true, {kUnanswered, kCommError},
       true, true},
  };
  const auto scans = [&] { return std::count(facade.calls.begin(), facade.calls.end(), "startBTScan:0:20"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceControllerHALVEK::resetForTesting(&facade);
    TransactionControllerHALVEK::resetForTesting(&facade);
    device().setDelegate(deviceEvents);
    transaction().setDelegate(txnEvents);
    facade.mode = drennik::HVDeviceConnectionMode::None;
    const auto reader = std::make_shared<adapter_test::NamedPeripheral>("READER-1");
    device().connectBTReader("READER-1");
    scanResults({drennik::peripheralValue(reader)});
    reader->setState(c.radio);
    if (c.statusCall) device().getDeviceData();
    deviceEvents->events.clear();
    facade.calls.clear();

    if (c.gaveUp) {
      facade.deliver(HVDelegateMethod::onError, [](HVDeviceControllerDelegate& d) {
        d.onError(HVDeviceErrorType::CommError, "ErrorType_CommError - DeviceNoResponse (50)");
      });
    } else {
      facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
    }
    (void)platform::drainMainQueue();
    EXPECT_EQ(deviceEvents->events, c.heard);
    EXPECT_EQ(std::count(facade.calls.begin(), facade.calls.end(), "disconnectBT"), c.cutsTheLink ? 1 : 0)
        << ::testing::PrintToString(facade.calls);
    EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
    EXPECT_EQ(device().connectToSerial(), c.connectEnds ? "" : "READER-1");
    if (!c.connectEnds) continue;

    facade.calls.clear();
    device().connectBTReader("READER-1");
    if (c.cutsTheLink) {
      EXPECT_EQ(scans(), 0) << ::testing::PrintToString(facade.calls);
      facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
    }
    EXPECT_EQ(scans(), 1) << ::testing::PrintToString(facade.calls);
    EXPECT_EQ(device().connectToSerial(), "READER-1");
  }
}

// A read started (its device check or its transaction) while one is under way replaces it. Nothing goes to the SDK
// before it has answered the command out (its next callback): then the reader is told to stop; nothing of the old
// read is passed on (its online request included, sent as the stop crossed it); a stop the SDK refused as busy, or
// took an event of the old read for the answer to, goes again at its next callback; the new read starts once the
// stop is answered, or the old read has ended by itself.
TEST_F(Adapters, AReadStartedDuringAnotherReplacesIt) {
  using namespace drennik;
  auto deliverEvent = [&](HVDelegateMethod method, std::function<void(HVDeviceControllerDelegate&)> call) {
    facade.calls.clear();
    facade.deliver(method, std::move(call));
    return facade.calls;
  };
  const Strings stop{"setDelegate", "cancelCheckCard"};
  transaction().doCardReaderTransaction({{"amount", "1.00"}});
  facade.calls.clear();
  transaction().doVerifyDeviceStartProcess();
  EXPECT_EQ(facade.calls, Strings{"setDelegate"});
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onWaitingForCard,
                         [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_Insert); }),
            stop);
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onError,
                         [](HVDeviceControllerDelegate& d) {
                           d.onError(HVDeviceErrorType::IllegalStateException, "ErrorType_IllegalStateException");
                         }),
            Strings{});
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onRequestOnlineProcess,
                         [](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess("9F390105"); }),
            stop);
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onReturnCancelCheckCardResult,
                         [](HVDeviceControllerDelegate& d) { d.onReturnCancelCheckCardResult(true); }),
            (Strings{"setDelegate", "getDeviceInfo"}));
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
  facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
  EXPECT_EQ(txnEvents->events, Strings{"didReturnDeviceInfo:{}"});
  facade.calls.clear();
  transaction().doCardReaderTransaction({{"amount", "2.00"}});
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "startEmvWithData"}));
  EXPECT_EQ(platform::stringFor(facade.lastEmvData, "amount"), "2.00");
}

// A read on the other maker's reader replaced this one: once the SDK can take it the reader is told to stop (again
// when an event of the read crossed the stop), and nothing of the read is heard any more.
TEST_F(Adapters, AStoppedReadIsStoppedOnTheReaderAndHeardNoMore) {
  using namespace drennik;
  const Strings stop{"setDelegate", "cancelCheckCard"};
  auto deliverEvent = [&](HVDelegateMethod method, std::function<void(HVDeviceControllerDelegate&)> call) {
    facade.calls.clear();
    facade.deliver(method, std::move(call));
    return facade.calls;
  };
  transaction().doCardReaderTransaction({});
  facade.calls.clear();
  transaction().stopCardRead();
  EXPECT_EQ(facade.calls, Strings{}) << "the SDK still owes the answer to the read's start";
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onWaitingForCard,
                         [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_Insert); }),
            stop);
  EXPECT_EQ(deliverEvent(HVDelegateMethod::onRequestOnlineProcess,
                         [](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess("9F390105"); }),
            stop);
  (void)deliverEvent(HVDelegateMethod::onReturnCancelCheckCardResult,
                     [](HVDeviceControllerDelegate& d) { d.onReturnCancelCheckCardResult(true); });
  EXPECT_FALSE(transaction().readUnderWay());
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
}

// The old read ends by itself while its stop is out: the new read starts at once, and the stop's late answer
// changes nothing.
TEST_F(Adapters, AReplacedReadThatEndsByItselfLetsTheNewOneStart) {
  using namespace drennik;
  transaction().doCardReaderTransaction({});
  facade.deliver(HVDelegateMethod::onWaitingForCard,
                 [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_Insert); });
  transaction().doVerifyDeviceStartProcess();
  facade.calls.clear();
  facade.deliver(HVDelegateMethod::onReturnTransactionResult,
                 [](HVDeviceControllerDelegate& d) { d.onReturnTransactionResult(HVDeviceTransactionResult::Approved); });
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "getDeviceInfo"}));
  facade.calls.clear();
  facade.deliver(HVDelegateMethod::onReturnCancelCheckCardResult,
                 [](HVDeviceControllerDelegate& d) { d.onReturnCancelCheckCardResult(true); });
  EXPECT_EQ(facade.calls, Strings{});
  facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
  EXPECT_EQ(txnEvents->events, (Strings{"didWait:1", "didReturnDeviceInfo:{}"}));
}

// A double tap: the second device check waits for the SDK's answer to the first, which (belonging to the replaced
// read) starts nothing; the read asked last gets its own check and is heard once. A reader that sends its online
// request twice is heard once.
TEST_F(Adapters, TwoReadsAskedInOneTurnRunTheLast) {
  using namespace drennik;
  transaction().doVerifyDeviceStartProcess();
  transaction().doVerifyDeviceStartProcess();
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "getDeviceInfo", "setDelegate"}));
  facade.calls.clear();
  facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "getDeviceInfo"}));
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
  facade.deliver(HVDelegateMethod::onReturnDeviceInfo, [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({}); });
  EXPECT_EQ(txnEvents->events, Strings{"didReturnDeviceInfo:{}"});

  transaction().doCardReaderTransaction({});
  for (int i = 0; i < 2; ++i) {
    facade.deliver(HVDelegateMethod::onRequestOnlineProcess,
                   [](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess("9F390105"); });
  }
  EXPECT_EQ(std::count(txnEvents->events.begin(), txnEvents->events.end(), "didRequestOnlineProcess:9F390105"), 1)
      << ::testing::PrintToString(txnEvents->events);
}

// An error that ends the read is followed by a result, so the read ends for the application: "Timeout" (18) when
// the reader stopped answering (the card never came), "DeviceError" (7) for others, a read's start refused for its
// input included. A device check that fails ends the read as well.
TEST_F(Adapters, AnErrorThatEndsTheReadIsFollowedByAResult) {
  using drennik::HVDeviceErrorType;
  struct Case {
    bool check;  // the error comes during the device check, not the transaction
    HVDeviceErrorType type;
    Strings events;
  };
  const std::vector<Case> cases = {
      {false, HVDeviceErrorType::CommError, {"didReturnTxnError:8:E", "didReturnTxnResult:18"}},
      {false, HVDeviceErrorType::CommandNotAvailable, {"didReturnTxnError:9:E", "didReturnTxnResult:7"}},
      {false, HVDeviceErrorType::InvalidInput_NotNumeric, {"didReturnTxnError:1:E", "didReturnTxnResult:7"}},
      {true, HVDeviceErrorType::CommError, {"didReturnTxnError:8:E", "didReturnTxnResult:18"}},
  };
  for (const auto& c : cases) {
    TransactionControllerHALVEK::resetForTesting(&facade);
    transaction().setDelegate(txnEvents);
    txnEvents->events.clear();
    if (c.check) {
      transaction().doVerifyDeviceStartProcess();
    } else {
      transaction().doCardReaderTransaction({});
    }
    facade.deliver(HVDelegateMethod::onError, [&](HVDeviceControllerDelegate& d) { d.onError(c.type, "E"); });
    // A later error of the same read adds no second result.
    facade.deliver(HVDelegateMethod::onError,
                   [&](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::CommError, "E"); });
    Strings expected = c.events;
    expected.push_back("didReturnTxnError:8:E");
    EXPECT_EQ(txnEvents->events, expected) << static_cast<int>(c.type) << (c.check ? " check" : " read");
  }
  // A read's start the SDK refuses as busy is not the read's end: it goes again once the SDK has answered the
  // command it was busy with.
  for (const bool check : {true, false}) {
    TransactionControllerHALVEK::resetForTesting(&facade);
    transaction().setDelegate(txnEvents);
    txnEvents->events.clear();
    if (check) {
      transaction().doVerifyDeviceStartProcess();
    } else {
      transaction().doCardReaderTransaction({});
    }
    facade.calls.clear();
    facade.deliver(HVDelegateMethod::onError,
                   [&](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::IllegalStateException, "E"); });
    EXPECT_EQ(facade.calls, Strings{});
    facade.deliver(HVDelegateMethod::onReturnCancelCheckCardResult,
                   [](HVDeviceControllerDelegate& d) { d.onReturnCancelCheckCardResult(true); });
    EXPECT_EQ(facade.calls, (Strings{"setDelegate", check ? "getDeviceInfo" : "startEmvWithData"}));
    EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
  }
}

// A host answer the encoder refuses still reaches the reader, as no answer, so the reader can finish the
// transaction instead of waiting out its online time-out.
TEST_F(Adapters, AHostAnswerThatDoesNotEncodeIsSentAsNone) {
  facade.encoded = std::nullopt;
  transaction().doSendHostEMVResponse({{"8A", 12}});
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "encodeTlv", "sendOnlineProcessResult"}));
  EXPECT_EQ(facade.sentOnlineResult, std::nullopt);
  EXPECT_TRUE(console.contains("\n\nFinal HostEMV Data: nil"));

  facade.encoded = "8A023030";
  transaction().doSendHostEMVResponse({{"8A", "3030"}});
  EXPECT_EQ(facade.sentOnlineResult, "8A023030");
  EXPECT_TRUE(console.contains("\n\nFinal HostEMV Data: Optional(\"8A023030\")"));
}

// Connect by serial number: the scan stops only once the wanted reader is listed; lists without it leave the scan
// to run on (to its time-out when the reader never shows).
TEST_F(Adapters, ConnectScanStopsOnlyOnAMatch) {
  device().connectBTReader("READER-2");
  EXPECT_EQ(device().btScanType(), DeviceControllerHALVEK::kScanTypeConnect);
  EXPECT_EQ(device().connectToSerial(), "READER-2");
  facade.calls.clear();

  scanResults({peripheral("READER-1"), peripheral(std::nullopt), Value("not a device")});
  EXPECT_EQ(facade.calls, Strings{});
  EXPECT_EQ(device().connectedPeripheral(), nullptr);

  const Value wanted = peripheral("READER-2");
  scanResults({peripheral("READER-1"), wanted});
  EXPECT_EQ(facade.calls, (Strings{"setDelegate", "stopBTScan", "setDelegate", "connectBT"}));
  ASSERT_EQ(facade.connected.size(), 1u);
  EXPECT_EQ(facade.connected[0], wanted);
  EXPECT_EQ(device().connectedPeripheral(), wanted.objectAs<drennik::ZazEvezov3_PeripheralObject>()->peripheral);
  EXPECT_EQ(device().connectedAccessory(), nullptr);
  EXPECT_TRUE(console.contains("\n\nDevice Desc: <CBPeripheral: "));

  facade.deliver(HVDelegateMethod::onBTConnected, [&](HVDeviceControllerDelegate& d) { d.onBTConnected(wanted); });
  EXPECT_EQ(deviceEvents->events, Strings{"didBTConnect"});
}

TEST_F(Adapters, ConnectScanWithoutAMatchEndsInTheTimeOut) {
  device().connectBTReader("");
  scanResults({peripheral("READER-1"), accessory("SN-1")});
  facade.deliver(HVDelegateMethod::onBTScanTimeout, [](HVDeviceControllerDelegate& d) { d.onBTScanTimeout(); });
  EXPECT_EQ(facade.connected.size(), 0u);
  EXPECT_EQ(deviceEvents->events, Strings{"didBTTimeout"});
  EXPECT_TRUE(console.contains("\n ** SCAN TIMED OUT ** \n"));
}

// Every matching device in a list is connected in turn; the one stored is the last, of its kind only.
TEST_F(Adapters, ConnectScanConnectsEachMatchAndKeepsTheLast) {
  device().connectBTReader("SN-7");
  const Value acc = accessory("SN-7");
  const Value per = peripheral("SN-7");
  scanResults({acc, per});
  EXPECT_EQ(facade.connected, (std::vector<Value>{acc, per}));
  EXPECT_NE(device().connectedPeripheral(), nullptr);
  EXPECT_EQ(device().connectedAccessory(), nullptr);

  device().disconnectBTReader();
  EXPECT_EQ(device().connectedPeripheral(), nullptr);
}

TEST_F(Adapters, AListingScanConnectsNothing) {
  device().scanForReaders();
  EXPECT_EQ(device().btScanType(), DeviceControllerHALVEK::kScanTypeListing);
  facade.calls.clear();
  scanResults({accessory(""), peripheral("")});
  EXPECT_EQ(facade.calls, Strings{});
  EXPECT_TRUE(console.contains("Device Desc: <EAAccessory: "));
}

TEST_F(Adapters, ConnectionModeByRawValue) {
  using Mode = drennik::SharedDriverAttr::VarneloDevConnectMode;
  const std::vector<std::pair<int, Mode>> cases = {{0, Mode::devConnection_None},
                                                   {1, Mode::devConnection_Audio},
                                                   {2, Mode::devConnection_Bluetooth},
                                                   {3, Mode::devConnection_USB},
                                                   {4, Mode::devConnection_None},
                                                   {-1, Mode::devConnection_None}};
  for (const auto& [raw, expected] : cases) {
    facade.mode = static_cast<drennik::HVDeviceConnectionMode>(raw);
    EXPECT_EQ(device().detectConnectionType(), expected) << raw;
  }
}

TEST_F(Adapters, DeviceCallbacksBecomeDeviceEvents) {
  device().getDeviceData();
  facade.deliver(HVDelegateMethod::onReturnDeviceInfo,
                 [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({{"serialNumber", "123"}}); });
  facade.deliver(HVDelegateMethod::onError, [](HVDeviceControllerDelegate& d) {
    d.onError(drennik::HVDeviceErrorType::BTAlreadyConnected, "Bluetooth already connected");
  });
  EXPECT_EQ(deviceEvents->events, (Strings{R"(didReturnDeviceData:{"serialNumber":"123"})",
                                           "didReturnDevError:19:Bluetooth already connected"}));
  // With no delegate the events are dropped.
  device().setDelegate(nullptr);
  facade.deliver(HVDelegateMethod::onBTDisconnected, [](HVDeviceControllerDelegate& d) { d.onBTDisconnected(); });
  EXPECT_EQ(deviceEvents->events.size(), 2u);
}

TEST_F(Adapters, ReaderPromptsByName) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "APPROVED"}, {21, "AUTHORIZING"}, {33, "NO_EMV_APPS"}, {34, "34"}, {-1, "-1"}};
  for (const auto& [raw, name] : cases) {
    EXPECT_EQ(TransactionControllerHALVEK::deviceMessage(static_cast<drennik::HVDeviceDisplayText>(raw)), name);
  }
}

TEST_F(Adapters, TransactionCallbacksBecomeTransactionEvents) {
  using namespace drennik;
  const std::string onlineTlv = "5A0841111111111111119F02060000000012505F2008444F452F4A414E45";
  facade.decoded = Dictionary{{"5A", "4111111111111111"}, {"9F02", "000000001250"}, {"5F20", "444F452F4A414E45"},
                              {"70", "570841111111111111119F2701"}};
  transaction().doVerifyDeviceStartProcess();
  const Dictionary card{{"maskedPAN", "411111XXXXXX1111"}, {"formatID", "46"}};
  const std::vector<std::function<void(HVDeviceControllerDelegate&)>> callbacks = {
      [](HVDeviceControllerDelegate& d) { d.onReturnDeviceInfo({{"firmwareVersion", "1.0"}}); },
      [](HVDeviceControllerDelegate& d) { d.onWaitingForCard(HVDeviceCheckCardMode::CheckCardMode_SwipeOrInsertOrTap); },
      [](HVDeviceControllerDelegate& d) { d.onRequestDisplayText(static_cast<HVDeviceDisplayText>(21)); },
      [&](HVDeviceControllerDelegate& d) { d.onReturnCheckCardResult(HVDeviceCheckCardResult::InsertedCard, card); },
      [&](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess(onlineTlv); },
      [](HVDeviceControllerDelegate& d) { d.onRequestFinalConfirm(); },
      [](HVDeviceControllerDelegate& d) { d.onReturnBatchData("9F2701409F3602000A"); },
      [](HVDeviceControllerDelegate& d) { d.onReturnTransactionResult(HVDeviceTransactionResult::Approved); },
      [](HVDeviceControllerDelegate& d) { d.onError(HVDeviceErrorType::CommError, "ErrorType_CommError - DeviceNoResponse"); },
  };
  const std::vector<HVDelegateMethod> methods = {
      HVDelegateMethod::onReturnDeviceInfo,       HVDelegateMethod::onWaitingForCard,
      HVDelegateMethod::onRequestDisplayText,     HVDelegateMethod::onReturnCheckCardResult,
      HVDelegateMethod::onRequestOnlineProcess,   HVDelegateMethod::onRequestFinalConfirm,
      HVDelegateMethod::onReturnBatchData,        HVDelegateMethod::onReturnTransactionResult,
      HVDelegateMethod::onError};
  for (size_t i = 0; i < methods.size(); ++i) {
    // The read's transaction starts once the device check is answered.
    if (i == 1) transaction().doCardReaderTransaction({});
    EXPECT_TRUE(facade.deliver(methods[i], callbacks[i])) << i;
  }

  EXPECT_EQ(txnEvents->events, (Strings{R"(didReturnDeviceInfo:{"firmwareVersion":"1.0"})", "didWait:5",
                                        "didReceiveMessage:AUTHORIZING", "didReturnCardResult:1",
                                        "didRequestOnlineProcess:" + onlineTlv, "didRequestFinalConfirm",
                                        "didReturnBatchData:9F2701409F3602000A", "didReturnTxnResult:0",
                                        "didReturnTxnError:8:ErrorType_CommError - DeviceNoResponse"}));
  EXPECT_EQ(txnEvents->lastCardData, card);
  EXPECT_TRUE(txnEvents->onlineCardDataEmpty);
  // The listings keep their texts and show no clear card data, nested or not.
  EXPECT_TRUE(console.contains("\nHALVEK RequestOnlineProcess TLV Tags:"));
  EXPECT_TRUE(console.contains("HALVEK BatchData TLV Tags:"));
  EXPECT_TRUE(console.contains("\n--> Tag: 9F02: Value: 000000001250"));
  EXPECT_TRUE(console.contains("\n--> Tag: 5A: Value: <redacted>"));
  EXPECT_TRUE(console.contains(" **** HALVEK - CheckCardResult: 1 ****"));
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.find("4111111111111111"), std::string::npos) << line;
    EXPECT_EQ(line.find("444F452F4A414E45"), std::string::npos) << line;
  }
}

// A TLV the facade cannot decode lists nothing and is still forwarded: the payment goes on.
TEST_F(Adapters, AnUndecodableTlvIsStillForwarded) {
  facade.decoded = std::nullopt;
  transaction().doCardReaderTransaction({});
  facade.deliver(HVDelegateMethod::onRequestOnlineProcess, [](HVDeviceControllerDelegate& d) { d.onRequestOnlineProcess(""); });
  facade.deliver(HVDelegateMethod::onReturnBatchData, [](HVDeviceControllerDelegate& d) { d.onReturnBatchData("5A"); });
  EXPECT_EQ(txnEvents->events, (Strings{"didRequestOnlineProcess:", "didReturnBatchData:5A"}));
}

}  // namespace

namespace {

// A facade that may be called from any thread; it only keeps the delegate.
class LockedFacade final : public drennik::HVDeviceControllerPort {
 public:
  std::shared_ptr<HVDeviceControllerDelegate> current() {
    std::lock_guard g(m_);
    return delegate_.lock();
  }
  void setDelegate(const std::shared_ptr<HVDeviceControllerDelegate>& d) override {
    std::lock_guard g(m_);
    delegate_ = d;
  }
  void setDebugLogEnabled(bool) override {}
  void setDetectAudioDevicePlugged(bool) override {}
  bool startAudio() override { return true; }
  void stopAudio() override {}
  void startBTScan(const std::vector<std::string>&, int) override {}
  void stopBTScan() override {}
  void connectBT(const Value&) override {}
  void disconnectBT() override {}
  drennik::HVDeviceConnectionMode getConnectionMode() override { return drennik::HVDeviceConnectionMode::Bluetooth; }
  void getDeviceInfo() override {}
  void startEmvWithData(const Dictionary&) override {}
  void cancelCheckCard() override {}
  void startPinEntry(const Dictionary&) override {}
  void sendFinalConfirmResult(bool) override {}
  void sendOnlineProcessResult(const std::optional<std::string>&) override {}
  std::optional<std::string> encodeTlv(const Dictionary&) override { return std::nullopt; }
  std::optional<Dictionary> decodeTlv(const std::string&) override { return Dictionary{{"9F02", "000000000100"}}; }

 private:
  std::mutex m_;
  std::weak_ptr<HVDeviceControllerDelegate> delegate_;
};

class CountingDevice final : public drennik::DeviceControlHALVEKDelegate {
 public:
  std::atomic<int> events{0};
  void didBTConnect() override { ++events; }
  void didBTDisconnect() override { ++events; }
  void didBTTimeout() override { ++events; }
  void didReturnDeviceData(const std::optional<Dictionary>&) override { ++events; }
  void didReturnDevError(int64_t, const std::string&) override { ++events; }
};

// On real threads: the application calls both adapters while the facade's callbacks arrive on another thread, with
// delegates swapped under way. Nothing is lost that has a receiver, and the adapters' state stays whole.
TEST(AdaptersOnRealThreads, CallsAndCallbacksFromTwoThreads) {
  LockedFacade facade;
  DeviceControllerHALVEK::resetForTesting(&facade);
  TransactionControllerHALVEK::resetForTesting(&facade);
  auto devices = std::make_shared<CountingDevice>();
  platform::ConsoleCapture quiet;
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread app([&] {
    for (int i = 0; i < kRounds; ++i) {
      DeviceControllerHALVEK::sharedInstance().setDelegate(i % 2 == 0 ? devices : nullptr);
      DeviceControllerHALVEK::sharedInstance().connectBTReader(i % 3 == 0 ? "R1" : "R2");
      (void)DeviceControllerHALVEK::sharedInstance().detectConnectionType();
      TransactionControllerHALVEK::sharedInstance().doCardConfirm(true);
      (void)TransactionControllerHALVEK::sharedInstance().doDecodeTLV("9F020100");
    }
    done = true;
  });
  std::thread mainQueue([&] {
    const Array found{peripheral("R1"), accessory("R2")};
    while (!done) {
      if (auto d = facade.current()) {
        if (d->implements(HVDelegateMethod::onBTReturnScanResults)) d->onBTReturnScanResults(found);
        if (d->implements(HVDelegateMethod::onBTDisconnected)) d->onBTDisconnected();
        if (d->implements(HVDelegateMethod::onReturnBatchData)) d->onReturnBatchData("9F020100");
      }
    }
  });
  app.join();
  mainQueue.join();
  // The last connect still looks for its reader, unless the link it made was lost before the reader's start-up was
  // through, which ended it.
  const DeviceControllerHALVEK& last = DeviceControllerHALVEK::sharedInstance();
  if (last.connectToSerial().empty()) {
    EXPECT_EQ(last.btScanType(), DeviceControllerHALVEK::kScanTypeListing);
  } else {
    EXPECT_EQ(last.btScanType(), DeviceControllerHALVEK::kScanTypeConnect);
    EXPECT_EQ(last.connectToSerial(), (kRounds - 1) % 3 == 0 ? "R1" : "R2");
  }
  DeviceControllerHALVEK::resetForTesting();
  TransactionControllerHALVEK::resetForTesting();
}

}  // namespace
