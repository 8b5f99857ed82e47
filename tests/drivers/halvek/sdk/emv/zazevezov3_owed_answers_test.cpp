// Answers matched by the order the reader keeps, on virtual time: a command, how the reader answers its sends
// (late, so that it is resent and each send is answered, with the same bytes or new ones each time; late with the
// next command's answer first; refusing the first send; losing the resend's answer), then what the application
// does next (the same command, another of the same kind, another kind, a reset and the same command). Each command
// gets one result, an answer the reader gave to one of its own sends, and no error.
//
// The scripted reader writes down, for each answer it builds, which command's send it answers: the expected
// results come from that log, never from the controller. A reply names its command, not its send, so the reader's
// answers of one kind keep the order of the sends (except across kinds, where the next command's answer may come
// first).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

using Command = NamedCommand;

const Command kGetChallenge{apduCommand("0084000008"), "GET CHALLENGE"};
const Command kReadRecord1{apduCommand("00B2010C00"), "READ RECORD 1"};
const Command kReadRecord2{apduCommand("00B2020C00"), "READ RECORD 2"};
const Command kGetKsn{getKsnCommand(), "getKsn"};
const Command kPowerOff{powerOffCommand(), "powerOffIcc"};

enum class Reader { SameBytes, NewBytes, NextAnsweredFirst, RefusesFirstSend, LosesResendsAnswer };
enum class Next { SameCommand, SameKind, OtherKind, ResetThenSame, NextTransactionThenSame };

const char* nameOf(Reader r) {
  switch (r) {
    case Reader::SameBytes: return "late, same bytes";
    case Reader::NewBytes: return "late, new bytes";
    case Reader::NextAnsweredFirst: return "late, the next command answered first";
    case Reader::RefusesFirstSend: return "refuses the first send";
    case Reader::LosesResendsAnswer: return "loses the resend's answer";
  }
  return "";
}
const char* nameOf(Next n) {
  switch (n) {
    case Next::SameCommand: return "the same command";
    case Next::SameKind: return "another of its kind";
    case Next::OtherKind: return "another kind";
    case Next::ResetThenSame: return "a reset, then the same command";
    case Next::NextTransactionThenSame: return "the next transaction's card wait, then the same command";
  }
  return "";
}

// The wait of these commands is 2 s; a late answer comes 2.5 s after its send, so every command goes out twice.
constexpr auto kLate = 2500ms;
constexpr auto kAtOnce = 100ms;
// The request that starts a transaction (its card wait).
constexpr const char* kStartTransaction = "8200";

using Row = std::tuple<int, Reader, Next>;  // command kind, reader, what follows

class OwedAnswers : public ControllerFixture<::testing::TestWithParam<Row>> {
 protected:
  OwedAnswers() : ControllerFixture(11) {}
  void SetUp() override {
    ControllerFixture::SetUp();
    channel->reader = [this](const Bytes& frame) { return answer(frame); };
  }

  // The reader's answer to one send of command `commandIndex` (its `send`th), built fresh or as the first time.
  Bytes answerBytes(const std::string& requestId, const halvek_sim::ZazEvezovRequest& req, int send) {
    const bool fresh = reader == Reader::NewBytes;
    const std::string tag = hexByte(commandIndex) + hexByte(fresh ? send : 0);
    std::string value;
    if (requestId == "8254") {
      const std::string capdu = platform::stringFor(req.tlv, "DF14").value_or("");
      value = capdu.substr(0, 4) == "0084" ? "AA" + tag + "0000000000" + "9000" : "70045A02" + capdu.substr(4, 2) + tag + "9000";
      answersOf[commandIndex].insert(value);
      return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(requestId), R::tlvHex("DF15", value)));
    }
    if (requestId == "8238") {
      value = "FFFF0000" + tag + "00000000";
      answersOf[commandIndex].insert(value);
      return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(requestId), R::tlvHex("DF05", value)));
    }
    answersOf[commandIndex].insert("");
    return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(requestId), {}));
  }

  // Called for each host frame: schedules the reader's answer as the row's reader behaves, and answers nothing
  // itself (the answers go out on their own delays).
  std::vector<Bytes> answer(const Bytes& frame) {
    const auto req = request(frame);
    if (!req || req->isChannelAck || R::isHostAcknowledgement(req->commandId)) return {};
    // The next transaction's start: the reader answers it at once and waits for the card.
    if (req->commandId == kStartTransaction) {
      const Bytes reply = R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(kStartTransaction), R::tlvHex("DE", "00")));
      channel->sendAndDecodeRunLoop()->postAfter(kAtOnce, [this, reply] { channel->deliver(reply); });
      ++transactionsStarted;
      return {};
    }
    const int send = ++sends[commandIndex];
    std::optional<platform::Duration> after = kLate;
    Bytes reply;
    if (commandIndex == 0) {
      if (reader == Reader::RefusesFirstSend) {
        after = send == 1 ? kAtOnce : 500ms;
        if (send == 1) reply = R::channelAck(2, 0, 0);
      } else if (reader == Reader::LosesResendsAnswer && send == 2) {
        after.reset();
      } else if (reader == Reader::NextAnsweredFirst && send == 2) {
        after = 900ms;  // after the next command's, which goes out when this one's result comes and is answered at once
      }
    } else if (reader == Reader::NextAnsweredFirst || reader == Reader::RefusesFirstSend) {
      after = kAtOnce;
    }
    if (!after) return {};
    if (reply.empty()) reply = answerBytes(req->commandId, *req, send);
    channel->sendAndDecodeRunLoop()->postAfter(*after, [this, reply] { channel->deliver(reply); });
    return {};
  }

  Reader reader = Reader::SameBytes;
  int commandIndex = 0;
  std::map<int, int> sends;                         // by command
  int transactionsStarted = 0;
  std::map<int, std::set<std::string>> answersOf;  // the results the reader gave each command's sends
};

struct Kind {
  Command command, sameKind, otherKind;
};
const Kind kKinds[] = {
    {kGetChallenge, kReadRecord1, kGetKsn},
    {kReadRecord1, kReadRecord2, kPowerOff},
    {kGetKsn, kGetKsn, kPowerOff},
    {kPowerOff, kPowerOff, kGetKsn},
};

TEST_P(OwedAnswers, EachCommandGetsOneResultOfItsOwn) {
  const auto [kind, readerBehaviour, next] = GetParam();
  reader = readerBehaviour;
  const Command& first = kKinds[kind].command;
  const Command& second = next == Next::SameKind ? kKinds[kind].sameKind
                          : next == Next::OtherKind ? kKinds[kind].otherKind
                                                    : first;

  first.send();
  ASSERT_TRUE(sim->runUntil([&] { return recorder.named(first.handler).size() == 1; }, 20s));
  if (next == Next::ResetThenSame) {
    ctl().resetZazEvezovController();
    // The reset forgot the reader; it is known again (as after a new init handshake).
    ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
        "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
    ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  }
  if (next == Next::NextTransactionThenSame) {
    ctl().startEmvWithData({{"checkCardTimeout", 60}});
    ASSERT_TRUE(sim->runUntil([&] { return transactionsStarted == 1; }, 5s));
    sim->runFor(300ms);
  }
  commandIndex = 1;
  second.send();
  sim->runFor(30s);

  std::vector<std::string> handlers;
  std::vector<std::string> results;
  for (const Dictionary& e : recorder.events()) {
    const std::string name = platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or("");
    if (name != first.handler && name != second.handler) continue;
    handlers.push_back(name);
    results.push_back(resultOf((handlers.size() == 1 ? first : second).request, e));
  }
  ASSERT_EQ(handlers, (std::vector<std::string>{first.handler, second.handler}));
  EXPECT_EQ(answersOf[0].count(results[0]), 1u) << "the first command's result " << results[0] << " is not its own";
  EXPECT_EQ(answersOf[1].count(results[1]), 1u) << "the second command's result " << results[1] << " is not its own";
  EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  // A refused send owes nothing: the next command's answer, at once, is its own at its first send.
  if (reader == Reader::RefusesFirstSend) {
    EXPECT_EQ(sends[1], 1);
  }
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
  std::string name = std::string(kKinds[std::get<0>(info.param)].command.name) + "_" + nameOf(std::get<1>(info.param)) +
                     "_" + nameOf(std::get<2>(info.param));
  return testName(name);
}

// Every command kind, reader and what follows, but the next command answered first where it is of the same kind:
// answers of one kind keep the order of their sends.
std::vector<Row> rows() {
  std::vector<Row> out;
  for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind) {
    for (const Reader r : {Reader::SameBytes, Reader::NewBytes, Reader::NextAnsweredFirst, Reader::RefusesFirstSend,
                           Reader::LosesResendsAnswer}) {
      for (const Next n : {Next::SameCommand, Next::SameKind, Next::OtherKind, Next::ResetThenSame,
                           Next::NextTransactionThenSame}) {
        const Kind& k = kKinds[kind];
        const Command& second = n == Next::SameKind ? k.sameKind : n == Next::OtherKind ? k.otherKind : k.command;
        if (r == Reader::NextAnsweredFirst && std::string(k.command.request) == second.request) continue;
        out.emplace_back(kind, r, n);
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Emv, OwedAnswers, testing::ValuesIn(rows()), rowName);

}  // namespace
