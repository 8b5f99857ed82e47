/*
 * Pins the mapping-byte command layout with literal hexadecimal examples in both directions. The
 * builder emits 10, then a byte with the acknowledge flag in its high half and the mapping-byte
 * count in its low half, then mapping bits from the highest down, then the present values. The
 * decoder starts at that second byte and needs a field list, because the bits tell which fields
 * are present but not how long they are. The last tests join the two directions and repeat
 * decoding with the list given as dictionaries.
 */
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"
#include "platform/Console.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;

namespace {
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }
std::string build(const Array& values, bool ack) {
  return CH3_bytesToHex(CH3_MappingByteFormat::buildMappingByteCommandFormat(values, ack));
}
}  // namespace

TEST(MappingByteBuild, Examples) {
  EXPECT_EQ(build({}, false), "100100");
  EXPECT_EQ(build({}, true), "101100");
  // A0 is binary 1010 0000, so the first and third values are present and the empty second one
  // adds neither a bit nor bytes. Text is taken as hexadecimal, and raw bytes go in as they are.
  EXPECT_EQ(build({"A1B2", "", bytes("0506")}, true), "1011A0A1B20506");
  // Nine values need a second mapping byte, and the ninth sets its top bit: 00 80.
  Array ninthOnly(9, platform::Value(""));
  ninthOnly[8] = "CC";
  EXPECT_EQ(build(ninthOnly, false), "10020080CC");
  Array firstOnly(9, platform::Value(""));
  firstOnly[0] = "DD";
  EXPECT_EQ(build(firstOnly, false), "100280DD");  // zero mapping byte 1 left out
  // Values with a length but no bytes mark presence only; null is absent.
  EXPECT_EQ(build({Array{1}, platform::Value(), 7}, false), "1001A0");
  // Past the fortieth value: no bit, but bytes still follow (the count byte says 6 mapping bytes' worth).
  Array many(41, platform::Value(""));
  // 41 values round up to 6 mapping bytes, yet 00 alone is written before EE.
  many[40] = "EE";
  EXPECT_EQ(build(many, false), "100600EE");
}

TEST(MappingByteDecode, Examples) {
  const std::vector<CH3_MappingField> fields{{"f1", 2}, {"f2", 1}, {"f3", kCH3_MappingVariableLength}};
  // 01 means no acknowledge and one mapping byte. A0 selects f1 and f3: f1 takes its fixed two
  // bytes AABB, and f3 reads its own length byte 02 before CCDD.
  const auto d = CH3_MappingByteFormat::decodeMappingByteCommandFormat(bytes("01A0AABB02CCDD"), fields);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, (Dictionary{{"isRequireAck", false}, {"f1", "AABB"}, {"f3", "CCDD"}}));

  platform::ConsoleCapture capture;
  // 80 selects f1, which needs two bytes where one is left. The field is dropped and logged, but
  // the result still carries the acknowledge flag.
  const auto e = CH3_MappingByteFormat::decodeMappingByteCommandFormat(bytes("118001"), {{"f1", 2}});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (Dictionary{{"isRequireAck", true}}));
  EXPECT_TRUE(capture.contains("Error - 07 invalid length"));
}

TEST(MappingByteDecode, TruncatedAndGarbageInputs) {
  const std::vector<CH3_MappingField> fields{{"a", 1}, {"b", kCH3_MappingVariableLength}, {"c", 0}, {"d", 4}};
  struct Case {
    const char* name;
    std::string input;
    std::optional<Dictionary> expected;
  };
  // Fewer than two bytes give no result at all; later damage keeps the fields read so far. In the
  // last case FF sets eight bits against four fields, so the four surplus bits and the trailing
  // FFFF are ignored.
  const Case cases[] = {
      {"Empty", "", std::nullopt},
      {"OneByte", "01", std::nullopt},
      {"MappingOnly", "01F0", Dictionary{{"isRequireAck", false}}},
      {"VariableLengthMissing", "01C011", Dictionary{{"isRequireAck", false}, {"a", "11"}}},
      {"VariableLengthTooLong", "01C01105AA", Dictionary{{"isRequireAck", false}, {"a", "11"}}},
      {"ZeroLengthField", "012011", Dictionary{{"isRequireAck", false}, {"c", ""}}},
      {"AnnouncesMoreMappingBytesThanSent", "0F80", Dictionary{{"isRequireAck", false}}},
      {"CountZero", "00AA", Dictionary{{"isRequireAck", false}}},
      {"AllBitsFieldsRunOut", "01FF1102ABCD00000000FFFF", Dictionary{{"isRequireAck", false}, {"a", "11"}, {"b", "ABCD"}, {"c", ""}, {"d", "00000000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CH3_MappingByteFormat::decodeMappingByteCommandFormat(bytes(c.input), fields), c.expected);
  }
  // Bad field lengths in the list are a length error for that field, never a read.
  EXPECT_EQ(CH3_MappingByteFormat::decodeMappingByteCommandFormat(bytes("018011"), {{"x", -7}}),
            (Dictionary{{"isRequireAck", false}}));
}

TEST(MappingByteRoundTrip, BuildThenDecode) {
  const Array values{"0102", "", bytes("0A0B0C"), "", "", "", "", "", "FF"};
  const Bytes built = CH3_MappingByteFormat::buildMappingByteCommandFormat(values, true);
  std::vector<CH3_MappingField> fields;
  // The lengths must match the values above: 2 for f0, 3 for f2 and 1 for f8. The lengths of
  // absent fields don't matter, as their bits are clear.
  for (int i = 0; i < 9; ++i) fields.push_back({"f" + std::to_string(i), i == 2 ? 3 : (i == 0 ? 2 : 1)});
  // Skips the leading 10 the builder writes, since the decoder expects the acknowledge and count
  // byte first.
  const auto d = CH3_MappingByteFormat::decodeMappingByteCommandFormat(std::span<const uint8_t>(built).subspan(1), fields);
  EXPECT_EQ(*d, (Dictionary{{"isRequireAck", true}, {"f0", "0102"}, {"f2", "0A0B0C"}, {"f8", "FF"}}));
}

TEST(MappingByteDecode, FieldListAsDictionaries) {
  // A length of -1 acts as the variable length, so this gives the same result as the typed list.
  const Array fields{Dictionary{{"f1", 2}}, Dictionary{{"f2", 1}}, Dictionary{{"f3", -1}}};
  EXPECT_EQ(CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(bytes("01A0AABB02CCDD"), fields),
            (Dictionary{{"isRequireAck", false}, {"f1", "AABB"}, {"f3", "CCDD"}}));
  // Entries of another shape can never be read: their set bit is an invalid length, logged, nothing stored.
  platform::ConsoleCapture capture;
  // The malformed entries must keep their places in the list: 10 is the fourth bit and has to
  // reach d.
  const Array odd{Dictionary{{"a", 1}, {"b", 1}}, "x", Dictionary{{"c", "two"}}, Dictionary{{"d", 1}}};
  EXPECT_EQ(CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(bytes("0110EE"), odd),
            (Dictionary{{"isRequireAck", false}, {"d", "EE"}}));
  EXPECT_EQ(CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(bytes("0180EE"), odd),
            (Dictionary{{"isRequireAck", false}}));
  EXPECT_TRUE(capture.contains("Error - 07 invalid length"));
}
