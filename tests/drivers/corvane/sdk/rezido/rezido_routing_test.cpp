// Routing of decoded frames by what the link is busy with, the blocking hand-over queue on virtual time, and the
// shared command state.
#include "tests/drivers/corvane/sdk/rezido/RezIdoTestSupport.h"

#include "drivers/corvane/sdk/rezido/BQ1.h"
#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/TaskBase1.h"
#include "platform/Hex.h"
#include "platform/core/Sleep.h"

using namespace rezido_test;
using morvask::RezIdo;
using morvask::RezIdoResult;
using corvane_sim::SimRezIdoReader;

namespace {
// Every literal passed here has to be well-formed hex, since the parsed value is taken with no
// check for failure.
platform::Bytes hex(const char* text) { return platform::fromHex(text).value(); }
}  // namespace

// Each row prepares the one shared reader, hands a single frame to a fresh TaskConnect1 and then
// checks the pending flag, the stored result, the running task and the events posted.
TEST_F(ReaderFixture, FramesAreRoutedByTheRunningTask) {
  struct Case {
    const char* name;
    int task;
    bool pending;
    bool vuzOdu;
    platform::Bytes frame;
    // Left empty, this skips the result check altogether, so in those rows only pendingAfter shows
    // whether the command was answered.
    std::optional<RezIdoResult> stored;  // the command result afterwards, when one is stored
    bool pendingAfter;
    int taskAfter;
    std::vector<std::pair<std::string, int64_t>> events;
  };
  // By the layout 02 len len data XOR SUM 03 this is 02 02 00 06 41 47 47 03: 06 xor 41 and 06
  // plus 41 both give 47. The stored result keeps just the data, 0641.
  const auto ack = SimRezIdoReader::legacyPackage({0x06, 0x41});
  // The same kind of frame fares differently by task. With a command pending under task 1, the
  // malformed 0201000606 ends the wait with status 1 and no data; under task 2 the malformed 02
  // leaves the command pending and goes to the delegate as data. A good answer under task 2 does
  // both: it is stored and passed on, and the task moves to 4. With nothing pending under task 1,
  // a frame that is not a card notice ends as an msr event and also moves the task to 4.
  const std::vector<Case> cases = {
      {"probe answered", 1, true, false, ack, RezIdoResult{0, hex("0641")}, false, 1, {}},
      {"probe answered badly", 1, true, false, hex("0201000606"), RezIdoResult{1, std::nullopt}, false, 1, {}},
      {"card notice while probing", 1, true, false, SimRezIdoReader::legacyPackage({'N', 0x11}), std::nullopt, true,
       1, {{"icc", 0x11}}},
      {"VuzOdu ACK", 1, true, true, hex("06"), RezIdoResult{0, hex("06")}, false, 1, {}},
      {"swipe timed out", 1, false, false, SimRezIdoReader::legacyPackage({0x15, 0x81, 0x00}), std::nullopt, false, 4,
       {{"msr", 10}}},
      {"card removed", 1, false, false, SimRezIdoReader::legacyPackage({'N', 0x20}), std::nullopt, false, 1,
       {{"icc", 0x20}}},
      {"unasked frame", 1, false, false, hex("0102"), std::nullopt, false, 4, {{"msr", 0}}},
      {"answer while listening", 2, true, false, ack, RezIdoResult{0, hex("0641")}, false, 4, {{"data", 0}}},
      // Frames that do not answer the command are passed on; the command keeps waiting, and its claim on the link.
      {"bad answer while listening", 2, true, false, hex("02"), std::nullopt, true, 2, {{"data", 0}}},
      {"card notice while a command waits", 2, true, false, SimRezIdoReader::legacyPackage({'N', 0x01}),
       std::nullopt, true, 2, {{"data", 0}}},
      {"frame while listening", 4, false, false, SimRezIdoReader::legacyPackage({'N', 0x01}), std::nullopt, false, 4,
       {{"data", 0}}},
  };
  for (const auto& c : cases) {
    // This setting is static and outlives the row, so it is written for each case, false included.
    RezIdo::isVuzOdu(c.vuzOdu);
    auto& r = rezido();
    auto& state = r.commandState();
    state.reset_for_CMD();
    // Set after the reset, so the row's own flag is what the frame meets.
    state.setPending(c.pending);
    r.setRunningTask(c.task);
    // Drops the events of the row before, since the comparison below is against the whole list.
    delegate_->clear();
    morvask::rezido::TaskConnect1 task(r);
    task.CheckAllReceivedData(c.frame);
    EXPECT_EQ(state.isPending(), c.pendingAfter) << c.name;
    if (c.stored) {
      EXPECT_EQ(state.result(), *c.stored) << c.name;
    }
    EXPECT_EQ(r.state_runningTask(), c.taskAfter) << c.name;
    // Flag, result and task are checked straight after the call, but posted events need virtual
    // time to run before they reach the delegate.
    sim_.runFor(10ms);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& e : delegate_->events()) got.emplace_back(e.kind, e.code);
    // Compares kind, code, order and number of events; the frame carried by an event is not looked
    // at here.
    EXPECT_EQ(got, c.events) << c.name;
  }
  // A swipe result carries its frame; a timed-out swipe the reader's three bytes.
  RezIdo::isVuzOdu(false);
  // The last row left task 4, where frames arrive as data. Task 1 with nothing pending is what
  // turns 0102 into an msr event.
  rezido().setRunningTask(1);
  rezido().commandState().setPending(false);
  delegate_->clear();
  morvask::rezido::TaskConnect1 task(rezido());
  task.CheckAllReceivedData(hex("0102"));
  sim_.runFor(10ms);
  EXPECT_EQ(delegate_->of("msr").at(0).data, hex("0102"));
}

TEST_F(ReaderFixture, ThePingAnswerIsSwallowedOnlyWhileAPingIsOutstanding) {
  RezIdo::isVU3300(true);
  auto& r = rezido();
  morvask::rezido::TaskConnect1 task(r);
  const auto pingAnswer = SimRezIdoReader::revoReply(0);
  // No command is pending, so the ping flag alone decides what becomes of the answer.
  r.setRunningTask(2);
  r.setPinging(true);
  task.CheckAllReceivedData(pingAnswer);
  EXPECT_FALSE(r.isPinging());
  task.CheckAllReceivedData(pingAnswer);
  // The same bytes went in twice and one data event came out: the first call used up the flag, the
  // second found it cleared. The clock is not run in between, so this counts on data frames
  // reaching the delegate within the call.
  EXPECT_EQ(delegate_->of("data").size(), 1u);
}

TEST_F(ReaderFixture, TakeWaitsThreeHundredMillisecondsOrWakesOnPut) {
  auto bq = std::make_shared<morvask::rezido::BQ1>();
  std::optional<platform::Duration> waited;
  // Starts as true so that the false expected below can come only from take().
  bool gotChunk = true;
  platform::detach([&] {
    const auto start = platform::now();
    gotChunk = bq->take().has_value();
    // Written last because it doubles as the finished flag that runUntil polls; the result is
    // already in place once it has a value.
    waited = platform::now() - start;
  });
  ASSERT_TRUE(sim_.runUntil([&] { return waited.has_value(); }, 2s));
  EXPECT_FALSE(gotChunk);
  EXPECT_EQ(*waited, 300ms);

  // Without this the next runUntil would stop at once on the 300 ms left from the first take.
  waited.reset();
  std::optional<platform::Bytes> chunk;
  platform::detach([&] {
    const auto start = platform::now();
    chunk = bq->take();
    waited = platform::now() - start;
  });
  // Shorter than the 300 ms limit, so the taker is still waiting when the chunk is put.
  sim_.runFor(120ms);
  bq->put(hex("8081"));
  ASSERT_TRUE(sim_.runUntil([&] { return waited.has_value(); }, 2s));
  EXPECT_EQ(*waited, 120ms);
  EXPECT_EQ(chunk, hex("8081"));
}

TEST_F(ReaderFixture, TheCommandTimeOutStartsOnTheFirstQuietRoundAndStoresATimeOut) {
  auto& state = rezido().commandState();
  state.begin();
  EXPECT_FALSE(state.checkDeal_TimeOut(2s));  // starts the clock
  sim_.runFor(1900ms);
  EXPECT_FALSE(state.checkDeal_TimeOut(2s));
  sim_.runFor(100ms);
  // The limit is inclusive: 1900 ms plus 100 ms is exactly 2 s after the first check, and that is
  // enough.
  EXPECT_TRUE(state.checkDeal_TimeOut(2s));
  EXPECT_EQ(state.resultIfAnswered(), (RezIdoResult{10, std::nullopt}));
  // The time-out counted as the answer, so nothing is waiting any more and a further check does
  // not fire again.
  EXPECT_FALSE(state.checkDeal_TimeOut(2s));
}

TEST_F(ReaderFixture, SettingsRepliesKeepTheAckAndTheirLastByte) {
  connect();
  reader_->scriptReply(SimRezIdoReader::legacyPackage(hex("06AA01")));
  // Of the reply 06 AA 01 the first and last bytes stay, giving 0601; the AA in the middle is
  // dropped.
  EXPECT_EQ(onCaller([&] { return rezido().GetEncryptionMode(); }), (RezIdoResult{0, hex("0601")}));
  // Stops the test here if nothing was heard, because back() on an empty list is undefined.
  ASSERT_FALSE(reader_->commandsHeard().empty());
  EXPECT_EQ(reader_->commandsHeard().back(), platform::toHex(*morvask::rezido::Get_NGA_Package(hex("7352014C"))));
  // The two arguments show up in the command as its fourth and last bytes, 12 and 34.
  EXPECT_EQ(onCaller([&] { return rezido().SetCommonSetting(0x12, 0x34); }), (RezIdoResult{0, hex("06")}));
  EXPECT_EQ(reader_->commandsHeard().back(),
            platform::toHex(*morvask::rezido::Get_NGA_Package(hex("7353011201" "34"))));
}

TEST_F(ReaderFixture, ArmingAndCancellingASwipe) {
  connect();
  EXPECT_EQ(onCaller([&] { return rezido().EnableMSR(); }).status, 0);
  // The swipe stays armed after EnableMSR has returned, and this task value is what makes the
  // model number request below come back with status 3. That request is called directly, as it is
  // refused without waiting for the reader.
  EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskSwipeArmed);
  EXPECT_EQ(RezIdo::cmdTimeoutDuration(), 2);  // raised for the one command only
  // Other commands wait while the swipe is armed; cancelling goes through.
  EXPECT_EQ(rezido().comn_GetModelNumber(), (RezIdoResult{3, std::nullopt}));
  EXPECT_EQ(onCaller([&] { return rezido().CancelMSR(); }).status, 0);
  // The cancel notice is posted, so it needs a little virtual time to arrive.
  sim_.runFor(10ms);
  EXPECT_TRUE(delegate_->has("msr", 9));
  // The cancel mark must not outlast the cancelling command.
  EXPECT_FALSE(rezido().isCancelSwipe());
}
