/*
 * Checks the TLV codec against hand-written hexadecimal items: parsing to dictionaries and item
 * lists, renaming tags to readable keys, encoding, filtering, joining tag lists and splitting into
 * blocks. The dictionary parser and the item-list parser get the same damaged inputs, because they
 * differ in what they keep of a cut item. Console capture confirms that refused input is also
 * logged. The long inputs are generated along with their expected dictionaries, so the expectation
 * doesn't depend on the codec.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "platform/Console.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;

namespace {
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }
// Parses in format 1, where the stored text is the whole item with tag and length, and not just
// the value.
Dictionary whole(const std::string& h) {
  const Bytes b = bytes(h);
  return CH3_TlvCodec::convertTlvUnsignedCharDataToDict(b.data(), static_cast<int32_t>(b.size()), 1);
}
}  // namespace

TEST(TlvParse, SingleItemBothFormats) {
  EXPECT_EQ(CH3_TlvCodec::convertTlvHexStringToDict("9F0206000000001000"), (Dictionary{{"9F02", "000000001000"}}));
  EXPECT_EQ(whole("9F0206000000001000"), (Dictionary{{"9F02", "9F0206000000001000"}}));
  EXPECT_EQ(CH3_TlvCodec::convertTlvHexStringToDict("9F0200"), (Dictionary{{"9F02", ""}}));
  EXPECT_EQ(whole("9F0200"), (Dictionary{{"9F02", "9F0200"}}));
  const Bytes b = bytes("9F0200");
  // A start format of 2 is not accepted and gives an empty dictionary, as does the negative size
  // below.
  EXPECT_TRUE(CH3_TlvCodec::convertTlvUnsignedCharDataToDict(b.data(), 3, 2).empty());
  EXPECT_TRUE(CH3_TlvCodec::convertTlvUnsignedCharDataToDict(b.data(), -1).empty());
  EXPECT_EQ(CH3_TlvCodec::convertTlvToDict({{"tlvData", bytes("5A0112")}}), (Dictionary{{"5A", "12"}}));
  EXPECT_TRUE(CH3_TlvCodec::convertTlvToDict({}).empty());
}

TEST(TlvParse, TruncatedPaddedAndRepeated) {
  // One input with two expectations: dict from the dictionary parser, items from the item-list
  // parser.
  struct Case {
    const char* name;
    std::string tlv;
    Dictionary dict;
    Array items;
  };
  // A cut item is dropped from the dictionary, while the list keeps what was there: 5A08 announces
  // eight bytes, four follow, and the list reports those four. A 00 where a tag should start ends
  // both walks, which is how padding is skipped. A repeated tag overwrites in the dictionary but
  // stays twice in the list. The value of E0 is not opened into nested items.
  const Case cases[] = {
      {"ValueCutShort", "5A0812345678", {}, {Dictionary{{"5A", "12345678"}}}},
      {"NoLengthByte", "9F02", {}, {Dictionary{{"9F02", ""}}}},
      {"LeadingZeroTag", "009A03200101", {}, {}},
      {"PaddingAfterItem", "9A0320010100FFFF", {{"9A", "200101"}}, {Dictionary{{"9A", "200101"}}}},
      {"RepeatedTag", "5A01115A0122", {{"5A", "22"}}, {Dictionary{{"5A", "11"}}, Dictionary{{"5A", "22"}}}},
      {"TruncatedTwoByteLength", "5A8201", {}, {Dictionary{{"5A", ""}}}},
      {"TruncatedTagBytes", "9F", {}, {Dictionary{{"9F", ""}}}},
      {"Constructed", "E003010100", {{"E0", "010100"}}, {Dictionary{{"E0", "010100"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CH3_TlvCodec::convertTlvHexStringToDict(c.tlv), c.dict);
    EXPECT_EQ(CH3_TlvCodec::convertTlvHexStringToArrayOfDict(c.tlv), c.items);
  }
}

// Tags that come again among others: each one's last item wins, in both formats; tags that share leading bytes
// (01, 1F01, 1F8101) stay apart.
TEST(TlvParse, EachTagsLastItemWins) {
  // Tag length comes from the bytes themselves. 1F announces more tag bytes, 01 ends the tag, and
  // 81 has its top bit set, so one more byte follows: 1F01 and 1F8101 are separate tags, and
  // neither is the one-byte tag 01.
  const std::string tlv = "5A0111" "9A03200101" "1F010102" "5A0122" "010103" "9A03200202" "1F81010104" "1F010105";
  EXPECT_EQ(CH3_TlvCodec::convertTlvHexStringToDict(tlv),
            (Dictionary{{"5A", "22"}, {"9A", "200202"}, {"01", "03"}, {"1F01", "05"}, {"1F8101", "04"}}));
  EXPECT_EQ(whole(tlv), (Dictionary{{"5A", "5A0122"},
                                    {"9A", "9A03200202"},
                                    {"01", "010103"},
                                    {"1F01", "1F010105"},
                                    {"1F8101", "1F81010104"}}));
}

TEST(TlvParse, LengthForms) {
  struct Case {
    const char* lengthField;
    size_t length;
  };
  // 81 is followed by one length byte, and 82 and 83 both by two, so 830100 means 256. Other
  // values are the length itself, even with the top bit set: 80 is 128 and 84 is 132.
  for (const Case& c : {Case{"8180", 128}, Case{"80", 128}, Case{"820100", 256}, Case{"830100", 256}, Case{"84", 132},
                        Case{"7F", 127}}) {
    // Two hexadecimal digits make one value byte, hence twice the length in characters.
    const std::string value(2 * c.length, 'A');
    const Dictionary d = CH3_TlvCodec::convertTlvHexStringToDict("DF01" + std::string(c.lengthField) + value);
    ASSERT_EQ(d.size(), 1u) << c.lengthField;
    EXPECT_EQ(d.at("DF01").stringValue()->size(), 2 * c.length) << c.lengthField;
  }
}

TEST(TlvParse, OddLengthTextIsRefused) {
  platform::ConsoleCapture capture;
  // The text is refused as a whole, although 9F020100 is a complete item before the stray ninth
  // digit.
  EXPECT_TRUE(CH3_TlvCodec::convertTlvHexStringToDict("9F020100A").empty());
  EXPECT_TRUE(CH3_TlvCodec::decodeTlv("9F020100A").empty());
  EXPECT_TRUE(CH3_TlvCodec::convertTlvHexStringToArrayOfDict("5A011").empty());
  EXPECT_TRUE(capture.contains("decodeTlv error 01"));
  EXPECT_TRUE(capture.contains("decodeTlv error 02"));
}

TEST(DecodeTlv, FriendlyKeys) {
  // Items in order: C0, C2, C4, CC, CD, DF0B and CA. The CA value 99 is stored under two names.
  const Dictionary d = CH3_TlvCodec::decodeTlv("C00411223344C2020A0BC406123456FFFFFFCC022010CD01AADF0B01BBCA0199");
  EXPECT_EQ(platform::stringFor(d, "onlineMessageKsn"), "11223344");
  EXPECT_EQ(platform::stringFor(d, "encOnlineMessage"), "0A0B");
  // One trailing F is cut, not the whole run: twelve digits become eleven. The second masked PAN
  // below loses its last F in the same way and keeps the F digits in the middle.
  EXPECT_EQ(platform::stringFor(d, "maskedPAN"), "123456FFFFF");
  // The item holds 2010; the last digit is filler and is cut to leave three.
  EXPECT_EQ(platform::stringFor(d, "serviceCode"), "201");
  EXPECT_EQ(platform::stringFor(d, "mac"), "BB");
  EXPECT_EQ(platform::stringFor(d, "randomNumber"), "99");
  EXPECT_EQ(platform::stringFor(d, "encTrack2EqRandomNumber"), "99");
  EXPECT_EQ(platform::stringFor(d, "C0"), "11223344");  // tags stay
  EXPECT_EQ(platform::stringFor(CH3_TlvCodec::decodeTlv("C4061234FFFF567F"), "maskedPAN"), "1234FFFF567");
  EXPECT_EQ(platform::stringFor(CH3_TlvCodec::decodeTlv("CE0101990102"), "epb"), "02");  // 99 overwrites CE
  EXPECT_EQ(platform::stringFor(CH3_TlvCodec::decodeTlv("DF82030111DF82150122"), "encWorkingKey"), "11");
  EXPECT_EQ(platform::stringFor(CH3_TlvCodec::decodeTlv("DF82030111DF83150122"), "data"), "22");
}

// C3 has no meaning alone: it is removed when neither C5 nor C6 is present. With C5 it becomes the
// batch KSN and with C6 the reversal KSN.
TEST(DecodeTlv, KsnOfBatchAndReversal) {
  const Dictionary none = CH3_TlvCodec::decodeTlv("C301AA");
  EXPECT_EQ(none.count("C3"), 0u);
  const Dictionary batch = CH3_TlvCodec::decodeTlv("C301AAC501BB");
  EXPECT_EQ(platform::stringFor(batch, "batchKsn"), "AA");
  EXPECT_EQ(platform::stringFor(batch, "encBatchMessage"), "BB");
  EXPECT_EQ(platform::stringFor(batch, "C3"), "AA");
  const Dictionary reversal = CH3_TlvCodec::decodeTlv("C301AAC601CC");
  EXPECT_EQ(platform::stringFor(reversal, "reversalKsn"), "AA");
  EXPECT_EQ(reversal.count("batchKsn"), 0u);
}

TEST(DecodeTlv, AidSettings) {
  // 9F06 and 9F09 come back under their readable names without the tags themselves, and 5A is left
  // out.
  const Dictionary d = CH3_TlvCodec::decodeTlv_AID("9F0607A00000000310109F090200965A0111");
  EXPECT_EQ(d, (Dictionary{{"aid", "A0000000031010"}, {"appVersion", "0096"}}));
}

TEST(TlvEncode, DictToHexString) {
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"9F02", "000000001000"}}), "9F0206000000001000");
  // The length counts bytes, not digits: 256 digits are 128 bytes, written 8180. 600 digits are
  // 300 bytes, 012C in hexadecimal, and so need the 82 form. 127 bytes still fit in the single
  // byte 7F.
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"DF01", std::string(256, 'A')}}).substr(0, 8), "DF018180");
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"DF01", std::string(600, 'A')}}).substr(0, 10), "DF0182012C");
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"DF01", std::string(254, 'A')}}).substr(0, 6), "DF017F");
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({}), "");
  platform::ConsoleCapture capture;
  // 131072 digits are 65536 bytes, one more than two length bytes can hold. One bad entry empties
  // the whole result, so the valid 5A item is not returned either. An odd digit count and a value
  // that is no text are refused likewise.
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"5A", "11"}, {"DF01", std::string(131072, 'A')}}), "");
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"5A", "111"}}), "");
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"5A", 5}}), "");
  EXPECT_TRUE(capture.contains("GALog_TlvErr_2"));
  EXPECT_EQ(CH3_TlvCodec::convertTlvDictToHexString({{"DF01", std::string(131070, 'A')}}).substr(0, 10), "DF0182FFFF");
}

TEST(TlvFilter, KeepsListedTagsExactly) {
  const std::string tlv = "9F0206000000001000" "5A0112" "9F1A020840";
  // The output follows the order of the input text, not that of the tag list. Tags are compared
  // with letter case, so 9f02 below finds nothing.
  EXPECT_EQ(CH3_TlvCodec::filterTlv(tlv, {"9F1A", "5A"}), "5A0112" "9F1A020840");
  EXPECT_EQ(CH3_TlvCodec::filterTlv(tlv, {"9f02"}), "");
  EXPECT_EQ(CH3_TlvCodec::filterTlv("", {"5A"}), "");
}

TEST(TlvDol, JoinAndValidation) {
  // Tags are joined as given, letter case included. An invalid tag is reported but still stays in
  // the joined text, so the caller has to look at invalidTag. Without the check flag, invalidTag
  // stays empty.
  const Dictionary on = CH3_TlvCodec::convertTagArrayToDolData({"9F02", "9f03", "DF01"}, true);
  EXPECT_EQ(on, (Dictionary{{"dolString", "9F029f03DF01"}, {"invalidTag", "DF01"}}));
  const Dictionary two = CH3_TlvCodec::convertTagArrayToDolData({"DF01", "9F15", "DF02"}, true);
  EXPECT_EQ(platform::stringFor(two, "invalidTag"), "DF01,DF02");
  EXPECT_EQ(platform::stringFor(CH3_TlvCodec::convertTagArrayToDolData({"9F02", "DF01"}, false), "invalidTag"), "");
  EXPECT_EQ(CH3_TlvCodec::convertTagArrayToDolData({}, true), (Dictionary{{"dolString", ""}, {"invalidTag", ""}}));
}

TEST(TlvCustomTags, Lookups) {
  const Dictionary d = CH3_TlvCodec::getCustomTagDict();
  EXPECT_EQ(platform::stringFor(d, "onlineMessageKsn"), "C0");
  EXPECT_EQ(platform::stringFor(d, "encOnlineMessageTags"), "DFDF02");
  EXPECT_EQ(platform::stringFor(d, "checkCardTimeout"), "DF60");
  EXPECT_EQ(platform::stringFor(d, "CAPK_index"), "9F22");
  EXPECT_EQ(platform::stringFor(d, "hardwareVersion"), "DF12");
  // Two names share C3, so the way back from tag to name must settle on one: getCustomTagName
  // returns batchKsn.
  EXPECT_EQ(platform::stringFor(d, "batchKsn"), "C3");
  EXPECT_EQ(platform::stringFor(d, "reversalKsn"), "C3");
  EXPECT_EQ(platform::stringFor(d, ""), "DF47");
  EXPECT_EQ(d.size(), 158u);  // 160 entries, three of which share the empty name
  EXPECT_EQ(CH3_TlvCodec::getCustomTagName("DF8254"), "encPinKey_FID65");
  EXPECT_EQ(CH3_TlvCodec::getCustomTagName("C3"), "batchKsn");
  EXPECT_EQ(CH3_TlvCodec::getCustomTagName("FFFF"), "");
}

TEST(TlvSplit, Blocks) {
  // Five bytes in blocks of two leave a short last block, which is not padded. A block size of 0
  // gives no blocks.
  const auto blocks = CH3_TlvCodec::splitNSDataIntoXbyteArray(bytes("0102030405"), 2);
  EXPECT_EQ(blocks, (std::vector<Bytes>{bytes("0102"), bytes("0304"), bytes("05")}));
  EXPECT_TRUE(CH3_TlvCodec::splitNSDataIntoXbyteArray({}, 512).empty());
  EXPECT_TRUE(CH3_TlvCodec::splitNSDataIntoXbyteArray(bytes("01"), 0).empty());
  EXPECT_EQ(CH3_TlvCodec::convertUnsignedCharArrayToString(nullptr, 3), "");
}

// Inputs past 64 KiB, built here item by item so that the expected dictionary is known from the construction:
// thousands of distinct three-byte tags (DF 80..FF 00..7F) given twice, the second value winning; the longest
// two-byte length (82FFFF) whole and one byte short (the cut item dropped, the items before it kept).
TEST(TlvParse, LongInputs) {
  // Writes two uppercase digits, matching the letter case of the codec's keys and values, without
  // using the codec's own helpers.
  auto hexByte = [](unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    return std::string{digits[(v >> 4) & 0xF], digits[v & 0xF]};
  };
  struct Case {
    const char* name;
    Bytes tlv;
    Dictionary dict;
  };
  std::vector<Case> cases;
  {
    Case c{"DistinctTagsTwiceLastWins", {}, {}};
    for (unsigned round = 0; round < 2; ++round) {
      // 128 second bytes times 64 third bytes make 8192 tags; at five bytes an item and two rounds
      // that is 81920 bytes, past the 65536 asserted below. The second tag byte has its top bit
      // set and the third has it clear, which ends the tag there.
      for (unsigned hi = 0x80; hi <= 0xFF; ++hi) {
        for (unsigned lo = 0; lo < 0x80; lo += 2) {
          // The round number flips the lowest bit, so a tag's two values always differ and a
          // parser keeping the first one would fail.
          const auto value = static_cast<uint8_t>(hi ^ lo ^ round);
          c.tlv.insert(c.tlv.end(), {0xDF, static_cast<uint8_t>(hi), static_cast<uint8_t>(lo), 0x01, value});
          c.dict["DF" + hexByte(hi) + hexByte(lo)] = hexByte(value);
        }
      }
    }
    cases.push_back(std::move(c));
  }
  const Bytes lead = bytes("9A03200101");
  for (const bool whole : {true, false}) {
    // Both variants start with a complete item, which must survive even when the long item after
    // it is cut.
    Case c{whole ? "LongestTwoByteLength" : "LongestTwoByteLengthCutShort", lead, {{"9A", "200101"}}};
    c.tlv.insert(c.tlv.end(), {0xDF, 0x01, 0x82, 0xFF, 0xFF});
    // The length field says 65535 in both variants; the second supplies 65534 bytes, a single byte
    // too few.
    const size_t valueSize = whole ? 0xFFFF : 0xFFFE;
    c.tlv.insert(c.tlv.end(), valueSize, 0xA5);
    if (whole) {
      std::string value;
      for (size_t i = 0; i < valueSize; ++i) value += "A5";
      c.dict["DF01"] = value;
    }
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.tlv.size(), 64u * 1024u);
    EXPECT_EQ(CH3_TlvCodec::convertTlvDataToDict(c.tlv), c.dict);
  }
}
