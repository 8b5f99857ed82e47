// The DadiDar0 replies to device and maintenance commands: device information, ICC and APDU, terminal settings,
// keys, update blocks, CA public key parts and the printer, with the payloads too short for what they say.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_DeviceReplies.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

namespace replies = halvek_sim::dadidar0_replies;
using drennik::ZazEvezov3_PPOldProtocl_DeviceReplies;

Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }
// The suffix is passed through as the controller writes it. It is often the reply ID in hex, but
// the tests below also expect "4", "7" and "09-1", so it can't be derived from the frame.
std::string lengthError(const std::string& which) {
  return "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch " + which;
}

// Flattens a dictionary value to text so that one table can hold strings and booleans. A missing
// key gives "<absent>", which keeps it apart from a key that is present but empty. A value that
// reads both as a boolean and as a string is shown as the string.
std::string textOf(const Dictionary& d, const char* key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return "<absent>";
  if (const auto b = v->asBool(); b && !v->asString()) return *b ? "YES" : "NO";
  return v->asString().value_or("?");
}

// Twelve bytes are the shortest payload that decodes: the optional keys are then present but
// empty, and 11 bytes give no dictionary at all.
TEST(DadiDar0DeviceInfo, TwelveBytesGiveTheFixedKeysOnly) {
  replies::DeviceInfo spec;
  spec.usb = true;
  const auto info = ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(replies::deviceInfo(spec));
  ASSERT_TRUE(info);
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"hardwareVersion", "1.0"},   {"bootloaderVersion", "2.1"}, {"mainProcessorVersion", "3.58"},
      {"firmwareVersion", "3.58"},  {"isUsbConnected", "YES"},    {"isCharging", "NO"},
      {"batteryLevel", "3.785"},    {"batteryPercentage", "60"},  {"productID", ""},
      {"coprocessorVersion", ""},   {"pinKsn", ""},               {"emvKsn", ""},
      {"trackKsn", ""},             {"vendorID", ""},             {"isSupportedTrack3", "YES"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(textOf(*info, key), value) << key;
  EXPECT_FALSE(ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(Bytes(11, 0x00)));
}

TEST(DadiDar0DeviceInfo, TrackCodes) {
  // One code stands for a set of tracks, listed here in the order 1, 2, 3. For 0x42 the three keys
  // are left out instead of being set to NO, so a caller must allow for their absence.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0x0C, "YES YES NO"}, {0x7B, "YES YES YES"}, {0x17, "NO YES YES"}, {0x42, "<absent> <absent> <absent>"}};
  for (const auto& [code, tracks] : cases) {
    replies::DeviceInfo spec;
    spec.trackCode = code;
    const auto info = ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(replies::deviceInfo(spec));
    ASSERT_TRUE(info);
    EXPECT_EQ(textOf(*info, "isSupportedTrack1") + " " + textOf(*info, "isSupportedTrack2") + " " +
                  textOf(*info, "isSupportedTrack3"),
              tracks)
        << int(code);
  }
}

TEST(DadiDar0DeviceInfo, OptionalFields) {
  replies::DeviceInfo spec;
  spec.charging = true;
  spec.productID = hex("0110");
  spec.coprocessor = hex("010203");
  // Each entry goes behind its own length byte. The first three are read as pinKsn, emvKsn and
  // trackKsn; the last is a TLV, tag DF25 with length 02 and value 1234, which supplies vendorID.
  spec.lengthPrefixed = {hex("11223344"), hex("55"), {}, hex("99"), hex("DF25021234")};
  auto info = ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(replies::deviceInfo(spec));
  ASSERT_TRUE(info);
  // The coprocessor version is also appended to the firmware version, 3.58 becoming 3.58.010203,
  // and the battery percentage is blank while the reader is charging.
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"productID", "0110"}, {"coprocessorVersion", "010203"}, {"firmwareVersion", "3.58.010203"},
      {"pinKsn", "11223344"}, {"emvKsn", "55"}, {"batteryPercentage", ""}};
  for (const auto& [key, value] : expected) EXPECT_EQ(textOf(*info, key), value) << key;
  // An empty field does not move the reading position: the next one reads the same length byte.
  EXPECT_EQ(textOf(*info, "trackKsn"), "");

  // With no empty entry among them, each field is read at its own place, so the third one now
  // reaches trackKsn and the TLV at the end is found.
  spec.lengthPrefixed = {hex("AA"), hex("BB"), hex("CC"), hex("DD"), hex("DF25021234")};
  info = ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(replies::deviceInfo(spec));
  EXPECT_EQ(textOf(*info, "trackKsn"), "CC");
  EXPECT_EQ(textOf(*info, "vendorID"), "1234");  // from the TLV, over the empty default

  // A length byte that promises more than there is leaves the field empty.
  Bytes cut = replies::deviceInfo(spec);
  // Twelve fixed bytes, two of product ID and three of coprocessor version put the first length
  // byte at index 17. Cutting to 19 bytes leaves one byte behind it, while the length set next
  // asks for five.
  cut.resize(19);
  cut[17] = 0x05;
  info = ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(cut);
  EXPECT_EQ(textOf(*info, "pinKsn"), "");
}

TEST(DadiDar0DeviceInfo, BatteryPercentages) {
  using C = ZazEvezov3_PPOldProtocl_MainController;
  // The voltage goes in as text and the percentage comes out as text. The result moves in steps,
  // 3.5615 and 3.58 both giving 5, and stays at 0 for the low voltages and at 100 for the high
  // ones.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3.402", "0"}, {"3.5", "0"}, {"3.5615", "5"}, {"3.58", "5"}, {"4.05", "100"}, {"5.0", "100"}};
  for (const auto& [volts, percent] : cases) EXPECT_EQ(C::batteryVoltageToPercentage(volts), percent) << volts;
}

TEST(DadiDar0DeviceInfo, DeliveredHalfASecondLater) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x08, Answer{0x00, {Frame{0x09, replies::deviceInfo({})}}});
  ctl().getDeviceInfo();
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  ASSERT_EQ(world.recorder.deviceInfos().size(), 1U);
  EXPECT_EQ(textOf(world.recorder.deviceInfos()[0], "batteryLevel"), "3.785");
  EXPECT_EQ(ctl().lastReportedState(), 1);

  // Asked again, the reader answers with 11 bytes only.
  world.recorder.clear();
  // This replaces the first answer. Eleven bytes is one short of the minimum, so the request must
  // end in the length error alone, with no device information beside it.
  world.responder->setAnswer(0x08, Answer{0x00, {Frame{0x09, Bytes(11, 0x01)}}});
  ctl().getDeviceInfo();
  ASSERT_TRUE(world.waitFor(lengthError("09-1")));
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{lengthError("09-1")});
}

TEST(DadiDar0DeviceReplies, IccAndApdu) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const std::string ksn = "FFFF9876543210E00001";
  // Ten bytes of KSN, a two-byte length of 3 and then the three bytes 3B0102, which are reported
  // together with that length.
  world.send({Frame{0x27, replies::withCheckByte(hex(ksn + "0003" + "3B0102"))}});
  // Only one byte follows the KSN here, so the two-byte length is incomplete.
  world.send({Frame{0x27, replies::withCheckByte(hex(ksn + "00"))}});  // 11 bytes
  // A zero status means success and is reported as 1; status 1 is reported as 0. The empty payload
  // further down has no status to read and gives a length error.
  world.send({Frame{0x29, {0x00}}});
  world.send({Frame{0x29, {0x01}}});
  world.send({Frame{0x29, {}}});
  EXPECT_EQ(world.recorder.lines(),
            (std::vector<std::string>{"powerOn 1 " + ksn + " 3B0102 3", lengthError("4"), "powerOff 1", "powerOff 0",
                                      lengthError("29")}));

  struct Case {
    bool pkcs7Sent;
    Bytes data;
    std::string line;
  };
  // The reply opens with a two-byte length word. Either the 0x8000 bit in that word or the
  // record's own flag selects the PKCS7 callback, whose line carries no length. A reply that ends
  // after the length word is refused.
  const std::vector<Case> cases = {
      {false, replies::apduReply(0x0002, hex("9000")), "apdu 1 9000 2"},
      {false, replies::apduReply(0x8005, hex("9000")), "apduPkcs7 1 9000"},  // flagged by the reader
      {true, replies::apduReply(0x0002, hex("9000")), "apduPkcs7 1 9000"},
      {false, hex("0002"), lengthError("79")},
      {false, hex("00029000FF"), lengthError("7")},
  };
  for (const auto& c : cases) {
    world.recorder.clear();
    // Set for every case, also when false, so that the PKCS7 flag of one case can't decide how the
    // next reply is reported.
    ctl().withRecord([&](auto& r) { r.isSendApduWithPkcs7 = c.pkcs7Sent; });
    // Blocks of three bytes split the longer replies, so these cases also pass through the joining
    // of parts before the length word is read.
    world.send(DadiDar0LegacyResponder::blocks(0x79, c.data, 3));
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.line}) << platform::toHex(c.data);
  }
  world.recorder.clear();
  // With no block header at all, the reply counts as a failed exchange with empty data and length
  // 0, not as a length error. The last case left the PKCS7 flag false, hence the plain form of the
  // line.
  world.send({Frame{0x79, {}}});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"apdu 0  0"});
}

TEST(DadiDar0DeviceReplies, TerminalSettings) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // Byte 0 is the status, and a successful read carries the setting after it. The two replies
  // number their failures differently: 0x03 gives 221 for a read but 218 for an update, and 0x04
  // the other way round. Don't merge the two mappings.
  const std::vector<std::pair<Frame, std::string>> cases = {
      {Frame{0x49, hex("009F1A020840")}, "readSetting 217 9F1A020840"},
      {Frame{0x49, {0x01}}, "readSetting 219 "},
      {Frame{0x49, {0x03}}, "readSetting 221 "},
      {Frame{0x49, {0x04}}, "readSetting 218 "},
      {Frame{0x49, {0xFF}}, "readSetting 218 "},
      {Frame{0x47, {0x02}}, "updateSetting 220"},
      {Frame{0x47, {0x03}}, "updateSetting 218"},
      {Frame{0x47, {0x04}}, "updateSetting 221"},
      {Frame{0x47, {0x80}}, "updateSetting 218"},
      {Frame{0x49, {}}, lengthError("49")},
      {Frame{0x47, {}}, lengthError("47")},
  };
  for (const auto& [frame, line] : cases) {
    world.recorder.clear();
    world.send({frame});
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

TEST(DadiDar0DeviceReplies, KeyExchangeAndSessionKeyResults) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // DE01 carries the status, and a reply without it counts as success. Any status tried here other
  // than 00 gives a failure with empty data; the text in DF827F, 4E4F being ASCII "NO", becomes
  // the error message.
  const std::vector<std::pair<Frame, std::string>> cases = {
      {Frame{0xA1, hex("DF827E021234")}, "keyExchange 1 data=1234"},
      {Frame{0xA1, hex("DE0100DF827E021234")}, "keyExchange 1 data=1234"},
      {Frame{0xA1, hex("DE0101DF827F024E4F")}, "keyExchange 0 data= errorMessage=NO"},
      {Frame{0xA3, hex("DE0102")}, "sessionKey 0 data="},
  };
  for (const auto& [frame, line] : cases) {
    world.recorder.clear();
    world.send({frame});
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

// 0x91 answers whichever 0x90 command is in flight; under a session token its payload is read deciphered.
TEST(DadiDar0DeviceReplies, AnswersToThe0x90Commands) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x90, Answer{0x00, {Frame{0x91, {0x00, 0x01}}}});
  ctl().dadiDar0Ota("0A0B");
  ASSERT_TRUE(world.waitFor("ota 0001"));
  world.recorder.clear();
  // The responder still sends the same 0x91 payload, but with a key injection in flight it must
  // not be reported as an update answer. The exchange ends without any line.
  ctl().keyInjection("0102");
  world.runFor(1s);
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_EQ(ctl().lastReportedState(), 1);

  const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The controller and the simulated reader must hold the same token, or the payload would not
  // decipher to the bytes listed below.
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
  world.responder->setSessionToken(token);
  // The first two answers differ only in their last byte, and the non-zero one is a failure. An
  // answer too short to hold the result is reported as a failed injection too, not as a length
  // error.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {hex("A80000000000"), "sessionKey 1"},
      {hex("A80000000001"), "sessionKey 0 errorMessage=Failed"},
      {hex("A8"), "sessionKey 0 errorMessage=Failed"},  // eight bytes on the wire, one once deciphered
  };
  for (const auto& [answer, line] : cases) {
    world.recorder.clear();
    world.responder->setAnswer(0x90, Answer{0x00, {Frame{0x91, answer}}});
    ctl().injectSessionKey({{"encSK", "00112233"}, {"kcv", "AABBCC"}, {"index", 1}});
    ASSERT_TRUE(world.waitFor(line)) << testing::PrintToString(world.recorder.lines());
  }
}

TEST(DadiDar0DeviceReplies, EncryptedDataShortPart) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // Only one byte stands before the check byte, too few for the part count and part number that
  // head each part.
  world.send({Frame{0x43, replies::withCheckByte({0x01})}});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{lengthError("43")});
}

TEST(DadiDar0DeviceReplies, CapkPartsAndReports) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // FF8241 holds 0C, that is 12, bytes: three empty FF8242 entries of four bytes each, hence
  // "capkList 3". The 16 bytes in blocks of six make parts of 6, 6 and 4.
  const Bytes list = hex("FF82410CFF824200FF824200FF824200");
  const auto parts = DadiDar0LegacyResponder::blocks(0x6F, list, 6);
  ASSERT_EQ(parts.size(), 3U);
  world.send(parts);
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"capkList 3"});

  world.recorder.clear();
  // Part 3 straight after part 1 breaks the sequence. The collected data is dropped with an error,
  // and no partial list is reported.
  world.send({parts[0], parts[2]});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{lengthError("6F")});
  EXPECT_EQ(ctl().lastReportedState(), 1);

  world.recorder.clear();
  world.send(DadiDar0LegacyResponder::blocks(0x6D, hex("9F0102"), 2));
  world.send({Frame{0x67, hex("0102")}});
  // As with the power-off reply, status 0 is the success and is reported as 1.
  world.send({Frame{0x69, {0x00}}});
  world.send({Frame{0x69, {0x01}}});
  EXPECT_EQ(world.recorder.lines(),
            (std::vector<std::string>{"emvReport 9F0102", "capkLocation ", "updateCapk 1", "updateCapk 0"}));

  // Under a session token each part's header is read from the deciphered payload.
  const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
  world.responder->setSessionToken(token);
  world.recorder.clear();
  world.send(parts);
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"capkList 3"});
  // Both sides drop the token before the next step, so that the lone part below is again sent and
  // read in plain form.
  world.responder->setSessionToken({});
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");

  // A part whose reply never completes ends in a time-out after 5 s.
  world.recorder.clear();
  world.send({parts[0]});
  // Four seconds stay inside the limit, so nothing may be reported yet and the timer must still be
  // running.
  world.runFor(4s);
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_TRUE(ctl().isTimerArmed());
}

TEST(DadiDar0DeviceReplies, PrinterAnswers) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // In 0x59 the second byte tells a first request from a reprint. In 0x5F the bytes are block
  // count, block number and status. Unlisted values of either are reported as unknown, and a
  // missing last byte is a length error.
  const std::vector<std::pair<Frame, std::vector<std::string>>> cases = {
      {Frame{0x59, {0x02, 0x00}}, {"printData 2"}},
      {Frame{0x59, {0x02, 0x01}}, {"printData 2 reprint"}},
      {Frame{0x59, {0x02, 0x07}}, {"error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 59-07"}},
      {Frame{0x59, {0x02}}, {lengthError("59")}},
      {Frame{0x5F, {0x01, 0x01, 0x02}}, {"printResult 214"}},
      {Frame{0x5F, {0x01, 0x01, 0x03}}, {"error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 51-03"}},
      {Frame{0x5F, {0x01, 0x01}}, {lengthError("5F")}},
      {Frame{0x5B, {}}, {"printEnd"}},
  };
  for (const auto& [frame, lines] : cases) {
    world.recorder.clear();
    world.send({frame});
    EXPECT_EQ(world.recorder.lines(), lines) << platform::toHex(frame.payload);
  }
  // Status 1 on the last block: the reprint result, then the block's own result.
  world.responder->setAnswer(0x5E, Answer{0x00, {}});
  ctl().PP0_sendPrintData(Bytes(10, 0x41));
  world.runFor(500ms);
  world.recorder.clear();
  world.send({Frame{0x5F, {0x01, 0x01, 0x01}}});
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"printResult 213", "printResult 213"}));
  EXPECT_EQ(ctl().withRecord([](auto& r) { return r.currSendPrinterSplittedDataIndex; }), 1);
}

TEST(DadiDar0DeviceReplies, PowerDownOnlyEndsTheExchange) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // Connecting may already have caused acknowledgements, so the count is taken first and compared
  // afterwards: the power-down frame must not add one.
  const auto acks = world.responder->hostAcks().size();
  world.send({Frame{0x4E, {}}});
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_EQ(ctl().lastReportedState(), 1);
  EXPECT_EQ(world.responder->hostAcks().size(), acks);
}

}  // namespace
}  // namespace dadidar0_test
