/*
 * Feeds byte strings written as hex to the BER-TLV walker and compares what comes out with a
 * one-line text form. The walk helper renders each item and the closing fault, and err builds the
 * same fault suffix for the expected side, so the two formats have to change together. Later tests
 * look at the tag limit, item offsets, nested values and bare tags directly.
 */
#include "platform/BerTlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Hex.h"
#include "tests/support/HexFixtures.h"

namespace {

using platform::BerLengthForm;
using platform::BerTlvRules;
using platform::BerTlvStatus;
using platform::BerTlvWalker;
using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) { return test_support::hexBytes(text); }

// "tag=value" per item, then the closing status as "!status@offset" (nothing for a clean end).
std::string walk(const Bytes& data, BerTlvRules rules) {
  BerTlvWalker walker(data, rules);
  std::string out;
  // A clean end returns the text as it stands, so empty input gives "". A faulty step is still
  // printed as an item first, with whatever tag and value bytes it holds, and then gets the
  // suffix.
  for (auto step = walker.next();; step = walker.next()) {
    if (step.isEnd()) return out;
    if (!out.empty()) out += " ";
    out += platform::toHex(step.item.tag) + "=" + platform::toHex(step.item.value);
    if (step.isError()) {
      out += " !" + std::to_string(static_cast<int>(step.status)) + "@" + std::to_string(step.errorOffset);
      EXPECT_TRUE(walker.next().isEnd());  // nothing follows an error
      return out;
    }
  }
}

constexpr BerTlvRules kStrict{};
constexpr BerTlvRules kReader{BerLengthForm::halvekReader};
// The walk text shows a status as its number, so the expected strings take the numbers from the
// enum and survive a reordering of it.
constexpr int kTruncatedTag = static_cast<int>(BerTlvStatus::truncatedTag);
constexpr int kTooLong = static_cast<int>(BerTlvStatus::tagTooLong);
constexpr int kTruncatedLength = static_cast<int>(BerTlvStatus::truncatedLength);
constexpr int kBadLength = static_cast<int>(BerTlvStatus::badLength);
constexpr int kTruncatedValue = static_cast<int>(BerTlvStatus::truncatedValue);

std::string err(int status, size_t at) { return " !" + std::to_string(status) + "@" + std::to_string(at); }

TEST(BerTlv, WalksItemsAndReportsFaultsWithTheirOffsets) {
  struct Case {
    const char* data;
    BerTlvRules rules;
    std::string expected;
  };
  // A truncation is reported at the offset where the data ends, a bad length at its first length
  // byte. In 5A0312 the tag is at 0, the length at 1 and one of three value bytes at 2, which
  // gives offset 3. In the reader's form 80 and 84 mean 128 and 132 bytes, far more than follow.
  const Case cases[] = {
      {"", kStrict, ""},
      {"5A02123495009F0201FF", kStrict, "5A=1234 95= 9F02=FF"},
      {"DF827901AB", kStrict, "DF8279=AB"},                          // three-byte tag
      {"9F", kStrict, "9F=" + err(kTruncatedTag, 1)},                // tag runs off the end
      {"DF82", kStrict, "DF82=" + err(kTruncatedTag, 2)},
      {"5A", kStrict, "5A=" + err(kTruncatedLength, 1)},
      {"5A82 01", kStrict, "5A=" + err(kTruncatedLength, 3)},
      {"5A80", kStrict, "5A=" + err(kBadLength, 1)},                 // indefinite length
      {"5A850000000001", kStrict, "5A=" + err(kBadLength, 1)},       // more length bytes than allowed
      {"5A0312", kStrict, "5A=12" + err(kTruncatedValue, 3)},        // the part there is
      {"5A0112 95", kStrict, "5A=12 95=" + err(kTruncatedLength, 4)},
      // The reader's forms: 81 and 82 as in BER, 83 reads two bytes, 80 and 84 are lengths themselves.
      {"C4810212AB", kReader, "C4=12AB"},
      {"C4810112", kReader, "C4=12"},
      {"C483000112", kReader, "C4=12"},
      {"C48012", kReader, "C4=12" + err(kTruncatedValue, 3)},
      {"C4840102", kReader, "C4=0102" + err(kTruncatedValue, 4)},
      {"C483", kReader, "C4=" + err(kTruncatedLength, 2)},
  };
  for (const auto& c : cases) {
    std::string text = c.data;
    // Spaces in the data only group the bytes for reading and are removed before the hex is
    // decoded.
    std::erase(text, ' ');
    EXPECT_EQ(walk(hex(text.c_str()), c.rules), c.expected) << c.data;
  }
}

TEST(BerTlv, TagLimitAndItemBounds) {
  // The tag DF818201 has four bytes. With a limit of three the fault points at the tag's start,
  // offset 0, and not at the byte that goes over.
  EXPECT_EQ(walk(hex("DF81820101AA"), {BerLengthForm::strict, 3}), "DF818201=" + err(kTooLong, 0));
  EXPECT_EQ(walk(hex("DF81820101AA"), {BerLengthForm::strict, 4}), "DF818201=AA");

  // The first item takes 7 bytes: tag, length and a value of 5. The second therefore starts at
  // offset 7, and its zero length still makes it an item.
  const Bytes data = hex("E1055A03123456" "9A00");
  BerTlvWalker walker(data);
  const auto first = walker.next();
  ASSERT_TRUE(first.isItem());
  EXPECT_TRUE(first.item.isConstructed());
  EXPECT_EQ(first.item.offset, 0U);
  EXPECT_EQ(platform::toHex(first.item.whole()), "E1055A03123456");
  // A constructed value is walked by a walker of its own.
  BerTlvWalker inner(first.item.value);
  EXPECT_EQ(platform::toHex(inner.next().item.value), "123456");
  EXPECT_TRUE(inner.next().isEnd());
  const auto second = walker.next();
  ASSERT_TRUE(second.isItem());
  EXPECT_EQ(second.item.offset, 7U);
  EXPECT_EQ(platform::toHex(second.item.whole()), "9A00");
  EXPECT_TRUE(walker.next().isEnd());
}

TEST(BerTlv, TagsAloneAsInADataObjectList) {
  // The 06 and 02 between the longer tags come back as one-byte tags. 9F and 5F have their low
  // five bits set, which makes each take a second byte.
  const Bytes list = hex("9F02069F1A025F2A");
  platform::ByteReader reader(list);
  std::vector<std::string> tags;
  while (!reader.atEnd()) tags.push_back(platform::toHex(platform::readBerTag(reader).bytes));
  EXPECT_EQ(tags, (std::vector<std::string>{"9F02", "06", "9F1A", "02", "5F2A"}));
}

}  // namespace
