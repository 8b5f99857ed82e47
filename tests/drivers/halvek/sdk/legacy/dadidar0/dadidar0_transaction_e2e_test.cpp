// A card transaction with a DadiDar reader on the old firmware after the switch: check card, start EMV, amount,
// application list, PIN, online request, result, typed amount, phone number, enciphered frames; over Bluetooth LE
// against the legacy responder, on virtual time.
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

// The left operand is taken by value, so a chain of additions grows its own copy and constants
// such as kTenDollarsBase stay unchanged when a test appends to them.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes hex(const std::string& h) { return platform::fromHex(h).value(); }
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A check-card reply of one block: [1, 1, data...].
Frame checkCardReply(const Bytes& data) { return Frame{0x7B, Bytes{0x01, 0x01} + data}; }

// A swiped card's encrypted track packet (format 60) with the service code 0201 and a cardholder name.
Bytes swipePacket() {
  // The card number's visible digits are 411111 and 1111, which the swipe test expects back as
  // 411111XXXXXX1111; the service code 0201 comes back as 201, without its leading zero. The 26
  // bytes of 'A' stand where the name goes. The fields add up to 182 bytes before padding.
  Bytes plain = hex("4010") + hex("10411111") + hex("1111") + hex("2512") + Bytes(26, 'A') + hex("0201") +
                hex("14FFFF9876543210E00001") + Bytes{0x20} + Bytes(80, 0x11) + Bytes{0x00} + Bytes(48, 0x22) +
                Bytes{0x02} + hex("ABCD");
  while ((plain.size() + 1) % 8 != 0) plain.push_back(0);
  // The padding leaves room for this byte, so the CRC-8 completes a multiple of eight: 182 bytes
  // get one zero, then the CRC makes 184. It covers the padding too, so it has to be computed
  // after the loop.
  plain.push_back(drennik::CH3_crc8(plain));
  const Bytes sealed = drennik::CH3_TrackDataDecoder::getTempData3(plain);
  // The sealed length goes into the header high byte first and counts neither the seven header
  // bytes nor the outer check byte.
  Bytes p = Bytes{0x60, 0x00, 0x00, static_cast<uint8_t>(sealed.size() >> 8), static_cast<uint8_t>(sealed.size()), 0xFF,
                  0x08} + sealed;
  // This second CRC-8 covers the header and the sealed bytes as sent, whereas the first one is
  // sealed inside with the plain fields.
  p.push_back(drennik::CH3_crc8(p));
  return p;
}

// Walks through the one-byte statuses a check-card reply can end with. Each must give exactly one
// callback line, whether it is a card result, a cancellation or an error, and must leave no timer
// or resend behind.
TEST(DadiDar0CheckCard, ResultsByStatus) {
  // The two error texts end in the status as two hex digits: 11 gives WP-01-0B and 9 gives
  // WP-01-09. Status 4 is left out because it carries card data; the swipe test below covers it.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0, "checkCard 39"}, {1, "checkCard 40"}, {3, "checkCard 42"}, {5, "checkCard 45"}, {6, "checkCard 44"},
      {10, "cancelCheckCard 1"},
      {11, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - Key Error (WP-01-0B)"},
      {9, "error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status (WP-01-09)"},
  };
  for (const auto& [status, line] : cases) {
    SCOPED_TRACE(line);
    // A new world for each case starts with an empty recorder and command list, which the exact
    // comparisons and commands()[0] below rely on.
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.responder->setAnswer(0x7A, Answer{0x00, {checkCardReply({status})}});
    ctl().checkCard();
    ASSERT_TRUE(world.waitFor(line));
    // The state is 1 after every status in the table, the errors and the cancellation included.
    EXPECT_EQ(ctl().lastReportedState(), 1);
    // The card wait that the acknowledgement scheduled does not outlive the result.
    world.runFor(140s);
    // Checked only after the 140 s of virtual time, so a card wait or resend still alive would
    // show here as an extra line or as a second 0x7A in the count below.
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
    EXPECT_EQ(world.responder->countOf(0x7A), 1U);
    // Without options the command is the single byte 0x10; the card-wait test below shows a mode
    // adding a second byte.
    EXPECT_EQ(world.responder->commands()[0].payload, Bytes{0x10});
  }
}

// Sends a whole swipe in numbered parts of 60 data bytes, with the status 4 in front of the
// packet. The parts have to be joined before the track data can be decoded, and the card must then
// arrive in one callback.
TEST(DadiDar0CheckCard, SwipedCardWithoutNameOrLengths) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x7A, Answer{0x00, DadiDar0LegacyResponder::blocks(0x7B, Bytes{0x04} + swipePacket(), 60)});
  ctl().checkCard({{"checkCardMode", 231}});
  ASSERT_TRUE(world.waitFor("checkCard 43 card"));
  const auto cards = world.recorder.cards();
  ASSERT_EQ(cards.size(), 1U);
  const Dictionary& card = cards[0];
  EXPECT_EQ(platform::stringFor(card, "serviceCode"), "201");
  EXPECT_EQ(platform::stringFor(card, "maskedPAN"), "411111XXXXXX1111");
  // Both spellings of each key are checked, since a value under either one would reach the
  // application. The name is absent although the packet has bytes in its place.
  for (const char* key : {"cardHolderName", "cardholderName", "track1length", "track2length", "track1Length",
                          "track2Length", "track3Length"}) {
    EXPECT_EQ(card.count(key), 0U) << key;
  }
}

// The reader acknowledges check card and then sends two progress messages instead of a result.
// Each one is reported as a waiting state, in the order it came.
TEST(DadiDar0CheckCard, CardWaitMessages) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x7A, Answer{0x00, {Frame{0x32, {}}, Frame{0x35, {}}}});
  ctl().checkCard({{"checkCardMode", 230}});
  ASSERT_TRUE(world.waitFor("waitingForCard 234"));
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"waitingForCard 230", "waitingForCard 234"}));
  // Mode 230 adds the byte 0x02 after the 0x10 that goes out when no mode is given.
  EXPECT_EQ(world.responder->commands()[0].payload, (Bytes{0x10, 0x02}));
}

// The groups sent with start EMV follow the firmware version the reader gave in its init reply.
TEST(DadiDar0StartEmv, GroupsByFirmwareVersion) {
  // The amount group is hex text while the other groups are raw bytes. Both forms must end up as
  // the same kind of bytes in the command, so the amount is expected there as 9F 02 06 and its six
  // value bytes.
  const Dictionary groups{{"timeoutTlvData", Bytes{0xDF, 0x01, 0x01, 0x3C}},
                          {"voidOrRefundTlvData", Bytes{0xDF, 0x02, 0x01, 0x00}},
                          {"transactionTypeTlvData", Bytes{0x9C, 0x01, 0x00}},
                          {"amountTlvData", "9F0206000000001000"},
                          {"cardSchemeData", Bytes{0xDF, 0x03, 0x01, 0x07}}};
  struct Case {
    uint8_t minor;
    Bytes expected;
  };
  // Minor version 55 gets no groups and 57 gets the timeout alone. 58 gets all five after 10 01:
  // DF01013C (timeout), DF020100 (void or refund), 9C0100 (transaction type), 9F0206000000001000
  // (amount) and DF030107 (card scheme).
  const std::vector<Case> cases = {
      {55, {0x10, 0x01}},
      {57, {0x10, 0x01, 0xDF, 0x01, 0x01, 0x3C}},
      {58, hex("1001DF01013CDF0201009C01009F0206000000001000DF030107")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    // The last two of the eight payload bytes are the version. It has to arrive before start EMV,
    // because the choice of groups reads what this reply left in the device record.
    world.send({Frame{0x51, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, c.minor}}});
    // The minor byte is written in decimal, so the byte 57 (0x39) reads as 03.57.
    EXPECT_EQ(ctl().withRecord([](auto& r) { return platform::stringFor(r.unifiedDeviceInfoDict, "firmwareVersion"); }),
              "03." + std::to_string(c.minor));
    EXPECT_TRUE(world.recorder.has("btv4Connected"));
    world.responder->setAnswer(0x86, Answer{0x00, {}});
    ctl().startEmvWithData({{"emvOption", 38}}, groups);
    // The command goes out as virtual time runs, so the payload can be read only once the
    // responder has counted it.
    ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x86) == 1; }));
    EXPECT_EQ(world.responder->commands().back().payload, c.expected);
  }
}

// With seven bytes the minor version is missing. The major byte 3 is then not used by itself: the
// whole version becomes "0".
TEST(DadiDar0StartEmv, ShortInitReplyGivesVersionZero) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.send({Frame{0x51, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}}});
  EXPECT_EQ(ctl().withRecord([](auto& r) { return platform::stringFor(r.unifiedDeviceInfoDict, "firmwareVersion"); }), "0");
}

const Dictionary kTenDollars{{"amount", "10.00"}, {"currencyCode", "840"}, {"transactionType", 107}};
// The amount 10.00 is sent in minor units as twelve digits, 000000001000. A second twelve-digit
// amount follows, zero here, then the currency 840 padded to 0840 and a last byte 0x04.
const Bytes kTenDollarsBase = hex("000000001000") + hex("000000000000") + hex("0840") + Bytes{0x04};
// Follows the base payload when the reader's request carries format version 1: the exponent 2 for
// the dollar's two decimals, and no currency characters after it. A request with an empty payload
// gets the base alone.
const Bytes kExponentNoCharacters = {0x02};

// The reader asks; the application answers; a second request while the first is open raises nothing.
TEST(DadiDar0Amount, RequestWithoutPreset) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.send({Frame{0x05, {0x01}}});
  world.send({Frame{0x05, {0x01}}});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"requestSetAmount"});
  world.responder->setAnswer(0x04, Answer{0x00, {}});
  // A request is open, so the amount goes out at once as 0x04. With no request open the same call
  // sends the offer 0x7C instead, as the next test shows.
  EXPECT_TRUE(ctl().setAmount(kTenDollars));
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x04) == 1; }));
  EXPECT_EQ(world.responder->commands().back().payload, kTenDollarsBase + kExponentNoCharacters);
}

// Given ahead, the amount is offered with 0x7C and sent by itself when the reader asks.
TEST(DadiDar0Amount, PresetAnswersTheRequest) {
  // The order matters here: the amount is set before the reader asks, so the later 0x05 is
  // answered from the stored value and the application hears requestConfirmAmount in place of
  // requestSetAmount.
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x7C, Answer{0x00, {}});
  world.responder->setAnswer(0x04, Answer{0x00, {}});
  EXPECT_TRUE(ctl().setAmount(kTenDollars));
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x7C) == 1; }));
  // The offer holds only the byte 0x10; the amount itself travels in the 0x04 that follows the
  // reader's request.
  EXPECT_EQ(world.responder->commands().back().payload, Bytes{0x10});
  world.send({Frame{0x05, {}}});  // format version 0: without exponent and characters
  ASSERT_TRUE(world.waitFor("requestConfirmAmount"));
  ASSERT_EQ(world.responder->countOf(0x04), 1U);
  EXPECT_EQ(world.responder->commands().back().payload, kTenDollarsBase);
  EXPECT_FALSE(world.recorder.has("requestSetAmount"));
  // The decoder's own send waits with a timer like any other.
  EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
}

// The amount the decoder sends by itself waits with a timer like any command: a reader that never acknowledges
// it gets the resends and the time-out.
TEST(DadiDar0Amount, PresetAnswerTimesOutLikeAnyCommand) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x7C, Answer{0x00, {}});
  // An empty status makes the responder give no acknowledgement at all, unlike 0x00, which
  // acknowledges and lets the exchange end.
  world.responder->setAnswer(0x04, Answer{std::nullopt, {}});
  EXPECT_TRUE(ctl().setAmount(kTenDollars));
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x7C) == 1; }));
  world.send({Frame{0x05, {0x01}}});
  ASSERT_TRUE(world.waitFor("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse", 20s));
  // Nine sends are the first one and eight resends; the time-out error comes only after them.
  EXPECT_EQ(world.responder->countOf(0x04), 9U);
  // The last resend still carries the full amount and the exponent, so a repeat is the same
  // command as the first send.
  EXPECT_EQ(world.responder->commands().back().payload, kTenDollarsBase + kExponentNoCharacters);
}

// The reader asked, then showed a message: the amount still answers its request, with the amount in it.
TEST(DadiDar0Amount, AnswerAfterAnotherMessageStillCarriesTheAmount) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.send({Frame{0x05, {0x01}}, Frame{0x21, {0x05}}});
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"requestSetAmount", "display 123"}));
  world.responder->setAnswer(0x04, Answer{0x00, {}});
  EXPECT_TRUE(ctl().setAmount(kTenDollars));
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x04) == 1; }));
  // An offer here would mean that the display message had closed the reader's request and the
  // amount had been taken as a preset.
  EXPECT_EQ(world.responder->countOf(0x7C), 0U);
  EXPECT_EQ(world.responder->commands().back().payload, kTenDollarsBase + kExponentNoCharacters);
}

TEST(DadiDar0Amount, TypedOnTheReader) {
  // The payload is the currency in two bytes, an amount in six and an optional second amount in
  // six. The currency sets the decimals: 000000001000 reads 10.00 for 840 and 1.000 for 048. A
  // missing second amount is reported as zero, and a given one appears twice in the line. Four
  // bytes are too few for the first amount and give a length error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0840000000001000", "amount 10.00 0.00 0.00 840"},
      {"0840000000001000000000000250", "amount 10.00 2.50 2.50 840"},
      {"0048000000001000", "amount 1.000 0.000 0.000 048"},
      {"0999000000001000", "amount 000000001000 0 0 999"},  // unknown exponent: digits as sent
      // No minor unit (yen): the point stands at the end, as the reader's mapping-byte form has it.
      {"0392000000001000", "amount 000000001000. 0 0 392"},
      {"0392000000001000000000000250", "amount 000000001000. 000000000250. 000000000250. 392"},
      {"08400000", "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 57"},
  };
  for (const auto& [payload, line] : cases) {
    SCOPED_TRACE(payload);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.send({Frame{0x57, hex(payload)}});
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

// Follows one transaction through the application list, the choice, the PIN request, the online
// data and the result, all on one connection, so each step runs on the state the earlier ones
// left.
TEST(DadiDar0Flow, ApplicationListPinOnlineResult) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const auto app = [](uint8_t index, const std::string& name) {
    return Frame{0x07, Bytes{0x01, 0x01, 0x03, index} + ascii(name) + Bytes{0x00, 0x41}};
  };
  // Four entries give one callback with two names: the entry without a name is dropped, the
  // repeated index 2 is not listed twice, and the list is reported once index 3 has arrived.
  world.send({app(1, ""), app(2, "VISA CREDIT"), app(2, "VISA CREDIT"), app(3, "MASTERCARD")});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"selectApplication VISA CREDIT MASTERCARD"});
  // Index 3 is past the list; index 0 selects the first.
  world.recorder.clear();
  // The list holds two names, so 3 is refused with an input error whose last part, 06, is the
  // identifier of the selection command.
  ctl().selectApplication(3);
  world.runFor(100ms);
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 53 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InputValueOutOfRange 06"});
  world.responder->setAnswer(0x06, Answer{0x00, {}});
  ctl().selectApplication(0);
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x06) == 1; }));
  EXPECT_EQ(world.responder->commands().back().payload, Bytes{0x01});

  world.recorder.clear();
  world.send({Frame{0x0B, {}}});
  // The PIN request moves the reported state to 2; a check-card result leaves it at 1.
  EXPECT_EQ(ctl().lastReportedState(), 2);
  // The TLV is 11 bytes, so parts of 4 make three frames (4, 4 and 3 bytes). The online request
  // must come once, with the parts joined in order.
  const auto online = DadiDar0LegacyResponder::blocks(0x95, hex("9F2608A1A2A3A4A5A6A7A8"), 4);
  world.send(online);
  world.send({Frame{0x11, {0x08}}});
  ASSERT_TRUE(world.waitFor("result 88"));
  EXPECT_EQ(world.recorder.lines(),
            (std::vector<std::string>{"requestPin", "online 9F2608A1A2A3A4A5A6A7A8", "result 88"}));
}

// The first byte decides the result, and different bytes may share one: 0x01 and 0x08 both give
// 88. The bytes after 0x16 do not show in the line. An unknown code such as 0x0E and an empty
// payload each give an error and no result.
TEST(DadiDar0Flow, TransactionResults) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x00}, "result 87"}, {{0x01}, "result 88"}, {{0x08}, "result 88"}, {{0x0D}, "result 95"},
      {{0x16, 0x02, 0xAB, 0xCD}, "result 104"},
      {{0x0E}, "error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown transaction result (0E)"},
      {{}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 11"},
  };
  for (const auto& [payload, line] : cases) {
    SCOPED_TRACE(line);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.send({Frame{0x11, payload}});
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

// Covers both PIN replies: 0x33, sent here with a status alone, and 0x71, whose status may be
// followed by the PIN block (8 bytes) and the key serial number (10 bytes). The recorder writes
// both values after the code, so a result without them ends in two spaces.
TEST(DadiDar0Flow, PinResults) {
  const std::string epb = "0102030405060708";
  const std::string ksn = "FFFF9876543210E00001";
  // An unknown 0x33 status gives two callbacks, the error first and then a PIN result, so the
  // application is not left waiting. A 0x71 with the PIN block but no serial number still reports
  // 204, with both values empty; an empty 0x71 gives only the length error.
  const std::vector<std::pair<Frame, std::vector<std::string>>> cases = {
      {Frame{0x33, {0xF8}}, {"pin 204  "}},
      {Frame{0x33, {0xFC}}, {"pin 211  "}},
      {Frame{0x33, {0x7F}},
       {"error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 33-7F", "pin 205  "}},
      {Frame{0x71, Bytes{0x00} + hex(epb + ksn)}, {"pin 204 " + epb + " " + ksn}},
      {Frame{0x71, Bytes{0x00} + hex(epb)}, {"pin 204  "}},
      {Frame{0x71, {0xE4}}, {"pin 209  "}},
      {Frame{0x71, {}}, {"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 71"}},
  };
  for (const auto& [frame, lines] : cases) {
    SCOPED_TRACE(lines.back());
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.send({frame});
    EXPECT_EQ(world.recorder.lines(), lines);
  }
}

TEST(DadiDar0Flow, DisplayMessagesAndRequests) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.send({Frame{0x21, {0x01}}, Frame{0x21, {0x08}}, Frame{0x21, {0x02}}, Frame{0x21, {0x1B}}, Frame{0x21, {0x1F}},
              Frame{0x21, {0x21}}, Frame{0x23, {}}, Frame{0x81, {}}, Frame{0x0D, {}}, Frame{0x25, {}},
              Frame{0x30, {0x00}}, Frame{0x30, {0x01}}});
  // Twelve frames give ten lines, so not every message raises a callback. In the last two the
  // reader's byte is turned round: 0x00 confirms the amount (1) and 0x01 declines it (0).
  EXPECT_EQ(world.recorder.lines(),
            (std::vector<std::string>{"display 120", "display 146", "display 145", "display 147", "clearDisplay",
                                      "requestTerminalTime", "requestConnectivity", "requestFinalConfirm",
                                      "amountConfirm 1", "amountConfirm 0"}));
}

TEST(DadiDar0Flow, PhoneNumber) {
  // A zero status is followed by the number as ASCII text. The other statuses give their own code
  // with an empty number, and a payload without a status is a length error.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{0x00} + ascii("5551234"), "phone 225 5551234"},
      {{0xE1}, "phone 226 "},
      {{0x42}, "phone 228 "},
      {{}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 73-1"},
  };
  for (const auto& [payload, line] : cases) {
    SCOPED_TRACE(line);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.responder->setAnswer(0x72, Answer{0x00, {Frame{0x73, payload}}});
    ctl().startGetPhoneNumber();
    ASSERT_TRUE(world.waitFor(line));
    // Long enough for a timer left running after the reply to add a time-out line to the
    // comparison below.
    world.runFor(30s);
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

// Under a session token, frames with bit 0x40 are deciphered before decoding; one that does not decipher is a
// session error and is not acknowledged.
TEST(DadiDar0Session, EncipheredFrames) {
  // The token is set on both sides, in the utility that the controller reads and in the responder.
  // The steps share one world, so the acknowledgement counts below add up from step to step.
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
  world.responder->setSessionToken(token);
  world.send({Frame{0x21, {0x05}}});
  world.send(DadiDar0LegacyResponder::blocks(0x19, hex("DF01020304DF02021122"), 4));
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"display 123", "reversal DF01020304DF02021122"}));
  // One acknowledgement for the display message and one for each of the three parts of the 10-byte
  // reversal (4, 4 and 2 bytes).
  EXPECT_EQ(world.responder->hostAcks().size(), 4U);
  // The init reply's version bytes are read from the deciphered payload.
  world.send({Frame{0x51, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x39}}});
  EXPECT_EQ(ctl().withRecord([](auto& r) { return platform::stringFor(r.unifiedDeviceInfoDict, "firmwareVersion"); }),
            "03.57");
  EXPECT_EQ(world.responder->hostAcks().size(), 5U);

  world.recorder.clear();
  // Only the responder forgets the token, so it sends the next payload plain while this side still
  // expects cipher text. The payload's eight bytes make a full DES block, so the length alone does
  // not give it away.
  world.responder->setSessionToken({});
  world.send({Frame{0x21, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x40}});  // marked but not enciphered
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"sessionError 254 Invalid session (W02)"});
  // Still five: the count has not moved since the init reply, which shows that the refused frame
  // was not acknowledged.
  EXPECT_EQ(world.responder->hostAcks().size(), 5U);
}

// Payloads too short for what their message says.
TEST(DadiDar0Intake, BadFramesGiveClearErrors) {
  // An F1 payload is a command identifier and its status, so {0x86} lacks the status and {0x86,
  // 0x77} has an unknown one. The 0x7B case has its part numbers but no data, and the 0x07 case
  // stops before the index. F5 and F6 are reported as battery states, not as errors.
  const std::vector<std::pair<Frame, std::string>> cases = {
      {Frame{0xF1, {0x86}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch F1"},
      {Frame{0x21, {}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 21"},
      {Frame{0x30, {}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 30"},
      {Frame{0x33, {}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 33"},
      {Frame{0x7B, {0x01, 0x01}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 7B"},
      {Frame{0x07, {0x01, 0x01, 0x03}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 07"},
      {Frame{0xF1, {0x86, 0x77}}, "error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 1 (77)"},
      {Frame{0xF1, {0x00, 0xF1}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - Err00"},
      {Frame{0x87, {}}, "error 62 ZazEvezov3_GlobalEnum_ErrorType_DeviceError 87"},
      {Frame{0xF1, {0x86, 0xF5}}, "battery 35"},
      {Frame{0xF1, {0x86, 0xF6}}, "battery 36"},
  };
  for (const auto& [frame, line] : cases) {
    SCOPED_TRACE(line);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.receive(frame.id, frame.payload, frame.status);  // the channel itself refuses some of these
    world.runFor(500ms);
    // Compared after 500 ms of virtual time and as the whole list, so a second callback for the
    // same frame would fail the case.
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
  }
}

// An identifier that names no command is reported and not acknowledged (the channel already refuses it, so it
// is handed to the decoder directly).
TEST(DadiDar0Intake, UnnamedIdentifier) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.receive(0x02, {0x01});
  world.runFor(500ms);
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{
                                        "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError: Command not available, please update API."});
  // The frame did not pass through the channel, so this shows that the decoder itself sends no
  // acknowledgement for an identifier it does not know.
  EXPECT_TRUE(world.responder->hostAcks().empty());
}

// The start-up message on a Bluetooth link reports the link; a device-info reply goes to the device decoder (a
// short one is a length error), or to a decoder put in its place.
TEST(DadiDar0Intake, StartUpAndUnclaimedDeviceReplies) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->sendStartUp();
  world.runFor(500ms);
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"btv4Connected"});
  world.recorder.clear();
  // Two bytes are too short for device information, so the built-in decoder answers with a length
  // error. The same frame is sent again below to show the difference once another decoder is in
  // place.
  world.send({Frame{0x09, {0x01, 0x02}}});
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 09-1"});
  world.recorder.clear();
  std::vector<std::string> seen;
  // The replacement returns true for the reply it has taken, and the length error of the built-in
  // decoder no longer comes. It is handed the command's name and the payload as hex text.
  ctl().setDeviceReplyDecoder([&](ZazEvezov3_PPOldProtocl_MainController&, const auto& f) {
    seen.push_back(f.receivedName + " " + f.hex);
    return true;
  });
  world.send({Frame{0x09, {0x01, 0x02}}});
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_EQ(seen, std::vector<std::string>{"kCmdSet_GetDeviceInfo_0x09 0102"});
}

}  // namespace
}  // namespace dadidar0_test
