// The Corvane transaction controller over a scripted facade: starting a read (codes, resets, bad input), the
// restart after a reset, the online step with the reader's final record, and the TLV conversions.
#include "tests/drivers/corvane/adapter/FakeFacade.h"

#include <chrono>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Hex.h"

using namespace crvn_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kResetMessage = "didReceiveMessage:Please Wait... Device is being reset";
constexpr const char* kReaderId = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

class TransactionControllerTest : public ControllerFixture {
 protected:
  static std::shared_ptr<morvask::DUVEMVData> record(int32_t resultCodeV2, int32_t cardType) {
    auto r = std::make_shared<morvask::DUVEMVData>();
    r->resultCodeV2 = resultCodeV2;
    r->cardType = cardType;
    r->KSN = Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
    r->encryptedTags = Dictionary{{"57", Bytes{0x11, 0x22}}};
    r->unencryptedTags = Dictionary{{"9F39", Bytes{0x05}}, {"9F02", Bytes{0, 0, 0, 0, 0x12, 0x34}}};
    return r;
  }
  // A read that reached its online request.
  void readToOnlineRequest() {
    txn().doCardReaderTransaction(txnData());
    facade.raiseRecord(record(4, 0));
    ASSERT_FALSE(txnEvents->events.empty());
    ASSERT_EQ(txnEvents->events.back(), "didRequestOnlineProcess");
    txnEvents->events.clear();
  }
  size_t resultsReported() const {
    size_t n = 0;
    for (const auto& e : txnEvents->events) n += e.rfind("didReturnTxnResult", 0) == 0;
    return n;
  }
};

}  // namespace

TEST_F(TransactionControllerTest, VerifyAnswersNoDeviceInfoAtOnce) {
  txn().doVerifyDeviceStartProcess();
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnNoDeviceInfo"});
  EXPECT_TRUE(facade.calls.empty());
}

TEST_F(TransactionControllerTest, AGoodStartWaitsForACardWithTheReadersOwnTimeout) {
  Dictionary d = txnData("0");
  d["checkCardTimeout"] = 30;
  d["transactionType"] = 9;
  txn().doCardReaderTransaction(d);
  EXPECT_EQ(facade.calls, (std::vector<std::string>{"cancelTransaction", "disableAutoAuthenticate:0",
                                                    "startTransaction:0.000000,0.000000,9,60,none,0,1"}));
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didWait:5"});
  EXPECT_TRUE(console.contains("Morvask: Starting CardReader Transaction"));
}

// A start that failed for good ends the read at once: its text, then a device error.
TEST_F(TransactionControllerTest, StartCodesBecomeMessagesAndEndTheRead) {
  const struct {
    uint32_t code;
    const char* event;
  } cases[] = {
      {0xFF01, "didReceiveMessage:Error: The Device has disconnected; Verify the device is on and working."},
      {0xFF03, "didReceiveMessage:Error: The request has timed out.. Retry"},
      {0xFF02, "didReceiveMessage:unknown Error Starting Transaction - Code: 0xFF02"},
      {0xEE0A, "didReceiveMessage:unknown Error Starting Transaction - Code: 0xEE0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    txnEvents->events.clear();
    facade.calls.clear();
    facade.startCodes = {c.code};
    txn().doCardReaderTransaction(txnData());
    EXPECT_EQ(txnEvents->events, (std::vector<std::string>{c.event, "didReturnTxnResult:7"}));
    EXPECT_EQ(facade.count("disconnectBLE"), 0u);  // no reset
  }
}

TEST_F(TransactionControllerTest, ResetWorthyCodesResetThreeTimesThenEndTheRead) {
  device().setSharedUUID(kReaderId);
  int expectedRetries = 0;
  for (uint32_t code : {0xFF05u, 0xFF08u, 0xFF09u, 0xFF0Eu}) {
    SCOPED_TRACE(code);
    txnEvents->events.clear();
    facade.calls.clear();
    facade.startCodes = {code};
    txn().doCardReaderTransaction(txnData());
    const bool fourth = code == 0xFF0Eu;
    // The fourth failure is not reset: the read ends with a device error after the message.
    const std::vector<std::string> expected =
        fourth ? std::vector<std::string>{kResetMessage, "didReturnTxnResult:7"} : std::vector<std::string>{kResetMessage};
    EXPECT_EQ(txnEvents->events, expected);
    EXPECT_EQ(facade.count("disconnectBLE"), fourth ? 0u : 1u);
    EXPECT_EQ(facade.count("enableBLEDeviceSearch:" + std::string(kReaderId)), fourth ? 0u : 1u);
    expectedRetries = fourth ? 0 : expectedRetries + 1;
    EXPECT_EQ(txn().connectRetries(), expectedRetries);
  }
  EXPECT_EQ(txn().connectRetries(), 0);
}

TEST_F(TransactionControllerTest, TheReconnectionAfterAResetRestartsTheReadOnce) {
  facade.startCodes = {0xFF09, 0};
  const Dictionary d = txnData("7.50");
  txn().doCardReaderTransaction(d);
  EXPECT_EQ(txn().currentTxnData(), d);
  EXPECT_EQ(facade.count("startTransaction"), 1u);
  EXPECT_TRUE(console.contains("Morvask: Starting Connect via Search Device..."));

  facade.raiseConnected();
  EXPECT_EQ(facade.count("startTransaction:7.500000"), 2u);
  ASSERT_FALSE(txnEvents->events.empty());
  EXPECT_EQ(txnEvents->events.back(), "didWait:5");

  // Any later connection (a replay, a reconnect) starts nothing.
  facade.raiseConnected();
  EXPECT_EQ(facade.count("startTransaction"), 2u);
}

TEST_F(TransactionControllerTest, AConnectionWithoutAResetStartsNothing) {
  txn().doVerifyDeviceStartProcess();
  txn().doEncodeTLV({});  // binds the facade
  facade.raiseConnected();
  EXPECT_EQ(facade.count("startTransaction"), 0u);
  EXPECT_EQ(facade.count("cancelTransaction"), 0u);
}

TEST_F(TransactionControllerTest, MissingOrMalformedInputGivesAMessageAndNoReaderCall) {
  const struct {
    const char* key;
    platform::Value value;
    const char* named;
  } cases[] = {
      {"amount", platform::Value(), "amount"},          {"amount", "", "amount"},
      {"amount", "-1.00", "amount"},                    {"amount", "1e3", "amount"},
      {"amount", "nan", "amount"},                      {"amount", "inf", "amount"},
      {"amount", "12.3.4", "amount"},                   {"amount", " 12", "amount"},
      {"amount", 12.5, "amount"},                       {"amount", std::string(400, '9'), "amount"},
      {"transactionType", platform::Value(), "transactionType"},
      {"transactionType", "0", "transactionType"},      {"transactionType", int64_t{1} << 40, "transactionType"},
      {"checkCardTimeout", platform::Value(), "checkCardTimeout"},
      {"checkCardTimeout", 1.5, "checkCardTimeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.description());
    txnEvents->events.clear();
    facade.calls.clear();
    Dictionary d = txnData();
    if (c.value.isNull()) {
      d.erase(c.key);
    } else {
      d[c.key] = c.value;
    }
    txn().doCardReaderTransaction(d);
    EXPECT_EQ(txnEvents->events,
              std::vector<std::string>{"didReceiveMessage:Error: Invalid Transaction Data - " + std::string(c.named)});
    EXPECT_TRUE(facade.calls.empty());
  }
  for (const char* good : {"0", "12.34", "9999999999.99", ".5", "5."}) {
    SCOPED_TRACE(good);
    facade.calls.clear();
    txn().doCardReaderTransaction(txnData(good));
    EXPECT_EQ(facade.count("startTransaction"), 1u);
  }
}

TEST_F(TransactionControllerTest, ReaderTextsBecomeMessages) {
  txn().doCardReaderTransaction(txnData());
  facade.bound->deviceMessage("INSERT CARD");
  ASSERT_FALSE(txnEvents->events.empty());
  EXPECT_EQ(txnEvents->events.back(), "didReceiveMessage:INSERT CARD");
  EXPECT_TRUE(console.contains("Corvane EMV Msg: INSERT CARD"));
}

TEST_F(TransactionControllerTest, HostResponseCompletionCodes) {
  // Refused completions end the read at once: a decline (2), or a device error (7) when the answer never reached
  // the reader (FF01: its link gone) or the reader never answered (FF03), as the host approved and the reader decided
  // nothing. Accepted ones wait for the reader's final record.
  const struct {
    uint32_t code;
    int finalResultCode;  // -2: no final record
    const char* expected;
  } cases[] = {
      {0x0FFF, -2, "didReturnTxnResult:2"}, {0xFF03, 0, "didReturnTxnResult:7"},
      {0xFF01, -2, "didReturnTxnResult:7"}, {0xEE0A, -2, "didReturnTxnResult:2"},
      {0x0000, 0, "didReturnTxnResult:0"},  {0x0E00, 2, "didReturnTxnResult:0"},
      {0x0000, 1, "didReturnTxnResult:2"},  {0x0000, -1, "didReturnTxnResult:2"},
      {0x0E00, 4, "didReturnTxnResult:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.finalResultCode));
    readToOnlineRequest();
    facade.completeCode = c.code;
    txn().doSendHostEMVResponse({{"8A", "3030"}, {"91", "0102"}});
    if (c.finalResultCode != -2) {
      EXPECT_TRUE(c.code != 0 && c.code != 0x0E00 ? resultsReported() == 1 : resultsReported() == 0);
      facade.raiseRecord(record(c.finalResultCode, 0));
    }
    EXPECT_EQ(txnEvents->events, std::vector<std::string>{c.expected});
    sim.runFor(61s);
    EXPECT_EQ(resultsReported(), 1u);
  }
  EXPECT_EQ(facade.hostTags, morvask::DUVUtility::DICTotTLV({{"8A", "3030"}, {"91", "0102"}}));
}

// A reader silent after the host's answer decided nothing: a device error (7), not a decline (2).
TEST_F(TransactionControllerTest, NoFinalRecordWithinSixtySecondsIsADeviceError) {
  readToOnlineRequest();
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  sim.runFor(59s);
  EXPECT_TRUE(txnEvents->events.empty());
  sim.runFor(2s);
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnTxnResult:7"});
  facade.raiseRecord(record(0, 0));  // too late: the read has its result
  EXPECT_EQ(resultsReported(), 1u);
}

TEST_F(TransactionControllerTest, AFinalRecordDuringTheCompletionCallDecidesWhenItReturns) {
  readToOnlineRequest();
  facade.duringCompletion = [this] {
    facade.raiseRecord(record(2, 0));
    EXPECT_TRUE(txnEvents->events.empty());
  };
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnTxnResult:0"});
  sim.runFor(61s);
  EXPECT_EQ(resultsReported(), 1u);
}

TEST_F(TransactionControllerTest, TheFinalRecordAsksForNoSecondAuthorisation) {
  readToOnlineRequest();
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  facade.raiseRecord(record(4, 1));  // a card-type record after the host answer
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnTxnResult:2"});
}

TEST_F(TransactionControllerTest, ANewReadVoidsTheLastReadsTimeout) {
  readToOnlineRequest();
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  sim.runFor(30s);
  txn().doCardReaderTransaction(txnData());
  sim.runFor(40s);
  EXPECT_EQ(resultsReported(), 0u);
}

TEST_F(TransactionControllerTest, TlvRoundTrip) {
  const Dictionary tags{{"9F02", Bytes{0, 0, 0, 0, 0x12, 0x34}},
                        {"5F2A", Bytes{0x08, 0x40}},
                        {"DFEF37", Bytes{0x07}},
                        {"9F10", Bytes(200, 0xAB)}};
  const auto text = txn().doEncodeTLV(tags);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, platform::toHex(*morvask::DUVUtility::DICTotTLV(tags), platform::HexCase::lower));
  EXPECT_EQ(txn().doDecodeTLV(*text), tags);
  EXPECT_TRUE(console.contains("Started doEncodeTLV: (Dict to String)"));

  EXPECT_EQ(txn().doEncodeTLV({}), "");
  EXPECT_FALSE(txn().doDecodeTLV("").has_value());
  EXPECT_FALSE(txn().doDecodeTLV("9F02").has_value());  // cut short
}

TEST_F(TransactionControllerTest, PinAndConfirmDoNothing) {
  txn().doPinEntry({{"pin", "1234"}});
  txn().doCardConfirm(true);
  EXPECT_TRUE(facade.calls.empty());
  EXPECT_TRUE(txnEvents->events.empty());
}

TEST_F(TransactionControllerTest, ALostLinkDuringAReadReachesTheDeviceDelegateOnce) {
  device().connectBTReader(kReaderId);
  facade.raiseConnected();
  deviceEvents->events.clear();
  txn().doCardReaderTransaction(txnData());
  facade.bound->deviceDisconnected();
  EXPECT_EQ(deviceEvents->events, std::vector<std::string>{"didBTDisconnect"});

  // The link drop of the controller's own reset is no loss.
  deviceEvents->events.clear();
  facade.startCodes = {0xFF05};
  txn().doCardReaderTransaction(txnData());
  EXPECT_EQ(facade.count("disconnectBLE"), 1u);
  EXPECT_TRUE(deviceEvents->events.empty());
}

// Only the reset's own cut of the link is no news. Once it waits for the link to come back, a loss (the link its
// search made dropped before it was reported) or a new read (no restart of the reset's read) ends the reset: the
// application hears of the loss once, the read ends with a device error after it, and a later connection is no
// reconnection of the reset's (it restarts nothing).
TEST_F(TransactionControllerTest, ALossOrANewReadWhileAResetWaitsForItsLinkIsTheApplicationsNews) {
  enum class Then { linkLost, newRead };
  for (const Then then : {Then::linkLost, Then::newRead}) {
    SCOPED_TRACE(then == Then::linkLost ? "link lost" : "new read");
    device().connectBTReader(kReaderId);
    facade.raiseConnected();
    facade.startCodes = {0xFF05};
    txn().doCardReaderTransaction(txnData());
    ASSERT_TRUE(txn().resetUnderWay());
    deviceEvents->events.clear();
    txnEvents->events.clear();
    facade.calls.clear();

    std::vector<std::string> readEnd{"didReturnTxnResult:7"};
    if (then == Then::linkLost) {
      facade.bound->deviceDisconnected();
    } else {
      facade.startCodes = {0xFF01};  // the link the reset cut is not back
      txn().doCardReaderTransaction(txnData());
      // The reset's search ends as a hang-up ends it.
      ASSERT_GE(facade.calls.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(facade.calls.end() - 2, facade.calls.end()),
                (std::vector<std::string>{"disableBLEDeviceSearch", "disconnectBLE"}));
      readEnd.insert(readEnd.begin(),
                     "didReceiveMessage:Error: The Device has disconnected; Verify the device is on and working.");
    }
    EXPECT_FALSE(txn().resetUnderWay());
    EXPECT_EQ(deviceEvents->events, std::vector<std::string>{"didBTDisconnect"});
    EXPECT_EQ(txnEvents->events, readEnd);
    EXPECT_EQ(device().detectConnectionType(), morvask::DeviceControllerCRVN::ConnectMode::devConnection_None);

    const size_t starts = facade.count("startTransaction");
    facade.raiseConnected();
    EXPECT_EQ(facade.count("startTransaction"), starts);
    EXPECT_EQ(deviceEvents->events, (std::vector<std::string>{"didBTDisconnect", "didBTConnect"}));
    morvask::TransactionControllerCRVN::resetForTesting();
    txn().setDelegate(txnEvents);
  }
}

// Whichever controller called the facade last, the read's records and texts reach the read, and a connection that
// is not its reset's reaches the device controller: a status call or a connect after the host's answer leaves the
// reader's final record (which decides the result) with the read.
TEST_F(TransactionControllerTest, AStatusCallOrConnectDuringAReadLeavesItsEventsWithIt) {
  device().connectBTReader(kReaderId);
  facade.raiseConnected();
  readToOnlineRequest();
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  deviceEvents->events.clear();
  device().getDeviceData();
  device().connectBTReader(kReaderId);
  facade.bound->deviceMessage("APPROVED");
  facade.raiseRecord(record(0, 0));
  EXPECT_EQ(txnEvents->events, (std::vector<std::string>{"didReceiveMessage:APPROVED", "didReturnTxnResult:0"}));
  facade.raiseConnected();
  EXPECT_EQ(deviceEvents->events, (std::vector<std::string>{"didReturnDeviceData", "didBTConnect"}));
  sim.runFor(61s);
  EXPECT_EQ(resultsReported(), 1u);
}

// A read on the other maker's reader replaced this one: the reader is told to stop, and nothing of the read is
// reported any more (its record, its time-outs).
TEST_F(TransactionControllerTest, AStoppedReadIsCancelledOnTheReaderAndReportsNothing) {
  txn().doCardReaderTransaction(txnData());
  txnEvents->events.clear();
  facade.calls.clear();
  txn().stopCardRead();
  EXPECT_EQ(facade.count("cancelTransaction"), 1u);
  facade.raiseRecord(record(4, 0));
  sim.runFor(70s);
  EXPECT_TRUE(txnEvents->events.empty()) << ::testing::PrintToString(txnEvents->events);
}

TEST_F(TransactionControllerTest, AReaderThatEndsItsTransactionWithoutARecordEndsTheRead) {
  // No read under way: nothing to end.
  facade.raiseRecord(nullptr, 0xFF03);
  EXPECT_TRUE(txnEvents->events.empty());

  // Before the host's answer: a device error, once. A late command answer (status 00 or 63) ends nothing.
  txn().doCardReaderTransaction(txnData());
  txnEvents->events.clear();
  facade.raiseRecord(nullptr, 0x00);
  facade.raiseRecord(nullptr, 0x63);
  EXPECT_TRUE(txnEvents->events.empty());
  facade.raiseRecord(nullptr, 0x1234);
  facade.raiseRecord(nullptr, 0xFF03);
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnTxnResult:7"});

  // After it: a decline, once, and the final-record time-out adds nothing.
  readToOnlineRequest();
  txn().doSendHostEMVResponse({{"8A", "3030"}});
  facade.raiseRecord(nullptr, 0xEE0A);
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnTxnResult:2"});
  sim.runFor(61s);
  EXPECT_EQ(resultsReported(), 1u);
}
