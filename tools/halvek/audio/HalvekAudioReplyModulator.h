#pragma once
// The audio front end of a simulated HALVEK reader: its transmitter, which sends a reply frame over the microphone
// line as the reader does (Manchester code: a run of 0 bits as preamble, one 1 bit to synchronise, the frame's bits
// most significant first, a short tail), and its receiver, which recovers the bytes of a command wave the phone
// plays on the headphone line (Manchester, the 11025 symbol code, or the two-tone FSK code).
//
// Line code: a 1 bit is low then high (it rises in its middle), a 0 bit high then low; equal bits put an extra
// transition on their boundary. The receiver never relies on the absolute polarity.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Value.h"

namespace halvek_sim {

struct ReplyModulatorOptions {
  double dataRate = 2000;       // bits per second
  int preambleBits = 40;        // 0 bits before the synchronising 1
  int tailBits = 7;             // bits after the frame (equal to its last bit), fewer than a byte
  int leadSilenceSamples = 200;
  int trailSilenceSamples = 400;
  int16_t amplitude = 12000;
  bool invert = false;
};

class HalvekAudioReplyModulator {
 public:
  static constexpr double kSampleRate = 44100.0;

  // Mono 16-bit samples at 44.1 kHz carrying `frame`.
  static std::vector<int16_t> modulate(const platform::Bytes& frame, const ReplyModulatorOptions& options = {});
  // Just the bits (preamble, sync, frame bits, tail), for callers that shape their own line.
  static std::vector<int> lineBits(const platform::Bytes& frame, const ReplyModulatorOptions& options = {});
};

enum class CommandLineCode { Manchester, Symbols11025, Fsk };

class HalvekAudioCommandReceiver {
 public:
  // Recovers the bits of a command wave starting at the first sample whose magnitude reaches `threshold`.
  // Manchester: one bit per 44100 / bitRate samples, polarity taken from the preamble (leading 0 bits).
  // FSK: `fskMode` 2, 3 or 4 picks the tone pair (bitRate is not used).
  // `end`, when given, receives the index of the first sample after the wave (where the line fell quiet), so that
  // a caller can look for the next wave of a burst from there; samples.size() when nothing was found.
  static std::vector<int> demodulateBits(std::span<const int16_t> samples, CommandLineCode code, double bitRate,
                                         int threshold = 1000, int fskMode = 2, std::size_t* end = nullptr);
  // Bits to the frame after the preamble: skips the leading 0 bits and the synchronising 1, then groups eight
  // bits a byte (a partial last byte is dropped). std::nullopt when no synchronising bit is found.
  static std::optional<platform::Bytes> frameAfterSync(const std::vector<int>& bits);
  // Bits grouped from the first one, most significant first (for waves without a preamble).
  static platform::Bytes bytesFromBits(const std::vector<int>& bits);

  // One channel of interleaved big-endian stereo frames as the phone's output carries them.
  static std::vector<int16_t> channelOfBigEndianStereo(std::span<const uint8_t> pcm, int channel);
};

}  // namespace halvek_sim
