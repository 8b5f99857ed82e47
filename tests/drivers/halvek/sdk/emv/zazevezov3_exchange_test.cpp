// Whole exchanges on virtual time: the controller's worker threads, time-out timer and resends against a scripted
// reader (silence, negative acknowledgements, replies in blocks, the init handshake).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "platform/Console.h"
#include "platform/app/Application.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using halvek_sim::ZazEvezovAction;

ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }

class ExchangeTest : public ControllerFixture<> {
 protected:
  ExchangeTest() : ControllerFixture(7) {}
  void SetUp() override {
    ControllerFixture::SetUp();
    channel->reader = [this](const Bytes& frame) { return responder.respondToFrame(frame); };
  }
  // Host frames that carry a command (not acknowledgements), by identifier.
  std::vector<TestChannel::Sent> commandsSent(const std::string& id) {
    std::vector<TestChannel::Sent> out;
    for (const auto& s : channel->sent()) {
      auto req = request(s.frame);
      if (req && !req->isChannelAck && req->commandId == id) out.push_back(s);
    }
    return out;
  }
  std::vector<halvek_sim::ZazEvezovRequest> acksSent() {
    std::vector<halvek_sim::ZazEvezovRequest> out;
    for (const auto& s : channel->sent()) {
      auto req = request(s.frame);
      if (req && req->isChannelAck) out.push_back(*req);
    }
    return out;
  }
  double secondsAt(const TestChannel::Sent& s) { return platform::toSeconds(s.at - start); }
  // A reader frame arrives on the channel's loop, as from the link.
  void deliver(const Bytes& frame) {
    channel->sendAndDecodeRunLoop()->post([this, frame] { channel->deliver(frame); });
  }
  // A transaction of its own up to the reader's online request (and `event` after it, when given). Each
  // transaction's request is its own, as a card's are (its transaction counter moves on).
  void readToOnlineRequest(const Bytes& event) {
    recorder.clear();
    channel->clearSent();
    ctl().startEmvWithData({{"checkCardTimeout", 60}});
    sim->runFor(1s);
    char counter[3];
    std::snprintf(counter, sizeof counter, "%02X", ++transactions_ & 0xFF);
    deliver(R::c11Frame(0, 0, 0, R::payload("0248", R::tlvHex("DF3B", std::string(38, 'A') + counter))));
    if (!event.empty()) deliver(event);
    sim->runFor(1s);
  }
  // The host answers the online request and `frame` arrives `after` it; with no wait, it is handled on the
  // controller's loop after the answer is admitted and before it is put on the line.
  void answerOnlineRequestAcross(const Bytes& frame, platform::Duration after) {
    ctl().sendOnlineProcessResult("8A023030");
    if (after > 0ms) sim->runFor(after);
    deliver(frame);
    sim->runFor(10s);
  }
  void mark() { start = platform::now(); }

  ZazEvezovReaderResponder responder;
  platform::TimePoint start;
  int transactions_ = 0;
};

TEST_F(ExchangeTest, SilentReaderGetsFourSendsTwoSecondsApartThenTimeOut) {
  responder.script("822A", {ZazEvezovAction::silence()});
  mark();
  ctl().sendFinalConfirmResult(true);
  sim->runFor(20s);
  const auto sends = commandsSent("822A");
  ASSERT_EQ(sends.size(), 4u);
  for (size_t i = 0; i < sends.size(); ++i) {
    EXPECT_NEAR(secondsAt(sends[i]), 2.0 * static_cast<double>(i), 0.01) << i;
    EXPECT_EQ(request(sends[i].frame)->channelStatus, 0);
  }
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
}

TEST_F(ExchangeTest, RefusedCommandIsResentUntilItsSendsRunOut) {
  responder.script("822A", {ZazEvezovAction::nack(2)});
  ctl().sendFinalConfirmResult(true);
  sim->runFor(20s);
  // Four sends are allowed; the fourth refusal finds no send left.
  EXPECT_EQ(commandsSent("822A").size(), 4u);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (NACK-2)"});
}

TEST_F(ExchangeTest, NegativeAcknowledgementThenReplyCompletes) {
  responder.script("822A", {ZazEvezovAction::nack(1), ZazEvezovAction::nack(4), ZazEvezovAction::reply()});
  std::vector<std::string> decoded;
  ctl().registerReplyDecoder(94, [&](ZazEvezov3_MainController&, int, const Dictionary&, Dictionary&) {
    decoded.push_back("022B");
  });
  ctl().sendFinalConfirmResult(true);
  sim->runFor(10s);
  EXPECT_EQ(commandsSent("822A").size(), 3u);
  EXPECT_EQ(decoded, std::vector<std::string>{"022B"});
  EXPECT_TRUE(recorder.errors().empty());
  EXPECT_EQ(platform::integerFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_CrcErrorCounter"),
            1);
}

// A slow reader answers every send of a command, each answer arriving only after the command's wait ran out: the
// resend is already on the line when the first answer comes, and it is answered as well. One exchange gives the
// application one result: the first answer stops the resends and is reported, the answer to the resend is dropped
// with one console line. One row per family of commands that resend, each with its own sends and wait (the
// transaction step's 2 s, a device and an ICC request, a key injection's 10 s); the reply identifiers are the
// requests' with the top bit cleared and one added, the handlers those of the replies' rows.
TEST_F(ExchangeTest, AnswerToTheResendOfAnAnsweredCommandIsDropped) {
  struct Family {
    const char* request;
    double waitSeconds;
    std::function<void()> send;
    const char* handler;
  };
  ctl().registerReplyDecoder(94, [](ZazEvezov3_MainController& c, int, const Dictionary&, Dictionary& w) {
    c.scheduleHandler("PS_onReturnFinalConfirmResult:", std::move(w));
  });
  const std::vector<Family> families = {
      {"822A", 2.0, [] { ctl().sendFinalConfirmResult(true); }, "PS_onReturnFinalConfirmResult:"},
      {"8238", 2.0, [] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().getKsn(); }, "PS_onReturnKsn:"},
      {"8252", 2.0, [] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().powerOffIcc(); },
       "PS_onReturnPowerOffIccResult:"},
      {"8036", 10.0, [] { drennik::ZazEvezov3_KeyCommands::sharedInstance().injectMasterKey({{"data", "0102"}}); },
       "PS_onReturnInjectMasterKeyResult:"},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.request);
    recorder.clear();
    channel->clearSent();
    channel->replyDelay = platform::fromSeconds(f.waitSeconds + 0.5);
    platform::ConsoleCapture console;
    f.send();
    sim->runFor(platform::fromSeconds(4 * f.waitSeconds + 5));
    EXPECT_EQ(commandsSent(f.request).size(), 2u);
    EXPECT_EQ(recorder.named(f.handler).size(), 1u);
    EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
    const std::string reply = R::replyIdFor(f.request);
    std::size_t said = 0;
    for (const std::string& line : console.lines()) said += line.find("Answer to a resend of 0x" + reply) != std::string::npos;
    EXPECT_EQ(said, 1u);
  }
}

// A slow reader answers every send 2.5 s late against the 2 s wait, so each command goes out twice and owes two
// answers; the application sends its next command before the resend's answer, after it, or when the resend's
// answer is lost, or while it is still owed. Pairs of commands: two different ones (each way round), the same one
// twice (an APDU READ RECORD 1 then 2, both answered by "0255", each with its own R-APDU), and the same one asked
// again on purpose. Each command gets one result, and its own: the R-APDUs are what the scripted reader puts in
// DF15 for each record, and the KSN the value it gives each request in turn.
TEST_F(ExchangeTest, EachCommandGetsItsOwnAnswerOnceWhateverItsResendsOwe) {
  enum class Timing { BeforeTheResend, Between, AfterTheNextCommand, ResendsAnswerLost };
  struct Command : OwedCommand {
    std::string result;  // what the handler carries: the R-APDU or the PIN KSN
  };
  const auto readRecord = [](int record) {
    return Command{apduCommand("00B2" + std::string(record == 1 ? "01" : "02") + "0C00"),
                   record == 1 ? "70035A01019000" : "70035A01029000"};
  };
  const auto getKsn = [](const char* ksn) { return Command{getKsnCommand(), ksn}; };
  const Command powerOff{powerOffCommand(), ""};
  struct Pair {
    const char* name;
    Command first, second;
  };
  const Pair pairs[] = {
      {"getKsn then powerOffIcc", getKsn("FFFF0000000000000001"), powerOff},
      {"powerOffIcc then getKsn", powerOff, getKsn("FFFF0000000000000002")},
      {"READ RECORD 1 then 2", readRecord(1), readRecord(2)},
      {"getKsn asked again on purpose", getKsn("FFFF0000000000000001"), getKsn("FFFF0000000000000002")},
  };
  const std::pair<Timing, const char*> timings[] = {{Timing::BeforeTheResend, "before the resend"},
                                                    {Timing::Between, "between"},
                                                    {Timing::AfterTheNextCommand, "after the next command"},
                                                    {Timing::ResendsAnswerLost, "resend's answer lost"}};
  for (const Pair& pair : pairs) {
    for (const auto& [timingRow, timingName] : timings) {
      const Timing timing = timingRow;  // a lambda below captures it
      SCOPED_TRACE(std::string(pair.name) + ", " + timingName);
      TearDown();
      SetUp();
      recorder.clear();
      // The reader answers each request by its own content, fixed when the request reaches it: the R-APDU of the
      // record asked for, and the KSN it holds when asked (a resend is answered like its first send).
      std::string readerKsn;
      std::map<std::string, int> sends;
      const std::string firstRequest = pair.first.request;
      responder.setHandler([&](const halvek_sim::ZazEvezovRequest& req) -> std::optional<ZazEvezovAction> {
        const int n = ++sends[req.commandId];
        if (timing == Timing::ResendsAnswerLost && req.commandId == firstRequest && n == 2) {
          return ZazEvezovAction::silence();
        }
        if (req.commandId == "8254") {
          const std::string apdu = platform::stringFor(req.tlv, "DF14").value_or("");
          return ZazEvezovAction::reply(R::tlvHex("DF15", "70035A01" + apdu.substr(4, 2) + "9000"));
        }
        if (req.commandId == "8238") return ZazEvezovAction::reply(R::tlvHex("DF05", readerKsn));
        return std::nullopt;
      });
      channel->replyDelay = timing == Timing::BeforeTheResend ? 500ms : 2500ms;
      readerKsn = pair.first.result;
      pair.first.send();
      EXPECT_TRUE(sim->runUntil([&] { return recorder.named(pair.first.handler).size() == 1; }, 20s));
      if (timing == Timing::Between) sim->runFor(3s);
      if (!pair.second.result.empty()) readerKsn = pair.second.result;
      pair.second.send();
      sim->runFor(20s);

      std::vector<std::string> results;
      for (const Dictionary& e : recorder.events()) {
        const std::string name = platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("");
        if (name == pair.first.handler || name == pair.second.handler) results.push_back(name);
      }
      const std::vector<std::string> expectedNames = {pair.first.handler, pair.second.handler};
      EXPECT_EQ(results, expectedNames);
      if (results != expectedNames) continue;
      const auto firsts = recorder.named(pair.first.handler);
      const auto seconds = recorder.named(pair.second.handler);
      const Dictionary& firstResult = firsts.front();
      const Dictionary& secondResult = seconds.back();
      EXPECT_EQ(resultOf(pair.first.request, firstResult), pair.first.result);
      EXPECT_EQ(resultOf(pair.second.request, secondResult), pair.second.result);
      EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
      EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
      if (timing != Timing::BeforeTheResend) {
        EXPECT_GE(commandsSent(pair.first.request).size(), 2u);
      }
    }
  }
}

// Four sends of a command that timed out are owed answers that never come; the same command asked again and again
// (answered at once, each time alike) gets its result. The first answer after the give-up may be the given-up
// command's late one (a reader slower than the time-out answers its sends in order before the next command's), so
// the first command asked may need its resend; it is then answered, and the ones after it at their first send.
TEST_F(ExchangeTest, CommandsAfterATimedOutOneGetTheirOwnAnswers) {
  responder.script("8238", {ZazEvezovAction::silence(), ZazEvezovAction::silence(), ZazEvezovAction::silence(),
                            ZazEvezovAction::silence(), ZazEvezovAction::reply(R::tlvHex("DF05", "FFFF0000000000000001"))});
  drennik::ZazEvezov3_DeviceCommands::sharedInstance().getKsn();
  sim->runFor(20s);
  ASSERT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (8238)"});
  // The time-out forgot the reader; it is known again (as after a new init handshake).
  tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
  for (std::size_t asked = 1; asked <= 3; ++asked) {
    channel->clearSent();
    drennik::ZazEvezov3_DeviceCommands::sharedInstance().getKsn();
    sim->runFor(3s);
    EXPECT_EQ(recorder.named("PS_onReturnKsn:").size(), asked);
    if (asked == 1) {
      EXPECT_LE(commandsSent("8238").size(), 2u);
    } else {
      EXPECT_EQ(commandsSent("8238").size(), 1u);
    }
  }
  EXPECT_EQ(recorder.errors().size(), 1u) << ::testing::PrintToString(recorder.errors());
}

// A getKsn gives up unanswered; the next getKsn's first send brings the given-up one's first answer late, then its
// own. Between the two the reader sends that late answer again as its own resend (marked, byte for byte). The copy
// answers no send: the getKsns after the give-up end as in the run without it, each with an answer of its own and
// with as many sends. The reader writes the number of the send it answers into each KSN, so a result shows whose it
// is; it answers each later send 50 ms after hearing it.
TEST_F(ExchangeTest, ReadersMarkedResendOfALateAnswerTakesNoSendsPlace) {
  constexpr uint8_t kResentFrame = 0x40;  // the channel status bit the reader sets on a resend
  const auto ksnAnswer = [](int send, uint8_t status) {
    return R::c11Frame(status, 0, 0, R::payload("0239", R::tlvHex("DF05", "FFFF0000" + hexByte(send) + "0000000000")));
  };
  struct Run {
    std::vector<int> sends;              // per getKsn
    std::vector<std::string> results;    // the KSN each getKsn after the give-up ended with
    std::vector<std::string> errors;
    bool operator==(const Run&) const = default;
  };
  const auto run = [&](bool copy) {
    TearDown();
    SetUp();
    recorder.clear();
    channel->initReader = [](const Bytes&) {
      return std::vector<Bytes>{R::c11Frame(0, 0, 0, R::payload("5001", R::tlv("D3", Bytes{'0', '5', '0', '0'})))};
    };
    Run r;
    int heard = 0;
    const auto at = [this](double seconds, const Bytes& frame) {
      channel->sendAndDecodeRunLoop()->postAfter(platform::fromSeconds(seconds), [this, frame] { channel->deliver(frame); });
    };
    channel->reader = [&](const Bytes& frame) -> std::vector<Bytes> {
      const auto req = request(frame);
      if (!req || req->isChannelAck || req->commandId != kKsnRequest) return {};
      ++r.sends.back();
      const int send = ++heard;
      if (send <= 4) return {};  // the first getKsn's: answered only late
      if (send == 5) {
        at(0.2, ksnAnswer(1, 0));
        if (copy) at(0.23, ksnAnswer(1, kResentFrame));
        at(0.6, ksnAnswer(5, 0));
        return {};
      }
      at(0.05, ksnAnswer(send, 0));
      return {};
    };
    for (int asked = 0; asked < 3; ++asked) {
      const std::size_t before = recorder.events().size();
      r.sends.push_back(0);
      getKsnCommand().send();
      EXPECT_TRUE(sim->runUntil([&] { return recorder.events().size() > before; }, 20s)) << "getKsn " << asked;
      sim->runFor(50ms);
    }
    sim->runFor(10s);
    for (const Dictionary& e : recorder.named("PS_onReturnKsn:")) r.results.push_back(resultOf(kKsnRequest, e));
    r.errors = recorder.errors();
    channel->reader = nullptr;
    return r;
  };
  const Run without = run(false);
  const Run with = run(true);
  // Each getKsn after the give-up ended with the answer to one of its own sends: the 5th to 8th heard are the
  // second's at most, the ones after it the third's.
  ASSERT_EQ(without.results.size(), 2u);
  ASSERT_EQ(without.sends.size(), 3u);
  const auto sendOf = [](const std::string& ksn) { return std::stoi(ksn.substr(8, 2), nullptr, 16); };
  EXPECT_GE(sendOf(without.results[0]), 5);
  EXPECT_LE(sendOf(without.results[0]), 4 + without.sends[1]);
  EXPECT_GT(sendOf(without.results[1]), 4 + without.sends[1]);
  EXPECT_EQ(without.errors.size(), 1u) << ::testing::PrintToString(without.errors);
  EXPECT_EQ(with.sends, without.sends);
  EXPECT_EQ(with.results, without.results);
  EXPECT_EQ(with.errors, without.errors);
}

// The timer thread decides on a resend and posts it; before the worker thread runs it, a reply ends the exchange
// there and stops the timer. The posted resend belongs to the ended exchange and must not reach the wire.
TEST_F(ExchangeTest, ResendPostedBeforeTheTimerStopIsDropped) {
  responder.script("822A", {ZazEvezovAction::silence()});
  ctl().sendFinalConfirmResult(true);
  sim->runFor(100ms);
  ASSERT_EQ(commandsSent("822A").size(), 1u);
  ctl().sendCommandWithIsResendFlag(true, true, false, std::nullopt);  // as the timer check does
  ctl().stopTimerInAllThread();                                       // as the decoded reply does
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  sim->runFor(10s);
  EXPECT_EQ(commandsSent("822A").size(), 1u);
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  EXPECT_TRUE(recorder.errors().empty());
  // A command sent after the stop goes out as usual.
  ctl().sendFinalConfirmResult(true);
  sim->runFor(100ms);
  EXPECT_EQ(commandsSent("822A").size(), 2u);
}

TEST_F(ExchangeTest, FiveNegativeAcknowledgementsInARowGiveN5) {
  // Every refusal is answered with a fresh resend count by a new command, so only the in-a-row counter ends it.
  int refusals = 0;
  responder.setHandler([&](const halvek_sim::ZazEvezovRequest&) -> std::optional<ZazEvezovAction> {
    ++refusals;
    return ZazEvezovAction::nack(5);
  });
  tmp().continuousNackCounter = 4;
  ctl().sendFinalConfirmResult(true);
  sim->runFor(5s);
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (ERROR N5-5)"});
}

TEST_F(ExchangeTest, MultiBlockReplyWithRepeatedAndSkippedBlocks) {
  Bytes tlv;
  for (int i = 0; i < 4; ++i) {
    const Bytes item = R::tlvHex("DF830" + std::to_string(i), "00112233445566778899");
    tlv.insert(tlv.end(), item.begin(), item.end());
  }
  // 4 blocks of 16 bytes; block 1 comes twice, block 3 before block 2, then the reader goes on from 2.
  responder.script("822A", {ZazEvezovAction::blocks(tlv, 16, {0, 1, 1, 3, 2, 3})});
  Dictionary got;
  ctl().registerReplyDecoder(94, [&](ZazEvezov3_MainController&, int, const Dictionary& t, Dictionary&) { got = t; });
  ctl().sendFinalConfirmResult(true);
  sim->runFor(10s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(platform::stringFor(got, "DF8303"), "00112233445566778899");
  const auto acks = acksSent();
  std::vector<std::pair<int, int>> seen;  // (status, index)
  for (const auto& a : acks) seen.emplace_back(a.channelStatus, a.currentBlockIndex);
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 1}, {6, 2}, {0, 2}, {0, 3}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ExchangeTest, MissingBlocksAreAskedForThenTheCommandTimesOut) {
  Bytes tlv = R::tlvHex("DF8301", "00112233445566778899AABBCCDDEEFF0011");
  responder.script("822A", {ZazEvezovAction::blocks(tlv, 16, {0})});
  ctl().sendFinalConfirmResult(true);
  mark();
  sim->runFor(20s);
  std::vector<int> nacks;
  for (const auto& a : acksSent()) {
    if (a.channelStatus == 6) nacks.push_back(a.currentBlockIndex);
  }
  EXPECT_EQ(nacks, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
  EXPECT_TRUE(tmp().allReceivedDataDict.empty());
}

// Out-of-order and repeated blocks stop the timer like any frame; the wait for the missing block must go on.
TEST_F(ExchangeTest, SkippedOrRepeatedBlockThenSilenceStillTimesOut) {
  const Bytes tlv = R::tlvHex("DF8301", std::string(80, 'A'));
  for (const std::vector<int>& order : {std::vector<int>{0, 2}, std::vector<int>{0, 0}}) {
    recorder.clear();
    tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
    responder.script("822A", {ZazEvezovAction::blocks(tlv, 16, order)});
    ctl().sendFinalConfirmResult(true);
    SCOPED_TRACE(order[1]);
    sim->runFor(20s);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  }
}

TEST_F(ExchangeTest, InitHandshakeCachesBlockSizesAndReplaysTheDeferredCommand) {
  tmp().removeObjectFromCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  channel->btv4Connected = true;
  Bytes initReply;
  for (const Bytes& item : {R::tlvHex("DF3A", "0010"), R::tlvHex("DF8607", "00"), R::tlv("D3", Bytes{'0', '5', '0', '0'}),
                            R::tlv("D7", Bytes{'1', '.', '2'})}) {
    initReply.insert(initReply.end(), item.begin(), item.end());
  }
  channel->initReader = [&](const Bytes&) { return std::vector<Bytes>{R::c11Frame(0, 0, 0, R::payload("5001", initReply))}; };
  ctl().startEmvWithData({{"terminalTime", "231209153000"}, {"checkCardTimeout", 120}});
  sim->runFor(1s);
  ASSERT_EQ(channel->initPayloads().size(), 1u);
  EXPECT_EQ(drennik::CH3_bytesToHex(channel->initPayloads()[0]), "1003E8DF852C0100");
  EXPECT_EQ(platform::integerFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize"),
            16);
  // A write size of 0 is no size: the default stands.
  EXPECT_EQ(platform::integerFor(tmp().currDeviceInfoDictionary,
                                 "kZazEvezov3_currDeviceInfoDictionary_CommChannelBlockSize"),
            100);
  EXPECT_EQ(platform::stringFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_FirmwareVersion"),
            "1.2");
  // The start replays with its own input, split into blocks of 16 - 5 bytes, each acknowledged by the reader.
  std::vector<halvek_sim::ZazEvezovRequest> blocks;
  for (const auto& s : channel->sent()) {
    auto d = R::channelDict(s.frame);
    if (platform::integerFor(d, "maxBlockIndex").value_or(0) > 0) blocks.push_back(*request(s.frame));
  }
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks.back().currentBlockIndex, 2);
  EXPECT_EQ(responder.received().back().commandId, "8200");
  EXPECT_TRUE(recorder.errors().empty());
  Bytes joined;
  for (const auto& s : channel->sent()) {
    auto d = R::channelDict(s.frame);
    const auto* data = platform::lookup(d, "channelData");
    if (platform::integerFor(d, "maxBlockIndex").value_or(0) > 0) joined.insert(joined.end(), data->bytesValue()->begin(), data->bytesValue()->end());
  }
  auto whole = R::parseCommandPayload(joined);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->commandId, "8200");
  EXPECT_EQ(platform::stringFor(whole->tlv, "DF04"), "170C090F1E00");
}

TEST_F(ExchangeTest, BlockSizeOfFiveOrLessFallsBackToTheDefault) {
  tmp().removeObjectFromCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  channel->btv4Connected = true;
  const Bytes initReply = [] {
    Bytes b = R::tlvHex("DF3A", "05");
    const Bytes d3 = R::tlv("D3", Bytes{'0', '5', '0', '0'});
    b.insert(b.end(), d3.begin(), d3.end());
    return b;
  }();
  channel->initReader = [&](const Bytes&) { return std::vector<Bytes>{R::c11Frame(0, 0, 0, R::payload("5001", initReply))}; };
  ctl().sendFinalConfirmResult(true);
  sim->runFor(1s);
  EXPECT_EQ(platform::integerFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize"),
            256);
  EXPECT_EQ(commandsSent("822A").size(), 1u);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ExchangeTest, ReaderEventReachesItsHandlerAfterTheAcknowledgement) {
  ctl().sendFinalConfirmResult(true);
  sim->runFor(1s);
  channel->sendAndDecodeRunLoop()->post([this] { channel->deliver(R::c11Frame(0, 0, 0, R::payload("030A", {}))); });
  sim->runFor(1s);
  EXPECT_EQ(recorder.named("PS_onPowerButtonPressed:").size(), 1u);
  EXPECT_EQ(commandsSent("830B").size(), 1u);
  // The reader takes the acknowledgement as such: no stray answer, no reset, no error.
  EXPECT_TRUE(recorder.errors().empty());
  EXPECT_TRUE(recorder.named("PS_onDeviceReset:").empty());
}

TEST_F(ExchangeTest, PowerDownAndDisconnectNoticesDropTheLinkAfterTheirHandlers) {
  channel->reader = [](const Bytes&) { return std::vector<Bytes>{}; };  // the reader says nothing more
  std::vector<double> drops;
  ctl().setDisconnectBT4Operation(
      [&](ZazEvezov3_MainController&) { drops.push_back(platform::toSeconds(platform::now() - start)); });
  for (const char* event : {"030E", "0310"}) {
    mark();
    channel->sendAndDecodeRunLoop()->post(
        [this, event] { channel->deliver(R::c11Frame(0, 0, 0, R::payload(event, {}))); });
    sim->runFor(3s);
  }
  EXPECT_EQ(recorder.named("PS_onPowerDown:").size(), 1u);
  EXPECT_EQ(commandsSent("830F").size(), 1u);
  EXPECT_EQ(commandsSent("8311").size(), 1u);
  EXPECT_TRUE(recorder.errors().empty());
  ASSERT_EQ(drops.size(), 2u);
  for (double at : drops) EXPECT_NEAR(at, 1.12, 0.01);
}

TEST_F(ExchangeTest, AudioReaderIsStoppedInTheBackgroundAfterTheWait) {
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 1);
  // Audio frames carry the jack preamble; this reader just accepts the start.
  channel->reader = [](const Bytes&) {
    return std::vector<Bytes>{R::c11Frame(0, 0, 0, R::payload("0201", R::tlvHex("DE", "00")))};
  };
  ctl().startEmvWithData({{"checkCardTimeout", 60}});
  sim->runFor(1s);
  // A card read was under way: ten seconds of grace, and a return to the foreground within them keeps the reader.
  platform::app::Application::shared().enterBackground();
  sim->runFor(5s);
  platform::app::Application::shared().enterForeground();
  sim->runFor(10s);
  EXPECT_TRUE(recorder.errors().empty());

  platform::app::Application::shared().enterBackground();
  sim->runFor(9s);
  EXPECT_TRUE(recorder.errors().empty());
  sim->runFor(2s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"79: ErrorType_AudioBackgroundTimeout"});
}

TEST_F(ExchangeTest, DisconnectionIsReportedOneSecondLateUnlessRecoveryOrAConnectBySerialIsUnderWay) {
  ctl().PS_onBTDisconnected({}, true, "test");
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_CommLinkUninitialized);
  EXPECT_EQ(drennik::ZazEvezov3_CommModeController::sharedController().getCommMode(), 0);
  sim->runFor(900ms);
  EXPECT_TRUE(recorder.named("PS_onBTDisconnected:isReset:callFrom:").empty());
  sim->runFor(200ms);
  EXPECT_EQ(recorder.named("PS_onBTDisconnected:isReset:callFrom:").size(), 1u);

  tmp().BTConnectionRecoveryDict["isBTConnectionRecoveryMode"] = true;
  ctl().PS_onBTDisconnected({}, false, "test");
  ctl().PS_onBTv4Disconnected({}, false, "test");  // this one is reported whatever recovery does
  tmp().BTConnectionRecoveryDict.clear();
  tmp().SubAction_connectBT_deviceSerialNumber = "SN01";
  ctl().PS_onBTDisconnected({}, false, "test");
  sim->runFor(2s);
  EXPECT_EQ(recorder.named("PS_onBTDisconnected:isReset:callFrom:").size(), 1u);
  EXPECT_EQ(recorder.named("PS_onBTv4Disconnected:isReset:callFrom:").size(), 1u);
}

TEST_F(ExchangeTest, BluetoothReaderIsLeftAloneInTheBackground) {
  ctl().sendFinalConfirmResult(true);
  sim->runFor(1s);
  platform::app::Application::shared().enterBackground();
  sim->runFor(15s);
  EXPECT_TRUE(recorder.errors().empty());
}

// The reader acknowledges every block of a long command and then says nothing: the command's time-out keeps
// running after the last acknowledgement and ends in the time-out error, as for a silent reader.
TEST_F(ExchangeTest, AcknowledgedCommandWithoutReplyStillTimesOut) {
  tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize", 40);
  responder.script("8218", {ZazEvezovAction::silence()});
  std::string tlv = "DF8301" "50";
  for (int i = 0; i < 80; ++i) tlv += "5A";
  ctl().sendOnlineProcessResult(tlv);
  sim->runFor(1s);
  ASSERT_FALSE(responder.received().empty());  // every block arrived and was acknowledged
  EXPECT_EQ(responder.received().back().commandId, "8218");
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
  sim->runFor(20s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (8218)"});
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
}

// "0317" carries the text of its DF822D status: the status decoder's when installed, else the unknown-status text.
TEST_F(ExchangeTest, ControlLedResultCarriesItsStatusMessage) {
  ctl().sendFinalConfirmResult(true);
  sim->runFor(1s);
  const auto deliverLed = [this] {
    Bytes tlv = R::tlvHex("DE", "01");
    const Bytes status = R::tlvHex("DF822D", "0102");
    tlv.insert(tlv.end(), status.begin(), status.end());
    const Bytes frame = R::c11Frame(0, 0, 0, R::payload("0317", tlv));
    channel->sendAndDecodeRunLoop()->post([this, frame] { channel->deliver(frame); });
    sim->runFor(1s);
  };
  ctl().setStatusMessageDecoder(nullptr);  // without the status decoder: the unknown-status text
  deliverLed();
  ctl().setStatusMessageDecoder([](const std::string& v) { return "status " + v; });
  deliverLed();
  const auto results = recorder.named("PS_onReturnControlLEDResult:");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(platform::stringFor(results[0], "kZazEvezov3_Wrapper_StringData1"),
            "Received unknown status (0102), please update API.");
  EXPECT_EQ(platform::stringFor(results[1], "kZazEvezov3_Wrapper_StringData1"), "status 0102");
  EXPECT_EQ(platform::boolFor(results[1], "kZazEvezov3_Wrapper_BoolStatus1"), false);
  EXPECT_TRUE(recorder.errors().empty());
}

// One refusal per exchange, each exchange answered in the end: refusals are not "in a row", so no N5.
TEST_F(ExchangeTest, RefusalsSpreadOverAnsweredExchangesNeverGiveN5) {
  for (int i = 0; i < 6; ++i) {
    responder.script("822A", {ZazEvezovAction::nack(2), ZazEvezovAction::reply()});
    ctl().sendFinalConfirmResult(true);
    sim->runFor(3s);
  }
  EXPECT_EQ(commandsSent("822A").size(), 12u);
  EXPECT_TRUE(recorder.errors().empty());
}

// The reader sends an event again (a resend of a frame whose acknowledgement it missed) while the host's answer to
// the online request is under way. The repeat is acknowledged again, dropped with one console line, and leaves
// the answer alone: queued when the repeat arrives, it still goes out; sent and its reply lost, it is still resent.
// A repeat is the reader's own resend (marked, the same bytes) or a second online request in the transaction,
// whatever its bytes. Each row starts a transaction of its own, whose online request is heard again.
TEST_F(ExchangeTest, RepeatedReaderEventLeavesTheAnswerUnderWayAlone) {
  constexpr uint8_t kResentFrame = 0x40;  // the channel status bit the reader sets on a resend
  const Bytes otherOnline = R::payload("0248", R::tlvHex("DF3B", std::string(40, 'B')));
  const Bytes display = R::payload("0008", R::tlvHex("DF0D", "03"));
  struct Row {
    const char* name;
    Bytes event;                           // sent by the reader after the online request
    Bytes repeat;                          // the frame that repeats an event
    std::vector<ZazEvezovAction> answers;  // the reader's to each send of the host's answer
    platform::Duration repeatAfter;        // from the host's answer to the repeat
    std::size_t answerSends;
    const char* ackOfRepeated;
  };
  const Row rows[] = {
      {"online request again, answer queued", {}, R::c11Frame(0, 0, 0, otherOnline), {ZazEvezovAction::reply()}, 0ms,
       1, "8249"},
      {"online request again, answer's reply lost", {}, R::c11Frame(0, 0, 0, otherOnline),
       {ZazEvezovAction::silence(), ZazEvezovAction::reply()}, 1s, 2, "8249"},
      {"display text resent, answer queued", R::c11Frame(0, 0, 0, display), R::c11Frame(kResentFrame, 0, 0, display),
       {ZazEvezovAction::reply()}, 0ms, 1, "8009"},
      {"display text resent, answer's reply lost", R::c11Frame(0, 0, 0, display),
       R::c11Frame(kResentFrame, 0, 0, display), {ZazEvezovAction::silence(), ZazEvezovAction::reply()}, 1s, 2, "8009"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh reader each row: the send whose reply a row loses stays owed that reply, and would take the next
    // row's (which then costs that row a resend).
    TearDown();
    SetUp();
    readToOnlineRequest(row.event);
    ASSERT_EQ(recorder.named("PS_onRequestOnlineProcess:").size(), 1u);
    const std::size_t ackedBefore = commandsSent(row.ackOfRepeated).size();
    const std::size_t eventsBefore = recorder.events().size();
    responder.script("8218", row.answers);
    platform::ConsoleCapture console;
    answerOnlineRequestAcross(row.repeat, row.repeatAfter);
    EXPECT_EQ(commandsSent("8218").size(), row.answerSends);
    EXPECT_EQ(commandsSent(row.ackOfRepeated).size(), ackedBefore + 1);
    // Nothing reaches the handlers: the answer's reply has none.
    EXPECT_EQ(recorder.events().size(), eventsBefore) << ::testing::PrintToString(recorder.events());
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
    std::size_t said = 0;
    for (const std::string& line : console.lines()) said += line.find("Duplicate command 0x") != std::string::npos;
    EXPECT_EQ(said, 1u);
  }
}

// One online request per transaction, and each transaction its own: transaction 1's request arrives again (as the
// reader's marked resend, or unmarked) after transaction 2's start went out, then transaction 2's own request. The
// old one is acknowledged and dropped; the application is asked for the new one, once.
TEST_F(ExchangeTest, EarlierTransactionsOnlineRequestAgainLeavesTheNewOneToBeAsked) {
  constexpr uint8_t kResentFrame = 0x40;  // the channel status bit the reader sets on a resend
  const std::string first = std::string(38, 'A') + "01", second(40, 'C');
  const Bytes firstRequest = R::payload("0248", R::tlvHex("DF3B", first));
  for (const uint8_t status : {kResentFrame, uint8_t{0}}) {
    SCOPED_TRACE(status == 0 ? "unmarked" : "marked as resent");
    TearDown();
    SetUp();
    transactions_ = 0;
    readToOnlineRequest({});
    ASSERT_EQ(recorder.named("PS_onRequestOnlineProcess:").size(), 1u);
    ctl().sendOnlineProcessResult("8A023030");
    sim->runFor(10s);
    recorder.clear();
    ctl().startEmvWithData({{"checkCardTimeout", 60}});
    deliver(R::c11Frame(status, 0, 0, firstRequest));
    sim->runFor(1s);
    deliver(R::c11Frame(0, 0, 0, R::payload("0248", R::tlvHex("DF3B", second))));
    sim->runFor(1s);
    const auto asked = recorder.named("PS_onRequestOnlineProcess:");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(platform::stringFor(asked.front(), "kZazEvezov3_Wrapper_StringData1").value_or(""), second);
  }
}

// A reader event that answers no command (a display text, the power button) arrives while the host's answer to the
// online request is under way. The event is acknowledged and handled as an event, and leaves the answer alone:
// queued when the event arrives, it still goes out once; sent and its reply lost, it is still resent and its reply
// taken.
TEST_F(ExchangeTest, ReaderEventLeavesTheAnswerUnderWayAlone) {
  struct Row {
    const char* name;
    Bytes event;
    const char* handler;  // the event's own handler
    const char* ack;      // the event's acknowledgement
    std::vector<ZazEvezovAction> answers;  // the reader's to each send of the host's answer
    platform::Duration eventAfter;         // from the host's answer to the event
    std::size_t answerSends;
  };
  const Bytes display = R::c11Frame(0, 0, 0, R::payload("0008", R::tlvHex("DF0D", "03")));
  const Bytes button = R::c11Frame(0, 0, 0, R::payload("030A", {}));
  const Row rows[] = {
      {"display text, answer queued", display, "PS_onRequestDisplayText:", "8009", {ZazEvezovAction::reply()}, 0ms, 1},
      {"display text, answer's reply lost", display, "PS_onRequestDisplayText:", "8009",
       {ZazEvezovAction::silence(), ZazEvezovAction::reply()}, 1s, 2},
      {"power button, answer queued", button, "PS_onPowerButtonPressed:", "830B", {ZazEvezovAction::reply()}, 0ms, 1},
      {"power button, answer's reply lost", button, "PS_onPowerButtonPressed:", "830B",
       {ZazEvezovAction::silence(), ZazEvezovAction::reply()}, 1s, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();  // a fresh reader each row, as above
    SetUp();
    readToOnlineRequest({});
    ASSERT_EQ(recorder.named("PS_onRequestOnlineProcess:").size(), 1u);
    const std::size_t ackedBefore = commandsSent(row.ack).size();
    responder.script("8218", row.answers);
    answerOnlineRequestAcross(row.event, row.eventAfter);
    EXPECT_EQ(commandsSent("8218").size(), row.answerSends);
    EXPECT_EQ(commandsSent(row.ack).size(), ackedBefore + 1);
    EXPECT_EQ(recorder.named(row.handler).size(), 1u);
    EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  }
}

// A jack reader goes on with a sale through a lost link and ends it later with its card result, marked as the
// transaction's last command (DF8221 01), while a device check of the next sale waits for its answer. That end
// answers no command: it is acknowledged and handled, and the device check keeps its wait and resends, ending in its
// own answer, or in its time-out error when the reader stays silent (never in nothing).
TEST_F(ExchangeTest, EarlierSalesEndLeavesTheCommandUnderWayToItsOwnEnd) {
  Bytes swipe = R::tlvHex("DF50", "01");
  const Bytes last = R::tlvHex("DF8221", "01");
  swipe.insert(swipe.end(), last.begin(), last.end());
  const Bytes swipeEnd = R::c11Frame(0, 0, 0, R::payload("0102", swipe));
  struct Row {
    const char* name;
    std::vector<ZazEvezovAction> answers;  // the reader's to each send of the device check
    std::size_t sends, deviceInfos;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"answered at its resend", {ZazEvezovAction::silence(), ZazEvezovAction::reply()}, 2, 1, {}},
      {"silent reader", {ZazEvezovAction::silence()}, 4, 0, {"60: ErrorType_CommError - DeviceNoResponse (8000)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();  // a fresh reader each row, as above
    SetUp();
    recorder.clear();
    responder.script("8000", row.answers);
    drennik::ZazEvezov3_DeviceCommands::sharedInstance().getDeviceInfo();
    sim->runFor(500ms);
    deliver(swipeEnd);
    sim->runFor(20s);
    EXPECT_EQ(commandsSent("8000").size(), row.sends);
    EXPECT_EQ(recorder.named("PS_onReturnCheckCardResult:").size(), 1u);
    EXPECT_EQ(recorder.named("PS_onReturnDeviceInfo:").size(), row.deviceInfos);
    EXPECT_EQ(recorder.errors(), row.errors);
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  }
}

}  // namespace

// A frame that fails its CRC or length check is answered with a NACK; the reader sends it again. A command that
// waits for its reply goes on waiting with its time-out running: a silent reader still ends in the time-out error,
// and a good reply still completes.
TEST_F(ExchangeTest, CorruptFrameWhileWaitingKeepsTheCommandAndItsTimer) {
  responder.script("822A", {ZazEvezovAction::silence()});
  ctl().sendFinalConfirmResult(true);
  sim->runFor(100ms);
  for (const char* error : {"ChannelValidationError_Crc", "ChannelValidationError_Length"}) {
    SCOPED_TRACE(error);
    ctl().onDataReceived({{"ChannelValidationError", error}});
    sim->runFor(100ms);
    EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_WaitingForResponse);
    bool armed = false;
    ctl().runOnOwnerAndWait([&] { armed = tmp().exchange.armed(); });
    EXPECT_TRUE(armed);
  }
  EXPECT_EQ(acksSent().size(), 2u);
  sim->runFor(20s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
}
