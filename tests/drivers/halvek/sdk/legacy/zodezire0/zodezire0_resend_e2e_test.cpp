// What the reader's resend mark decides on the jack: a frame marked as resent whose first copy was decoded is
// acknowledged again and decoded no more; a frame without the mark is always a new message, even under the ID of
// the frame before it; a resent frame whose first copy was lost is the only copy and is decoded.
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyGiveUpTable.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace zodezire0_test {
namespace {

constexpr uint8_t kResent = 0x01;

Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

std::size_t acksFor(const ZodEzire0LegacyResponder& rsp, uint8_t id) {
  std::size_t n = 0;
  for (const Bytes& a : rsp.hostAcks()) n += a == Bytes{id, 0x00} ? 1 : 0;
  return n;
}

// Requests of the reader during an EMV flow.
TEST(ZodEzire0Resends, ResentCopyIsAcknowledgedAgainButNotDecodedAndAnUnmarkedOneIsNew) {
  const std::vector<std::pair<uint8_t, std::string>> requests = {
      {0x0B, "requestPin"}, {0x25, "requestFinalConfirm"}, {0x0D, "requestConnectivity"}};
  for (const auto& request : requests) {
    const uint8_t id = request.first;  // named, not bound: the lambdas below capture them
    const std::string& line = request.second;
    SCOPED_TRACE(line);
    ZodEzire0World world;
    auto& rsp = *world.responder;
    rsp.setAnswer(0x86, Answer{0x00, {}});
    ctl().startEmv(37);
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x86) == 1; }));
    world.runFor(2s);
    rsp.send({Frame{id, {}}});
    ASSERT_TRUE(world.waitFor(line));
    rsp.send({Frame{id, {}, kResent}});
    ASSERT_TRUE(world.runUntil([&] { return acksFor(rsp, id) == 2; }));
    world.runFor(1s);
    EXPECT_EQ(world.recorder.countOf(line), 1);
    rsp.send({Frame{id, {}}});
    ASSERT_TRUE(world.runUntil([&] { return world.recorder.countOf(line) == 2; }));
    EXPECT_EQ(acksFor(rsp, id), 3U);
  }
}

// Replies that fit in one frame, numbered 1 of 1 or empty, resent a second after their first copy: the resend is
// acknowledged again and decoded no more, and a later unmarked copy is a new message. Lines from each message's
// meaning: the FID 61 value of an online request or reversal, the response and head word of an APDU answer, the
// data of an EMV card-data reply, and the failure callbacks of an empty APDU answer or card-data reply.
TEST(ZodEzire0Resends, OneFrameReplyResentIsDecodedOnce) {
  const Bytes tlv{0x9F, 0x02, 0x06, 0, 0, 0, 0, 0x12, 0x50, 0x5A, 0x02, 0x47, 0x61};
  const auto oneFrame = [](uint8_t id, const Bytes& data) {
    auto frames = ZodEzire0LegacyResponder::numbered(id, data, 64);
    EXPECT_EQ(frames.size(), 1U);
    return frames.front();
  };
  struct Case {
    Frame frame;
    bool inEmvFlow;
    std::string line;
  };
  const std::vector<Case> cases = {
      {oneFrame(0x0F, ZodEzire0LegacyResponder::fid61(tlv)), true, "online " + platform::toHex(tlv)},
      {oneFrame(0x19, ZodEzire0LegacyResponder::fid61(tlv)), true, "reversal " + platform::toHex(tlv)},
      {oneFrame(0x79, ZodEzire0LegacyResponder::apduReply(0x0002, {0x90, 0x00})), false, "apdu 1 9000 2"},
      {oneFrame(0x2D, {0x5A, 0x02, 0x12, 0x34}), false, "emvCardData 5A021234"},
      {Frame{0x79, {}}, false, "apdu 0  0"},
      {Frame{0x2D, {}}, false, "emvCardData "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ZodEzire0World world;
    auto& rsp = *world.responder;
    if (c.inEmvFlow) {
      rsp.setAnswer(0x86, Answer{0x00, {}});
      ctl().startEmv(37);
      ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x86) == 1; }));
      world.runFor(2s);
    }
    rsp.send({c.frame});
    ASSERT_TRUE(world.waitFor(c.line));
    world.runFor(1s);
    Frame resent = c.frame;
    resent.status = kResent;
    rsp.send({resent});
    ASSERT_TRUE(world.runUntil([&] { return acksFor(rsp, c.frame.id) == 2; }));
    world.runFor(1s);
    EXPECT_EQ(world.recorder.countOf(c.line), 1);
    rsp.send({c.frame});
    EXPECT_TRUE(world.runUntil([&] { return world.recorder.countOf(c.line) == 2 && acksFor(rsp, c.frame.id) == 3; }));
  }
}

// The same request asked twice and answered alike, the second answer's first copy lost on the line: it reaches this
// side only as the reader's resend. The new request and the reader's acknowledgement of it lie between the two
// answers, so the resend repeats nothing this side took last; it is the second answer and is decoded. Card data
// and an APDU answer, each in one frame numbered 1 of 1; lines from each reply's meaning.
TEST(ZodEzire0Resends, SameAnswerToARepeatedRequestArrivingOnlyAsAResendIsDecoded) {
  using Request = legacy_owed_test::Request<Frame>;
  const std::vector<Request> requests = {
      {0x2C, ZodEzire0LegacyResponder::numbered(0x2D, {0x5A, 0x02, 0x12, 0x34}, 64), [] { ctl().getEmvCardData(); },
       "emvCardData 5A021234"},
      {0x78, ZodEzire0LegacyResponder::numbered(0x79, ZodEzire0LegacyResponder::apduReply(0x0002, {0x90, 0x00}), 64),
       [] { ctl().sendApdu("00A4040000", 2); }, "apdu 1 9000 2"},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.line);
    ZodEzire0World world;
    legacy_owed_test::runAnsweredOnlyAsAResend<ZodEzire0World, Answer, Frame>(world, r, kResent);
  }
}

// Each request gets one result, and its own, whatever the answers to its resends do (the shared table): the KSN
// and a power off each way round, a power off twice (answered alike), the KSN asked again on purpose (the reader's
// key moved on in between; a resend is answered with the key after that), an APDU followed by READ RECORD (the card
// answers the first APDU's resend with 6985; every answer in numbered frames of 3 bytes) and by a power off, the
// EMV card data followed by the KSN, a terminal setting read again on purpose, and every other answered request
// (device information, ICC power on, PIN and data encryption, a setting
// written, the CA key list, a key's detail, location and update, the EMV report list and a report, an APDU
// exchange), each asked again on purpose or followed by another; each also with the next transaction's card wait
// between, and with a power off between.
TEST(ZodEzire0Resends, EachRequestGetsItsOwnAnswerOnceWhateverItsResendsOwe) {
  using Request = legacy_owed_test::Request<Frame>;
  // The KSN answer: PIN, track and EMV KSN (10 bytes each) and the UID (12); the line shows the PIN KSN.
  const auto ksnAnswer = [](uint8_t last) {
    Bytes ksn = hex("FFFF0102030405060700");
    ksn[9] = last;
    ksn.resize(42, 0x00);
    return std::vector<Frame>{Frame{0x2B, ksn}};
  };
  const Request getKsn{0x2A, ksnAnswer(0x08), [] { ctl().getKsn(); }, "ksn FFFF0102030405060708", ksnAnswer(0x0A)};
  const Request getNextKsn{0x2A, ksnAnswer(0x09), [] { ctl().getKsn(); }, "ksn FFFF0102030405060709"};
  const Request powerOff{0x28, {Frame{0x29, {0x00}}}, [] { ctl().powerOffIcc(); }, "powerOff 1"};
  const auto apduAnswer = [](const std::string& rapdu, uint16_t headWord) {
    return ZodEzire0LegacyResponder::numbered(0x79, ZodEzire0LegacyResponder::apduReply(headWord, hex(rapdu)), 3);
  };
  const auto apdu = [&](const std::string& capdu, const std::string& rapdu, uint16_t headWord) {
    return Request{0x78, apduAnswer(rapdu, headWord), [capdu, headWord] { ctl().sendApdu(capdu, headWord); },
                   "apdu 1 " + rapdu + " " + std::to_string(headWord), apduAnswer("6985", headWord)};
  };
  const Request select = apdu("00A4040000", "9000", 2);
  const Request readRecord = apdu("00B2010C00", "70035A01019000", 7);
  // The EMV card data in numbered frames of 3 bytes.
  const Request cardData{0x2C, ZodEzire0LegacyResponder::numbered(0x2D, hex("5A021234"), 3),
                         [] { ctl().getEmvCardData(); }, "emvCardData 5A021234"};
  // A terminal setting read (the reader's value moved on before it answers the resend).
  const auto readSetting = [](const std::string& value, const std::string& valueAgain) {
    return Request{0x48, {Frame{0x49, hex("009F1A02" + value)}}, [] { ctl().readTerminalSetting("9F1A"); },
                   "readSetting 217 9F1A02" + value, {Frame{0x49, hex("009F1A02" + valueAgain)}}};
  };
  // Answers that end in a check byte over the payload (ICC power on, encrypted data).
  const auto checked = [](const std::string& data) {
    Bytes b = hex(data);
    b.push_back(drennik::CH3_specialCrcCheckByte(b));
    return b;
  };
  const std::string ksn = "FFFF0102030405060708";
  // ICC power on: key serial number, ATR length 3, ATR (a resend answered with ATR 3B0909).
  const auto powerOn = [&](const std::string& atr) {
    return Request{0x26, {Frame{0x27, checked(ksn + "0003" + atr)}}, [] { ctl().powerOnIcc(); },
                   "powerOn 1 " + ksn + " " + atr + " 3", {Frame{0x27, checked(ksn + "0003" + "3B0909")}}};
  };
  // An encrypted PIN: the key serial number, then the PIN block (answered anew: another block).
  const Request encryptPin{0x40, {Frame{0x41, hex(ksn + "1122334455667788")}},
                           [] { ctl().encryptPin("1234", "4761739001010119"); }, "pin 1122334455667788 " + ksn,
                           {Frame{0x41, hex(ksn + "99AABBCCDDEEFF00")}}};
  // Encrypted data of a one-block request: part 1 of 1, the key serial number, then the data.
  const Request encryptData{0x42, {Frame{0x43, checked("0101" + ksn + "AAAA")}}, [] { ctl().encryptData("1122"); },
                            "encData AAAA " + ksn, {Frame{0x43, checked("0101" + ksn + "BBBB")}}};
  const Request updateSetting{0x46, {Frame{0x47, {0x02}}}, [] { ctl().updateTerminalSetting("9F1A020840"); },
                              "updateSetting 220", {Frame{0x47, {0x03}}}};
  // The CA key list in numbered frames of 6 bytes: three entries, and, answered anew, two.
  const Request capkList{0x60, ZodEzire0LegacyResponder::numbered(0x61, hex("FF82410CFF824200FF824200FF824200"), 6),
                         [] { ctl().getCAPKList(); }, "capkList 3",
                         ZodEzire0LegacyResponder::numbered(0x61, hex("FF824108FF824200FF824200"), 6)};
  const Request capkDetail{0x64, ZodEzire0LegacyResponder::numbered(0x65, hex("FF8242049F220105"), 3),
                           [] { ctl().getCAPKDetail(hex("9F220105")); }, "capkDetail 1"};
  // A CA key's location: the value of DF824A (answered anew: slot 07).
  const auto capkLocation = [](const std::string& slot) {
    return Request{0x66, {Frame{0x67, hex("DF824A01" + slot)}}, [] { ctl().findCAPKLocation(hex("9F220105")); },
                   "capkLocation " + slot, {Frame{0x67, hex("DF824A0107")}}};
  };
  // A CA key update in one block: 00 is success (answered anew: a failure).
  const Request updateCapk{0x68, {Frame{0x69, {0x00}}}, [] { ctl().updateCAPK(hex("9F220105")); }, "updateCapk 1",
                           {Frame{0x69, {0x01}}}};
  // The EMV report list: FF8240 items of DF24 and 9F06, one, and, answered anew, two.
  const Request emvReportList{
      0x6A, ZodEzire0LegacyResponder::numbered(0x6B, hex("FF824008DF2401019F0601A0"), 4),
      [] { ctl().getEmvReportList(); }, "emvReportList 1",
      ZodEzire0LegacyResponder::numbered(0x6B, hex("FF824008DF2401019F0601A0FF824008DF2401029F0601A1"), 4)};
  const auto emvReport = [](const std::string& tlv) {
    return Request{0x6C, ZodEzire0LegacyResponder::numbered(0x6D, hex(tlv), 2), [] { ctl().getEmvReport({0x01}); },
                   "emvReport " + tlv, ZodEzire0LegacyResponder::numbered(0x6D, hex("9F0109"), 2)};
  };
  // One APDU exchanged through the batch command: single mode 1B, length 2, the response (answered anew: 6985).
  const Request exchange{0x76, {Frame{0x77, {0x1B, 0x02, 0x90, 0x00}}}, [] { ctl().virarExchangeApdu("00A4040007"); },
                         "exchange 9000", {Frame{0x77, {0x1B, 0x02, 0x69, 0x85}}}};
  // The device information in full (56 bytes: versions and battery, then the PIN, track and EMV KSN and the UID), so
  // that it asks for no KSN of its own; the line names no value, so a result heard twice or lost shows.
  const auto deviceInfoAnswer = [] {
    Bytes info{0x00, 0x0C, 0x01, 0x02, 0x01, 0x05, 0x08, 0x01, 0x00, 0x00, 0x0B, 0x80, 0x00, 0x00};
    for (const uint8_t fill : {0x11, 0x22, 0x33}) info.insert(info.end(), 10, fill);
    info.insert(info.end(), 12, 0x44);
    return std::vector<Frame>{Frame{0x09, info}};
  };
  const Request deviceInfo{0x08, deviceInfoAnswer(), [] { ctl().getDeviceInfo(); }, "deviceInfo"};
  // The next transaction's card wait, which the reader ends at once (no card).
  const Request nextTransaction{0x7A, {Frame{0x7B, {0x01}}}, [] { ctl().checkCard({}); }, "checkCard 40"};
  legacy_owed_test::runTable<ZodEzire0World, Answer, Frame>(
      [] { return std::make_unique<ZodEzire0World>(); },
      {{"getKsn then power off", getKsn, powerOff},
       {"power off then getKsn", powerOff, getKsn},
       {"power off twice, answered alike", powerOff, powerOff},
       {"getKsn asked again on purpose", getKsn, getNextKsn},
       {"APDU then READ RECORD", select, readRecord},
       {"APDU then power off", select, powerOff},
       {"EMV card data then getKsn", cardData, getKsn},
       {"a setting read again on purpose", readSetting("0840", "0978"), readSetting("0124", "0978")},
       {"power on asked again on purpose", powerOn("3B0102"), powerOn("3B0203")},
       {"power on then off", powerOn("3B0102"), powerOff},
       {"PIN encryption asked again on purpose", encryptPin, encryptPin},
       {"PIN encryption then getKsn", encryptPin, getKsn},
       {"data encryption asked again on purpose", encryptData, encryptData},
       {"data encryption then power off", encryptData, powerOff},
       {"a setting written twice", updateSetting, updateSetting},
       {"a setting written then read", updateSetting, readSetting("0840", "0978")},
       {"CA key list asked again on purpose", capkList, capkList},
       {"CA key list then a CA key's detail", capkList, capkDetail},
       {"a CA key's detail then power off", capkDetail, powerOff},
       {"a CA key's location asked again on purpose", capkLocation("03"), capkLocation("05")},
       {"a CA key updated twice", updateCapk, updateCapk},
       {"a CA key updated then its location", updateCapk, capkLocation("03")},
       {"EMV report list asked again on purpose", emvReportList, emvReportList},
       {"EMV report list then a report", emvReportList, emvReport("9F0102")},
       {"an EMV report asked again on purpose", emvReport("9F0102"), emvReport("9F0203")},
       {"an APDU exchange asked again on purpose", exchange, exchange},
       {"an APDU exchange then power off", exchange, powerOff},
       {"device information asked again on purpose", deviceInfo, deviceInfo},
       {"device information then power off", deviceInfo, powerOff}},
      {[] { ctl().resetZazEvezov3_EmvSwOldProtocl_MainController(); }, nextTransaction, powerOff, /*lineMayLose=*/true});
}

// A request the reader lets give up (the shared table): ICC power on (KSN, ATR length 3, ATR, check byte), an APDU
// (its answer in numbered frames of 3 bytes) and a terminal setting read, each followed by itself or by another
// kind. Every one of them goes out 7 times (a wait of 0.9 s and the signal's playing time, 6 resends) before the
// time-out error.
TEST(ZodEzire0Resends, RequestThatGaveUpNeverTakesNorGivesAnotherRequestsAnswer) {
  using Request = legacy_owed_test::Request<Frame>;
  using Kind = legacy_giveup_test::Kind<Frame>;
  const std::string ksn = "FFFF0102030405060708";
  const auto checked = [](const std::string& data) {
    Bytes b = hex(data);
    b.push_back(drennik::CH3_specialCrcCheckByte(b));
    return b;
  };
  const auto powerOn = [&](const std::string& atr) {
    return Request{0x26, {Frame{0x27, checked(ksn + "0003" + atr)}}, [] { ctl().powerOnIcc(); },
                   "powerOn 1 " + ksn + " " + atr + " 3"};
  };
  const auto apdu = [](const std::string& rapdu, uint16_t headWord) {
    return Request{0x78, ZodEzire0LegacyResponder::numbered(0x79, ZodEzire0LegacyResponder::apduReply(headWord, hex(rapdu)), 3),
                   [headWord] { ctl().sendApdu("00B2010C00", headWord); },
                   "apdu 1 " + rapdu + " " + std::to_string(headWord)};
  };
  const auto readSetting = [](const std::string& value) {
    return Request{0x48, {Frame{0x49, hex("009F1A02" + value)}}, [] { ctl().readTerminalSetting("9F1A"); },
                   "readSetting 217 9F1A02" + value};
  };
  constexpr int kSends = 7;
  legacy_giveup_test::runTable<ZodEzire0World, Answer, Frame>(
      [] { return std::make_unique<ZodEzire0World>(); },
      {Kind{"power on", powerOn("3B0102"), kSends, powerOn("3B0203"), apdu("70035A01019000", 7)},
       Kind{"APDU", apdu("70035A01019000", 7), kSends, apdu("70035A02029000", 7), powerOn("3B0102")},
       Kind{"terminal setting read", readSetting("0840"), kSends, readSetting("0978"), powerOn("3B0102")}},
      {"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse",
       [] { ctl().resetZazEvezov3_EmvSwOldProtocl_MainController(); },
       [](uint8_t request, uint8_t status) { return Frame{0xF1, {request, status}}; }},
      kResent);
}

// The reader resends its power-off answer (it missed this side's acknowledgement) after the application asked for
// the KSN: the resend is acknowledged again and decoded once.
TEST(ZodEzire0Resends, ResentAnswerAfterTheNextRequestIsDecodedOnce) {
  ZodEzire0World world;
  auto& rsp = *world.responder;
  rsp.setAnswer(0x28, Answer{0x00, {Frame{0x29, {0x00}}}});
  ctl().powerOffIcc();
  ASSERT_TRUE(world.waitFor("powerOff 1"));
  rsp.setAnswer(0x2A, Answer{0x00, {}});
  ctl().getKsn();
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x2A) == 1; }));
  world.runFor(300ms);
  rsp.send({Frame{0x29, {0x00}, kResent}});
  world.runFor(2s);
  const auto lines = world.recorder.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "powerOff 1"), 1) << testing::PrintToString(lines);
  EXPECT_EQ(acksFor(rsp, 0x29), 2U);
}

// A list in numbered frames under one ID, every frame sent once, or its middle frame only as the reader's resend.
TEST(ZodEzire0Resends, EveryFrameOfAListIsTakenIn) {
  struct Case {
    uint8_t command;
    uint8_t reply;
    Bytes data;
    std::size_t perFrame;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0x60, 0x61, hex("FF82410CFF824200FF824200FF824200"), 6, "capkList 3"},
      {0x6C, 0x6D, hex("9F01029F0203"), 2, "emvReport 9F01029F0203"},
  };
  for (const auto& c : cases) {
    for (const bool middleOnlyResent : {false, true}) {
      SCOPED_TRACE(c.line + (middleOnlyResent ? ", middle frame only resent" : ""));
      ZodEzire0World world;
      auto frames = ZodEzire0LegacyResponder::numbered(c.reply, c.data, c.perFrame);
      ASSERT_EQ(frames.size(), 3U);
      if (middleOnlyResent) frames[1].status = kResent;
      world.responder->setAnswer(c.command, Answer{0x00, frames});
      if (c.command == 0x60) {
        ctl().getCAPKList();
      } else {
        ctl().getEmvReport({0x01});
      }
      ASSERT_TRUE(world.waitFor(c.line));
      world.runFor(6s);
      EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.line});
      EXPECT_EQ(ctl().lastReportedState(), 1);
    }
  }
}

// The reader acknowledges the start with terminal data and then sends its start result under the same ID.
TEST(ZodEzire0Resends, StartResultAfterTheAcknowledgementOfTheStartEndsTheWait) {
  ZodEzire0World world;
  world.responder->setAnswer(0x87, Answer{0x00, {Frame{0x87, {0x00}}}});
  ctl().startEmvWithData({{"terminalTime", "241231235959"}, {"emvOption", 37}});
  ASSERT_TRUE(world.runUntil([&] { return acksFor(*world.responder, 0x87) == 1; }));
  world.runFor(1s);
  EXPECT_EQ(ctl().lastReportedState(), 1);
  EXPECT_FALSE(ctl().isTimerArmed());
  world.runFor(10s);
  EXPECT_TRUE(world.recorder.lines().empty());
}

}  // namespace
}  // namespace zodezire0_test
