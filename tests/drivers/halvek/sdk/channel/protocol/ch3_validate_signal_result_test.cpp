#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"
#include "platform/Console.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Bytes;
using platform::Dictionary;

namespace {
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }
Bytes withCrc(const std::string& h) {
  Bytes b = bytes(h);
  b.push_back(CH3_crc8(b));
  return b;
}

// Records every announced state, so a test sees exactly what the facade would.
struct Recorder {
  CH3_ValidateSignalResult v;
  std::vector<int> announced;
  Recorder() {
    v.setStateObserver([this](bool prior, int state) {
      if (!prior) announced.push_back(state);
    });
  }
};
}  // namespace

TEST(ValidateC05, ValidFrame) {
  Recorder r;
  r.v.decodeReceivedChannelData_C05(bytes("10000002010253"));
  EXPECT_EQ(r.announced, std::vector<int>{1});
  EXPECT_EQ(r.v.cCmdID, 0x10);
  EXPECT_EQ(r.v.cResendByte, 0x00);
  EXPECT_EQ(r.v.commandDataResult, bytes("0102"));
  EXPECT_EQ(r.v.currReceivedByteStr, "10000002010253");
  EXPECT_EQ(r.v.Debug_ReceivedHexString, "[Length: 7]:10000002010253");
}

TEST(ValidateC05, Outcomes) {
  Bytes d = bytes("AABBCC");
  Bytes special = bytes("2700000" "4");  // command 27, length 4: 3 data bytes + check byte
  special.insert(special.end(), d.begin(), d.end());
  special.push_back(CH3_specialCrcCheckByte(d));
  special.push_back(CH3_crc8(special));
  Bytes badSpecial = bytes("43000004AABBCC00");
  badSpecial.push_back(CH3_crc8(badSpecial));

  struct Case {
    const char* name;
    Bytes frame;
    std::vector<int> states;
    const char* log;
  };
  const Case cases[] = {
      {"CrcMismatch", bytes("10000002010254"), {2}, "GALog_CHS_C05"},
      {"CrcMismatchFromAAIsDropped", bytes("AA000002010254"), {}, nullptr},
      {"TooFewBytesForLength", bytes("100000050102"), {3}, nullptr},
      {"OneByte", bytes("10"), {3}, nullptr},
      {"HeaderOnly", bytes("10000000"), {3}, nullptr},
      {"StartUpResponseTakenWhole", bytes("66FF"), {1}, nullptr},
      {"ShortFormTooShort", bytes("F101"), {3}, "GALog_DLNM_C05_1"},
      {"ShortFormValid", withCrc("F10102"), {1}, nullptr},
      {"SpecialCheckByteValid", special, {1}, nullptr},
      {"SpecialCheckByteWrong", badSpecial, {3}, "GALog_CHS_CGC_5"},
      {"SpecialCommandWithoutData", withCrc("27000000"), {1}, nullptr},
      {"Empty", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    platform::ConsoleCapture capture;
    r.v.decodeReceivedChannelData_C05(c.frame);
    EXPECT_EQ(r.announced, c.states);
    if (c.log != nullptr) {
      EXPECT_TRUE(capture.contains(c.log));
    }
  }
  Recorder ok;
  ok.v.decodeReceivedChannelData_C05(special);
  EXPECT_EQ(ok.v.commandDataResult, d);
  Recorder f1;
  f1.v.decodeReceivedChannelData_C05(withCrc("F10102"));
  EXPECT_EQ(f1.v.commandDataResult, bytes("0102"));
}

TEST(ValidateC05, WithoutSpecialChecking) {
  Recorder r;
  platform::ConsoleCapture capture;
  Bytes special = bytes("27000002AABB");
  special.push_back(CH3_crc8(special));
  r.v.decodeReceivedChannelData_C05_WithoutSpecialChecking(static_cast<int>(special.size()), special);
  EXPECT_EQ(r.v.commandDataResult, bytes("AABB"));  // no check byte taken out
  r.v.decodeReceivedChannelData_C05_WithoutSpecialChecking(3, special);  // length caps the frame
  EXPECT_TRUE(capture.contains("GALog_DLNM_C05_2_Sp"));
  r.v.decodeReceivedChannelData_C05_WithoutSpecialChecking(100, bytes("AA000002010254"));
  EXPECT_TRUE(capture.contains("GALog_CHS_C05_2_Sp"));
  EXPECT_EQ(r.announced, (std::vector<int>{1, 3, 2}));
}

TEST(ValidateC11, ValidFrameRecord) {
  Recorder r;
  const Bytes frame = withCrc("412100017F");
  r.v.decodeReceivedChannelData_C11(frame);
  ASSERT_EQ(r.announced, std::vector<int>{5});
  const Dictionary& d = r.v.commandDataResultDict;
  EXPECT_EQ(platform::integerFor(d, "firstByte"), 0x41);
  EXPECT_EQ(platform::boolFor(d, "isResend"), true);
  EXPECT_EQ(platform::boolFor(d, "isEnabledChannelEncryption"), false);
  EXPECT_EQ(platform::integerFor(d, "channelStatus"), 1);
  EXPECT_EQ(platform::integerFor(d, "maxBlockIndex"), 2);
  EXPECT_EQ(platform::integerFor(d, "currentBlockIndex"), 1);
  EXPECT_EQ(platform::integerFor(d, "channelDataLength"), 1);
  EXPECT_EQ(*platform::lookup(d, "channelData")->bytesValue(), bytes("7F"));
  EXPECT_EQ(*platform::lookup(d, "wholeReceivedData")->bytesValue(), frame);
}

TEST(ValidateC11, ExampleCommandReply) {
  Recorder r;
  Bytes inner = bytes("A001000001" "05");
  inner.push_back(CH3_crc8(inner));
  Bytes frame = bytes("00000007");
  frame.insert(frame.end(), inner.begin(), inner.end());
  frame.push_back(CH3_crc8(frame));
  r.v.decodeReceivedChannelData_C11(frame);
  EXPECT_EQ(*platform::lookup(r.v.commandDataResultDict, "channelData")->bytesValue(), inner);
}

TEST(ValidateC11, SpecialFramesAndErrors) {
  const Bytes startUp = bytes("99" "6607003F000003E801BD");
  const Bytes straddling = bytes("96607003F000003E801BD0");  // the marker at an odd offset only
  struct Case {
    const char* name;
    Bytes frame;
    const char* key;
    const char* value;  // nullptr: boolean true expected
  };
  const Case cases[] = {
      {"Swiper F1", withCrc("F10102030405060708090A"), "SwitchAPI_isSwiperCommand", nullptr},
      {"Swiper F2", withCrc("F20102030405060708090A0B0C0D"), "SwitchAPI_isSwiperCommand", nullptr},
      {"StartUpAfterOtherBytes", startUp, "SwitchAPI_isBT0x66StartUpResponse", nullptr},
      {"OldProtocol", withCrc("4E000001AA"), "SwitchAPI_isReceivedOldFirmwareCommand", nullptr},
      {"FourBytes", bytes("00000000"), "ChannelValidationError", "ChannelValidationError_Format"},
      {"OneByte", bytes("00"), "ChannelValidationError", "ChannelValidationError_Format"},
      {"Crc", bytes("412100017F00"), "ChannelValidationError", "ChannelValidationError_Crc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.v.decodeReceivedChannelData_C11(c.frame);
    ASSERT_EQ(r.announced, std::vector<int>{5});
    const platform::Value* v = platform::lookup(r.v.commandDataResultDict, c.key);
    ASSERT_NE(v, nullptr);
    if (c.value == nullptr) {
      EXPECT_EQ(*v, platform::Value(true));
    } else {
      EXPECT_EQ(*v, platform::Value(c.value));
    }
  }
  // Nothing published: incomplete frame, old-protocol frame failing its check, straddling marker (then a
  // frame too short for its length), empty data.
  // A lone 'N' is the start of an old-protocol frame, not a malformed frame of this one.
  for (const Bytes& quiet : {bytes("000000050102"), bytes("4E00000100FF"), straddling, Bytes{}, bytes("4E")}) {
    Recorder r;
    r.v.decodeReceivedChannelData_C11(quiet);
    EXPECT_TRUE(r.announced.empty()) << CH3_bytesToHex(quiet);
  }
}

// A packet of the audio-jack decoder is all that arrived of its frame: one cut short on the line (a frame whose
// header claims more than came) is refused with a length error, which the reader answers by sending the frame again,
// where the same bytes on a link that brings the rest later publish nothing yet. Frames that are whole, and the
// other outcomes, are the same as on any C11 link.
TEST(ValidateC11, AWholeReceptionCutShortIsRefused) {
  // The reader's online request cut after 54 of its 127 bytes (header: payload length 0x007A), and a reply cut by
  // one byte: its check byte.
  Bytes online = withCrc("0000007A" + std::string(0x7A * 2, 'A'));
  ASSERT_EQ(online.size(), 127u);
  const Bytes cutOnline(online.begin(), online.begin() + 54);
  const Bytes reply = withCrc("00000009010203040506070809");
  const Bytes noCheckByte(reply.begin(), reply.end() - 1);
  for (const Bytes& cut : {cutOnline, noCheckByte, bytes("000000050102")}) {
    SCOPED_TRACE(CH3_bytesToHex(cut));
    Recorder whole;
    whole.v.decodeReceivedWholeChannelData_C11(cut);
    ASSERT_EQ(whole.announced, std::vector<int>{5});
    EXPECT_EQ(platform::stringFor(whole.v.commandDataResultDict, "ChannelValidationError"),
              std::optional<std::string>("ChannelValidationError_Length"));
    Recorder more;
    more.v.decodeReceivedChannelData_C11(cut);
    EXPECT_TRUE(more.announced.empty());
  }
  for (const Bytes& frame : {online, reply}) {
    Recorder whole;
    whole.v.decodeReceivedWholeChannelData_C11(frame);
    ASSERT_EQ(whole.announced, std::vector<int>{5});
    EXPECT_EQ(platform::lookup(whole.v.commandDataResultDict, "ChannelValidationError"), nullptr);
    EXPECT_EQ(platform::integerFor(whole.v.commandDataResultDict, "channelDataLength"),
              std::optional<int64_t>(static_cast<int64_t>(frame.size()) - 5));
  }
  // Short and damaged receptions keep their own errors; an old-protocol frame failing its check still says nothing.
  const struct {
    Bytes frame;
    const char* error;
  } others[] = {{bytes("00000000"), "ChannelValidationError_Format"}, {bytes("412100017F00"), "ChannelValidationError_Crc"}};
  for (const auto& o : others) {
    Recorder whole;
    whole.v.decodeReceivedWholeChannelData_C11(o.frame);
    EXPECT_EQ(platform::stringFor(whole.v.commandDataResultDict, "ChannelValidationError"),
              std::optional<std::string>(o.error));
  }
  Recorder old;
  old.v.decodeReceivedWholeChannelData_C11(bytes("4E00000100FF"));
  EXPECT_TRUE(old.announced.empty());
}

TEST(ValidateC11, OldProtocolHelpers) {
  CH3_ValidateSignalResult v;
  EXPECT_EQ(CH3_bytesToHex(v.removeByteStuffing(bytes("AA01CCBB02BB"))), "01BB02");
  EXPECT_EQ(CH3_bytesToHex(v.removeByteStuffing(bytes("AACC"))), "AACC");
  EXPECT_EQ(CH3_bytesToHex(v.removeByteStuffing(bytes("0102"))), "0102");
  EXPECT_EQ(CH3_ValidateSignalResult::getExpectedCommandLength_C11(bytes("00000102")), 263);
  EXPECT_EQ(CH3_ValidateSignalResult::getExpectedCommandLength_C11({}), -1);
  EXPECT_EQ(CH3_ValidateSignalResult::getExpectedCommandLength_C11(bytes("000001")), -1);  // wait for the header
  EXPECT_TRUE(v.isOldCommandProtocolPrefix(bytes("4E00")));
  EXPECT_TRUE(v.isOldCommandProtocolPrefix(bytes("F150")));
  EXPECT_TRUE(v.isOldCommandProtocolPrefix(bytes("AAF1")));
  EXPECT_FALSE(v.isOldCommandProtocolPrefix(bytes("AA52")));
  // 'N' and 'Q' need no second byte; the two-byte prefixes do.
  for (const char* one : {"4E", "51"}) EXPECT_TRUE(v.isOldCommandProtocolPrefix(bytes(one))) << one;
  for (const char* one : {"F1", "AA"}) EXPECT_FALSE(v.isOldCommandProtocolPrefix(bytes(one))) << one;
  EXPECT_TRUE(v.isValidOldCommandProtocol({}));
  EXPECT_TRUE(v.isValidOldCommandProtocol(withCrc("F10102")));
  EXPECT_FALSE(v.isValidOldCommandProtocol(bytes("F101")));
  // 'Q' replies of exactly L + 4 bytes carry the CRC in their last byte.
  EXPECT_TRUE(v.isValidOldCommandProtocol(withCrc("51000001")));
  EXPECT_FALSE(v.isValidOldCommandProtocol(withCrc("4E000001")));
  // A stuffed frame: AA start, AA/BB/CC escaped with CC, end marker.
  Bytes stuffed{0xAA};
  for (uint8_t b : withCrc("4E000002BBCC")) {
    if (b == 0xAA || b == 0xBB || b == 0xCC) stuffed.push_back(0xCC);
    stuffed.push_back(b);
  }
  stuffed.push_back(0xBB);
  EXPECT_TRUE(v.isValidOldCommandProtocol(stuffed));
  stuffed[stuffed.size() - 2] ^= 0x01;
  EXPECT_FALSE(v.isValidOldCommandProtocol(stuffed));
  EXPECT_FALSE(v.isValidOldCommandProtocol(bytes("AA51")));
}

TEST(ValidateC11, RawBluetoothClassicData) {
  Recorder r;
  r.v.decodeReceivedChannelData_BT2WithoutCommandProtocol(bytes("0102"));
  EXPECT_EQ(r.announced, std::vector<int>{5});
  EXPECT_EQ(platform::boolFor(r.v.commandDataResultDict, "isSendBT2DataWithoutCommandProtocol"), true);
  EXPECT_EQ(*platform::lookup(r.v.commandDataResultDict, "BT2Data")->bytesValue(), bytes("0102"));
}
