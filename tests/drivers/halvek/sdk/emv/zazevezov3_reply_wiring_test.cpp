// The transaction reply rows inside the controller: what their actions do to the scratch state, the bridge and the
// callbacks, on virtual time over the threaded channel stand-in.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

// State shared with the controller; the tests touch it inside runOnOwnerAndWait so that they do
// not race with the controller.
ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }

class Hooks final : public drennik::ZazEvezov3_BridgeHooks {
 public:
  // Reports a secure-PIN controller as set.
  bool Spoc_isSetSpocCommController() override { return true; }
  void reportHVDeviceCallback(int code, const platform::ExchangeDictionary&) override { reports.push_back(code); }
  std::vector<int> reports;
};

class ReplyWiringTest : public ControllerFixture<> {
 protected:
  ReplyWiringTest() : ControllerFixture(11) {}
  void SetUp() override {
    ControllerFixture::SetUp();
    channel->reader = [](const Bytes&) { return std::vector<Bytes>{}; };
    // A command under way, so that reader frames are taken as its replies and events.
    ctl().sendFinalConfirmResult(true);
    sim->runFor(1s);
  }
  // The reader sends `id` with `tlv`; the handlers get their time.
  void deliver(const std::string& id, const Bytes& tlv = {}) {
    // Posted to the channel's own run loop, so that the frame does not arrive on the test thread.
    // The second of virtual time that follows outlasts the 0.12 s delay of a scheduled
    // PS_onError:.
    channel->sendAndDecodeRunLoop()->post([this, id, tlv] { channel->deliver(R::c11Frame(0, 0, 0, R::payload(id, tlv))); });
    sim->runFor(1s);
  }
  bool amountRequested() {
    bool requested = false;
    ctl().runOnOwnerAndWait([&] {
      // Only the presence of the key counts, not its value. Writing to the local by reference
      // works because the call waits for the owner.
      requested =
          platform::lookup(tmp().amountDataDict, "kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice") != nullptr;
    });
    return requested;
  }

};

TEST_F(ReplyWiringTest, AmountRequestFlagLivesFromTheRequestToTheAnswerOrTheResult) {
  deliver("0240");
  EXPECT_TRUE(amountRequested());
  EXPECT_EQ(recorder.named("PS_onRequestSetAmount:").size(), 1u);
  // DE "01" is a refusal: it raises error 51 but keeps the flag, since the amount is still owed.
  // Only DE "00" clears it.
  deliver("0207", R::tlvHex("DE", "01"));
  EXPECT_TRUE(amountRequested());
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"51: Invalid setAmount input"});
  deliver("0207", R::tlvHex("DE", "00"));
  EXPECT_FALSE(amountRequested());
  deliver("0240");
  // A transaction result ends the request as well, even though no amount was accepted.
  deliver("0226", R::tlvHex("DF2A", "01"));
  EXPECT_FALSE(amountRequested());
  EXPECT_EQ(recorder.named("PS_onReturnTransactionResult:").size(), 1u);
}

TEST_F(ReplyWiringTest, TransactionLogCollectsRecordsUntilAnEmptyOne) {
  deliver("027A", R::tlvHex("DF7F", "0101"));
  deliver("027A", R::tlvHex("DF7F", "0202"));
  EXPECT_TRUE(recorder.named("PS_onReturnEmvTransactionLog:").empty());
  // A 027A without DF7F closes the log: the records gathered so far go out in one callback, in
  // order of arrival.
  deliver("027A");
  const auto log = recorder.named("PS_onReturnEmvTransactionLog:");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(platform::Value(*platform::arrayFor(log[0], "kZazEvezov3_Wrapper_ArrayData1")),
            platform::Value(platform::Array{"0101", "0202"}));
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ReplyWiringTest, CardNumberRequestAndApplicationCount) {
  // Set by hand, in place of a real card number command, so that 0230 is taken as its answer.
  ctl().runOnOwnerAndWait(
      [] { tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber"] = true; });
  // DF46 wraps a nested field: tag C4, length 08, then the masked number. Its F digits come out as
  // X.
  deliver("0230", R::tlvHex("DF46", "C4085413FFFFFFFF1234"));
  const auto number = recorder.named("PS_onReturnEmvCardNumber:");
  ASSERT_EQ(number.size(), 1u);
  EXPECT_EQ(platform::stringFor(number[0], "kZazEvezov3_Wrapper_StringData1"), "5413XXXXXXXX1234");
  ctl().runOnOwnerAndWait([] {
    // The answer resets the flag to false, so a later 0230 is not taken for a card number request.
    EXPECT_EQ(platform::boolFor(tmp().outCmdDictionary, "kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber"), false);
  });
  // The list holds 41 and 42, each followed by 00, which makes two applications.
  deliver("020A", R::tlvHex("DF27", "41004200"));
  ctl().runOnOwnerAndWait([] { EXPECT_EQ(tmp().numOfApplicationList, 2); });
}

TEST_F(ReplyWiringTest, ReaderErrorStatusesAndTheSecurePinBridge) {
  auto hooks = std::make_shared<Hooks>();
  ctl().setBridgeHooks(hooks);
  // Any reply but the excepted ones: DF822D is the reader's error.
  deliver("0203", [] {
    // Both fields travel in one payload, because the detail in DF827C belongs to the status next
    // to it.
    Bytes b = R::tlvHex("DF822D", "07");
    const Bytes info = R::tlvHex("DF827C", "1003");
    b.insert(b.end(), info.begin(), info.end());
    return b;
  }());
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"51: Error Code 7 - Encrypted Key Wrong Length. (Expected key "
                                                        "length is 16 byte. Expected KCV length is 3 byte.)"});
  // The reader error replaces the reply's own callback, so no result is reported for 0203.
  EXPECT_TRUE(recorder.named("PS_onReturnEnableInputAmountResult:").empty());
  // Code 89 goes to PS_onSPoCError: alone; the error count stays at the one from the step before.
  deliver("0208", R::tlvHex("DF822D", "59"));
  const auto spoc = recorder.named("PS_onSPoCError:");
  ASSERT_EQ(spoc.size(), 1u);
  EXPECT_EQ(platform::integerFor(spoc[0], "kZazEvezov3_Wrapper_EnumValue1"), 9771011);
  EXPECT_EQ(recorder.errors().size(), 1u);
  // The start-EMV answer reads DF822D itself; a plain acceptance is reported to the bridge.
  deliver("0201", R::tlvHex("DE", "00"));
  EXPECT_EQ(hooks->reports, std::vector<int>{8782010});
  // In the start-EMV answer the same status asks for a secure session instead of raising
  // PS_onSPoCError: or a general error.
  deliver("0201", R::tlvHex("DF822D", "59"));
  EXPECT_EQ(recorder.named("PS_onSPoCRequestSetupSecureSession:").size(), 1u);
  EXPECT_EQ(recorder.errors().size(), 1u);
}

}  // namespace
