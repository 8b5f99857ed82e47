/*
 * Checks the frames the command builder makes for the C04, C05 and C11 formats byte by byte, along
 * with the per-project settings that steer it. A project code selects audio and Bluetooth
 * defaults, and the dispatcher uses the same code to choose a format or to return empty data.
 * Building a frame also leaves results on the builder, such as the playing time and the debug
 * text, which some tests read right after the call. Input that a field cannot hold gives an empty
 * result. One test changes the shared current device and resets it at its end.
 */
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/app/Device.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Bytes;
using platform::Dictionary;

namespace {
std::string hex(const Bytes& b) { return CH3_bytesToHex(b); }
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }

// The code must be stored first, since the second setter takes no argument and picks the defaults
// by the stored code.
CH3_CommandFormatBuilder builderFor(int code) {
  CH3_CommandFormatBuilder b;
  b.setHVProjectCode(code);
  b.setDefaultSettingByHVProjectCode();
  return b;
}
}  // namespace

TEST(ProjectSettings, NewBuilderDefaults) {
  CH3_CommandFormatBuilder b;
  EXPECT_EQ(b.audioVolume, 1.0);
  EXPECT_EQ(b.outputFrequency, 0);
  EXPECT_EQ(b.inputFrequency, 0);
  EXPECT_TRUE(b.ishideSystemVolumePopupAndSaveCurrentVolume);
  EXPECT_FALSE(b.isEnableAudio || b.isEnableBTv2 || b.isEnableBTv4 || b.isEnableCommandHistory);
}

TEST(ProjectSettings, TableRows) {
  struct Row {
    int code, callback;
    double out, in, volume;
    bool hide, history, audio, bt2, bt4;
  };
  // The volumes are compared exactly as doubles, so the expected values must go through float too;
  // a plain 0.8505 would differ from 0.8504999876022339.
  const double v8 = static_cast<double>(0.8f), v85 = static_cast<double>(0.8505f);
  const Row rows[] = {
      {0, 4, 4000, 2000, v85, true, false, true, false, false},   {1, 3, 11025, 7350, 1.0, true, false, true, false, false},
      {2, 3, 3000, 4000, 1.0, true, false, true, false, false},   {3, 1, 3100, 2000, v8, true, false, true, false, false},
      {4, 3, 3000, 4000, v85, true, true, true, false, false},    {5, 6, 3150, 2000, v85, true, true, true, true, false},
      {6, 4, 4000, 2000, v85, true, false, true, false, false},   {7, 3, 11025, 7350, v85, true, true, true, true, true},
      {8, 4, 4009, 2000, v85, true, false, true, false, false},   {9, 4, 4000, 2000, v85, true, false, true, false, false},
      {10, 5, 3000, 4000, 1.0, false, true, false, false, true},  {11, 4, 4009, 2000, v85, true, false, false, false, true},
      {12, 4, 4009, 2000, v85, true, false, false, false, true},  {13, 4, 11025, 7350, v85, true, false, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const auto b = builderFor(r.code);
    EXPECT_EQ(b.audioCallbackCode, r.callback);
    EXPECT_EQ(b.outputFrequency, r.out);
    EXPECT_EQ(b.inputFrequency, r.in);
    EXPECT_EQ(b.audioVolume, r.volume);
    EXPECT_EQ(b.ishideSystemVolumePopupAndSaveCurrentVolume, r.hide);
    EXPECT_EQ(b.isEnableCommandHistory, r.history);
    EXPECT_EQ(b.isEnableAudio, r.audio);
    EXPECT_EQ(b.isEnableBTv2, r.bt2);
    EXPECT_EQ(b.isEnableBTv4, r.bt4);
  }
  EXPECT_EQ(v85, 0.8504999876022339);
}

TEST(ProjectSettings, UnknownCodeKeepsPreviousSettings) {
  // Project 10 makes a good start, as its callback 5 and its cleared hide flag occur in no other
  // row; leftovers cannot be mistaken for the defaults of a new builder or another project.
  auto b = builderFor(10);
  b.setHVProjectCode(14);
  b.setDefaultSettingByHVProjectCode();
  EXPECT_EQ(b.HVProjectCode, 14);
  EXPECT_EQ(b.audioCallbackCode, 5);
  EXPECT_FALSE(b.ishideSystemVolumePopupAndSaveCurrentVolume);
}

TEST(FrameBuilder, C04Frames) {
  CH3_CommandFormatBuilder b = builderFor(4);
  const Bytes f = b.getWholeCommandData_C04(0x10, false, bytes("0102"));
  // 80 zero bytes, the sync byte 01, four bytes of command, length and data, the CRC and a closing
  // 00 make 87. The CRC starts at the command, so preamble and sync stay outside it.
  ASSERT_EQ(f.size(), 80u + 1 + 4 + 1 + 1);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 80), Bytes(80, 0));
  EXPECT_EQ(hex(Bytes(f.begin() + 80, f.end())), "0110020102" + hex({CH3_crc8(bytes("10020102"))}) + "00");
  // 1B and 21 carry FF whatever the length, and the CRC covers it.
  const Bytes g = b.getWholeCommandData_C04(0x1B, false, bytes("AA"));
  EXPECT_EQ(hex(Bytes(g.begin() + 80, g.end())), "011BFFAA" + hex({CH3_crc8(bytes("1BFFAA"))}) + "00");
  // One length byte: longer data is refused rather than framed with a wrapped length.
  EXPECT_TRUE(b.getWholeCommandData_C04(0x10, false, Bytes(256, 1)).empty());
  // 255 is the largest value one length byte holds; the last 2 are the CRC and the closing 00.
  EXPECT_EQ(b.getWholeCommandData_C04(0x10, false, Bytes(255, 1)).size(), 80u + 1 + 2 + 255 + 2);
}

TEST(FrameBuilder, C05Frames) {
  CH3_CommandFormatBuilder b = builderFor(7);
  // Command 10, status 00, length 0002, data 0102, CRC 53, then the one dummy byte asked for. With
  // no preamble requested there is no sync byte either.
  EXPECT_EQ(hex(b.getWholeCommandData_C05(0x10, false, bytes("0102"), 0, 1, 0, nullptr)), "1000000201025300");
  const Bytes pre = b.getWholeCommandData_C05(0x10, false, bytes("0102"), 2, 0, 0, nullptr);
  // Two preamble bytes bring the sync byte 01 with them; the CRC is still 53 because neither is
  // covered by it.
  EXPECT_EQ(hex(pre), "0000011000000201025" "3");
  // F1 goes out in a short form: the data follows the command directly, with no status or length,
  // and the CRC covers just those three bytes.
  EXPECT_EQ(hex(b.getWholeCommandData_C05(0xF1, false, bytes("0102"), 0, 2, 0, nullptr)),
            "F10102" + hex({CH3_crc8(bytes("F10102"))}) + "0000");
  // Format 0x50: status 0x80 | resend, whatever the dictionary holds.
  const Dictionary withKeys{{"isEnabledChannelEncryption", false}, {"isPayloadWithTlvData", false}};
  EXPECT_EQ(b.getWholeCommandData_C05(0x50, true, {}, 0, 0, 0x50, &withKeys)[1], 0x81);
  // Otherwise the presence of the keys counts, not their value.
  EXPECT_EQ(b.getWholeCommandData_C05(0x10, true, {}, 0, 0, 0, &withKeys)[1], 0x61);
  // 55 passes its data through.
  EXPECT_EQ(hex(b.getWholeCommandData_C05(0x55, false, bytes("ABCDEF"), 16, 1, 0, nullptr)), "ABCDEF");
  // Two length bytes: 65535 fits, 65536 is refused.
  EXPECT_EQ(b.getWholeCommandData_C05(0x10, false, Bytes(65535, 0), 0, 0, 0, nullptr).size(), 65535u + 5);
  EXPECT_TRUE(b.getWholeCommandData_C05(0x10, false, Bytes(65536, 0), 0, 0, 0, nullptr).empty());
  // Negative counts add nothing.
  EXPECT_EQ(hex(b.getWholeCommandData_C05(0x10, false, bytes("0102"), -3, -1, 0, nullptr)), "10000002010253");
}

TEST(FrameBuilder, DispatchByProjectCode) {
  auto p4 = builderFor(4);
  // For project 4 the sixth argument selects the format: 1 gives C04 here and 0 gives C05 below.
  const Bytes c04 = p4.getWholeCommandData(0x10, false, bytes("01"), false, false, 1, nullptr);
  EXPECT_EQ(c04.size(), 80u + 1 + 3 + 1 + 1);  // C04 keeps its 80 preamble bytes even when none were asked
  const Bytes c05 = p4.getWholeCommandData(0x10, false, bytes("01"), false, false, 0, nullptr);
  EXPECT_EQ(c05.size(), 16u + 1 + 5 + 1 + 1);  // 16 preamble, sync, header+data, CRC, dummy
  auto p7 = builderFor(7);
  // For project 7 the two flags matter: both set give 16 preamble bytes, sync and a dummy byte,
  // both clear leave the bare 6-byte frame. Project 4 adds them above even with both clear.
  EXPECT_EQ(p7.getWholeCommandData(0x10, false, bytes("01"), true, true).size(), 16u + 1 + 5 + 1 + 1);
  EXPECT_EQ(p7.getWholeCommandData(0x10, false, bytes("01"), false, false).size(), 6u);
  auto p13 = builderFor(13);
  // Project 13 gets nothing for command 10 by this route, but 50 is framed as C05 with a longer
  // preamble of 32 bytes.
  EXPECT_TRUE(p13.getWholeCommandData(0x10, false, bytes("01")).empty());
  const Bytes init = p13.getWholeCommandData(0x50, false, bytes("01"));
  ASSERT_EQ(init.size(), 32u + 1 + 5 + 1 + 1);
  // Index 32 is the sync byte and 33 the command, so 34 is the status; 80 shows that the 0x50
  // format was used without a resend.
  EXPECT_EQ(init[34], 0x80);
  // The remaining codes have no format here, and 14 has no settings row either; the result is
  // empty data.
  for (int code : {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14}) {
    auto b = builderFor(code);
    EXPECT_TRUE(b.getWholeCommandData(0x10, false, bytes("01")).empty()) << code;
  }
}

TEST(FrameBuilder, SignalPlayingTime) {
  CH3_CommandFormatBuilder b;
  b.outputFrequency = 4000;
  b.updataSignalPlayingTime(100);
  // 100 bytes are 800 bits, and at 4000 per second they last 0.2 s.
  EXPECT_DOUBLE_EQ(b.signalPlayingTime, 0.2);
  auto p4 = builderFor(4);  // 3000 Hz
  const Bytes f = p4.getWholeCommandData_C04(0x10, false, {});
  // Building the frame updates the time by itself. With no data it has 80 + 1 + 2 + 1 + 1 = 85
  // bytes, preamble included, so 680 bits at 3000 Hz.
  EXPECT_DOUBLE_EQ(p4.signalPlayingTime, static_cast<double>(f.size()) * 8 / 3000);
  CH3_CommandFormatBuilder none;
  none.updataSignalPlayingTime(100);
  EXPECT_EQ(none.signalPlayingTime, 0.0);  // no output frequency: no playing time, never infinity
}

TEST(FrameBuilder, C11CommandFrame) {
  CH3_CommandFormatBuilder b = builderFor(13);
  const Dictionary cmd{{"apiCommandID", "A001"}, {"apiCommandData", bytes("05")}, {"cCommandStatus", 0}};
  // The inner packet is the command A001, a byte 00, the length 0001 and the data 05. Its own
  // check byte comes on top, making 7 bytes.
  const Bytes inner = bytes("A0010000" "0105");
  std::string innerHex = hex(inner) + hex({CH3_crc8(inner)});
  const Dictionary ch = b.getChannelData_C11(cmd);
  EXPECT_EQ(hex(*platform::lookup(ch, "channelData")->bytesValue()), innerHex);
  EXPECT_EQ(platform::stringFor(ch, "sendRemarks"), "");
  // The outer header is status 00, block byte 00 and length 0007, which counts the inner check
  // byte. The outer check byte then covers header and inner packet together.
  const Bytes outer = bytes("00000007" + innerHex);
  EXPECT_EQ(hex(b.getWholeCommandData_C11(cmd)), hex(outer) + hex({CH3_crc8(outer)}));
  EXPECT_EQ(hex(b.getWholeCommandData_C11(cmd)), "00000007A00100000105BB79");  // the reader's worked example
}

TEST(FrameBuilder, C11AcknowledgementFrames) {
  // The machine name lives in the shared current device, not in the builder, and decides the
  // volume byte below. It is reset at the end so that later tests do not inherit it.
  platform::app::Device::current().setMachine("iPhone9,1");
  CH3_CommandFormatBuilder b = builderFor(13);
  // An empty command ID asks for a bare acknowledgement: a four-byte header of status, block and
  // zero length, then the check byte.
  const Bytes ack = b.getWholeCommandData_C11({{"apiCommandID", ""}, {"intChannelStatus", 0}});
  EXPECT_EQ(hex(ack), "00000000" + hex({CH3_crc8(bytes("00000000"))}));
  const Bytes audio = b.getWholeCommandData_C11({{"apiCommandID", ""}, {"intChannelStatus", 0}, {"isAudioCommand", true}});
  // 32 preamble bytes, sync, volume byte, four header bytes, check byte and a closing 00 make 40.
  ASSERT_EQ(audio.size(), 40u);
  EXPECT_EQ(audio[32], 0x01);
  EXPECT_EQ(audio[33], 0x10);  // volume byte of an older iPhone
  // The volume byte in front of the header is covered by the check byte too.
  EXPECT_EQ(audio[38], CH3_crc8(bytes("1000000000")));
  EXPECT_EQ(audio[39], 0x00);
  EXPECT_NE(b.Debug_SendHexString.find("10(Vol_7k)"), std::string::npos) << b.Debug_SendHexString;
  EXPECT_NE(b.Debug_SendHexString.find("Ch.ACK"), std::string::npos);
  EXPECT_NE(b.Debug_SendHexString.find("(Ch.Status: Success) [B: 0/0]"), std::string::npos);
  platform::app::Device::current().setMachine("iPhone12,1");
  // The debug text describes the frame built last, so this call must come before the check for
  // Vol_4k.
  EXPECT_EQ(b.getWholeCommandData_C11({{"apiCommandID", ""}, {"isAudioCommand", true}})[33], 0x00);
  EXPECT_NE(b.Debug_SendHexString.find("00(Vol_4k)"), std::string::npos);
  EXPECT_EQ(platform::stringFor(b.getChannelData_C11({{"intChannelStatus", 2}}), "sendRemarks"), "🚧 Ch.NAck");
  platform::app::Device::current().resetForTesting();
}

TEST(FrameBuilder, C11StatusAndBlockBytes) {
  CH3_CommandFormatBuilder b = builderFor(13);
  const Bytes block = b.getWholeCommandData_C11({{"apiCommandID", "A001"},
                                                 {"apiCommandData", bytes("DEADBEEF")},
                                                 {"maxBlockIndex", 3},
                                                 {"currentBlockIndex", 1},
                                                 {"isResend", true}});
  // 40 marks the resend. 31 packs the highest block index 3 into the upper half and the current
  // index 1 into the lower half, and 0004 is the length. No inner header or inner check byte is
  // added to a block.
  EXPECT_EQ(hex(Bytes(block.begin(), block.end() - 1)), "40310004DEADBEEF");  // the block goes out as given
  // Fields that do not fit are refused, not wrapped.
  for (const char* key : {"maxBlockIndex", "currentBlockIndex"}) {
    // Half a byte holds 0 to 15; a wrapped 16 would pass for block 0.
    EXPECT_TRUE(b.getWholeCommandData_C11({{"apiCommandID", "A001"}, {key, 16}}).empty()) << key;
    EXPECT_TRUE(b.getWholeCommandData_C11({{"apiCommandID", "A001"}, {key, -1}}).empty()) << key;
  }
  // 7 is the largest channel status accepted, the most that three bits hold.
  EXPECT_TRUE(b.getWholeCommandData_C11({{"apiCommandID", ""}, {"intChannelStatus", 8}}).empty());
  EXPECT_EQ(b.getWholeCommandData_C11({{"apiCommandID", ""}, {"intChannelStatus", 7}})[0], 0x07);
  // As in C05, the length has two bytes, so 65536 does not fit.
  EXPECT_TRUE(b.getWholeCommandData_C11({{"apiCommandID", "A001"}, {"apiCommandData", Bytes(65536, 0)}}).empty());
  // "50" is the C05 initialisation command.
  const Bytes init = b.getWholeCommandData_C11({{"apiCommandID", "50"}, {"apiCommandData", bytes("01")}, {"isResend", true}});
  // The status is 80 | 01 for the resend, and one dummy 00 ends the frame. Unlike the audio route
  // of project 13, no preamble or sync byte is put in front.
  EXPECT_EQ(hex(init), "50810001" "01" + hex({CH3_crc8(bytes("5081000101"))}) + "00");
}

TEST(FrameBuilder, C11EncryptionUnderSessionToken) {
  CH3_CommandFormatBuilder b = builderFor(13);
  const std::string token = "0123456789ABCDEF0011223344556677";
  const Dictionary cmd{{"apiCommandID", "A001"}, {"apiCommandData", bytes("05")}, {"isEnabledChannelEncryption", true},
                       {"sessionToken", token}};
  const Dictionary ch = b.getChannelData_C11(cmd);
  Bytes inner = bytes("A001000001" "05");
  // The check byte is computed before padding and enciphering, so it covers the clear packet; the
  // outer one is added later over the enciphered payload.
  inner.push_back(CH3_crc8(inner));
  Bytes padded = inner;
  padded.insert(padded.end(), 1, 0x01);  // 7 bytes + one pad byte
  // Pins the exact block that the ciphertext below was made from.
  ASSERT_EQ(hex(padded), "A00100000105BB01");
  // Single DES, CBC, zero vector, under the first 8 token bytes; made with
  //   printf A00100000105BB01 | xxd -r -p |
  //     openssl enc -provider legacy -provider default -des-cbc -K 0123456789ABCDEF -iv 0000000000000000 -nopad |
  //     xxd -p -u
  EXPECT_EQ(hex(*platform::lookup(ch, "channelData")->bytesValue()), "D0224E0DFEACE635");
  EXPECT_EQ(platform::stringFor(ch, "sendRemarks"), "🔐");
  const Bytes frame = b.getWholeCommandData_C11(cmd);
  // The top bit of the status tells the receiver that the payload is enciphered.
  EXPECT_EQ(frame[0], 0x80);
  // No token: padded but sent in clear; a token under 8 bytes is refused, never read past.
  Dictionary noToken = cmd;
  noToken["sessionToken"] = "";
  EXPECT_EQ(*platform::lookup(b.getChannelData_C11(noToken), "channelData")->bytesValue(), padded);
  Dictionary shortToken = cmd;
  // Eight hex digits are just 4 bytes, half of a DES key. Both the channel data and the whole
  // frame come back empty, so nothing goes out in clear by accident.
  shortToken["sessionToken"] = "01020304";
  EXPECT_TRUE(b.getChannelData_C11(shortToken).empty());
  EXPECT_TRUE(b.getWholeCommandData_C11(shortToken).empty());
}
