/*
 * Turns recorded samples into reader frames by passing each chunk through three stages in a fixed
 * order. The first two stages keep state in the object: the envelopes, and the burst being
 * collected with its run lengths. Chunks must therefore arrive in recording order and from one
 * thread at a time. The last stage is stateless and works on finished bursts, so a frame appears
 * only once the silence after it has been heard.
 */
#include "drivers/corvane/sdk/rezido/Parser1.h"

#include <array>
#include <utility>

namespace morvask::rezido {

namespace {

constexpr int kSamplesPerSymbol = Parser1::kSamplingRate / Parser1::kBaud;     // 5
constexpr double kDoubleRun = 1.5 * kSamplesPerSymbol;                         // 7.5
constexpr int32_t kSilenceLimit = kSamplesPerSymbol * 2 * 3;                   // 30
constexpr std::size_t kLeadTrim = 2 * kSamplesPerSymbol;                       // 10
constexpr int kMinSpread = 78;  // envelope spread below which the line counts as silent
// On a silent line one sample in 16 is examined; the samples between stay 0 in the output and
// don't move the envelopes.
constexpr std::size_t kSilentSkip = 16;

constexpr std::array<int8_t, 8> kPreamble = {1, -1, -1, 1, 1, -1, -1, 1};
constexpr std::size_t kMinAfterPreamble = 30;
constexpr std::size_t kNibbleSymbols = 10;
constexpr std::size_t kByteSymbols = 20;
constexpr uint8_t kIdleNibble = 0x5;
constexpr uint8_t kStartByte = 0x66;

// The ten symbols of a nibble for a polarity: start a, bits (1 = a b, 0 = b a) least significant first, stop b.
std::array<int8_t, kNibbleSymbols> nibblePattern(uint8_t v, int8_t a) {
  const auto b = static_cast<int8_t>(-a);
  std::array<int8_t, kNibbleSymbols> p{};
  p[0] = a;
  // For v = 5 and a = +1 the result is + + - - + + - - + -: start, the pairs for bits 1, 0, 1, 0,
  // then stop.
  for (int j = 0; j < 4; ++j) {
    const bool one = (v >> j) & 1;
    p[1 + 2 * j] = one ? a : b;
    p[2 + 2 * j] = one ? b : a;
  }
  p[9] = b;
  return p;
}

// A nibble at `base` for polarity a, or no value when it breaks the code. The caller has checked the bounds.
std::optional<uint8_t> nibbleAt(const AByteList1& list, std::size_t base, int8_t a) {
  if (list.get(base) != a || list.get(base + 9) != -a) return std::nullopt;
  uint8_t v = 0;
  for (int j = 0; j < 4; ++j) {
    const int8_t first = list.get(base + 1 + 2 * static_cast<std::size_t>(j));
    const int8_t second = list.get(base + 2 + 2 * static_cast<std::size_t>(j));
    // A valid bit changes level in its middle, so two equal symbols mean a damaged or misaligned
    // nibble.
    if (first == second) return std::nullopt;
    if (first == a) v = static_cast<uint8_t>(v | (1u << j));
  }
  return v;
}

std::size_t findPreamble(const AByteList1& list, std::size_t from) {
  for (std::size_t p = from; p < list.size(); ++p) {
    if (Parser1::matchAt(kPreamble.data(), kPreamble.size(), list, p)) return p;
  }
  return list.size();
}

// The first frame of one burst, or no value.
std::optional<platform::Bytes> frameInBurst(const AByteList1& list) {
  const std::size_t size = list.size();
  std::size_t p = 0;
  while (p < size) {
    p = findPreamble(list, p) + kPreamble.size();
    // Covers a missing preamble too, since findPreamble then returns the list's size. It also
    // keeps the read of the polarity mark below within the list.
    if (p + kMinAfterPreamble >= size) return std::nullopt;
    int8_t a;
    if (list.get(p) == 1) {
      static constexpr std::array<int8_t, 2> kNormalMark = {-1, 1};
      // p already stands past this preamble, so the search goes on from there and cannot find the
      // same one again.
      if (!Parser1::matchAt(kNormalMark.data(), kNormalMark.size(), list, p + 1)) continue;
      p += 3;
      a = -1;
    } else {
      p += 1;
      a = 1;
    }
    const auto idle = nibblePattern(kIdleNibble, a);
    while (Parser1::matchAt(idle.data(), idle.size(), list, p)) p += kNibbleSymbols;
    // Both nibbles of the start byte are 6, so one pattern serves for both comparisons.
    const auto startNibble = nibblePattern(kStartByte & 0x0F, a);
    if (!Parser1::matchAt(startNibble.data(), startNibble.size(), list, p) ||
        !Parser1::matchAt(startNibble.data(), startNibble.size(), list, p + kNibbleSymbols)) {
      continue;
    }
    p += kByteSymbols;
    platform::Bytes bytes;
    bool broken = false;
    // Takes whole bytes only. A remainder shorter than 20 symbols, such as the symbols silence
    // adds at the end of a burst, is ignored. One bad nibble discards all the bytes gathered so
    // far, and the search resumes at the broken byte.
    while (p + kByteSymbols - 1 < size) {
      const auto high = nibbleAt(list, p, a);
      const auto low = nibbleAt(list, p + kNibbleSymbols, a);
      if (!high || !low) {
        broken = true;
        break;
      }
      bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
      p += kByteSymbols;
    }
    if (!broken && !bytes.empty()) return bytes;
  }
  return std::nullopt;
}

int8_t signOf(int v) { return v > 0 ? 1 : -1; }

}  // namespace

Parser1::Parser1(std::string clientPath) : outFilePrefix_(std::move(clientPath)) { purge(); }

void Parser1::setLog(bool, bool) {
  log_ = false;
  logAll_ = false;
}

void Parser1::purge() {
  envP_ = 0;
  envN_ = 0;
  sdInited_ = false;
  sdList_ = AByteList1();
}

std::vector<platform::Bytes> Parser1::parseWaveData(std::span<const uint8_t> chunk) {
  const auto line = pipe_lineToHML(chunk);
  return pipe_sdToBytes(pipe_hmlToSd(line));
}

std::vector<int8_t> Parser1::pipe_lineToHML(std::span<const uint8_t> samples) {
  std::vector<int8_t> out(samples.size(), 0);
  std::size_t i = 0;
  while (i < samples.size()) {
    const int s = samples[i];
    if (s < 128) {
      // Each envelope moves halfway towards a more extreme sample but only about a twentieth of
      // the way back, so it follows peaks quickly and holds between them.
      envN_ = static_cast<int16_t>(s > envN_ ? 19 * envN_ / 20 + s / 20 : envN_ / 2 + s / 2);
    } else {
      envP_ = static_cast<int16_t>(s < envP_ ? 19 * envP_ / 20 + s / 20 : envP_ / 2 + s / 2);
    }
    const int d = envP_ - envN_;
    if (d >= kMinSpread) {
      // The span is cut into thirds. With envelopes at 40 and 220, d is 180, so samples above 160
      // are high, those below 100 are low and the rest are middle.
      const int high = static_cast<uint8_t>(envN_ + 2 * (d / 3));
      const int low = static_cast<uint8_t>(envN_ + d / 3);
      out[i] = s > high ? 1 : (s < low ? -1 : 0);
      i += 1;
    } else {
      i += kSilentSkip;
    }
  }
  return out;
}

void Parser1::appendSymbol(int8_t level) {
  if (sdList_.size() >= kMaxBurstSymbols) sdList_ = AByteList1();  // longer than any frame: noise
  sdList_.add(level);
}

std::size_t Parser1::pipe_hmlToSd_init(std::span<const int8_t> line, std::size_t from) {
  sdList_ = AByteList1();
  noChangeCounter_ = 0;
  accum_ = 0.0;
  accumNext_ = 0.0;
  std::size_t start = from;
  if (from < line.size()) {
    if (line[from] == 0) {
      while (start < line.size() && line[start] == 0) ++start;
    } else {
      std::size_t end = from;
      while (end < line.size() && line[end] == line[from]) ++end;
      // Keeps at most the last 10 samples of a steady level. A line resting high for 40 samples
      // thus starts at sample 30 and counts as two symbols, instead of reaching the silence limit.
      start = end >= from + kLeadTrim ? end - kLeadTrim : from;
    }
  }
  if (start >= line.size()) {
    sdInited_ = false;
    return start;
  }
  sdLevel_ = signOf(line[start]);
  lastLineLevel_ = line[start];
  sdInited_ = true;
  return start;
}

std::vector<AByteList1> Parser1::pipe_hmlToSd(std::span<const int8_t> line) {
  std::vector<AByteList1> bursts;
  if (line.empty()) return bursts;
  std::size_t i = sdInited_ ? 0 : pipe_hmlToSd_init(line, 0);
  while (sdInited_ && i < line.size()) {
    const int8_t v = line[i];
    if (v == 0) {
      // A middle sample is shared half and half between the symbol ending and the one to come.
      // Four high samples, two middle and then a low one give a high run of 5, one symbol; nine
      // high samples instead of four give 10, two symbols.
      accum_ += 0.5;
      accumNext_ += 0.5;
    } else if (v != lastLineLevel_) {
      if (signOf(v) == sdLevel_) {
        // The line dipped to the middle and came back to the same level, so the half set aside for
        // the next symbol returns to this one.
        accum_ += accumNext_ + 1;
        accumNext_ = 0;
      } else {
        const bool resolve = sdLevel_ > 0 ? sdThresholdResolveHigh_ : sdThresholdResolveLow_;
        if (accum_ > kDoubleRun || (accum_ == kDoubleRun && resolve)) appendSymbol(sdLevel_);
        appendSymbol(sdLevel_);
        accum_ = accumNext_ + 1;
        accumNext_ = 0;
        sdLevel_ = signOf(v);
      }
    } else {
      accum_ += 1;
    }
    // Counts unchanged samples at the middle level as well as at high or low. The code holds a
    // level for at most two symbols, 10 samples, so a run beyond 30 cannot lie inside a frame.
    noChangeCounter_ = v == lastLineLevel_ ? noChangeCounter_ + 1 : 0;
    lastLineLevel_ = v;
    if (noChangeCounter_ > kSilenceLimit) {
      if (accum_ > kDoubleRun) appendSymbol(sdLevel_);
      appendSymbol(sdLevel_);
      bursts.push_back(std::move(sdList_));
      // Starts afresh at the same sample, so i is not advanced. If only middle samples remain,
      // sdInited_ turns false and the loop ends.
      i = pipe_hmlToSd_init(line, i);
      continue;
    }
    ++i;
  }
  return bursts;
}

std::vector<platform::Bytes> Parser1::pipe_sdToBytes(const std::vector<AByteList1>& bursts) {
  std::vector<platform::Bytes> frames;
  for (const auto& burst : bursts) {
    if (auto frame = frameInBurst(burst)) frames.push_back(std::move(*frame));
  }
  return frames;
}

bool Parser1::matchAt(const int8_t* pattern, std::size_t length, const AByteList1& list, std::size_t position) {
  // The first test must come first: the unsigned subtraction would wrap for a position past the
  // end.
  if (position > list.size() || list.size() - position < length) return false;
  for (std::size_t k = 0; k < length; ++k) {
    if (list.get(position + k) != pattern[k]) return false;
  }
  return true;
}

}  // namespace morvask::rezido
