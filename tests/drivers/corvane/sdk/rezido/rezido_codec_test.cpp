// The audio reader's frame formats and command waves: packages, reply checks, the ACK trim, error texts, the
// baseband and four-tone waves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/RezIdoWave.h"
#include "platform/Hex.h"
#include "platform/audio/WavFile.h"
#include "tools/corvane/audio/RezIdoReaderModem.h"
#include "tools/corvane/audio/SimRezIdoReader.h"

using namespace morvask;
using namespace morvask::rezido;

namespace {

platform::Bytes hex(const char* text) { return platform::fromHex(text).value(); }

// The top byte is made unsigned before its shift, since a value of 80 hex or more would otherwise
// reach the sign bit of an int. Nothing checks the range, so the caller must know that four bytes
// follow.
uint32_t le32(const platform::Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const platform::Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

// The envelope is 02, the payload length low byte first, the payload, its XOR, its sum and 03. For
// 78 46 01 the XOR is 3F and the sum BF. The sum keeps its low byte: the connect probe's payload
// adds up to 150 hex and is sent as 50.
TEST(RezIdoPackage, BuildsTheLegacyPackageAndChecksItBack) {
  const auto package = Get_NGA_Package(hex("784601"));
  ASSERT_TRUE(package);
  EXPECT_EQ(*package, hex("020300784601" "3FBF03"));
  EXPECT_EQ(CheckLegacyResponse(*package), hex("784601"));
  // The connect probe is this very package around 7D 53 01 41 02 34 08.
  EXPECT_EQ(platform::toHex(*Get_NGA_Package(hex("7D530141023408"))), "0207007D530141023408505003");
  // The six envelope bytes bring the largest accepted payload, 2042 bytes, to a package of 2048.
  EXPECT_FALSE(Get_NGA_Package(platform::Bytes(2043, 0x11)));
  EXPECT_TRUE(Get_NGA_Package(platform::Bytes(2042, 0x11)));
}

TEST(RezIdoPackage, RefusesMalformedLegacyReplies) {
  // Variations on the good frame 02 01 00 06 06 06 03, which is accepted at the end. Its one
  // payload byte is 06, so XOR and sum are 06 as well. The length FF 00 claims 255 bytes and must
  // be refused before anything is read at that distance.
  const std::vector<const char*> bad = {
      "",                      // empty
      "0201000606",            // shorter than the envelope
      "0301000606060" "3",     // wrong start
      "02010006060604",        // wrong end
      "02020006060603",        // length says 2, frame holds 1
      "02FF0006060603",        // length far past the frame
      "02010006070603",        // XOR wrong
      "02010006060703",        // SUM wrong
  };
  for (const char* text : bad) EXPECT_FALSE(CheckLegacyResponse(hex(text))) << text;
  EXPECT_EQ(CheckLegacyResponse(hex("02010006060603")), hex("06"));
}

// A reply has the ten-byte magic, the command, a status, a two-byte data length with the high byte
// first, the data and a CRC with its high byte first. The check returns the status followed by the
// data, so a reply without data yields one byte.
TEST(RezIdoReplies, ChecksTheReVOdank2Reply) {
  const platform::Bytes pingAnswer = hex("5265564F64616E6B3200180000008F4E");
  // The CRC covers the 14 bytes in front of it.
  EXPECT_EQ(CalculateCRC(std::span(pingAnswer).first(14)), 0x8F4E);
  EXPECT_EQ(CheckCMD_Response_VM(pingAnswer), hex("00"));
  EXPECT_EQ(corvane_sim::SimRezIdoReader::revoReply(0), pingAnswer);
  // The ping request carries its CRC low byte first.
  const platform::Bytes ping = hex("5265564F64616E6B3200180100007EB8");
  EXPECT_EQ(CalculateCRC(std::span(ping).first(14)), 0xB87E);

  const auto withData = corvane_sim::SimRezIdoReader::revoReply(0x08, hex("A1B2C3"));
  EXPECT_EQ(CheckCMD_Response_VM(withData), hex("08A1B2C3"));

  auto badCrc = pingAnswer;
  badCrc[15] = 0x4F;
  auto badMagic = pingAnswer;
  badMagic[0] = 'r';
  auto longLength = withData;
  // Byte 13 is the low byte of the data length: it now claims 16 bytes where the frame has three.
  longLength[13] = 0x10;  // data would run past the frame
  for (const auto& frame : {badCrc, badMagic, longLength, platform::Bytes(pingAnswer.begin(), pingAnswer.end() - 1),
                            hex("5265564F64616E6B32")}) {
    EXPECT_FALSE(CheckCMD_Response_VM(frame)) << platform::toHex(frame);
  }
}

TEST(RezIdoReplies, ChecksKeyLoadReplies) {
  // The accepted reply comes back whole, with its header and trailer, unlike a legacy reply, which
  // is reduced to its payload.
  EXPECT_EQ(CheckCMD_LoadKey_Response(hex("0602464601AA0399")), hex("0602464601AA0399"));
  EXPECT_FALSE(CheckCMD_LoadKey_Response(hex("06024646AA")));
  // 04 stands where the 03 before the last byte belongs.
  EXPECT_FALSE(CheckCMD_LoadKey_Response(hex("0602464601AA0499")));
}

// The second argument is how many trailing bytes to keep behind the 06: with 1, 06 12 34 becomes
// 06 34. A lone 06 stays one byte and is not doubled. A reply starting with 15, a failed status
// and absent data pass through unchanged.
TEST(RezIdoReplies, DealResultKeepsTheAckAndTheLastBytes) {
  EXPECT_EQ(DealResult({0, hex("061234")}, 1), (RezIdoResult{0, hex("0634")}));
  EXPECT_EQ(DealResult({0, hex("06")}, 1), (RezIdoResult{0, hex("06")}));
  EXPECT_EQ(DealResult({0, hex("151234")}, 1), (RezIdoResult{0, hex("151234")}));
  EXPECT_EQ(DealResult({1, hex("061234")}, 1), (RezIdoResult{1, hex("061234")}));
  EXPECT_EQ(DealResult({0, std::nullopt}, 1), (RezIdoResult{0, std::nullopt}));
}

// The error code is the two bytes after 15, and the reply must be exactly three bytes long. Two or
// four bytes give "no errorCode.", while a three-byte reply with a code outside the table gives
// "unknown errorCode.".
TEST(RezIdoReplies, ErrorTexts) {
  struct Case {
    std::optional<platform::Bytes> reply;
    const char* text;
  };
  const std::vector<Case> cases = {
      {hex("155509"), "Remote Key Injection Timeout (Latest Command is Timeout)."},
      {hex("150400"), "Related Key was not loaded."},
      {hex("15550A"), "MAC Error."},
      {hex("1530FF"), "Security Chip is not connect."},
      {hex("15F00F"), "ICC Card seated and Highest Priority, disable MSR work request."},
      {hex("15E313"), "IO line low -- Card error after session start."},
      {hex("15ABCD"), "unknown errorCode."},
      {hex("1555"), "no errorCode."},
      {hex("15550900"), "no errorCode."},
      {platform::Bytes{}, "invalid data"},
      {std::nullopt, "invalid data"},
  };
  for (const auto& c : cases) EXPECT_EQ(comn_GetErrorString(c.reply), c.text);
}

TEST(RezIdoReplies, TextConversions) {
  EXPECT_EQ(hexlify(hex("00ab10")), "00AB10");
  EXPECT_FALSE(hexlify(std::nullopt));
  EXPECT_EQ(unhexlify("0aFf"), hex("0AFF"));
  // An odd number of digits is refused as a whole, as is a character that is no hex digit; lower
  // and upper case may be mixed.
  EXPECT_FALSE(unhexlify("ABC"));
  EXPECT_FALSE(unhexlify("ZZ"));
  // Encodes the characters themselves: 'A' is 41, '1' is 31 and the space is 20.
  EXPECT_EQ(str2hexStr("A1 "), "413120");
  EXPECT_EQ(char2hex('f'), 15);
  EXPECT_EQ(char2hex('G'), -1);
  // 10 is the last code with a name; the codes on either side of the range give no value instead
  // of reading outside the table.
  EXPECT_STREQ(*RDStatus_lookup(10), "RETURN_CODE_ERR_TIMEDOUT");
  EXPECT_STREQ(*RDStatus_lookup(0), "RETURN_CODE_DO_SUCCESS");
  EXPECT_FALSE(RDStatus_lookup(11));
  EXPECT_FALSE(RDStatus_lookup(-1));
}

// Each hex digit becomes ten binary symbols. Lowercase letters are not digits here and give an
// empty string, so a command must be written in upper case to reach the wave complete.
TEST(RezIdoWave, NibbleCodeAndSymbolSamples) {
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('0'), "1010101010");
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('5'), "1100110010");
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('A'), "1011001100");
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('F'), "1101010100");
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('a'), "");
  EXPECT_EQ(RezIdoWave::cmdToBinaryFormat('G'), "");

  // At the default rate a symbol is five samples. A change of level begins with one zero sample,
  // so the first 1 is 0 and four times 30000, while the second 1 holds 30000 for all five.
  std::vector<int16_t> want;
  want.push_back(0);
  want.insert(want.end(), 4, 30000);
  want.insert(want.end(), 5, 30000);
  want.push_back(0);
  want.insert(want.end(), 4, -30000);
  want.insert(want.end(), 5, -30000);
  EXPECT_EQ(RezIdoWave::hexToWavData("1100"), want);
  // Two symbols: ten samples each at 4800, twenty each at 2400.
  EXPECT_EQ(RezIdoWave::hexToWavData("10", 4800).size(), 20u);
  EXPECT_EQ(RezIdoWave::hexToWavData("10", 2400).size(), 40u);
}

TEST(RezIdoWave, BasebandWaveHeaderAndLength) {
  const auto wav = RezIdoWave::cmdToWavData("784601");
  // The last but one term is the command: six digits of ten symbols at five samples each. The
  // others are the fixed parts around it, so the whole comes to 2000 samples, or 4044 bytes with
  // the header.
  const std::size_t samples = 200 + 300 + 1000 + 50 * 6 + 200;
  ASSERT_EQ(wav.size(), 44 + 2 * samples);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 47232u);
  EXPECT_EQ(le32(wav, 28), 96000u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(le32(wav, 40), 2 * samples);
  // Lowercase characters vanish from the wave.
  EXPECT_EQ(RezIdoWave::cmdToWavData("78a").size(), 44 + 2 * (samples - 50 * 4));
  const auto parsed = platform::audio::WavFile::parse(wav);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->frames(), samples);
}

TEST(RezIdoWave, TheReaderSideRecoversCommandsFromTheWave) {
  for (const std::string command : {"0207007D530141023408505003", "5265564F64616E6B3200180100007EB8", "8F"}) {
    const auto wav = RezIdoWave::cmdToWavData(command);
    const auto parsed = platform::audio::WavFile::parse(wav);
    std::vector<int16_t> left;
    // The parsed samples are interleaved in pairs, so the left channel is at the even positions.
    for (std::size_t i = 0; i < parsed->frames(); ++i) left.push_back(parsed->stereo[2 * i]);
    EXPECT_EQ(corvane_sim::RezIdoCommandDemodulator::decodeAll(left), std::vector<std::string>{command});
  }
  // The wake-up burst is not a command.
  const auto wake = platform::audio::WavFile::parse(RezIdoWave::cmdToWavData(std::string(200, '0')));
  std::vector<int16_t> left;
  for (std::size_t i = 0; i < wake->frames(); ++i) left.push_back(wake->stereo[2 * i]);
  EXPECT_TRUE(corvane_sim::RezIdoCommandDemodulator::decodeAll(left).empty());
}

TEST(RezIdoWave, ToneSymbolsAndPeriods) {
  // 24000 / 3400 is cut down to 7 frames, and two channels of one byte each make 14 bytes. In
  // mono, 24000 / 2400 gives 10.
  EXPECT_EQ(RezIdoWave::synthSqwPeriod_getByteLen(3400, 24000, true), 14u);
  EXPECT_EQ(RezIdoWave::synthSqwPeriod_getByteLen(2000, 24000, true), 24u);
  EXPECT_EQ(RezIdoWave::synthSqwPeriod_getByteLen(2400, 24000, false), 10u);
  // A byte is split into four two-bit symbols, lowest bits first: E4 is 11 10 01 00 and gives 0,
  // 1, 2, 3.
  EXPECT_EQ(RezIdoWave::synth_cmdToQit(hex("E4")), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(RezIdoWave::kQIT_PERIOD_FREQ(0), 2400);
  EXPECT_EQ(RezIdoWave::kQIT_PERIOD_FREQ(3), 4000);

  // The channels mirror each other: 01 on one goes with FF on the other, and the second half swaps
  // them. 80 is the middle of the unsigned 8-bit range, hence silence.
  platform::Bytes period;
  RezIdoWave::synthSqwPeriod(period, 3400, 24000, true, true);  // 7 frames: silence, 3 A, silence, 2 B
  EXPECT_EQ(period, hex("8080" "01FF01FF01FF" "8080" "FF01FF01"));
}

TEST(RezIdoWave, ToneWaveOfAnEmptyCommandStillCarriesCarrierPrefixAndTrailer) {
  const auto wav = RezIdoWave::encodeUmCommand({}, 18);
  // 720 + 720 carrier periods of 24 bytes, 24 prefix symbols of 10 periods each.
  std::size_t prefix = 0;
  for (uint8_t q : RezIdoWave::synth_cmdToQit(hex("FF00FF00FF00")))
    prefix += RezIdoWave::synthSqwPeriod_getByteLen(RezIdoWave::kQIT_PERIOD_FREQ(q), 24000, true);
  // The prefix has twelve symbols of 12 bytes and twelve of 20, 384 in all. The sum is 24 * 1440 +
  // 10 * 384 = 38400 bytes.
  const std::size_t data = 24 * (720 + 720) + 10 * prefix;
  ASSERT_EQ(wav.size(), 44 + data);
  EXPECT_EQ(le32(wav, 40), data);
  // The RIFF size leaves out the first 8 of the 44 header bytes.
  EXPECT_EQ(le32(wav, 4), data + 36);
  EXPECT_EQ(le16(wav, 22), 2);
  EXPECT_EQ(le32(wav, 24), 24000u);
  EXPECT_EQ(le32(wav, 28), 48000u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 8);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  // 01: symbols 1 0 0 0 (3000 Hz: 16 bytes, 2400 Hz: 20); 02: 2 0 0 0 (3400 Hz: 14 bytes); ten periods each.
  EXPECT_EQ(RezIdoWave::encodeUmCommand(hex("0102"), 18).size(), wav.size() + 10 * (16 + 60 + 14 + 60));
}
