// A card payment end to end on virtual time: the card-reader manager over the real HALVEK adapters, SDK facade,
// protocol controller and channel layer, against the simulated HALVEK reader on Bluetooth LE: connect by name,
// device check, EMV card read through online processing, the host's answer, final confirmation, batch data and the
// result; the same read with the reader on the headphone jack; and a reader that falls silent.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Hex.h"
#include "platform/UserDefaults.h"
#include "platform/dates/Date.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/e2e/HalvekDriverWorld.h"
#include "tests/reader_manager/Recorders.h"

namespace {

using namespace std::chrono_literals;
using halvek_e2e::DriverWorld;
using halvek_e2e::ScriptedReader;
using platform::Bytes;
using platform::Value;
using R = halvek_sim::ZazEvezovReaderResponder;
using Mode = VarneloSharedAttr::VarneloDeviceMode;
using Strings = std::vector<std::string>;

Bytes join(std::initializer_list<Bytes> items) {
  Bytes out;
  for (const Bytes& b : items) out.insert(out.end(), b.begin(), b.end());
  return out;
}

const std::string kPan = "4111111111111111";
const std::string kEncMessage = "0123456789ABCDEF0123456789ABCDEF";
const std::string kKsn = "FFFF9876543210E00001";

// The reader's online request: encrypted EMV data and its key serial number, the masked number, receipt tags, and
// the clear PAN the reader keeps in the clear for the host (it must never reach a console line).
Bytes onlineRequestTlv() {
  return join({R::tlvHex("C0", kKsn), R::tlvHex("C2", kEncMessage), R::tlvHex("C4", "411111FFFFFF1111"),
               R::tlvHex("5A", kPan), R::tlvHex("9F26", "1122334455667788"), R::tlvHex("95", "0000008000"),
               R::tlvHex("9B", "E800"), R::tlvHex("4F", "A0000000031010"),
               R::tlvHex("9F12", "5649534120435245444954")});
}
const std::string kBatchTlv = "9F2608AABBCCDDEEFF00118A023030";

// Start EMV (card wait, then the online request), online result (final confirmation), confirmation (batch data,
// then the approved result, the last of the transaction).
halvek_sim::ZazEvezovEmvFlowScript cardReadToCompletion() {
  halvek_sim::ZazEvezovEmvFlowScript s;
  const Bytes ok = R::tlvHex("DE", "00");
  s.on("8200", {ok, {{"0101", R::tlvHex("DF0E", "03")}, {"0248", R::tlv("DF3B", onlineRequestTlv()), 1500ms}}});
  s.on("8218", {ok, {{"0228", {}}}});
  s.on("822A", {ok,
                {{"0248", R::tlvHex("DF3C", kBatchTlv)},
                 {"0226", join({R::tlvHex("DF2A", "00"), R::tlvHex("DF8221", "01")}), 200ms}}});
  return s;
}

class CardRead : public ::testing::Test {
 protected:
  CardRead() {
    platform::UserDefaults::standard().resetForTesting();
    rdr.resetForTesting();
    master.resetForTesting();
    rdr.setDelegate(rdrApp);
    master.setDelegate(app);
    using namespace std::chrono;
    world.w.sim.setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9) + minutes(30));
    reader.useFlow(cardReadToCompletion(), {"8200", "8218", "822A"});
    rdr.startVarneloRDRMgr(VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
  }
  ~CardRead() override {
    world.runFor(1s);
    master.resetForTesting();
    rdr.resetForTesting();
  }
  bool appSaw(const std::vector<std::string>& notices, const std::string& prefix) const {
    return std::any_of(notices.begin(), notices.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
  }
  bool waitForApp(const std::string& prefix, platform::Duration limit = 30s) {
    return world.runUntil([&] { return appSaw(app->notices, prefix); }, limit);
  }
  void payToCompletion();
  void connectByName() {
    reader.reader.attachBle(world.w.radio);
    rdr.connectBTReaderUseSerialNumber("HALVEK READER");
    ASSERT_TRUE(world.runUntil([&] { return appSaw(rdrApp->notices, "didSuccessfulBTConnect"); }, 25s));
  }

  DriverWorld world;
  platform::dates::ScopedDeviceSettings zone{std::string("UTC"), std::string("en_US")};
  ScriptedReader reader;
  VarneloRDRMgr& rdr = VarneloRDRMgr::sharedInstance();
  VarneloMaster& master = VarneloMaster::sharedInstance();
  std::shared_ptr<recorders::RDRMgrDelegate> rdrApp = std::make_shared<recorders::RDRMgrDelegate>();
  std::shared_ptr<recorders::MasterDelegate> app = std::make_shared<recorders::MasterDelegate>();
};

// A card read from the amount to the result, over whichever link the reader is on.
void CardRead::payToCompletion() {
  master.doReadCard(12.50, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap);

  ASSERT_TRUE(waitForApp("requestForHostEMVProcess:"));
  EXPECT_TRUE(appSaw(app->notices, "didReceiveReaderModeUpdate:"));
  EXPECT_EQ(app->notices.back(), "requestForHostEMVProcess:dukpt");
  EXPECT_EQ(app->lastEncEMV, Value(kEncMessage));
  EXPECT_EQ(app->lastKSN, Value(kKsn));
  // The amount went to the reader in minor units.
  const auto start = [&] {
    for (const auto& r : reader.flow->received()) {
      if (r.commandId == "8200") return r;
    }
    return halvek_sim::ZazEvezovRequest{};
  }();
  EXPECT_EQ(platform::stringFor(start.tlv, "9F02"), "000000001250");

  master.responseFromHostEMVProcess(Value("3030"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(waitForApp("didReceiveReaderModeUpdate:cardDeviceMode_Confirm"));
  const auto online = [&] {
    for (const auto& r : reader.flow->received()) {
      if (r.commandId == "8218") return r;
    }
    return halvek_sim::ZazEvezovRequest{};
  }();
  EXPECT_NE(platform::toHex(online.data).find("8A023030"), std::string::npos);

  master.doCardConfirm(true);
  ASSERT_TRUE(waitForApp("didCompleteEMVCardTransaction:"));
  const auto& n = app->notices;
  const auto batch = std::find(n.begin(), n.end(), "didReceiveFinalEMVBatchData:" + kBatchTlv);
  const auto done = std::find_if(n.begin(), n.end(),
                                 [](const std::string& s) { return s.rfind("didCompleteEMVCardTransaction:", 0) == 0; });
  ASSERT_NE(batch, n.end());
  EXPECT_LT(batch, done);
  EXPECT_EQ(done->substr(0, 35), "didCompleteEMVCardTransaction:true:");
  EXPECT_TRUE(app->allOnMain);
  EXPECT_TRUE(reader.received("822A"));
  // The driver's listings went out and none of them shows the clear card number.
  EXPECT_TRUE(world.console.contains("HALVEK RequestOnlineProcess TLV Tags:"));
  EXPECT_TRUE(world.console.contains("HALVEK BatchData TLV Tags:"));
  for (const auto& line : world.console.lines()) EXPECT_EQ(line.find(kPan), std::string::npos) << line;
}

TEST_F(CardRead, BluetoothReaderConnectedByNameTakesAPaymentToCompletion) {
  connectByName();
  payToCompletion();
}

TEST_F(CardRead, HeadphoneJackReaderTakesAPaymentToCompletion) {
  halvek_sim::ReaderJackOptions options;
  options.framing = halvek_sim::ReaderFraming::C11;
  options.commandRate = 3000;  // the phone talks to a reader it has not heard yet at 3 kHz
  world.w.jack.plug();
  reader.reader.attachJack(world.w.jack, options);
  world.runFor(1s);
  rdr.connectAudioReader();
  ASSERT_TRUE(world.runUntil([&] { return appSaw(rdrApp->notices, "didReceiveAudioConnectedNotice"); }, 5s));
  payToCompletion();
}

TEST_F(CardRead, AnAmountReachesTheReaderAsWholeCentsOrNotAtAll) {
  connectByName();
  // A fraction of a cent would be charged apart by the reader ("%.2f") and the sale (rounded cents); less than a
  // cent would be refused by the reader only after the read began. Neither starts a read.
  for (double amount : {0.125, 0.015, 1e-9}) {
    app->notices.clear();
    master.doReadCard(amount, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap);
    world.runFor(2s);
    EXPECT_EQ(app->notices, Strings{"didReceiveCardReaderIssue:Invalid Transaction Amount"}) << amount;
    EXPECT_FALSE(reader.received("8200")) << amount;
  }
  // 12.34 is 1233.999... cents as a binary double; the reader still gets 1234 (worked out by hand).
  master.doReadCard(12.34, 0, 0, "USD", "", Mode::cardDeviceMode_SwipeOrInsertOrTap);
  ASSERT_TRUE(world.runUntil([&] { return reader.received("8200"); }, 30s));
  for (const auto& r : reader.flow->received()) {
    if (r.commandId == "8200") {
      EXPECT_EQ(platform::stringFor(r.tlv, "9F02"), "000000001234");
    }
  }
}

TEST_F(CardRead, ASilentReaderEndsInATransactionError) {
  connectByName();
  reader.silent = true;
  master.doReadCard(5.00, 0, 0, "USD", "", Mode::cardDeviceMode_Insert);
  ASSERT_TRUE(waitForApp("didReceiveMessageToDisplay:", 30s));
  const auto& n = app->notices;
  const auto error = std::find_if(n.begin(), n.end(),
                                  [](const std::string& s) { return s.rfind("didReceiveMessageToDisplay:", 0) == 0; });
  EXPECT_NE(error->find("DeviceNoResponse"), std::string::npos) << *error;
  EXPECT_TRUE(world.console.contains("Varnelo Severe Error: 8 - "));
  // The error text is followed by the read's one end: the reader stopped answering, so the read timed out.
  ASSERT_TRUE(waitForApp("didCompleteEMVCardTransaction:", 30s));
  const auto done = std::find_if(n.begin(), n.end(), [](const std::string& s) {
    return s.rfind("didCompleteEMVCardTransaction:", 0) == 0;
  });
  EXPECT_GT(done - n.begin(), error - n.begin());
  EXPECT_EQ(*done, "didCompleteEMVCardTransaction:false:TIMEOUT");
  EXPECT_EQ(std::count_if(n.begin(), n.end(),
                          [](const std::string& s) { return s.rfind("didCompleteEMVCardTransaction:", 0) == 0; }),
            1);
}

}  // namespace
