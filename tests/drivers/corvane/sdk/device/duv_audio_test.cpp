// Readers on the headphone jack through RezIdo: plug and connection events, the encryption probe of type 3,
// commands over the jack, the status mapping, card-slot events, and the audio operations by device type.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <functional>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/Hex.h"
#include "platform/audio/sim/HeadphoneJack.h"

using namespace duv_test;
using corvane_sim::SimRezIdoReader;
namespace duv = morvask::duv;

namespace {

class AudioTest : public JackFixture {};

}  // namespace

TEST_F(AudioTest, Type3ConnectsAndProbesForEncryption) {
  // The key-serial-number read answers ACK and 12 bytes: the reader encrypts.
  jackReader_->scriptReply(SimRezIdoReader::legacyPackage(platform::fromHex("06" "0011" "FFFF9876543210E00001").value()));
  connectAudio(3);
  EXPECT_TRUE(device().isConnected(3));
  EXPECT_TRUE(device().isAudioReaderConnected());
  const auto heard = jackReader_->commandsHeard();
  EXPECT_NE(std::find(heard.begin(), heard.end(), platform::toHex(duv::legacyFrame(platform::fromHex("78463E22010000").value()))), heard.end());
  EXPECT_TRUE(device().isEncryptedRezIdo());
  ASSERT_FALSE(recorder_->of("plug").empty());
  EXPECT_EQ(recorder_->of("plug").front().code, 1);
}

TEST_F(AudioTest, CommandsGoOverTheJack) {
  connectAudio(5);
  jackReader_->scriptReply(SimRezIdoReader::legacyPackage({0x06, 'S', 'N', '1', '2'}));
  std::string serial;
  EXPECT_EQ(onCaller([&] { return device().getSerialNumber(&serial); }), 0u);
  EXPECT_EQ(serial, "SN12");
  ASSERT_FALSE(jackReader_->commandsHeard().empty());
  EXPECT_EQ(jackReader_->commandsHeard().back(), "0203007846023CC003");
  // A silent reader: the exchange times out.
  jackReader_->setSilent(true);
  EXPECT_EQ(onCaller([&] { return device().getSerialNumber(&serial); }), duv::kRcTimedOut);
}

// The sending thread collects the answer only at the end of a 100 ms slice; a frame that comes in before then, on
// the jack, is the reader's next event (say the EMV "started" result behind the ACK) and must not be glued onto the
// answer. Links that hand over pieces (accessory, Bluetooth LE) still join them into one answer.
TEST_F(AudioTest, AFrameBehindTheAnswerBeforeItIsCollected) {
  connectAudio(5);
  // Written out by hand: STX, length 0005 (low byte first), ACK "SN12", XOR 18, sum 0A, ETX.
  const Bytes answer = platform::fromHex("02" "0500" "06534E3132" "180A" "03").value();
  ASSERT_EQ(answer, SimRezIdoReader::legacyPackage({0x06, 'S', 'N', '1', '2'}));
  const Bytes nextEvent = SimRezIdoReader::legacyPackage({0x06, 0x45, 0x01});
  // STX, 0002, 'N' 01 (card inserted), XOR 4F, sum 4F, ETX: no ACK or NAK leads its data.
  const Bytes notice = platform::fromHex("02" "0200" "4E01" "4F4F" "03").value();
  const Bytes firstHalf(answer.begin(), answer.begin() + 4);
  const Bytes secondHalf(answer.begin() + 4, answer.end());
  const struct {
    const char* name;
    std::function<void(DUV_Device&)> arrive;  // what comes in while the command is in flight
    std::vector<Bytes> events;                // what reaches the dispatcher
  } cases[] = {
      {"jack: answer, then a whole frame",
       [&](DUV_Device& d) {
         d.RezIdo_ReceivedData(answer);
         d.RezIdo_ReceivedData(nextEvent);
       },
       {nextEvent}},
      {"pieces: the answer in two",
       [&](DUV_Device& d) {
         d.processReceivedData(firstHalf);
         d.processReceivedData(secondHalf);
       },
       {}},
      {"jack: the answer in two bursts, then a whole frame",
       [&](DUV_Device& d) {
         d.RezIdo_ReceivedData(firstHalf);
         d.RezIdo_ReceivedData(secondHalf);
         d.RezIdo_ReceivedData(nextEvent);
       },
       {nextEvent}},
      {"jack: a card notice, then the answer",
       [&](DUV_Device& d) {
         d.RezIdo_ReceivedData(notice);
         d.RezIdo_ReceivedData(answer);
       },
       {notice}},
  };
  jackReader_->setSilent(true);  // the test plays the reader's side
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::MutexLock lock(unsolicitedMutex_);
      unsolicited_.clear();
    }
    const std::size_t heard = jackReader_->commandsHeard().size();
    std::optional<uint32_t> result;
    std::string serial;
    platform::detach([&] { result = device().getSerialNumber(&serial); }, "caller");
    // The command has gone out over the jack: the sender is waiting for its answer.
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > heard; }, 10s));
    ASSERT_EQ(device().eventType(), duv::kEventCommandInFlight);
    // Both arrive while the sending thread sleeps: this thread runs alone on the simulated scheduler.
    c.arrive(device());
    ASSERT_TRUE(sim_.runUntil([&] { return result.has_value(); }, 5s));
    EXPECT_EQ(*result, 0u);
    EXPECT_EQ(serial, "SN12");
    sim_.runFor(50ms);
    EXPECT_EQ(unsolicited(), c.events);
  }
}

// The same over the simulated jack, the reader's bursts decoded from sound: a reply the reader sends in two
// bursts is one answer, and it ends the command as soon as its second half is in (the audio reader's own wait
// ends on it too); a card notice before the answer, or between its halves, is its own event. An answer that
// never completes (its length promises more than comes) does not swallow the notice behind it: the command
// waits out its time-out and returns what came, and the notice reaches the application.
TEST_F(AudioTest, SplitRepliesAndCardNoticesOverTheJack) {
  connectAudio(5);
  // Written out by hand: STX, length 0005 (low byte first), ACK "SN12", XOR 18, sum 0A, ETX.
  const Bytes answer = platform::fromHex("02" "0500" "06534E3132" "180A" "03").value();
  // STX, 0002, 'N' 01 (card inserted), XOR 4F, sum 4F, ETX.
  const Bytes notice = platform::fromHex("02" "0200" "4E01" "4F4F" "03").value();
  const Bytes firstHalf(answer.begin(), answer.begin() + 5);
  const Bytes secondHalf(answer.begin() + 5, answer.end());
  const struct {
    const char* name;
    std::vector<Bytes> bursts;  // what the reader sends once it has heard the command
    uint32_t result;
    std::vector<Bytes> events;
  } cases[] = {
      {"a reply in two bursts", {firstHalf, secondHalf}, 0u, {}},
      {"a card notice before the answer", {notice, answer}, 0u, {notice}},
      {"a card notice between the halves", {firstHalf, notice, secondHalf}, 0u, {notice}},
      {"a length of 10, five bytes come", {platform::fromHex("02" "0A00" "06534E3132").value(), notice},
       duv::kRcPartialReply, {notice}},
      {"a length of FFFF", {platform::fromHex("02" "FFFF" "06534E3132").value(), notice}, duv::kRcPartialReply,
       {notice}},
      {"a length one byte too long", {platform::fromHex("02" "0600" "06534E3132" "180A" "03").value(), notice},
       duv::kRcPartialReply, {notice}},
  };
  jackReader_->setSilent(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::MutexLock lock(unsolicitedMutex_);
      unsolicited_.clear();
    }
    recorder_->clear();
    const std::size_t heard = jackReader_->commandsHeard().size();
    std::optional<uint32_t> result;
    std::string serial;
    platform::detach([&] { result = device().getSerialNumber(&serial); }, "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > heard; }, 10s));
    const auto sent = sim_.now();
    for (const Bytes& burst : c.bursts) {
      ASSERT_TRUE(jackReader_->sendFrame(burst));
      sim_.runFor(300ms);  // one burst at a time: each is decoded as a frame of its own
    }
    ASSERT_TRUE(sim_.runUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(serial, "SN12");
      // The last burst went out 300 ms before the wait above: the answer is taken at once, not after the
      // audio reader's 2 s command time-out.
      EXPECT_LT(sim_.now() - sent, 300ms * c.bursts.size() + 700ms);
    }
    sim_.runFor(500ms);
    EXPECT_EQ(unsolicited(), c.events);
    // The notice is the application's card event.
    const auto icc = recorder_->of("icc");
    EXPECT_EQ(icc.size(), c.events.size());
    if (!icc.empty()) {
      EXPECT_EQ(icc.front().code, 1);
    }
  }
}

// A DUKPT key load over the jack: the reader hears each raw step whole, as the key-load library framed it (the
// reader checks what it hears and refuses a garbled frame), and answers it with its key-load acknowledgement or
// refuses it with a legacy NAK; either is the step's answer on both sides of the jack, so each step takes its
// 3 s minimum and a little more, never the audio reader's 2 s command time-out on top.
TEST_F(AudioTest, AKeyLoadOverTheJackTakesEachAcknowledgementAsItsAnswer) {
  connectAudio(3);
  // Known answers, framed outside this code base (Python's base64 and a byte-wise XOR): the key-load start
  // 78 46 10 10 as a legacy package, the status request, the KSN frame (payload FF 0A 11 32 "FFFF9876543210E0"
  // and its XOR) and the key frame (payload FF 0A 21 33, the key as text, and its XOR).
  const std::string start = "020400784610103EDE03";
  const std::vector<std::string> steps = {
      "1910348E410F205903995B2E7F175E",
      "0246462F776F524D6B5A47526B59354F4463324E54517A4D6A4577525443690D0A035D",
      "0246462F776F684D7A5A42517A49354D6B5A425154457A4D5456434E4551344E546842516A4E424D305133524455354D7A4E42"
      "6C513D3D0D0A032D"};
  const struct {
    const char* name;
    std::optional<Bytes> refusal;  // the KSN step's answer, when the reader refuses it
    uint32_t result;
    std::size_t stepsHeard;
  } cases[] = {
      {"every step acknowledged", std::nullopt, 0u, 3},
      {"the KSN step refused", SimRezIdoReader::legacyPackage({0x15, 0x55, 0x08}), 0x5508u, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::MutexLock lock(unsolicitedMutex_);
      unsolicited_.clear();
    }
    const std::size_t before = jackReader_->commandsHeard().size();
    if (c.refusal) {
      jackReader_->scriptReply(SimRezIdoReader::legacyPackage({0x06}));  // the start
      jackReader_->scriptReply(platform::fromHex(SimRezIdoReader::kKeyLoadAcknowledgement).value());
      jackReader_->scriptReply(*c.refusal);
    }
    const uint32_t result = onCaller(
        [this] { return device().loadDUKPTKey(16, "FFFF9876543210E00000", "6AC292FAA1315B4D858AB3A3D7D5933A"); }, 60s);
    const auto end = sim_.now();
    EXPECT_EQ(result, c.result);
    const auto heard = jackReader_->commandsHeard();
    const auto times = jackReader_->commandTimes();
    ASSERT_EQ(heard.size(), before + 1 + c.stepsHeard);
    EXPECT_EQ(heard[before], start);
    for (std::size_t i = 0; i < c.stepsHeard; ++i) {
      EXPECT_EQ(heard[before + 1 + i], steps[i]) << "step " << i + 1;
      // From the step heard to the next one heard (or to the load's end): its 3 s minimum and the answer's
      // own time; an answer missed on either side of the jack would add 2 s.
      const auto took = (i + 1 < c.stepsHeard ? times[before + 2 + i] : end) - times[before + 1 + i];
      EXPECT_GE(took, 3s) << "step " << i + 1;
      EXPECT_LT(took, 4s) << "step " << i + 1;
    }
    EXPECT_EQ(jackReader_->refused(), 0);
    EXPECT_TRUE(unsolicited().empty());
    EXPECT_EQ(device().eventType(), 0);
  }
}

TEST_F(AudioTest, UnpluggingDisconnects) {
  connectAudio(5);
  jack_->unplug();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->of("plug").size() == 2; }, 2s));
  EXPECT_EQ(recorder_->of("plug").back().code, 0);
  EXPECT_FALSE(device().anyConnected());
  EXPECT_GE(recorder_->count("disconnected"), 1u);
}

TEST_F(AudioTest, ConnectRefusalsMapToReturnCodes) {
  DUV_Device::setDeviceType(3);
  start();
  EXPECT_EQ(device().connectToAudioReader(), duv::kRcNotAttached);
  jack_->plug();
  ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > 0; }, 2s));
  platform::app::Device::current().setMonoAudioEnabled(true);
  EXPECT_EQ(device().connectToAudioReader(), duv::kRcMonoAudio);
  sim_.runFor(50ms);
  platform::app::Device::current().setMonoAudioEnabled(false);
  // The mapping as a whole.
  const uint32_t expected[] = {0,      0xFF09, 0xFF0A, 0xFF05, 0xFF0B, 0xFF0C,
                               0xFF0D, 0xFF01, 0xFF04, 0xFF0E, 0xFF03};
  for (int64_t s = 0; s <= 10; ++s) EXPECT_EQ(duv::audioStatusToReturnCode(s), expected[s]) << s;
  EXPECT_EQ(duv::audioStatusToReturnCode(11), 0u);
  EXPECT_EQ(duv::audioStatusToReturnCode(-1), 0u);
}

TEST_F(AudioTest, AudioOperationsByDeviceType) {
  start();
  const struct {
    int32_t type;
    bool connect;
    bool others;
  } cases[] = {{3, true, true}, {5, true, true}, {8, true, true}, {10, true, false}, {14, true, true},
               {15, true, true}, {16, false, false}, {0, false, false}, {7, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    DUV_Device::setDeviceType(c.type);
    EXPECT_EQ(device().connectToAudioReader() != duv::kRcNotAvailable, c.connect);
    EXPECT_EQ(device().cancelConnectToAudioReader() != duv::kRcNotAvailable, c.others);
    EXPECT_EQ(device().setAudioVolume(0.5f) != duv::kRcNotAvailable, c.others);
  }
  DUV_Device::setDeviceType(3);
  auto& session = platform::audio::AudioSession::sharedInstance();
  session.setSystemVolume(0.9f);
  EXPECT_EQ(device().setAudioVolume(1.5f), 8u);
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.9f);
  EXPECT_EQ(device().setAudioVolume(1.0f), 0u);
  sim_.runFor(100ms);
}

TEST_F(AudioTest, CardSlotEventsReachBothDelegatesAndPostNotifications) {
  auto second = std::make_shared<Recorder>();
  start().assignDelegate2(second);
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverToken in(center, center.addObserver("RezIdo_ICC_Card_Inserted", [&](const auto& n) { posted.push_back(n.name); }));
  platform::ObserverToken out(center, center.addObserver("RezIdo_ICC_Card_Removed", [&](const auto& n) { posted.push_back(n.name); }));
  const struct {
    uint8_t status;
    const char* note;
  } cases[] = {{0x11, "RezIdo_ICC_Card_Inserted"}, {0x01, "RezIdo_ICC_Card_Inserted"}, {0x10, "RezIdo_ICC_Card_Removed"},
               {0x00, "RezIdo_ICC_Card_Removed"}, {0x02, nullptr}};
  for (const auto& c : cases) {
    posted.clear();
    device().RezIdo_EventFunctionICC(c.status);
    ASSERT_FALSE(recorder_->of("icc").empty());
    EXPECT_EQ(recorder_->of("icc").back().code, c.status);
    ASSERT_FALSE(second->of("icc").empty());
    EXPECT_EQ(second->of("icc").back().code, c.status);
    EXPECT_EQ(posted, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{}) << int(c.status);
  }
}

TEST_F(AudioTest, ConnectionEventsWithAndWithoutADelegate) {
  DUV_Device::setDeviceType(3);
  auto& d = device();
  d.RezIdo_EventFunctionConnect(5);
  EXPECT_TRUE(d.anyConnected());
  sim_.runFor(100ms);
  EXPECT_TRUE(jackReader_->commandsHeard().empty());  // no delegate: no probe
  d.setDelegate(recorder_);
  d.setEventType(13);
  d.RezIdo_EventFunctionConnect(1);
  sim_.runFor(10ms);
  EXPECT_EQ(recorder_->count("disconnected"), 1u);
  EXPECT_TRUE(recorder_->hasMessage("CONNECTION FAILED"));
  EXPECT_EQ(d.eventType(), 0);
  d.RezIdo_EventFunctionConnect(7);
  EXPECT_FALSE(d.anyConnected());
  EXPECT_EQ(recorder_->count("disconnected"), 2u);
}

TEST_F(AudioTest, APlugWhileAnAccessoryReaderIsConnectedIsNotReported) {
  connectAccessory({"RIZuv 200"});
  device().RezIdo_EventFunctionAttachment();
  EXPECT_EQ(recorder_->count("plug"), 0u);
}
