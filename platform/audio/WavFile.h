#pragma once
// Reading WAV files held in memory: RIFF/WAVE with a PCM "fmt " chunk (format 1, one or two channels, 8-bit
// unsigned or 16-bit signed little-endian samples) and a "data" chunk. Every length is checked against the
// bytes at hand; other chunks are skipped.
#include "platform/PlatformExport.h"
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform::audio {

struct PLATFORM_EXPORT WavFile {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  // The samples as signed 16-bit stereo frames (mono duplicated, 8-bit scaled by 256).
  std::vector<int16_t> stereo;

  std::size_t frames() const { return stereo.size() / 2; }
  double duration() const { return sampleRate == 0 ? 0.0 : static_cast<double>(frames()) / sampleRate; }

  // nullopt with *error set when the bytes are not a WAV file this reader handles. A data chunk that claims more
  // bytes than follow is cut to the bytes present (players accept such files).
  [[nodiscard]] static std::optional<WavFile> parse(const Bytes& bytes, std::string* error = nullptr);
};

}  // namespace platform::audio
