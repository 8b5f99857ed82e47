#pragma once
// Decodes the audio reader's answers from recorded sound (48 kHz, unsigned 8-bit, 128 = silence) in three
// stages: samples to a three-level line signal (high, middle, low) against a tracked envelope; line signal to
// one symbol (+1 / -1) per bit time, collected per burst; symbols to the bytes of a frame.
//
// Line code read here: 9600 symbols a second; a burst is the symbols + - - + + - - +, a polarity mark, optional
// idle nibbles (5), the start byte 0x66 and the data bytes, high nibble first; a nibble is a start symbol, four
// bits least significant first (each a pair of opposite symbols) and a stop symbol; silence ends the burst.
// Either polarity of the line is read.
//
// Envelopes and a burst still open carry from chunk to chunk; a burst that grows past the longest frame a reader
// sends is dropped, so a noisy line cannot grow it without end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/rezido/AByteList1.h"
#include "platform/Value.h"

namespace morvask::rezido {

class MORVASK_EXPORT Parser1 {
 public:
  static constexpr int kSamplingRate = 48000;
  static constexpr int kBaud = 9600;
  // The longest frame a reader sends: a legacy package fills at most 2048 bytes; ReVOdank2 replies stay below
  // this too.
  static constexpr std::size_t kLongestFrameBytes = 4096;
  // Preamble, polarity mark, up to 32 idle nibbles, start byte and the bytes, with room for the tail.
  static constexpr std::size_t kMaxBurstSymbols = 8 + 3 + 32 * 10 + 20 + kLongestFrameBytes * 20 + 64;

  // `clientPath` is the prefix log files would be written under (logging stays off).
  explicit Parser1(std::string clientPath = {});

  // Logging stays off whatever is asked.
  void setLog(bool log, bool all);
  // Forgets the envelopes and any open burst.
  void purge();
  // Every frame the chunk completes, oldest first (a reader may send its next frame right after an answer, so
  // one chunk can end two bursts).
  [[nodiscard]] std::vector<platform::Bytes> parseWaveData(std::span<const uint8_t> chunk);

  // Stage 1: one of +1, 0, -1 per sample.
  [[nodiscard]] std::vector<int8_t> pipe_lineToHML(std::span<const uint8_t> samples);
  // Stage 2: the symbol lists of the bursts this line signal finishes.
  [[nodiscard]] std::vector<AByteList1> pipe_hmlToSd(std::span<const int8_t> line);
  // Stage 3: the frames in the bursts, the first good one of each burst, in order.
  [[nodiscard]] static std::vector<platform::Bytes> pipe_sdToBytes(const std::vector<AByteList1>& bursts);
  // Nothing is logged, so nothing is written.
  void saveLoggedData() {}

  // True when `list` holds the pattern's `length` values at `position` (false when fewer remain).
  [[nodiscard]] static bool matchAt(const int8_t* pattern, std::size_t length, const AByteList1& list,
                                    std::size_t position);

  // Counts a run of exactly 1.5 symbol times as two symbols (for the high / the low level).
  void setThresholdResolve(bool high, bool low) {
    sdThresholdResolveHigh_ = high;
    sdThresholdResolveLow_ = low;
  }
  bool isCollectingBurst() const { return sdInited_; }

 private:
  std::size_t pipe_hmlToSd_init(std::span<const int8_t> line, std::size_t from);
  void appendSymbol(int8_t level);

  std::string outFilePrefix_;
  bool log_ = false;
  bool logAll_ = false;
  bool sdThresholdResolveHigh_ = false;
  bool sdThresholdResolveLow_ = false;
  int16_t envP_ = 0;
  int16_t envN_ = 0;
  bool sdInited_ = false;
  AByteList1 sdList_;
  int8_t sdLevel_ = 1;
  int16_t lastLineLevel_ = 0;
  double accum_ = 0.0;
  double accumNext_ = 0.0;
  int32_t noChangeCounter_ = 0;
};

}  // namespace morvask::rezido
