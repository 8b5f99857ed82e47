// Batches of C-APDUs against the simulated reader: the batch frames by device type, the lists multiAPP and
// multiFile return, the R-APDUs fetched by getMultiAPDU, and the one-byte count and length fields.
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/core/Sleep.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"

namespace duv_test {
namespace {

using corvane_sim::CorvaneFraming;
using corvane_sim::CorvaneLink;
using corvane_sim::CorvaneRequest;
using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;

Bytes hex(const std::string& s) { return *platform::fromHex(s); }

const std::vector<std::string> kAids = {"A0000000031010", "A0000000041010"};
const Bytes kSelect1 = hex("00A4040007A000000003101000");
const Bytes kSelect2 = hex("00A4040007A000000004101000");

// A legacy reader's answers to a batch, sent later as reader data: both R-APDUs in one part, no more to follow.
const Bytes kLegacyBatchAnswers = hex("020C0006A10002" "0300" "019000" "0300" "016A82" "000003");

// The reader's batch answer: status 00, the count, then each R-APDU behind its length (low byte first).
Bytes revoBatchAnswer() {
  return SimCorvaneReader::revoReply(0x2C, 0x00, hex("02" "0200" "9000" "0300" "6A8200"));
}

class BatchFixture : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    reader_->setScript([](const CorvaneRequest& r) -> std::optional<Bytes> {
      if (r.framing == CorvaneFraming::Revo && r.command == 0x2C && r.subCommand == 0x17) return revoBatchAnswer();
      return SimCorvaneReader::defaultAnswer(r);
    });
  }
  // A ReVOdank2 batch marks no wait for its answers: the test waits for them to be dispatched.
  std::vector<Bytes> rapdus() {
    EXPECT_TRUE(sim_.runUntil([this] { return !device().getMultiAPDU().empty(); }, 5s));
    return device().getMultiAPDU();
  }
};

TEST_F(BatchFixture, MultiAppOnALegacyReaderSendsOneSelectBatch) {
  connectBypass(3);
  const auto built = onCaller([this] { return device().multiAPP(kAids); });
  EXPECT_EQ(built, (std::vector<std::string>{"00a4040007a000000003101000", "00a4040007a000000004101000"}));
  ASSERT_EQ(reader_->requestCount(), 1u);
  EXPECT_EQ(reader_->requests()[0].body, hex("7246A102") + Bytes{0x0D} + kSelect1 + Bytes{0x0D} + kSelect2);
  // The answers come later as reader data.
  reader_->sendUnsolicited(CorvaneLink::Bypass, kLegacyBatchAnswers);
  EXPECT_EQ(onCaller([this] { return device().getMultiAPDU(); }), (std::vector<Bytes>{hex("9000"), hex("6A82")}));
}

TEST_F(BatchFixture, TheAnswersCanBeFetchedRightAfterTheRequest) {
  connectBypass(3);
  // The answers come one second after the request, long after the request's own exchange has ended.
  platform::detach(
      [this] {
        platform::sleepFor(1s);
        reader_->sendUnsolicited(CorvaneLink::Bypass, kLegacyBatchAnswers);
      },
      "reader answers");
  const auto start = sim_.now();
  const auto fetched = onCaller([this] {
    (void)device().multiAPP(kAids);
    return device().getMultiAPDU();
  });
  EXPECT_EQ(fetched, (std::vector<Bytes>{hex("9000"), hex("6A82")}));
  EXPECT_LT(sim_.now() - start, 1500ms);
}

TEST_F(BatchFixture, TheFetchGivesUpAfterEightSecondsOrWhenCancelled) {
  connectBypass(3);
  auto start = sim_.now();
  EXPECT_TRUE(onCaller([this] {
                (void)device().multiAPP(kAids);
                return device().getMultiAPDU();
              }).empty());
  EXPECT_GE(sim_.now() - start, 8s);
  EXPECT_LT(sim_.now() - start, 9s);

  // A cancel from another thread ends the wait at once.
  platform::detach(
      [] {
        platform::sleepFor(2s);
        DUV_Device::cancelM_APDU();
      },
      "canceller");
  start = sim_.now();
  EXPECT_TRUE(onCaller([this] {
                (void)device().multiAPP(kAids);
                return device().getMultiAPDU();
              }).empty());
  EXPECT_GE(sim_.now() - start, 2s);
  EXPECT_LT(sim_.now() - start, 3s);
}

// A fetch takes the received mark with the answers: a later batch's fetch waits for that batch's own answers
// instead of returning at once on the mark an earlier batch left.
TEST_F(BatchFixture, AFetchWaitsForItsOwnBatchsAnswersAfterAnEarlierBatch) {
  connectBypass(8);
  (void)onCaller([this] { return device().multiAPP(kAids); });
  ASSERT_EQ(rapdus(), (std::vector<Bytes>{hex("9000"), hex("6A8200")}));

  DUV_Device::setDeviceType(3);
  platform::detach(
      [this] {
        platform::sleepFor(1s);
        reader_->sendUnsolicited(CorvaneLink::Bypass, kLegacyBatchAnswers);
      },
      "reader answers");
  const auto fetched = onCaller([this] {
    (void)device().multiAPP(kAids);
    return device().getMultiAPDU();
  });
  EXPECT_EQ(fetched, (std::vector<Bytes>{hex("9000"), hex("6A82")}));
}

TEST_F(BatchFixture, MultiAppOnAVu3300GoesOutOverItsOwnLink) {
  connectBle(8);
  reader_->clearRequests();
  const auto built = onCaller([this] { return device().multiAPP(kAids); });
  EXPECT_EQ(built.size(), 2u);
  EXPECT_EQ(rapdus(), (std::vector<Bytes>{hex("9000"), hex("6A8200")}));
  const auto requests = reader_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].link, CorvaneLink::Ble);
  EXPECT_EQ(requests[0].subCommand, 0x17);
  EXPECT_EQ(requests[0].body, hex("2002") + Bytes{0x0D} + kSelect1 + Bytes{0x0D} + kSelect2);
}

TEST_F(BatchFixture, MultiFileTurnsPassThroughOnOnceAndWritesLengthFive) {
  connectBypass(14);
  const std::vector<Bytes> files = {hex("00B0000010"), hex("00B2")};
  EXPECT_EQ(onCaller([&] { return device().multiFile(files); }), (std::vector<std::string>{"00b0000010", "00b2"}));
  ASSERT_FALSE(rapdus().empty());
  ASSERT_TRUE(sim_.runUntil([this] { return reader_->requestCount() == 3; }, 5s));
  const auto requests = reader_->requests();
  EXPECT_EQ(requests[0].subCommand, 0x01) << "pass-through on";
  EXPECT_EQ(requests[0].body, hex("01"));
  EXPECT_EQ(requests[1].body, hex("2002" "05" "00B0000010" "02" "00B2"));
  // The batch's answer turned it off again.
  EXPECT_EQ(requests[2].subCommand, 0x01);
  EXPECT_EQ(requests[2].body, hex("00"));

  DUV_Device::setDeviceType(3);
  reader_->clearRequests();
  (void)onCaller([&] { return device().multiFile({hex("00B201")}); });
  ASSERT_EQ(reader_->requestCount(), 1u);
  EXPECT_EQ(reader_->requests()[0].body, hex("7246A101" "05" "00B201"));
}

TEST_F(BatchFixture, CountsAndLengthsThatWouldNotFitTheirByteSendNothing) {
  connectBypass(3);
  EXPECT_TRUE(onCaller([&] { return device().multiAPP(std::vector<std::string>(256, "A000000003")); }).empty());
  EXPECT_TRUE(onCaller([&] { return device().multiAPP({std::string(500, 'A')}); }).empty());
  EXPECT_TRUE(onCaller([&] { return device().multiFile({Bytes(256, 0x00)}); }).empty());
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU({Bytes(256, 0x00)}, nullptr); }), duv::kRcInvalidParameter);
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU(std::vector<Bytes>(256, hex("00")), nullptr); }),
            duv::kRcInvalidParameter);
  EXPECT_EQ(reader_->requestCount(), 0u);
  // 249 bytes of identifier still make a 255-byte SELECT.
  EXPECT_EQ(onCaller([&] { return device().multiAPP({std::string(498, 'A')}); }).size(), 1u);
}

TEST_F(BatchFixture, ExchangeMultiApduByDeviceType) {
  connectBypass(8);
  std::optional<Bytes> answer;
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU({}, &answer); }), duv::kRcInvalidParameter);
  DUV_Device::setDeviceType(16);
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU({kSelect1}, &answer); }), duv::kRcNotAvailable);
  EXPECT_EQ(reader_->requestCount(), 0u);

  DUV_Device::setDeviceType(8);
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU({kSelect1, kSelect2}, &answer); }), 0u);
  EXPECT_EQ(reader_->requests().at(0).body, hex("2002") + Bytes{0x0D} + kSelect1 + Bytes{0x0D} + kSelect2);
  EXPECT_EQ(answer, hex("02" "0200" "9000" "0300" "6A8200"));

  DUV_Device::setDeviceType(4);
  reader_->clearRequests();
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("0601")));
  EXPECT_EQ(onCaller([&] { return device().exchangeMultiAPDU({kSelect1, kSelect2}, &answer); }), 0u);
  EXPECT_EQ(reader_->requests().at(0).body, hex("7246A102") + kSelect1 + kSelect2);
  EXPECT_EQ(answer, hex("01"));
}

TEST_F(BatchFixture, PassThroughChangesOnlyWhenItChanges) {
  connectBypass(8);
  onCaller([this] {
    device().passThrough(true);
    device().passThrough(true);
    return 0;
  });
  EXPECT_EQ(reader_->requestCount(), 1u);
}

}  // namespace
}  // namespace duv_test
