/*
 * Checks how the command generator turns a byte frame into stored samples and how its player
 * callback hands them out. Stored waves hold two samples a frame, of which the second is played;
 * tests read them directly or pull frames through render. The generator keeps state between calls
 * (two wave buffers, a played-frame count, a pending reset and a silence flag), so the order of
 * generate and render calls decides what a frame contains.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "platform/Console.h"

using drennik::CH3_AE_CommandGenerator;

namespace {

// The played value of every stored frame (the second sample of each pair).
std::vector<int16_t> playedSamples(const std::vector<int16_t>& wave) {
  std::vector<int16_t> out;
  for (size_t i = 1; i < wave.size(); i += 2) out.push_back(wave[i]);
  return out;
}

struct Frame {
  int16_t left;
  int16_t right;
};

// The buffer is filled with a known byte first, so a handler that writes nothing shows up as
// 0xEEEE in both channels. Samples are big-endian: bytes 0x7F 0xF8 become 32760.
std::vector<Frame> render(CH3_AE_CommandGenerator& g, uint32_t frames, uint8_t fill = 0xEE) {
  std::vector<uint8_t> buffer(frames * CH3_AE_CommandGenerator::kBytesPerFrame, fill);
  g.playerCallbackHandler(frames, buffer);
  std::vector<Frame> out;
  for (size_t i = 0; i + 4 <= buffer.size(); i += 4) {
    out.push_back({static_cast<int16_t>((buffer[i] << 8) | buffer[i + 1]),
                   static_cast<int16_t>((buffer[i + 2] << 8) | buffer[i + 3])});
  }
  return out;
}

// At 11025 a symbol lasts 44100 / 11025 = 4 frames. Symbol 0 is a whole cycle; symbol 2 followed
// by symbol 3 makes one cycle of twice that length.
const std::vector<int16_t> kSym0 = {0, -32768, 0, 32767};
const std::vector<int16_t> kSym2 = {0, -23170, -32768, -23170};
const std::vector<int16_t> kSym3 = {0, 23170, 32767, 23170};

std::vector<int16_t> symbols(std::initializer_list<const std::vector<int16_t>*> list) {
  std::vector<int16_t> out;
  for (const auto* s : list) out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace

TEST(SymbolWriter11025, ByteZeroIsEightFullCyclesAndByte80StartsWithTwoHalfWaves) {
  CH3_AE_CommandGenerator g;
  g.setCmdOutputFrequency(11025);
  g.GenerateTone_Command(platform::Bytes{0x00}, 1);
  const auto zero = g.currentWave();
  ASSERT_EQ(zero.size(), 64U);  // 32 frames
  EXPECT_EQ(playedSamples(zero),
            symbols({&kSym0, &kSym0, &kSym0, &kSym0, &kSym0, &kSym0, &kSym0, &kSym0}));
  // Every frame carries the same value in both samples.
  for (size_t i = 0; i < zero.size(); i += 2) EXPECT_EQ(zero[i], zero[i + 1]);

  g.GenerateTone_Command(platform::Bytes{0x80}, 1);
  EXPECT_EQ(playedSamples(g.currentWave()),
            symbols({&kSym2, &kSym3, &kSym0, &kSym0, &kSym0, &kSym0, &kSym0, &kSym0}));

  // Mode 1 takes the square symbols: 0x80 gives symbol 2 (all low), symbol 3 (all high), then symbol 0.
  g.GenerateTone_Command(platform::Bytes{0x80}, 1, 1);
  const auto square = playedSamples(g.currentWave());
  EXPECT_EQ(std::vector<int16_t>(square.begin(), square.begin() + 12),
            (std::vector<int16_t>{-32768, -32768, -32768, -32768, 32767, 32767, 32767, 32767, -32768, -32768, 32767,
                                  32767}));
}

// A bit lasts 44100 / 3000 = 14.7 frames, and bit ends follow the running total, cut to a whole
// frame: 14, 29 and at last 117 (from 117.6). Two samples a frame make that 234. Eight bits of 14
// frames would stop at 112.
TEST(ManchesterWriter, OneByteAt3000IsFramedBy234SamplesAndTheEighthBitEndsAtFrame117) {
  CH3_AE_CommandGenerator g;  // 3000 bit/s by default
  EXPECT_EQ(CH3_AE_CommandGenerator::wavLengthForBytes(3000, 1), 234);
  g.GenerateTone_Command(platform::Bytes{0xA5}, 9999);  // the caller's length is not trusted
  const auto wave = g.currentWave();
  ASSERT_EQ(wave.size(), 234U);

  // The array is larger than the 234 samples needed, so clipping plays no part. The position
  // returned here counts frames, not samples.
  std::vector<int16_t> work(300, 0);
  int32_t position = 0;
  for (int bit = 0; bit < 8; ++bit) position = g.WriteBit(work, position, bit % 2 == 0);
  EXPECT_EQ(position, 117);

  // A 1 bit rises in its middle, a 0 bit falls: bit 0 of 0xA5 (frames 0..13) is a one.
  const auto played = playedSamples(wave);
  EXPECT_EQ(played[0], -32768);
  EXPECT_EQ(played[13], 32767);
  EXPECT_EQ(wave[0], 32767);  // the first sample of a frame is high in the first half of every bit
  // Bit 1 (a zero) spans frames 14..28 and falls in its middle.
  EXPECT_EQ(played[14], 32767);
  EXPECT_EQ(played[28], -32768);
}

TEST(ManchesterWriter, WritesStayInsideTheGivenArray) {
  CH3_AE_CommandGenerator g;
  // Ten samples hold five frames, fewer than the first bit needs, so the writer runs over the span
  // at once. The sevens behind it would change if a write ignored the span's size.
  std::vector<int16_t> guard(40, 7);
  std::span<int16_t> small(guard.data(), 10);
  int32_t position = 0;
  for (int bit = 0; bit < 8; ++bit) position = g.WriteByte(small, position, 0xFF, 0);
  for (size_t i = 10; i < guard.size(); ++i) EXPECT_EQ(guard[i], 7) << i;
  g.setCmdOutputFrequency(11025);
  position = g.WriteByte(small, 0, 0xFF, 0);
  // The position moves on by the byte's full 64 samples although ten fit, so it does not tell how
  // much was stored.
  EXPECT_EQ(position, 64);
  g.WriteByte(small, 0, 0xFF, 2);
  g.WriteByte(small, 0, 0xFF, 4);
  for (size_t i = 10; i < guard.size(); ++i) EXPECT_EQ(guard[i], 7) << i;
}

// The buffer is sized for the longest case. A one bit takes 12 samples and a zero bit 8, so 0x0F
// takes 4 * 8 + 4 * 12 = 80 of its 96. What shorter bytes leave over gathers at the end of the
// wave.
TEST(FskWriter, BufferIs96SamplesAByteAndZeroBitsLeaveSilence) {
  CH3_AE_CommandGenerator g;
  g.GenerateTone_Command(platform::Bytes{0x00, 0xFF, 0x0F}, 1, 2);
  const auto wave = g.currentWave();
  ASSERT_EQ(wave.size(), 3U * 96U);
  // 0x00 takes 64 samples, 0xFF 96 and 0x0F 80: 240 written, 48 silent at the end.
  std::vector<int16_t> tail(wave.begin() + 240, wave.end());
  EXPECT_EQ(tail, std::vector<int16_t>(48, 0));
  EXPECT_NE(wave[64 + 3], 0);

  const struct {
    int mode;
    size_t perByte;
  } cases[] = {{3, 128}, {4, 576}, {7, 576}};
  for (const auto& c : cases) {
    // The size follows from the mode and the byte count, not from the bits: 0xFF and 0x00 are
    // given the same room.
    g.GenerateTone_Command(platform::Bytes{0xFF, 0x00}, 1, c.mode);
    EXPECT_EQ(g.currentWave().size(), 2 * c.perByte) << c.mode;
  }
}

TEST(CommandWave, EmptyFrameOrZeroLengthSwitchesToSilenceAndKeepsBothBuffers) {
  CH3_AE_CommandGenerator g;
  g.GenerateTone_Command(platform::Bytes{0x01}, 1);
  g.GenerateTone_Command(platform::Bytes{0x02}, 1);
  const auto first = g.wavResult1();
  const auto second = g.wavResult2();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(g.isPlayZero());

  g.GenerateTone_Command(nullptr, 1);
  EXPECT_TRUE(g.isPlayZero());
  // Clearing the flag makes the next check prove that the zero length set it, and not the null
  // frame before.
  g.setIsPlayZero(false);
  g.GenerateTone_Command(platform::Bytes{0x03}, 0);
  EXPECT_TRUE(g.isPlayZero());
  EXPECT_EQ(g.wavResult1(), first);
  EXPECT_EQ(g.wavResult2(), second);
}

TEST(CommandWave, NoOutputFrequencySendsNoAudio) {
  // NaN is in the list because it fails every ordered comparison: a test for f <= 0 alone would
  // let it through.
  for (double f : {0.0, -3000.0, std::nan("")}) {
    CH3_AE_CommandGenerator g;
    g.setCmdOutputFrequency(f);
    platform::ConsoleCapture capture;
    g.GenerateTone_Command(platform::Bytes{0x01, 0x02}, 100);
    EXPECT_TRUE(g.isPlayZero()) << f;
    EXPECT_TRUE(g.currentWave().empty()) << f;
    EXPECT_TRUE(capture.contains("AELog_Audio")) << f;
    EXPECT_EQ(CH3_AE_CommandGenerator::wavLengthForBytes(f, 2), 0);
  }
}

TEST(CommandWave, NewWaveGoesToTheBufferNotInUseAndRestartsThePlayedCount) {
  CH3_AE_CommandGenerator g;
  g.setAudioCallbackCode(3);
  EXPECT_TRUE(g.isUseWavResult1());
  g.GenerateTone_Command(platform::Bytes{0xF0}, 1);
  EXPECT_FALSE(g.isUseWavResult1());  // written into buffer 2, which is now played
  EXPECT_EQ(g.currentWave(), g.wavResult2());
  EXPECT_TRUE(g.isNeedToResetPacket());
  render(g, 50);
  EXPECT_FALSE(g.isNeedToResetPacket());
  EXPECT_EQ(g.totalPlayedPackage(), 50);

  g.GenerateTone_Command(platform::Bytes{0x0F}, 1);
  EXPECT_TRUE(g.isUseWavResult1());
  const auto out = render(g, 4);
  const auto wave = g.currentWave();
  EXPECT_EQ(out[0].left, wave[1]);  // played from the start again
  EXPECT_EQ(g.totalPlayedPackage(), 4);

  // Unlike an empty frame, which keeps both waves, this call discards them and goes back to buffer
  // 1.
  g.GenerateTone_PlayZero();
  EXPECT_TRUE(g.wavResult1().empty());
  EXPECT_TRUE(g.wavResult2().empty());
  EXPECT_TRUE(g.isUseWavResult1());
  EXPECT_FALSE(g.isNeedToResetPacket());
}

TEST(Handlers, FormatsWithoutHandlerLeaveTheBufferUntouched) {
  CH3_AE_CommandGenerator g;
  g.GenerateTone_Command(platform::Bytes{0xAA}, 1);
  for (uint32_t code : {0U, 2U, 7U}) {
    g.setAudioCallbackCode(code);
    for (const Frame& f : render(g, 16, 0xEE)) {
      EXPECT_EQ(f.left, static_cast<int16_t>(0xEEEE));
      EXPECT_EQ(f.right, static_cast<int16_t>(0xEEEE));
    }
  }
}

TEST(Handlers, EachFormatPlaysTheStoredWaveAsItsTableSays) {
  CH3_AE_CommandGenerator g;
  g.setCmdOutputFrequency(11025);
  g.GenerateTone_Command(platform::Bytes{0x80}, 1);  // rounded symbols: values 0, ±23170, ±32768
  const auto played = playedSamples(g.currentWave());
  // Squaring has no zero level: values from 1 up become 32760, and 0 and below become -32760. The
  // first four played values, 0, -23170, -32768 and -23170, therefore give -32760 four times.
  auto sq = [](int v) { return static_cast<int16_t>(v >= 1 ? 32760 : -32760); };

  const struct {
    uint32_t code;
    bool squareLeft;
    bool squareRight;
    bool rightSilent;
  } cases[] = {{3, false, false, false}, {4, false, false, false}, {5, true, true, false}, {6, true, false, true},
               {1, true, false, true}};
  for (const auto& c : cases) {
    g.setAudioCallbackCode(c.code);
    // The cases share one wave, so the count must go back to zero; otherwise the second format
    // would start at frame 40, beyond the 32 stored frames.
    g.setIsNeedToResetPacket(true);
    const auto out = render(g, 40);
    for (size_t i = 0; i < 32; ++i) {
      const int16_t v = played[i];
      EXPECT_EQ(out[i].left, c.squareLeft ? sq(v) : v) << "code " << c.code << " frame " << i;
      const int16_t right = c.rightSilent ? 0 : (c.squareRight ? sq(v) : v);
      EXPECT_EQ(out[i].right, right) << "code " << c.code << " frame " << i;
    }
    // Past the end of the wave: silence.
    EXPECT_EQ(out[35].left, 0) << c.code;
    EXPECT_EQ(out[35].right, 0) << c.code;
  }
}

// No wave has been generated, so there is silence to write. A count of 10001 is over the limit and
// starts from 0 before the eight frames are added, giving 8 and not 10009.
TEST(Handlers, SilenceWritesZerosAndWrapsTheCountAbove10000) {
  CH3_AE_CommandGenerator g;
  g.setAudioCallbackCode(4);
  g.setTotalPlayedPackage(10001);
  for (const Frame& f : render(g, 8)) {
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.right, 0);
  }
  EXPECT_EQ(g.totalPlayedPackage(), 8);
  // Nothing is done for an empty request.
  g.playerCallbackHandler(0, {});
  EXPECT_EQ(g.totalPlayedPackage(), 8);
}

// The power tone is a 5000 Hz square wave with a period of 8.82 frames: frame 0 has a sine of 0
// and is low, frames 1 to 4 are high and 5 to 8 low.
TEST(Handlers, PowerToneOfFormatC01PlaysOnTheRightUnderTheCommand) {
  CH3_AE_CommandGenerator g;
  g.setAudioCallbackCode(1);
  g.GenerateTone_PlayNonStopPowerFreq();
  const auto out = render(g, 20);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto v = static_cast<int32_t>(std::sin(2 * M_PI * 5000 * static_cast<double>(i) / 44100) * 32760);
    EXPECT_EQ(out[i].right, v >= 1 ? 32760 : -32760) << i;
    EXPECT_EQ(out[i].left, 0) << i;  // no command wave: the left channel is silent
  }
  g.setIsPlayZero(true);
  for (const Frame& f : render(g, 4)) EXPECT_EQ(f.right, 0);
}

TEST(Handlers, TonesWithAndWithoutPrefix) {
  CH3_AE_CommandGenerator g;
  g.setAudioCallbackCode(6);
  // A tone of 0 seconds is silent from its first frame.
  g.GenerateTone_Frequency(1000, 0);
  for (const Frame& f : render(g, 8)) {
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.right, 0);
  }

  // C06 plays the tone as a sine on the right.
  g.GenerateTone_Frequency(1000, 1.0);
  const auto sine = render(g, 16);
  for (size_t i = 0; i < sine.size(); ++i) {
    EXPECT_EQ(sine[i].left, 0);
    EXPECT_EQ(sine[i].right,
              static_cast<int16_t>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100) * 32760));
  }

  // C04 with a prefix of 0 seconds: the first frame is silent, the second plays stored frame 1 of the command.
  g.setAudioCallbackCode(4);
  g.setCmdOutputFrequency(11025);
  // Prefix and command share one frame count, so the prefix does not delay the wave: frame 0 is
  // spent on ending the prefix, and playback joins the wave at frame 1, value -23170.
  g.GenerateTone_FreqAndCommand(2000, 0, platform::Bytes{0x80}, 1);
  const auto played = playedSamples(g.currentWave());
  const auto out = render(g, 4);
  EXPECT_EQ(out[0].left, 0);
  EXPECT_EQ(out[1].left, played[1]);
  EXPECT_EQ(out[2].left, played[2]);
  EXPECT_FALSE(g.isPlayPrefixFreq());

  // C04 prefix tone of 1 ms (44.1 frames), squared, then the second tone.
  g.GenerateTone_Frequency(5000, 0.001, 1000, 1.0);
  const auto tones = render(g, 60);
  EXPECT_EQ(tones[1].left, 32760);  // sin(2π·5000/44100) > 0
  EXPECT_EQ(tones[44].left, 0);     // 2·0.001·44100 = 88.2 > 2·44+1 = 89 is false: the prefix ends here
  EXPECT_FALSE(g.isPlayPrefixFreq());
  // The second tone takes its phase from frame 46 of the whole render, not from the prefix's end:
  // 1000 * 46 / 44100 is 1.04 cycles, so the level is 32760.
  EXPECT_EQ(tones[46].left, static_cast<int16_t>(
                                std::sin(2 * M_PI * 1000 * 46 / 44100.0) * 32760 >= 1 ? 32760 : -32760));
}

TEST(Handlers, PlayedCountRestartsAtHalfABillionFrames) {
  CH3_AE_CommandGenerator g;
  g.setAudioCallbackCode(3);
  g.GenerateTone_Command(platform::Bytes{0x55, 0x55}, 1);
  // This render uses up the reset left pending by the generate call. Without it the next render
  // would put the hand-set count back to zero and never reach the limit.
  render(g, 1);
  const auto played = playedSamples(g.currentWave());
  // Frames 0 and 1 have the counts 499999998 and 499999999, and frame 2 reaches the limit. From
  // there the position within the request is used, so the final count is 4 rather than 2.
  g.setTotalPlayedPackage(500000000 - 2);
  const auto out = render(g, 4);
  EXPECT_EQ(out[0].left, 0);          // far past the wave
  EXPECT_EQ(out[2].left, played[2]);  // the count restarted: frame 2 plays source frame 2
  EXPECT_EQ(g.totalPlayedPackage(), 4);
}

// Digits come without leading zeros, so 0 has none and gives an empty string, as a negative number
// does. 0x96 is 128 + 16 + 4 + 2.
TEST(Generator, DecimalToBinary) {
  EXPECT_EQ(CH3_AE_CommandGenerator::decimalToBinary(0), "");
  EXPECT_EQ(CH3_AE_CommandGenerator::decimalToBinary(-5), "");
  EXPECT_EQ(CH3_AE_CommandGenerator::decimalToBinary(1), "1");
  EXPECT_EQ(CH3_AE_CommandGenerator::decimalToBinary(0x96), "10010110");
  EXPECT_EQ(CH3_AE_CommandGenerator::getSampleRate(), 44100.0);
}
