// The wave decoder on arbitrary recorded samples: the first byte picks the chunk size, so bursts and state cross
// chunk borders in every way.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/corvane/sdk/rezido/Parser1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + static_cast<std::size_t>(data[0]) * 40;
  std::span<const uint8_t> samples(data + 1, size - 1);
  morvask::rezido::Parser1 parser;
  parser.setThresholdResolve(data[0] & 1, data[0] & 2);
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    for (const auto& frame : parser.parseWaveData(samples.subspan(at, std::min(chunk, samples.size() - at)))) {
      if (frame.empty()) __builtin_trap();  // a frame always holds at least one byte
    }
  }
  return 0;
}
