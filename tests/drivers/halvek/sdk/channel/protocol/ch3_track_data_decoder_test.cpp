/*
 * Drives the card-data decoder with packets assembled byte by byte for each format. For formats 60
 * and 65, sealed() adds filler and an inner check byte and encrypts, then packet60() or packet65()
 * adds the header and the outer check byte, and decode() unpacks it all again. Format 61 carries a
 * check byte but is not encrypted here, and the remaining formats are plain fixed layouts. Bad
 * packets yield a dictionary with an Error entry, whereas an unknown or empty packet yields no
 * dictionary.
 */
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "platform/Console.h"
#include "tests/support/HexFixtures.h"

using namespace drennik;
using platform::Bytes;
using platform::Dictionary;

namespace {
Bytes bytes(const std::string& h) { return test_support::hexBytes(h); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::optional<std::string> str(const Dictionary& d, const char* key) { return platform::stringFor(d, key); }
const Dictionary kCrcError{{"Error", "CRCError"}};
// The number depends on the format: the tests expect 1 for format 65 and 2 for the others.
Dictionary lengthError(int n) { return {{"Error", "CardDataLengthNotMatch " + std::to_string(n)}}; }

// Closes a plain payload with its CRC-8 after `filler` bytes that bring it to whole cipher blocks, then encrypts.
Bytes sealed(Bytes plain, const Bytes& fillerRecordHeader = {}) {
  // Being non-empty is all that counts here: it selects a filler record with tag 00 instead of
  // loose zeros, so that a payload made of records stays parseable to its end.
  if (!fillerRecordHeader.empty()) {
    // The 3 stands for the filler's tag and length bytes plus the check byte. Four bytes of
    // records give n = 1, and 4 + 2 + 1 + 1 = 8, one cipher block.
    const size_t n = (8 - (plain.size() + 3) % 8) % 8;
    plain = plain + Bytes{0x00, static_cast<uint8_t>(n)} + Bytes(n, 0);
  } else {
    while ((plain.size() + 1) % 8 != 0) plain.push_back(0);
  }
  // The check byte covers the filler too, so it has to come after it and before encryption.
  plain.push_back(CH3_crc8(plain));
  return CH3_TrackDataDecoder::getTempData3(plain);
}

// The length sits at offsets 5 and 6, high byte first, and counts the encrypted bytes alone. The
// closing check byte covers the header as well.
Bytes packet65(uint8_t kind, const Bytes& encrypted) {
  Bytes p = Bytes{0x65, kind, 0, 0, 0, static_cast<uint8_t>(encrypted.size() >> 8),
                  static_cast<uint8_t>(encrypted.size())} + encrypted;
  p.push_back(CH3_crc8(p));
  return p;
}

// Unlike format 65, the length is at offsets 3 and 4, and two flag bytes tell which fields the
// payload holds. The payload again starts at offset 7.
Bytes packet60(uint8_t version, uint8_t flags1, uint8_t flags2, const Bytes& encrypted) {
  Bytes p = Bytes{0x60, version, 0, static_cast<uint8_t>(encrypted.size() >> 8), static_cast<uint8_t>(encrypted.size()),
                  flags1, flags2} + encrypted;
  p.push_back(CH3_crc8(p));
  return p;
}

// Format 61 is the one tested with other project codes; elsewhere 7 is just a default.
std::optional<Dictionary> decode(const Bytes& p, int project = 7) {
  return CH3_TrackDataDecoder::decodeTrackDataPacketFormat(p, project);
}
}  // namespace

TEST(CardDataCipher, RoundTripsUnderTheCardDataKey) {
  const Bytes plain = bytes("00112233445566778899AABBCCDDEEFF");
  const Bytes enc = CH3_TrackDataDecoder::getTempData3(plain);
  // Two-key triple DES (K1 K2 K1), CBC, zero vector, under 7E3A05C2D94F1B68A0C7E2559D3F4816; made with
  //   printf 00112233445566778899AABBCCDDEEFF | xxd -r -p |
  //     openssl enc -des-ede3-cbc -K 7E3A05C2D94F1B68A0C7E2559D3F48167E3A05C2D94F1B68 -iv 0000000000000000 -nopad |
  //     xxd -p -u -c 64
  EXPECT_EQ(CH3_bytesToHex(enc), "061FC9C92BB71EF9655DE81190DD2132");
  EXPECT_EQ(CH3_TrackDataDecoder::getTempData2(enc), plain);
  EXPECT_EQ(CH3_TrackDataDecoder::getTempData1(CH3_bytesToHex(enc)), plain);
  // Two bytes are no whole cipher block, so the result is empty. The packet tests rely on this to
  // get an error instead of garbage.
  EXPECT_TRUE(CH3_TrackDataDecoder::getTempData2(bytes("0102")).empty());
}

TEST(Format65, RecordKind) {
  // In record 01 the first byte, 10, is the PAN length 16: six leading and four trailing digits
  // are known, so six X fill the gap. Record 05 holds 2512, which comes out with its halves
  // swapped as 1225.
  const Bytes records = bytes("080AFFFF9876543210E00001" "0106101234567890" "05022512" "0A03ABCDEF");
  const auto d = decode(packet65(0, sealed(records, {0x00})));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "formatID"), "65");
  EXPECT_EQ(str(*d, "maskedPAN"), "123456XXXXXX7890");
  EXPECT_EQ(str(*d, "expiryDate"), "1225");
  EXPECT_EQ(str(*d, "ksn"), "FFFF9876543210E00001");
  EXPECT_EQ(str(*d, "encTrack2"), "ABCDEF");
}

TEST(Format65, RecordsWalkInTagOrderAndStopAtShortPan) {
  // Record 02 with an empty value ends the walk; 01 (earlier in tag order) is already set, 05 is not.
  const Bytes records = bytes("05022512" "0200" "0106101234567890");
  const auto d = decode(packet65(0, sealed(records, {0x00})));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "maskedPAN"), "123456XXXXXX7890");
  EXPECT_FALSE(str(*d, "expiryDate").has_value());
  // Record 02 carries a full PAN: nine bytes, of which the first is the digit count 16 and the
  // other eight hold the digits.
  const auto pan = decode(packet65(0, sealed(bytes("0209104111111111111111"), {0x00})));
  EXPECT_EQ(str(*pan, "pan"), "4111111111111111");
}

TEST(Format65, TlvKind) {
  // Kind 1 holds TLV items instead of records. The 12 bytes get three zeros and a check byte to
  // reach 16.
  const auto d = decode(packet65(1, sealed(bytes("C00411223344C20401020304"))));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "formatID"), "65");
  EXPECT_EQ(str(*d, "onlineMessageKsn"), "11223344");
  EXPECT_EQ(str(*d, "encOnlineMessage"), "01020304");
}

TEST(Format65, Failures) {
  platform::ConsoleCapture capture;
  // The last byte is changed after packet65() has closed the packet, so the outer check alone
  // fails.
  Bytes badOuter = packet65(0, sealed(bytes("05022512"), {0x00}));
  badOuter.back() ^= 0xFF;
  EXPECT_EQ(decode(badOuter), kCrcError);
  EXPECT_TRUE(capture.contains("DecodeCardFormatLog_65_Err2"));

  // Here packet65() computes a correct outer check byte over the encrypted block, so decoding gets
  // as far as the inner check. The two log texts tell the stages apart.
  Bytes plain = bytes("050225120000000F");  // wrong inner check byte
  EXPECT_EQ(decode(packet65(0, CH3_TrackDataDecoder::getTempData3(plain))), kCrcError);
  EXPECT_TRUE(capture.contains("DecodeCardFormatLog_65_CrcErr1"));

  EXPECT_EQ(decode(packet65(0, bytes("01020304"))), kCrcError);  // not whole cipher blocks
  // An empty payload is a length error, while three or four stray bytes count as a check failure
  // because they cannot be decrypted.
  EXPECT_EQ(decode(packet65(0, {})), lengthError(1));
  EXPECT_EQ(decode(bytes("650000000000")), lengthError(1));
  // The length bytes are 10 00, that is 4096, and nothing follows them.
  EXPECT_EQ(decode(bytes("650000000010" "00")), lengthError(1));  // L past the packet
}

TEST(Format65, RecordSplitter) {
  platform::ConsoleCapture capture;
  // A record with length 0 is kept with empty text. A record that claims more than is left (05
  // with one byte) is dropped, and the ones before it stay.
  EXPECT_EQ(CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(bytes("0A0211220B00")), (Dictionary{{"0A", "1122"}, {"0B", ""}}));
  EXPECT_EQ(CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(bytes("0A01110B05AA")), (Dictionary{{"0A", "11"}}));
  EXPECT_TRUE(capture.contains("GALog_65_1: 5_5"));
  EXPECT_EQ(CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(bytes("0A01110B")), (Dictionary{{"0A", "11"}}));
}

TEST(Format60, EncryptedTracks) {
  // flags1: mode, masked PAN, expiry, name, service code, ksn, track 1, track 2; flags2: random number.
  const Bytes payload = bytes("4010") + bytes("10411111") + bytes("1111") + bytes("2512") + Bytes(26, 'A') +
                        bytes("0201") + bytes("14FFFF9876543210E00001") + Bytes{0x20} + Bytes(80, 0x11) +
                        Bytes{0x00} + Bytes(48, 0x22) + Bytes{0x02} + bytes("ABCD");
  // FF marks all eight fields of the first flag byte as present, and 08 adds the random number.
  const auto d = decode(packet60(0, 0xFF, 0x08, sealed(payload)));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "formatID"), "60");
  EXPECT_EQ(str(*d, "maskedPAN"), "411111XXXXXX1111");
  EXPECT_EQ(platform::integerFor(*d, "PANLength"), 16);
  EXPECT_EQ(str(*d, "expiryDate"), "2512");
  EXPECT_EQ(str(*d, "cardholderName"), std::string(26, 'A'));
  EXPECT_EQ(str(*d, "cardHolderName"), std::string(26, 'A'));
  EXPECT_EQ(str(*d, "serviceCode"), "0201");
  EXPECT_EQ(str(*d, "ksn"), "FFFF9876543210E00001");
  EXPECT_EQ(str(*d, "track1Length"), "32");
  EXPECT_EQ(str(*d, "track2Length"), "0");
  EXPECT_EQ(str(*d, "track2length"), "0");
  // The track field has a fixed width of 80 bytes and is returned whole, although its length byte
  // says 32.
  EXPECT_EQ(str(*d, "encTrack1")->size(), 160u);
  EXPECT_EQ(str(*d, "encTrack2"), "");  // length 0: empty text
  EXPECT_EQ(str(*d, "trackEncoding"), "BCD");
  EXPECT_EQ(str(*d, "randomNumber"), "ABCD");
  EXPECT_FALSE(d->count("track1"));
}

TEST(Format60, ClearTracksAndVersions) {
  // Clear tracks sit in fixed fields as well, 80 and 40 bytes, but are cut to their length byte:
  // 04 yields four bytes of track 1. The zeros fill the fields so that track 2 starts where the
  // decoder looks for it.
  const Bytes payload = bytes("0000") + Bytes{0x04} + bytes("41424344") + Bytes(76, 0) + Bytes{0x05} +
                        bytes("4111111111") + Bytes(35, 0);
  const Bytes enc = sealed(payload);
  // 83 sets the bits for mode, track 1 and track 2.
  const auto d = decode(packet60(1, 0x83, 0x00, enc));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "track1"), "41424344");
  EXPECT_EQ(str(*d, "track2"), "4111111111");  // ASCII: two digits a character
  EXPECT_EQ(str(*d, "trackEncoding"), "ASCII");
  EXPECT_EQ(d->count("encTrack1"), 0u);
  // -1 marks a packet without a masked PAN field, so 0 is not mistaken for a length.
  EXPECT_EQ(platform::integerFor(*d, "PANLength"), -1);
  // Version 1 and up: no outer check, so a wrong last byte does not matter.
  Bytes wrongLast = packet60(1, 0x83, 0x00, enc);
  wrongLast.back() ^= 0xFF;
  EXPECT_TRUE(decode(wrongLast)->count("track1"));
  // Version 0 checks it.
  Bytes v0 = packet60(0, 0x83, 0x00, enc);
  v0.back() ^= 0xFF;
  platform::ConsoleCapture capture;
  EXPECT_EQ(decode(v0), kCrcError);
  EXPECT_TRUE(capture.contains("DecodeCardFormatLog_60_Err2"));
}

TEST(Format60, Failures) {
  platform::ConsoleCapture capture;
  // Version 1 skips the outer check, which leaves the wrong inner check byte as the cause.
  EXPECT_EQ(decode(packet60(1, 0, 0, CH3_TrackDataDecoder::getTempData3(bytes("0000000000000001")))), kCrcError);
  EXPECT_TRUE(capture.contains("DecodeCardFormatLog_60_CrcErr1"));
  // With the mode bit clear, 10 is read as the length of track 1, whose fixed field cannot fit in
  // one cipher block.
  EXPECT_EQ(decode(packet60(1, 0x02, 0, sealed(bytes("10")))), lengthError(2));  // track 1 runs past the payload
  EXPECT_EQ(decode(bytes("6000")), lengthError(2));
  EXPECT_EQ(decode(bytes("600000FFFF000000")), lengthError(2));
  EXPECT_EQ(decode(packet60(1, 0, 0, bytes("010203"))), kCrcError);
}

TEST(Format61, ByProjectCode) {
  // 07 counts the two items that follow, 4 + 3 bytes. Project 7 parses them and turns 41 into the
  // character A; project 13 hands back all seven bytes unparsed.
  Bytes p = bytes("6107" "CB02AABB" "C40141");
  p.push_back(CH3_crc8(p));
  const auto d = decode(p, 7);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "formatID"), "61");
  EXPECT_EQ(str(*d, "finalMessage"), "AABB");
  EXPECT_EQ(str(*d, "maskedPAN"), "A");
  EXPECT_EQ(str(*d, "serviceCode"), "");
  EXPECT_EQ(str(*d, "track1length"), "0");
  EXPECT_EQ(str(*decode(p, 13), "finalMessage"), "CB02AABBC40141");

  // Project 0 uses a fixed frame: 143 payload bytes whatever the length byte says, which here
  // picks the first four, CB01AA00, for the result.
  Bytes p0 = bytes("6104" "CB01AA") + Bytes(143 - 3, 0);
  p0.push_back(CH3_crc8(p0));
  EXPECT_EQ(str(*decode(p0, 0), "finalMessage"), "CB01AA00");

  platform::ConsoleCapture capture;
  p.back() ^= 1;
  EXPECT_EQ(decode(p, 7), kCrcError);
  EXPECT_TRUE(capture.contains("DecodeCardFormatLog_CrcErr"));
  EXPECT_EQ(decode(bytes("6110AABB"), 7), lengthError(2));
  // The length byte 04 matches the four bytes sent, yet project 0 refuses the packet as it is
  // shorter than the fixed frame.
  EXPECT_EQ(decode(bytes("6104AABBCCDD00"), 0), lengthError(2));
}

TEST(PlainFormats, Format02And54) {
  const Bytes body = bytes("00F8") + bytes("10411111" "1111") + bytes("2512") + Bytes(26, 'B') + Bytes(10, 0x01) +
                     bytes("0201");
  // Formats 02 and 54 share this body up to the last two bytes. There 02 reads an eight-byte time
  // stamp, hence the six extra bytes, while 54 reads a service code and drops its leading 0.
  const auto d02 = decode(Bytes{0x02} + body + Bytes(6, 0x07));
  ASSERT_TRUE(d02.has_value());
  EXPECT_EQ(str(*d02, "formatID"), "02");
  EXPECT_EQ(str(*d02, "maskedPAN"), "411111XXXXXX1111");
  EXPECT_EQ(str(*d02, "cardholderName"), std::string(26, 'B'));
  EXPECT_EQ(str(*d02, "encTrack1"), "");
  EXPECT_EQ(str(*d02, "timeStamp"), "0201070707070707");
  EXPECT_EQ(decode(Bytes{0x02} + body), lengthError(2));  // time stamp needs 8 bytes
  const auto d54 = decode(Bytes{0x54} + body);
  EXPECT_EQ(str(*d54, "serviceCode"), "201");
  EXPECT_FALSE(d54->count("timeStamp"));
}

TEST(PlainFormats, PartialTrackFormats) {
  std::string partial = "B4111^DOE/JOHN^2512";
  partial.resize(26, ' ');
  // 0E is the PAN length 14, and this format gives four leading digits instead of six: 4 + 6 X +
  // 4.
  const Bytes p16 = bytes("16" "0E4111" "1111" "2512") + Bytes(partial.begin(), partial.end()) + Bytes(10, 0x0A) +
                    Bytes(40, 1) + Bytes(24, 2);
  const auto d = decode(p16);
  ASSERT_TRUE(d.has_value());
  // The format byte is reported in decimal here: 16 hexadecimal is 22.
  EXPECT_EQ(str(*d, "formatID"), "22");
  EXPECT_EQ(str(*d, "maskedPAN"), "4111XXXXXX1111");
  EXPECT_EQ(str(*d, "cardholderName"), "B411");
  EXPECT_EQ(str(*d, "partialTrack"), partial);
  // The two encrypted areas, 40 and 24 bytes, come back joined as 128 digits.
  EXPECT_EQ(str(*d, "encTracks")->size(), 128u);

  const Bytes p36 = bytes("36" "10411111" "1111" "2512") + Bytes(26, 'N') + Bytes(10, 0) + bytes("2513") + Bytes(120, 3);
  const auto e = decode(p36);
  EXPECT_EQ(str(*e, "cardholderName"), std::string(26, 'N'));  // no caret: the whole partial track
  // The length bytes 25 and 13 are taken as the digits they show, not converted to 37 and 19.
  // Format 46 does convert: 15 becomes 21.
  EXPECT_EQ(str(*e, "track1Length"), "25");
  EXPECT_EQ(str(*e, "track2length"), "13");
  EXPECT_EQ(str(*e, "track3Length"), "0");
  const Bytes p1c = bytes("1C0000" "10411111" "1111" "2512") + Bytes(26, 'N') + Bytes(10, 0) + bytes("0000" "2513") +
                    Bytes(120, 3);
  EXPECT_EQ(str(*decode(p1c), "cardHolderName"), std::string(26, 'N'));
}

TEST(PlainFormats, Format46And55And64) {
  const std::string t2 = "3B343131313131313131313131313131313D3235313231303130303030303F";
  Bytes e2 = bytes(t2);
  // Zeros bring the track to the fixed 40-byte field, so that the offsets after it hold.
  e2.resize(40, 0);
  // The PAN field is always ten bytes. The leading 10 keeps 16 digits and cuts the four zeros.
  const Bytes p46 = bytes("46" "10" "41111111111111110000" "2512") + Bytes(10, 0x0F) + bytes("15" "00") + e2 +
                    Bytes(108, 0) + bytes("0102030405060708") + bytes("2010");
  const auto d = decode(p46);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(str(*d, "maskedPAN"), "4111111111111111");
  EXPECT_EQ(platform::integerFor(*d, "PANLength"), 16);
  EXPECT_EQ(str(*d, "track2Length"), "21");
  EXPECT_FALSE(d->count("track2length"));
  EXPECT_EQ(str(*d, "encTrack2"), ";4111111111111111=251210");  // 2 x 11 + 2 characters
  EXPECT_FALSE(d->count("encTrack3"));
  EXPECT_EQ(str(*d, "serviceCode"), "201");

  // The bytes 10 and 00 before the tracks are the lengths of tracks 2 and 3. This format gives the
  // PAN in full, so no masked one is set.
  const Bytes p55 = bytes("55" "10" "41111111111111110000" "2512") + Bytes(16, 0xAB) + Bytes(16, 0xCD) +
                    bytes("1000") + Bytes(40, 1) + Bytes(104, 2) + bytes("1010");
  const auto e = decode(p55);
  EXPECT_EQ(str(*e, "pan"), "4111111111111111");
  EXPECT_EQ(str(*e, "encWorkingKey")->size(), 32u);
  EXPECT_EQ(str(*e, "track2length"), "16");
  EXPECT_EQ(str(*e, "encTrack1"), "");
  EXPECT_FALSE(e->count("maskedPAN"));

  const Bytes p64 = bytes("64" "10411111" "1111" "2512") + Bytes(8, 1) + Bytes(8, 2) + Bytes(4, 3) + Bytes(4, 4) +
                    bytes("0500") + Bytes(24, 5) + Bytes(56, 6) + bytes("2010");
  const auto f = decode(p64);
  EXPECT_EQ(str(*f, "pan"), "");
  EXPECT_EQ(str(*f, "encTrack3"), "");
  EXPECT_EQ(str(*f, "track2Length"), "5");
  EXPECT_EQ(str(*f, "psamNo"), "0202020202020202");
  EXPECT_FALSE(f->count("ksn"));
  // The PAN is an optional tail: without it pan is empty text, and with it the F padding is
  // removed.
  const auto g = decode(p64 + bytes("4111111111111111FFFF") + Bytes{0});
  EXPECT_EQ(str(*g, "pan"), "4111111111111111");
}

TEST(TrackDataDispatch, TruncatedAndGarbage) {
  platform::ConsoleCapture capture;
  EXPECT_FALSE(decode(bytes("62")).has_value());
  EXPECT_TRUE(capture.contains("Card format is not support, please update API."));
  EXPECT_FALSE(decode({}).has_value());
  for (const char* id : {"02", "16", "1C", "36", "46", "54", "55", "64"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(decode(bytes(id)), lengthError(2));
    // A lone FF after the format byte could pass for a large length, so it must still end in the
    // length error.
    EXPECT_EQ(decode(bytes(std::string(id) + "FF")), lengthError(2));
  }
  EXPECT_EQ(decode(bytes("65")), lengthError(1));
  EXPECT_EQ(decode(bytes("60")), lengthError(2));
  EXPECT_EQ(decode(bytes("61")), lengthError(2));
}
