#pragma once
// The line codes of an audio-jack Corvane reader, from the reader's side of the jack.
//
// Transmitter (reader to phone, 48 kHz, 5 samples a symbol at 9600 baud): a burst is a preamble of
// (+ - - +) four times, the polarity mark + - +, idle nibbles (5), the start byte 0x66 and the frame's bytes, high
// nibble first; a nibble is a start symbol -, four bits least significant first (1 as - +, 0 as + -) and a stop
// symbol +. The preamble repeats so the phone finds it in either polarity of the line.
//
// Receiver (phone to reader): the phone's baseband command wave, ten symbols a hex character (start 1, bits least
// significant first as 10 / 01, stop 0), 5 samples a symbol, a 0 sample on each change of level. A command is
// the hex text that follows a long low gap; the six sync characters before the gap and waves of nothing but zero
// characters (the wake-up burst) are not commands.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace corvane_sim {

struct BurstOptions {
  int idleNibbles = 2;
  int16_t amplitude = 16000;
  bool invert = false;
  int leadSilenceSamples = 480;
  int trailSilenceSamples = 960;
};

class RezIdoBurstModulator {
 public:
  static constexpr int kSamplesPerSymbol = 5;

  // The symbols (+1 / -1) of a burst carrying `frame`.
  static std::vector<int8_t> symbols(const platform::Bytes& frame, const BurstOptions& options = {});
  // Mono 16-bit samples at 48 kHz: silence, the burst, silence.
  static std::vector<int16_t> modulate(const platform::Bytes& frame, const BurstOptions& options = {});
};

// Recovers command texts from the phone's output as it arrives, sample by sample.
class RezIdoCommandDemodulator {
 public:
  using CommandHandler = std::function<void(const std::string& hex)>;

  explicit RezIdoCommandDemodulator(CommandHandler onCommand, int threshold = 4000)
      : onCommand_(std::move(onCommand)), threshold_(threshold) {}

  void feed(std::span<const int16_t> samples);
  // Every command text in a whole recording (for tests and benchmarks).
  static std::vector<std::string> decodeAll(std::span<const int16_t> samples, int threshold = 4000);

 private:
  enum class Level { None, High, Low };
  void finishRun(Level level, int samples);
  void feedSymbol(char s);
  void closeSegment();
  void resetSegment();

  CommandHandler onCommand_;
  int threshold_;
  Level level_ = Level::None;
  int runSamples_ = 0;
  int pendingZeros_ = 0;
  bool runClosedSegment_ = false;
  int lastLowSymbols_ = 0;
  bool inSegment_ = false;
  bool segmentBroken_ = false;
  int gapBefore_ = 0;
  std::string nibble_;
  std::string hex_;
};

}  // namespace corvane_sim
