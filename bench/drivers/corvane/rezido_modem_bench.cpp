// The audio reader's modem against real time: decoding recorded chunks (48 kHz) and building command waves
// (47232 samples a second as played). "x_real_time" is seconds of sound handled per second of CPU.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "drivers/corvane/sdk/rezido/Parser1.h"
#include "drivers/corvane/sdk/rezido/RezIdoWave.h"
#include "platform/Hex.h"
#include "tools/corvane/audio/RezIdoReaderModem.h"

namespace {

constexpr std::size_t kChunk = 9600;

// Ten seconds of recording: a reply burst every second (or back to back), light noise throughout.
std::vector<uint8_t> recording(bool backToBack) {
  std::vector<int16_t> line;
  const auto frame = platform::fromHex("0210000601020304050607080910111213141516170F4003").value();
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-600, 600);
  while (line.size() < 10 * 48000) {
    auto burst = corvane_sim::RezIdoBurstModulator::modulate(frame);
    line.insert(line.end(), burst.begin(), burst.end());
    if (!backToBack) line.resize(line.size() + 48000 - burst.size(), 0);
  }
  std::vector<uint8_t> out(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) out[i] = static_cast<uint8_t>(((line[i] + noise(rng)) >> 8) + 128);
  return out;
}

void BM_DecodeRecordedChunks(benchmark::State& state) {
  const auto samples = recording(state.range(0) != 0);
  std::size_t frames = 0;
  for (auto _ : state) {
    morvask::rezido::Parser1 parser;
    for (std::size_t at = 0; at + kChunk <= samples.size(); at += kChunk) {
      frames += parser.parseWaveData(std::span(samples).subspan(at, kChunk)).size();
    }
  }
  benchmark::DoNotOptimize(frames);
  state.counters["frames_per_pass"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  const double seconds = static_cast<double>(samples.size()) / 48000.0;
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeRecordedChunks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildCommandWave(benchmark::State& state) {
  // A 40-byte command as the command layer plays it: the legacy package in hex.
  const std::string hex = platform::toHex(std::vector<uint8_t>(46, 0x5A));
  std::size_t samples = 0;
  for (auto _ : state) {
    const auto wav = morvask::rezido::RezIdoWave::cmdToWavData(hex);
    samples = (wav.size() - 44) / 2;
    benchmark::DoNotOptimize(wav.data());
  }
  const double seconds = static_cast<double>(samples) / 47232.0;
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildCommandWave);

void BM_BuildToneWave(benchmark::State& state) {
  const std::vector<uint8_t> command = {0x02, 0x53, 0x41, 0x01, 0x35, 0x03, 0x27};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto wav = morvask::rezido::RezIdoWave::encodeUmCommand(command, 18);
    bytes = wav.size() - 44;
    benchmark::DoNotOptimize(wav.data());
  }
  const double seconds = static_cast<double>(bytes) / (24000.0 * 2);
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildToneWave);

}  // namespace
