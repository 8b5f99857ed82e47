// Arbitrary line samples into the Manchester receiver and arbitrary frames into the wave generator: nothing may
// crash, read or write out of bounds, or hang. Byte 0 picks the path and its settings, byte 1 a parameter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"

namespace {

constexpr std::array<double, 8> kRates = {2000, 4000, 7350, 3000, 11025, 1, 44100, -1};
constexpr std::array<double, 8> kFrequencies = {4000, 11025, 3000, 3100, 0, -5, 1e9, 0.001};

void receive(uint8_t selector, uint8_t parameter, const uint8_t* data, size_t size) {
  drennik::CH3_AE_DecoderController decoder;
  decoder.SetDataRate(kRates[selector & 7]);
  if ((selector & 8) != 0) decoder.setDecodeMethod_EndDetectBySlience();
  if ((selector & 16) != 0) decoder.setBatchMode(parameter >> 4);
  // Each sample is held for a few samples so that the line has edges at bit-like distances.
  const size_t hold = 1 + (parameter & 15);
  std::vector<int16_t> line;
  for (size_t i = 0; i + 1 < size && line.size() < 200000; i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    line.insert(line.end(), hold, sample);
  }
  line.insert(line.end(), 2000, 0);
  for (size_t i = 0; i < line.size(); i += 512) {
    decoder.decodeSignal(std::span<const int16_t>(line).subspan(i, std::min<size_t>(512, line.size() - i)));
    for (auto p = decoder.getSignalResult(); !p.empty(); p = decoder.getSignalResult()) {
      if (p.size() > drennik::CH3_AE_DecoderController::kSlotSize) __builtin_trap();
    }
  }
}

void generate(uint8_t selector, uint8_t parameter, const uint8_t* data, size_t size) {
  drennik::CH3_AE_CommandGenerator generator;
  generator.setCmdOutputFrequency(kFrequencies[selector & 7]);
  const platform::Bytes frame(data, data + std::min<size_t>(size, 256));
  generator.GenerateTone_Command(frame, (selector & 8) != 0 ? 0 : 1, parameter % 6);
  if ((selector & 16) != 0) generator.GenerateTone_FreqAndCommand(1000, parameter / 1000.0, frame, 1, 0);
  if ((selector & 32) != 0 && size >= 2) {
    // Tones of any frequency and length, including ones that are not finite.
    const double odd[] = {kFrequencies[data[0] & 7], std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), -1e300};
    generator.GenerateTone_Frequency(odd[data[1] & 3], parameter / 5000.0, odd[(data[1] >> 2) & 3], data[0] / 100.0);
  }
  std::vector<uint8_t> out(300 * drennik::CH3_AE_CommandGenerator::kBytesPerFrame);
  for (uint32_t code = 0; code <= 7; ++code) {
    generator.setAudioCallbackCode(code);
    generator.playerCallbackHandler(300, out);
    generator.playerCallbackHandler(1000, std::span<uint8_t>(out).first(17));  // a short buffer
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if ((data[0] & 0x80) != 0) {
    generate(data[0], data[1], data + 2, size - 2);
  } else {
    receive(data[0], data[1], data + 2, size - 2);
  }
  return 0;
}
