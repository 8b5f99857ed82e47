// The ZodEzire0 controller over the simulated jack: payloads as the reader hears them, acknowledgement waits,
// resends and time-outs on virtual time, and the reply decoders with their length checks.
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace zodezire0_test {
namespace {

constexpr const char* kNoResponse = "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse";
constexpr const char* kBadTime = "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.";
constexpr const char* kBadHex = "error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";

TEST(ZodEzire0Jack, TerminalTimeGoesOutAsDigitPairsAndOtherTextIsRefused) {
  ZodEzire0World world;
  ASSERT_TRUE(world.connected);
  ctl().sendTerminalTime("241231235959");
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x80) == 1; }));
  // Each pair of decimal digits goes out as one binary byte, not as packed digits: 24 is 0x18, 12
  // is 0x0C, 31 is 0x1F, 23 is 0x17 and 59 is 0x3B.
  EXPECT_EQ(world.responder->lastPayload(0x80), (Bytes{0x18, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}));
  // Eleven digits, then twelve characters with a "." and twelve with a letter: the first fails on
  // its length, the other two can only be caught by a check of each character.
  for (const char* bad : {"24123123595", "2412312359.9", "24123123595A"}) {
    world.recorder.clear();
    ctl().sendTerminalTime(bad);
    EXPECT_TRUE(world.waitFor(kBadTime)) << bad;
  }
  // Three more seconds give a wrongly sent time the chance to reach the reader, so the count of 1
  // shows that no refused text was played.
  world.runFor(3s);
  EXPECT_EQ(world.responder->countOf(0x80), 1U);
}

TEST(ZodEzire0Jack, StartWithDataSendsTheDefaultTimeOuts) {
  ZodEzire0World world;
  ctl().startEmvWithData({{"terminalTime", "241231235959"}, {"emvOption", 38}});
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x87) == 1; }));
  const Bytes p = world.responder->lastPayload(0x87);
  // Bytes 2 to 7 are the time as digit pairs. Byte 8 is 0x00 because no amount was set; with a
  // preset amount it is 0x01 and the amount fields follow it. The time-outs read high byte first,
  // so 0x00 0x1E is 30 and 0x00 0x3C is 60.
  const Bytes expected{0x00, 0x01, 0x18, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x00, 0x01, 0x00, 0x1E, 0x00,
                       0x3C, 0x00, 0x0A, 0x00, 0x0F, 0x00, 0x0A, 0x00, 0x00};
  // The size check has to stop the test on failure, since the next line steps past byte 0 of both
  // buffers. That byte is left out of the comparison, so this test does not pin its value.
  ASSERT_EQ(p.size(), expected.size());
  EXPECT_EQ(Bytes(p.begin() + 1, p.end()), Bytes(expected.begin() + 1, expected.end()));
  // A "." in the time is no digit.
  world.recorder.clear();
  // The text has the right twelve characters, so only the digit check can refuse it. Through this
  // call the refusal is error 51 and names the field, where sendTerminalTime reports error 54.
  ctl().startEmvWithData({{"terminalTime", "2412312359.9"}});
  EXPECT_TRUE(world.waitFor("error 51 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput: Invalid terminalTime"));
}

TEST(ZodEzire0Jack, PayloadsOfTheDeviceCommands) {
  ZodEzire0World world;
  ctl().encryptPin("1234", "4761739001010119");
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x40) == 1; }));
  const Bytes pin = world.responder->lastPayload(0x40);
  // The layout is fixed whatever the lengths of the inputs: one byte not compared here, the card
  // number's digit count (0x10 is 16), ten bytes of packed digits, the PIN's digit count and six
  // bytes of packed PIN. That makes 1 + 1 + 10 + 1 + 6 = 19, with unused places filled with zeros
  // on the right.
  ASSERT_EQ(pin.size(), 19U);
  EXPECT_EQ(pin[1], 0x10);
  EXPECT_EQ(Bytes(pin.begin() + 2, pin.begin() + 12),
            (Bytes{0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x01, 0x19, 0x00, 0x00}));
  EXPECT_EQ(pin[12], 0x04);
  EXPECT_EQ(Bytes(pin.begin() + 13, pin.end()), (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x00}));

  ctl().sendApdu("00A4040007", 5);
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x78) == 1; }));
  EXPECT_EQ(world.responder->lastPayload(0x78), (Bytes{0x00, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x07}));
  // Nine characters are four and a half bytes and cannot match the stated length of 5. The
  // accepted call above sends that length as 0x00 0x05 in front of the data.
  ctl().sendApdu("00A404000", 5);
  EXPECT_TRUE(world.waitFor("error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length."));

  ctl().virarExchangeApdu("00A4040007");
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x76) == 1; }));
  const Bytes x = world.responder->lastPayload(0x76);
  EXPECT_EQ(Bytes(x.begin() + 1, x.end()), (Bytes{0x1B, 0xFF, 0x00, 0x00, 0x00, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x07}));

  // Hex inputs that would go out shifted or garbled are refused.
  for (auto send : std::vector<std::function<void()>>{[] { ctl().sendOnlineProcessResult("8A023"); },
                                                       [] { ctl().updateTerminalSetting("9F1A02084"); },
                                                       [] { ctl().encryptData("ZZ"); },
                                                       [] { ctl().virarExchangeApdu("00A4G0"); }}) {
    // All four sends expect the same line, so without clearing, the first refusal would satisfy
    // the wait of the later ones. The inputs cover both causes: an odd number of characters, and
    // an even number with a letter that is no hex digit.
    world.recorder.clear();
    send();
    EXPECT_TRUE(world.waitFor(kBadHex));
  }
}

TEST(ZodEzire0Jack, EncryptDataGoesInBlocksOfTwoHundredFortyBytes) {
  ZodEzire0World world;
  // 482 characters are 241 bytes, one more than a block holds. The first frame therefore says 2
  // blocks, number 1, and is full: 3 bytes in front and 240 of data.
  ctl().encryptData(std::string(482, 'A'));
  ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x42) == 1; }));
  const Bytes first = world.responder->lastPayload(0x42);
  EXPECT_EQ(first.size(), 3U + 240U);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(first[2], 1);
  // Exactly one block, and the most blocks a count byte allows.
  for (const auto& [characters, blocks] : std::vector<std::pair<std::size_t, int>>{{480, 1}, {255 * 480, 255}}) {
    const std::size_t before = world.responder->countOf(0x42);
    ctl().encryptData(std::string(characters, 'A'));
    ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x42) == before + 1; }));
    const Bytes p = world.responder->lastPayload(0x42);
    EXPECT_EQ(p[1], blocks);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p.size(), 3U + 240U);
  }
  // One character or one byte over the most blocks: too long, whether or not the text is whole hex pairs.
  const std::size_t sent = world.responder->countOf(0x42);
  // 255 blocks of 480 characters are 122400. One more is an odd count and would also fail as hex,
  // two more are whole pairs; both must give the length error, so the length is judged before the
  // hex format.
  for (const std::size_t characters : {std::size_t{255 * 480 + 1}, std::size_t{255 * 480 + 2}}) {
    SCOPED_TRACE(characters);
    world.recorder.clear();
    ctl().encryptData(std::string(characters, 'A'));
    ASSERT_TRUE(world.runUntil([&] { return !world.recorder.lines().empty(); }));
    // The whole list is compared, not searched, so a second error for the same input would fail
    // the test too.
    EXPECT_EQ(world.recorder.lines(),
              std::vector<std::string>{"error 54 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long."});
  }
  EXPECT_EQ(world.responder->countOf(0x42), sent);
}

// The presence probe: three plays, pt + 1.0 s apart, then "not here" without an error.
TEST(ZodEzire0Jack, SilentReaderIsReportedNotHere) {
  ZodEzire0World world;
  world.responder->setAnswer(0x08, Answer{std::nullopt, {}});
  ctl().isDeviceHere();
  std::vector<double> heardAt;
  // The condition doubles as a probe: it runs again as virtual time advances and notes the time
  // whenever the reader has heard one more command.
  ASSERT_TRUE(world.runUntil([&] {
    if (world.reader.commands().size() > heardAt.size()) heardAt.push_back(world.elapsed());
    return world.recorder.has("deviceHere 0");
  }, 30s));
  ASSERT_EQ(heardAt.size(), 3U);
  for (std::size_t i = 1; i < heardAt.size(); ++i) {
    EXPECT_GT(heardAt[i] - heardAt[i - 1], 1.0);
    EXPECT_LT(heardAt[i] - heardAt[i - 1], 1.3);
  }
  EXPECT_EQ(world.responder->countOf(0x08), 3U);
  EXPECT_EQ(world.recorder.countOf(kNoResponse), 0);
  // A timer left armed here could replay the probe or report a time-out after the host has already
  // been told the result.
  EXPECT_FALSE(ctl().isTimerArmed());
}

// Six resends, then the time-out; nothing afterwards.
TEST(ZodEzire0Jack, SilentReaderGetsSevenPlaysThenTheTimeOut) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{std::nullopt, {}});
  ctl().startEmv(37);
  ASSERT_TRUE(world.waitFor(kNoResponse, 60s));
  EXPECT_EQ(world.responder->countOf(0x86), 7U);
  EXPECT_EQ(ctl().lastReportedState(), 1);
  // The count of seven is the first play plus six resends. A timer that outlived the time-out
  // would show up in these 20 s as an eighth play or a second error.
  world.runFor(20s);
  EXPECT_EQ(world.responder->countOf(0x86), 7U);
  EXPECT_EQ(world.recorder.countOf(kNoResponse), 1);
}

// The check card is acknowledged and no card comes: the wait is the check-card time-out plus 10 s.
TEST(ZodEzire0Jack, CardWaitIsTheCheckCardTimeOutPlusTenSeconds) {
  ZodEzire0World world;
  ctl().checkCard({{"checkCardTimeout", 30}});
  ASSERT_TRUE(world.waitFor("waitingForCard"));
  ASSERT_TRUE(world.waitFor(kNoResponse, 60s));
  // The time-out of 30 s plus 10 s gives 40 s, and the rest covers playing the command and its
  // acknowledgement. An acknowledged command is not resent while it waits, hence the single 0x7A.
  EXPECT_NEAR(world.elapsed(), 40.5, 1.5);
  EXPECT_EQ(world.responder->countOf(0x7A), 1U);
}

TEST(ZodEzire0Jack, SwipeIsReportedOnceAndTheCardWaitEnds) {
  ZodEzire0World world;
  world.responder->setAnswer(0x7A, Answer{0x00, {Frame{0x7B, {0x01}}}});
  ctl().checkCard();
  ASSERT_TRUE(world.waitFor("checkCard 40"));
  // A card wait that survived the swipe would run out during this stretch and report an error. The
  // card result follows right behind the acknowledgement, so the host is not told to wait for a
  // card either.
  world.runFor(200s);
  EXPECT_EQ(world.recorder.countOf(kNoResponse), 0);
  EXPECT_FALSE(world.recorder.has("waitingForCard"));
}

// Replies too short for their fields end the command with a length error instead of being read past their end.
TEST(ZodEzire0Jack, ShortRepliesAreLengthErrors) {
  struct Case {
    uint8_t id;
    Bytes payload;
    const char* error;
  };
  // The payloads fail at different depths: empty ones lack their first field, {0x01} has a frame
  // count but no frame number, and {0x01, 0x01, 0x00} is a complete frame 1 of 1 whose single data
  // byte is too little for the decoder.
  const std::vector<Case> cases = {
      {0x7B, {}, "DataLengthNotMatch 7B"}, {0x11, {}, "DataLengthNotMatch 11"}, {0x21, {}, "DataLengthNotMatch 21"},
      {0x29, {}, "DataLengthNotMatch 29"}, {0x47, {}, "DataLengthNotMatch 47"}, {0x49, {}, "DataLengthNotMatch 49"},
      {0x43, {0x01}, "DataLengthNotMatch 43"}, {0x43, {0x01, 0x01, 0x00}, "DataLengthNotMatch 43"},
      {0x79, {0x01, 0x01, 0x00}, "DataLengthNotMatch 7"}, {0x79, {0x01}, "DataLengthNotMatch 79"},
      {0x15, {0x01}, "DataLengthNotMatch 15"},
  };
  for (const Case& c : cases) {
    ZodEzire0World world;
    const std::string error = std::string("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - ") + c.error;
    // Inside an EMV flow, so that transaction messages are taken.
    world.responder->setAnswer(0x86, Answer{0x00, {}});
    ctl().startEmv(37);
    ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x86) == 1; }));
    world.runFor(2s);
    // A card result belongs to a check card, so one must be in flight. The reader is kept silent
    // to leave it unanswered when the short frame arrives.
    if (c.id == 0x7B) {
      world.responder->setAnswer(0x7A, Answer{std::nullopt, {}});
      ctl().checkCard();
      world.runFor(1s);
    }
    world.receive(c.id, c.payload);
    EXPECT_TRUE(world.waitFor(error)) << std::hex << int(c.id);
  }
}

TEST(ZodEzire0Jack, DecodedResults) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(3s);
  world.receive(0x21, {0x08});
  world.receive(0x21, {0x1F});
  EXPECT_TRUE(world.waitFor("display 145"));
  // The single line is the display for 0x1F, so 0x08 reached the controller without bringing a
  // callback.
  EXPECT_EQ(world.recorder.lines().size(), 1U);
  world.receive(0x11, {0x0F});
  EXPECT_TRUE(world.waitFor("error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown transaction result (0F)"));
  // A new start puts the controller back inside an EMV flow, so that the next result is taken.
  ctl().startEmv(37);
  world.runFor(3s);
  world.receive(0x11, {0x14});
  EXPECT_TRUE(world.waitFor("result 103"));
}

TEST(ZodEzire0Jack, ApplicationListInThreeFramesGivesTwoNames) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(3s);
  world.receive(0x07, {0x03, 0x01});
  // Each frame starts with the frame count and its own number, and frame 1 carries no name, so
  // three frames give two names. A name ends at its first zero byte, which drops the "x".
  world.receive(0x07, {0x03, 0x02, 'V', 'I', 'S', 'A', 0x00, 'x'});
  world.receive(0x07, {0x03, 0x02, 'V', 'I', 'S', 'A'});  // a repeat of frame 2 is dropped
  world.receive(0x07, {0x03, 0x03, 'M', 'C'});
  EXPECT_TRUE(world.waitFor("selectApplication VISA MC"));
  ctl().withRecord([](auto& r) {
    EXPECT_EQ(r.currCmdBlockNum_OldProtocol, -7);
    return 0;
  });
}

// A numbered reply is delivered only from its own frames: a lone later frame, or one without its count and
// number, never hands over an earlier reply's text.
TEST(ZodEzire0Jack, NumberedRepliesUseOnlyTheirOwnFrames) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(3s);
  world.receive(0x15, {0x01, 0x01, 0x9F, 0x02});
  ASSERT_TRUE(world.waitFor("batch 9F02"));
  // This is frame 2 of 2 with no frame 1 before it, and of another reply than the batch. Nothing
  // may come out, neither 0xAA alone nor the 9F02 collected for the batch.
  world.receive(0x19, {0x02, 0x02, 0xAA});
  world.runFor(2s);
  EXPECT_EQ(world.recorder.lines().size(), 1U);
}

TEST(ZodEzire0Jack, FailedFid61ReachesTheHostAsText) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(3s);
  // After the frame count and number, the block announces 0x0009 but only two bytes follow. The
  // host gets the decoder's error text in the place of the hex data, so a reversal callback does
  // not always carry hex.
  world.receive(0x19, {0x01, 0x01, 0xFF, 0x61, 0x00, 0x09, 0x01, 0x02});
  EXPECT_TRUE(world.waitFor("reversal Invalid FID 61 checksum"));
}

TEST(ZodEzire0Jack, AcknowledgementStatuses) {
  struct Case {
    std::optional<uint8_t> status;
    const char* line;
  };
  // 0xF6 and 0xF5 become battery callbacks instead of errors. A status with no meaning of its own,
  // such as 0x77, falls through to the unknown-status text, while 0xF1 gives the same error number
  // without a suffix.
  const std::vector<Case> cases = {
      {0xF6, "battery 36"},
      {0xF5, "battery 35"},
      {0x77, "error 61 ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - Unknown command status 1"},
      {0xF1, "error 61 ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable"},
  };
  for (const Case& c : cases) {
    ZodEzire0World world;
    world.responder->setAnswer(0x28, Answer{c.status, {}});
    ctl().powerOffIcc();
    EXPECT_TRUE(world.waitFor(c.line, 5s)) << c.line;
  }
  // An acknowledgement under two bytes has no status.
  ZodEzire0World world;
  world.responder->setAnswer(0x28, Answer{std::nullopt, {}});
  ctl().powerOffIcc();
  world.runFor(500ms);
  // An acknowledgement carries the command's id and then the status; here only the id is present.
  // The reader was set silent so that the command is still waiting when this frame arrives.
  world.receive(0xF1, {0x28});
  EXPECT_TRUE(world.waitFor("error 61 ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable - Unknown command status 1"));
}

TEST(ZodEzire0Jack, ApduBatchChecksItsEntries) {
  ZodEzire0World world;
  ctl().virarBatchExchangeApdu({});
  EXPECT_TRUE(world.waitFor("error 51 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput"));
  world.recorder.clear();
  // An entry needs three values, as in the accepted batch below; one value is refused. No 0x76
  // frame goes out for either refused batch.
  ctl().virarBatchExchangeApdu({{"a", platform::Array{platform::Value("01")}}});
  EXPECT_TRUE(world.waitFor("error 51 ZazEvezov3_GlobalEnum_ErrorType_InvalidInput"));
  EXPECT_EQ(world.responder->countOf(0x76), 0U);
  // Two entries: one frame each, one result after the second reply.
  world.responder->setAnswer(0x76, Answer{0x00, {Frame{0x77, {0x21, 0x02, 0x90, 0x00}}}});
  // The simulated reader gives the same reply to both entries, and the last two bytes, 90 00,
  // become each entry's result. The callback joins them under the entries' own keys, once the
  // second reply is in.
  ctl().virarBatchExchangeApdu({{"a", platform::Array{platform::Value("1"), platform::Value("00"), platform::Value("AA")}},
                                {"b", platform::Array{platform::Value("02"), platform::Value("00"), platform::Value("BB")}}});
  EXPECT_TRUE(world.waitFor("batchExchange a=9000 b=9000", 20s));
  EXPECT_EQ(world.responder->countOf(0x76), 2U);
}

TEST(ZodEzire0Jack, BackgroundStopReportsTheCardCommand) {
  ZodEzire0World world;
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(3s);
  platform::app::Application::shared().enterBackground();
  // The error must not come at once: an application that returns to the front within a short time
  // gets none. Only the later stop reports it, here within the next 12 s.
  world.runFor(1s);
  EXPECT_FALSE(world.recorder.has("error 79 ZazEvezov3_GlobalEnum_ErrorType_AudioBackgroundTimeout"));
  EXPECT_TRUE(world.waitFor("error 79 ZazEvezov3_GlobalEnum_ErrorType_AudioBackgroundTimeout", 12s));
}

}  // namespace
}  // namespace zodezire0_test
