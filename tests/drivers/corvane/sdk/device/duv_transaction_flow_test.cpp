// Whole payments on virtual time against the simulated reader: contact EMV with automatic and manual
// authentication, the host's answer and the final result; contactless with the contact restart and a swipe on the
// contactless reader; cancelling mid-flow; the reader over Bluetooth LE, the jack and bypass.
#include "platform/audio/sim/HeadphoneJack.h"
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
namespace sim = corvane_sim;
using sim::SimCorvaneReader;
using sim::tlv;

const Bytes kKsn = hex("FFFF9876543210E00001");
const Bytes kStartTags = tlv(hex("9F02"), hex("000000001234")) + tlv(hex("9C"), hex("00"));
const Bytes kOnlineTags = tlv(hex("9F26"), hex("0102030405060708")) + tlv(hex("DFEE12"), kKsn) +
                          tlv(hex("5A"), hex("4111111111111111"), 0xA0) + tlv(hex("57"), hex("A1B2C3D4E5F60718"), 0xC0);
const Bytes kFinalTags = tlv(hex("9F27"), hex("40")) + tlv(hex("8A"), hex("3030"));
const Bytes kSeated = SimCorvaneReader::revoReply(0x60, 0x00, {0x03});
const Bytes kEmptySlot = SimCorvaneReader::revoReply(0x60, 0x00, {0x01});

class FlowTest : public TransactionFixture {
 protected:
  // The reader's side of a contact payment: each step answered, the next result a moment later.
  void playContactPayment(sim::SimCorvaneTransactionScript& s) {
    s.answer(0x60, 0x14, kSeated);
    s.then(0x60, 0x10, sim::emvResult(0x0010, kStartTags));
    s.then(0x60, 0x11, sim::emvResult(0x0004, kOnlineTags));
    s.then(0x60, 0x12, sim::emvResult(0x0001, kFinalTags));
  }
  bool reports(size_t n, std::chrono::seconds limit = 10s) {
    return sim_.runUntil([&] { return tx_->emv.size() >= n; }, limit);
  }
  // From the start to the final result; the authentication after the first result is automatic.
  void contactPayment() {
    ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(12.34, 0, 0, 60, std::nullopt, false, true); }), 0u);
    ASSERT_TRUE(reports(1));
    EXPECT_EQ(sent(0x60, 0x11).size(), 1u);  // authenticated without telling the application
    const auto online = tx_->emv[0];
    EXPECT_EQ(online.code, 0xEE00);
    ASSERT_NE(online.data, nullptr);
    EXPECT_EQ(online.data->resultCodeV2, 4);
    EXPECT_EQ(online.data->cardType, 0);
    EXPECT_EQ(online.data->KSN, kKsn);
    EXPECT_TRUE(online.data->maskedTags->count("5A"));
    EXPECT_TRUE(online.data->encryptedTags->count("57"));
    EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);

    const Bytes host = tlv(hex("8A"), hex("3030")) + tlv(hex("91"), hex("00112233445566778899"));
    ASSERT_EQ(call([&](DUV_Device& d) { return d.completeOnlineEMVTransaction(true, host); }), 0u);
    EXPECT_EQ(lastSent(0x60, 0x12), Bytes{0x01} + host);
    ASSERT_TRUE(reports(2));
    const auto final = tx_->emv[1];
    ASSERT_NE(final.data, nullptr) << "a report without a record, code " << std::hex << final.code;
    EXPECT_EQ(final.data->resultCodeV2, 1);
    // The record gathered the tags of every step; lastEMV holds the last result's clear tags.
    EXPECT_TRUE(final.data->unencryptedTags->count("9F02"));
    EXPECT_TRUE(final.data->unencryptedTags->count("9F26"));
    EXPECT_TRUE(final.data->unencryptedTags->count("9F27"));
    EXPECT_EQ(device().lastEMV(), final.data->unencryptedTags);
    EXPECT_EQ(device().eventType(), 0);
    EXPECT_EQ(tx_->emv.size(), 2u);
  }
};

TEST_F(FlowTest, ContactPaymentOverBluetoothLE) {
  connectBle(8);
  script_ = sim::SimCorvaneTransactionScript::install(*reader_, sim::CorvaneLink::Ble);
  playContactPayment(*script_);
  contactPayment();
}

// The reader's final record close behind its answer to the host's answer, before the phone has read that answer (a
// quick reader, or a phone slow to get to it): the answer is the reader's first frame, and the record after it is
// the reader's own, for the dispatcher. (It used to be joined to the answer and lost: the payment was declined a
// minute later for want of a final record.)
class FinalRecordBehindTheAnswer : public FlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(FinalRecordBehindTheAnswer, ReachesTheDispatcher) {
  connectBle(8);
  script_ = sim::SimCorvaneTransactionScript::install(*reader_, sim::CorvaneLink::Ble);
  script_->answer(0x60, 0x14, kSeated);
  script_->then(0x60, 0x10, sim::emvResult(0x0010, kStartTags));
  script_->then(0x60, 0x11, sim::emvResult(0x0004, kOnlineTags));
  script_->then(0x60, 0x12, sim::emvResult(0x0001, kFinalTags), std::chrono::milliseconds(GetParam()));
  contactPayment();
}

// Milliseconds from the host's answer to the final record (the simulated reader answers after 20 ms, the phone
// reads the answer 50 ms after sending): behind the answer but before the phone reads it, twice, and after.
INSTANTIATE_TEST_SUITE_P(Delays, FinalRecordBehindTheAnswer, ::testing::Values(30, 45, 200));

TEST_F(FlowTest, ContactPaymentInBypassMode) {
  bypass(9);
  playContactPayment(*script_);
  contactPayment();
}

TEST_F(FlowTest, ManualAuthentication) {
  bypass(8);
  playContactPayment(*script_);
  device().disableAutoAuthenticateTransaction(true);
  ASSERT_EQ(call([](DUV_Device& d) { return d.startTransaction(5, 0, 0, 60, std::nullopt, false, false); }), 0u);
  ASSERT_TRUE(reports(1));
  EXPECT_EQ(tx_->emv[0].code, 0xEE00);
  EXPECT_EQ(tx_->emv[0].data->resultCodeV2, 0x10);
  EXPECT_TRUE(sent(0x60, 0x11).empty());
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  ASSERT_EQ(call([](DUV_Device& d) { return d.authenticateTransaction(std::nullopt); }), 0u);
  ASSERT_TRUE(reports(2));
  EXPECT_EQ(tx_->emv[1].data->resultCodeV2, 4);
}

TEST_F(FlowTest, CancelMidFlow) {
  bypass(8);
  playContactPayment(*script_);
  ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 60, std::nullopt, false, true); }), 0u);
  ASSERT_TRUE(reports(1));
  EXPECT_EQ(call([](DUV_Device& d) { return d.cancelCTLSTransaction(); }), 0u);
  EXPECT_EQ(sent(0x05, 0x01).size(), 1u);
  EXPECT_EQ(device().eventType(), 0);
  // A late result finds nothing pending and reaches no one.
  reader_->sendUnsolicited(sim::CorvaneLink::Bypass, sim::emvResult(0x0001, kFinalTags));
  sim_.runFor(500ms);
  EXPECT_EQ(tx_->emv.size(), 1u);
}

TEST_F(FlowTest, ContactlessRestartsAsContactOnce) {
  bypass(8);
  script_->answer(0x60, 0x14, kEmptySlot);
  script_->answer(0x02, 0x40, std::nullopt);
  ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(12.34, 0, 0x09, 45, std::nullopt, true, true); }), 0u);
  EXPECT_EQ(sent(0x60, 0x10).size(), 0u);
  EXPECT_EQ(device().eventType(), duv::kEventSwipe);
  // The card must be read by contact: restarted with the start's own values.
  reader_->sendUnsolicited(sim::CorvaneLink::Bypass, sim::contactlessResult(0xA3, std::nullopt));
  ASSERT_TRUE(sim_.runUntil([&] { return sent(0x60, 0x10).size() == 1; }, 5s));
  EXPECT_EQ(platform::toHex(sent(0x60, 0x10)[0]), "01002D002D9F02060000000012349F03060000000000009C0109");
  EXPECT_TRUE(tx_->emv.empty());
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  // Only once.
  reader_->sendUnsolicited(sim::CorvaneLink::Bypass, sim::contactlessResult(0xA3, std::nullopt));
  ASSERT_TRUE(reports(1));
  EXPECT_EQ(tx_->emv[0].code, 0xEE81);
  EXPECT_EQ(tx_->emv[0].data, nullptr);
  EXPECT_EQ(sent(0x60, 0x10).size(), 1u);
  // A restart the reader refuses.
  script_->answer(0x60, 0x10, SimCorvaneReader::revoReply(0x60, 0x0A));
  ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 45, std::nullopt, false, true); }), 0u);
  reader_->sendUnsolicited(sim::CorvaneLink::Bypass, sim::contactlessResult(0xA3, std::nullopt));
  ASSERT_TRUE(reports(2));
  EXPECT_EQ(tx_->emv[1].code, 0xEE80);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(FlowTest, ContactlessResults) {
  bypass(8);
  script_->answer(0x60, 0x14, kEmptySlot);
  script_->answer(0x02, 0x40, std::nullopt);
  struct Case {
    Bytes block;
    int32_t code;
    bool record;
  };
  const Case cases[] = {
      {sim::contactlessResult(0x00, 0x0001, kOnlineTags, 0x03), 0xEE00, true},
      {sim::contactlessResult(0x23, 0x0101, kOnlineTags), 0xEE23, true},
      {SimCorvaneReader::revoReply(0x02, 0x0A), 0x0A, false},  // no data: the bare status
  };
  for (const auto& c : cases) {
    tx_->emv.clear();
    ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 45, std::nullopt, false, true); }), 0u);
    reader_->sendUnsolicited(sim::CorvaneLink::Bypass, c.block);
    ASSERT_TRUE(reports(1));
    EXPECT_EQ(tx_->emv[0].code, c.code);
    EXPECT_EQ(tx_->emv[0].data != nullptr, c.record);
    EXPECT_EQ(device().eventType(), 0);
    if (!c.record) continue;
    EXPECT_EQ(tx_->emv[0].data->cardType, 1);
    EXPECT_EQ(tx_->emv[0].data->resultCode, -1);
  }
  ASSERT_FALSE(tx_->emv.empty());
  EXPECT_TRUE(tx_->emv.back().code != 0xEE23 || tx_->emv.back().data->hasAdvise);
}

TEST_F(FlowTest, SwipeOnTheContactlessReader) {
  bypass(16);
  auto second = std::make_shared<TransactionRecorder>();
  device().setDelegate2(second);
  script_->answer(0x02, 0x40, std::nullopt);
  ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 45, std::nullopt, false, true); }), 0u);
  const std::string masked = ";4111********1111=2512?";
  reader_->sendUnsolicited(sim::CorvaneLink::Bypass, sim::contactlessSwipeResult(sim::encryptedSwipeBlock(masked, kKsn)));
  ASSERT_TRUE(reports(1));
  const auto& r = tx_->emv[0];
  EXPECT_EQ(r.code, 0xEE00);
  ASSERT_NE(r.data, nullptr);
  EXPECT_EQ(r.data->cardType, -1);
  EXPECT_EQ(r.data->resultCodeV2, 0x11);
  ASSERT_NE(r.data->cardData, nullptr);
  EXPECT_EQ(r.data->cardData->track2, masked);
  EXPECT_EQ(r.data->cardData->KSN, kKsn);
  EXPECT_FALSE(r.data->unencryptedTags->count("DFEE23"));
  EXPECT_TRUE(tx_->swipes.empty());  // the stripe data came with the EMV result
  ASSERT_EQ(second->swipes.size(), 1u);
  EXPECT_EQ(second->swipes[0]->track2, masked);
  EXPECT_EQ(device().eventType(), 0);
}

// The answers to the reader's menu and PIN requests over Bluetooth LE, on the VU3300 and on the all-interfaces
// reader: nothing answers them, so each call returns at once (not after a command's time-out, or its resend), and
// the reader hears each answer once.
class BleAnswerTest : public FlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(BleAnswerTest, MenuAndPinAnswersGoOutWithoutWaiting) {
  connectBle(GetParam());
  script_ = sim::SimCorvaneTransactionScript::install(*reader_, sim::CorvaneLink::Ble);
  script_->answer(0x61, 0x01, std::nullopt);
  script_->answer(0x61, 0x02, std::nullopt);
  auto t0 = sim_.now();
  EXPECT_EQ(call([](DUV_Device& d) { return d.callbackResponseLCD(2, 5); }), 0u);
  EXPECT_LT(sim_.now() - t0, 300ms);
  t0 = sim_.now();
  EXPECT_EQ(call([](DUV_Device& d) { return d.callbackResponsePIN(1, kKsn, hex("1122334455667788")); }), 0u);
  EXPECT_LT(sim_.now() - t0, 300ms);
  sim_.runFor(5s);
  ASSERT_EQ(sent(0x61, 0x01).size(), 1u);
  EXPECT_EQ(platform::toHex(sent(0x61, 0x01)[0]), "02010005");
  ASSERT_EQ(sent(0x61, 0x02).size(), 1u);
  EXPECT_EQ(platform::toHex(sent(0x61, 0x02)[0]), "010A00FFFF9876543210E0000108001122334455667788");
}

INSTANTIATE_TEST_SUITE_P(Readers, BleAnswerTest, ::testing::Values(8, 16));

class JackFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    jack_ = std::make_unique<platform::sim::HeadphoneJack>();
    platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
    jackReader_ = &reader_->attachJack(*jack_);
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    sim_.runFor(10ms);
    reader_.reset();
    jack_.reset();
    FlowTest::TearDown();
  }
  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  sim::SimRezIdoReader* jackReader_ = nullptr;
};

TEST_F(JackFlowTest, ContactPaymentOverTheJack) {
  DUV_Device::setDeviceType(8);
  start();
  jack_->plug();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > 0; }, 2s));
  ASSERT_EQ(device().connectToAudioReader(), 0u);
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > 0; }, 30s));
  sim_.runFor(100ms);
  auto heard = [&](const char* cmdSub) {
    size_t n = 0;
    for (const auto& h : jackReader_->commandsHeard()) n += h.find(std::string("5265564F64616E6B3200") + cmdSub) == 0;
    return n;
  };
  jackReader_->scriptReply(sim::SimCorvaneReader::revoReply(0x60, 0x00, {0x03}));
  jackReader_->scriptReply(sim::SimCorvaneReader::revoReply(0x60, 0x00));
  ASSERT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(3, 0, 0, 60, std::nullopt, false, true); }), 0u);
  EXPECT_EQ(heard("6010"), 1u);
  jackReader_->scriptReply(sim::SimCorvaneReader::revoReply(0x60, 0x00));
  ASSERT_TRUE(jackReader_->sendFrame(sim::emvResult(0x0010, kStartTags)));
  ASSERT_TRUE(sim_.runUntil([&] { return heard("6011") == 1; }, 10s));
  sim_.runFor(2s);
  ASSERT_TRUE(jackReader_->sendFrame(sim::emvResult(0x0004, kOnlineTags)));
  ASSERT_TRUE(reports(1, 20s));
  EXPECT_EQ(tx_->emv[0].data->resultCodeV2, 4);
  jackReader_->scriptReply(sim::SimCorvaneReader::revoReply(0x60, 0x00));
  ASSERT_EQ(call([](DUV_Device& d) { return d.completeOnlineEMVTransaction(false, std::nullopt); }), 0u);
  ASSERT_TRUE(jackReader_->sendFrame(sim::emvResult(0x0002, kFinalTags)));
  ASSERT_TRUE(reports(2, 20s));
  EXPECT_EQ(tx_->emv[1].data->resultCodeV2, 2);
  EXPECT_EQ(device().eventType(), 0);
}

}  // namespace
}  // namespace duv_test
