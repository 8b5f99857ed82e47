// A VU3300 reader on the simulated headphone jack, on virtual time: what answers each command as the reader sends
// it (its own code, the reader's code-18 status frame, nothing at all for the menu and PIN answers), and the
// reader's own frames around a command (card notices, transaction results) reaching the application.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <functional>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/Hex.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "tools/corvane/SimCorvaneTransactions.h"

using namespace duv_test;
using corvane_sim::SimRezIdoReader;
namespace duv = morvask::duv;

namespace {

Bytes hex(const char* text) { return platform::fromHex(text).value(); }

// Written out by hand from the frame layout: "ReVOdank2" 00 (52 65 56 4F 64 61 6E 6B 32 00), command, status,
// big-endian length, data, and the CRC-16/CCITT-FALSE of all that, carried high byte first by the reader. The
// CRCs were computed apart (python: crcmod.predefined "crc-ccitt-false") over the 14 + n bytes before them.
const char* kHead = "5265564F64616E6B3200";
// The reader's status frame 18 0C, no data: CRC FA2F (the empty status frame the dispatcher drops).
Bytes statusFrame18() { return hex("5265564F64616E6B3200" "180C" "0000" "FA2F"); }
// Code 18, status 63, no data: CRC 4D75.
Bytes statusFrame18Later() { return hex("5265564F64616E6B3200" "1863" "0000" "4D75"); }
// Code 60, status 00, no data: CRC 48F8 (the EMV step's own answer).
Bytes emvOk() { return hex("5265564F64616E6B3200" "6000" "0000" "48F8"); }
// Code 60, status 00, the slot status byte 03 (card seated): CRC 329E.
Bytes cardSeated() { return hex("5265564F64616E6B3200" "6000" "0001" "03" "329E"); }
// Code 60, status 00, attribute 00 and DFEE25 = 0010, the reader's "authenticate next": CRC 77EE.
Bytes authenticateNext() { return hex("5265564F64616E6B3200" "6000" "0007" "00DFEE25020010" "77EE"); }
// Code 29, status 00, "V1": CRC 248B.
Bytes firmwareV1() { return hex("5265564F64616E6B3200" "2900" "0002" "5631" "248B"); }
// Code 05, status 00, no data: CRC AD6F.
Bytes cancelOk() { return hex("5265564F64616E6B3200" "0500" "0000" "AD6F"); }
// STX, length 0002 (low byte first), 'N' 01 (card inserted), XOR 4F, sum 4F, ETX.
const char* kCardInserted = "02" "0200" "4E01" "4F4F" "03";

class RevoJackTest : public JackFixture {
 protected:
  void SetUp() override {
    JackFixture::SetUp();
    connectAudio(8);
  }
  // How many commands heard so far begin with the frame head and "cmdSub" (hex).
  size_t heard(const std::string& cmdSub) const {
    size_t n = 0;
    for (const auto& h : jackReader_->commandsHeard()) n += h.rfind(std::string(kHead) + cmdSub, 0) == 0;
    return n;
  }
  void clearUnsolicited() {
    platform::MutexLock lock(unsolicitedMutex_);
    unsolicited_.clear();
  }
};

}  // namespace

// A command sent from the main thread, inside an item of the main queue (as the dispatcher sends the automatic
// authentication), reaches the reader whole.
TEST_F(RevoJackTest, ACommandFromAMainQueueItemReachesTheReaderWhole) {
  jackReader_->setSilent(true);
  sim_.runFor(5s);  // long enough since the last play that the command is preceded by the reader's ping
  const size_t before = jackReader_->commandsHeard().size();
  std::optional<uint32_t> rc;
  platform::mainQueue().async([&] { rc = device().sendIDGCommand(0x29, 0x00, std::nullopt, nullptr); });
  ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 20s));
  const auto all = jackReader_->commandsHeard();
  const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::string firmware = platform::toHex(device().grsiP2Command(0x29, 0x00, std::nullopt));
  EXPECT_EQ(sent, (std::vector<std::string>{SimRezIdoReader::kPing, firmware}));
}

// The EMV steps take the reader's code-18 status frame as their answer: the step is under way (0, event 37) at once,
// not after the wait for a code-60 reply runs out.
TEST_F(RevoJackTest, TheEmvStepsTakeTheStatusFrameAsTheirAnswer) {
  const struct {
    const char* name;
    Bytes answer;
  } cases[] = {{"18 0C", statusFrame18()}, {"18 63", statusFrame18Later()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device().setEventType(0);
    jackReader_->scriptReply(c.answer);
    auto t0 = sim_.now();
    EXPECT_EQ(onCaller([&] { return device().startTransaction(1.00, 0, 0, 30, std::nullopt, false, true); }), 0u);
    EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
    EXPECT_LT(sim_.now() - t0, 2s);
    jackReader_->scriptReply(c.answer);
    t0 = sim_.now();
    EXPECT_EQ(onCaller([&] { return device().authenticateTransaction(std::nullopt); }), 0u);
    EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
    EXPECT_LT(sim_.now() - t0, 2s);
  }
}

// The answers to the reader's menu and PIN requests get no answer: each returns at once, and the automatic
// authentication that the reader's next result calls for reaches the reader and is answered.
TEST_F(RevoJackTest, TheMenuAnswerDoesNotHoldTheLine) {
  jackReader_->scriptReply(emvOk());
  ASSERT_EQ(onCaller([&] { return device().startTransaction(1.00, 0, 0, 30, std::nullopt, false, true); }), 0u);
  const size_t pinsBefore = heard("6102");
  auto t0 = sim_.now();
  EXPECT_EQ(onCaller([&] { return device().callbackResponsePIN(1, Bytes{}, hex("1122334455667788")); }), 0u);
  EXPECT_LT(sim_.now() - t0, 500ms);
  ASSERT_TRUE(sim_.runUntil([&] { return heard("6102") > pinsBefore; }, 2s));
  const size_t before = heard("6101");
  t0 = sim_.now();
  EXPECT_EQ(onCaller([&] { return device().callbackResponseLCD(2, 5); }), 0u);
  EXPECT_LT(sim_.now() - t0, 500ms);
  ASSERT_TRUE(sim_.runUntil([&] { return heard("6101") > before; }, 2s));
  // The reader's next result, while nothing waits: the dispatcher authenticates by itself.
  jackReader_->scriptReply(emvOk());
  ASSERT_TRUE(jackReader_->sendFrame(authenticateNext()));
  ASSERT_TRUE(sim_.runUntil([&] { return heard("6011") == 1; }, 5s));
  sim_.runFor(2s);
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  EXPECT_EQ(jackReader_->refused(), 0);
}

// A card notice that comes while a command waits is the reader's own event: the command takes its own reply, and
// the notice reaches the application as a card event.
TEST_F(RevoJackTest, ACardNoticeWhileACommandWaitsIsTheReadersOwn) {
  const Bytes notice = hex(kCardInserted);
  const struct {
    const char* name;
    uint8_t command, sub;
    Bytes reply;
  } cases[] = {{"29-00 firmware", 0x29, 0x00, firmwareV1()}, {"05-01 cancel", 0x05, 0x01, cancelOk()}};
  jackReader_->setSilent(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->clear();
    const size_t before = jackReader_->commandsHeard().size();
    std::optional<uint32_t> rc;
    std::optional<Bytes> response;
    platform::detach([&] { rc = device().sendIDGCommand(c.command, c.sub, std::nullopt, &response.emplace()); },
                     "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
    ASSERT_TRUE(jackReader_->sendFrame(notice));
    sim_.runFor(300ms);
    ASSERT_TRUE(jackReader_->sendFrame(c.reply));
    ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 10s));
    EXPECT_EQ(*rc, 0u);
    sim_.runFor(500ms);
    const auto icc = recorder_->of("icc");
    ASSERT_EQ(icc.size(), 1u);
    EXPECT_EQ(icc.front().code, 1);
  }
}

// The card-status reply shares code 60 with the transaction's results: a result that comes while the query waits
// is not its answer (it holds more than the one status byte) and goes to the dispatcher; the query takes its own.
TEST_F(RevoJackTest, AResultWhileTheCardStatusWaitsIsNotItsAnswer) {
  jackReader_->setSilent(true);
  clearUnsolicited();
  const size_t before = jackReader_->commandsHeard().size();
  std::optional<uint32_t> rc;
  morvask::ICCReaderStatus* status = nullptr;
  platform::detach([&] { rc = device().getICCReaderStatus(&status); }, "caller");
  ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
  ASSERT_TRUE(jackReader_->sendFrame(authenticateNext()));
  sim_.runFor(300ms);
  ASSERT_TRUE(jackReader_->sendFrame(cardSeated()));
  ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 10s));
  EXPECT_EQ(*rc, 0u);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->cardSeated);
  sim_.runFor(500ms);
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{authenticateNext()});
}

// A card notice and a result were taken in and queued for the main thread, which cancels (as a new read does)
// before it gets to them: the result belongs to the transaction the cancel ended and goes nowhere; the notice
// tells of the card in the slot and reaches the application.
TEST_F(RevoJackTest, ACardNoticeTakenInBeforeTheCancelReachesTheApplication) {
  clearUnsolicited();
  recorder_->clear();
  std::optional<uint32_t> rc;
  platform::mainQueue().async([&] { rc = device().cancelCTLSTransaction(); });
  device().RezIdo_ReceivedData(hex(kCardInserted));
  device().RezIdo_ReceivedData(authenticateNext());
  ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 10s));
  EXPECT_EQ(*rc, 0u);
  EXPECT_EQ(heard("0501"), 1u);
  sim_.runFor(500ms);
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{hex(kCardInserted)});
  const auto icc = recorder_->of("icc");
  ASSERT_EQ(icc.size(), 1u);
  EXPECT_EQ(icc.front().code, 1);
}

namespace {

// STX, 0003, NAK 55 08 (step error), XOR 48, sum 72, ETX: worked by hand.
const char* kRefusal5508 = "020300" "155508" "4872" "03";

}  // namespace

// The reader refuses the firmware query with a NAK whose first burst holds only 2 or 3 bytes: the burst opens the
// answer, the rest joins it, and the query ends as a refusal (FF02) as soon as the rest is heard, not at its
// time-out; nothing of the refusal reaches the dispatcher.
TEST_F(RevoJackTest, ARefusalCutShortIsTheAnswer) {
  const Bytes refusal = hex(kRefusal5508);
  jackReader_->setSilent(true);
  ASSERT_TRUE(device().setCmdTimeOutDuration(5.0f));
  for (const size_t cut : {size_t{2}, size_t{3}}) {
    SCOPED_TRACE(cut);
    clearUnsolicited();
    const size_t before = jackReader_->commandsHeard().size();
    std::optional<uint32_t> rc;
    std::optional<Bytes> response;
    platform::detach([&] { rc = device().sendIDGCommand(0x29, 0x00, std::nullopt, &response.emplace()); }, "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
    ASSERT_TRUE(jackReader_->sendFrame(Bytes(refusal.begin(), refusal.begin() + static_cast<std::ptrdiff_t>(cut))));
    sim_.runFor(300ms);
    EXPECT_FALSE(rc.has_value());
    ASSERT_TRUE(jackReader_->sendFrame(Bytes(refusal.begin() + static_cast<std::ptrdiff_t>(cut), refusal.end())));
    const auto rest = sim_.now();
    ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 10s));
    EXPECT_LT(sim_.now() - rest, 1s);
    EXPECT_EQ(*rc, duv::kRcPartialReply);
    sim_.runFor(500ms);
    EXPECT_TRUE(unsolicited().empty());
  }
}

// Stray bytes on the line between the reader's frames, with a transaction under way: they are nothing, and the
// reader's next result still reaches the dispatcher.
TEST_F(RevoJackTest, StrayBytesBetweenFramesAreNothing) {
  jackReader_->scriptReply(emvOk());
  ASSERT_EQ(onCaller([&] { return device().startTransaction(1.00, 0, 0, 30, std::nullopt, false, true); }), 0u);
  clearUnsolicited();
  const Bytes stray = hex("1337C0FFEE004299015AA53031328077000010204455667788");
  ASSERT_TRUE(jackReader_->sendFrame(stray));
  sim_.runFor(1s);
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  EXPECT_TRUE(unsolicited().empty());
  // Stray bytes ahead of a frame in one burst: the frame is found behind them.
  jackReader_->setSilent(true);
  Bytes strayThenResult = stray;
  const Bytes result = authenticateNext();
  strayThenResult.insert(strayThenResult.end(), result.begin(), result.end());
  ASSERT_TRUE(jackReader_->sendFrame(strayThenResult));
  ASSERT_TRUE(sim_.runUntil([&] { return !unsolicited().empty(); }, 5s));
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{result});
}

// The reader's answer to a query heard behind stray bytes in one burst: the query takes it at once, both the audio
// reader (which holds the line until its command is answered) and the device core find it.
TEST_F(RevoJackTest, AnAnswerBehindStrayBytesIsTakenAtOnce) {
  jackReader_->setSilent(true);
  const size_t before = jackReader_->commandsHeard().size();
  std::optional<uint32_t> rc;
  std::optional<Bytes> response;
  platform::detach([&] { rc = device().sendIDGCommand(0x29, 0x00, std::nullopt, &response.emplace()); }, "caller");
  ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
  Bytes burst = hex("1337C0FFEE0042990102");
  const Bytes answer = firmwareV1();
  burst.insert(burst.end(), answer.begin(), answer.end());
  ASSERT_TRUE(jackReader_->sendFrame(burst));
  const auto sent = sim_.now();
  ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 10s));
  EXPECT_LT(sim_.now() - sent, 1s);
  EXPECT_EQ(*rc, 0u);
  EXPECT_EQ(response, (Bytes{'V', '1'}));
}

// A glitchy line cuts a frame short or starts one twice: a short burst of its own (a lone STX, a refusal's head, the
// first bytes of a header) 150 ms ahead of the reader's answer is nothing, and the query takes the whole answer that
// follows as soon as it is heard, not a partial reply at its time-out; nothing reaches the dispatcher.
TEST_F(RevoJackTest, AShortStrayBurstBeforeTheAnswerLosesNothing) {
  const struct {
    const char* name;
    const char* stray;
  } cases[] = {
      {"a lone STX", "02"},
      {"STX and one length byte", "0203"},
      {"a refusal's head", "020300"},
      {"a header's first 5 bytes", "5265564F64"},
      {"a header's first 9 bytes", "5265564F64616E6B32"},
      {"a header cut after its code", "5265564F64616E6B320029"},
  };
  ASSERT_TRUE(device().setCmdTimeOutDuration(5.0f));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearUnsolicited();
    jackReader_->scriptReply(firmwareV1());
    jackReader_->strayBeforeNextAnswer(hex(c.stray), 150ms);
    Bytes response;
    const auto sent = sim_.now();
    EXPECT_EQ(onCaller([&] { return device().sendIDGCommand(0x29, 0x00, std::nullopt, &response); }), 0u);
    EXPECT_LT(sim_.now() - sent, 2s);
    EXPECT_EQ(response, (Bytes{'V', '1'}));
    sim_.runFor(500ms);
    EXPECT_TRUE(unsolicited().empty());
  }
}

// The answer to a query is lost on the line: cut after its head, or never sent while another command's late reply
// comes instead. The jack has no resend: the query's own wait ends it with a clear error, a partial reply (FF02)
// or none (FF03), never a success without data and never later than that wait; the query after it takes its own
// answer, not the rest of the lost one.
TEST_F(RevoJackTest, ALostAnswerEndsTheQueryWithinItsOwnWait) {
  const struct {
    const char* name;
    Bytes instead;
    uint32_t rc;
  } cases[] = {
      {"the answer cut after its header", hex("5265564F64616E6B3200" "2900" "0002"), duv::kRcPartialReply},
      {"the answer cut after its first byte", hex("52"), duv::kRcPartialReply},
      {"another command's late reply instead", cancelOk(), duv::kRcTimedOut},
  };
  ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jackReader_->setSilent(true);
    clearUnsolicited();
    const size_t before = jackReader_->commandsHeard().size();
    std::optional<uint32_t> rc;
    std::optional<Bytes> response;
    const auto sent = sim_.now();
    platform::detach([&] { rc = device().sendIDGCommand(0x29, 0x00, std::nullopt, &response.emplace()); }, "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
    ASSERT_TRUE(jackReader_->sendFrame(c.instead));
    ASSERT_TRUE(sim_.runUntil([&] { return rc.has_value(); }, 30s));
    // The audio reader's own wait (30 rounds of 0.1 s, behind a 0.5 s ping) and then the query's 3 s.
    EXPECT_LT(sim_.now() - sent, 7s);
    EXPECT_EQ(*rc, c.rc);
    EXPECT_TRUE(response->empty());
    sim_.runFor(500ms);
    jackReader_->setSilent(false);
    jackReader_->scriptReply(firmwareV1());
    Bytes next;
    EXPECT_EQ(onCaller([&] { return device().sendIDGCommand(0x29, 0x00, std::nullopt, &next); }), 0u);
    EXPECT_EQ(next, (Bytes{'V', '1'}));
  }
}

// The reader's good answer to the contactless start is a good start whenever it comes: early in the start's half
// second, in its last slice (the answer already in when the wait's timer runs out, before the wait has looked
// again), or after it (then the start was simply not answered). Before, an answer in that last slice was taken
// for bytes of a timed-out exchange (FF02) and the payment failed with a device error.
TEST_F(RevoJackTest, AGoodAnswerToTheContactlessStartIsAGoodStartWheneverItComes) {
  for (int delay = 0; delay <= 400; delay += 20) {
    SCOPED_TRACE("answer delay " + std::to_string(delay) + " ms");
    jackReader_->setAnswerDelay(std::chrono::milliseconds(delay));
    device().setEventType(0);
    const size_t before = heard("0240");
    EXPECT_EQ(onCaller([&] { return device().ctls_startTransaction(1.00, 0, 30, std::nullopt); }), 0u);
    EXPECT_EQ(heard("0240"), before + 1);
    sim_.runFor(1s);  // a late answer lands before the next start
  }
}
