// The protocol controller over the real channel layer and Bluetooth LE link, against the simulated HALVEK reader
// answering in the current command protocol, on virtual time.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_MainController;
using halvek_sim::ReaderLink;
using halvek_sim::SimHalvekReader;
using halvek_sim::ZazEvezovAction;
using halvek_sim::ZazEvezovReaderResponder;
using platform::Bytes;
using R = ZazEvezovReaderResponder;

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// A connected reader speaking the command protocol through `responder`, and the controller on top.
class ReaderWorld {
 public:
  // `spacing`: time between the frames of one answer; by default they all go at one instant, back to back.
  explicit ReaderWorld(platform::Duration spacing = 0ms) {
    reader.attachBle(w.radio);
    channel_test::ChannelWorld::channel().setHVProjectCode(13);
    connected = w.scanAndConnect() != nullptr;
    // Each frame is logged, then handed to the responder, whose answers go out later through
    // sendRaw as tasks on the main run loop. That is why the script itself returns no answer.
    reader.setScript([this, spacing](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      {
        // Acknowledgements are logged as well: commandTimes filters them out, but a plain count of
        // arrivals includes them.
        std::lock_guard g(m);
        arrivals.emplace_back(command.frame, platform::now());
      }
      // The first answer also waits one spacing: with 5 ms, three frames go out after 5, 10 and 15
      // ms.
      platform::Duration delay = spacing;
      for (const Bytes& frame : responder.respondToFrame(command.frame)) {
        // The frame is copied into the task because the loop variable refers into the responder's
        // result, which need not last until the task runs.
        platform::RunLoop::main().postAfter(delay, [this, frame] { reader.sendRaw(ReaderLink::Ble, frame); });
        delay += spacing;
      }
      return std::nullopt;
    });
    // The controller is one shared instance, so it is reset before it gets the shared channel port
    // and this world's recorder.
    ZazEvezov3_MainController::resetForTesting(nullptr);
    zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &recorder);
    // Taken after connecting, so commandTimes leaves out the time spent scanning.
    start = platform::now();
  }
  // The shared controller outlives this object. The body runs before the members are destroyed, so
  // the delegate, pending callbacks and timers are dropped while the recorder still exists.
  ~ReaderWorld() {
    ctl().setDelegate(nullptr);
    ctl().cancelAllCallbackSelector();
    ctl().stopTimerInAllThread();
  }
  // Commands (not acknowledgements) the reader received with this identifier, with their times.
  std::vector<double> commandTimes(const std::string& id) {
    std::vector<double> out;
    std::lock_guard g(m);
    for (const auto& [frame, at] : arrivals) {
      auto req = R::parseFrame(frame);
      if (req && !req->isChannelAck && req->commandId == id) out.push_back(platform::toSeconds(at - start));
    }
    return out;
  }

  // Declared before the reader, and so destroyed after it, because the reader is attached to this
  // world's radio.
  channel_test::ChannelWorld w;
  SimHalvekReader reader;
  ZazEvezovReaderResponder responder;
  zaz_test::Recorder recorder;
  bool connected = false;
  platform::TimePoint start;
  platform::Mutex m;
  std::vector<std::pair<Bytes, platform::TimePoint>> arrivals;
};

TEST(ZazEvezovReaderE2E, StartEmvPayloadReachesTheReaderAndTheReplyEndsTheWait) {
  ReaderWorld rw;
  ASSERT_TRUE(rw.connected);
  rw.w.onWorker([] {
    ctl().startEmvWithData({{"terminalTime", "231209153000"}, {"checkCardTimeout", 120}});
  });
  ASSERT_TRUE(rw.w.runUntil([&] { return !rw.responder.received().empty(); }));
  const auto request = rw.responder.received().front();
  EXPECT_EQ(request.commandId, "8200");
  EXPECT_TRUE(request.crcOk);
  const std::string hex = drennik::CH3_bytesToHex(request.data);
  // The time is sent as one binary byte per pair of digits: 23 12 09 15 30 00 becomes 17 0C 09 0F
  // 1E 00, after tag DF04 and length 06.
  EXPECT_NE(hex.find("DF0406170C090F1E00"), std::string::npos) << hex;
  // The time-out is sent as packed decimal, not binary: 120 becomes the two bytes 01 20, where
  // binary would give 00 78.
  EXPECT_NE(hex.find("DF60020120"), std::string::npos) << hex;
  ASSERT_TRUE(rw.w.runUntil([] { return ctl().getZazEvezovState() == ZazEvezov3_MainController::kState_Idle; }));
  // The predicate stays false, so this lets 10 s of virtual time pass. Resends come 2 s apart, so
  // an unwanted one would show in the count below.
  rw.w.runUntil([] { return false; }, 10s);
  EXPECT_EQ(rw.commandTimes("8200").size(), 1u);
  EXPECT_TRUE(rw.recorder.errors().empty());
}

TEST(ZazEvezovReaderE2E, SilentReaderIsAskedFourTimesThenTimesOut) {
  ReaderWorld rw;
  ASSERT_TRUE(rw.connected);
  rw.responder.script("822A", {ZazEvezovAction::silence()});
  rw.start = platform::now();
  rw.w.onWorker([] { ctl().sendFinalConfirmResult(true); });
  ASSERT_TRUE(rw.w.runUntil([&] { return !rw.recorder.errors().empty(); }, 20s));
  const auto times = rw.commandTimes("822A");
  ASSERT_EQ(times.size(), 4u);
  // Sends are expected at about 0, 2, 4 and 6 s. Comparing neighbours cancels the delay common to
  // all of them.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 2.0, 0.05) << i;
  EXPECT_EQ(rw.recorder.errors(), std::vector<std::string>{"60: ErrorType_CommError - DeviceNoResponse (822A)"});
}

TEST(ZazEvezovReaderE2E, ReplyInBlocksWithARepeatAndAGap) {
  ReaderWorld rw;
  ASSERT_TRUE(rw.connected);
  Bytes tlv;
  // Each item has 3 tag bytes, 1 length byte and 6 value bytes, so the four make 40 of the 46. The
  // blocks carry 12, 12, 12 and 10 bytes.
  for (int i = 0; i < 4; ++i) {  // 46 bytes of reply: blocks 0..3 of 12 bytes
    const Bytes item = R::tlvHex("DF830" + std::to_string(i), "A0A1A2A3A4A5");
    tlv.insert(tlv.end(), item.begin(), item.end());
  }
  rw.responder.script("822A", {ZazEvezovAction::blocks(tlv, 12, {0, 1, 1, 3, 2, 3})});
  platform::Dictionary got;
  ctl().registerReplyDecoder(94, [&](ZazEvezov3_MainController&, int, const platform::Dictionary& t,
                                     platform::Dictionary&) { got = t; });
  rw.w.onWorker([] { ctl().sendFinalConfirmResult(true); });
  ASSERT_TRUE(rw.w.runUntil([&] { return !got.empty(); }, 10s));
  rw.w.runUntil([] { return false; }, 1s);  // the last acknowledgement is still on its way
  EXPECT_EQ(platform::stringFor(got, "DF8302"), "A0A1A2A3A4A5");
  std::vector<std::pair<int, int>> acks;
  for (const auto& r : rw.responder.received()) {
    if (r.isChannelAck) acks.emplace_back(r.channelStatus, r.currentBlockIndex);
  }
  // Pairs of status and block index. The repeated block 1 is acknowledged again with status 0.
  // Block 3 arrives while 2 is due, so the answer is status 6 naming block 2; then 2 and the
  // second 3 are accepted.
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 1}, {6, 2}, {0, 2}, {0, 3}};
  EXPECT_EQ(acks, expected);
  EXPECT_TRUE(rw.recorder.errors().empty());
}

// The reader acknowledges the last block of a long command and answers it in the same instant.
TEST(ZazEvezovReaderE2E, CommandInBlocksAnsweredAtOneInstant) {
  ReaderWorld rw;
  ASSERT_TRUE(rw.connected);
  // Length 82 012C is the long form: two length bytes follow, giving 0x012C = 300, which matches
  // the 300 bytes of 5A added below.
  std::string tlv = "DF8301" "82" "012C";
  for (int i = 0; i < 300; ++i) tlv += "5A";
  rw.start = platform::now();
  rw.w.onWorker([tlv] { ctl().sendOnlineProcessResult(tlv); });
  rw.w.runUntil([] { return false; }, 10s);
  // This counts raw frames, so a resent block or a stray acknowledgement would raise it; the
  // responder's list below holds the one command joined from both blocks.
  EXPECT_EQ(rw.arrivals.size(), 2u);  // blocks 0 and 1, each once
  ASSERT_EQ(rw.responder.received().size(), 1u);
  EXPECT_EQ(rw.responder.received().front().commandId, "8218");
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
  EXPECT_TRUE(rw.recorder.errors().empty());
}

TEST(ZazEvezovReaderE2E, UnknownReplyIdentifierIsReported) {
  ReaderWorld rw;
  ASSERT_TRUE(rw.connected);
  ZazEvezovAction odd = ZazEvezovAction::reply();
  odd.replyId = "7F01";
  rw.responder.script("822A", {odd});
  rw.w.onWorker([] { ctl().sendFinalConfirmResult(true); });
  ASSERT_TRUE(rw.w.runUntil([&] { return !rw.recorder.errors().empty(); }, 10s));
  // The identifier in brackets is the one the reader answered with, not the 822A that was sent.
  EXPECT_EQ(rw.recorder.errors(),
            std::vector<std::string>{"62: API receive unknown command, maybe API is too old to support new firmware "
                                     "command, please try to update API. (7F01)"});
}

}  // namespace
