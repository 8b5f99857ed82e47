// The dispatcher's transaction rules block by block: the legacy readers' EMV codes, NAKs and bad frames, the
// audio readers' status during a start, the first legacy answer's tags in front of later ones, and results too
// short for their declared length.
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
namespace sim = corvane_sim;

class DispatcherTransactionTest : public TransactionFixture {
 protected:
  EmvReport only() {
    EXPECT_EQ(tx_->emv.size(), 1u);
    auto r = tx_->emv.empty() ? EmvReport{} : tx_->emv.back();
    tx_->emv.clear();
    return r;
  }
};

TEST_F(DispatcherTransactionTest, LegacyCodesAreTranslated) {
  const Bytes tags = sim::tlv(hex("9F27"), hex("40"));
  const std::pair<uint16_t, int32_t> codes[] = {
      {0, 0x10}, {1, 0x11}, {2, 0x00}, {3, 0x01}, {4, 0x02}, {5, 0x26}, {6, 0x07}, {7, 0x0A}, {9, 9},
      {10, 10}, {11, 11}, {12, 0x05}, {13, 0x03}, {14, 0x0C}, {15, 0x0F}, {17, 17}, {0x1234, 0x1234},
  };
  for (const auto& [code, result] : codes) {
    deliver(1, duv::kEventEMVTransaction, sim::legacyEmvAnswer(code, 0x03, tags));
    const auto r = only();
    EXPECT_EQ(r.code, result) << code;
    ASSERT_NE(r.data, nullptr) << code;
    EXPECT_EQ(r.data->resultCode, result) << code;
    EXPECT_EQ(r.data->cardType, 1) << code;
    EXPECT_EQ(r.data->encryptionMode, 1) << code;
    EXPECT_EQ(device().eventType(), 0) << code;
  }
  // Other device types keep the reader's code.
  deliver(3, duv::kEventEMVTransaction, sim::legacyEmvAnswer(4, 0x00, tags));
  EXPECT_EQ(only().code, 4);
}

TEST_F(DispatcherTransactionTest, LegacySpecialCodes) {
  const Bytes tags = sim::tlv(hex("9F27"), hex("40"));
  deliver(2, duv::kEventEMVTransaction, sim::legacyEmvAnswer(8, 0x00, tags));
  auto r = only();
  EXPECT_EQ(r.code, 0x0D);
  EXPECT_EQ(r.data, nullptr);
  // 16: the dispatcher authenticates by itself (nothing to tell), unless that is off.
  deliver(2, duv::kEventEMVTransaction, sim::legacyEmvAnswer(16, 0x00, tags));
  EXPECT_TRUE(tx_->emv.empty());
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  device().disableAutoAuthenticateTransaction(true);
  deliver(2, duv::kEventEMVTransaction, sim::legacyEmvAnswer(16, 0x00, tags));
  EXPECT_EQ(only().code, 0x29);
  // An answer without tag data.
  deliver(2, duv::kEventEMVTransaction, morvask::duv::legacyFrame(hex("06000401")));
  r = only();
  EXPECT_EQ(r.code, 0x0C);
  EXPECT_EQ(r.data, nullptr);
  // A broken frame, and NAKs of both lengths.
  Bytes broken = sim::legacyEmvAnswer(4, 0x00, tags);
  broken[broken.size() - 2] ^= 0xFF;
  deliver(2, duv::kEventEMVTransaction, broken);
  r = only();
  EXPECT_EQ(r.code, 0x25);
  EXPECT_EQ(r.data->resultCode, 3);
  deliver(8, duv::kEventEMVTransaction, hex("020300151234AABB03"));
  EXPECT_EQ(only().code, 0x1234);
  deliver(8, duv::kEventEMVTransaction, hex("0002030015ABCDAABB03"));
  EXPECT_EQ(only().code, 0xABCD);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(DispatcherTransactionTest, LaterLegacyAnswersCarryTheFirstOnesTags) {
  deliver(0, duv::kEventEMVTransaction, sim::legacyEmvAnswer(0, 0x00, sim::tlv(hex("9F26"), hex("0102"))));
  EXPECT_FALSE(only().data->unencryptedTags->count("9F27"));
  deliver(0, duv::kEventEMVTransaction,
          sim::legacyEmvAnswer(4, 0x00, sim::tlv(hex("9F27"), hex("80")) + sim::tlv(hex("DFEE12"), hex("FFFF0102030405060708"))));
  const auto r = only();
  EXPECT_TRUE(r.data->unencryptedTags->count("9F26"));
  EXPECT_TRUE(r.data->unencryptedTags->count("9F27"));
  EXPECT_EQ(r.data->KSN, hex("FFFF0102030405060708"));
}

TEST_F(DispatcherTransactionTest, AudioReadersStatusDuringAStart) {
  deliver(5, duv::kEventEMVTransaction, morvask::duv::legacyFrame(hex("060011")));
  ASSERT_FALSE(tx_->emv.empty());
  EXPECT_EQ(tx_->emv[0].code, 0x27);
  EXPECT_EQ(tx_->emv[0].data, nullptr);
  tx_->emv.clear();
  deliver(6, duv::kEventEMVTransaction, morvask::duv::legacyFrame(hex("060007")));
  ASSERT_FALSE(tx_->emv.empty());
  EXPECT_EQ(tx_->emv[0].code, 0x0A);
}

TEST_F(DispatcherTransactionTest, ResultsShorterThanTheirLengthReadOnlyWhatIsThere) {
  // A result without data has no tags (not 65535 bytes of them).
  deliver(8, duv::kEventEMVTransaction, revoBlock({0x03, 0x00, 0x00, 0x00, 0x12, 0x34}));
  auto r = only();
  EXPECT_EQ(r.code, 0xEE00);
  EXPECT_TRUE(r.data->unencryptedTags->empty());
  // A declared length far past the block.
  deliver(8, duv::kEventEMVTransaction, revoBlock({0x60, 0x00, 0x40, 0x00, 0x00, 0x9F, 0x27, 0x01, 0x80}));
  r = only();
  EXPECT_EQ(r.data->unencryptedTags->count("9F27"), 1u);
  deliver(16, 0, revoBlock({0x02, 0x00, 0xFF, 0xFF, 0x01, 0xDF, 0xEE, 0x25, 0x02, 0x00}));
  r = only();
  EXPECT_EQ(r.code, 0xEE00);
  EXPECT_EQ(r.data->resultCodeV2, -1);  // DFEE25 cut short
  // A contactless result with an unknown status goes on to the pending type (none here): nothing reported.
  deliver(16, 0, sim::contactlessResult(0x99, 0x0001));
  EXPECT_TRUE(tx_->emv.empty());
}

TEST_F(DispatcherTransactionTest, ContactlessResultsCarryTheirKeySerialNumber) {
  // A tap's tags are enciphered under the KSN of FFEE12, else DFEE12, as a chip card's are.
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {sim::tlv(hex("DFEE12"), hex("FFFF0102030405060708")), hex("FFFF0102030405060708")},
      {sim::tlv(hex("DFEE12"), hex("FFFF0102030405060708")) + sim::tlv(hex("FFEE12"), hex("FFFF0A0B0C0D0E0F1011")),
       hex("FFFF0A0B0C0D0E0F1011")},
  };
  for (const auto& [tags, ksn] : cases) {
    deliver(16, 0, revoBlock({0x02, 0x00, 0x00, static_cast<uint8_t>(1 + tags.size()), 0x02}) + tags);
    const auto r = only();
    EXPECT_EQ(r.code, 0xEE00);
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(r.data->KSN, ksn);
  }
  // Without either tag the record has none.
  deliver(16, 0, revoBlock({0x02, 0x00, 0x00, 0x04, 0x02, 0x9F, 0x27, 0x01, 0x80}));
  EXPECT_FALSE(only().data->KSN.has_value());
}

}  // namespace
}  // namespace duv_test
