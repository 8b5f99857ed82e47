// The ZodEzire0 command table, the history and repeat rules and the stateless data decoders.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

namespace {

using drennik::ZazEvezov3_EmvSwOldProtocl_CardData;
using drennik::ZazEvezov3_EmvSwOldProtocl_FormatProtocol;
using drennik::ZazEvezov3_EmvSwOldProtocl_MainController;
using platform::Bytes;

platform::Array history(std::initializer_list<int> ids) {
  platform::Array out;
  for (int id : ids) out.emplace_back(platform::Dictionary{{"cCmdID", id}});
  return out;
}

TEST(ZodEzire0CommandTable, SeventyThreeNamesForSeventyTwoIdentifiers) {
  const auto dict = ZazEvezov3_EmvSwOldProtocl_FormatProtocol::GetCmdSetDict();
  std::set<int64_t> ids;
  for (const auto& [name, id] : dict) ids.insert(id.asInteger().value_or(-1));
  EXPECT_EQ(dict.size(), 73U);
  EXPECT_EQ(ids.size(), 72U);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(0x87), "kCmdSet_StartEMVResult_0x87");
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_StartEmvWithOtherData_0x87"), 0x87);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_ClearDisplayMessage_23"), 0x23);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_Nothing_0x00"), std::nullopt);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(0x03), "");
}

TEST(ZodEzire0CommandTable, StartDetectionFollowsTheHistory) {
  using C = ZazEvezov3_EmvSwOldProtocl_MainController;
  EXPECT_TRUE(C::isAlreadyStartEMV(history({0x7A, 0x87, 0xF1, 0x81})));
  EXPECT_FALSE(C::isAlreadyStartEMV(history({0x87, 0x81, 0xF1})));
}

// A repeat is a copy of the message decoded last that the reader marks as resent (bit 0 of the status byte; 0x80
// marks the newer format only). Numbered frames, display messages and acknowledgements are never repeats.
TEST(ZodEzire0CommandTable, RepeatIsAMarkedCopyOfTheMessageDecodedLast) {
  auto& c = ZazEvezov3_EmvSwOldProtocl_MainController::sharedController();
  struct Case {
    uint8_t takenId;
    Bytes taken;
    std::string received;
    uint8_t status;
    Bytes payload;
    bool repeat;
  };
  const std::vector<Case> cases = {
      {0x09, {1, 2}, "kCmdSet_GetDeviceInfo_0x09", 0x01, {1, 2}, true},
      {0x09, {1, 2}, "kCmdSet_GetDeviceInfo_0x09", 0x81, {1, 2}, true},
      {0x09, {1, 2}, "kCmdSet_GetDeviceInfo_0x09", 0x00, {1, 2}, false},
      {0x09, {1, 2}, "kCmdSet_GetDeviceInfo_0x09", 0x80, {1, 2}, false},
      {0x09, {1, 2}, "kCmdSet_GetDeviceInfo_0x09", 0x01, {1, 3}, false},
      {0x0B, {}, "kCmdSet_GetDeviceInfo_0x09", 0x01, {}, false},
      {0x2D, {1, 1}, "kCmdSet_getEmvCardData_0x2D", 0x01, {1, 1}, false},
      {0x21, {5}, "kCmdSet_DisplayMessage_0x21", 0x01, {5}, false},
      {0xF1, {0x87, 0x00}, "kCmdSet_Ack_0xF1", 0x01, {0x87, 0x00}, false},
  };
  for (const auto& k : cases) {
    c.resetForTesting();
    c.takeDecodedFrame(k.takenId, k.taken);
    EXPECT_EQ(c.isReceivedDuplicatedCmd(k.received, k.status, k.payload), k.repeat)
        << k.received << " status " << int(k.status) << " after " << int(k.takenId);
  }
  // The reader's acknowledgement of a command of this side between the two copies changes nothing.
  c.resetForTesting();
  c.takeDecodedFrame(0x09, {1, 2});
  c.takeDecodedFrame(0xF1, {0x08, 0x00});
  EXPECT_TRUE(c.isReceivedDuplicatedCmd("kCmdSet_GetDeviceInfo_0x09", 0x01, {1, 2}));
  c.resetForTesting();
  EXPECT_FALSE(c.isReceivedDuplicatedCmd("kCmdSet_GetDeviceInfo_0x09", 0x01, {}));
}

TEST(ZodEzire0CardData, Fid61ChecksTheBlock) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  const Bytes value{0x5A, 0x08, 0x47, 0x61};
  const std::string good = platform::toHex(halvek_sim::ZodEzire0LegacyResponder::fid61(value));
  EXPECT_EQ(D::validateFormat61(good), platform::toHex(value));
  EXPECT_EQ(D::validateFormat61("FF6100"), "FF6100");
  EXPECT_EQ(D::validateFormat61("9F02060000"), "9F02060000");
  std::string badCrc = good;
  badCrc.back() = badCrc.back() == '0' ? '1' : '0';
  EXPECT_EQ(D::validateFormat61(badCrc), D::kInvalidFID61);
  EXPECT_EQ(D::validateFormat61("FF6100FF5A08"), D::kInvalidFID61);  // length beyond the data
  EXPECT_EQ(D::validateFormat61("FF61ZZZZ5A0812"), D::kInvalidFID61);
}

TEST(ZodEzire0CardData, Fid61LayoutsReadWhatIsThere) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  // Lengths: card data 2, card random 1, PAN random 1, KSN 2, encrypted PAN 1.
  const std::string emv = "000000" "0002" "01" "01" "02" "01" "AABB" "CC" "DDEE" "11" "22" "303031" "32353132";
  const auto d = D::decodeFID61_EMV(emv);
  ASSERT_TRUE(d);
  EXPECT_EQ(platform::stringFor(*d, "encCardData"), "AABB");
  EXPECT_EQ(platform::stringFor(*d, "ksn"), "DDEE");
  EXPECT_EQ(platform::stringFor(*d, "panSequenceNumber"), "001");
  EXPECT_EQ(platform::stringFor(*d, "expiryDate"), "2512");
  EXPECT_EQ(platform::stringFor(*d, "macData"), "");
  EXPECT_FALSE(D::decodeFID61_EMV("000000000201"));
  const auto t = D::decodeFID61_Track("000000" "FF" "00" "00" "00" "00" "00" "AB");
  ASSERT_TRUE(t);
  EXPECT_EQ(platform::stringFor(*t, "encTrack1"), "AB");  // cut short by the end
  EXPECT_FALSE(D::decodeFID61_Track("0000000000000000"));
}

TEST(ZodEzire0CardData, BatteryCurveAndAmountDigits) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  EXPECT_EQ(D::batteryVoltageToPercentage("3.397"), "0");
  EXPECT_EQ(D::batteryVoltageToPercentage("3.45"), "1");
  EXPECT_EQ(D::batteryVoltageToPercentage("4.2"), "100");
  EXPECT_EQ(D::appendLeadingZeroForSetAmount(12.5, 840), "000000001250");
  EXPECT_EQ(D::appendLeadingZeroForSetAmount(1000, 392), "000000001000");  // yen: no minor unit
}

TEST(ZodEzire0CardData, DeviceInformationAndKeySerialNumbers) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  // Twelve bytes: versions and battery only.
  const Bytes twelve{0x00, 0x0C, 0x01, 0x02, 0x01, 0x05, 0x08, 0x01, 0x00, 0x00, 0x0B, 0x80};
  const auto info = D::decodeDeviceInfo(twelve);
  ASSERT_TRUE(info);
  EXPECT_EQ(platform::stringFor(*info, "hardwareVersion"), "1.2");
  EXPECT_EQ(platform::stringFor(*info, "bootloaderVersion"), "1.05");
  EXPECT_EQ(platform::stringFor(*info, "firmwareVersion"), "8.1");
  EXPECT_EQ(platform::lookup(*info, "emvKsn"), nullptr);
  EXPECT_EQ(platform::lookup(*info, "csn"), nullptr);  // beyond the payload: left out
  EXPECT_FALSE(D::decodeDeviceInfo(Bytes(11, 0)));

  Bytes ksn(42, 0x11);
  for (int i = 0; i < 3; ++i) ksn[static_cast<std::size_t>(i)] = 0x88;  // 888888...
  for (int i = 20; i < 30; ++i) ksn[static_cast<std::size_t>(i)] = 0xFF;
  const auto k = D::decodeKsn(ksn);
  EXPECT_EQ(platform::stringFor(k, "pinKsn"), "FFFF01" + std::string(14, '1'));
  EXPECT_EQ(platform::stringFor(k, "csn"), "");
  EXPECT_TRUE(D::decodeKsn(Bytes(41, 0)).empty());
}

}  // namespace
