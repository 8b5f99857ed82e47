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

class AudioTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    jack_ = std::make_unique<platform::sim::HeadphoneJack>();
    platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
    jackReader_ = &reader_->attachJack(*jack_);
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    sim_.runFor(10ms);
    reader_.reset();
    jack_.reset();
    DeviceFixture::TearDown();
  }
  // Type `type` bound to the jack, plugged and connected.
  void connectAudio(int32_t type) {
    DUV_Device::setDeviceType(type);
    start();
    jack_->plug();
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("plug") > 0; }, 2s));
    ASSERT_EQ(device().connectToAudioReader(), 0u);
    ASSERT_TRUE(sim_.runUntil([&] { return recorder_->count("connected") > 0; }, 30s));
    sim_.runFor(100ms);
  }

  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  SimRezIdoReader* jackReader_ = nullptr;
};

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
  EXPECT_EQ(recorder_->of("plug").front().code, 1);
}

TEST_F(AudioTest, CommandsGoOverTheJack) {
  connectAudio(5);
  jackReader_->scriptReply(SimRezIdoReader::legacyPackage({0x06, 'S', 'N', '1', '2'}));
  std::string serial;
  EXPECT_EQ(onCaller([&] { return device().getSerialNumber(&serial); }), 0u);
  EXPECT_EQ(serial, "SN12");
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
// bursts is one answer, and a card notice the reader sends before its answer is its own event.
TEST_F(AudioTest, SplitRepliesAndCardNoticesOverTheJack) {
  connectAudio(5);
  const Bytes answer = SimRezIdoReader::legacyPackage({0x06, 'S', 'N', '1', '2'});
  const Bytes notice = SimRezIdoReader::legacyPackage({'N', 0x01});
  const struct {
    const char* name;
    std::vector<Bytes> bursts;  // what the reader sends once it has heard the command
    std::vector<Bytes> events;
  } cases[] = {
      {"a reply in two bursts", {Bytes(answer.begin(), answer.begin() + 5), Bytes(answer.begin() + 5, answer.end())}, {}},
      {"a card notice before the answer", {notice, answer}, {notice}},
  };
  jackReader_->setSilent(true);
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
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > heard; }, 10s));
    for (const Bytes& burst : c.bursts) {
      ASSERT_TRUE(jackReader_->sendFrame(burst));
      sim_.runFor(300ms);  // one burst at a time: each is decoded as a frame of its own
    }
    ASSERT_TRUE(sim_.runUntil([&] { return result.has_value(); }, 10s));
    EXPECT_EQ(*result, 0u);
    EXPECT_EQ(serial, "SN12");
    sim_.runFor(50ms);
    EXPECT_EQ(unsolicited(), c.events);
  }
}

// A DUKPT key load over the jack: each raw step is answered by the reader's key-load acknowledgement, which is
// that step's answer on both sides of the jack; no step waits out the audio reader's 2 s command time-out.
TEST_F(AudioTest, AKeyLoadOverTheJackTakesEachAcknowledgementAsItsAnswer) {
  connectAudio(3);
  // 06 02 'F' 'F' "00" 03, check 70 (the XOR of every byte before it and 02, by hand).
  const Bytes acknowledgement = platform::fromHex("0602464630300370").value();
  jackReader_->scriptReply(SimRezIdoReader::legacyPackage({0x06}));
  for (int step = 0; step < 3; ++step) jackReader_->scriptReply(acknowledgement);
  {
    platform::MutexLock lock(unsolicitedMutex_);
    unsolicited_.clear();
  }
  const auto start = sim_.now();
  EXPECT_EQ(onCaller([this] { return device().loadDUKPTKey(16, "FFFF9876543210E00000", "6AC292FAA1315B4D858AB3A3D7D5933A"); },
                     60s),
            0u);
  // Each raw step waits its 3 s minimum; an answer not taken as one would add the 2 s time-out to each.
  EXPECT_LT(sim_.now() - start, 12s);
  EXPECT_TRUE(unsolicited().empty());
  EXPECT_EQ(device().eventType(), 0);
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
    EXPECT_EQ(recorder_->of("icc").back().code, c.status);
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
