// The simulated HALVEK reader's swipe as the SDK reads it: the track-data packet of the test card decodes to the
// card's own stripe values, with the tracks enciphered under the reader's DUKPT key for the read's KSN.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "platform/Hex.h"
#include "tools/halvek/SimHalvekTestCard.h"

namespace {

using platform::Bytes;
constexpr int kCurrentProtocolProject = 13;

std::string text(const platform::Dictionary& d, const char* key) { return platform::stringFor(d, key).value_or("?"); }

std::string deciphered(const Bytes& ksn, const std::string& hex, std::size_t length) {
  const auto clear = halvek_sim::SimHalvekTestCard::decipher(ksn, platform::fromHex(hex).value_or(Bytes{}));
  if (!clear || clear->size() < length) return "?";
  return std::string(clear->begin(), clear->begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(SimHalvekSwipe, PacketDecodesToTheCardsStripe) {
  halvek_sim::SimHalvekTestCard card;
  card.nextKSN();
  const Bytes ksn = card.nextKSN();
  const auto swipe = card.swipe(ksn);
  const auto decoded =
      drennik::CH3_TrackDataDecoder::decodeTrackDataPacketFormat(swipe.packet, kCurrentProtocolProject);
  ASSERT_TRUE(decoded);
  const auto& d = *decoded;
  ASSERT_EQ(platform::lookup(d, "Error"), nullptr);
  EXPECT_EQ(text(d, "formatID"), "60");
  EXPECT_EQ(text(d, "maskedPAN"), "476173XXXXXX0119");
  EXPECT_EQ(text(d, "expiryDate"), "2512");
  EXPECT_EQ(text(d, "cardholderName").substr(0, card.cardholder.size()), card.cardholder);
  EXPECT_EQ(text(d, "serviceCode").substr(0, 3), card.serviceCode());
  EXPECT_EQ(text(d, "ksn"), platform::toHex(ksn));
  EXPECT_EQ(text(d, "encTrack1"), platform::toHex(swipe.track1Field));
  EXPECT_EQ(text(d, "track1Length"), std::to_string(card.stripeTrack1().size()));
  EXPECT_EQ(text(d, "track2Length"), std::to_string(card.stripeTrack2().size()));
  EXPECT_EQ(deciphered(ksn, text(d, "encTrack1"), card.stripeTrack1().size()), card.stripeTrack1());
  EXPECT_EQ(deciphered(ksn, text(d, "encTrack2"), card.stripeTrack2().size()), card.stripeTrack2());
  // The tracks travel enciphered only.
  const std::string packetHex = platform::toHex(swipe.packet);
  EXPECT_EQ(packetHex.find(platform::toHex(Bytes(card.pan.begin(), card.pan.end()))), std::string::npos);
}

// The outer CRC-8 covers header and ciphertext; the inner one the deciphered fields.
TEST(SimHalvekSwipe, TamperedPacketFailsItsChecks) {
  halvek_sim::SimHalvekTestCard card;
  const auto swipe = card.swipe(card.nextKSN());
  for (std::size_t at : {std::size_t{4}, std::size_t{5}, std::size_t{20}, swipe.packet.size() - 2,
                         swipe.packet.size() - 1}) {
    Bytes tampered = swipe.packet;
    tampered[at] ^= 0x01;
    const auto decoded = drennik::CH3_TrackDataDecoder::decodeTrackDataPacketFormat(tampered, kCurrentProtocolProject);
    ASSERT_TRUE(decoded) << at;
    EXPECT_NE(platform::lookup(*decoded, "Error"), nullptr) << at;
  }
}

}  // namespace
