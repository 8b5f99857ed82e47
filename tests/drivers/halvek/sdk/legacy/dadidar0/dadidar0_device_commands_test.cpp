// The DadiDar0 device, key, CA public key, report, printing and keypad-amount commands as the simulated reader
// receives them: payloads, limits, refusals and the waits they go out with.
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

// Calling value() insists on a result, so a mistyped literal does not quietly become an empty
// payload.
Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

// No status at all, so the reader does not even acknowledge and the command stays in flight.
// Answer{0x00, {}} is different: it acknowledges but sends no reply frame.
const Answer kSilent{std::nullopt, {}};

// Payloads of the commands with this ID, in order.
std::vector<Bytes> payloads(DadiDar0World& world, uint8_t id) {
  // Resent commands are included, so the size of the result also shows whether something was
  // repeated.
  std::vector<Bytes> out;
  for (const auto& c : world.responder->commands()) {
    if (c.commandId == id) out.push_back(c.payload);
  }
  return out;
}

// Puts the leading 0x10 that many of these requests carry in front of the given bytes.
Bytes withRequestByte(const Bytes& rest) {
  Bytes out{0x10};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(DadiDar0DeviceCommands, SessionKeyBlocks) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const std::string encSK(32, 'A');
  // The key is 32 hex digits, so 16 bytes, and the check value three. With the one index byte that
  // makes 20, the 0x14 in the expected payload, and the index 3 follows it as 03.
  ctl().injectSessionKey({{"encSK", encSK}, {"kcv", "123456"}, {"index", 3}});
  world.runFor(500ms);
  // L = 16 + 3 + 1 bytes.
  EXPECT_EQ(payloads(world, 0x90), std::vector<Bytes>{hex("10A800010114" "03" + encSK + "123456")});
  // Input under "data" takes another route: it goes out as 0xA2, wrapped in tag DF827D with length
  // 02 for its two bytes.
  ctl().injectSessionKey({{"data", "0102"}});
  world.runFor(500ms);
  EXPECT_EQ(payloads(world, 0xA2), std::vector<Bytes>{hex("10DF827D020102")});
  EXPECT_TRUE(world.recorder.lines().empty());
  ctl().injectSessionKey({{"encSK", "XYZ1"}, {"kcv", "00"}});
  world.runFor(500ms);
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."});
  // Nothing was cleared since the first key, so a count of one shows that the refused key was not
  // sent.
  EXPECT_EQ(payloads(world, 0x90).size(), 1U);
}

// An update takes 240 hex digits, which is 120 bytes; 242 digits are one byte too many. Empty text
// is a range error, 53, while an odd number of digits is a format error, 54. Reading shares the
// empty and odd checks.
TEST(DadiDar0DeviceCommands, TerminalSettingLimits) {
  struct Case {
    bool update;
    std::string text;
    std::optional<Bytes> sent;  // nullopt: refused with `error`
    std::string error;
  };
  const std::string max(240, 'A');
  const std::vector<Case> cases = {
      {true, max, withRequestByte(hex(max)), ""},
      {true, std::string(242, 'A'), std::nullopt,
       "error 53 ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes."},
      {true, "", std::nullopt, "error 53 ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty."},
      {true, "9F1A0", std::nullopt, "error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."},
      {false, "9F1A", hex("109F1A"), ""},
      {false, "", std::nullopt, "error 53 ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty."},
      {false, "9F1", std::nullopt, "error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."},
  };
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // The cases share one world, so commands and lines of the previous case have to go before the
    // next.
    world.responder->clear();
    world.recorder.clear();
    if (c.update) {
      ctl().updateTerminalSetting(c.text);
    } else {
      ctl().readTerminalSetting(c.text);
    }
    world.runFor(500ms);
    const auto sent = payloads(world, c.update ? 0x46 : 0x48);
    if (c.sent) {
      EXPECT_EQ(sent, std::vector<Bytes>{*c.sent});
      EXPECT_TRUE(world.recorder.lines().empty());
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.error});
    }
  }
}

// Data to encrypt goes out in blocks of 240 bytes, each after the reader's answer to the one before.
TEST(DadiDar0DeviceCommands, EncryptDataInBlocks) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // 480 digits fill one block of 240 bytes and "22" starts a second. The blocks are headed 02 01
  // and 02 02: how many there are, then which one this is.
  const std::string data = std::string(480, '1') + "22";
  const std::string ksn = "FFFF0102030405060708";
  // Only the first reply carries the key serial number. The second brings data alone, and the
  // controller joins the two data parts to AAAABBBB before it reports once.
  world.responder->queueAnswer(0x42, Answer{0x00, {Frame{0x43, halvek_sim::dadidar0_replies::withCheckByte(hex("0201" + ksn + "AAAA"))}}});
  world.responder->queueAnswer(0x42, Answer{0x00, {Frame{0x43, halvek_sim::dadidar0_replies::withCheckByte(hex("0202BBBB"))}}});
  ctl().encryptData(data);
  ASSERT_TRUE(world.waitFor("encrypted AAAABBBB " + ksn)) << testing::PrintToString(world.recorder.lines()) << payloads(world, 0x42).size();
  EXPECT_EQ(payloads(world, 0x42), (std::vector<Bytes>{withRequestByte(hex("0201" + std::string(480, '1'))),
                                                      withRequestByte(hex("020222"))}));

  // 255 full blocks are the most.
  world.responder->clear();
  world.responder->setAnswer(0x42, kSilent);
  // 122400 digits are 61200 bytes, or 255 blocks of 240, the largest number the single count byte
  // can hold. The silent reader keeps the controller at the first block.
  ctl().encryptData(std::string(122400, 'A'));
  world.runFor(500ms);
  ASSERT_EQ(payloads(world, 0x42).size(), 1U);
  // One request byte, the block count, the block number and 240 bytes of data make 243.
  EXPECT_EQ(payloads(world, 0x42)[0].size(), 243U);
  EXPECT_EQ(payloads(world, 0x42)[0][1], 0xFF);
  world.responder->clear();
  world.recorder.clear();
  // One digit more is refused. The text is odd in length as well, so the message shows that the
  // size is checked before the hex format.
  ctl().encryptData(std::string(122401, 'A'));
  world.runFor(3s);
  EXPECT_TRUE(payloads(world, 0x42).empty());
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 54 ErrorType_InvalidInput_InvalidDataFormat: Data is too long."});
  EXPECT_EQ(ctl().lastReportedState(), 1);
}

// A key update goes out block by block as the reader acknowledges each.
TEST(DadiDar0DeviceCommands, CapkUpdateInBlocks) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // The bare acknowledgement of the first block is what releases the second. The 0x69 frame with
  // 0x00 after that one ends the update as a success.
  world.responder->queueAnswer(0x68, Answer{0x00, {}});
  world.responder->queueAnswer(0x68, Answer{0x00, {Frame{0x69, {0x00}}}});
  ctl().updateCAPK(Bytes(241, 0x5A));
  ASSERT_TRUE(world.waitFor("updateCapk 1"));
  const auto sent = payloads(world, 0x68);
  // 241 bytes make a full block and one with a single byte, which goes out as 10 02 02 5A.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 3), hex("100201"));
  EXPECT_EQ(sent[1], hex("1002025A"));
}

TEST(DadiDar0DeviceCommands, ApduPayloads) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x78, kSilent);
  // The length goes first as two bytes, high byte first, so 0x0102 is sent as 01 02. It is the
  // caller's number and is not worked out from the four bytes of the APDU. The padded variant
  // below sends 00 00 in its place.
  ctl().sendApdu("00A40400", 0x0102);
  world.runFor(500ms);
  ctl().sendApduWithPkcs7Padding("00B0");
  world.runFor(500ms);
  EXPECT_EQ(payloads(world, 0x78), (std::vector<Bytes>{hex("010200A40400"), hex("000000B0")}));
  // The record keeps the fact that padding was asked for after the command has gone out.
  EXPECT_TRUE(ctl().withRecord([](auto& r) { return r.isSendApduWithPkcs7; }));

  // Refused before the gate: the command in flight keeps its timer.
  ASSERT_TRUE(ctl().isTimerArmed());
  // 65536 is one more than two bytes can hold, and "00A" has an odd number of digits.
  for (const auto& [apdu, length] : std::vector<std::pair<std::string, int64_t>>{{"00A4", 65536}, {"00A", 2}}) {
    ctl().sendApdu(apdu, length);
  }
  EXPECT_TRUE(ctl().isTimerArmed());
  world.runFor(100ms);
  const std::string refused =
      "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.";
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(payloads(world, 0x78).size(), 2U);
}

// The reader's own format check goes out under 0x08 with the wait of an ordinary command: 1 s and 7 resends (the
// device-information request, on the same byte, allows 8).
TEST(DadiDar0DeviceCommands, TestCommandFormatWaitsLikeAnyCommand) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x08, kSilent);
  ctl().testCommandFormat();
  // The error comes only when the first attempt and seven resends, a second apart, have gone
  // unanswered, so the limit has to be well above eight seconds.
  ASSERT_TRUE(world.waitFor("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse", 20s));
  const auto sent = payloads(world, 0x08);
  // One first attempt and seven resends.
  EXPECT_EQ(sent.size(), 8U);
  EXPECT_EQ(sent.front(), hex("AABBCC"));
}

TEST(DadiDar0DeviceCommands, ForcedDisconnectGoesOutWhileACommandIsInFlight) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x6E, Answer{0x00, {}});  // acknowledged; the list never comes
  world.responder->setAnswer(0x60, kSilent);
  ctl().getCAPKList();
  world.runFor(500ms);
  // Makes sure that the list request is still open; otherwise the forced disconnect would not be
  // tested against a busy controller.
  ASSERT_EQ(ctl().withRecord([](auto& r) { return r.currCmdName; }), "kCmdSet_CAPK_getCAPKList_0x6E");
  ctl().forceDisconnectBTv2_OldCmdFormat();
  world.runFor(200ms);
  EXPECT_EQ(payloads(world, 0x60), std::vector<Bytes>{{0x10}});
  // The disconnect is sent once and not watched. Although the reader stays silent there is no
  // timer, and 15 seconds later there is still no resend.
  EXPECT_FALSE(ctl().isTimerArmed());
  world.runFor(15s);
  EXPECT_EQ(payloads(world, 0x60).size(), 1U);
}

TEST(DadiDar0DeviceCommands, DeviceAndStoreRequests) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // The reader stays silent, so only the requests count and no reply handling adds lines to the
  // recorder.
  for (uint8_t id : {0x08, 0x26, 0x28, 0x6E, 0x64, 0x66, 0x6A, 0x6C, 0xA0, 0x90, 0x34}) world.responder->setAnswer(id, kSilent);
  // Most requests start with 0x10 and then carry the caller's bytes unchanged. dadiDar0Ota and
  // keyInjection share 0x90, but only the former adds the 0x10. BTv4PowerOff sends no payload.
  const std::vector<std::pair<std::function<void()>, std::pair<uint8_t, Bytes>>> cases = {
      {[] { ctl().getDeviceInfo(); }, {0x08, {0x10}}},
      {[] { ctl().powerOnIcc(); }, {0x26, {0x10}}},
      {[] { ctl().powerOffIcc(); }, {0x28, {0x10}}},
      {[] { ctl().getCAPKList(); }, {0x6E, {0x10}}},
      {[] { ctl().getCAPKDetail({0x9F, 0x22}); }, {0x64, {0x10, 0x9F, 0x22}}},
      {[] { ctl().findCAPKLocation({0x01}); }, {0x66, {0x10, 0x01}}},
      {[] { ctl().getEmvReportList(); }, {0x6A, {0x10}}},
      {[] { ctl().getEmvReport({0x02}); }, {0x6C, {0x10, 0x02}}},
      {[] { ctl().keyExchange(Bytes{0xDF, 0x82, 0x7D, 0x00}); }, {0xA0, {0x10, 0xDF, 0x82, 0x7D, 0x00}}},
      {[] { ctl().dadiDar0Ota("0A0B"); }, {0x90, {0x10, 0x0A, 0x0B}}},
      {[] { ctl().keyInjection("0C0D"); }, {0x90, {0x0C, 0x0D}}},
      {[] { ctl().BTv4PowerOff(); }, {0x34, {}}},
  };
  for (const auto& [call, expected] : cases) {
    world.responder->clear();
    call();
    world.runFor(300ms);
    EXPECT_EQ(payloads(world, expected.first), std::vector<Bytes>{expected.second}) << int(expected.first);
  }
  // An odd number of digits is refused, and its error is the only line the whole test leaves
  // behind.
  ctl().dadiDar0Ota("0A0");
  world.runFor(100ms);
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 54 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."});
}

TEST(DadiDar0DeviceCommands, ReceiptBlocks) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x5E, kSilent);
  // 240 bytes just fit one block and one more byte needs a second. 61200 is 255 times 240, the
  // most that the one-byte count allows.
  const std::vector<std::pair<std::size_t, int>> cases = {{240, 1}, {241, 2}, {61200, 255}};
  for (const auto& [size, blocks] : cases) {
    world.responder->clear();
    ctl().PP0_sendPrintData(Bytes(size, 0x41));
    world.runFor(300ms);
    const auto sent = payloads(world, 0x5E);
    ASSERT_EQ(sent.size(), 1U) << size;
    EXPECT_EQ(sent[0][1], blocks);
    EXPECT_EQ(sent[0][2], 1);
    // Three header bytes and at most 240 of data, so both 241 and 61200 bytes give a first block
    // of 243.
    EXPECT_EQ(sent[0].size(), 3 + std::min<std::size_t>(size, 240));
  }
  // One byte over the maximum, no bytes at all, and a text value. The text looks like hex but is
  // not converted; only binary data is taken.
  const std::vector<std::pair<platform::Value, std::string>> refused = {
      {platform::Value(Bytes(61201, 0x41)), "Data is too long."},
      {platform::Value(Bytes{}), "Receipt data length is zero."},
      {platform::Value("414243"), "Not array of NSData."},
  };
  for (const auto& [receipt, text] : refused) {
    world.responder->clear();
    world.recorder.clear();
    ctl().PP0_sendPrintData(receipt);
    world.runFor(300ms);
    EXPECT_TRUE(payloads(world, 0x5E).empty());
    EXPECT_EQ(world.recorder.lines(),
              std::vector<std::string>{"error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: " + text});
    EXPECT_EQ(ctl().lastReportedState(), 1);
  }
}

TEST(DadiDar0DeviceCommands, PrintMode) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x52, kSilent);
  ctl().startPrinting(2, 300, 60);
  // The state changes inside the call itself, before any simulated time has passed.
  EXPECT_EQ(ctl().lastReportedState(), 3);
  world.runFor(300ms);
  // After 0x10 and the mode 02, the two numbers follow as two bytes each, high byte first: 300 is
  // 01 2C and 60 is 00 3C.
  EXPECT_EQ(payloads(world, 0x52), std::vector<Bytes>{hex("1002012C003C")});
}

// The amount type is sent from firmware 3.34 on.
TEST(DadiDar0DeviceCommands, KeypadAmountByFirmware) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x5C, kSilent);
  const Dictionary input{{"currencyCode", "840"}, {"amountInputType", 12}, {"currencyExponent", 3}};
  std::vector<Bytes> sent;
  for (const char* version : {"3.33", "3.34", "4.0"}) {
    // Writes the version straight into the controller's record, which saves a device information
    // exchange for each one.
    ctl().withRecord([&](auto& r) { r.unifiedDeviceInfoDict["firmwareVersion"] = version; });
    world.responder->clear();
    ctl().enableInputAmount(input);
    world.runFor(300ms);
    ASSERT_EQ(payloads(world, 0x5C).size(), 1U);
    sent.push_back(payloads(world, 0x5C)[0]);
  }
  // The 00 after the request byte turns the input on. Turning it off uses the same command byte
  // with 01 instead, as the end of this test shows.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), hex("1000"));
  // The newer payload is the old one with a single byte at its end, 0x03 for input type 12. Both
  // 3.34 and 4.0 must give it.
  Bytes withType = sent[0];
  withType.push_back(0x03);
  EXPECT_EQ(sent[1], withType);
  EXPECT_EQ(sent[2], withType);
  // The exponent comes from the currency code, whatever the caller gives.
  Bytes withoutExponent = sent[0];
  world.responder->clear();
  // Back to the version without the type byte, so that the payload can be compared with the first
  // one sent.
  ctl().withRecord([&](auto& r) { r.unifiedDeviceInfoDict["firmwareVersion"] = "3.33"; });
  ctl().enableInputAmount({{"currencyCode", "840"}, {"amountInputType", 12}});
  world.runFor(300ms);
  EXPECT_EQ(payloads(world, 0x5C), std::vector<Bytes>{withoutExponent});

  world.responder->clear();
  ctl().disableInputAmount();
  world.runFor(300ms);
  EXPECT_EQ(payloads(world, 0x5C), std::vector<Bytes>{hex("1001")});
}

TEST(DadiDar0DeviceCommands, Helpers) {
  using C = ZazEvezov3_PPOldProtocl_MainController;
  // Keeps the low four bytes, high byte first: 0x1122334455 loses its leading 11.
  EXPECT_EQ(C::longIntToNSData(0x1122334455LL), hex("22334455"));
  Bytes data{0x10};
  // Appends the tag, a two-byte length and the value: DF01, 0002, AABB. The odd value in the next
  // call is refused and must leave the buffer as it was, as the comparison after it shows.
  EXPECT_TRUE(C::appendTagDataToCmdDataWithTagId(0xDF01, data, "AABB"));
  EXPECT_FALSE(C::appendTagDataToCmdDataWithTagId(0xDF01, data, "AAB"));
  EXPECT_EQ(data, hex("10DF010002AABB"));
  EXPECT_EQ(C::countOccurencesOfString("ababab", "ab"), 3);
  // An empty search text counts as zero matches.
  EXPECT_EQ(C::countOccurencesOfString("ababab", ""), 0);
}

}  // namespace
}  // namespace dadidar0_test

namespace dadidar0_test {
namespace {

// The current controller reaches these commands through the legacy port, which holds this controller for the
// third generation.
TEST(DadiDar0DeviceCommands, ReachedThroughTheLegacyPort) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  auto port = drennik::ZazEvezov3_LegacyControllerPort::shared().controllerFor(3);
  // Both pointers are compared as the common base type, which shows that the port holds this very
  // instance and not a second one.
  ASSERT_EQ(port.get(), static_cast<drennik::ZazEvezov3_LegacyController*>(&ctl()));
  for (uint8_t id : {0x08, 0x5E, 0x90, 0x6A}) world.responder->setAnswer(id, kSilent);
  port->testCommandFormat();
  world.runFor(300ms);
  port->PP0_sendPrintData(Bytes{0x41});
  world.runFor(300ms);
  port->dadiDar0Ota("0A");
  world.runFor(300ms);
  port->getEmvReportList();
  world.runFor(300ms);
  // Takes the commands of all bytes in order of arrival, so the comparison also shows that nothing
  // else was sent in between.
  std::vector<std::pair<int, Bytes>> sent;
  for (const auto& c : world.responder->commands()) sent.emplace_back(c.commandId, c.payload);
  EXPECT_EQ(sent, (std::vector<std::pair<int, Bytes>>{
                      {0x08, hex("AABBCC")}, {0x5E, hex("10010141")}, {0x90, hex("100A")}, {0x6A, hex("10")}}));
}

}  // namespace
}  // namespace dadidar0_test
