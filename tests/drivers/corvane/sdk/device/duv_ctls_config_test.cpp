// The contactless configuration commands against the simulated reader: what each sends, how its reply is read,
// and the refusals that send nothing.
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using corvane_sim::SimCorvaneReader;
using corvane_sim::tlv;

class CtlsConfigTest : public TransactionFixture {};

// Each answer is scripted by command and subcommand, call returns the method's result code, and
// lastSent gives the data of the latest matching request. The other tests here follow the same
// pattern.
TEST_F(CtlsConfigTest, GroupsByReaderType) {
  bypass(8);
  platform::Dictionary group;
  script_->answer(0x03, 0x06, SimCorvaneReader::revoReply(0x03, 0x00, tlv(hex("FFE4"), hex("03")) + tlv(hex("9F1A"), hex("0840"))));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_getConfigurationGroup(3, &group); }), 0u);
  // Group 3 is asked for as one TLV: tag FFE4, length 01, value 03.
  EXPECT_EQ(platform::toHex(lastSent(0x03, 0x06)), "FFE40103");
  EXPECT_EQ(*group.at("9F1A").bytesValue(), hex("0840"));
  EXPECT_EQ(device().cmdTimeOutDuration(), 3.0f);
  EXPECT_FALSE(device().lastResponse().empty());
  // The reader type changes in mid-test because removal depends on it: type 16 names the group in
  // tag DFEE2D, again with length 01 and value 03, whereas type 14 refuses the call.
  DUV_Device::setDeviceType(16);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_removeConfigurationGroup(3); }), 0u);
  EXPECT_EQ(platform::toHex(lastSent(0x04, 0x05)), "DFEE2D0103");
  DUV_Device::setDeviceType(14);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_removeConfigurationGroup(3); }), duv::kRcNotAvailable);
}

TEST_F(CtlsConfigTest, SetCommandsAndTheirStatus) {
  bypass(9);
  using Set = uint32_t (*)(DUV_Device&);
  // Lambdas without captures convert to plain function pointers, so one table can be run twice:
  // first with nothing scripted, then with a failure status for each command.
  const Set sets[] = {
      [](DUV_Device& d) { return d.ctls_setConfigurationGroup(hex("FFE40101")); },
      [](DUV_Device& d) { return d.ctls_setApplicationData(hex("9F0605A000000003")); },
      [](DUV_Device& d) { return d.ctls_setTerminalData(hex("9F1A020840")); },
      [](DUV_Device& d) { return d.ctls_removeApplicationData(std::string("A0000000031010")); },
      [](DUV_Device& d) { return d.ctls_removeAllCAPK(); },
      [](DUV_Device& d) { return d.ctls_removeCAPK(hex("A00000000392")); },
  };
  for (const Set set : sets) {
    EXPECT_EQ(call(set), 0u);
  }
  // The 14 hex digits of the AID become 7 bytes behind tag 9F06 and length 07. The key removal
  // below sends its six bytes bare, with no tag around them.
  EXPECT_EQ(platform::toHex(lastSent(0x04, 0x04)), "9F0607A0000000031010");
  EXPECT_EQ(platform::toHex(lastSent(0xD0, 0x04)), "A00000000392");
  // A reader status of 0A on any set command.
  for (auto sub : {std::pair<uint8_t, uint8_t>{0x04, 0x03}, {0x04, 0x02}, {0x04, 0x00}, {0x04, 0x04}, {0xD0, 0x05}, {0xD0, 0x04}}) {
    // The pairs stand in the order of the sets table, one for each call. A new entry there needs
    // its pair here, or the second loop would not see the failure.
    script_->answer(sub.first, sub.second, SimCorvaneReader::revoReply(sub.first, 0x0A));
  }
  for (const Set set : sets) {
    // A reader status is reported as EE00 plus the status byte, so 0A comes back as EE0A.
    EXPECT_EQ(call(set), 0xEE0Au);
  }
  // The equal count afterwards proves that the refusals happen before anything is sent: a missing
  // value, a key name of five bytes instead of six, and a 33-byte record that stops before its
  // second length byte at index 33.
  const size_t before = reader_->requestCount();
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_setTerminalData(std::nullopt); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_removeCAPK(hex("A000000003")); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_setCAPK(Bytes(33, 0x01)); }), duv::kRcInvalidParameter);
  EXPECT_EQ(reader_->requestCount(), before);
}

TEST_F(CtlsConfigTest, KeyRecordsTravelWithTheModulusLengthExchanged) {
  bypass(8);
  // The fields take 6 + 2 + 20 + 4 = 32 bytes, which puts the modulus length at indexes 32 and 33.
  // The caller writes it low byte first, F8 00 for 248, and the reader must receive 00 F8.
  Bytes key = hex("A00000000392") + hex("0101") + Bytes(20, 0xCC) + hex("00000003") + hex("F800") + Bytes(248, 0x5A);
  const Bytes original = key;
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_setCAPK(key); }), 0u);
  // The length bytes are exchanged in the outgoing data only; the caller's record must come back
  // untouched.
  EXPECT_EQ(key, original);
  const Bytes sentKey = lastSent(0xD0, 0x03);
  EXPECT_EQ(sentKey[32], 0x00);
  EXPECT_EQ(sentKey[33], 0xF8);
  // A read exchanges reply bytes 40 and 41 back.
  Bytes reply = SimCorvaneReader::revoReply(0xD0, 0x00, original);
  script_->answer(0xD0, 0x01, reply);
  Bytes out;
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveCAPK(hex("A00000000392"), &out); }), 0u);
  Bytes expected = original;
  std::swap(expected[26], expected[27]);
  EXPECT_EQ(out, expected);
}

TEST_F(CtlsConfigTest, ApplicationDataAndTheAIDList) {
  bypass(8);
  platform::Dictionary app;
  script_->answer(0x03, 0x04, SimCorvaneReader::revoReply(0x03, 0x00, tlv(hex("9F06"), hex("A0000000031010")) + tlv(hex("9F09"), hex("0002"))));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveApplicationData(std::string("A0000000031010"), &app); }), 0u);
  EXPECT_EQ(platform::toHex(lastSent(0x03, 0x04)), "9F0607A0000000031010");
  EXPECT_EQ(*app.at("9F09").bytesValue(), hex("0002"));
  // Nine hex digits do not make whole bytes, so this AID is refused, as is a missing one below.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveApplicationData(std::string("A00000000"), &app); }),
            duv::kRcInvalidParameter);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveApplicationData(std::nullopt, &app); }),
            duv::kRcInvalidParameter);

  std::vector<Bytes> aids;
  // Taken as a tag and a length, DF 01 01 would claim the next byte, the 9F of the second AID. The
  // expected two entries therefore need a reader that still finds 9F06 after these bytes.
  const Bytes two = tlv(hex("9F06"), hex("A0000000031010")) + hex("DF0101") + tlv(hex("9F06"), hex("A0000000041010"));
  script_->answer(0x03, 0x05, SimCorvaneReader::revoReply(0x03, 0x00, two));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveAIDList(&aids); }), 0u);
  ASSERT_EQ(aids.size(), 2u);
  EXPECT_EQ(aids[0], hex("A0000000031010"));
  EXPECT_EQ(aids[1], hex("A0000000041010"));
  // An AID that would run past the reply ends the list.
  script_->answer(0x03, 0x05, SimCorvaneReader::revoReply(0x03, 0x00, tlv(hex("9F06"), hex("A0000000031010")) + hex("9F06FF0102030405")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveAIDList(&aids); }), 0u);
  // The length FF claims 255 bytes where five follow. The size is 1, not 3, because each call
  // replaces the list's earlier contents.
  EXPECT_EQ(aids.size(), 1u);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_retrieveAIDList(nullptr); }), duv::kRcInvalidParameter);
  // No answer in time is reported, not taken for an empty configuration.
  script_->answer(0x03, 0x05, std::nullopt);
  script_->answer(0x03, 0x04, std::nullopt);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveAIDList(&aids); }), duv::kRcTimedOut);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveApplicationData(std::string("A0000000031010"), &app); }),
            duv::kRcTimedOut);
}

TEST_F(CtlsConfigTest, KeyListRidByRid) {
  bypass(16);
  // The first reply holds two RIDs of five bytes. Each is then asked for with D0-07, and the two
  // answers queued for that command are used in order. A reply is the RID followed by one byte per
  // key, so 92 94 yields two six-byte names and 05 yields one.
  script_->answer(0xD0, 0x06, SimCorvaneReader::revoReply(0xD0, 0x00, hex("A000000003A000000004")));
  script_->answer(0xD0, 0x07, SimCorvaneReader::revoReply(0xD0, 0x00, hex("A0000000039294")));
  script_->answer(0xD0, 0x07, SimCorvaneReader::revoReply(0xD0, 0x00, hex("A00000000405")));
  std::vector<Bytes> keys;
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveCAPKList(&keys); }), 0u);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], hex("A00000000392"));
  EXPECT_EQ(keys[1], hex("A00000000394"));
  EXPECT_EQ(keys[2], hex("A00000000405"));
  EXPECT_EQ(sent(0xD0, 0x07)[1], hex("A000000004"));
  // A RID list that is not whole RIDs gives no list.
  keys.clear();
  // Four bytes cannot hold a five-byte RID. The call still succeeds, so a caller sees an empty
  // list rather than an error.
  script_->answer(0xD0, 0x06, SimCorvaneReader::revoReply(0xD0, 0x00, hex("A0000000")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.ctls_retrieveCAPKList(&keys); }), 0u);
  EXPECT_TRUE(keys.empty());
}

TEST_F(CtlsConfigTest, BluetoothParameters) {
  bypass(16);
  // Each of these digits takes two bytes in UTF-8, twelve in all, and none of those bytes is an
  // ASCII digit.
  const std::string arabicDigits = "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6";  // six Arabic-Indic digits
  struct Case {
    std::optional<std::string> name, oldPW, newPW;
    uint32_t result;
  };
  // Each row breaks one rule and is otherwise valid: a name above 25 characters, a letter in a
  // password, a password of five digits, digits outside ASCII, an empty name, and one value
  // missing while the others are given.
  const Case refused[] = {
      {std::string(26, 'N'), "123456", "654321", duv::kRcInvalidParameter},
      {"READER", "12345A", "654321", duv::kRcInvalidParameter},
      {"READER", "123456", "65432", duv::kRcInvalidParameter},
      {"READER", arabicDigits, "654321", duv::kRcInvalidParameter},
      {"", "123456", "654321", duv::kRcInvalidParameter},
      {"READER", std::nullopt, "654321", duv::kRcInvalidParameter},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call([&](DUV_Device& d) { return d.config_setBluetoothParameters(c.name, c.oldPW, c.newPW); }), c.result);
  }
  EXPECT_TRUE(reader_->requests().empty());
  EXPECT_EQ(call([](DUV_Device& d) { return d.config_setBluetoothParameters(std::string(25, 'N'), "123456", "654321"); }), 0u);
  // A name of the greatest length is followed by one zero byte and then both passwords without a
  // separator: 25 + 1 + 12 = 38 bytes.
  EXPECT_EQ(lastSent(0x77, 0x81), text(std::string(25, 'N')) + Bytes{0x00} + text("123456654321"));
  // Leaving out all three values is accepted and sends the command with no data, unlike leaving
  // out just one.
  EXPECT_EQ(call([](DUV_Device& d) { return d.config_setBluetoothParameters(std::nullopt, std::nullopt, std::nullopt); }), 0u);
  EXPECT_TRUE(lastSent(0x77, 0x81).empty());
  EXPECT_FALSE(DUV_Device::IsDigitsOnly(""));
  EXPECT_TRUE(DUV_Device::IsDigitsOnly("0123456789"));
  DUV_Device::setDeviceType(8);
  EXPECT_EQ(call([](DUV_Device& d) { return d.config_setBluetoothParameters("READER", "123456", "654321"); }),
            duv::kRcNotAvailable);
}

}  // namespace
}  // namespace duv_test
