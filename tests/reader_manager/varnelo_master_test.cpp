// The card-read facade against recording HALVEK and Corvane drivers, on the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "FakeDrivers.h"
#include "Recorders.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/dates/Date.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

using platform::Dictionary;
using platform::Value;
using Mode = VarneloSharedAttr::VarneloDeviceMode;
using Readers = VarneloSharedAttr::VarneloSupportedReaders;
using namespace std::chrono_literals;

namespace {

class MasterTest : public ::testing::Test {
 protected:
  platform::sim::Simulation sim{7};
  platform::dates::ScopedDeviceSettings zone{std::string("UTC"), std::string("en_US")};
  fakes::Drivers drivers;
  platform::ConsoleCapture console;
  std::shared_ptr<recorders::MasterDelegate> app = std::make_shared<recorders::MasterDelegate>();
  VarneloMaster& master = VarneloMaster::sharedInstance();
  platform::UserDefaults& defaults = platform::UserDefaults::standard();

  void SetUp() override {
    VarneloRDRMgr::sharedInstance().resetForTesting();
    master.resetForTesting();
    defaults.resetForTesting();
    master.setDelegate(app);
    // A reader is connected unless a test says otherwise: no read starts without one.
    readerConnectedOverBluetooth();
    using namespace std::chrono;
    sim.setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9) + minutes(30) + seconds(5));
  }
  void TearDown() override {
    sim.runFor(1s);
    master.resetForTesting();
    VarneloRDRMgr::sharedInstance().resetForTesting();
  }

  void readerConnectedOverBluetooth() { defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, true); }

  std::vector<std::string> driverCalls() const { return drivers.journal.entries; }
};

const Dictionary kOnlineTags{
    {"encOnlineMessage", "ENCRYPTED-EMV"}, {"onlineMessageKsn", "FFFF9876543210E00001"},
    {"9F39", "05"},                        {"95", "0000008000"},
    {"9B", "E800"},                        {"4F", "A0000000031010"},
    {"9F12", "VISA CREDIT"},               {"9F26", "1122334455667788"},
    {"5A", "4111111111111111"},            {"57", "4111111111111111D25122010000000000000F"},
    {"5F20", "DOE/JANE"},                  {"9F27", Value(128)},
};

}  // namespace

TEST_F(MasterTest, ScriptedHalvekCardReadFromStartToCompletion) {
  readerConnectedOverBluetooth();
  auto& txn = drivers.halvekTransaction;
  txn.deviceInfo = Dictionary{{"isSupportedNfc", true}};
  txn.decoded = kOnlineTags;
  txn.onTransaction = [](fakes::HalvekTransaction& t) {
    t.raise([](auto& d) { d.didWait(5); });
    t.raise([](auto& d) { d.didReceiveMessage(drennik::SharedDriverAttr::devHALVEK_Messages()[9]); });
    t.raise([](auto& d) { d.didReturnCardResult(1, Dictionary{}); });
    t.raise([](auto& d) { d.didRequestOnlineProcess(std::string("5A084111111111111111"), std::nullopt); });
  };
  txn.onHostResponse = [](fakes::HalvekTransaction& t) {
    t.raise([](auto& d) { d.didRequestFinalConfirm(); });
    t.raise([](auto& d) { d.didReturnBatchData("9F2608AABBCCDDEEFF0011"); });
    t.raise([](auto& d) { d.didReturnTxnResult(0); });
  };
  app->onHostRequest = [this] { master.responseFromHostEMVProcess(Value("3030"), std::nullopt, std::nullopt, std::nullopt); };

  master.doReadCard(12.34, 1.0, 2.0, "USD", "https://unused.example", Mode::cardDeviceMode_SwipeOrInsertOrTap);
  // The HALVEK driver answers on the main queue, so nothing has happened yet.
  EXPECT_TRUE(app->notices.empty());
  sim.runFor(1s);

  const std::vector<std::string> expectedNotices = {
      "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap",
      "didReceiveMessageToDisplay:PLEASE_WAIT",
      "requestForHostEMVProcess:dukpt",
      "didReceiveReaderModeUpdate:cardDeviceMode_Confirm",
      "didReceiveFinalEMVBatchData:9F2608AABBCCDDEEFF0011",
      "didCompleteEMVCardTransaction:true:APPROVED",
  };
  EXPECT_EQ(app->notices, expectedNotices);
  EXPECT_TRUE(app->allOnMain);

  const std::vector<std::string> expectedCalls = {
      "halvek.doVerifyDeviceStartProcess",
      "halvek.doCardReaderTransaction",
      "halvek.doDecodeTLV:<tlv>",
      "halvek.doSendHostEMVResponse:{\"8A\":\"3030\"}",
  };
  EXPECT_EQ(driverCalls(), expectedCalls);

  ASSERT_TRUE(txn.txnData);
  EXPECT_EQ(platform::integerFor(*txn.txnData, "checkCardMode"), 5);
  EXPECT_EQ(platform::stringFor(*txn.txnData, "amount"), "12.34");
  EXPECT_EQ(platform::stringFor(*txn.txnData, "terminalTime"), "261212093005");

  EXPECT_EQ(app->lastEncEMV, Value("ENCRYPTED-EMV"));
  EXPECT_EQ(app->lastKSN, Value("FFFF9876543210E00001"));
  const VarneloReceiptTags expectedTags{{"95", "0000008000"},
                                        {"9B", "E800"},
                                        {"4F", "A0000000031010"},
                                        {"9F12", "VISA CREDIT"},
                                        {"9F26", "1122334455667788"}};
  EXPECT_EQ(app->lastReceiptTags, expectedTags);
  const Dictionary expectedGateway{
      {"total", 12.34},
      {"currency", "USD"},
      {"tax", 1.0},
      {"tip", 2.0},
      {"posEntryMode", "05"},
      {"posentrymode", "05"},
      {"payment", Dictionary{{"ksn", "FFFF9876543210E00001"}, {"emv", "ENCRYPTED-EMV"}, {"encrypted", "dukpt"}}},
  };
  EXPECT_EQ(Value(app->lastGateway), Value(expectedGateway)) << Value(app->lastGateway).description();

  // Clear card data never reaches the console; the encrypted message and the KSN may.
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.find("4111111111111111"), std::string::npos) << line;
    EXPECT_EQ(line.find("DOE/JANE"), std::string::npos) << line;
  }
  EXPECT_TRUE(console.contains("--> Tag: 9F39: Value: 05"));
  EXPECT_TRUE(console.contains("--> Tag: onlineMessageKsn: Value: FFFF9876543210E00001"));
  EXPECT_TRUE(console.contains("\n POSEntry Mode: 05"));
  EXPECT_TRUE(console.contains("Terminal Time: 261212093005\n"));
}

// A read on the other maker's reader replaces the read under way: the replaced read ends cancelled and is stopped on
// its own reader, and what its driver still reports (its online request, its result) reaches neither the new read
// nor the application. Back on the first maker, its driver is heard again.
TEST_F(MasterTest, AReadOnTheOtherMakersReaderStopsTheReplacedOneAndHearsNothingOfIt) {
  readerConnectedOverBluetooth();
  auto& halvek = drivers.halvekTransaction;
  halvek.onTransaction = [](fakes::HalvekTransaction& t) { t.raise([](auto& d) { d.didWait(5); }); };
  master.doReadCard(12.34, 0.0, 0.0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_HALVEK);
  sim.runFor(1s);
  master.doReadCard(5.0, 0.0, 0.0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_CORVANE);
  halvek.raise([](auto& d) { d.didRequestOnlineProcess(std::string("5A084111111111111111"), std::nullopt); });
  halvek.raise([](auto& d) { d.didReturnTxnResult(0); });
  sim.runFor(1s);
  const std::vector<std::string> expectedNotices = {
      "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap",
      "didCompleteEMVCardTransaction:false:CANCELLED",
      "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap",
  };
  EXPECT_EQ(app->notices, expectedNotices);
  const auto calls = driverCalls();
  const auto stop = std::find(calls.begin(), calls.end(), "halvek.stopCardRead");
  EXPECT_NE(stop, calls.end()) << ::testing::PrintToString(calls);
  EXPECT_LT(stop, std::find(calls.begin(), calls.end(), "corvane.doVerifyDeviceStartProcess"));

  master.doReadCard(12.34, 0.0, 0.0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_HALVEK);
  sim.runFor(1s);
  EXPECT_EQ(std::count(app->notices.begin(), app->notices.end(),
                       "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap"),
            3);
  const auto later = driverCalls();
  EXPECT_EQ(std::count(later.begin(), later.end(), "corvane.stopCardRead"), 1);
}

TEST_F(MasterTest, ScriptedCorvaneCardReadRunsInsideTheCalls) {
  auto& txn = drivers.corvaneTransaction;
  txn.decoded = Dictionary{{"9F39", "07"}, {"95", "0000000000"}, {"onlineMessageKsn", "FROM-TLV"}};
  txn.onTransaction = [](fakes::CorvaneTransaction& t) {
    t.target().didReceiveMessage("PLEASE TAP CARD");
    t.target().didReturnCardResult(7, Dictionary{});
    t.target().didRequestOnlineProcess(std::string("9F390107"),
                                       Dictionary{{"encOnlineMessage", "CRVN-ENC"}, {"onlineMessageKsn", "CRVN-KSN"}});
  };
  // The application answers from inside the request; the Corvane driver reports the result inside that answer.
  app->onHostRequest = [this] {
    master.responseFromHostEMVProcess(Value("3030"), Value("91DATA"), std::nullopt, std::nullopt);
  };

  master.doReadCard(5.0, 0.0, 0.0, "CAD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_CORVANE);
  sim.runFor(1s);

  // Everything happened in the turn that started the read, with no readiness check on the availability flags.
  const std::vector<std::string> expectedNotices = {
      "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap",
      "didReceiveMessageToDisplay:PLEASE TAP CARD",
      "requestForHostEMVProcess:dukpt",
      "didCompleteEMVCardTransaction:true:APPROVED",
  };
  EXPECT_EQ(app->notices, expectedNotices);
  const std::vector<std::string> expectedCalls = {
      "corvane.doVerifyDeviceStartProcess",
      "corvane.doCardReaderTransaction",
      "corvane.doDecodeTLV",
      "corvane.doSendHostEMVResponse:{\"8A\":\"3030\",\"91\":\"91DATA\"}",
  };
  EXPECT_EQ(driverCalls(), expectedCalls);

  // No earlier device information: mode 5 gives no check-card mode; "currency" keeps the argument.
  ASSERT_TRUE(txn.txnData);
  EXPECT_EQ(platform::lookup(*txn.txnData, "checkCardMode"), nullptr);
  EXPECT_EQ(platform::stringFor(*txn.txnData, "amount"), "5.00");
  EXPECT_EQ(platform::stringFor(*txn.txnData, "currencyCode"), "840");
  // The card data's message and KSN win over the TLV's.
  EXPECT_EQ(app->lastEncEMV, Value("CRVN-ENC"));
  EXPECT_EQ(app->lastKSN, Value("CRVN-KSN"));
  EXPECT_EQ(platform::stringFor(app->lastGateway, "posEntryMode"), "07");
  EXPECT_EQ(platform::stringFor(app->lastGateway, "currency"), "CAD");
}

TEST_F(MasterTest, RefusedAmountsNeverReachTheDriver) {
  readerConnectedOverBluetooth();
  // Besides what no reader can show, anything but a positive whole number of cents: the reader would be sent other
  // cents than the sale ("%.2f" of 0.125 is 0.12, the sale's rounding 13), or the reader would refuse it mid-read.
  for (double amount : {std::nan(""), -0.01, 1e10, 5e15, -HUGE_VAL, HUGE_VAL, 0.125, 0.015, 1e-9, 0.0}) {
    app->notices.clear();
    master.doReadCard(amount, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
    sim.runFor(1s);
    EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Invalid Transaction Amount"})
        << amount;
  }
  EXPECT_TRUE(driverCalls().empty());
  // The largest amount a reader can take still goes through, and so do the smallest and one that binary doubles
  // hold only nearly (12.34 is 1233.999... cents); each is sent as its own cents.
  for (const auto& [amount, text] : {std::pair{9999999999.99, "9999999999.99"}, {0.01, "0.01"}, {12.34, "12.34"}}) {
    drivers.halvekTransaction.txnData.reset();
    master.doReadCard(amount, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
    sim.runFor(1s);
    ASSERT_TRUE(drivers.halvekTransaction.txnData) << text;
    EXPECT_EQ(platform::stringFor(*drivers.halvekTransaction.txnData, "amount"), text);
  }
}

TEST_F(MasterTest, TaxAndTipOfNoWholeCentsNeverReachTheDriver) {
  readerConnectedOverBluetooth();
  // Each goes to the sale as it is: none of these is an amount of money.
  const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -5.0, -0.01, 0.125, 1e10};
  for (double amount : refused) {
    app->notices.clear();
    master.doReadCard(5.0, amount, 0, "USD", "", Mode::cardDeviceMode_Swipe);
    sim.runFor(1s);
    EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Invalid Tax Amount"}) << amount;
    app->notices.clear();
    master.doReadCard(5.0, 0, amount, "USD", "", Mode::cardDeviceMode_Swipe);
    sim.runFor(1s);
    EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Invalid Tip Amount"}) << amount;
  }
  EXPECT_TRUE(driverCalls().empty());
  // Zero and a till's sums in doubles start the read, and travel in the gateway dictionary as given.
  master.doReadCard(0.1 + 0.2, 1.15 + 2.30, 0.0, "USD", "", Mode::cardDeviceMode_Swipe);
  sim.runFor(1s);
  ASSERT_TRUE(drivers.halvekTransaction.txnData);
  EXPECT_EQ(platform::stringFor(*drivers.halvekTransaction.txnData, "amount"), "0.30");
  EXPECT_EQ(platform::doubleFor(master.gatewayData(), "tax"), 1.15 + 2.30);
}

TEST_F(MasterTest, ValuesCastFromOutsideTheVocabularyStillStartARead) {
  readerConnectedOverBluetooth();
  // A manufacturer the loader does not know is HALVEK; a mode outside the table sends no check-card mode.
  master.doReadCard(3.0, 0, 0, "USD", "", static_cast<Mode>(42), static_cast<Readers>(7));
  sim.runFor(1s);
  ASSERT_TRUE(drivers.halvekTransaction.txnData);
  EXPECT_EQ(platform::lookup(*drivers.halvekTransaction.txnData, "checkCardMode"), nullptr);
  EXPECT_TRUE(console.contains("Card Input Mode: *EMPTY*\n"));
}

TEST_F(MasterTest, CheckCardModeFollowsTheLastReadinessCheck) {
  readerConnectedOverBluetooth();
  struct Row {
    Mode mode;
    std::optional<Dictionary> deviceInfo;
    std::optional<int64_t> expected;
  };
  const Row rows[] = {
      {Mode::cardDeviceMode_Swipe, Dictionary{}, 0},
      {Mode::cardDeviceMode_SwipeOrInsert, Dictionary{}, 3},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, Dictionary{{"isSupportedNfc", true}}, 5},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, Dictionary{{"isSupportedNfc", false}}, 3},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, std::nullopt, std::nullopt},
      {Mode::cardDeviceMode_Insert, Dictionary{{"isSupportedNfc", true}}, std::nullopt},
  };
  for (const Row& row : rows) {
    drivers.halvekTransaction.deviceInfo = row.deviceInfo;
    drivers.halvekTransaction.txnData.reset();
    master.doReadCard(1.0, 0, 0, "USD", "", row.mode);
    sim.runFor(1s);
    ASSERT_TRUE(drivers.halvekTransaction.txnData);
    const auto mode = platform::integerFor(*drivers.halvekTransaction.txnData, "checkCardMode");
    EXPECT_EQ(mode, row.expected) << VarneloSharedAttr::caseName(row.mode);
  }
  // A Corvane read keeps the device information of the last HALVEK check.
  drivers.halvekTransaction.deviceInfo = Dictionary{{"isSupportedNfc", true}};
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap);
  sim.runFor(1s);
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_CORVANE);
  sim.runFor(1s);
  ASSERT_TRUE(drivers.corvaneTransaction.txnData);
  EXPECT_EQ(platform::integerFor(*drivers.corvaneTransaction.txnData, "checkCardMode"), 5);
}

TEST_F(MasterTest, SwipedCardTable) {
  readerConnectedOverBluetooth();
  struct Row {
    const char* name;
    Dictionary cardData;
    std::vector<std::string> notices;
    bool pin;
    Value payment;
    std::string posEntryMode;
  };
  const Row rows[] = {
      {"chip card",
       {{"serviceCode", "201"}, {"encTrack1", " "}, {"encTrack2", "ENC2"}, {"ksn", "KSN1"}, {"posEntryMode", "90"}},
       {"didReceiveReaderModeUpdate:cardDeviceMode_InsertNotSwipe", "didReceiveSwipeSuccess"},
       false,
       Dictionary{{"ksn", "KSN1"}, {"track", "ENC2"}, {"encrypted", "dukpt"}},
       "90"},
      {"plain magnetic card",
       {{"serviceCode", "101"}, {"encTrack1", "ENC1"}, {"encTrack2", "ENC2"}, {"posEntryMode", "02"}},
       {"didReceiveSwipeSuccess"},
       false,
       Dictionary{{"track", "ENC1"}, {"encrypted", "dukpt"}},
       "02"},
      {"PIN wanted, no track 2",
       {{"serviceCode", "120"}, {"encTrack1", "ENC1"}},
       {"didReceiveSwipeSuccess"},
       false,
       Dictionary{{"track", "ENC1"}, {"encrypted", "dukpt"}},
       "90"},
      {"PIN wanted", {{"serviceCode", "120"}, {"encTrack2", "ENC2"}}, {"didReceiveSwipeSuccess"}, true,
       Dictionary{{"track", "ENC2"}, {"encrypted", "dukpt"}}, "90"},
      {"no data", {}, {"didReceiveSwipeSuccess"}, false, Dictionary{{"track", "N/A"}, {"encrypted", "dukpt"}}, "90"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A swipe ends its read: each row is a read of its own.
    master.doReadCard(20.0, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
    sim.runFor(1s);
    app->notices.clear();
    drivers.journal.entries.clear();
    drivers.halvekTransaction.raise([cd = row.cardData](auto& d) { d.didReturnCardResult(4, cd); });
    sim.runFor(1s);
    EXPECT_EQ(app->notices, row.notices);
    EXPECT_EQ(drivers.journal.contains("halvek.doPinEntry:{\"pinEntryTimeout\":20}"), row.pin);
    EXPECT_EQ(*platform::lookup(app->lastGateway, "payment"), row.payment);
    EXPECT_EQ(platform::stringFor(app->lastGateway, "posEntryMode"), row.posEntryMode);
  }
  // The card record of a full swipe.
  master.doReadCard(20.0, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
  sim.runFor(1s);
  drivers.halvekTransaction.raise([](auto& d) {
    d.didReturnCardResult(4, Dictionary{{"serviceCode", "101"},
                                        {"cardholderName", "DOE/JANE"},
                                        {"expiryDate", "2512"},
                                        {"maskedPAN", "4111XXXXXXXX1111"}});
  });
  sim.runFor(1s);
  const VarneloCardInfo expectedInfo{{"cardHolderName", "DOE/JANE"},
                                     {"cardExpiryYear", "25"},
                                     {"cardExpiryMonth", "12"},
                                     {"cardNumber", "4111XXXXXXXX1111"},
                                     {"cardType", "VISA"}};
  EXPECT_EQ(app->lastCardInfo, expectedInfo);
  EXPECT_TRUE(console.contains("Using Current Callback - didReceiveSwipeSuccess"));
}

TEST_F(MasterTest, EntryModesAndUnknownResults) {
  readerConnectedOverBluetooth();
  master.doReadCard(20.0, 0, 0, "USD", "", Mode::cardDeviceMode_InsertOrTap);
  sim.runFor(1s);
  app->notices.clear();
  struct Row {
    int64_t result;
    std::optional<std::string> entryMode;
    const char* line;
  };
  const Row rows[] = {{1, "5", "\n Entry Mode: INSERTED CARD"},
                      {7, "6", "\n Entry Mode: TAPPED CARD"},
                      {8, "1", "\n Entry Mode: MANUAL ENTRY"},
                      {0, std::nullopt, nullptr},
                      {3, std::nullopt, nullptr},
                      {9, std::nullopt, nullptr},
                      {-4, std::nullopt, nullptr}};
  for (const Row& row : rows) {
    master.resetForTesting();
    master.setDelegate(app);
    drivers.halvekTransaction.raise([r = row.result](auto& d) { d.didReturnCardResult(r, std::nullopt); });
    sim.runFor(1s);
    EXPECT_EQ(platform::stringFor(master.gatewayData(), "posEntryMode"), row.entryMode) << row.result;
    if (row.line != nullptr) {
      EXPECT_TRUE(console.contains(row.line)) << row.result;
    }
  }
  EXPECT_TRUE(app->notices.empty());
}

TEST_F(MasterTest, ReaderModeUpdates) {
  readerConnectedOverBluetooth();
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
  sim.runFor(1s);
  app->notices.clear();
  for (int64_t mode : {int64_t{0}, int64_t{9}, int64_t{11}, int64_t{12}, int64_t{-1}}) {
    drivers.halvekTransaction.raise([mode](auto& d) { d.didWait(mode); });
  }
  sim.runFor(1s);
  const std::vector<std::string> expected = {
      "didReceiveReaderModeUpdate:cardDeviceMode_Swipe", "didReceiveReaderModeUpdate:cardDeviceMode_InsertNotSwipe",
      "didReceiveReaderModeUpdate:cardDeviceMode_Unknown", "didReceiveReaderModeUpdate:cardDeviceMode_Unknown",
      "didReceiveReaderModeUpdate:cardDeviceMode_Unknown"};
  EXPECT_EQ(app->notices, expected);
}

TEST_F(MasterTest, OnlineRequestEdgeCases) {
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  auto& crvn = drivers.corvaneTransaction;

  // The card data lacks the KSN: no KSN at all, even though the TLV has one.
  crvn.decoded = Dictionary{{"onlineMessageKsn", "TLV-KSN"}, {"posEntryMode", "05"}, {"9F12", Value(5)}};
  crvn.target().didRequestOnlineProcess(std::string("00"), Dictionary{{"encOnlineMessage", "E1"}});
  EXPECT_FALSE(app->lastKSN);
  EXPECT_EQ(app->lastEncEMV, Value("E1"));
  EXPECT_EQ(*platform::lookup(app->lastGateway, "payment"), Value(Dictionary{{"emv", "E1"}, {"encrypted", "dukpt"}}));
  EXPECT_EQ(platform::stringFor(app->lastGateway, "posentrymode"), "05");  // from "posEntryMode" without 9F39
  EXPECT_TRUE(app->lastReceiptTags.empty());                              // 9F12 is not a string

  // One card, one sale: the reader asking again within the same read is not heard (said once on the console).
  const auto heard = app->notices.size();
  console.clear();
  crvn.target().didRequestOnlineProcess(std::string("00"), Dictionary{{"encOnlineMessage", "E9"}});
  crvn.target().didRequestOnlineProcess(std::string("00"), Dictionary{{"encOnlineMessage", "E9"}});
  EXPECT_EQ(app->notices.size(), heard);
  EXPECT_EQ(app->lastEncEMV, Value("E1"));
  const auto lines = console.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LOG: onRequestOnlineProcess again in the same card read - dropped"), 1);

  // The next read: neither 9F39 nor "posEntryMode": the card result's entry mode stays; the payment is built anew.
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  crvn.target().didReturnCardResult(1, Dictionary{});
  crvn.decoded = Dictionary{{"95", "0000000000"}};
  console.clear();
  crvn.target().didRequestOnlineProcess(std::string("00"), Dictionary{});
  EXPECT_TRUE(console.contains("** Tag: 9F39 Is Empty **"));
  EXPECT_EQ(platform::stringFor(app->lastGateway, "posEntryMode"), "5");
  EXPECT_EQ(platform::lookup(app->lastGateway, "posentrymode"), nullptr);
  EXPECT_EQ(*platform::lookup(app->lastGateway, "payment"), Value(Dictionary{{"encrypted", "dukpt"}}));
  EXPECT_EQ(app->lastReceiptTags, (VarneloReceiptTags{{"95", "0000000000"}}));

  // Nothing decodes: still asked to go online, with nothing found.
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  crvn.decoded.reset();
  console.clear();
  crvn.target().didRequestOnlineProcess(std::string("ZZ"), Dictionary{{"encOnlineMessage", "E2"}});
  EXPECT_FALSE(app->lastEncEMV);
  EXPECT_FALSE(app->lastKSN);
  EXPECT_FALSE(console.contains("\n\ncardEMVData (decode TLV):\n "));
  EXPECT_EQ(*platform::lookup(app->lastGateway, "payment"), Value(Dictionary{{"encrypted", "dukpt"}}));
  EXPECT_EQ(app->notices.back(), "requestForHostEMVProcess:dukpt");
}

TEST_F(MasterTest, OnlineRequestKeepsCardDataInsideTemplatesOffTheConsole) {
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  auto& crvn = drivers.corvaneTransaction;
  // A driver that hands back templates undecoded, a nested record and a contactless track 2.
  crvn.decoded = Dictionary{
      {"70", "5A0841111111111111115F2008444F452F4A414E45"},
      {"77", Dictionary{{"9F6B", "4111111111111111D2512"}}},
      {"cardRecord", Dictionary{{"inner", platform::Array{Dictionary{{"5A", "4111111111111111"}}}}}},
      {"9F6B", "4111111111111111D2512"},
      {"BF0C", "5A0841111111"},  // truncated: only its length may show
      {"9F39", "07"},
  };
  console.clear();
  crvn.target().didRequestOnlineProcess(std::string("5A084111111111111111"), Dictionary{});
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.find("41111111"), std::string::npos) << line;
    EXPECT_EQ(line.find("444F452F4A414E45"), std::string::npos) << line;
  }
  EXPECT_TRUE(console.contains("--> Tag: 70: Value: 5A08****************5F2008****************"));
  EXPECT_TRUE(console.contains("--> Tag: BF0C: Value: <12 characters, not TLV>"));
  EXPECT_TRUE(console.contains("--> Tag: 9F39: Value: 07"));
  EXPECT_EQ(app->notices.back(), "requestForHostEMVProcess:dukpt");
}

TEST_F(MasterTest, HostResponseAndPassThroughs) {
  // Nothing bound yet: the answer is only logged; TLV requests answer their fallbacks.
  master.responseFromHostEMVProcess(Value("3030"), std::nullopt, Value("7100"), std::nullopt);
  EXPECT_TRUE(console.contains("\n Tag8A: 3030"));
  EXPECT_TRUE(console.contains("\n Tag71: 7100"));
  EXPECT_TRUE(console.contains("Host Returned: {\"71\":\"7100\",\"8A\":\"3030\"}"));
  EXPECT_EQ(master.doDecodeTLV("9F0200"), (Dictionary{{"", ""}}));
  EXPECT_EQ(master.doEncodeTLV({{"8A", "3030"}}), std::string());
  master.doCardConfirm(true);
  EXPECT_TRUE(driverCalls().empty());

  readerConnectedOverBluetooth();
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert);
  sim.runFor(1s);
  auto onlineRequest = [&] {
    drivers.halvekTransaction.raise([](auto& d) { d.didRequestOnlineProcess(std::string("9F390105"), std::nullopt); });
    sim.runFor(1s);
  };
  onlineRequest();
  drivers.journal.entries.clear();
  // Someone else used the driver in between: the next call takes the events back.
  drivers.halvekTransaction.setDelegate(nullptr);
  master.responseFromHostEMVProcess(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(drivers.halvekTransaction.delegate().get(),
            static_cast<drennik::TransactionControlHALVEKDelegate*>(&master));
  // One answer per online request: a second one, with no request open, never reaches the reader.
  master.responseFromHostEMVProcess(Value("3031"), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(console.contains("Varnelo: Host answer refused - no card read waits for one"));
  // The next read's online request takes the next answer.
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert);
  sim.runFor(1s);
  onlineRequest();
  master.responseFromHostEMVProcess(Value("3035"), std::nullopt, std::nullopt, std::nullopt);
  master.doCardConfirm(false);
  drivers.halvekTransaction.decoded.reset();
  EXPECT_FALSE(master.doDecodeTLV("00"));
  drivers.halvekTransaction.encoded = "8A023030";
  EXPECT_EQ(master.doEncodeTLV({{"8A", "3030"}}), "8A023030");
  const std::vector<std::string> expected = {
      "halvek.doSendHostEMVResponse:{}",  "halvek.doVerifyDeviceStartProcess",
      "halvek.doCardReaderTransaction",   "halvek.doDecodeTLV:<tlv>",
      "halvek.doSendHostEMVResponse:{\"8A\":\"3035\"}", "halvek.doCardConfirm:false",
      "halvek.doDecodeTLV:<tlv>",         "halvek.doEncodeTLV:{\"8A\":\"3030\"}"};
  EXPECT_EQ(driverCalls(), expected);

  // A new read for the other vendor rebinds every later call.
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  drivers.journal.entries.clear();
  master.doCardConfirm(true);
  EXPECT_EQ(driverCalls(), std::vector<std::string>{"corvane.doCardConfirm"});
}

TEST_F(MasterTest, ErrorsResultsAndBatchData) {
  readerConnectedOverBluetooth();
  auto& t = drivers.halvekTransaction;
  auto newRead = [&] {
    master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert);
    sim.runFor(1s);
    app->notices.clear();
  };
  // Each result ends its read; a second result of the same read is dropped.
  const std::vector<std::pair<int64_t, std::string>> results = {
      {3, "didCompleteEMVCardTransaction:false:CANCELLED-OR-TIMEOUT"},
      {17, "didCompleteEMVCardTransaction:false:CANCELLED"},
      {42, "didCompleteEMVCardTransaction:false:nil"}};
  for (const auto& [result, notice] : results) {
    newRead();
    t.raise([r = result](auto& d) { d.didReturnTxnResult(r); });
    t.raise([](auto& d) { d.didReturnTxnResult(0); });
    sim.runFor(1s);
    EXPECT_EQ(app->notices, std::vector<std::string>{notice}) << result;
  }
  EXPECT_TRUE(console.contains("Varnelo: Transaction result 0 of no card read under way - dropped"));

  newRead();
  t.raise([](auto& d) { d.didReturnTxnError(4, "Amount not accepted"); });
  t.raise([](auto& d) { d.didReturnBatchData("DF01"); });
  sim.runFor(1s);
  const std::vector<std::string> expected = {
      "didReceiveMessageToDisplay:Amount not accepted",
      "didReceiveFinalEMVBatchData:DF01",
  };
  EXPECT_EQ(app->notices, expected);
  EXPECT_TRUE(console.contains("Varnelo Severe Error: 4 - Amount not accepted"));

  // Without an application delegate only the console line remains.
  master.setDelegate(nullptr);
  t.raise([](auto& d) { d.didReturnTxnError(8, "Comm error"); });
  t.raise([](auto& d) { d.didReturnTxnResult(0); });
  sim.runFor(1s);
  EXPECT_TRUE(console.contains("Varnelo Severe Error: 8 - Comm error"));
  // Set again, the delegate hears the next read's events and nothing of the two dropped ones.
  master.setDelegate(app);
  newRead();
  t.raise([](auto& d) { d.didReturnBatchData("DF02"); });
  sim.runFor(1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveFinalEMVBatchData:DF02"});
}

TEST_F(MasterTest, SevereErrorAndEventsFromAnotherThread) {
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  app->notices.clear();
  drivers.corvaneTransaction.target().didReturnSevereError("Reader reset failed");
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Reader reset failed"});
  // The severe error ended the read: nothing more of it is heard.
  drivers.corvaneTransaction.target().didReturnTxnResult(0);
  EXPECT_EQ(app->notices.size(), 1u);

  // A driver event raised on a worker thread reaches the application on the main thread.
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  app->notices.clear();
  auto& target = drivers.corvaneTransaction.target();
  platform::globalQueue().async([&target] {
    target.didReceiveMessage("PLEASE_WAIT");
    target.didReturnTxnResult(2);
  });
  EXPECT_TRUE(sim.runUntil([&] { return app->notices.size() == 2; }, 5s));
  EXPECT_EQ(app->notices, (std::vector<std::string>{"didReceiveMessageToDisplay:PLEASE_WAIT",
                                                    "didCompleteEMVCardTransaction:false:DECLINED"}));
  EXPECT_TRUE(app->allOnMain);
}

// A Corvane read with no reader connected is refused at once, as a HALVEK one is: its driver asks nothing of the
// reader before the read, and would report the failed start only as a message to display.
TEST_F(MasterTest, CorvaneReadWithNoReaderIsRefusedAtOnce) {
  defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, false);
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Card Reader Not Ready"});
  EXPECT_FALSE(drivers.journal.contains("corvane.doCardReaderTransaction"));
  // Nothing more of it: not its deadline either.
  sim.runFor(200s);
  EXPECT_EQ(app->notices.size(), 1u) << ::testing::PrintToString(app->notices);
}

// Events the driver raised on its own thread for a read, just before the application replaced that read, and
// handled on the main thread after the replacement: they are the replaced read's, and the new read never hears
// them; it ends with its own result.
TEST_F(MasterTest, EventsRaisedJustBeforeAReplacementStayWithTheReplacedRead) {
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  auto& target = drivers.corvaneTransaction.target();
  std::thread driverThread([&target] {
    target.didRequestOnlineProcess(std::string("9F390105"), kOnlineTags);
    target.didRequestFinalConfirm();
    target.didReturnTxnResult(0);
  });
  driverThread.join();
  app->notices.clear();
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert, Readers::reader_CORVANE);
  sim.runFor(1s);
  EXPECT_EQ(app->notices, (std::vector<std::string>{"didCompleteEMVCardTransaction:false:CANCELLED",
                                                    "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap"}));
  target.didReturnTxnResult(0);
  EXPECT_EQ(app->notices.back(), "didCompleteEMVCardTransaction:true:APPROVED");
}

TEST_F(MasterTest, ReaderNotReady) {
  // Audio flag set, but nothing in the headphone port and no Bluetooth reader.
  defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, false);
  defaults.setBool(VarneloSharedAttr::audioReaderAvailableKey, true);
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
  sim.runFor(1s);
  EXPECT_EQ(app->notices, std::vector<std::string>{"didReceiveCardReaderIssue:Card Reader Not Ready"});
  EXPECT_TRUE(console.contains("Using Current Callback - didReceiveCardReaderIssue"));
  EXPECT_FALSE(defaults.boolForKey(VarneloSharedAttr::audioReaderAvailableKey));
  EXPECT_EQ(driverCalls(), std::vector<std::string>{"halvek.doVerifyDeviceStartProcess"});

  master.setDelegate(nullptr);
  master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Swipe);
  sim.runFor(1s);
  EXPECT_TRUE(console.contains("Using Deprecated Callback - didReceiveCardIssue"));
  EXPECT_FALSE(drivers.journal.contains("halvek.doCardReaderTransaction"));
}

TEST_F(MasterTest, AudioReaderInTheJackIsReady) {
  platform::sim::HeadphoneJack jack;
  jack.plug();
  sim.runFor(100ms);
  defaults.setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, false);
  defaults.setBool(VarneloSharedAttr::audioReaderAvailableKey, true);
  master.doReadCard(3.0, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsert);
  sim.runFor(1s);
  ASSERT_TRUE(drivers.halvekTransaction.txnData);
  EXPECT_EQ(platform::integerFor(*drivers.halvekTransaction.txnData, "checkCardMode"), 3);
  EXPECT_TRUE(app->notices.empty());
}

// Every started read ends once, whatever its reader does: each row starts a HALVEK read that the driver takes up,
// lets the reader do `reader` and the world do `world`, then checks the read's one end and that nothing of it
// follows (a result the driver gives later, the deadline coming due).
TEST_F(MasterTest, EveryReadEndsOnce) {
  using Event = std::function<void()>;
  struct Row {
    const char* name;
    Event reader;        // what the driver raises once the read started
    Event world;         // what then happens outside the reader
    platform::Duration after;  // how long after the start the end is checked
    std::vector<std::string> ends;
    bool onJack = false;  // the reader is in the headphone jack (else on Bluetooth)
  };
  auto raise = [this](auto event) {
    return [this, event] { drivers.halvekTransaction.raise(event); };
  };
  const Event nothing = [] {};
  const Event online = raise([](auto& d) { d.didRequestOnlineProcess(std::string("9F390105"), std::nullopt); });
  // `event` raised by the driver `at` after the read started.
  auto later = [](platform::Duration at, const Event& event) {
    platform::mainQueue().asyncAfter(at, event);
  };
  const Event prompt = raise([](auto& d) { d.didReceiveMessage("PLEASE_WAIT"); });
  // A slow customer: the reader prompts every 20 s, and the card comes at 150 s.
  const Event slowCustomer = [=] {
    for (auto at = 20s; at < 150s; at += 20s) later(at, prompt);
    later(150s, online);
  };
  // The deadline: 90 s after the last step of the read (the waiting prompt comes at once).
  const std::vector<Row> rows = {
      {"silent reader, not before its deadline", nothing, nothing, 89s, {}},
      {"silent reader", nothing, nothing, 91s, {"didCompleteEMVCardTransaction:false:TIMEOUT"}},
      {"silent after the online request", online, nothing, 91s,
       {"requestForHostEMVProcess:dukpt", "didCompleteEMVCardTransaction:false:TIMEOUT"}},
      {"online request twice", [&] { online(); online(); }, nothing, 91s,
       {"requestForHostEMVProcess:dukpt", "didCompleteEMVCardTransaction:false:TIMEOUT"}},
      // The deadline runs from the read's last step, not from its start.
      {"online request at 80 s, not before its deadline", [=] { later(80s, online); }, nothing, 169s,
       {"requestForHostEMVProcess:dukpt"}},
      {"online request at 80 s, then silent", [=] { later(80s, online); }, nothing, 171s,
       {"requestForHostEMVProcess:dukpt", "didCompleteEMVCardTransaction:false:TIMEOUT"}},
      // Prompts are steps too: a reader still prompting its customer is not silent.
      {"slow customer", slowCustomer, nothing, 151s, {"requestForHostEMVProcess:dukpt"}},
      {"slow customer, then silent", slowCustomer, nothing, 241s,
       {"requestForHostEMVProcess:dukpt", "didCompleteEMVCardTransaction:false:TIMEOUT"}},
      {"jack unplugged or hung up", nothing, [] { VarneloRDRMgr::sharedInstance().disconnectAudioReader(); },
       200s, {"didCompleteEMVCardTransaction:false:DEVICE-ERROR"}, true},
      {"headphones pulled out during a Bluetooth read", nothing,
       [] { VarneloRDRMgr::sharedInstance().disconnectAudioReader(); }, 30s, {}},
      // The application heard of the link (the manager drops the loss of a link it never reported), then it went.
      {"link lost after the online request", online,
       [] {
         VarneloRDRMgr::sharedInstance().didBTConnect();
         VarneloRDRMgr::sharedInstance().didBTDisconnect();
       },
       200s,
       {"requestForHostEMVProcess:dukpt", "didCompleteEMVCardTransaction:false:DEVICE-ERROR"}},
  };
  platform::sim::HeadphoneJack jack;
  jack.plug();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    defaults.setBool(row.onJack ? VarneloSharedAttr::audioReaderAvailableKey
                                : VarneloSharedAttr::bluetoothReaderAvailableKey,
                     true);
    drivers.halvekTransaction.onTransaction = [&](fakes::HalvekTransaction&) { row.reader(); };
    master.doReadCard(1.0, 0, 0, "USD", "", Mode::cardDeviceMode_Insert);
    sim.runFor(1s);
    row.world();
    sim.runFor(row.after - 1s);
    std::vector<std::string> ends;
    for (const auto& n : app->notices) {
      if (n.rfind("didComplete", 0) == 0 || n.rfind("requestFor", 0) == 0) ends.push_back(n);
    }
    EXPECT_EQ(ends, row.ends);
    // Whatever of the read comes later is not heard: its result, and its deadline.
    drivers.halvekTransaction.raise([](auto& d) { d.didReturnTxnResult(0); });
    sim.runFor(200s);
    const auto completions =
        std::count_if(app->notices.begin(), app->notices.end(), [](const std::string& n) { return n.rfind("didComplete", 0) == 0; });
    EXPECT_EQ(completions, 1) << ::testing::PrintToString(app->notices);
    master.setDelegate(nullptr);
    master.resetForTesting();
    defaults.resetForTesting();
    app = std::make_shared<recorders::MasterDelegate>();
    master.setDelegate(app);
  }
}
