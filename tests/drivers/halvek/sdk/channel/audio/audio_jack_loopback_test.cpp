// The audio-jack modem end to end on the simulated headphone jack: commands framed by the channel layer, played
// by the wave generator through the play-and-record unit and recovered by a simulated reader's receiver; replies
// sent by the simulated reader's transmitter and decoded by the phone's receivers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioPlayerAndRecorder.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ProjectSettings.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/sim/Simulation.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

using namespace std::chrono_literals;
using drennik::CH3_AE_AudioPlayerAndRecorder;
using drennik::CH3_AE_CommandGenerator;
using drennik::CH3_CommandFormatBuilder;
using halvek_sim::CommandLineCode;
using halvek_sim::HalvekAudioCommandReceiver;
using halvek_sim::HalvekAudioReplyModulator;
using halvek_sim::ReplyModulatorOptions;

namespace {

// receiveReply sends at this amplitude and the noise test derives its noise peak from it, so
// changing it keeps the 20 dB ratio there.
constexpr int16_t kReplyAmplitude = 12000;

// The phone's half of the link, configured from a project code as the channel controller does it.
class Link {
 public:
  // The order matters. The builder's defaults must be loaded from the project code before its
  // format code and frequencies are copied into the generator and the unit. With
  // fetchOnNotification false, packets stay in the unit's store for the test to fetch or to let
  // overflow.
  explicit Link(int projectCode, bool fetchOnNotification = true) {
    jack_.plug();
    platform::NotificationCenter::defaultCenter().resetForTesting();
    auto& session = platform::audio::AudioSession::sharedInstance();
    session.setCategory(platform::audio::AVAudioSessionCategoryPlayAndRecord);
    session.setActive(true);
    builder_.setHVProjectCode(projectCode);
    builder_.setDefaultSettingByHVProjectCode();
    generator_.setAudioCallbackCode(static_cast<uint32_t>(builder_.audioCallbackCode));
    generator_.setCmdOutputFrequency(builder_.outputFrequency);
    unit_.SetCommandGenerator(&generator_);
    // Ending by length needs a reader header that announces the length, so a reply starting with
    // 0x10 would be dropped; projects other than 1 and 2 end a packet by silence and accept such
    // replies.
    if (projectCode == 1 || projectCode == 2) {
      unit_.setDecodeMethod_EndDetectByLength();
    } else {
      unit_.setDecodeMethod_EndDetectBySlience();
    }
    // Two rates set both decoders, the first to 7350 and the second to 4000. The one-rate call
    // leaves the second decoder without a rate, so it takes no part. Tests that choose a reply
    // rate must follow this same list.
    if (projectCode == 1 || projectCode == 2 || projectCode == 4 || projectCode == 7 || projectCode == 13) {
      unit_.SetDataRate(7350, 4000);
    } else {
      unit_.SetDataRate(builder_.inputFrequency);
    }
    endObserver_ = platform::ObserverToken(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver(
            drennik::kNotif_SignalEnd_AE, [this, fetchOnNotification](const platform::Notification&) {
              // Counted even when nothing is fetched, so a test can wait for a number of finished
              // packets without emptying the store.
              ++endNotifications_;
              if (!fetchOnNotification) return;
              // As the channel controller does: fetch on the notification.
              received_.push_back(unit_.getSignalResult());
              // Must follow getSignalResult, because it reports the rate of the packet just
              // fetched; with two decoders that tells which one received it.
              frequencies_.push_back(unit_.getSignalFrequency());
            }));
  }
  // The observer's lambda captures this Link, so its token is released here while the members it
  // uses still exist.
  ~Link() {
    unit_.stopPlayerAndRecorderAndReset();
    endObserver_.reset();
  }

  // Kept apart from the constructor so that a test can first set polarity, noise or a failing
  // set-up step on the jack.
  bool start() { return unit_.startPlayerAndRecorder(); }

  // Plays `frame` and returns what the jack's far side heard, recovered by the reader's receiver.
  platform::Bytes sendCommand(const platform::Bytes& frame, int mode = 0) {
    jack_.peerRead();  // drop what was played before
    generator_.GenerateTone_Command(frame, 1, mode);
    // Simulated time needed to play the whole frame at its bit rate, plus 0.1 s of margin. In mode
    // 2 a 50-byte frame is 400 bits, so 400 / 2000 + 0.1 = 0.3 s. Too short a run would cut off
    // the end of the frame.
    const double seconds = static_cast<double>(frame.size()) * 8.0 /
                               (mode == 2 ? 2000.0 : builder_.outputFrequency) +
                           0.1;
    sim_.runFor(platform::fromSeconds(seconds));
    const auto heard = jack_.peerReadLeft();
    // The receiver has to be told which line code to expect. The mode decides first, so FSK wins
    // whatever the project's rate; otherwise a rate of 11025, matched as a narrow range rather
    // than by equality, selects the symbol format, and other rates are read as Manchester.
    CommandLineCode code = CommandLineCode::Manchester;
    if (mode >= 2) {
      code = CommandLineCode::Fsk;
    } else if (builder_.outputFrequency > 11024 && builder_.outputFrequency < 11026) {
      code = CommandLineCode::Symbols11025;
    }
    const auto bits = HalvekAudioCommandReceiver::demodulateBits(heard, code, builder_.outputFrequency, 8000);
    // If no sync is found the result is empty, so a lost command shows up as a mismatch in the
    // caller's EXPECT_EQ.
    return HalvekAudioCommandReceiver::frameAfterSync(bits).value_or(platform::Bytes{});
  }

  // The simulated reader answers with `frame` at `rate`; returns the packets the phone received meanwhile.
  std::vector<platform::Bytes> receiveReply(const platform::Bytes& frame, double rate) {
    ReplyModulatorOptions options;
    options.dataRate = rate;
    options.amplitude = kReplyAmplitude;
    // Both lists are emptied so that the caller's comparison covers this reply and not an earlier
    // one.
    received_.clear();
    frequencies_.clear();
    EXPECT_TRUE(jack_.peerWrite(HalvekAudioReplyModulator::modulate(frame, options)));
    // Waits for a packet and for the jack to have consumed the whole reply. The outcome is not
    // checked: after 3 s of simulated time the method returns whatever came, which is an empty
    // list when nothing was fetched.
    sim_.runUntil([&] { return !received_.empty() && jack_.peerPending() == 0; }, 3s);
    // A surplus packet that arrives in this extra time lands in the result too, so comparing with
    // a one-element list also catches duplicates.
    sim_.runFor(50ms);
    return received_;
  }

  platform::sim::Simulation sim_;
  platform::sim::HeadphoneJack jack_;
  CH3_CommandFormatBuilder builder_;
  // The unit holds a pointer to this generator, so it is declared before unit_ and destroyed after
  // it.
  CH3_AE_CommandGenerator generator_;
  CH3_AE_AudioPlayerAndRecorder unit_;
  // Runs in step with frequencies_: the observer appends one entry to both for a notification,
  // even if the fetched packet is empty.
  std::vector<platform::Bytes> received_;
  std::vector<double> frequencies_;
  // Counts from construction; receiveReply does not reset it.
  int endNotifications_ = 0;

 private:
  // Declared last, so it is also the first member to be destroyed.
  platform::ObserverToken endObserver_;
};

// A C05 frame as the channel layer builds it for the jack (16 preamble bytes, sync, one dummy byte) and the bytes
// the reader should see after the sync byte.
struct Framed {
  platform::Bytes wire;
  platform::Bytes afterSync;
};

Framed c05Command(CH3_CommandFormatBuilder& builder, uint8_t command, const platform::Bytes& data) {
  Framed f;
  f.wire = builder.getWholeCommandData_C05(command, false, data, 16, 1, 0, nullptr);
  // Skips 16 preamble bytes and the sync byte, 17 in total. The offset depends on the 16 passed to
  // the builder: with 8 preamble bytes it would have to be 9.
  f.afterSync.assign(f.wire.begin() + 17, f.wire.end());
  return f;
}

}  // namespace

TEST(AudioJackLoopback, CommandsReachTheReaderExactlyForEveryAudioProject) {
  // Mixes long runs of equal bits (0xFF, 0x00) with a complementary pair (0xA5, 0x5A), so both
  // steady and changing bit patterns cross the line.
  const platform::Bytes payload = {0x01, 0x02, 0xA5, 0x5A, 0xFF, 0x00, 0x80};
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13}) {
    Link link(code);
    ASSERT_TRUE(link.builder_.isEnableAudio) << code;
    ASSERT_TRUE(link.start()) << code;
    const Framed f = c05Command(link.builder_, 0x10, payload);
    EXPECT_EQ(link.sendCommand(f.wire), f.afterSync)
        << "project " << code << " at " << link.builder_.outputFrequency << " bit/s, format "
        << link.builder_.audioCallbackCode;
  }
}

TEST(AudioJackLoopback, C11AudioFramesGoOutAsManchesterAndAsFsk) {
  Link link(13);
  ASSERT_TRUE(link.start());
  platform::Dictionary command = {{"apiCommandID", "A001"},
                                  {"apiCommandData", platform::Bytes{0x05, 0x06, 0x07}},
                                  {"isAudioCommand", true}};
  const platform::Bytes frame = link.builder_.getWholeCommandData_C11(command);
  // Guards the iterator arithmetic below: with at least 35 bytes, skipping 33 leaves two or more
  // to compare.
  ASSERT_GT(frame.size(), 34U);
  const platform::Bytes afterSync(frame.begin() + 33, frame.end());
  EXPECT_EQ(link.sendCommand(frame, 0), afterSync);
  // The same frame goes out again on the running link, so this also checks that the switch from
  // mode 0 to mode 2 needs no restart.
  EXPECT_EQ(link.sendCommand(frame, 2), afterSync);
}

TEST(AudioJackLoopback, RepliesDecodeExactlyAtEveryInputRate) {
  // By silence (codes other than 1 and 2): a C05 reply as the channel layer frames it.
  for (int code : {0, 3, 4, 5, 7, 13}) {
    Link link(code);
    ASSERT_TRUE(link.start());
    // The preamble and dummy counts are zero because the reply modulator puts its own preamble on
    // the line.
    const platform::Bytes reply = link.builder_.getWholeCommandData_C05(0x10, false, {0x01, 0x02, 0x03}, 0, 0, 0,
                                                                        nullptr);
    // Mirrors the constructor: projects 4, 7 and 13 listen at fixed rates instead of the builder's
    // input frequency. Their second decoder hears the 7350 reply too, and the one-element
    // comparison requires that it adds no packet.
    const double rate = (code == 4 || code == 7 || code == 13) ? 7350 : link.builder_.inputFrequency;
    EXPECT_EQ(link.receiveReply(reply, rate), std::vector<platform::Bytes>{reply}) << "project " << code;
    ASSERT_EQ(link.frequencies_.size(), 1U);
    EXPECT_EQ(link.frequencies_[0], rate);
  }
  // By length (codes 1 and 2): the reader's header says how long the frame is; both receivers listen.
  for (double rate : {7350.0, 4000.0}) {
    Link link(2);
    ASSERT_TRUE(link.start());
    // The length field at bytes 2 and 3, low byte first, is 2; with the 6-byte header that makes
    // the 8 bytes sent, so the packet completes on its last byte.
    const platform::Bytes reply = {0x55, 0x00, 0x02, 0x00, 0x90, 0x00, 0xCA, 0xFE};
    EXPECT_EQ(link.receiveReply(reply, rate), std::vector<platform::Bytes>{reply}) << rate;
    ASSERT_EQ(link.frequencies_.size(), 1U);
    EXPECT_EQ(link.frequencies_[0], rate);
  }
}

TEST(AudioJackLoopback, InvertedLineAndNoiseAt20dBSignalToNoise) {
  // Uniform noise of peak a has power a²/3; against a square line of amplitude A, 20 dB means a = A·√3/10.
  const double noisePeak = kReplyAmplitude * std::sqrt(3.0) / 10.0;
  for (int code : {0, 7}) {
    for (bool inverted : {false, true}) {
      Link link(code);
      link.jack_.setPolarityInverted(inverted);
      link.jack_.setNoise(noisePeak, 7);
      ASSERT_TRUE(link.start());
      const platform::Bytes reply = link.builder_.getWholeCommandData_C05(
          0x21, false, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}, 0, 0, 0, nullptr);
      // Must agree with the rate the constructor gave the unit: 7350 for project 7 and the
      // builder's input frequency for project 0.
      const double rate = code == 7 ? 7350 : 2000;
      EXPECT_EQ(link.receiveReply(reply, rate), std::vector<platform::Bytes>{reply})
          << "project " << code << " inverted " << inverted;
      // The command direction crosses the same line.
      const Framed f = c05Command(link.builder_, 0x21, {0x01, 0x02});
      EXPECT_EQ(link.sendCommand(f.wire), f.afterSync) << "project " << code << " inverted " << inverted;
    }
  }
}

TEST(AudioJackLoopback, StoppedUnitIgnoresCyclesAndCanBeRebuilt) {
  Link link(0);
  ASSERT_TRUE(link.start());
  ASSERT_NE(link.unit_.audioUnit(), nullptr);
  link.unit_.stopPlayerAndRecorderAndReset();
  EXPECT_EQ(link.unit_.audioUnit(), nullptr);
  link.generator_.setAudioCallbackCode(3);
  // Gives the generator something to play, so the untouched buffer below shows that the stopped
  // unit did not ask for it.
  link.generator_.GenerateTone_Command(platform::Bytes{0xFF}, 1);
  // A cycle after the stop writes nothing and reports success.
  auto unit = platform::audio::PlayAndRecordUnit::create();
  ASSERT_NE(unit, nullptr);
  // Filled with a non-zero pattern so that writing silence would be noticed as well as writing a
  // tone.
  std::vector<uint8_t> out(64, 0xAB);
  EXPECT_EQ(link.unit_.renderCallback(*unit, 16, out.data(), out.size()), platform::audio::kNoErr);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
  // Started again, it carries replies as before.
  ASSERT_TRUE(link.start());
  // Starts with 0x10, which project 0 accepts because it ends packets by silence.
  const platform::Bytes reply = {0x10, 0x00, 0x00, 0x01, 0x42, 0x99};
  EXPECT_EQ(link.receiveReply(reply, 2000), std::vector<platform::Bytes>{reply});
}

TEST(AudioJackLoopback, LostInputIsLoggedAndTheOutputLeftAlone) {
  Link link(4);
  ASSERT_TRUE(link.start());
  // A tone is waiting before the input goes away, so silence on the jack comes from the failed
  // cycles and not from having nothing to play.
  link.generator_.GenerateTone_Command(platform::Bytes{0xFF, 0xFF}, 1);
  platform::ConsoleCapture capture;
  link.jack_.setInputAvailable(false);
  link.jack_.peerRead();
  link.sim_.runFor(100ms);
  EXPECT_TRUE(capture.contains("AELog_Audio_AUR: "));
  for (int16_t v : link.jack_.peerReadLeft()) ASSERT_EQ(v, 0);  // cycles that failed played nothing
  link.jack_.setInputAvailable(true);
  const Framed f = c05Command(link.builder_, 0x10, {0x77});
  EXPECT_EQ(link.sendCommand(f.wire), f.afterSync);
}

TEST(AudioJackLoopback, FailedSetUpIsLoggedRecoveredAndReportedAsFalse) {
  const struct {
    platform::audio::UnitStep step;
    const char* line;
  } cases[] = {
      {platform::audio::UnitStep::Create, "AudioLog - Error 8"},
      {platform::audio::UnitStep::EnableInput, "couldn't enable input on the remote I/O unit"},
      {platform::audio::UnitStep::SetPlayedFormat, "AudioLog - Error 3"},
      {platform::audio::UnitStep::SetRecordedFormat, "AudioLog - Error 4"},
      {platform::audio::UnitStep::SetRenderCallback, "AudioLog - Error 6"},
      {platform::audio::UnitStep::Initialize, "AudioLog - Error 9"},
      {platform::audio::UnitStep::Start, "AudioLog - Error 7"},
  };
  for (const auto& c : cases) {
    Link link(0);
    // The injected failure is used up by one attempt: the second start() below succeeds without
    // anything being cleared.
    link.jack_.failUnitStep(c.step, -50);
    platform::ConsoleCapture capture;
    EXPECT_FALSE(link.start()) << c.line;
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
    // A failed start must leave no half-built unit behind, yet keep the audio session active so
    // that a retry can work.
    EXPECT_EQ(link.unit_.audioUnit(), nullptr) << c.line;
    EXPECT_TRUE(platform::audio::AudioSession::sharedInstance().isActive()) << c.line;
    // The next attempt succeeds.
    EXPECT_TRUE(link.start()) << c.line;
  }
}

TEST(AudioJackLoopback, FourRepliesBeforeAnyFetchLoseTheFirst) {
  Link link(3, false);
  ASSERT_TRUE(link.start());
  std::vector<platform::Bytes> replies;
  ReplyModulatorOptions options;
  options.dataRate = link.builder_.inputFrequency;
  // Queues the replies back to back before any simulated time passes. The payload {i, i, i} tells
  // them apart, so the fetches below show which one was lost.
  for (uint8_t i = 1; i <= 4; ++i) {
    replies.push_back(link.builder_.getWholeCommandData_C05(0x30, false, {i, i, i}, 0, 0, 0, nullptr));
    ASSERT_TRUE(link.jack_.peerWrite(HalvekAudioReplyModulator::modulate(replies.back(), options)));
  }
  platform::ConsoleCapture capture;
  ASSERT_TRUE(link.sim_.runUntil([&] { return link.endNotifications_ == 4; }, 5s));
  link.sim_.runFor(20ms);
  // Logged when the fourth packet overruns the store; messages 6 and 7 come later, from the fetch
  // that finds the first packet gone.
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 1"));
  EXPECT_TRUE(link.unit_.getSignalResult().empty());
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 6"));
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 7"));
  // After one empty result for the lost packet, the replies with payloads 2, 3 and 4 come out in
  // the order they arrived.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(link.unit_.getSignalResult(), replies[i]) << i;
  EXPECT_TRUE(link.unit_.getSignalResult().empty());
}

TEST(PlayAndRecordUnit, SecondDecoderIsFedOnlyWithARateAndTheFirstAnswersFirst) {
  CH3_AE_AudioPlayerAndRecorder unit;
  unit.SetDataRate(2000);
  EXPECT_EQ(unit.decoderController2().inputDataRate(), -1);
  unit.SetDataRate(7350, 4000);
  ReplyModulatorOptions fast;
  fast.dataRate = 7350;
  ReplyModulatorOptions slow;
  slow.dataRate = 4000;
  // Byte 1 announces one data byte, so the packet is 1 + 3 = 4 bytes long, but a 0xF1 frame
  // completes only after at least 5 bytes. The last 0x00 is there to reach that count and is not
  // delivered.
  const platform::Bytes a = {0xF1, 0x01, 0xAA, 0x00, 0x00};
  const platform::Bytes b = {0xF1, 0x01, 0xBB, 0x00, 0x00};
  // The second decoder is fed first on purpose: the fetches below still return the first decoder's
  // packet first, so the order is by decoder and not by arrival.
  unit.decoderController2().decodeSignal(HalvekAudioReplyModulator::modulate(b, slow));
  unit.decoderController1().decodeSignal(HalvekAudioReplyModulator::modulate(a, fast));
  EXPECT_EQ(unit.getSignalResult(), platform::Bytes({0xF1, 0x01, 0xAA, 0x00}));
  EXPECT_EQ(unit.getSignalFrequency(), 7350);
  EXPECT_EQ(unit.getSignalResult(), platform::Bytes({0xF1, 0x01, 0xBB, 0x00}));
  EXPECT_EQ(unit.getSignalFrequency(), 4000);
  EXPECT_TRUE(unit.getSignalResult().empty());
  EXPECT_STREQ(unit.getAudioDecoderVersion(), "133");
}

TEST(PlayAndRecordUnit, SystemVersionComparesNumerically) {
  auto& device = platform::app::Device::current();
  const std::string saved = device.systemVersion();
  device.setSystemVersion("10.0");
  // Compared as text, "10.0" would sort below "9.3"; field by field, 10 is above 9.
  EXPECT_TRUE(CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual("9.3"));
  EXPECT_TRUE(CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual("10"));
  EXPECT_FALSE(CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual("10.0.1"));
  device.setSystemVersion("12.1.2");
  // The second fields are compared as whole numbers, 1 against 10, not as decimal fractions, where
  // 12.1 and 12.10 would be equal.
  EXPECT_FALSE(CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual("12.10"));
  // The device object is shared by the whole process. The checks above are EXPECTs, which do not
  // return early, so this restore is reached even when one fails.
  device.setSystemVersion(saved);
}

TEST(AudioJackLoopback, ObserverMayStopTheUnitFromTheEndNotification) {
  // The Link's own observer must not fetch here, or it would take the packet before the observer
  // under test sees it.
  Link link(0, false);
  ASSERT_TRUE(link.start());
  std::vector<platform::Bytes> fetched;
  platform::ObserverToken stopper(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          drennik::kNotif_SignalEnd_AE, [&](const platform::Notification&) {
            fetched.push_back(link.unit_.getSignalResult());
            // Stops the unit while the unit is still delivering this notification, so the delivery
            // has to survive its unit being torn down.
            link.unit_.stopPlayerAndRecorderAndReset();
          }));
  ReplyModulatorOptions options;
  options.dataRate = 2000;
  const platform::Bytes reply = {0x10, 0x00, 0x00, 0x01, 0x42, 0x99};
  ASSERT_TRUE(link.jack_.peerWrite(HalvekAudioReplyModulator::modulate(reply, options)));
  link.sim_.runFor(1s);
  EXPECT_EQ(fetched, std::vector<platform::Bytes>{reply});
  EXPECT_EQ(link.unit_.audioUnit(), nullptr);
  ASSERT_TRUE(link.start());
  EXPECT_EQ(link.receiveReply(reply, 2000).size(), 0U);  // the Link's own observer does not fetch
  // The stopper is still registered after the restart, so it fetched the second reply and stopped
  // the unit again.
  EXPECT_EQ(fetched.size(), 2U);
}

TEST(PlayAndRecordUnit, StoppingFromInsideADeliveryDeliversNothingTwice) {
  platform::NotificationCenter::defaultCenter().resetForTesting();
  CH3_AE_AudioPlayerAndRecorder unit;
  unit.SetDataRate(4000);
  ReplyModulatorOptions options;
  options.dataRate = 4000;
  const platform::Bytes a = {0xF1, 0x01, 0xAA, 0x00, 0x00};
  const platform::Bytes b = {0xF1, 0x01, 0xBB, 0x00, 0x00};
  unit.decoderController1().decodeSignal(HalvekAudioReplyModulator::modulate(a, options));
  unit.decoderController1().decodeSignal(HalvekAudioReplyModulator::modulate(b, options));
  int ends = 0;
  platform::ObserverToken token(platform::NotificationCenter::defaultCenter(),
                                platform::NotificationCenter::defaultCenter().addObserver(
                                    drennik::kNotif_SignalEnd_AE, [&](const platform::Notification&) {
                                      // Stops on the first end alone. Two packets are pending, so
                                      // exactly two ends must be seen: one would mean the second
                                      // was lost, three that a packet was announced again.
                                      if (++ends == 1) unit.stopPlayerAndRecorderAndReset();
                                    }));
  // No audio unit is running in this test, so the events queued by decodeSignal are delivered by
  // hand.
  unit.dispatchPendingEvents();
  EXPECT_EQ(ends, 2);
  token.reset();
  platform::NotificationCenter::defaultCenter().resetForTesting();
}
