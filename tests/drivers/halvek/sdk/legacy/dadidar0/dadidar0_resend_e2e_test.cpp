// What the reader's resend mark decides, over each link, plain and enciphered under a session token: a frame marked
// as resent whose first copy was decoded is acknowledged again and decoded no more, even when its handling ended
// the exchange; a frame without the mark is always a new message; a resent frame whose first copy was lost on the
// link is the only copy and is decoded.
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyGiveUpTable.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

constexpr uint8_t kResent = 0x01;

Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

struct Setting {
  ReaderLink link;
  bool enciphered;
};

std::string nameOf(const Setting& s) {
  const char* link = s.link == ReaderLink::Ble ? "BluetoothLE" : s.link == ReaderLink::Accessory ? "Accessory" : "Jack";
  return std::string(link) + (s.enciphered ? "Enciphered" : "Plain");
}
std::string settingName(const testing::TestParamInfo<Setting>& info) { return nameOf(info.param); }
void PrintTo(const Setting& s, std::ostream* os) { *os << nameOf(s); }

class Resends : public testing::TestWithParam<Setting> {
 protected:
  // A fresh reader on the link of the setting, its frames enciphered under a session token when the setting says so.
  std::unique_ptr<DadiDar0World> connect() {
    auto world = std::make_unique<DadiDar0World>(GetParam().link);
    if (GetParam().enciphered) {
      const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
      drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
      world->responder->setSessionToken(token);
    }
    return world;
  }
};

// Requests, and replies whose handling clears the command state and the history (transaction result, amount typed
// on the reader, end of printing). Callback lines as the recorder writes them, from each message's meaning.
TEST_P(Resends, ResentCopyIsAcknowledgedAgainButNotDecodedAndAnUnmarkedOneIsNew) {
  struct Case {
    uint8_t id;
    Bytes payload;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0x11, {0x00}, "result 87"},
      {0x57, hex("0840000000001000"), "amount 10.00 0.00 0.00 840"},
      {0x5B, {}, "printEnd"},
      {0x0B, {}, "requestPin"},
      {0x25, {}, "requestFinalConfirm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    world->send({Frame{c.id, c.payload}});
    ASSERT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    world->send({Frame{c.id, c.payload, kResent}});
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    const Bytes ack{c.id, 0x00};
    EXPECT_EQ(world->responder->hostAcks(), (std::vector<Bytes>{ack, ack}));
    world->send({Frame{c.id, c.payload}});
    EXPECT_EQ(world->recorder.lines(), (std::vector<std::string>{c.line, c.line}));
    EXPECT_EQ(world->responder->hostAcks().size(), 3U);
  }
}

// The middle part of a reply in parts reaches this side only as the reader's resend: it is the part's only copy.
TEST_P(Resends, PartThatArrivesOnlyAsAResendIsDecoded) {
  struct Case {
    uint8_t id;
    Bytes data;
    std::size_t perPart;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0x6F, hex("FF82410CFF824200FF824200FF824200"), 6, "capkList 3"},
      {0x6D, hex("9F01029F0203"), 2, "emvReport 9F01029F0203"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    auto parts = DadiDar0LegacyResponder::blocks(c.id, c.data, c.perPart);
    ASSERT_EQ(parts.size(), 3U);
    parts[1].status = kResent;
    world->send(parts);
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(world->responder->hostAcks().size(), 3U);
  }
}

// Replies that fit in one frame, resent a second after their first copy: an empty EMV card-data reply, the encrypted
// data of a one-block request (part 1 of 1: the key serial number, then the data) and an ICC power-on answer. The
// last two end in a check byte that the link layer checks over the bytes on the wire, enciphered or not.
TEST_P(Resends, OneFrameReplyResentIsDecodedOnce) {
  const std::string ksn = "FFFF0102030405060708";
  struct Case {
    Frame frame;
    std::function<void()> request;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Frame{0x2D, {}}, nullptr, "emvCardData "},
      {Frame{0x43, halvek_sim::dadidar0_replies::withCheckByte(hex("0101" + ksn + "AAAA"))},
       [] { ctl().encryptData("1122"); }, "encrypted AAAA " + ksn},
      {Frame{0x27, halvek_sim::dadidar0_replies::withCheckByte(hex(ksn + "0003" + "3B0102"))}, nullptr,
       "powerOn 1 " + ksn + " 3B0102 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    if (c.request) {
      world->responder->setAnswer(0x42, Answer{0x00, {}});
      c.request();
      ASSERT_TRUE(world->runUntil([&] { return world->responder->countOf(0x42) == 1; }));
      world->runFor(500ms);
    }
    world->send({c.frame});
    ASSERT_TRUE(world->waitFor(c.line)) << testing::PrintToString(world->recorder.lines());
    world->runFor(1s);
    Frame resent = c.frame;
    resent.status = kResent;
    world->send({resent});
    world->runFor(1s);
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    const Bytes ack{c.frame.id, 0x00};
    EXPECT_EQ(world->responder->hostAcks(), (std::vector<Bytes>{ack, ack}));
  }
}

// The same request asked twice and answered alike, the second answer's first copy lost on the line: it reaches this
// side only as the reader's resend. The new request and the reader's acknowledgement of it lie between the two
// answers, so the resend repeats nothing this side took last; it is the second answer and is decoded. Requests of
// card data (an empty reply), an APDU (a reply in one numbered part: length 2, 9000, check byte) and an ICC power-on
// (key serial number, ATR length 3, ATR, check byte); callback lines from each reply's meaning.
TEST_P(Resends, SameAnswerToARepeatedRequestArrivingOnlyAsAResendIsDecoded) {
  namespace replies = halvek_sim::dadidar0_replies;
  using Request = legacy_owed_test::Request<Frame>;
  const std::string ksn = "FFFF0102030405060708";
  const std::vector<Request> requests = {
      {0x2C, {Frame{0x2D, {}}}, [] { ctl().getEmvCardData(); }, "emvCardData "},
      {0x78, DadiDar0LegacyResponder::blocks(0x79, replies::apduReply(2, hex("9000")), 8),
       [] { ctl().sendApdu("00A4040000", 2); }, "apdu 1 9000 2"},
      {0x26, {Frame{0x27, replies::withCheckByte(hex(ksn + "0003" + "3B0102"))}}, [] { ctl().powerOnIcc(); },
       "powerOn 1 " + ksn + " 3B0102 3"},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    legacy_owed_test::runAnsweredOnlyAsAResend<DadiDar0World, Answer, Frame>(*world, r, kResent);
  }
}

// Each request gets one result, and its own, whatever the answers to its resends do (the shared table): a power on
// asked again on purpose (the card answers a resend with ATR 3B0909 and the new request with 3B0203), a power on
// and a power off each way round, an APDU followed by READ RECORD (the card answers the first APDU's resend with
// 6985; every answer in numbered parts of 4 bytes) and by a power off, a terminal setting read again on purpose and
// read after a write, one written twice, the EMV card data followed by a power off, and every other answered request
// (device information, the CA key list, a key's detail and location, the EMV report list and a report, key exchange,
// a session key with data) asked again on purpose or followed by another; each also with the next transaction's
// card wait between, and with a power off between. Callback lines from each answer's meaning.
TEST_P(Resends, EachRequestGetsItsOwnAnswerOnceWhateverItsResendsOwe) {
  namespace replies = halvek_sim::dadidar0_replies;
  using Request = legacy_owed_test::Request<Frame>;
  const std::string ksn = "FFFF0102030405060708";
  const auto powerOnAnswer = [&](const std::string& atr) {
    return std::vector<Frame>{Frame{0x27, replies::withCheckByte(hex(ksn + "0003" + atr))}};
  };
  const auto powerOn = [&](const std::string& atr) {
    return Request{0x26, powerOnAnswer(atr), [] { ctl().powerOnIcc(); }, "powerOn 1 " + ksn + " " + atr + " 3",
                   powerOnAnswer("3B0909")};
  };
  const auto apduAnswer = [](const std::string& rapdu, uint16_t length) {
    return DadiDar0LegacyResponder::blocks(0x79, replies::apduReply(length, hex(rapdu)), 4);
  };
  const auto apdu = [&](const std::string& capdu, const std::string& rapdu, uint16_t length) {
    return Request{0x78, apduAnswer(rapdu, length), [capdu, length] { ctl().sendApdu(capdu, length); },
                   "apdu 1 " + rapdu + " " + std::to_string(length), apduAnswer("6985", length)};
  };
  const Request powerOff{0x28, {Frame{0x29, {0x00}}}, [] { ctl().powerOffIcc(); }, "powerOff 1"};
  const Request select = apdu("00A4040000", "9000", 2);
  const Request readRecord = apdu("00B2010C00", "70035A01019000", 7);
  // A terminal setting read (the reader's value moved on before it answers the resend) and written.
  const auto readSetting = [](const std::string& value, const std::string& valueAgain) {
    return Request{0x48, {Frame{0x49, hex("009F1A02" + value)}}, [] { ctl().readTerminalSetting("9F1A"); },
                   "readSetting 217 9F1A02" + value, {Frame{0x49, hex("009F1A02" + valueAgain)}}};
  };
  const Request updateSetting{0x46, {Frame{0x47, {0x02}}}, [] { ctl().updateTerminalSetting("9F1A020840"); },
                              "updateSetting 220", {Frame{0x47, {0x03}}}};
  // The EMV card data in numbered parts of 3 bytes.
  const Request cardData{0x2C, DadiDar0LegacyResponder::blocks(0x2D, hex("5A021234"), 3),
                         [] { ctl().getEmvCardData(); }, "emvCardData 5A021234"};
  // The device information (one frame; the line names no value, so a result heard twice or lost shows).
  const Request deviceInfo{0x08, {Frame{0x09, replies::deviceInfo({})}}, [] { ctl().getDeviceInfo(); }, "deviceInfo"};
  // The CA key list in numbered parts of 6 bytes: a list item FF8241 of three FF8242 entries, and, answered anew,
  // of two.
  const Request capkList{0x6E, DadiDar0LegacyResponder::blocks(0x6F, hex("FF82410CFF824200FF824200FF824200"), 6),
                         [] { ctl().getCAPKList(); }, "capkList 3",
                         DadiDar0LegacyResponder::blocks(0x6F, hex("FF824108FF824200FF824200"), 6)};
  const Request capkDetail{0x64, DadiDar0LegacyResponder::blocks(0x65, hex("FF8242049F220105"), 4),
                           [] { ctl().getCAPKDetail(hex("9F220105")); }, "capkDetail 1"};
  // A CA key's location: the value of DF824A (slot 03; answered anew, slot 07).
  const auto capkLocation = [](const std::string& slot) {
    return Request{0x66, {Frame{0x67, hex("DF824A01" + slot)}}, [] { ctl().findCAPKLocation(hex("9F220105")); },
                   "capkLocation " + slot, {Frame{0x67, hex("DF824A0107")}}};
  };
  // The EMV report list in numbered parts of 4 bytes: FF8240 items of DF24 (report number) and 9F06 (AID), one
  // item, and, answered anew, two.
  const Request emvReportList{
      0x6A, DadiDar0LegacyResponder::blocks(0x6B, hex("FF824008DF2401019F0601A0"), 4),
      [] { ctl().getEmvReportList(); }, "emvReportList 1",
      DadiDar0LegacyResponder::blocks(0x6B, hex("FF824008DF2401019F0601A0FF824008DF2401029F0601A1"), 4)};
  // An EMV report in numbered parts of 2 bytes, its TLV as it came (answered anew: 9F0109).
  const auto emvReport = [](const std::string& tlv) {
    return Request{0x6C, DadiDar0LegacyResponder::blocks(0x6D, hex(tlv), 2), [] { ctl().getEmvReport({0x02}); },
                   "emvReport " + tlv, DadiDar0LegacyResponder::blocks(0x6D, hex("9F0109"), 2)};
  };
  // Key exchange and a session key with data: DF827E carries the data (answered anew: 5678).
  const Request keyExchange{0xA0, {Frame{0xA1, hex("DF827E021234")}},
                            [] { ctl().keyExchange(Bytes{0xDF, 0x82, 0x7D, 0x00}); }, "keyExchange 1 data=1234",
                            {Frame{0xA1, hex("DF827E025678")}}};
  const Request sessionKey{0xA2, {Frame{0xA3, hex("DF827E021234")}}, [] { ctl().injectSessionKey({{"data", "0102"}}); },
                           "sessionKey 1 data=1234", {Frame{0xA3, hex("DF827E025678")}}};
  // The next transaction's card wait, which the reader ends at once (no card).
  const Request nextTransaction{0x7A, {Frame{0x7B, {0x01, 0x01, 0x01}}}, [] { ctl().checkCard(); }, "checkCard 40"};
  legacy_owed_test::runTable<DadiDar0World, Answer, Frame>(
      [&] { return connect(); },
      {{"power on asked again on purpose", powerOn("3B0102"), powerOn("3B0203")},
       {"power on then off", powerOn("3B0102"), powerOff},
       {"power off then on", powerOff, powerOn("3B0102")},
       {"APDU then READ RECORD", select, readRecord},
       {"APDU then power off", select, powerOff},
       {"a setting read again on purpose", readSetting("0840", "0978"), readSetting("0124", "0978")},
       {"a setting written then read", updateSetting, readSetting("0840", "0978")},
       {"a setting written twice", updateSetting, updateSetting},
       {"EMV card data then power off", cardData, powerOff},
       {"device information asked again on purpose", deviceInfo, deviceInfo},
       {"device information then power off", deviceInfo, powerOff},
       {"CA key list asked again on purpose", capkList, capkList},
       {"CA key list then a CA key's detail", capkList, capkDetail},
       {"a CA key's detail then power off", capkDetail, powerOff},
       {"a CA key's location asked again on purpose", capkLocation("03"), capkLocation("05")},
       {"a CA key's location then the EMV report list", capkLocation("03"), emvReportList},
       {"EMV report list asked again on purpose", emvReportList, emvReportList},
       {"EMV report list then a report", emvReportList, emvReport("9F0102")},
       {"an EMV report asked again on purpose", emvReport("9F0102"), emvReport("9F0203")},
       {"an EMV report then power off", emvReport("9F0102"), powerOff},
       {"key exchange asked again on purpose", keyExchange, keyExchange},
       {"key exchange then power off", keyExchange, powerOff},
       {"a session key with data then key exchange", sessionKey, keyExchange},
       {"a session key with data asked again on purpose", sessionKey, sessionKey}},
      {[] { ctl().resetZazEvezov3_PPOldProtocl_MainController(); }, nextTransaction, powerOff,
       GetParam().link == ReaderLink::Jack});
}

// A request the reader lets give up (the shared table): ICC power on (KSN, ATR length 3, ATR, check byte), an APDU
// (its answer in numbered parts of 4 bytes) and a terminal setting read, each followed by itself or by another
// kind. Every one of them goes out 8 times (a wait of a second or more, 7 resends) before the time-out error.
TEST_P(Resends, RequestThatGaveUpNeverTakesNorGivesAnotherRequestsAnswer) {
  namespace replies = halvek_sim::dadidar0_replies;
  using Request = legacy_owed_test::Request<Frame>;
  using Kind = legacy_giveup_test::Kind<Frame>;
  const std::string ksn = "FFFF0102030405060708";
  const auto powerOn = [&](const std::string& atr) {
    return Request{0x26, {Frame{0x27, replies::withCheckByte(hex(ksn + "0003" + atr))}}, [] { ctl().powerOnIcc(); },
                   "powerOn 1 " + ksn + " " + atr + " 3"};
  };
  const auto apdu = [](const std::string& rapdu, uint16_t length) {
    return Request{0x78, DadiDar0LegacyResponder::blocks(0x79, replies::apduReply(length, hex(rapdu)), 4),
                   [length] { ctl().sendApdu("00B2010C00", length); },
                   "apdu 1 " + rapdu + " " + std::to_string(length)};
  };
  const auto readSetting = [](const std::string& value) {
    return Request{0x48, {Frame{0x49, hex("009F1A02" + value)}}, [] { ctl().readTerminalSetting("9F1A"); },
                   "readSetting 217 9F1A02" + value};
  };
  constexpr int kSends = 8;
  legacy_giveup_test::runTable<DadiDar0World, Answer, Frame>(
      [&] { return connect(); },
      {Kind{"power on", powerOn("3B0102"), kSends, powerOn("3B0203"), apdu("70035A01019000", 7)},
       Kind{"APDU", apdu("70035A01019000", 7), kSends, apdu("70035A02029000", 7), powerOn("3B0102")},
       Kind{"terminal setting read", readSetting("0840"), kSends, readSetting("0978"), powerOn("3B0102")}},
      {"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse",
       [] { ctl().resetZazEvezov3_PPOldProtocl_MainController(); },
       [](uint8_t request, uint8_t status) { return Frame{0xF1, {request, status}}; }},
      kResent);
}

// The reader resends its last message (it missed this side's acknowledgement) after the application's next request
// went out: the resend is acknowledged again and decoded once. A transaction result after the next check card, and
// a power-on answer after the power off.
TEST_P(Resends, ResentMessageAfterTheNextRequestIsDecodedOnce) {
  namespace replies = halvek_sim::dadidar0_replies;
  const std::string ksn = "FFFF0102030405060708";
  struct Case {
    Frame message;
    std::function<void()> ask;  // the application's request that asked for the message, if any
    uint8_t next;
    std::function<void()> askNext;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Frame{0x11, {0x00}}, nullptr, 0x7A, [] { ctl().checkCard({{"checkCardMode", 231}}); }, "result 87"},
      {Frame{0x27, replies::withCheckByte(hex(ksn + "0003" + "3B0102"))}, [] { ctl().powerOnIcc(); }, 0x28,
       [] { ctl().powerOffIcc(); }, "powerOn 1 " + ksn + " 3B0102 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    if (c.ask) {
      world->responder->setAnswer(c.message.id - 1, Answer{0x00, {c.message}});
      c.ask();
    } else {
      world->send({c.message});
    }
    ASSERT_TRUE(world->waitFor(c.line)) << testing::PrintToString(world->recorder.lines());
    world->responder->setAnswer(c.next, Answer{0x00, {}});
    c.askNext();
    ASSERT_TRUE(world->runUntil([&] { return world->responder->countOf(c.next) == 1; }));
    world->runFor(300ms);
    Frame resent = c.message;
    resent.status = kResent;
    world->send({resent});
    world->runFor(2s);
    const auto lines = world->recorder.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << testing::PrintToString(lines);
    const Bytes ack{c.message.id, 0x00};
    const std::vector<Bytes> acks = world->responder->hostAcks();
    EXPECT_EQ(std::count(acks.begin(), acks.end(), ack), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, Resends,
                         testing::Values(Setting{ReaderLink::Ble, false}, Setting{ReaderLink::Ble, true},
                                         Setting{ReaderLink::Accessory, false}, Setting{ReaderLink::Accessory, true},
                                         Setting{ReaderLink::Jack, false}, Setting{ReaderLink::Jack, true}),
                         settingName);

// An enciphered 0x43 and 0x27 as the reader frames them: the payload with its CRC-8 is padded and enciphered
// (DES-CBC, zero IV, under the session token), and the check byte follows the cipher text in the clear, computed
// over it. The wire bytes were computed outside this code base, with Python's `cryptography` package (single DES as
// TripleDES with the key K|K|K) and a bit-by-bit CRC-8 (poly 0x07) and CRC-16 (poly 0x1021, seeds 0x1234 and
// 0x5678). Those bytes, sent as they are, are decoded once though resent; the simulated reader frames them alike.
TEST(DadiDar0EncipheredReplies, CheckByteFollowsTheCipherText) {
  const std::string ksn = "FFFF0102030405060708";
  const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  struct Case {
    Frame frame;
    std::string first;    // status 0x40: enciphered
    std::string resent;   // status 0x41: enciphered and marked as a resend
    std::function<void()> request;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Frame{0x43, halvek_sim::dadidar0_replies::withCheckByte(hex("0101" + ksn + "AAAA"))},
       "43400011C88FF485A7DC8D37303388868AD6275313F7", "43410011C88FF485A7DC8D37303388868AD6275313DB",
       [] { ctl().encryptData("1122"); }, "encrypted AAAA " + ksn},
      {Frame{0x27, halvek_sim::dadidar0_replies::withCheckByte(hex(ksn + "0003" + "3B0102"))},
       "274000194049E4C771934E8C680997B52B13E156F37F27B53B557CC1D768",
       "274100194049E4C771934E8C680997B52B13E156F37F27B53B557CC1D7D2", nullptr, "powerOn 1 " + ksn + " 3B0102 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DadiDar0World world(ReaderLink::Jack);
    ASSERT_TRUE(world.connected);
    drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
    world.responder->setSessionToken(token);
    EXPECT_EQ(platform::toHex(world.responder->wire(c.frame)), c.first);
    Frame resent = c.frame;
    resent.status = kResent;
    EXPECT_EQ(platform::toHex(world.responder->wire(resent)), c.resent);

    if (c.request) {
      world.responder->setAnswer(0x42, Answer{0x00, {}});
      c.request();
      ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x42) == 1; }));
      world.runFor(500ms);
    }
    world.reader.sendRaw(ReaderLink::Jack, hex(c.first));
    ASSERT_TRUE(world.waitFor(c.line)) << testing::PrintToString(world.recorder.lines());
    world.runFor(1s);
    world.reader.sendRaw(ReaderLink::Jack, hex(c.resent));
    world.runFor(1s);
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.line});
    const Bytes ack{c.frame.id, 0x00};
    EXPECT_EQ(world.responder->hostAcks(), (std::vector<Bytes>{ack, ack}));
  }
}

// The start-up message has no status byte of its own and is never a repeat: the reader that comes up twice on a
// Bluetooth link is reported twice, also right after a frame marked as resent (whose first copy was lost).
class StartUps : public Resends {};

TEST_P(StartUps, EachStartUpIsReportedAfterAResentFrame) {
  auto world = connect();
  ASSERT_TRUE(world->connected);
  const std::string connected = GetParam().link == ReaderLink::Ble ? "btv4Connected" : "btv2Connected";
  world->send({Frame{0x25, {}, kResent}});
  ASSERT_EQ(world->recorder.lines(), std::vector<std::string>{"requestFinalConfirm"});
  for (int i = 0; i < 2; ++i) {
    world->responder->sendStartUp();
    world->runFor(500ms);
  }
  EXPECT_EQ(world->recorder.lines(), (std::vector<std::string>{"requestFinalConfirm", connected, connected}));
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, StartUps,
                         testing::Values(Setting{ReaderLink::Ble, false}, Setting{ReaderLink::Ble, true},
                                         Setting{ReaderLink::Accessory, false}, Setting{ReaderLink::Accessory, true}),
                         settingName);

}  // namespace
}  // namespace dadidar0_test
