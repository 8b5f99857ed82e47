// The ZodEzire0 command table, the history and repeat rules and the stateless data decoders.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"
#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

namespace {

using drennik::ZazEvezov3_EmvSwOldProtocl_CardData;
using drennik::ZazEvezov3_EmvSwOldProtocl_FormatProtocol;
using drennik::ZazEvezov3_EmvSwOldProtocl_MainController;
using platform::Bytes;

// Builds a command history in the order given, with the command ID as the sole key of each entry.
platform::Array history(std::initializer_list<int> ids) {
  platform::Array out;
  for (int id : ids) out.emplace_back(platform::Dictionary{{"cCmdID", id}});
  return out;
}

// The counts differ by one because 0x87 carries two names. Looking up that ID yields the
// StartEMVResult name, while the StartEmvWithOtherData name still resolves to 0x87.
TEST(ZodEzire0CommandTable, SeventyThreeNamesForSeventyTwoIdentifiers) {
  const auto dict = ZazEvezov3_EmvSwOldProtocl_FormatProtocol::GetCmdSetDict();
  std::set<int64_t> ids;
  for (const auto& [name, id] : dict) ids.insert(id.asInteger().value_or(-1));
  EXPECT_EQ(dict.size(), 73U);
  EXPECT_EQ(ids.size(), 72U);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(0x87), "kCmdSet_StartEMVResult_0x87");
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_StartEmvWithOtherData_0x87"), 0x87);
  // The digits in this name are hexadecimal although they lack the 0x prefix: the ID is 0x23, not
  // decimal 23.
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_ClearDisplayMessage_23"), 0x23);
  // The two lookups report a miss differently: an unknown name gives nullopt, an unknown ID an
  // empty string.
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName("kCmdSet_Nothing_0x00"), std::nullopt);
  EXPECT_EQ(ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(0x03), "");
}

TEST(ZodEzire0CommandTable, StartDetectionFollowsTheHistory) {
  using C = ZazEvezov3_EmvSwOldProtocl_MainController;
  // Order decides, not mere presence: both histories contain 0x87, 0xF1 and 0x81. With the
  // acknowledgement 0xF1 between 0x87 and 0x81 the EMV counts as started; with 0xF1 after 0x81 it
  // does not.
  EXPECT_TRUE(C::isAlreadyStartEMV(history({0x7A, 0x87, 0xF1, 0x81})));
  EXPECT_FALSE(C::isAlreadyStartEMV(history({0x87, 0x81, 0xF1})));
}

// A repeat is a copy of the message decoded last that the reader marks as resent (bit 0 of the status byte; 0x40
// marks a frame enciphered, 0x80 the newer format, neither a resend). Frames go to the decoder one after another as
// the channel hands them over; lines from each message's meaning (power-off byte 0 = 0: powered off; display
// message 5: code 123; the data of a one-frame card-data reply).
TEST(ZodEzire0CommandTable, RepeatIsAMarkedCopyOfTheMessageDecodedLast) {
  using namespace std::chrono_literals;
  using zodezire0_test::Frame;
  const Frame off{0x29, {0x00}};
  // Takes the frame by value, so the marked copy leaves the original unchanged for the other
  // cases.
  const auto status = [](Frame f, uint8_t s) {
    f.status = s;
    return f;
  };
  // The leading 01 01 numbers the frame and is not part of the data, so the expected line carries
  // just 5A021234.
  const Frame cardData{0x2D, {0x01, 0x01, 0x5A, 0x02, 0x12, 0x34}};
  const Frame display{0x21, {0x05}};
  struct Case {
    std::string what;
    std::vector<Frame> frames;
    bool inEmvFlow;
    std::vector<std::string> lines;
  };
  // Status 0x41 is 0x40 plus the resend bit and 0x81 is 0x80 plus the same bit, so both are
  // dropped as repeats, while 0x40 and 0x80 alone are decoded again. Comparison is with the last
  // message only: after payloads 00 and 01, a marked 00 is reported a second time. An
  // acknowledgement in between does not replace that last message, and a marked frame with no
  // predecessor is decoded normally.
  const std::vector<Case> cases = {
      {"marked copy", {off, status(off, 0x01)}, false, {"powerOff 1"}},
      {"mark beside the cipher bit", {off, status(off, 0x41)}, false, {"powerOff 1"}},
      {"mark beside the newer-format bit", {off, status(off, 0x81)}, false, {"powerOff 1"}},
      {"unmarked copy", {off, off}, false, {"powerOff 1", "powerOff 1"}},
      {"cipher bit without the mark", {off, status(off, 0x40)}, false, {"powerOff 1", "powerOff 1"}},
      {"newer-format bit without the mark", {off, status(off, 0x80)}, false, {"powerOff 1", "powerOff 1"}},
      {"marked, another payload", {off, Frame{0x29, {0x01}, 0x01}}, false, {"powerOff 1", "powerOff 0"}},
      {"marked copy of an earlier message", {off, Frame{0x29, {0x01}}, status(off, 0x01)}, false,
       {"powerOff 1", "powerOff 0", "powerOff 1"}},
      {"marked, first copy lost", {status(off, 0x01)}, false, {"powerOff 1"}},
      {"reader's acknowledgement between the copies", {off, Frame{0xF1, {0x29, 0x00}}, status(off, 0x01)}, false,
       {"powerOff 1"}},
      {"marked copy of a one-frame numbered reply", {cardData, status(cardData, 0x01)}, false,
       {"emvCardData 5A021234"}},
      {"display messages may repeat", {display, status(display, 0x01)}, true, {"display 123", "display 123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case resets the controller, so the message remembered from one case
    // cannot make the next one look like a repeat.
    zodezire0_test::ZodEzire0World world;
    // Display messages reach their decoder only once a started EMV has been acknowledged. The
    // responder is therefore set to answer 0x86 with status 0 and no further frames, and the two
    // seconds let the start settle.
    if (c.inEmvFlow) {
      world.responder->setAnswer(0x86, zodezire0_test::Answer{0x00, {}});
      ZazEvezov3_EmvSwOldProtocl_MainController::sharedController().startEmv(37);
      ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x86) == 1; }));
      world.runFor(2s);
    }
    for (const Frame& f : c.frames) {
      world.receive(f.id, f.payload, f.status);
      world.runFor(500ms);
    }
    world.runFor(1s);
    // Comparing the full list also catches extra callbacks, such as an error raised along the way.
    EXPECT_EQ(world.recorder.lines(), c.lines);
  }
}

// A valid block is unwrapped to its value. Input that is not FF61 data, and the bare "FF6100",
// come back unchanged; a damaged block gives the kInvalidFID61 marker.
TEST(ZodEzire0CardData, Fid61ChecksTheBlock) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  const Bytes value{0x5A, 0x08, 0x47, 0x61};
  const std::string good = platform::toHex(halvek_sim::ZodEzire0LegacyResponder::fid61(value));
  EXPECT_EQ(D::validateFormat61(good), platform::toHex(value));
  EXPECT_EQ(D::validateFormat61("FF6100"), "FF6100");
  EXPECT_EQ(D::validateFormat61("9F02060000"), "9F02060000");
  std::string badCrc = good;
  // Swaps the last hex digit for a different one, so the text stays valid hex and fails on the
  // check value alone.
  badCrc.back() = badCrc.back() == '0' ? '1' : '0';
  EXPECT_EQ(D::validateFormat61(badCrc), D::kInvalidFID61);
  EXPECT_EQ(D::validateFormat61("FF6100FF5A08"), D::kInvalidFID61);  // length beyond the data
  EXPECT_EQ(D::validateFormat61("FF61ZZZZ5A0812"), D::kInvalidFID61);
}

TEST(ZodEzire0CardData, Fid61LayoutsReadWhatIsThere) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  // Lengths: card data 2, card random 1, PAN random 1, KSN 2, encrypted PAN 1.
  const std::string emv = "000000" "0002" "01" "01" "02" "01" "AABB" "CC" "DDEE" "11" "22" "303031" "32353132";
  // Nine bytes come before the data: three leading bytes, a two-byte length and four one-byte
  // lengths. The ASCII bytes 30 30 31 become "001" and 32 35 31 32 become "2512". The input ends
  // there, so macData is read as empty and does not make the decode fail.
  const auto d = D::decodeFID61_EMV(emv);
  ASSERT_TRUE(d);
  EXPECT_EQ(platform::stringFor(*d, "encCardData"), "AABB");
  EXPECT_EQ(platform::stringFor(*d, "ksn"), "DDEE");
  EXPECT_EQ(platform::stringFor(*d, "panSequenceNumber"), "001");
  EXPECT_EQ(platform::stringFor(*d, "expiryDate"), "2512");
  EXPECT_EQ(platform::stringFor(*d, "macData"), "");
  // Six bytes end in the middle of the length fields, which is refused, unlike data that merely
  // runs short.
  EXPECT_FALSE(D::decodeFID61_EMV("000000000201"));
  // The first length claims 255 bytes but one is left, so the track is that one byte. Three
  // leading bytes and six lengths make nine, which is why the eight-byte input below yields
  // nothing.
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
  // 12.5 in a currency with two decimals is 1250 minor units, padded with zeros to twelve digits.
  EXPECT_EQ(D::appendLeadingZeroForSetAmount(12.5, 840), "000000001250");
  EXPECT_EQ(D::appendLeadingZeroForSetAmount(1000, 392), "000000001000");  // yen: no minor unit
}

TEST(ZodEzire0CardData, DeviceInformationAndKeySerialNumbers) {
  using D = ZazEvezov3_EmvSwOldProtocl_CardData;
  // Twelve bytes: versions and battery only.
  const Bytes twelve{0x00, 0x0C, 0x01, 0x02, 0x01, 0x05, 0x08, 0x01, 0x00, 0x00, 0x0B, 0x80};
  // Byte pairs from offset 2 form the versions: 01 02 gives "1.2", 01 05 gives "1.05" and 08 01
  // gives "8.1". The bootloader's minor part alone is padded to two digits.
  const auto info = D::decodeDeviceInfo(twelve);
  ASSERT_TRUE(info);
  EXPECT_EQ(platform::stringFor(*info, "hardwareVersion"), "1.2");
  EXPECT_EQ(platform::stringFor(*info, "bootloaderVersion"), "1.05");
  EXPECT_EQ(platform::stringFor(*info, "firmwareVersion"), "8.1");
  EXPECT_EQ(platform::lookup(*info, "emvKsn"), nullptr);
  EXPECT_EQ(platform::lookup(*info, "csn"), nullptr);  // beyond the payload: left out
  // Eleven bytes are one short of the minimum, so there is no result at all rather than a partly
  // filled one.
  EXPECT_FALSE(D::decodeDeviceInfo(Bytes(11, 0)));

  Bytes ksn(42, 0x11);
  for (int i = 0; i < 3; ++i) ksn[static_cast<std::size_t>(i)] = 0x88;  // 888888...
  for (int i = 20; i < 30; ++i) ksn[static_cast<std::size_t>(i)] = 0xFF;
  const auto k = D::decodeKsn(ksn);
  // The serial number is ten bytes: its leading 888888 is replaced by FFFF01 and the remaining
  // seven 0x11 bytes are kept as fourteen digits.
  EXPECT_EQ(platform::stringFor(k, "pinKsn"), "FFFF01" + std::string(14, '1'));
  // The ten 0xFF bytes at offsets 20 to 29 stand for an absent number and are reported as an empty
  // string.
  EXPECT_EQ(platform::stringFor(k, "csn"), "");
  // Forty-one bytes are one fewer than the accepted block above, and the result is an empty
  // dictionary, not a partial one.
  EXPECT_TRUE(D::decodeKsn(Bytes(41, 0)).empty());
}

}  // namespace
