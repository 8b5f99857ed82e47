// The simulated reader's test card: what it enciphers, the SDK's host-side DUKPT decryption gives back.
#include <gtest/gtest.h>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Hex.h"
#include "tools/corvane/SimCorvaneTestCard.h"

using corvane_sim::SimCorvaneTestCard;
using platform::Bytes;

// Takes two key serial numbers from a simulated card and checks that data enciphered under one
// does not come back under the other, then sends the card's chip tags through the SDK's TLV
// parser. The KSN handed out by nextKSN goes into the enciphering and again into decipher, so a
// test has to keep the KSN it enciphered with. Deciphered data still carries the zero padding of
// its last block, and both tests allow for that when they compare.
TEST(SimCorvaneTestCard, EncipheredDataDeciphersUnderItsKsnOnly) {
  SimCorvaneTestCard card;
  const Bytes first = card.nextKSN();
  const Bytes second = card.nextKSN();
  EXPECT_EQ(platform::toHex(first), SimCorvaneTestCard::kFirstKSN);
  EXPECT_EQ(platform::toHex(second), "FFFF9876543210E00002");

  const Bytes clear{0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x01, 0x19, 0xD2, 0x51};
  const Bytes cipher = SimCorvaneTestCard::encipher(first, clear);
  ASSERT_EQ(cipher.size(), 16u);
  EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + 10), clear);
  Bytes padded = clear;
  padded.resize(16, 0);
  EXPECT_EQ(SimCorvaneTestCard::decipher(first, cipher), padded);
  EXPECT_NE(SimCorvaneTestCard::decipher(second, cipher), padded);
  EXPECT_NE(SimCorvaneTestCard::encipher(second, clear), cipher);
  // Three bytes are not a whole cipher block, so decipher gives an empty optional.
  EXPECT_FALSE(SimCorvaneTestCard::decipher(first, Bytes{1, 2, 3}).has_value());
}

TEST(SimCorvaneTestCard, ChipTagsSplitIntoClearMaskedAndEnciphered) {
  SimCorvaneTestCard card;
  const Bytes ksn = card.nextKSN();
  const auto split = morvask::DUVUtility::processTLV(card.chipTags(ksn, 1234, false));
  const auto* clear = platform::dictionaryFor(split, "tags");
  const auto* enciphered = platform::dictionaryFor(split, "encrypted");
  const auto* masked = platform::dictionaryFor(split, "masked");
  ASSERT_TRUE(clear && enciphered && masked);
  EXPECT_EQ(*platform::lookup(*clear, "9F39")->bytesValue(), Bytes{0x05});
  // The amount 1234 travels as twelve packed decimal digits, 000000001234, which puts 12 34 in the
  // last two bytes.
  EXPECT_EQ(*platform::lookup(*clear, "9F02")->bytesValue(), (Bytes{0, 0, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(*platform::lookup(*clear, "DFEE12")->bytesValue(), ksn);
  EXPECT_EQ(platform::lookup(*clear, "5A"), nullptr);
  ASSERT_NE(platform::lookup(*masked, "5A"), nullptr);
  for (const auto& [tag, value] : card.sensitiveTags()) {
    SCOPED_TRACE(tag);
    const platform::Value* item = platform::lookup(*enciphered, tag);
    ASSERT_NE(item, nullptr);
    const auto plain = SimCorvaneTestCard::decipher(ksn, *item->bytesValue());
    ASSERT_TRUE(plain.has_value());
    // The deciphered value may be longer than the original because of block padding, so the
    // comparison covers just the original's length.
    EXPECT_EQ(Bytes(plain->begin(), plain->begin() + value.bytesValue()->size()), *value.bytesValue());
  }
}
