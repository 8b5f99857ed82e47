// Reader frames, checksums, frame checks, the ReVOdank2 reply reader, Bluetooth LE reassembly and the
// device-type table: known answers and the edge cases that break parsers.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"
#include "tools/corvane/SimCorvaneReader.h"

using namespace morvask::duv;
using platform::Bytes;

namespace {
// Calls value() straight away, so a mistyped literal does not quietly become an empty frame that a
// negative check would accept.
Bytes hex(const char* text) { return platform::fromHex(text).value(); }
Bytes ascii(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Checksums, KnownAnswers) {
  // 0x29B1 is the published check value of the CRC-16 with polynomial 0x1021 and initial value
  // 0xFFFF; the empty input on the next line gives back that initial value.
  EXPECT_EQ(crc16(ascii("123456789")), 0x29B1);
  EXPECT_EQ(crc16({}), 0xFFFF);
  EXPECT_EQ(lrc({}), 0x00);
  EXPECT_EQ(sum8({}), 0x00);
  // The LRC is a plain XOR: 78 ^ 46 ^ 01 = 3F. SUM adds modulo 256, so FF + 02 = 101 keeps 01.
  EXPECT_EQ(lrc(hex("784601")), 0x78 ^ 0x46 ^ 0x01);
  EXPECT_EQ(sum8(hex("FF02")), 0x01);
}

TEST(Frames, BuildersGiveTheReaderBytes) {
  // Ten header bytes, command 18, sub-command 01, length 00 00, then the CRC. With no data that
  // makes 10 + 2 + 2 + 2 = 16 bytes.
  EXPECT_EQ(platform::toHex(revoFrame(0x18, 0x01, {})), "5265564F64616E6B3200180100007EB8");
  const Bytes p2 = revoFrame(0x29, 0x00, {});
  ASSERT_EQ(p2.size(), 16u);
  // The CRC covers the 14 bytes in front of it and goes out low byte first, unlike the length
  // field, which is high byte first.
  const uint16_t crc = crc16(std::span<const uint8_t>(p2).first(14));
  EXPECT_EQ(p2[14], crc & 0xFF);
  EXPECT_EQ(p2[15], crc >> 8);
  // Skips 20 hex digits, the ten header bytes, to show 60 14, the length 00 01 and the one data
  // byte 20.
  EXPECT_EQ(platform::toHex(revoFrame(0x60, 0x14, hex("20"))).substr(20, 10), "6014000120");
  // The legacy length is low byte first (03 00) and counts the body alone. LRC 3F and SUM BF (78 +
  // 46 + 01) also cover just the body, then 03 closes the frame.
  EXPECT_EQ(platform::toHex(legacyFrame(hex("784601"))), "020300784601" "3FBF03");
  // Here the checksum stands after the 03 and takes in both markers: 02 ^ 52 ^ 22 ^ 03 = 71.
  EXPECT_EQ(platform::toHex(uKelFrame(hex("5222"))), "0252220371");
  EXPECT_EQ(revo1CommandFrame(1, 2, 3, 4).size(), 16u);
  EXPECT_EQ(revo1SpecialFrame(1, 2, 3, 4)[9], kRevoFrameTypeSpecial);
}

// The device type picks the envelope: legacy for 0 and 3, uKel for 7 and 13, the body unchanged
// for 8 and 16. A type outside the table, 42, falls back to legacy.
TEST(Frames, PreparePacketFollowsTheDeviceType) {
  auto& device = morvask::DUV_Device::sharedController();
  const struct {
    int32_t type;
    const char* expected;
  } cases[] = {{0, "0203007846013FBF03"}, {3, "0203007846013FBF03"}, {7, "02784601033E"}, {13, "02784601033E"},
               {8, "784601"}, {16, "784601"}, {42, "0203007846013FBF03"}};
  for (const auto& c : cases) {
    morvask::DUV_Device::setDeviceType(c.type);
    EXPECT_EQ(platform::toHex(device.preparePacket(hex("784601"))), c.expected) << c.type;
  }
  // The controller is shared by the whole process, and setDeviceType also switches the RezIdo
  // mode, so both are put back for the tests that run later.
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}

TEST(Frames, LegacyFrameChecks) {
  // Ten bytes: 02, length 04 00, the four body bytes, LRC 46, SUM CC, 03. Each variant below
  // spoils one thing, so a wrong verdict points at one rule.
  const Bytes good = legacyFrame(hex("06414243"));
  struct Case {
    const char* name;
    Bytes frame;
    bool valid;
  };
  Bytes longer = good;
  // The extra byte is itself 03, so the frame still ends as it should; what gives it away is 11
  // bytes against the 4 + 6 declared.
  longer.push_back(0x03);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes badSum = good;
  badSum[badSum.size() - 2] ^= 1;
  Bytes badLrc = good;
  badLrc[badLrc.size() - 3] ^= 1;
  Bytes noEtx = good;
  noEtx.back() = 0x00;
  // The first byte is outside both checksums, so changing it leaves them right. With 06 or 15 in
  // front, the closing byte may be something other than 03.
  Bytes ackNoEtx = noEtx;
  ackNoEtx[0] = kAck;
  Bytes nakNoEtx = noEtx;
  nakNoEtx[0] = kNak;
  const Case cases[] = {
      {"whole", good, true},          {"one byte more", longer, false}, {"one byte less", shorter, false},
      {"wrong SUM", badSum, false},   {"wrong LRC", badLrc, false},     {"no closing 03", noEtx, false},
      {"06 without 03", ackNoEtx, true}, {"15 without 03", nakNoEtx, true}, {"empty", {}, false},
      {"two bytes", hex("0201"), false}, {"declares more than it has", hex("02FF00"), false},
      {"empty body", legacyFrame({}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(legacyFrameIsValid(c.frame), c.valid) << c.name;
}

TEST(Frames, UKelFrameChecks) {
  const Bytes reply = corvane_sim::SimCorvaneReader::uKelReply(hex("4142"));
  EXPECT_TRUE(uKelFrameIsValid(reply));
  EXPECT_EQ(uKelBody(reply), hex("4142"));
  Bytes bad = reply;
  bad.back() ^= 1;
  EXPECT_FALSE(uKelFrameIsValid(bad));
  EXPECT_TRUE(uKelFrameIsValid(corvane_sim::SimCorvaneReader::uKelReply({}, false)));
  // All of these are under three bytes, too short for a frame, and must be refused without reading
  // past their end.
  for (const char* shortOne : {"", "06", "0602", "0603", "02"}) EXPECT_FALSE(uKelFrameIsValid(hex(shortOne))) << shortOne;
  // The extractor refuses a malformed frame itself, so a caller that skipped the check gets no
  // body.
  EXPECT_FALSE(uKelBody(hex("0602")).has_value());
}

TEST(Frames, IsEligibleSkipsChecksForUKelReVOdank2AndKeyLoads) {
  auto& device = morvask::DUV_Device::sharedController();
  // The length and closing 03 are right, but LRC and SUM are 00 00 instead of 3F BF, so this fails
  // wherever the checksums are looked at.
  const Bytes broken = hex("020300784601000003");
  for (int32_t type : {7, 8, 9, 11, 12, 13, 14, 15, 16}) {
    morvask::DUV_Device::setDeviceType(type);
    EXPECT_TRUE(device.IsEligible(broken)) << type;
  }
  morvask::DUV_Device::setDeviceType(3);
  EXPECT_FALSE(device.IsEligible(broken));
  // Same type and same bytes as the refusal just above; the key-load event alone turns the check
  // off.
  device.setEventType(kEventKeyLoad);
  EXPECT_TRUE(device.IsEligible(broken));
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}

TEST(ReplyReader, ReadsNoFieldPastTheReply) {
  auto& device = morvask::DUV_Device::sharedController();
  const Bytes withStatus = corvane_sim::SimCorvaneReader::revoReply(0x12, 0x0A, ascii("SN1"));
  EXPECT_EQ(device.retrieveIDGData(withStatus), ascii("SN1"));
  // A non-zero status is reported as EE00 plus the status, here 0A. Status 00 reports 0, and the
  // next reply replaces the code left by this one.
  EXPECT_EQ(device.lastReaderCode(), 0xEE0Au);
  EXPECT_EQ(device.retrieveIDGData(corvane_sim::SimCorvaneReader::revoReply(0x12, 0x00, ascii("A"))), ascii("A"));
  EXPECT_EQ(device.lastReaderCode(), 0u);
  // The status is the twelfth byte, so eleven bytes end just before it.
  EXPECT_FALSE(device.retrieveIDGData(Bytes(withStatus.begin(), withStatus.begin() + 11)).has_value());
  // A complete reply without data also gives nothing, so an empty result does not by itself mean a
  // broken reply.
  EXPECT_FALSE(device.retrieveIDGData(corvane_sim::SimCorvaneReader::revoReply(0x12, 0x00)).has_value());
  // The data field needs its declared bytes and the CRC behind them.
  Bytes cut(withStatus.begin(), withStatus.end() - 1);
  // All three data bytes are present, but 14 + 3 + 2 = 19 bytes are needed and 18 are left. The
  // status and declared length can still be read, as the next lines show.
  EXPECT_FALSE(device.retrieveIDGData(cut).has_value());
  const auto r = readRevoReply(cut);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0x0A);
  EXPECT_EQ(r->length, 3);
  EXPECT_FALSE(readRevoReply(hex("5265564F64616E6B320012")).has_value());
  // Twelve bytes reach the status but not the length field, so the reply is read without data.
  const auto twelve = readRevoReply(hex("5265564F64616E6B32001200"));
  ASSERT_TRUE(twelve);
  EXPECT_FALSE(twelve->data.has_value());
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}

TEST(CommandBodies, OneTableByName) {
  EXPECT_EQ(commandBody("GET_SERIAL_NUMBER_COMMAND"), hex("784602"));
  EXPECT_EQ(commandBody("GET_ACCT_KSN"), hex("78463E22010000"));
  EXPECT_EQ(commandBody("GET_ICC_DUKPT_KEY_TYPE")->size(), 16u);
  EXPECT_EQ(commandBody("SHOW_PICTURE")->size(), 13u);
  EXPECT_FALSE(commandBody("NO_SUCH_COMMAND").has_value());
  // A floor, not an exact count, so adding commands does not break the test.
  EXPECT_GT(commandBodyCount(), 120u);
}

TEST(DeviceTypes, TableAndSetDeviceType) {
  EXPECT_EQ(framingOf(0), Framing::Legacy);
  EXPECT_EQ(framingOf(7), Framing::UKel);
  EXPECT_EQ(framingOf(16), Framing::Revo);
  // A negative type must fall back to legacy too, not index in front of the table.
  EXPECT_EQ(framingOf(-1), Framing::Legacy);
  for (int32_t t : {3, 5, 8, 10, 14, 16}) EXPECT_TRUE(staysConnectedInBackground(t)) << t;
  for (int32_t t : {0, 7, 11, 15}) EXPECT_FALSE(staysConnectedInBackground(t)) << t;

  auto& device = morvask::DUV_Device::sharedController();
  const std::string before = device.protocolString();
  EXPECT_EQ(before, "com.corvane.RIZuv 200");
  morvask::DUV_Device::setDeviceType(7);
  EXPECT_EQ(device.protocolString(), "com.corvane.reader");
  EXPECT_FALSE(morvask::RezIdo::vu3300Mode());
  morvask::DUV_Device::setDeviceType(15);
  EXPECT_EQ(device.protocolString(), "com.corvane.reader");
  EXPECT_TRUE(morvask::RezIdo::vu3300Mode());
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
}

TEST(BleReassembly, Cases) {
  const Bytes revo = corvane_sim::SimCorvaneReader::revoReply(0x29, 0x00, ascii("FIRMWARE 1.0"));
  const Bytes legacy = legacyFrame(hex("06414243"));
  // Starts with 02 like a legacy frame. Read as one, 01 6B would declare 27393 body bytes and the
  // buffer would wait for them, so the notice has to be recognised first.
  const Bytes notice = hex("02016B4C");
  auto split = [](const Bytes& b, size_t at) {
    return std::pair{Bytes(b.begin(), b.begin() + static_cast<long>(at)), Bytes(b.begin() + static_cast<long>(at), b.end())};
  };
  {
    DUV_BleReassembler r;
    // The frame is 10 + 4 + 12 + 2 = 28 bytes; 20 is what one notification carries at the default
    // Bluetooth LE packet size.
    auto [a, b] = split(revo, 20);
    EXPECT_TRUE(r.feed(a).empty());
    EXPECT_EQ(r.feed(b), std::vector<Bytes>{revo});
    EXPECT_EQ(r.buffered(), 0u);
  }
  {
    DUV_BleReassembler r;  // the notice alone, on an empty buffer and in the middle of a frame
    EXPECT_TRUE(r.feed(notice).empty());
    EXPECT_EQ(r.buffered(), 0u);
    auto [a, b] = split(revo, 7);
    EXPECT_TRUE(r.feed(a).empty());
    EXPECT_TRUE(r.feed(notice).empty());
    EXPECT_EQ(r.feed(b), std::vector<Bytes>{revo});
  }
  {
    DUV_BleReassembler r;  // two frames in one notification, then a frame and the start of the next
    Bytes two = revo;
    two.insert(two.end(), legacy.begin(), legacy.end());
    EXPECT_EQ(r.feed(two), (std::vector<Bytes>{revo, legacy}));
    Bytes more = legacy;
    // The five bytes of the next frame must stay buffered after the whole one is handed out, or
    // the next feed could not complete it.
    more.insert(more.end(), revo.begin(), revo.begin() + 5);
    EXPECT_EQ(r.feed(more), std::vector<Bytes>{legacy});
    EXPECT_EQ(r.feed(Bytes(revo.begin() + 5, revo.end())), std::vector<Bytes>{revo});
  }
  {
    DUV_BleReassembler r;  // strays that start no frame are dropped; a frame split inside its length field
    EXPECT_TRUE(r.feed(hex("AABBCC")).empty());
    EXPECT_EQ(r.buffered(), 0u);
    // The length field is the 13th and 14th bytes, so the first piece holds half of it and the
    // frame's size cannot be known yet.
    auto [a, b] = split(revo, 13);
    EXPECT_TRUE(r.feed(a).empty());
    EXPECT_EQ(r.feed(b), std::vector<Bytes>{revo});
    Bytes surplus = legacy;
    // Bytes behind a whole frame that start no other are dropped, so they cannot end up in front
    // of the next frame.
    surplus.insert(surplus.end(), {0xAA, 0xBB});
    EXPECT_EQ(r.feed(surplus), std::vector<Bytes>{legacy});
    EXPECT_EQ(r.buffered(), 0u);
  }
  EXPECT_TRUE(foundITP(legacy));
  EXPECT_TRUE(foundRevoPacket(revo));
  // The ReVOdank2 test accepts a whole legacy frame as well, so a true result does not tell which
  // format arrived.
  EXPECT_TRUE(foundRevoPacket(legacy));
  EXPECT_FALSE(foundRevoPacket(Bytes(revo.begin(), revo.end() - 1)));
  EXPECT_FALSE(foundITP(hex("0201")));
}
