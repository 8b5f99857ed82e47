// The wave decoder against bursts the reader's side makes: both polarities, idle nibbles, noise, chunk borders,
// broken frames, silence.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "drivers/corvane/sdk/rezido/Parser1.h"
#include "platform/Hex.h"
#include "tools/corvane/audio/RezIdoReaderModem.h"

using morvask::rezido::AByteList1;
using morvask::rezido::Parser1;
using corvane_sim::BurstOptions;
using corvane_sim::RezIdoBurstModulator;

namespace {

constexpr std::size_t kChunk = 9600;

platform::Bytes hex(const char* text) { return platform::fromHex(text).value(); }

// As the recorder stores them: unsigned 8-bit, 128 = silence.
std::vector<uint8_t> to8bit(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<uint8_t>((samples[i] >> 8) + 128);
  return out;
}

std::vector<int16_t> fromSymbols(const std::vector<int8_t>& symbols, int16_t amplitude = 16000) {
  std::vector<int16_t> out(480, 0);
  for (int8_t s : symbols) out.insert(out.end(), 5, static_cast<int16_t>(s * amplitude));
  out.insert(out.end(), 960, 0);
  return out;
}

// Every frame the decoder returns, feeding the samples in recorder-sized chunks.
std::vector<platform::Bytes> decode(const std::vector<uint8_t>& samples, std::size_t chunk = kChunk) {
  Parser1 parser;
  std::vector<platform::Bytes> frames;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    for (auto& f : parser.parseWaveData(std::span(samples).subspan(at, n))) frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace

TEST(RezIdoDecoder, DecodesBurstsExactlyInBothPolaritiesWithAndWithoutIdleNibbles) {
  const std::vector<platform::Bytes> frames = {hex("02010006060603"), hex("5265564F64616E6B3200180000008F4E"),
                                               hex("00"), hex("FF00A55A0F")};
  for (const auto& frame : frames) {
    for (bool invert : {false, true}) {
      for (int idle : {0, 1, 4}) {
        BurstOptions o;
        o.invert = invert;
        o.idleNibbles = idle;
        EXPECT_EQ(decode(to8bit(RezIdoBurstModulator::modulate(frame, o))), std::vector<platform::Bytes>{frame})
            << platform::toHex(frame) << " inverted " << invert << " idle " << idle;
      }
    }
  }
}

TEST(RezIdoDecoder, DecodesThroughTwentyDecibelsOfNoiseAndAcrossChunkBorders) {
  const platform::Bytes frame = hex("0208004E01A1B2C3D4E5F6A703");
  std::mt19937 rng(7);
  for (bool invert : {false, true}) {
    BurstOptions o;
    o.invert = invert;
    auto samples = RezIdoBurstModulator::modulate(frame, o);
    // Uniform noise of peak A * sqrt(3) / 10 has a tenth of the square wave's RMS: 20 dB.
    std::uniform_real_distribution<double> noise(-16000 * 0.1732, 16000 * 0.1732);
    for (auto& s : samples) s = static_cast<int16_t>(s + noise(rng));
    const auto line = to8bit(samples);
    EXPECT_EQ(decode(line), std::vector<platform::Bytes>{frame}) << invert;
    // Chunks far shorter than the burst: state carries across them.
    EXPECT_EQ(decode(line, 333), std::vector<platform::Bytes>{frame}) << invert;
  }
}

TEST(RezIdoDecoder, AMalformedNibbleDropsItsFrameAndALaterGoodFrameInTheBurstIsFound) {
  auto bad = RezIdoBurstModulator::symbols(hex("11223344"));
  bad[bad.size() - 18] = bad[bad.size() - 19];  // the last byte's first bit pair: two equal symbols
  const auto good = RezIdoBurstModulator::symbols(hex("0601020304"));
  auto both = bad;
  both.insert(both.end(), good.begin(), good.end());
  EXPECT_EQ(decode(to8bit(fromSymbols(both))), std::vector<platform::Bytes>{hex("0601020304")});
  EXPECT_TRUE(decode(to8bit(fromSymbols(bad))).empty());
}

// A reader answers a command and sends its next frame right after (an acknowledgement, then the transaction's
// result): both bursts can end inside one recorded chunk, wherever the chunk borders fall.
TEST(RezIdoDecoder, EveryFrameAChunkCompletesIsReturnedInOrder) {
  const platform::Bytes ack = hex("5265564F64616E6B32006000000048F8");
  const platform::Bytes result = hex("5265564F64616E6B32006000001300DFEE250200");
  auto line = to8bit(RezIdoBurstModulator::modulate(ack));
  const auto second = to8bit(RezIdoBurstModulator::modulate(result));
  line.insert(line.end(), second.begin(), second.end());
  ASSERT_LT(line.size(), kChunk);
  const std::vector<platform::Bytes> both = {ack, result};
  EXPECT_EQ(decode(line), both);
  for (std::size_t chunk : {std::size_t{333}, std::size_t{1000}, line.size() / 2, line.size()}) {
    EXPECT_EQ(decode(line, chunk), both) << chunk;
  }
}

TEST(RezIdoDecoder, SilenceShortBurstsAndFalseStartsGiveNoFrame) {
  EXPECT_TRUE(decode(std::vector<uint8_t>(5 * kChunk, 128)).empty());
  EXPECT_TRUE(decode(std::vector<uint8_t>(kChunk, 0)).empty());
  // Preamble, mark and one nibble: fewer than 30 symbols after the preamble.
  auto shortBurst = RezIdoBurstModulator::symbols({}, BurstOptions{.idleNibbles = 0});
  shortBurst.erase(shortBurst.end() - 10, shortBurst.end());
  EXPECT_TRUE(decode(to8bit(fromSymbols(shortBurst))).empty());
  // A + after the preamble not followed by - + is no frame start.
  auto falseMark = RezIdoBurstModulator::symbols(hex("0102030405"), BurstOptions{.idleNibbles = 0});
  falseMark[17] = 1;  // mark + + + ...
  EXPECT_TRUE(decode(to8bit(fromSymbols(falseMark))).empty());
}

TEST(RezIdoDecoder, OneSymbolTimeAndAHalfCountsOnceUnlessResolved) {
  // A high run of 7.5 samples' weight (7 high and one middle sample counted half) between low runs.
  std::vector<int8_t> line;
  line.insert(line.end(), 5, -1);
  line.insert(line.end(), 7, 1);
  line.push_back(0);
  line.insert(line.end(), 5, -1);
  line.insert(line.end(), 40, 0);  // silence ends the burst
  auto symbolsOf = [&](bool resolveHigh) {
    Parser1 p;
    p.setThresholdResolve(resolveHigh, false);
    const auto bursts = p.pipe_hmlToSd(line);
    return bursts.empty() ? std::vector<int8_t>{} : bursts[0].list;
  };
  const auto plain = symbolsOf(false);
  const auto resolved = symbolsOf(true);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(std::count(plain.begin(), plain.end(), 1), 1);
  EXPECT_EQ(std::count(resolved.begin(), resolved.end(), 1), 2);
}

TEST(RezIdoDecoder, MatchAtStaysWithinTheList) {
  AByteList1 list;
  for (int8_t v : {1, -1, -1}) list.add(v);
  const int8_t pattern[] = {-1, -1, 1};
  EXPECT_TRUE(Parser1::matchAt(pattern, 2, list, 1));
  EXPECT_FALSE(Parser1::matchAt(pattern, 3, list, 1));
  EXPECT_FALSE(Parser1::matchAt(pattern, 1, list, 5));
}

TEST(RezIdoDecoder, EndlessNoiseNeverGrowsABurstPastTheLongestFrame) {
  // A line that toggles forever never goes quiet for 30 samples, so its burst never ends by silence.
  Parser1 parser;
  std::vector<uint8_t> chunk(kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = (i / 5) % 3 == 0 ? 20 : 236;
  for (int round = 0; round < 120; ++round) EXPECT_TRUE(parser.parseWaveData(chunk).empty());
  EXPECT_TRUE(parser.isCollectingBurst());
  // The open burst was dropped and restarted, never larger than the bound.
  std::vector<int8_t> quiet(40, 0);
  const auto bursts = parser.pipe_hmlToSd(quiet);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_LE(bursts[0].size(), Parser1::kMaxBurstSymbols + 2);
}
