// Throughput of the audio-jack modem, as seconds of 44.1 kHz audio handled per second of CPU (counter
// "audio_x_realtime"): the Manchester receivers on a line carrying reader replies, on a quiet line, with the
// low-pass held on (batch mode), and the wave generator building and playing command waves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

namespace {

constexpr double kSampleRate = 44100.0;

// About one second of line: replies of 64 bytes separated by short silences.
std::vector<int16_t> replyLine(double rate) {
  platform::Bytes frame = {0x55, 0x00, 58, 0x00, 0x90, 0x00};
  for (int i = 0; i < 58; ++i) frame.push_back(static_cast<uint8_t>(i * 37));
  halvek_sim::ReplyModulatorOptions options;
  options.dataRate = rate;
  std::vector<int16_t> line;
  while (line.size() < static_cast<size_t>(kSampleRate)) {
    const auto one = halvek_sim::HalvekAudioReplyModulator::modulate(frame, options);
    line.insert(line.end(), one.begin(), one.end());
  }
  return line;
}

void decode(benchmark::State& state, const std::vector<int16_t>& line, bool batch) {
  drennik::CH3_AE_DecoderController decoder;
  decoder.SetDataRate(static_cast<double>(state.range(0)));
  if (batch) decoder.setBatchMode(1 << 30);
  int64_t packets = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < line.size(); i += 512) {
      decoder.decodeSignal(std::span<const int16_t>(line).subspan(i, std::min<size_t>(512, line.size() - i)));
      // Fetched as they come, as the channel controller does on each end notification.
      while (!decoder.getSignalResult().empty()) ++packets;
    }
    decoder.dispatchPendingEvents();
  }
  state.counters["packets_per_pass"] =
      static_cast<double>(packets) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["audio_x_realtime"] = benchmark::Counter(
      static_cast<double>(line.size()) / kSampleRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_DecodeReplies(benchmark::State& state) {
  decode(state, replyLine(static_cast<double>(state.range(0))), false);
}
BENCHMARK(BM_DecodeReplies)->Arg(2000)->Arg(4000)->Arg(7350);

void BM_DecodeQuietLine(benchmark::State& state) {
  decode(state, std::vector<int16_t>(static_cast<size_t>(kSampleRate), 0), false);
}
BENCHMARK(BM_DecodeQuietLine)->Arg(4000);

void BM_DecodeQuietLineFilterOn(benchmark::State& state) {
  decode(state, std::vector<int16_t>(static_cast<size_t>(kSampleRate), 0), true);
}
BENCHMARK(BM_DecodeQuietLineFilterOn)->Arg(4000);

// Builds the wave of a 64-byte command and plays it out through the format's handler.
void BM_GenerateAndPlayCommand(benchmark::State& state) {
  drennik::CH3_AE_CommandGenerator generator;
  generator.setCmdOutputFrequency(static_cast<double>(state.range(0)));
  generator.setAudioCallbackCode(static_cast<uint32_t>(state.range(1)));
  platform::Bytes frame(64);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 29);
  std::vector<uint8_t> out(512 * drennik::CH3_AE_CommandGenerator::kBytesPerFrame);
  const int32_t samples = drennik::CH3_AE_CommandGenerator::wavLengthForBytes(generator.cmdOutputFrequency(), 64);
  const int64_t cycles = (samples / 2 + 511) / 512;
  for (auto _ : state) {
    generator.GenerateTone_Command(frame, samples);
    for (int64_t c = 0; c < cycles; ++c) generator.playerCallbackHandler(512, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_x_realtime"] = benchmark::Counter(
      static_cast<double>(samples / 2) / kSampleRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateAndPlayCommand)->Args({4000, 4})->Args({3000, 3})->Args({11025, 3})->Args({3100, 1});

}  // namespace
