// The audio reader on virtual time over the simulated jack: attachment, connection and its refusals, the
// listening task, commands and their answers, events.
#include "tests/drivers/corvane/sdk/rezido/RezIdoTestSupport.h"

#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "platform/Hex.h"

using namespace rezido_test;
using morvask::RezIdo;
using morvask::RezIdoResult;
using corvane_sim::SimRezIdoReader;

namespace {
platform::Bytes hex(const char* text) { return platform::fromHex(text).value(); }
platform::Bytes ascii(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

// The recorder follows the attachment: it is built when the headset goes in and taken down when it
// comes out. The session category has to allow both directions, because commands are played and
// answers recorded.
TEST_F(ReaderFixture, PluggingAHeadsetAttachesOnTheMainThread) {
  plug();
  EXPECT_TRUE(rezido().state_isReaderAttached());
  EXPECT_TRUE(rezido().recorder().isBuilt());
  EXPECT_TRUE(delegate_->of("attach")[0].onMain);
  EXPECT_EQ(platform::audio::AudioSession::sharedInstance().category(),
            platform::audio::AVAudioSessionCategoryPlayAndRecord);
  jack_->unplug();
  ASSERT_TRUE(sim_.runUntil([&] { return !delegate_->of("detach").empty(); }, 2s));
  EXPECT_FALSE(rezido().state_isReaderAttached());
  EXPECT_FALSE(rezido().recorder().isBuilt());
}

TEST_F(ReaderFixture, ConnectReportsConnectedAndStartsTheListeningTask) {
  // A return of 0 from the start call means no more than that the attempt was accepted; the
  // outcome comes later as a connection event, 5 for success.
  connect();
  EXPECT_EQ(reader_->commandsHeard().at(0), SimRezIdoReader::kLegacyProbe);
  EXPECT_TRUE(delegate_->hasMessage("POWERING REZIDO"));
  EXPECT_TRUE(rezido().cmut_isReaderConnected());
  EXPECT_TRUE(rezido().isListening());
  EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskListening);
  ASSERT_FALSE(delegate_->of("connect").empty());
  EXPECT_TRUE(delegate_->of("connect").back().onMain);
  // Connecting again while the listening task runs: busy.
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 3);
  // Connected and idle: connected again at once, without a task.
  sim_.runFor(100ms);
  // Resets the state that made the call above report busy. The listening loop itself keeps
  // running, as the task count at the end shows.
  rezido().clearTask();
  delegate_->clear();
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 0);
  sim_.runFor(100ms);
  // Comparing the whole list, not just looking for a 5, also rules out a second report.
  EXPECT_EQ(delegate_->connectCodes(), std::vector<int64_t>{5});
  EXPECT_EQ(rezido().taskCount(), 1u);  // still the one listening task
}

TEST_F(ReaderFixture, ASilentReaderFailsAfterItsAttempts) {
  reader_->setSilent(true);
  plug();
  const auto start = sim_.now();
  ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
  ASSERT_TRUE(sim_.runUntil([&] { return delegate_->has("connect", 1); }, 30s));
  // Four probes and the firmware-version package.
  const auto heard = reader_->commandsHeard();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard.back(), SimRezIdoReader::kFirmwareProbe);
  // Four probes wait 1 s each, three pauses of 0.4 s lie between them and the version package
  // waits 1 s more: at least 6.2 s.
  EXPECT_GE(sim_.now() - start, platform::fromSeconds(4 * 1.0 + 3 * 0.4 + 1.0));
  EXPECT_LT(sim_.now() - start, 10s);
  EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskIdle);
  EXPECT_FALSE(rezido().cmut_isReaderConnected());
}

TEST_F(ReaderFixture, ASilentReaderInVU3300ModeIsPingedEightTimesAndOnceMore) {
  // Set before connecting, because the mode decides what the connect task plays: pings in place of
  // the legacy probe and the version package.
  RezIdo::isVU3300(true);
  reader_->setSilent(true);
  plug();
  ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
  ASSERT_TRUE(sim_.runUntil([&] { return delegate_->has("connect", 1); }, 60s));
  EXPECT_EQ(reader_->commandsHeard(), std::vector<std::string>(9, SimRezIdoReader::kPing));
}

TEST_F(ReaderFixture, CancellingBetweenAttemptsEndsWithoutAnEvent) {
  reader_->setSilent(true);
  plug();
  ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
  // The first attempt's receive loop has ended: the task sleeps before the next probe.
  ASSERT_TRUE(sim_.runUntil([&] { return rezido().recorder().isRunning(); }, 5s));
  // The recorder has to be seen running first; before the first probe it is stopped too, and this
  // wait would end at once.
  ASSERT_TRUE(sim_.runUntil([&] { return !rezido().recorder().isRunning(); }, 5s));
  EXPECT_EQ(rezido().cmut_CancelConnect_Task(), 0);
  // Much longer than the 0.4 s pause between probes, so a task that had survived the cancel would
  // have played its second probe by now.
  sim_.runFor(2s);
  EXPECT_TRUE(delegate_->connectCodes().empty());
  EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskIdle);
  EXPECT_EQ(reader_->commandsHeard().size(), 1u);
  EXPECT_EQ(rezido().taskCount(), 0u);
}

// A refusal is told twice: by the return value at once, and by an event with the same code that is
// posted and needs simulated time to arrive. The codes here are 2 for not attached, 6 for low
// volume, 4 for mono audio and 3 for busy.
TEST_F(ReaderFixture, RefusalsAreReturnedAndPostedAsConnectionEvents) {
  // Not attached.
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 2);
  sim_.runFor(50ms);
  EXPECT_TRUE(delegate_->has("connect", 2));
  EXPECT_TRUE(delegate_->hasMessage("RETURN_CODE_NOT_ATTACHED"));
  plug();

  auto& session = platform::audio::AudioSession::sharedInstance();
  // The limit itself is still too low: 0.8 is refused and 0.81 passes.
  session.setSystemVolume(0.8f);
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 6);
  platform::app::Device::current().setMonoAudioEnabled(true);
  // The volume is raised while mono audio is on, so that mono is the one reason left for the
  // refusal.
  session.setSystemVolume(0.81f);
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 4);
  sim_.runFor(50ms);
  EXPECT_TRUE(delegate_->has("connect", 6));
  EXPECT_TRUE(delegate_->has("connect", 4));
  EXPECT_TRUE(delegate_->hasMessage("RETURN_CODE_LOW_VOLUME"));
  platform::app::Device::current().setMonoAudioEnabled(false);
  // 0.81 is loud enough.
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 0);
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 3);  // busy connecting
  ASSERT_TRUE(sim_.runUntil([&] { return delegate_->has("connect", 5); }, 20s));
  EXPECT_TRUE(delegate_->has("connect", 3));
}

TEST_F(ReaderFixture, AutoAdjustRaisesALowVolumeAndConnects) {
  plug();
  auto& session = platform::audio::AudioSession::sharedInstance();
  session.setSystemVolume(0.8f);
  rezido().cmut_setAutoAdjustVolume(true);
  EXPECT_EQ(rezido().cmut_StartConnect_Task(), 0);
  // Checked without advancing time: the volume is raised inside the start call, before the connect
  // task does its work.
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
  ASSERT_TRUE(sim_.runUntil([&] { return delegate_->has("connect", 5); }, 20s));
  EXPECT_TRUE(delegate_->hasMessage(RezIdo::kVolumeAdjustedMessage));
}

TEST_F(ReaderFixture, VolumeAndTimeOutSettingsTakeOnlyTheirRanges) {
  auto& session = platform::audio::AudioSession::sharedInstance();
  // Both ends of the range, 0.1 and 1.0, are accepted. A value outside returns 8 and leaves the
  // volume as it was.
  EXPECT_EQ(rezido().cmut_setVolume(0.1f), 0);
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.1f);
  EXPECT_EQ(rezido().cmut_setVolume(1.0f), 0);
  EXPECT_EQ(rezido().cmut_setVolume(0.09f), 8);
  EXPECT_EQ(rezido().cmut_setVolume(1.01f), 8);
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);

  EXPECT_TRUE(RezIdo::cmut_setCmdTimeoutDuration(2));
  EXPECT_TRUE(RezIdo::cmut_setCmdTimeoutDuration(30));
  EXPECT_FALSE(RezIdo::cmut_setCmdTimeoutDuration(1));
  EXPECT_FALSE(RezIdo::cmut_setCmdTimeoutDuration(31));
  // The refused 1 and 31 have not replaced the last accepted value, 30.
  EXPECT_EQ(RezIdo::cmdTimeoutDuration(), 30);
  EXPECT_STREQ(RezIdo::SDK_version(), "7.19");
  // The path is stored without its .wav ending.
  EXPECT_TRUE(rezido().setWavePath("/tmp/x/trace.wav"));
  EXPECT_EQ(rezido().rd_wavePath(), "/tmp/x/trace");
}

// The jack stays plugged throughout; the route change is posted by hand. The connection does not
// survive it: the listening task ends, and the headset is attached again but not connected.
TEST_F(ReaderFixture, ARouteChangeAddingADeviceAfterAHeadsetDetachesFirst) {
  connect();
  delegate_->clear();
  // A new device while the old route was a headset: everything is reset, then the headset attached afresh.
  platform::audio::RouteDescription old{"HeadsetInOut", {}, {}};
  platform::NotificationCenter::defaultCenter().post(
      platform::audio::AVAudioSessionRouteChangeNotification,
      {{platform::audio::AVAudioSessionRouteChangeReasonKey, int64_t{1}},
       {platform::audio::AVAudioSessionRouteChangePreviousRouteKey, old.toValue()}});
  sim_.runFor(1s);
  std::vector<std::string> kinds;
  // Connection events are listed with their code, so the order can be compared in one go: 7 for
  // the lost connection, then detach, then attach.
  for (const auto& e : delegate_->events()) kinds.push_back(e.kind == "connect" ? e.kind + std::to_string(e.code) : e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"connect7", "detach", "attach"}));
  EXPECT_TRUE(rezido().state_isReaderAttached());
  EXPECT_FALSE(rezido().cmut_isReaderConnected());
  EXPECT_EQ(rezido().taskCount(), 0u);
}

// The caller gets the payload without its envelope, while the delegate gets the frame as it was
// received. The delivering thread is neither the main thread nor the blocked caller.
TEST_F(ReaderFixture, ACommandReturnsTheReadersAnswerAndTheFrameReachesTheDelegateOnTheTaskThread) {
  connect();
  const platform::Bytes answer = ascii(std::string("\x06") + SimRezIdoReader::kFirmwareText);
  const RezIdoResult r = onCaller([&] { return rezido().comn_GetFirmVersion(); });
  EXPECT_EQ(r, (RezIdoResult{0, answer}));
  ASSERT_FALSE(reader_->commandsHeard().empty());
  EXPECT_EQ(reader_->commandsHeard().back(), "020300784601" "3FBF03");
  const auto data = delegate_->of("data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].data, SimRezIdoReader::legacyPackage(answer));
  EXPECT_FALSE(data[0].onMain);
  EXPECT_NE(data[0].thread, "caller");
  // Once the answer is in, the running task is back to listening, ready for the next command.
  EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskListening);
}

TEST_F(ReaderFixture, TheDeviceCoresLegacyFrameIsRepackagedAndNaksFail) {
  connect();
  // A reply that starts with 15 turns the status to 1 but keeps its data, because the error text
  // is looked up from those bytes.
  reader_->scriptReply(SimRezIdoReader::legacyPackage(hex("155509")));
  // The device core frames 78 46 02 itself; its envelope is dropped and the package rebuilt.
  const RezIdoResult r = onCaller([&] { return rezido().playAudioCommand(hex("020300784602" "3CC003")); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.data, hex("155509"));
  EXPECT_EQ(morvask::rezido::comn_GetErrorString(r.data), "Remote Key Injection Timeout (Latest Command is Timeout).");
  ASSERT_FALSE(reader_->commandsHeard().empty());
  EXPECT_EQ(reader_->commandsHeard().back(), "020300784602" "3CC003");
  // Shorter than its envelope.
  EXPECT_EQ(rezido().playAudioCommand(hex("0203")), (RezIdoResult{1, std::nullopt}));
}

TEST_F(ReaderFixture, CommandsWithoutAnAnswerTimeOutAndBadArgumentsAreRefused) {
  connect();
  reader_->setSilent(true);
  const auto start = sim_.now();
  EXPECT_EQ(onCaller([&] { return rezido().comn_GetSerialNumber(); }), (RezIdoResult{10, std::nullopt}));
  // The time-out runs on simulated time, which onCaller advances while the command blocks.
  EXPECT_GE(sim_.now() - start, 2s);
  // These refusals must return without waiting: a command that blocked here would hold the very
  // thread that advances the simulation. Serial numbers of 8 and of 11 digits are both refused, as
  // are an APDU of three bytes and, for the DUKPT call, one of four.
  EXPECT_EQ(rezido().comn_SetSerialNumber("12345678"), (RezIdoResult{8, std::nullopt}));
  EXPECT_EQ(rezido().comn_SetSerialNumber("12345678901"), (RezIdoResult{8, std::nullopt}));
  EXPECT_EQ(rezido().smart_ExchangeAPDU(hex("00A404")), (RezIdoResult{8, std::nullopt}));
  EXPECT_EQ(rezido().smart_ExchangeAPDU_DUKPT_Fully(hex("00A40400")), (RezIdoResult{8, std::nullopt}));
}

TEST_F(ReaderFixture, NoWaitCommandsReturnAtOnceAndTheNextOneWaits) {
  connect();
  // The setting lasts for one command. That command returns status 1 without data, which here
  // means "not waited for", and clears the flag on its way.
  rezido().noWaitNextCommand(true);
  EXPECT_TRUE(rezido().isNoWait());
  const auto start = sim_.now();
  EXPECT_EQ(onCaller([&] { return rezido().smart_GetKSN(); }), (RezIdoResult{1, std::nullopt}));
  EXPECT_LT(sim_.now() - start, 500ms);
  EXPECT_FALSE(rezido().isNoWait());
  sim_.runFor(1s);  // the answer arrives and goes to the delegate
  EXPECT_EQ(delegate_->of("data").size(), 1u);
  // By now the first answer has been delivered, so it cannot be taken for this command's.
  EXPECT_EQ(onCaller([&] { return rezido().smart_GetKSN(); }), (RezIdoResult{0, hex("06")}));
}

TEST_F(ReaderFixture, CommandsAreRefusedWhileConnectingOrDisconnected) {
  // Without a connection the answer is 7, whatever task is running.
  EXPECT_EQ(rezido().comn_GetFirmVersion(), (RezIdoResult{7, std::nullopt}));
  reader_->setSilent(true);
  plug();
  ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
  sim_.runFor(100ms);
  rezido().setConnect();  // as if connected, while the connect task still runs
  // The refusal with 3 must come from the running connect task, so the connection is made to look
  // present and the task state is set explicitly.
  rezido().setRunningTask(morvask::kTaskConnect);
  const auto heard = reader_->commandsHeard().size();
  EXPECT_EQ(rezido().comn_GetFirmVersion(), (RezIdoResult{3, std::nullopt}));
  // The first probe is still waiting out its 1 s, so the connect task plays nothing in this time
  // and a higher count could come from the refused command alone.
  sim_.runFor(100ms);
  EXPECT_EQ(reader_->commandsHeard().size(), heard);
}

TEST_F(ReaderFixture, VU3300CommandsArePrecededByAPingWhoseAnswerIsSwallowed) {
  RezIdo::isVU3300(true);
  connect();
  EXPECT_EQ(reader_->commandsHeard().at(0), SimRezIdoReader::kPing);
  // Lets the traffic of the connection end before the log is cleared, so that what is counted
  // below belongs to the command.
  sim_.runFor(5s);
  delegate_->clear();
  const auto reply = SimRezIdoReader::revoReply(0x00, hex("A1B2"), 0x29);
  // The scripted reply answers the command; the ping before it is answered separately.
  reader_->scriptReply(reply);
  const platform::Bytes frame = hex("5265564F64616E6B320029000000AABB");
  const RezIdoResult r = onCaller([&] { return rezido().playAudioCommand(frame); });
  // Status 00 followed by the data A1 B2. The delegate sees the complete frame instead, and sees
  // just that one, since the ping's answer is not passed on.
  EXPECT_EQ(r, (RezIdoResult{0, hex("00A1B2")}));
  const auto heard = reader_->commandsHeard();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[heard.size() - 2], SimRezIdoReader::kPing);
  // A frame of this kind is played as it was given, with no legacy package around it.
  EXPECT_EQ(heard.back(), platform::toHex(frame));
  const auto data = delegate_->of("data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].data, reply);
  EXPECT_FALSE(rezido().isPinging());
}

// A frame the reader says because of a command (a result after a start) goes out behind the command's answer,
// even when it is due sooner than the answer: a reader writes its one line in order.
TEST_F(ReaderFixture, WhatACommandCausesFollowsItsAnswer) {
  RezIdo::isVU3300(true);
  connect();
  sim_.runFor(5s);
  delegate_->clear();
  // The answer is due after 300 ms and the notice after 100 ms, so sending by due time alone would
  // put the notice first.
  reader_->setAnswerDelay(300ms);
  const auto reply = SimRezIdoReader::revoReply(0x00, hex("A1B2"), 0x29);
  const platform::Bytes notice = SimRezIdoReader::legacyPackage({'N', 0x01});
  // The responder outlives this statement, so it holds its own copies of both frames. It queues
  // the notice before it returns the answer, and still the answer must go out first.
  reader_->setResponder([this, reply, notice](const platform::Bytes&) -> std::optional<platform::Bytes> {
    reader_->sendFrameLater(notice, 100ms);
    return reply;
  });
  const platform::Bytes frame = hex("5265564F64616E6B320029000000AABB");
  const RezIdoResult r = onCaller([&] { return rezido().playAudioCommand(frame); });
  EXPECT_EQ(r, (RezIdoResult{0, hex("00A1B2")}));
  EXPECT_TRUE(sim_.runUntil([&] { return delegate_->of("data").size() >= 2; }, 5s));
  reader_->setResponder({});
  const auto data = delegate_->of("data");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].data, reply);
  EXPECT_EQ(data[1].data, notice);
}

// A card notice that arrives while a command waits is not its answer: it goes on to the device core as any frame
// heard while listening, and the command keeps waiting for its answer, or else until its time-out.
TEST_F(ReaderFixture, ACardNoticeBeforeTheAnswerIsNotTheCommandsResult) {
  const platform::Bytes answer = ascii(std::string("\x06") + SimRezIdoReader::kFirmwareText);
  const platform::Bytes notice = SimRezIdoReader::legacyPackage({'N', 0x01});
  connect();
  // Both rounds use the same connection, so the second one also shows that a time-out or an answer
  // leaves the reader listening.
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    delegate_->clear();
    reader_->setSilent(!answers);
    // Late enough for the notice to come first, yet inside the command's time-out of at least 2 s.
    reader_->setAnswerDelay(1200ms);
    const auto heard = reader_->commandsHeard().size();
    const auto start = sim_.now();
    // onCaller would return only after the command has ended, but the notice has to be sent in the
    // middle of it, so the thread is started by hand.
    auto result = std::make_shared<std::optional<RezIdoResult>>();
    platform::detach([this, result] { *result = rezido().comn_GetFirmVersion(); }, "caller");
    // The count includes earlier commands, hence the comparison with the value taken before. Once
    // it grows the command has been played, and the notice falls between it and the answer.
    ASSERT_TRUE(sim_.runUntil([&] { return reader_->commandsHeard().size() > heard; }, 5s));
    ASSERT_TRUE(reader_->sendCardNotice(0x01));
    ASSERT_TRUE(sim_.runUntil([&] { return result->has_value(); }, 10s));
    const auto data = delegate_->of("data");
    ASSERT_GE(data.size(), 1u);
    EXPECT_EQ(data[0].data, notice);
    if (answers) {
      EXPECT_EQ(**result, (RezIdoResult{0, answer}));
      ASSERT_EQ(data.size(), 2u);
      EXPECT_EQ(data[1].data, SimRezIdoReader::legacyPackage(answer));
    } else {
      EXPECT_EQ(**result, (RezIdoResult{10, std::nullopt}));
      // The notice does not cut the wait short: the command still takes its full time.
      EXPECT_GE(sim_.now() - start, 2s);
      EXPECT_EQ(data.size(), 1u);
    }
    EXPECT_EQ(rezido().state_runningTask(), morvask::kTaskListening);
  }
}

// In key-load mode the reader answers each step with a text frame of its own (06 02 'F' 'F', base64, 0D 0A 03,
// check), which passes no ReVOdank2 check: it is still the step's answer, and the step does not wait out its
// time-out for one.
TEST_F(ReaderFixture, InKeyLoadModeTheKeyLoadReplyAnswersTheCommand) {
  // Written out by hand: the reader echoes the status request's payload FF 13 01 02 EF as "/xMBAu8="; the check
  // byte 6B is the XOR of every byte before it and 02.
  const platform::Bytes reply = hex("06024646" "2F784D424175383D" "0D0A03" "6B");
  connect();
  // Switched on after connecting, so the connection itself uses the usual legacy probe.
  RezIdo::isKeyLoad(true);
  delegate_->clear();
  reader_->scriptReply(reply);
  const auto start = sim_.now();
  const RezIdoResult r = onCaller([&] { return rezido().playAudioCommand(hex("1910348E410F205903995B2E7F175E")); });
  EXPECT_EQ(r, (RezIdoResult{0, reply}));
  // Less than the time-out, so it was the reply that ended the wait.
  EXPECT_LT(sim_.now() - start, 2s);
  // A key-load frame is played whole: it has no legacy envelope to take off.
  ASSERT_FALSE(reader_->commandsHeard().empty());
  EXPECT_EQ(reader_->commandsHeard().back(), "1910348E410F205903995B2E7F175E");
  const auto data = delegate_->of("data");
  ASSERT_EQ(data.size(), 1u);
  // Caller and delegate get the same bytes here, because a key-load reply is not unpacked.
  EXPECT_EQ(data[0].data, reply);
  // The mode is a static setting and not part of one reader object, so the test switches it off
  // itself.
  RezIdo::isKeyLoad(false);
}

TEST_F(ReaderFixture, CardSlotNoticesWhileListeningReachTheDeviceCore) {
  connect();
  // The notice is the payload 4E 01 in a legacy package; XOR and sum are both 4F, which makes 02
  // 02 00 4E 01 4F 4F 03.
  ASSERT_TRUE(reader_->sendCardNotice(0x01));
  ASSERT_TRUE(sim_.runUntil([&] { return !delegate_->of("data").empty(); }, 2s));
  EXPECT_EQ(delegate_->of("data")[0].data, SimRezIdoReader::legacyPackage({'N', 0x01}));
}

TEST_F(ReaderFixture, OneListeningTaskAtMostWhateverTheRunningTaskSays) {
  connect();
  // The device core clears the running task after a connection; a card-slot event then must not start a
  // second receive loop beside the first.
  rezido().clearTask();
  // The event is still reported to the delegate; what it must not do is add a task.
  rezido().notifyICC_Fire(0x01);
  sim_.runFor(500ms);
  EXPECT_TRUE(delegate_->has("icc", 0x01));
  EXPECT_EQ(rezido().taskCount(), 1u);
  EXPECT_EQ(rezido().startTaskICC_notify(), 3);
  rezido().setConnect();
  // With the connection set again the start is refused just the same, so the refusal depends on
  // the loop that exists and not on the connection state.
  EXPECT_EQ(rezido().startTaskICC_notify(), 3);
}

// The events are posted back to back, with no simulated time between them. If they read a shared
// field on delivery they would all show the last code; here each one has its own, in the order of
// posting.
TEST_F(ReaderFixture, EachPostedEventCarriesItsOwnCodeAndData) {
  rezido();
  sim_.runFor(10ms);
  // With this flag set, connection events would not reach the delegate.
  rezido().state_isVU3300Command = false;
  rezido().notifyMSR_Fire(0, hex("AA"));
  rezido().notifyConnect_Fire(1);
  rezido().notifyMSR_Fire(10, hex("158100"));
  rezido().notifyICC_Fire(0x11);
  rezido().notifyAttachment_Fire(true);
  rezido().notifyAttachment_Fire(false);
  sim_.runFor(10ms);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& e : delegate_->events()) got.emplace_back(e.kind, e.code);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"msr", 0}, {"connect", 1}, {"msr", 10}, {"icc", 0x11}, {"attach", 0}, {"detach", 0}}));
  EXPECT_EQ(delegate_->of("msr")[0].data, hex("AA"));
  EXPECT_EQ(delegate_->of("msr")[1].data, hex("158100"));
}

TEST_F(ReaderFixture, WithTheVU3300CommandFlagConnectionResultsStillStartListeningButAreNotReported) {
  plug();
  rezido().state_isVU3300Command = true;
  ASSERT_EQ(rezido().cmut_StartConnect_Task(), 0);
  // The usual wait for connection event 5 would run out here, so the test waits for the listening
  // state.
  ASSERT_TRUE(sim_.runUntil([&] { return rezido().isListening(); }, 20s));
  sim_.runFor(100ms);
  EXPECT_TRUE(delegate_->connectCodes().empty());
}

TEST_F(ReaderFixture, VuzOduNotificationsBecomeMessagesEventsAndData) {
  rezido().vuzOduNotifEnable(true);
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("vuzOduSwipeNotification");
  center.post("vuzOduDidConnectNotification");
  center.post("vuzOduDidReceiveDataNotification", {{"data", hex("0102")}});
  center.post("vuzOduSystemMessageNotification", {{"NSLocalizedDescriptionKey", std::string("LOW BATTERY")}});
  // Checked with no simulated time in between: posting calls the observers directly, and they call
  // the delegate.
  EXPECT_TRUE(delegate_->hasMessage("PLEASE SWIPE CARD"));
  EXPECT_TRUE(delegate_->hasMessage("LOW BATTERY"));
  EXPECT_TRUE(delegate_->has("connect", 5));
  EXPECT_EQ(delegate_->of("data").at(0).data, hex("0102"));
  rezido().vuzOduNotifEnable(false);
  // Empties the log after the observers are removed, so an entry below could only come from the
  // new post.
  delegate_->clear();
  center.post("vuzOduSwipeNotification");
  EXPECT_TRUE(delegate_->events().empty());
  // Translates one set of return codes into another: 3 becomes 11 and 11 becomes 17, while 12
  // gives 0.
  EXPECT_EQ(RezIdo::umRetToRC(3), 11);
  EXPECT_EQ(RezIdo::umRetToRC(11), 17);
  EXPECT_EQ(RezIdo::umRetToRC(12), 0);
}
