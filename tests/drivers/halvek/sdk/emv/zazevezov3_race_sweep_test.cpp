// Seeded sweep on the simulated scheduler: for a few hundred seeds, an exchange where a time-out races a reply, a
// NACK races a resend, a reset races a reply, or a reply races the last block's acknowledgement. Frames reach the
// controller from another thread at the same virtual instant as its own work, so the seed decides the order.
// Each exchange ends in exactly one outcome, is never left waiting without a timer, and its state is touched only
// on its owner.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

ZazEvezov3_CmdTempData& tmp() { return ZazEvezov3_CmdTempData::sharedInstance(); }

enum class Race { TimeoutVsReply, NackVsResend, ResetVsReply, ReplyVsLastAck };

struct Result {
  int replies = 0;
  std::vector<std::string> errors;
  bool stuckWaiting = false;   // waiting with no timer, across a step of virtual time
  bool waitingAtEnd = false;
  bool timerAtEnd = false;
};

Result runOne(uint64_t seed, Race race) {
  platform::sim::Simulation sim(seed);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  const auto jitter = std::chrono::milliseconds(static_cast<int>(rng() % 3) - 1);
  auto channel = std::make_unique<TestChannel>(true);
  Recorder recorder;
  prepareController(channel.get(), &recorder);
  Result result;
  int requests = 0;
  // Reader frames go out from "timerThread", so they meet the controller's own work on "sendAndDecodeThread".
  const auto fromReader = [&](platform::Duration delay, std::vector<Bytes> frames) {
    channel->timerRunLoop()->postAfter(delay, [&, frames] {
      for (const Bytes& f : frames) channel->deliver(f);
    });
  };
  const Bytes reply022B = R::c11Frame(0, 0, 0, R::payload("022B", R::tlvHex("DE", "00")));
  channel->reader = [&](const Bytes& frame) -> std::vector<Bytes> {
    auto req = request(frame);
    if (!req || req->isChannelAck) return {};
    const bool split = req->maxBlockIndex > 0;
    ++requests;
    switch (race) {
      case Race::TimeoutVsReply:  // the first send is answered just as its time-out expires; later ones never
        if (requests == 1) fromReader(2s + jitter, {reply022B});
        break;
      case Race::NackVsResend:  // the first send is refused as its time-out expires; the next one is answered
        if (requests == 1) fromReader(2s + jitter, {R::channelAck(2, 0, 0)});
        if (requests == 2) fromReader(50ms, {reply022B});
        break;
      case Race::ResetVsReply:
        if (requests == 1) fromReader(1s, {reply022B});
        break;
      case Race::ReplyVsLastAck: {
        if (!split || req->currentBlockIndex < req->maxBlockIndex) {
          fromReader(10ms, {R::channelAck(0, req->currentBlockIndex, req->maxBlockIndex)});
          break;
        }
        const Bytes ack = R::channelAck(0, req->currentBlockIndex, req->maxBlockIndex);
        const Bytes reply = R::c11Frame(0, 0, 0, R::payload("0219", {}));
        // One from the reader's thread, one queued on the controller's own loop, at the same instant.
        const bool replyFirst = (seed & 1) != 0;
        fromReader(10ms, {replyFirst ? reply : ack});
        const Bytes other = replyFirst ? ack : reply;
        channel->sendAndDecodeRunLoop()->postAfter(10ms, [&, other] { channel->deliver(other); });
        break;
      }
    }
    return {};
  };
  for (const char* id : {"022B", "0219"}) {
    const int received = drennik::ZazEvezov3_FormatProtocol::getCommandNameByCommandID(id, 0);
    ctl().registerReplyDecoder(received, [&](ZazEvezov3_MainController&, int, const Dictionary&, Dictionary&) {
      ++result.replies;
    });
  }
  if (race == Race::ReplyVsLastAck) {
    tmp().setCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_CommCmdBlockSize", 40);
    ctl().sendOnlineProcessResult("DF830150" + std::string(160, 'A'));
  } else {
    ctl().sendFinalConfirmResult(true);
  }
  if (race == Race::ResetVsReply) {
    platform::RunLoop::main().postAfter(1s + jitter, [] { ctl().resetZazEvezovController(); });
  }
  std::optional<platform::TimePoint> badSince;
  sim.runUntil(
      [&] {
        const bool waiting = ctl().getZazEvezovState() == ZazEvezov3_MainController::kState_WaitingForResponse;
        const bool bad = waiting && !tmp().exchange.armed();
        if (!bad) {
          badSince.reset();
        } else if (!badSince) {
          badSince = platform::now();
        } else if (platform::now() > *badSince) {
          result.stuckWaiting = true;
        }
        return false;
      },
      30s);
  result.errors = recorder.errors();
  result.waitingAtEnd = ctl().getZazEvezovState() == ZazEvezov3_MainController::kState_WaitingForResponse;
  result.timerAtEnd = tmp().exchange.armed();
  ctl().setDelegate(nullptr);
  ZazEvezov3_MainController::resetForTesting(channel.get());
  channel.reset();
  return result;
}

TEST(ExchangeRaceSweep, EveryExchangeEndsOnceAndNeverWaitsWithoutATimer) {
  const uint64_t violationsBefore = ZazEvezov3_MainController::ownerViolations();
  constexpr uint64_t kSeeds = 320;
  int replies[4] = {0, 0, 0, 0};
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const Race race = static_cast<Race>(seed % 4);
    SCOPED_TRACE("seed " + std::to_string(seed) + " race " + std::to_string(seed % 4));
    const Result r = runOne(seed, race);
    EXPECT_FALSE(r.stuckWaiting);
    EXPECT_FALSE(r.waitingAtEnd);
    EXPECT_FALSE(r.timerAtEnd);
    const int outcomes = r.replies + static_cast<int>(r.errors.size());
    if (race == Race::ResetVsReply) {
      EXPECT_LE(outcomes, 1);  // the reset may cancel the exchange before its reply
      EXPECT_TRUE(r.errors.empty());
    } else {
      EXPECT_EQ(outcomes, 1) << (r.errors.empty() ? "" : r.errors.front());
    }
    replies[seed % 4] += r.replies;
  }
  EXPECT_EQ(ZazEvezov3_MainController::ownerViolations(), violationsBefore);
  // The sweep did see both sides of the races it sets up.
  EXPECT_GT(replies[static_cast<int>(Race::TimeoutVsReply)], 0);
  EXPECT_GT(replies[static_cast<int>(Race::ReplyVsLastAck)], 0);
}

}  // namespace
