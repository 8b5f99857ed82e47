/*
 * Decodes a RIFF/WAVE image held in memory into interleaved 16-bit stereo samples. The parser
 * walks the chunks in file order through a cursor that refuses to move past the end. The format
 * chunk must come before the sample data, since it decides how the data splits into frames. The
 * first data chunk ends the parse, so nothing after it is read.
 */
#include "platform/audio/WavFile.h"

#include <cstring>

namespace platform::audio {
namespace {

// A bounds-checked little-endian reader over the file.
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  std::size_t remaining() const { return b_.size() - at_; }
  std::size_t position() const { return at_; }
  bool skip(std::size_t n) {
    if (n > remaining()) return false;
    at_ += n;
    return true;
  }
  bool tag(const char* expect) {
    if (remaining() < 4 || std::memcmp(b_.data() + at_, expect, 4) != 0) return false;
    at_ += 4;
    return true;
  }
  std::optional<std::string> fourcc() {
    if (remaining() < 4) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(b_.data() + at_), 4);
    at_ += 4;
    return s;
  }
  std::optional<uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const uint8_t* p = b_.data() + at_;
    at_ += 4;
    // The top byte is made unsigned before its shift: as an int, a value of 128 or more would
    // reach the sign bit.
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
  std::optional<uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const uint8_t* p = b_.data() + at_;
    at_ += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  const uint8_t* here() const { return b_.data() + at_; }

 private:
  const Bytes& b_;
  // Stays at or below b_.size() because each advance is checked first; otherwise remaining() would
  // wrap to a huge count.
  std::size_t at_ = 0;
};

std::optional<WavFile> fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<WavFile> WavFile::parse(const Bytes& bytes, std::string* error) {
  Reader r(bytes);
  // The RIFF size is only stepped over; the bytes actually present bound the walk.
  if (!r.tag("RIFF") || !r.u32() || !r.tag("WAVE")) return fail(error, "not a RIFF/WAVE file");
  WavFile wav;
  bool haveFormat = false;
  while (r.remaining() >= 8) {
    auto id = r.fourcc();
    auto size = r.u32();
    if (!id || !size) break;
    if (*id == "fmt ") {
      if (*size < 16 || *size > r.remaining()) return fail(error, "truncated fmt chunk");
      std::size_t start = r.position();
      auto format = r.u16();
      auto channels = r.u16();
      auto rate = r.u32();
      r.u32();  // byte rate: derived, not trusted
      r.u16();  // block align
      auto bits = r.u16();
      // The size check above guarantees the 16 bytes read here, so these optionals hold values.
      if (*format != 1) return fail(error, "not linear PCM");
      if (*channels != 1 && *channels != 2) return fail(error, "unsupported channel count");
      if (*bits != 8 && *bits != 16) return fail(error, "unsupported sample size");
      if (*rate == 0) return fail(error, "sample rate 0");
      wav.channels = *channels;
      wav.sampleRate = *rate;
      wav.bitsPerSample = *bits;
      haveFormat = true;
      r.skip(*size - (r.position() - start));
    } else if (*id == "data") {
      if (!haveFormat) return fail(error, "data before fmt");
      // A declared size past the end is cut to the bytes present, and a partial last frame is
      // dropped: 7 bytes of 16-bit stereo give 7 / 4 = 1 frame.
      std::size_t n = std::min<std::size_t>(*size, r.remaining());
      const std::size_t bytesPerFrame = wav.channels * (wav.bitsPerSample / 8u);
      const std::size_t frames = n / bytesPerFrame;
      const uint8_t* p = r.here();
      wav.stereo.resize(frames * 2);
      for (std::size_t i = 0; i < frames; ++i) {
        int16_t ch[2] = {0, 0};
        for (uint16_t c = 0; c < wav.channels; ++c) {
          const uint8_t* s = p + i * bytesPerFrame + c * (wav.bitsPerSample / 8u);
          // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
          // 32512.
          ch[c] = wav.bitsPerSample == 8 ? static_cast<int16_t>((s[0] - 128) * 256)
                                         : static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        }
        wav.stereo[2 * i] = ch[0];
        wav.stereo[2 * i + 1] = wav.channels == 2 ? ch[1] : ch[0];
      }
      return wav;
    } else {
      // RIFF chunks are padded to an even length.
      if (!r.skip(std::min<std::size_t>(*size + (*size & 1u), r.remaining()))) break;
    }
  }
  return fail(error, haveFormat ? "no data chunk" : "no fmt chunk");
}

}  // namespace platform::audio
