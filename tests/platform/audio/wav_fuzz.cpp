// Fuzz target: WAV files held in memory, as the player receives them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/audio/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Bytes bytes(data, data + size);
  std::string error;
  auto wav = platform::audio::WavFile::parse(bytes, &error);
  if (wav) {
    // Whatever was accepted is self-consistent: whole stereo frames, a sane format.
    if (wav->stereo.size() % 2 != 0 || wav->sampleRate == 0 || (wav->channels != 1 && wav->channels != 2)) __builtin_trap();
    if (wav->frames() * wav->channels * (wav->bitsPerSample / 8u) > size) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
