// The simulated HALVEK reader hears the headphone line as a reader does: waves that follow one another with only a
// short quiet between them (an acknowledgement and the command the host sends right after it) are each a command,
// and each is answered, without waiting for the host to send the second again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/audio/PlayAndRecordUnit.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/Mutex.h"
#include "platform/sim/Simulation.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

namespace {

using namespace std::chrono_literals;
using halvek_sim::HalvekAudioReplyModulator;
using halvek_sim::ReaderCommand;
using halvek_sim::SimHalvekReader;
using platform::Bytes;
namespace audio = platform::audio;

constexpr double kCommandRate = 2000;  // Manchester bits per second of the phone's command waves here
// Quiet between the two waves of a burst: 10 ms, well under the silence after which the reader takes the line as
// ended (about 34 ms), and longer than any quiet inside a wave.
constexpr int kGapSamples = 441;

// The phone plays `line` once on both channels (the played format is big-endian stereo), then silence.
class Playback {
 public:
  explicit Playback(std::vector<int16_t> line) : line_(std::move(line)) {}
  audio::Status operator()(audio::PlayAndRecordUnit&, uint32_t frames, uint8_t* out, std::size_t bytes) {
    for (uint32_t i = 0; i < frames && 4 * (i + 1) <= bytes; ++i, ++at_) {
      const auto v = static_cast<uint16_t>(at_ < line_.size() ? line_[at_] : 0);
      for (int channel = 0; channel < 2; ++channel) {
        out[4 * i + 2 * channel] = static_cast<uint8_t>(v >> 8);
        out[4 * i + 2 * channel + 1] = static_cast<uint8_t>(v);
      }
    }
    return audio::kNoErr;
  }

 private:
  std::vector<int16_t> line_;
  std::size_t at_ = 0;
};

std::vector<int16_t> commandWave(const Bytes& frame) {
  halvek_sim::ReplyModulatorOptions wave;
  wave.dataRate = kCommandRate;
  wave.leadSilenceSamples = 0;
  wave.trailSilenceSamples = kGapSamples;
  return HalvekAudioReplyModulator::modulate(frame, wave);
}

TEST(SimHalvekJackBurst, BackToBackCommandsAreEachAnswered) {
  platform::sim::Simulation sim{7};
  platform::sim::HeadphoneJack jack;
  jack.plug();
  SimHalvekReader reader;
  halvek_sim::ReaderJackOptions options;
  options.commandRate = kCommandRate;
  reader.attachJack(jack, options);
  platform::Mutex mutex;
  std::vector<uint8_t> answered;
  reader.setScript([&](const ReaderCommand& c) -> std::optional<Bytes> {
    std::lock_guard lock(mutex);
    answered.push_back(c.commandId);
    return c.payload;
  });

  // An acknowledgement-sized frame, then a command, in one burst.
  const Bytes first = SimHalvekReader::c05Frame(0xF4, 0x00, {0x01});
  const Bytes second = SimHalvekReader::c05Frame(0x21, 0x00, {0x10, 0x20, 0x30, 0x40});
  std::vector<int16_t> line = commandWave(first);
  const std::vector<int16_t> next = commandWave(second);
  line.insert(line.end(), next.begin(), next.end());

  auto& session = audio::AudioSession::sharedInstance();
  session.setCategory(audio::AVAudioSessionCategoryPlayAndRecord);
  session.setActive(true);
  auto unit = audio::PlayAndRecordUnit::create();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->setPlayedFormat(audio::playedFormat()), audio::kNoErr);
  ASSERT_EQ(unit->setRenderCallback(Playback(std::move(line))), audio::kNoErr);
  ASSERT_EQ(unit->initialize(), audio::kNoErr);
  ASSERT_EQ(unit->start(), audio::kNoErr);

  // Generous: the burst lasts about 0.1 s; a lost command would be heard only if the phone sent it again.
  EXPECT_TRUE(sim.runUntil([&] { return reader.commandCount() >= 2; }, 2s));
  (void)unit->stop();

  const auto commands = reader.commands();
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[0].frame, first);
  EXPECT_EQ(commands[1].frame, second);
  EXPECT_TRUE(commands[0].crcOk);
  EXPECT_TRUE(commands[1].crcOk);
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered, (std::vector<uint8_t>{0xF4, 0x21}));
}

}  // namespace
