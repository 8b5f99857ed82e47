// The controller on the real back end: real worker threads and the steady clock, time-outs scaled down. The
// simulated scheduler runs one thread at a time, so only these runs let ThreadSanitizer see the application's
// thread, "sendAndDecodeThread" and the reader's frames interleave for real. Each scenario is repeated many times.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovOwedCommands.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using halvek_sim::ZazEvezovReaderResponder;
using R = ZazEvezovReaderResponder;

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

enum class Scenario { Reply, Timeout, NackThenReply, CancelDuringReply, ResetDuringReply };

class RealThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZazEvezov3_MainController::setTimeScaleForTesting(0.01);  // 2 s waits become 20 ms
    channel = std::make_unique<TestChannel>(true);
    channel->replyDelay = 2ms;
    prepareController(channel.get(), &recorder);
    violationsBefore = ZazEvezov3_MainController::ownerViolations();
    channel->reader = [this](const Bytes& frame) -> std::vector<Bytes> {
      auto req = request(frame);
      if (!req || req->isChannelAck || req->commandId != "822A") return {};
      const int n = ++requests;
      switch (scenario.load()) {
        case Scenario::Timeout:
          return {};
        case Scenario::NackThenReply:
          if (n == 1) return {R::channelAck(2, 0, 0)};
          [[fallthrough]];
        default:
          return {R::c11Frame(0, 0, 0, R::payload("022B", R::tlvHex("DE", "00")))};
      }
    };
    const int received = drennik::ZazEvezov3_FormatProtocol::getCommandNameByCommandID("022B", 0);
    ctl().registerReplyDecoder(received, [this](ZazEvezov3_MainController& c, int, const Dictionary&, Dictionary& w) {
      ++replies;
      c.scheduleHandler("PS_onReturnFinalConfirmResult:", std::move(w));
    });
  }
  void TearDown() override {
    ctl().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    ZazEvezov3_MainController::resetForTesting(nullptr);
    ZazEvezov3_MainController::setTimeScaleForTesting(1.0);
  }
  // Waits (real time, bounded) until `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(200us);
    }
    return done();
  }
  static void knownReader() {
    ctl().runOnOwnerAndWait([] {
      drennik::ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
          "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
    });
  }
  bool settled() const { return ctl().getZazEvezovState() != ZazEvezov3_MainController::kState_WaitingForResponse; }

  std::unique_ptr<TestChannel> channel;
  Recorder recorder;
  std::atomic<Scenario> scenario{Scenario::Reply};
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};
  uint64_t violationsBefore = 0;
};

TEST_F(RealThreadsTest, ExchangeScenariosRepeated) {
  std::mt19937 rng(13);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (Scenario s : {Scenario::Reply, Scenario::Timeout, Scenario::NackThenReply, Scenario::CancelDuringReply,
                       Scenario::ResetDuringReply}) {
      SCOPED_TRACE("round " + std::to_string(round) + " scenario " + std::to_string(static_cast<int>(s)));
      scenario = s;
      requests = 0;
      replies = 0;
      recorder.clear();
      knownReader();  // a time-out or reset forgets the reader
      ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
      ctl().sendFinalConfirmResult(true);
      switch (s) {
        case Scenario::Reply:
        case Scenario::NackThenReply: {
          ASSERT_TRUE(eventually([&] { return !recorder.named("PS_onReturnFinalConfirmResult:").empty(); }));
          ASSERT_TRUE(eventually([&] { return settled(); }));
          // What the application sees: one result, no error. Under load a timer resend may overtake the answer
          // and be answered as well, so the reader's answers are bounded by what was actually sent to it (less
          // the request it refused).
          EXPECT_EQ(recorder.named("PS_onReturnFinalConfirmResult:").size(), 1u);
          EXPECT_TRUE(recorder.errors().empty());
          const int answerable = requests.load() - (s == Scenario::NackThenReply ? 1 : 0);
          EXPECT_GE(replies.load(), 1);
          EXPECT_LE(replies.load(), answerable);
          break;
        }
        case Scenario::Timeout:
          ASSERT_TRUE(eventually([&] { return !recorder.errors().empty(); }));
          EXPECT_EQ(recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
          EXPECT_EQ(requests.load(), 4);
          break;
        case Scenario::CancelDuringReply:
        case Scenario::ResetDuringReply:
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
          if (s == Scenario::CancelDuringReply) {
            ctl().ResetTimerAndResetTempData();
          } else {
            ctl().resetZazEvezovController();
          }
          std::this_thread::sleep_for(10ms);  // a reply already on its way may still arrive
          EXPECT_LE(replies.load(), 1);
          EXPECT_TRUE(recorder.errors().empty());
          break;
      }
      EXPECT_TRUE(eventually([&] { return settled(); }));
      bool timerArmed = true;
      ctl().runOnOwnerAndWait(
          [&] { timerArmed = drennik::ZazEvezov3_CmdTempData::sharedInstance().exchange.armed(); });
      EXPECT_FALSE(timerArmed);
      // Nothing of this exchange is left to run into the next one.
      EXPECT_TRUE(eventually([&] { return channel->sendAndDecodeRunLoop()->pendingCount() == 0; }));
    }
  }
  EXPECT_EQ(ZazEvezov3_MainController::ownerViolations(), violationsBefore);
}

// A slow reader answers every send a quarter wait after the wait ran out (each command goes out twice, and each
// send is answered), and the application sends its next command as soon as the first one's result comes: the
// answer to the first command's resend arrives while the next one waits. Each command gets one result, its own:
// different commands, and the same one twice (READ RECORD 1 then 2, whose R-APDUs the reader builds from the
// record number asked for). Repeated on real threads.
TEST_F(RealThreadsTest, EachCommandGetsItsOwnAnswerOnceWhileTheResendsAnswersArrive) {
  ZazEvezov3_MainController::setTimeScaleForTesting(0.1);  // 2 s waits become 200 ms
  channel->replyDelay = 250ms;
  halvek_sim::ZazEvezovReaderResponder responder;
  responder.setHandler([](const halvek_sim::ZazEvezovRequest& req) -> std::optional<halvek_sim::ZazEvezovAction> {
    if (req.commandId == "8254") {
      const std::string apdu = platform::stringFor(req.tlv, "DF14").value_or("");
      return halvek_sim::ZazEvezovAction::reply(R::tlvHex("DF15", "70035A01" + apdu.substr(4, 2) + "9000"));
    }
    if (req.commandId == "8238") return halvek_sim::ZazEvezovAction::reply(R::tlvHex("DF05", "FFFF0000000000000001"));
    return std::nullopt;
  });
  channel->reader = [&responder](const Bytes& frame) { return responder.respondToFrame(frame); };
  auto& device = drennik::ZazEvezov3_DeviceCommands::sharedInstance();
  const auto readRecord = [&device](const char* record) {
    device.sendApdu({{"kZazEvezov3_Wrapper_StringData1", std::string("00B2") + record + "0C00"},
                     {"kZazEvezov3_Wrapper_IntValue1", 5}});
  };
  const auto named = [this](const char* handler) { return recorder.named(handler).size(); };
  const auto apdus = [this] {
    std::vector<std::string> out;
    for (const Dictionary& e : recorder.named("PS_onReturnApduResult:")) {
      out.push_back(platform::stringFor(e, "kZazEvezov3_Wrapper_StringData1").value_or(""));
    }
    return out;
  };
  // Bounded waits on events, generous for a loaded machine.
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !done()) std::this_thread::sleep_for(1ms);
    return done();
  };
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      SCOPED_TRACE("getKsn then powerOffIcc");
      recorder.clear();
      knownReader();
      device.getKsn();
      ASSERT_TRUE(waitFor([&] { return named("PS_onReturnKsn:") == 1; }));
      device.powerOffIcc();
      ASSERT_TRUE(waitFor([&] { return named("PS_onReturnPowerOffIccResult:") == 1; }));
      // Every send of both commands is answered: wait until the reader's answers (queued on the controller's
      // loop when each send went out) have all been taken in, and so has what they scheduled.
      ASSERT_TRUE(waitFor([&] { return settled() && channel->sendAndDecodeRunLoop()->pendingCount() == 0; }));
      EXPECT_EQ(named("PS_onReturnKsn:"), 1u);
      EXPECT_EQ(named("PS_onReturnPowerOffIccResult:"), 1u);
      EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
    }
    {
      SCOPED_TRACE("READ RECORD 1 then 2");
      recorder.clear();
      knownReader();
      readRecord("01");
      ASSERT_TRUE(waitFor([&] { return apdus().size() == 1; }));
      readRecord("02");
      ASSERT_TRUE(waitFor([&] { return apdus().size() == 2; }));
      ASSERT_TRUE(waitFor([&] { return settled() && channel->sendAndDecodeRunLoop()->pendingCount() == 0; }));
      EXPECT_EQ(apdus(), (std::vector<std::string>{"70035A01019000", "70035A01029000"}));
      EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
    }
  }
  EXPECT_EQ(ZazEvezov3_MainController::ownerViolations(), violationsBefore);
}

// The reader keeps the first command's first answer until the resend is out, and answers that resend only after
// the next command's own answer: the owed answer comes late, after the next command was answered, every time
// (what a loaded machine makes of a slow reader now and then). Each command hears one result; the late answer is
// dropped. Pairs: the final confirmation then getKsn, getKsn then powerOffIcc, and the reverse. Each round on a
// fresh controller, repeated on real threads.
TEST_F(RealThreadsTest, LateOwedAnswerAfterTheNextCommandsAnswerIsDropped) {
  struct Command : OwedCommand {
    Bytes tlv;  // the reader's answer
  };
  const Command finalConfirm{{"822A", [] { ctl().sendFinalConfirmResult(true); }, "PS_onReturnFinalConfirmResult:"},
                             R::tlvHex("DE", "00")};
  const Command getKsn{getKsnCommand(), R::tlvHex("DF05", "FFFF0000000000000001")};
  const Command powerOff{powerOffCommand(), {}};
  const std::pair<Command, Command> pairs[] = {
      {finalConfirm, getKsn}, {getKsn, powerOff}, {powerOff, getKsn}};
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !done()) std::this_thread::sleep_for(1ms);
    return done();
  };
  constexpr int kRounds = 8;
  for (const auto& pair : pairs) {
    const Command& first = pair.first;  // named, not bound: the lambdas below capture them
    const Command& second = pair.second;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(first.request) + " then " + second.request + ", round " + std::to_string(round));
      TearDown();
      SetUp();
      recorder.clear();
      ZazEvezov3_MainController::setTimeScaleForTesting(0.1);  // 2 s waits become 200 ms
      std::atomic<int> firstSends{0};
      const auto answerOf = [](const Command& c) {
        return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(c.request), c.tlv));
      };
      channel->reader = [&](const Bytes& frame) -> std::vector<Bytes> {
        const auto req = request(frame);
        if (!req || req->isChannelAck || R::isHostAcknowledgement(req->commandId)) return {};
        if (req->commandId == first.request) return ++firstSends == 2 ? std::vector<Bytes>{answerOf(first)} : std::vector<Bytes>{};
        if (req->commandId == second.request) return {answerOf(second), answerOf(first)};
        return {};
      };
      first.send();
      ASSERT_TRUE(waitFor([&] { return recorder.named(first.handler).size() == 1; }));
      second.send();
      ASSERT_TRUE(waitFor([&] { return recorder.named(second.handler).size() == 1; }));
      ASSERT_TRUE(waitFor([&] { return settled() && channel->sendAndDecodeRunLoop()->pendingCount() == 0; }));
      EXPECT_EQ(recorder.named(first.handler).size(), 1u);
      EXPECT_EQ(recorder.named(second.handler).size(), 1u);
      EXPECT_TRUE(recorder.errors().empty()) << ::testing::PrintToString(recorder.errors());
    }
  }
}

}  // namespace
