// The contact EMV configuration against the simulated reader: ReVOdank2 60-xx commands and the legacy bodies,
// the lists and key records they read, and their bounds.
#include "drivers/corvane/sdk/DUVUtility.h"
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using corvane_sim::SimCorvaneReader;
using morvask::CAPKRecord;
using morvask::CRLEntry;

Bytes revo60(uint8_t status, const Bytes& data = {}) { return SimCorvaneReader::revoReply(0x60, status, data); }
// A legacy answer carries 06 in front of its data.
Bytes legacyAck(const Bytes& data) { return SimCorvaneReader::legacyReply(Bytes{0x06} + data); }

// Builds a key with exponent 03 or 01 00 01 and modulus bytes 01, 02, 03 and so on. The fill stops
// at kMaxModulus while modulusLength keeps the value asked for, so a key with an oversized length
// can be made without writing past the array.
CAPKRecord key(uint8_t exponentLength, uint8_t modulusLength) {
  CAPKRecord k;
  k.RID = {0xA0, 0x00, 0x00, 0x00, 0x03};
  k.index = 0x92;
  k.exponentLength = exponentLength;
  k.exponent = exponentLength == 1 ? std::array<uint8_t, 3>{0x03, 0, 0} : std::array<uint8_t, 3>{0x01, 0x00, 0x01};
  k.modulusLength = modulusLength;
  for (size_t i = 0; i < std::min<size_t>(modulusLength, CAPKRecord::kMaxModulus); ++i) k.modulus[i] = static_cast<uint8_t>(i + 1);
  return k;
}

class EmvConfigTest : public TransactionFixture {};

TEST_F(EmvConfigTest, SetKeyHashesTheKeyAndItsExponent) {
  bypass(8);
  for (uint8_t exponentLength : {1, 3}) {
    const CAPKRecord k = key(exponentLength, 248);
    EXPECT_EQ(call([&](DUV_Device& d) { return d.setCAPK(k); }), 0u);
    const Bytes data = lastSent(0x60, 0x0A);
    const Bytes modulus(k.modulus.begin(), k.modulus.end());
    const Bytes exponent = exponentLength == 1 ? hex("03") : hex("010001");
    // The check value covers RID, index, modulus and the bare exponent of one or three bytes,
    // without the zeros that pad it in the command.
    const Bytes check = morvask::DUVUtility::computeSHA1(hex("A00000000392") + modulus + exponent);
    // On the wire the exponent is right-aligned in four bytes, 00 00 00 03 or 00 01 00 01, and the
    // modulus length goes low byte first, so 248 is F8 00.
    EXPECT_EQ(data, hex("A00000000392") + hex("0101") + check + (exponentLength == 1 ? hex("00000003") : hex("00010001")) +
                        hex("F800") + modulus);
  }
  // A status the reader refuses with comes back in the low byte of the return code: 0A gives EE0A.
  script_->answer(0x60, 0x0A, revo60(0x0A));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setCAPK(key(3, 128)); }), 0xEE0Au);
  // 249 is one more than a record holds, so the key is refused as a parameter.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setCAPK(key(3, 249)); }), duv::kRcInvalidParameter);
}

TEST_F(EmvConfigTest, LegacySetKeyBody) {
  bypass(0);
  const CAPKRecord k = key(1, 2);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setCAPK(k); }), 0u);
  // RID and index, exponent length, modulus length, exponent, modulus. Unlike the 60 0A command,
  // the hash here follows this order and takes in both length bytes; the algorithm bytes 01 01
  // stay outside it.
  const Bytes keyBody = hex("A00000000392" "01" "02" "03" "0102");
  EXPECT_EQ(lastLegacyBody(), hex("72468403" "0101") + keyBody + morvask::DUVUtility::computeSHA1(keyBody));
  // Type 5 takes the same key under 72 46 04 03 instead of 72 46 84 03.
  DUV_Device::setDeviceType(5);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setCAPK(k); }), 0u);
  const Bytes vovAdi = lastLegacyBody();
  EXPECT_EQ(Bytes(vovAdi.begin(), vovAdi.begin() + 4), hex("72460403"));
}

TEST_F(EmvConfigTest, ReadKeyRecord) {
  bypass(9);
  CAPKRecord* out = nullptr;
  // RID and index, algorithms, check value, exponent, modulus length 0100 (256, more than a record holds).
  const Bytes head = hex("A00000000392" "0101") + Bytes(20, 0xCC) + hex("00010001") + hex("0001");
  script_->answer(0x60, 0x08, revo60(0x00, head + Bytes(256, 0x77)));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPK("A000000003", "92", &out); }), 0u);
  EXPECT_EQ(lastSent(0x60, 0x08), hex("A00000000392"));
  ASSERT_NE(out, nullptr);
  // The announced 256 bytes are cut to the 248 the record can hold.
  EXPECT_EQ(out->modulusLength, 248);
  // The four exponent bytes 00 01 00 01 lose their leading zero, which leaves length 3 and 01 as
  // the first byte.
  EXPECT_EQ(out->exponentLength, 3);
  EXPECT_EQ(out->exponent[0], 0x01);
  EXPECT_EQ(out->index, 0x92);
  // Only the modulus bytes the reply carries.
  script_->answer(0x60, 0x08, revo60(0x00, head + Bytes(10, 0x77)));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPK("A000000003", "92", &out); }), 0u);
  EXPECT_EQ(out->modulusLength, 10);
  // The earlier read had 77 at this position, so zero shows that nothing of it remains.
  EXPECT_EQ(out->modulus[10], 0x00);
  // No reply at all: asked once more.
  reader_->clearRequests();
  // The silence uses up the first request and the second one meets status 0A, hence two commands
  // sent and EE0A as the result.
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);
  script_->answer(0x60, 0x08, revo60(0x0A));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPK("A000000003", "92", &out); }), 0xEE0Au);
  EXPECT_EQ(sent(0x60, 0x08).size(), 2u);
  // Eight hex digits make a RID of four bytes, one too few.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPK("A0000000", "92", &out); }), duv::kRcInvalidParameter);
  Bytes file;
  script_->answer(0x60, 0x08, revo60(0x00, head + Bytes(4, 0x77)));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPKFile("A000000003", "92", &file); }), 0u);
  // The file form returns the reply data as it came, even though the head announces 256 modulus
  // bytes and only 4 follow.
  EXPECT_EQ(file, head + Bytes(4, 0x77));
}

TEST_F(EmvConfigTest, Lists) {
  bypass(8);
  std::vector<std::string> texts;
  // The count and each entry's length take two bytes, low byte first: 02 00 entries, then 07 00
  // and seven bytes, 05 00 and five. The AIDs come out as lower-case hex.
  script_->answer(0x60, 0x07, revo60(0x00, hex("0200" "0700A0000000031010" "0500A000000004")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveAIDList(&texts); }), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"a0000000031010", "a000000004"}));
  // A count larger than the entries: the list ends with the data.
  script_->answer(0x60, 0x07, revo60(0x00, hex("0900" "0500A000000004" "0800A0")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveAIDList(&texts); }), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"a000000004"}));
  // Success without even a count is an error of its own, EE60, and not an empty list.
  script_->answer(0x60, 0x07, revo60(0x00));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveAIDList(&texts); }), 0xEE60u);

  // The key list has no count: its 18 bytes are cut into RID and index, six bytes each.
  script_->answer(0x60, 0x0B, revo60(0x00, hex("A00000000392A00000000394A00000000405")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPKList(&texts); }), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"a00000000392", "a00000000394", "a00000000405"}));

  std::vector<Bytes> crl;
  // The number in front counts bytes, not entries: 12 00 is 18, two entries of nine bytes.
  script_->answer(0x60, 0x0C, revo60(0x00, hex("1200") + hex("A00000000392000001") + hex("A00000000394000002")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCRLList(&crl); }), 0u);
  ASSERT_EQ(crl.size(), 2u);
  EXPECT_EQ(crl[1], hex("A00000000394000002"));
  // A byte count past the data.
  script_->answer(0x60, 0x0C, revo60(0x00, hex("FF00") + hex("A00000000392000001")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCRLList(&crl); }), 0u);
  EXPECT_EQ(crl.size(), 1u);
}

TEST_F(EmvConfigTest, LegacyListsStopAtTheDataEnd) {
  bypass(1);
  std::vector<std::string> texts;
  // Legacy counts and lengths are single bytes. Five AIDs are announced, but the two present are
  // all that is returned.
  reader_->queueAnswer(legacyAck(hex("05" "07A0000000031010" "05A000000004")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveAIDList(&texts); }), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"a0000000031010", "a000000004"}));
  // After the first six-byte entry only five bytes are left, too few for another, so they are
  // ignored.
  reader_->queueAnswer(legacyAck(hex("09" "A00000000392" "A000000003")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCAPKList(&texts); }), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"a00000000392"}));
  std::vector<Bytes> crl;
  reader_->queueAnswer(legacyAck(hex("04" "A000000003" "A0000000")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCRLList(&crl); }), 0u);
  EXPECT_EQ(crl.size(), 1u);
  std::vector<CRLEntry> entries;
  // Each entry here is an index and a three-byte serial number, so the lone 94 is dropped. The
  // reply does not contain the RID asked for; the entry gets it from the argument.
  reader_->queueAnswer(legacyAck(hex("0000000000" "03" "92000001" "94")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveCRLForRID("A000000003", &entries); }), 0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].toBytes(), hex("A00000000392000001"));
  EXPECT_EQ(lastLegacyBody(), hex("72468501A000000003"));
}

TEST_F(EmvConfigTest, TablesAndCRL) {
  bypass(16);
  // An entry is nine bytes, so eight are refused.
  EXPECT_EQ(call([](DUV_Device& d) { return d.setCRLEntries(Bytes(8, 1)); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.setCRLEntries(hex("A00000000392000001")); }), 0u);
  // The nine bytes go out behind their length, 09 00, and are followed by two zero bytes.
  EXPECT_EQ(lastSent(0x60, 0x0E), hex("0900A000000003920000010000"));
  EXPECT_EQ(call([](DUV_Device& d) { return d.removeApplicationData(std::string()); }), 0u);
  // An empty AID is accepted and the command carries no data, whereas a two-byte AID and a missing
  // one are refused.
  EXPECT_TRUE(lastSent(0x60, 0x02).empty());
  EXPECT_EQ(call([](DUV_Device& d) { return d.removeApplicationData(std::string("A000")); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.removeApplicationData(std::nullopt); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) {
              return d.setApplicationDataRezIdo("A0000000031010", platform::Dictionary{{"9F09", "0002"}});
            }),
            0u);
  // AID length 07 00 and the AID, then the number of tags, 01 00, then tag 9F09 with length 02 and
  // its value.
  EXPECT_EQ(lastSent(0x60, 0x03), hex("0700A0000000031010" "0100" "9F09020002"));
  EXPECT_EQ(call([](DUV_Device& d) { return d.setTerminalDataRezIdo({}); }), duv::kRcInvalidParameter);
  platform::Dictionary terminal;
  script_->answer(0x60, 0x04, revo60(0x00, hex("0100" "9F1A020840")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTerminalDataRezIdo(&terminal); }), 0u);
  EXPECT_EQ(*terminal.at("9F1A").bytesValue(), hex("0840"));
  uint32_t major = 0;
  script_->answer(0x60, 0x15, revo60(0x00, hex("05")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.getTerminalMajorConfiguration(&major); }), 0u);
  EXPECT_EQ(major, 5u);
  EXPECT_EQ(call([](DUV_Device& d) { return d.setTerminalMajorConfiguration(0x102); }), 0u);
  // One byte is sent, the low one: 0x102 goes out as 02.
  EXPECT_EQ(lastSent(0x60, 0x16), hex("02"));
  // The legacy readers have no command to remove an AID: nothing reaches them.
  DUV_Device::setDeviceType(1);
  // Cleared first, so that the empty request list below speaks for this call alone.
  reader_->clearRequests();
  EXPECT_EQ(call([](DUV_Device& d) { return d.removeApplicationData(std::string("A0000000031010")); }), duv::kRcDisconnected);
  EXPECT_TRUE(reader_->requests().empty());
}

TEST_F(EmvConfigTest, LegacyRecords) {
  bypass(2);
  morvask::LegacyAIDRecord aid;
  // The record keeps its AID length at byte 22 and the AID from byte 6 on.
  aid.bytes[22] = 5;
  for (size_t i = 0; i < 5; ++i) aid.bytes[6 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setApplicationData(aid); }), 0u);
  const Bytes body = lastLegacyBody();
  // Four command bytes, the AID's length and its five bytes, then 571 more.
  ASSERT_EQ(body.size(), 4 + 1 + 5 + 571u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 10), hex("72468103" "05" "A0A1A2A3A4"));
  morvask::LegacyTerminalRecord terminal;
  reader_->queueAnswer(legacyAck(Bytes(44, 0x42)));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTerminalData(&terminal); }), 0u);
  // Index 43 is the last of the 44 bytes sent, so the whole reply was copied.
  EXPECT_EQ(terminal.bytes[43], 0x42);
  const CRLEntry entry = *CRLEntry::fromBytes(hex("A00000000392000001"));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.removeCRL(entry); }), 0u);
  // Removal names only RID and index; the serial number 00 00 01 is left out.
  EXPECT_EQ(lastLegacyBody(), hex("72468505A00000000392"));
  DUV_Device::setDeviceType(6);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.setCRL(entry); }), 0u);
  // Type 6 uses command 09 03 and puts the entry's length, 09 00, in front of all nine bytes. It
  // has no removal, as the next call shows.
  EXPECT_EQ(lastLegacyBody(), hex("724609030900A00000000392000001"));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.removeCRL(entry); }), duv::kRcNotAvailable);
}

}  // namespace
}  // namespace duv_test
