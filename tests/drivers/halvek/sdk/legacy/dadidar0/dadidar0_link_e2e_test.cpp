// The DadiDar0 controller's sending, timers, resends and acknowledgements over each link, against the legacy
// responder, on virtual time.
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

constexpr uint8_t kStartEmv = 0x86;
constexpr const char* kNoResponse = "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse";

std::string linkName(const testing::TestParamInfo<ReaderLink>& info) {
  switch (info.param) {
    case ReaderLink::Ble: return "BluetoothLE";
    case ReaderLink::Accessory: return "Accessory";
    case ReaderLink::Jack: return "Jack";
  }
  return "?";
}

class OverEachLink : public testing::TestWithParam<ReaderLink> {};

// Eight resends a second apart, then the time-out: nine sends in all, about nine seconds after the first.
TEST_P(OverEachLink, SilentReaderGetsNineSendsThenTheTimeOut) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(kStartEmv, Answer{std::nullopt, {}});
  ctl().startEmvWithData({{"emvOption", 37}}, {});
  ASSERT_TRUE(world.waitFor(kNoResponse, 20s));
  const double at = world.elapsed();
  EXPECT_EQ(world.responder->countOf(kStartEmv), 9U);
  EXPECT_NEAR(at, 9.0, 0.8);
  EXPECT_EQ(ctl().lastReportedState(), 1);
  EXPECT_FALSE(ctl().isTimerArmed());
  ctl().withRecord([](auto& r) {
    EXPECT_EQ(r.currCmdName, "");
    EXPECT_EQ(r.currCmdID, 0);
    return 0;
  });
  // Nothing more afterwards.
  world.runFor(20s);
  EXPECT_EQ(world.responder->countOf(kStartEmv), 9U);
  EXPECT_EQ(world.recorder.countOf(kNoResponse), 1);
}

// The reader acknowledges the check-card command and then waits for a card: no resend, the card wait ends after
// the default 120 s plus 10 s.
TEST_P(OverEachLink, CardWaitRunsOneHundredThirtySecondsWithoutResends) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  ctl().checkCard();
  ASSERT_TRUE(world.waitFor(kNoResponse, 200s));
  EXPECT_NEAR(world.elapsed(), 130.3, 1.0);
  EXPECT_EQ(world.responder->countOf(0x7A), 1U);
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, OverEachLink, testing::Values(ReaderLink::Ble, ReaderLink::Accessory, ReaderLink::Jack),
                         linkName);

class OverBluetooth : public testing::TestWithParam<ReaderLink> {};

// The reader sends a request, takes no notice of the acknowledgement and sends it again marked as a resend: it is
// acknowledged both times and raises one callback. The same request sent again unmarked is a new one.
TEST_P(OverBluetooth, ResentRequestIsAcknowledgedAgainButDecodedOnce) {
  const std::vector<std::pair<uint8_t, std::string>> requests = {
      {0x25, "requestFinalConfirm"}, {0x0B, "requestPin"}, {0x81, "requestTerminalTime"},
      {0x0D, "requestConnectivity"}, {0x30, "amountConfirm 1"}};
  for (const auto& [id, line] : requests) {
    SCOPED_TRACE(line);
    DadiDar0World world(GetParam());
    ASSERT_TRUE(world.connected);
    const Bytes payload = id == 0x30 ? Bytes{0x00} : Bytes{};
    world.send({Frame{id, payload}});
    ASSERT_EQ(world.responder->hostAcks().size(), 1U);  // the resend below follows the acknowledgement
    world.send({Frame{id, payload, 0x01}});
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
    EXPECT_EQ(world.responder->hostAcks(), (std::vector<Bytes>{{id, 0x00}, {id, 0x00}}));
    world.send({Frame{id, payload}});
    EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{line, line}));
  }
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, OverBluetooth, testing::Values(ReaderLink::Ble, ReaderLink::Accessory), linkName);

}  // namespace
}  // namespace dadidar0_test

namespace dadidar0_test {
namespace {

// What a silent reader's time-out reports, by command.
TEST(DadiDar0TimeOuts, EachCommandReportsItsOwnTimeOut) {
  struct Case {
    const char* name;
    uint8_t id;
    std::function<void()> send;
    const char* reaction;
  };
  const std::vector<Case> cases = {
      {"cancel check card", 0x7E, [] { ctl().cancelCheckCard(); }, "cancelCheckCard 0"},
      {"cancel phone number", 0x74, [] { ctl().cancelGetPhoneNumber(); }, "phone 228 "},
      {"PIN entry", 0x0A, [] { ctl().bypassPinEntry(); },
       "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - Do not receive PIN result."},
      {"any other", 0x24, [] { ctl().sendFinalConfirmResult(true); }, kNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.responder->setAnswer(c.id, Answer{std::nullopt, {}});
    c.send();
    ASSERT_TRUE(world.waitFor(c.reaction, 30s));
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{c.reaction});
    EXPECT_EQ(world.responder->countOf(c.id), 8U);  // W = 1 s + playing time, seven resends
  }
}

// The forced disconnect waits for nothing: one send, no timer, no report.
TEST(DadiDar0TimeOuts, ForcedDisconnectArmsNoTimer) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x60, Answer{std::nullopt, {}});
  ctl().forceDisconnectBTv2_OldCmdFormat();
  world.runFor(30s);
  EXPECT_EQ(world.responder->countOf(0x60), 1U);
  EXPECT_FALSE(ctl().isTimerArmed());
  EXPECT_TRUE(world.recorder.lines().empty());
}

// Three CRC complaints in a row end the command (the first two let the timer resend).
TEST(DadiDar0Acknowledgements, ThirdCrcComplaintEndsTheCommand) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(kStartEmv, Answer{0xF0, {}});
  ctl().startEmvWithData({{"emvOption", 38}}, {});
  ASSERT_TRUE(world.waitFor("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - CRC Error"));
  EXPECT_EQ(world.responder->countOf(kStartEmv), 3U);
  EXPECT_NEAR(world.elapsed(), 2.1, 0.3);
  world.runFor(15s);
  EXPECT_EQ(world.recorder.lines().size(), 1U);
  ctl().withRecord([](auto& r) { return r.crcErrorCounter; }) == 0 ? SUCCEED() : ADD_FAILURE();
}

// With a session token held, the third complaint is a session error instead.
TEST(DadiDar0Acknowledgements, ThirdCrcComplaintUnderASessionIsASessionError) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const Bytes token = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
  world.responder->setSessionToken(token);
  world.responder->setAnswer(kStartEmv, Answer{0xF0, {}});
  ctl().startEmvWithData({{"emvOption", 38}}, {});
  ASSERT_TRUE(world.waitFor("sessionError 254 Invalid session (W04)"));
  // The commands went out enciphered; the responder read them back.
  ASSERT_FALSE(world.responder->commands().empty());
  EXPECT_NE(world.responder->commands()[0].status & 0x40, 0);
  EXPECT_EQ(world.responder->commands()[0].payload, (Bytes{0x10, 0x01}));
}

// "Command not available" on the last resend is error 61; on an earlier send the timer simply resends.
TEST(DadiDar0Acknowledgements, CommandNotAvailableAfterTheLastResend) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  constexpr uint8_t kFinalConfirm = 0x24;  // seven resends
  for (int i = 0; i < 3; ++i) world.responder->queueAnswer(kFinalConfirm, Answer{0xF1, {}});
  for (int i = 0; i < 4; ++i) world.responder->queueAnswer(kFinalConfirm, Answer{std::nullopt, {}});
  world.responder->queueAnswer(kFinalConfirm, Answer{0xF1, {}});
  ctl().sendFinalConfirmResult(true);
  ASSERT_TRUE(world.waitFor("error 61 ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable 24", 15s));
  EXPECT_EQ(world.responder->countOf(kFinalConfirm), 8U);
  world.runFor(5s);
  EXPECT_EQ(world.recorder.lines().size(), 1U);
  EXPECT_FALSE(ctl().isTimerArmed());
}

TEST(DadiDar0Acknowledgements, SessionRefusalsExceptForTheForcedDisconnect) {
  struct Case {
    uint8_t code;
    bool forcedDisconnect;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {0xF8, false, {"sessionError 252 Invalid session (W05-F8)"}},
      {0xF9, false, {"sessionError 254 Invalid session (W06-F9)"}},
      {0xF8, true, {}},
      {0xF9, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    const uint8_t id = c.forcedDisconnect ? 0x60 : kStartEmv;
    world.responder->setAnswer(id, Answer{c.code, {}});
    if (c.forcedDisconnect) {
      ctl().forceDisconnectBTv2_OldCmdFormat();
    } else {
      ctl().startEmvWithData({{"emvOption", 38}}, {});
    }
    world.runFor(15s);
    EXPECT_EQ(world.recorder.lines(), c.lines);
    EXPECT_EQ(world.responder->countOf(id), 1U);
  }
}

TEST(DadiDar0Acknowledgements, CancelCheckCardResults) {
  for (const auto& [code, line] : {std::pair{uint8_t{0xF1}, "cancelCheckCard 0"}, std::pair{uint8_t{0x00}, "cancelCheckCard 1"}}) {
    DadiDar0World world;
    ASSERT_TRUE(world.connected);
    world.responder->setAnswer(0x7E, Answer{code, {}});
    ctl().cancelCheckCard();
    ASSERT_TRUE(world.waitFor(line));
    world.runFor(15s);
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line});
    EXPECT_EQ(world.responder->countOf(0x7E), 1U);
  }
}

// Blocks 1, 2, 2, 3 of 3 give one reply from blocks 1 to 3; block 3 once more afterwards is a repeat only. Every
// frame is acknowledged, repeats included.
TEST(DadiDar0Blocks, RepeatedBlocksAreDecodedOnce) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const Bytes data = {0x9F, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x5F, 0x2A, 0x02, 0x08, 0x40};
  const auto b = DadiDar0LegacyResponder::blocks(0x19, data, 5);
  ASSERT_EQ(b.size(), 3U);
  world.send({b[0], b[1], b[1], b[2]});
  world.send({b[2]});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"reversal " + platform::toHex(data)});
  const auto acks = world.responder->hostAcks();
  EXPECT_EQ(acks.size(), 5U);
  for (const auto& ack : acks) EXPECT_EQ(ack, (Bytes{0x19, 0x00}));
}

// Blocks of another reply, a block without its predecessors, and a header-less block never join a reply.
TEST(DadiDar0Blocks, OnlyTheReplysOwnBlocksAreJoined) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  const auto online = DadiDar0LegacyResponder::blocks(0x0F, Bytes(12, 0x11), 5);
  const auto batch = DadiDar0LegacyResponder::blocks(0x15, Bytes(12, 0x22), 5);
  world.send({online[0], batch[1], batch[2]});  // batch blocks 2 and 3 do not continue the online request
  world.send({online[1], online[2]});
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"online " + platform::toHex(Bytes(12, 0x11))});
  world.recorder.clear();
  world.send({batch[2]});  // a last block with nothing in progress
  EXPECT_TRUE(world.recorder.lines().empty());
  world.send({Frame{0x15, {0x01}}});  // one byte: no block header
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 15"});
}

}  // namespace
}  // namespace dadidar0_test

namespace dadidar0_test {
namespace {

// The responder as the current controller meets it: the current protocol's init is answered in the old frames
// ("command not available" for 0x50), the old init with its version reply.
TEST(DadiDar0Responder, AnswersBothInits) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  auto& channel = channel_test::ChannelWorld::channel();
  channel.setDelegate(&world.w.recorder);
  world.responder->setFirmwareVersion(3, 57);
  world.w.onWorker([&] { channel.sendBTv4Data(0x50, false, {0x10, 0x03, 0xE8, 0xDF, 0x85, 0x2C, 0x01, 0x00}, 0, true, nullptr); });
  ASSERT_TRUE(world.runUntil([&] { return world.w.recorder.c05().size() == 1; }));
  EXPECT_EQ(world.w.recorder.c05()[0].cmd, 0xF1);
  EXPECT_EQ(world.w.recorder.c05()[0].data, (Bytes{0x50, 0xF1}));
  world.w.onWorker([&] { channel.sendBTv4Data(0x50, false, {0x10}, 0, true, nullptr); });
  ASSERT_TRUE(world.runUntil([&] { return world.w.recorder.c05().size() == 3; }));
  EXPECT_EQ(world.w.recorder.c05()[1].data, (Bytes{0x50, 0x00}));
  EXPECT_EQ(world.w.recorder.c05()[2].cmd, 0x51);
  EXPECT_EQ(world.w.recorder.c05()[2].data, (Bytes{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x39}));
}

}  // namespace
}  // namespace dadidar0_test
