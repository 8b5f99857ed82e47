// DUVUtility: conversions, the BER-TLV readers and writers with the reader's flag bits and private tags, amounts,
// SHA-1, waits on the run loop (under the simulation) and the resource bundle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <string>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Hex.h"
#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"

namespace morvask {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;

// When fromHex gives no result, value() throws, so a mistyped literal fails the test instead of
// feeding it empty input.
Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }
std::string hexOf(std::span<const uint8_t> b) { return platform::toHex(b); }

// The tag dictionary as "KEY=VALUE;" pairs in key order, values as upper-case hex.
std::string describe(const Dictionary& d) {
  std::string out;
  for (const auto& [key, value] : d) {
    // Bytes are tried first, then text, which is printed as it stands. A value of another kind,
    // such as a number, shows as "?".
    out += key + "=" + (value.bytesValue() ? hexOf(*value.bytesValue()) : value.asString().value_or("?")) + ";";
  }
  return out;
}

// "<missing>" keeps an absent entry apart from an empty dictionary, which describes as "".
std::string part(const Dictionary& split, const char* key) {
  const Dictionary* d = platform::dictionaryFor(split, key);
  return d ? describe(*d) : "<missing>";
}

TEST(DUVUtility, TlvReadersFollowTheTagAndLengthRules) {
  struct Case {
    const char* tlv;
    const char* flat;  // TLVtoDICT
  };
  // Two hex digits make a byte, so these are values of 128, 132 and 256 bytes.
  const std::string v128(256, 'A'), v132(264, 'B'), v256(512, 'C');
  // A set high bit in the second tag byte calls for a third: 9F 82 01 is one tag, followed by
  // length 01 and value AA, while 9F 02 ends after two bytes. The same rule makes the trailing
  // FFE1 a tag cut short here. Items read before a damaged one are kept.
  const Case cases[] = {
      {"5F2A020840", "5F2A=0840;"},
      {"9F0206000000000150", "9F02=000000000150;"},
      {"9F820101AA", "9F8201=AA;"},
      {"DF811003000102", "DF8110=000102;"},
      {"E10B5A0212349F02020001C20155", "5A=1234;9F02=0001;"},  // template entered, C2 left out
      {"5A0212345A0156", "5A=56;"},                              // a later item replaces an earlier one
      {"5A02123482", "5A=1234;"},                                // a length cut short is dropped
      {"5A02123457051122", "5A=1234;"},                          // a value cut short is dropped
      {"5A021234DF", "5A=1234;"},                                // a tag cut short is dropped
      {"5A021234FFE1", "5A=1234;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(DUVUtility::TLVtoDICT(hex(c.tlv))), c.flat) << c.tlv;

  // Only 81, 82 and 83 announce further length bytes: 82 01 00 gives 256. The bytes 80 and 84 are
  // taken as the plain lengths 128 and 132, although BER gives them other meanings (indefinite
  // length and four length bytes).
  const struct {
    std::string tlv;
    size_t length;
  } lengths[] = {{"5A8110" + std::string(32, '1'), 16},
                 {"5A820100" + v256, 256},
                 {"5A83010000" + std::string(131072, '2'), 65536},
                 {"5A80" + v128, 128},
                 {"5A84" + v132, 132}};
  for (const auto& l : lengths) {
    const Dictionary d = DUVUtility::TLVtoDICT(hex(l.tlv));
    // This has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(platform::lookup(d, "5A"), nullptr) << l.length;
    EXPECT_EQ(platform::lookup(d, "5A")->bytesValue()->size(), l.length);
  }

  EXPECT_EQ(describe(DUVUtility::TLVtoDICT_HEX_ASCII(hex("9F0206000000000150C2011E5A01ab"))),
            "5A=AB;9F02=000000000150;");
  // The reader's private tags end after their second byte; C2 is kept by the unencrypted reader.
  EXPECT_EQ(describe(DUVUtility::processTLVUnencrypted(hex("FFE10101FFF50102C2010BFF8101010C"))),
            "C2=0B;FF8101=0C;FFE1=01;FFF5=02;");
  // TLVtoDICT sees the high bit of E1 and takes 01 as a third tag byte, then length 01 and value
  // 03. The unencrypted reader above ends the same tag at FFE1 and takes 01 as its length.
  EXPECT_EQ(describe(DUVUtility::TLVtoDICT(hex("FFE1010103"))), "FFE101=03;") << "no private rule here";
  // FFEA is accepted and FFEB is not, which pins one edge of the private tags. The whole tag has
  // to match: neither another first byte (DFE1) nor a third byte (FFE101) will do.
  EXPECT_TRUE(DUVUtility::tagLookup(hex("FFEA")));
  EXPECT_TRUE(DUVUtility::tagLookup(hex("FFF0")));
  EXPECT_FALSE(DUVUtility::tagLookup(hex("FFEB")));
  EXPECT_FALSE(DUVUtility::tagLookup(hex("DFE1")));
  EXPECT_FALSE(DUVUtility::tagLookup(hex("FFE101")));
}

TEST(DUVUtility, ProcessTlvSplitsByTheLengthFlags) {
  // A5: masked, one length byte follows; C2: encrypted, two follow; E0: counts as masked, its own value 224.
  const std::string masked224(448, '7');
  // After tag 57, A5 marks the value as masked and 03 is its length; after 5F24, C2 marks it as
  // encrypted and 00 02 is the length. As a tag, C2 means something else: the item C2 01 01 turns
  // up in none of the three parts. FFE1 ends at its second byte here too.
  const Dictionary split = DUVUtility::processTLV(
      hex("5A05" "1122334455" "57A5" "03" "AABBCC" "5F24C2" "0002" "DDEE" "FFE101" "09" "C20101" "9F1EE0" + masked224));
  EXPECT_EQ(part(split, "tags"), "5A=1122334455;FFE1=09;");
  EXPECT_EQ(part(split, "masked"), "57=AABBCC;9F1E=" + masked224 + ";");
  EXPECT_EQ(part(split, "encrypted"), "5F24=DDEE;");

  // Empty input still yields the three parts, each present and empty.
  const Dictionary empty = DUVUtility::processTLV({});
  EXPECT_EQ(part(empty, "tags"), "");
  EXPECT_EQ(part(empty, "masked"), "");
  EXPECT_EQ(part(empty, "encrypted"), "");
}

TEST(DUVUtility, DictionaryToTlv) {
  // A text value is read as hex digits, so twelve characters become six bytes; a Bytes value is
  // written as it is.
  EXPECT_EQ(hexOf(DUVUtility::DICTotTLV({{"9F02", "000000000150"}}).value()), "9F0206000000000150");
  EXPECT_EQ(hexOf(DUVUtility::DICTotTLV({{"5A", Bytes{0x12, 0x34}}}).value()), "5A021234");
  EXPECT_EQ(hexOf(DUVUtility::DICTotTLV({{"0057", "AB"}}).value()), "0001AB") << "only the first byte of 0057";
  EXPECT_EQ(hexOf(DUVUtility::DICTotTLV({{"DF8110", "01"}}).value()), "DF81100101");
  // Items come out in the dictionary's key order, not in the order given: 5F2A goes before 9C.
  EXPECT_EQ(hexOf(DUVUtility::encodeTags({{"9C", "00"}, {"5F2A", "0840"}}).value()), "5F2A0208409C0100");
  // An empty dictionary gives no result at all rather than empty bytes, so callers must test
  // before they use it.
  EXPECT_FALSE(DUVUtility::DICTotTLV({}));

  // From 128 bytes on, a prefix byte tells how many length bytes follow: 200 is 81 C8 and 300 is
  // 82 01 2C. The total of 304 is one tag byte, three for the length and the 300 of the value.
  const Bytes v200 = DUVUtility::DICTotTLV({{"5A", Bytes(200, 1)}}).value();
  EXPECT_EQ(hexOf(std::span(v200).first(3)), "5A81C8");
  const Bytes v300 = DUVUtility::DICTotTLV({{"5A", Bytes(300, 1)}}).value();
  EXPECT_EQ(hexOf(std::span(v300).first(4)), "5A82012C");
  EXPECT_EQ(v300.size(), 304u);
  // A value of 64 KiB or more takes three length bytes instead of a truncated two.
  const Bytes big = DUVUtility::DICTotTLV({{"5A", Bytes(70000, 1)}}).value();
  // 70000 is 0x011170, hence 83 and three length bytes.
  EXPECT_EQ(hexOf(std::span(big).first(5)), "5A83011170");
  EXPECT_EQ(platform::lookup(DUVUtility::TLVtoDICT(big), "5A")->bytesValue()->size(), 70000u);
  // Values that are neither text nor bytes are skipped.
  EXPECT_EQ(hexOf(DUVUtility::DICTotTLV({{"5A", 5}, {"9C", "01"}}).value()), "9C0101");
}

TEST(DUVUtility, CombineDictionaries) {
  Dictionary dest{{"a", 1}, {"b", 2}};
  // The flag decides who wins on a shared key: with false dest keeps its b = 2, with true the
  // incoming value replaces it. The call changes dest itself, which is why c = 4 is still there in
  // the next check.
  EXPECT_EQ(DUVUtility::combineDictionaries({{"b", 3}, {"c", 4}}, dest, false),
            (Dictionary{{"a", 1}, {"b", 2}, {"c", 4}}));
  EXPECT_EQ(DUVUtility::combineDictionaries({{"b", 5}}, dest, true), (Dictionary{{"a", 1}, {"b", 5}, {"c", 4}}));
  Dictionary empty;
  EXPECT_EQ(DUVUtility::combineDictionaries({{"x", 1}}, empty, false), (Dictionary{{"x", 1}}));
  EXPECT_EQ(DUVUtility::combineDictionaries({}, dest, true), dest);
}

// A locale whose decimal point is a comma, as in much of the world.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(DUVUtility, AmountToTwelveDigits) {
  // The amount must come out the same whatever the global locale is. The locale takes ownership of
  // the facet, so nothing deletes it here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  // Amounts become cents in twelve digits. 0.005 rounds up to one cent; 9999999999.999 would round
  // to a thirteenth digit and is refused. Negative amounts are refused even when they would round
  // to zero, but -0.0 counts as zero.
  const struct {
    double amount;
    std::optional<std::string> digits;
  } cases[] = {
      {1.5, "000000000150"},
      {0.07, "000000000007"},
      {12345678.9, "001234567890"},
      {9999999999.99, "999999999999"},
      {0, "000000000000"},
      {-0.0, "000000000000"},
      {0.005, "000000000001"},
      {10000000000, std::nullopt},
      {9999999999.999, std::nullopt},
      {-1.5, std::nullopt},
      {-0.001, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::max(), std::nullopt},
  };
  // EXPECT rather than ASSERT: an early return would leave the comma locale in force for later
  // tests.
  for (const auto& c : cases) EXPECT_EQ(DUVUtility::dtv(c.amount), c.digits) << c.amount;
  std::locale::global(previous);
}

TEST(DUVUtility, Conversions) {
  EXPECT_FALSE(DUVUtility::hexToData(""));
  EXPECT_EQ(hexOf(DUVUtility::hexToData("0").value()), "00");
  // An odd last digit becomes a byte of its own with the value of that digit, so c gives 0C, not
  // C0.
  EXPECT_EQ(hexOf(DUVUtility::hexToData("abc").value()), "AB0C");
  EXPECT_EQ(hexOf(DUVUtility::hexToData("9F02").value()), "9F02");
  // 0 * 16 + (-1) is -1, stored as FF; bad characters are not reported to the caller.
  EXPECT_EQ(hexOf(DUVUtility::hexToData("0g").value()), "FF") << "a stray character counts as -1";
  EXPECT_EQ(DUVUtility::dataToHexString({}), "");
  EXPECT_EQ(DUVUtility::dataToHexString(hex("9F0AB1")), "9f0ab1");
  EXPECT_EQ(DUVUtility::hexToString("414243"), "ABC");
  EXPECT_EQ(DUVUtility::hexToString(""), "");
  // Offset and length count hex digits here, not bytes: digits 1 to 3 of a1b2c3 are 1b2. A range
  // past the end (4 + 3 > 6) gives an empty string, not a shortened one.
  EXPECT_EQ(DUVUtility::hexToString(hex("A1B2C3"), 1, 3), "1b2");
  EXPECT_EQ(DUVUtility::hexToString(hex("A1B2C3"), 4, 3), "");
  // Here the same two arguments count bytes.
  EXPECT_EQ(DUVUtility::dataToString(hex("414243"), 1, 2), "BC");
  EXPECT_EQ(DUVUtility::dataToString(hex("414243"), 2, 2), "");
  // Control characters 02 and 0D and the DEL 7F are dropped, but 1A is kept.
  EXPECT_EQ(DUVUtility::dataToPrintableString(hex("02413B0D7E7F1A")), "A;~\x1A");
  EXPECT_FALSE(DUVUtility::stringToData(""));
  EXPECT_EQ(hexOf(DUVUtility::stringToData("é1").value()), "C3A931");
  // The bytes 39 46 are the ASCII characters "9F", which are packed into one byte.
  EXPECT_EQ(hexOf(DUVUtility::extendedHextoHex(hex("3946")).value()), "9F");
  EXPECT_EQ(DUVUtility::char2hex('b'), 11u);
  EXPECT_EQ(DUVUtility::char2hex('x'), 0xFFFFFFFFu);
  // Reading stops at the first character that isn't a hex digit, so "zz" gives 0, just as "0"
  // would. Nine digits don't fit in 32 bits and give the maximum instead of wrapping.
  EXPECT_EQ(DUVUtility::hex2int("1aZ"), 0x1Au);
  EXPECT_EQ(DUVUtility::hex2int("zz"), 0u);
  EXPECT_EQ(DUVUtility::hex2int("123456789"), 0xFFFFFFFFu);
  EXPECT_EQ(DUVUtility::getSubString("abcdef", 2, 3), "cde");
  EXPECT_EQ(DUVUtility::getSubString("abcdef", 4, 3), "");
  EXPECT_EQ(DUVUtility::padLeftZeros("12", 5), "00012");
  // Text that is too long is cut to its first characters here, while
  // stringByPaddingTheLeftToLength returns it whole.
  EXPECT_EQ(DUVUtility::padLeftZeros("123456", 4), "1234");
  EXPECT_EQ(DUVUtility::padRightZeros("12", 4), "1200");
  EXPECT_EQ(DUVUtility::padLeftZeros("1", 200).size(), 200u) << "longer pads than 120 zeros";
  EXPECT_EQ(DUVUtility::stringByPaddingTheLeftToLength("7", 6, "ab"), "ababa7");
  EXPECT_EQ(DUVUtility::stringByPaddingTheLeftToLength("1234567", 6, "0"), "1234567");
  EXPECT_EQ(hexOf(DUVUtility::shortToData(-2)), "FFFE");
  EXPECT_EQ(hexOf(DUVUtility::shortToDataReverse(0x1234)), "3412");
  // Only the low four bytes are kept, high byte first; the leading 11 is lost.
  EXPECT_EQ(hexOf(DUVUtility::longToData(0x1122334455LL)), "22334455");
  Bytes data;
  DUVUtility::addByte(data, 0x1FF);
  DUVUtility::addShort(data, 0x0102);
  EXPECT_EQ(hexOf(data), "FF0102");
  EXPECT_EQ(hexOf(DUVUtility::computeSHA1(Bytes{'a', 'b', 'c'})), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(DUVUtility, EachPauseLastsItsOwnTimeAndKeepsItsRunLoopTurning) {
  platform::sim::Simulation sim(22);
  std::optional<platform::Duration> longDone, shortDone, timerFired;
  platform::Thread longWait("longWait", [&] {
    // Posted before the pause, on this thread's own run loop: it can fire at 2 s only if the pause
    // keeps that loop turning.
    platform::RunLoop::current().postAfter(2s, [&] { timerFired = sim.elapsed(); });
    DUVUtility::pause(5.0f);
    longDone = sim.elapsed();
  });
  platform::Thread shortWait("shortWait", [&] {
    DUVUtility::pause(1.0f);
    shortDone = sim.elapsed();
  });
  longWait.start();
  shortWait.start();
  ASSERT_TRUE(sim.runUntil([&] { return longDone && shortDone; }, 1min));
  EXPECT_GE(*shortDone, 1s);
  EXPECT_LT(*shortDone, 1200ms);
  // The two pauses overlap, so a stop signal shared between them would end this one after about 1
  // s.
  EXPECT_GE(*longDone, 5s) << "the shorter pause ended the longer one";
  EXPECT_LT(*longDone, 5200ms);
  ASSERT_TRUE(timerFired);
  EXPECT_EQ(*timerFired, 2s);
}

TEST(DUVUtility, DoneWaitingEndsThePausesInProgress) {
  platform::sim::Simulation sim(23);
  std::optional<platform::Duration> done;
  platform::Thread waiter("waiter", [&] {
    DUVUtility::pause(60.0f);
    done = sim.elapsed();
  });
  waiter.start();
  sim.runFor(3s);
  EXPECT_FALSE(done);
  // Called from outside the waiting thread, 3 s into a pause of 60 s; the checks below allow one
  // more second for it to end.
  DUVUtility::doneWaiting();
  ASSERT_TRUE(sim.runUntil([&] { return done.has_value(); }, 1s));
  EXPECT_LT(*done, 4s);
}

TEST(DUVUtility, ResourceBundleUnderTheResourceDirectory) {
  // The process id keeps test runs that go on side by side out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("duv_bundle_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  DUVUtility::setResourceDirectory(dir.string());
  EXPECT_FALSE(DUVUtility::frameworkBundle());
  std::filesystem::create_directories(dir / "Corvane.bundle");
  EXPECT_FALSE(DUVUtility::frameworkBundle()) << "looked up once";
  // A failed lookup is remembered as well, so a bundle that appears later is found only once the
  // directory is set again, even to the same path.
  DUVUtility::setResourceDirectory(dir.string());
  EXPECT_EQ(DUVUtility::frameworkBundle(), (dir / "Corvane.bundle").string());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvask
