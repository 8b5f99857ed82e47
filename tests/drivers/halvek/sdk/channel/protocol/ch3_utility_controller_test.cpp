/*
 * Pins the results of the hex, padding, cipher, TLV, text, device, defaults and logging helpers of
 * CH3_UtilityController by calling them with literal input and comparing exact output. Most calls
 * are independent, but some depend on process-wide state: the random seed, the platform device,
 * the user defaults and the date settings. Tests that change the seed, the device or the defaults
 * put them back before they end, so the order of tests does not matter. Rejected input shows up as
 * an empty result or an empty optional, in places with a console line that a capture object picks
 * up.
 */
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/app/Device.h"
#include "platform/dates/Date.h"
#include "platform/crypto/Crypto.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Bytes;

namespace {
const CH3_UtilityController& u() { return CH3_UtilityController::sharedController(); }
using test_support::hexBytes;
Bytes bytes(const std::string& h) { return hexBytes(h); }
std::string hex(const Bytes& b) { return test_support::hexText(b); }
}  // namespace

TEST(UtilityHex, Conversions) {
  // Outer spaces are ignored and an odd digit count gets a leading zero, so 1A2 becomes the bytes
  // 01 A2.
  EXPECT_EQ(hex(CH3_UtilityController::hexStringToNSData(" 1A2 ")), "01A2");
  EXPECT_TRUE(CH3_UtilityController::hexStringToNSData("").empty());
  // Bad digits do not fail the conversion: the pair zz gives 00, and 1g keeps its leading digit
  // and gives 01.
  EXPECT_EQ(hex(CH3_UtilityController::hexStringToNSData("zz1g")), "0001");
  EXPECT_EQ(CH3_UtilityController::NSDataToHexString(bytes("00ff10")), "00FF10");
  EXPECT_EQ(u().convertUnsignedCharArrayToString(nullptr, 4), "");
  EXPECT_EQ(u().hexStringToInt(""), 0u);
  EXPECT_EQ(u().hexStringToInt("abc"), 0xABCu);
  // Ten digits do not fit in 32 bits. The low eight are all F, so clamping and dropping the high
  // bits would both give this value.
  EXPECT_EQ(u().hexStringToInt("1FFFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(u().littleEndianHexStringToBigEndianHexString("0102A0"), "A00201");
  {
    platform::ConsoleCapture capture;
    // Reversal works on whole bytes, so three digits are refused with an empty string and a logged
    // error.
    EXPECT_EQ(u().littleEndianHexStringToBigEndianHexString("010"), "");
    EXPECT_TRUE(capture.contains("❌Error at"));
  }
  EXPECT_EQ(u().littleEndianHexStringToInt("3412"), 0x1234u);
  EXPECT_EQ(u().asciiStringToHexString("AB"), "4142");
  // The fifth digit has no partner and is dropped, unlike in hexStringToNSData, which pads on the
  // left.
  EXPECT_EQ(u().hexStringToAscii("41424"), "AB");
  // The fixed-width conversions keep the low bytes and discard the rest: 0x1FF becomes FF here,
  // and 0x12345 becomes 2345 below.
  EXPECT_EQ(hex(u().convertIntTo1ByteData(0x1FF)), "FF");
  EXPECT_EQ(u().convertIntTo2ByteString(0x12345), "2345");
  EXPECT_EQ(u().convertIntTo4ByteString(0x01020304), "01020304");
  EXPECT_EQ(u().convertIntTo4ByteString_LittleEndian(0x01020304), "04030201");
  // The width grows by whole bytes and is at least one: 0 gives 00, 256 needs two bytes and
  // 0x10000 needs three.
  EXPECT_EQ(u().convertIntToHexString(0), "00");
  EXPECT_EQ(u().convertIntToHexString(255), "FF");
  EXPECT_EQ(u().convertIntToHexString(256), "0100");
  EXPECT_EQ(u().convertIntToHexString(0x10000), "010000");
  EXPECT_EQ(u().convertIntToByteString_OneDigitToOneByte("1234"), "01020304");
  EXPECT_EQ(u().convertBitStringToUnsignedChar("10000001"), 0x81);
  // The size counts bytes, not digits, and the last piece may be shorter: five bytes in twos leave
  // 05 alone.
  EXPECT_EQ(u().splitHexStringIntoXbyteArray("0102030405", 2), (std::vector<std::string>{"0102", "0304", "05"}));
  EXPECT_TRUE(u().splitHexStringIntoXbyteArray("0102", 0).empty());
  EXPECT_TRUE(u().splitHexStringIntoXbyteArray("0102", -1).empty());
}

TEST(UtilityHex, XorAndReplace) {
  EXPECT_EQ(u().XOR(std::string("0F0F"), std::string("FF00")), "F00F");
  EXPECT_TRUE(u().XOR(bytes("0102"), bytes("01")).empty());  // second operand too short
  // The first operand sets the length: 01 xor 03 is 02, and the surplus byte 02 of the second is
  // ignored.
  EXPECT_EQ(hex(u().XOR(bytes("01"), bytes("0302"))), "02");
  EXPECT_EQ(hex(*u().replaceByteAtIndex(bytes("0102"), 1, 0xFF)), "01FF");
  platform::ConsoleCapture capture;
  // Index 2 is one past the end of a two-byte value. Valid indexes run from 0 to size minus one,
  // and others give an empty optional.
  EXPECT_FALSE(u().replaceByteAtIndex(bytes("0102"), 2, 0xFF).has_value());
  EXPECT_FALSE(u().replaceByteAtIndex(bytes("0102"), -1, 0xFF).has_value());
}

TEST(UtilityHex, RandomValues) {
  // A fixed seed makes the draws repeatable. It outlives this test unless cleared, which the
  // nullopt call at the end does.
  platform::crypto::setRandomSeedForTesting(7);
  const std::string r = u().getRandomHexString(4);
  // The argument counts bytes, so 4 gives eight digits.
  EXPECT_EQ(r.size(), 8u);
  EXPECT_TRUE(u().isValidHexString(r));
  EXPECT_EQ(u().getRandomHexString(0), "");
  for (int i = 0; i < 50; ++i) {
    // The upper bound is excluded: draws are 3, 4 or 5. When both bounds are equal, the lower one
    // is returned, as checked after the loop.
    const int64_t v = u().getRandomNumberWithRange(3, 6);
    EXPECT_GE(v, 3);
    EXPECT_LT(v, 6);
  }
  EXPECT_EQ(u().getRandomNumberWithRange(5, 5), 5);
  platform::crypto::setRandomSeedForTesting(std::nullopt);
}

TEST(UtilityStrings, Checks) {
  // Empty text counts as numeric, so a caller that needs a value has to test for emptiness itself.
  EXPECT_TRUE(CH3_UtilityController::isNumeric(""));
  EXPECT_TRUE(CH3_UtilityController::isNumeric("1.5"));
  EXPECT_FALSE(u().isInteger("1.5"));
  // All three characters are hex digits, but an odd count cannot form whole bytes. The next line
  // fails on the character G instead.
  EXPECT_FALSE(u().isValidHexString("ABC"));
  EXPECT_FALSE(u().isValidHexString("AG"));
  // The text to look for comes first here, while countOccurencesOfString takes the searched text
  // first. Swapped arguments would still compile.
  EXPECT_EQ(u().indexOf("CD", "ABCD"), 2);
  EXPECT_EQ(u().indexOf("X", "ABCD"), -1);
  EXPECT_EQ(u().countOccurencesOfString("ABAB", "AB"), 2);
  EXPECT_EQ(u().insertStringAtPosition("ABCD", "x", 2), "ABxCD");
  EXPECT_EQ(u().insertStringAtPosition("", "x", 0), "");
  EXPECT_EQ(u().insertStringAtPosition("AB", "x", 5), "AB");
  EXPECT_EQ(CH3_UtilityController::replaceStringWithOriginalString("a-b-c", "-", "+"), "a+b+c");
  EXPECT_EQ(CH3_UtilityController::substringLastCharacter("ab"), "a");
  EXPECT_EQ(u().addLeadingZeroWithTotalNumberOfDigit(5, "12"), "00012");
  EXPECT_EQ(u().addLeadingZeroWithTotalNumberOfDigit(2, "123"), "123");
  EXPECT_TRUE(u().isValidMonth("12"));
  EXPECT_FALSE(u().isValidMonth("13"));
  EXPECT_FALSE(u().isValidDay("0"));
  EXPECT_TRUE(u().isValidDay("31"));
  // An absent key passes. Only a key that is present with another type fails, as the integer under
  // "a" does on the next line.
  EXPECT_TRUE(CH3_UtilityController::isValidClass({{"a", 1}}, "b", platform::Value::Type::String));
  EXPECT_FALSE(CH3_UtilityController::isValidClass({{"a", 1}}, "a", platform::Value::Type::String));
}

TEST(UtilityPadding, Pkcs7AndZero) {
  // Input that already fills its block gains a whole block of eight 08 bytes, so that removal can
  // always find a pad count.
  EXPECT_EQ(u().appendPKCS7Padding("0102030405060708"), "01020304050607080808080808080808");
  EXPECT_EQ(u().appendPKCS7Padding("01"), "0107070707070707");
  EXPECT_EQ(u().removePKCS7Padding("0102060606060606"), "0102");
  EXPECT_EQ(u().removePKCS7Padding("0A0B"), "0A0B");  // 0B reads as decimal 0
  EXPECT_EQ(u().removePKCS7Padding("0808"), "0808");  // fewer characters than the pad claims
  EXPECT_EQ(u().removePKCS7Padding("0102030405060709"), "0102030405060709");  // 9 is no pad of an 8-byte block
  EXPECT_EQ(u().removePKCS7Padding("1199999999999999999999"), "1199999999999999999999");
  EXPECT_EQ(u().removePKCS7Padding("00"), "00");
  EXPECT_EQ(u().appendZeroPadding("01"), "0100000000000000");
  EXPECT_EQ(u().appendPadding("01020304", "FF"), "01020304");
  EXPECT_EQ(u().appendPadding("010203", "FF"), "010203FFFFFFFFFF");
  // The number is the total length in bytes, not the count of zeros to add: one byte plus two
  // zeros makes three.
  EXPECT_EQ(u().appendUsbZeroPadding("01", 3), "010000");
  EXPECT_EQ(hex(u().appendPKCS7PaddingWithData(bytes("01020304050607"))), "0102030405060701");
  EXPECT_EQ(hex(u().removePKCS7PaddingWithData(bytes("0102030405060701"))), "01020304050607");
}

TEST(UtilityCiphers, HexCipherCallsAndSha1) {
  EXPECT_EQ(u().encrypt_DES(std::string("0123456789ABCDEF"), std::string("133457799BBCDFF1"), false), "85E813540F0AB405");
  EXPECT_EQ(u().decrypt_DES(std::string("85E813540F0AB405"), std::string("133457799BBCDFF1"), true), "0123456789ABCDEF");
  const std::string k16 = "0123456789ABCDEF23456789ABCDEF01";
  // The key is 16 bytes, and the data is two blocks long, so the round trip also covers what
  // happens between blocks.
  EXPECT_EQ(u().decrypt_TDES(u().encrypt_TDES("00112233445566778899AABBCCDDEEFF", k16, true), k16, true),
            "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(u().encrypt_AES("00112233445566778899AABBCCDDEEFF", "00CF3BA3E3CC6CC2887CA4115725F521", false),
            "69C4E0D86A7B0430D8CDB78070B4C55A");
  // Cipher failures are reported as an empty string, both for data that is not a whole block and,
  // below, for a two-byte DES key.
  EXPECT_EQ(u().encrypt_TDES("0011", k16, false), "");  // not a whole block
  EXPECT_EQ(u().encrypt_DES(std::string("0123456789ABCDEF"), std::string("0102"), false), "");
  // The flag says how the text is read: true hashes its characters, false decodes it as hex first.
  // 616263 is "abc" in hex, hence the same digest.
  EXPECT_EQ(u().sha1("abc", true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(u().sha1("616263", false), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(UtilityTlv, GetTlvData) {
  EXPECT_EQ(hex(*u().getTlvData("9F02", "000000001000")), "9F0206000000001000");
  struct Case {
    size_t len;
    const char* header;
  };
  // The rows sit on the edges of the length forms: 126 fits one byte, 128 and 255 take 81 plus one
  // byte, and 256 upwards takes 82 plus two. 127 is also written with 82, as 007F, which still
  // reads as 127.
  for (const Case& c : {Case{126, "DF017E"}, Case{127, "DF0182007F"}, Case{128, "DF018180"}, Case{255, "DF0181FF"},
                        Case{256, "DF01820100"}, Case{300, "DF0182012C"}, Case{65535, "DF0182FFFF"}}) {
    const Bytes item = *u().getTlvData("DF01", Bytes(c.len, 0xAB));
    // Cuts the value off the end, leaving just the tag and length bytes to compare.
    EXPECT_EQ(hex(Bytes(item.begin(), item.end() - static_cast<std::ptrdiff_t>(c.len))), c.header) << c.len;
  }
  EXPECT_EQ(hex(*u().getTlvData("DF01", platform::Value())), "DF0100");
  platform::ConsoleCapture capture;
  // 65536 is one more than two length bytes can hold. The following refusals are an odd-length
  // value, an odd-length tag and an integer, which is not an accepted value type.
  EXPECT_FALSE(u().getTlvData("DF01", Bytes(65536, 0)).has_value());
  EXPECT_FALSE(u().getTlvData("DF01", std::string("ABC")).has_value());
  EXPECT_FALSE(u().getTlvData("DF0", std::string("AB")).has_value());
  EXPECT_FALSE(u().getTlvData("DF01", platform::Value(5)).has_value());
  EXPECT_TRUE(capture.contains("❌Error - getTlvData - Unknown data class"));
}

TEST(UtilityTlv, EncodeAndTags) {
  // Items come out ordered by tag, 5A before 9F02, whatever order they were written in.
  EXPECT_EQ(u().encodeTlv({{"9F02", "000000001000"}, {"5A", "12"}}), "5A01129F0206000000001000");
  EXPECT_EQ(u().encodeTlv({{"9F0", "00"}}), "");
  // A first byte whose low five bits are all set, such as 9F, continues into the next byte, while
  // 5A stands alone. The 00 ends the list, so DF01 is not returned.
  EXPECT_EQ(u().decodeTagsString("9F025A9F1A00DF01"), (std::vector<std::string>{"9F02", "5A", "9F1A"}));
  // The second byte, 82, has its top bit set, so a third byte belongs to the tag.
  EXPECT_EQ(u().decodeTagsString("DF8279"), std::vector<std::string>{"DF8279"});
  EXPECT_EQ(u().decodeTagsString("9F"), std::vector<std::string>{"9F"});  // truncated tag stays in bounds
  // The byte 00 means true and 01 means false, the reverse of the usual reading.
  EXPECT_TRUE(u().getBoolTagValue_DF35_DE("00"));
  EXPECT_FALSE(u().getBoolTagValue_DF35_DE("01"));
  EXPECT_EQ(CH3_UtilityController::decodeTlv_TemplateTag61("6102AABB6101CC"), (std::vector<std::string>{"AABB", "CC"}));
  // A header whose value is cut short is dropped and the rest read again.
  EXPECT_EQ(CH3_UtilityController::decodeTlv_TemplateTag61("61096101CC"), std::vector<std::string>{"CC"});
  EXPECT_TRUE(CH3_UtilityController::decodeTlv_TemplateTag61("").empty());
}

TEST(UtilityTexts, TvrTsiAndChannelStatus) {
  EXPECT_EQ(u().decodeTag95("8000000000"),
            std::vector<std::string>{"Byte 1 Bit 8 Offline data authentication was not performed"});
  EXPECT_EQ(u().decodeTag95("0000000008").size(), 1u);
  // Bits are numbered from 8 at the top to 1 at the bottom, so 0x08 is bit 4. Reserved bits are
  // reported too, which is why five FF bytes give 40 lines below.
  EXPECT_EQ(u().decodeTag95("0000000008")[0], "Byte 5 Bit 4 RFU");
  EXPECT_EQ(u().decodeTag95("80"), std::vector<std::string>{"Byte 1 Bit 8 Offline data authentication was not performed"});
  EXPECT_EQ(u().decodeTag95("FFFFFFFFFFFF").size(), 40u);  // a sixth byte is not read
  EXPECT_EQ(u().decodeTag9B("8000"), std::vector<std::string>{"Byte 1 Bit 8 Offline data authentication was performed"});
  // The expected text has the UTF-8 bytes of U+FFFC in front of RFU, and the comparison is exact.
  // The last escape ends at R because R is not a hex digit.
  EXPECT_EQ(u().decodeTag9B("0080")[0], "Byte 2 Bit 8 \xEF\xBF\xBCRFU");
  EXPECT_TRUE(u().decodeTag9B("").empty());
  EXPECT_EQ(u().getChannelStatusDesc(0), "Success");
  EXPECT_EQ(u().getChannelStatusDesc(7), "ChannelAckError");
  EXPECT_EQ(u().getChannelStatusDesc(8), "Unknown");
  EXPECT_EQ(u().getChannelStatusDesc(-1), "Unknown");
}

TEST(UtilityDevice, ModelChecksReadThePlatformDevice) {
  auto& device = platform::app::Device::current();
  struct Case {
    const char* machine;
    uint8_t volume;
  };
  // The generation is compared as a number, and letter case is ignored: 9 gives 0x10, while 10 and
  // 12 give 0x00. Names without an iPhone generation fall back to 0x10.
  for (const Case& c : {Case{"iPhone9,1", 0x10}, Case{"iPhone12,1", 0x00}, Case{"iPad8,1", 0x10}, Case{"", 0x10},
                        Case{"IPHONE10,3", 0x00}, Case{"iPhone", 0x10}, Case{"x86_64", 0x10}}) {
    device.setMachine(c.machine);
    EXPECT_EQ(CH3_UtilityController::getVolumeByteByIPhoneModelNumber(), c.volume) << c.machine;
  }
  device.setMachine("iPhone10,3");
  device.setModel("iPhone");
  device.setSystemVersion("15.4");
  // The comma acts as a decimal point, so "10,3" becomes 10.3.
  EXPECT_DOUBLE_EQ(CH3_UtilityController::getIPhoneInternalModelNumber(), 10.3);
  EXPECT_TRUE(u().isIosVersionLargerOrEqual("15.4"));
  // Version parts are compared as separate numbers. Text order would put 9.10 above 15.4, and
  // reading decimals would put 15.10 below it, so these two lines rule out both shortcuts.
  EXPECT_TRUE(u().isIosVersionLargerOrEqual("9.10"));
  EXPECT_FALSE(u().isIosVersionLargerOrEqual("15.10"));
  EXPECT_FALSE(u().isIpad());
  device.setMachine("iPad8,1");
  device.setModel("iPad");
  EXPECT_TRUE(u().isIpad());
  EXPECT_TRUE(u().isIpadPro());
  device.setMachine("iPad5,1");
  EXPECT_FALSE(u().isIpadPro());
  device.setMachine("iPad");  // too short to name a generation
  EXPECT_FALSE(u().isIpadPro());
  // The compatibility setter writes through to the platform device.
  CH3_UtilityController::setDeviceInfo({"iPhone11,2", "iPhone", "16.1"});
  EXPECT_EQ(device.machine(), "iPhone11,2");
  EXPECT_EQ(CH3_UtilityController::deviceInfo().systemVersion, "16.1");
  // The device object is shared by the whole process, so the made-up model must not reach later
  // tests.
  device.resetForTesting();
}

TEST(UtilityDefaults, StoreReadAndRemove) {
  auto& defaults = platform::UserDefaults::standard();
  // The store is shared, so it is emptied before the first lookup, which expects no value, and
  // again at the end.
  defaults.resetForTesting();
  EXPECT_FALSE(u().getNSUserDefaultsObject("lastReader").has_value());
  // The value comes first and the key second.
  u().setNSUserDefaultsObject("CHB3-1234", "lastReader");
  EXPECT_EQ(u().getNSUserDefaultsObject("lastReader"), platform::Value("CHB3-1234"));
  EXPECT_EQ(defaults.stringForKey("lastReader"), "CHB3-1234");
  u().setNSUserDefaultsObject(platform::Dictionary{{"volume", 0.8}}, "audio");
  EXPECT_EQ(u().getNSUserDefaultsObject("audio"), platform::Value(platform::Dictionary{{"volume", 0.8}}));
  // Storing a null value removes the key, so the next read finds nothing.
  u().setNSUserDefaultsObject(platform::Value(), "lastReader");
  EXPECT_FALSE(u().getNSUserDefaultsObject("lastReader").has_value());
  defaults.resetForTesting();
}

TEST(UtilityLog, DictionaryAndLines) {
  EXPECT_EQ(u().convertDictToString({}), "");
  // Lines are sorted by key and each starts with a newline. The integer under "c" is not printed;
  // a fixed text takes its place.
  EXPECT_EQ(u().convertDictToString({{"b", "2"}, {"A", "1"}, {"c", 3}}), "\nA: 1\nb: 2\nc: Unhandle class");
  EXPECT_EQ(CH3_UtilityController::getMultipleLineLog({"a", "b"}), "\n a\n b");
  // The text depends on the clock, so only its length is checked: 2+1+2+1+3 characters.
  EXPECT_EQ(u().getCurrentTimeString("").size(), 9u);  // mm:ss.SSS
  // Fixes zone and locale for the date check; otherwise the hour, weekday and PM text would follow
  // the machine. 1700000000 is 22:13:20 UTC, shown as 10:13:20 PM.
  platform::dates::ScopedDeviceSettings settings(std::string("UTC"), std::string("en_US"));
  EXPECT_EQ(u().getDateString(std::time_t{1700000000}), "2023-11-14 Tue 10:13:20 PM");
}
