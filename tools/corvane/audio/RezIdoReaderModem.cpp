/*
 * Turns frames into sampled bursts, and a sampled command wave back into hex text. For sending,
 * symbols() lays out the levels and modulate() stretches them into samples. For receiving, feed()
 * measures runs of equal level, finishRun() rounds them to symbols, feedSymbol() groups the
 * symbols into digits and closeSegment() decides whether the digits form a command. Run and
 * segment state lives in the demodulator between calls, so a wave may be split at any sample.
 */
#include "tools/corvane/audio/RezIdoReaderModem.h"

#include <algorithm>
#include <cmath>

namespace corvane_sim {

namespace {

constexpr int kPreambleRepeats = 4;
constexpr int8_t kPreambleUnit[] = {1, -1, -1, 1};
constexpr int8_t kPolarityMark[] = {1, -1, 1};
constexpr uint8_t kIdleNibble = 0x5;
constexpr uint8_t kStartByte = 0x66;
// A low run this long (in symbols) closes a command; inside one, low runs last at most two symbols.
constexpr int kEndRunSymbols = 3;
// The gap between the sync characters and the command is 1000 samples (200 symbols); the lead is 40.
constexpr int kCommandGapSymbols = 150;
constexpr std::size_t kNibbleSymbols = 10;
constexpr int kSamplesPerSymbol = RezIdoBurstModulator::kSamplesPerSymbol;

void appendNibble(std::vector<int8_t>& out, uint8_t v) {
  out.push_back(-1);  // start
  // Every bit changes level in its middle, so no level lasts longer than two symbols. The nibble 5
  // becomes - (-+) (+-) (-+) (+-) +.
  for (int bit = 0; bit < 4; ++bit) {
    const bool one = (v >> bit) & 1;
    out.push_back(one ? -1 : 1);
    out.push_back(one ? 1 : -1);
  }
  out.push_back(1);  // stop
}

void appendByte(std::vector<int8_t>& out, uint8_t b) {
  appendNibble(out, static_cast<uint8_t>(b >> 4));
  appendNibble(out, static_cast<uint8_t>(b & 0x0F));
}

char hexDigit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

}  // namespace

std::vector<int8_t> RezIdoBurstModulator::symbols(const platform::Bytes& frame, const BurstOptions& options) {
  std::vector<int8_t> out;
  for (int i = 0; i < kPreambleRepeats; ++i) out.insert(out.end(), std::begin(kPreambleUnit), std::end(kPreambleUnit));
  out.insert(out.end(), std::begin(kPolarityMark), std::end(kPolarityMark));
  for (int i = 0; i < options.idleNibbles; ++i) appendNibble(out, kIdleNibble);
  appendByte(out, kStartByte);
  for (uint8_t b : frame) appendByte(out, b);
  return out;
}

std::vector<int16_t> RezIdoBurstModulator::modulate(const platform::Bytes& frame, const BurstOptions& options) {
  const auto syms = symbols(frame, options);
  std::vector<int16_t> out(static_cast<std::size_t>(std::max(0, options.leadSilenceSamples)), 0);
  out.reserve(out.size() + syms.size() * kSamplesPerSymbol + static_cast<std::size_t>(options.trailSilenceSamples));
  const int16_t a = options.invert ? static_cast<int16_t>(-options.amplitude) : options.amplitude;
  for (int8_t s : syms) out.insert(out.end(), kSamplesPerSymbol, static_cast<int16_t>(s * a));
  out.insert(out.end(), static_cast<std::size_t>(std::max(0, options.trailSilenceSamples)), 0);
  return out;
}

void RezIdoCommandDemodulator::feed(std::span<const int16_t> samples) {
  for (int16_t s : samples) {
    const Level cls = s > threshold_ ? Level::High : (s < -threshold_ ? Level::Low : Level::None);
    if (cls == Level::None) {
      ++pendingZeros_;  // a transition sample: it belongs to the run that follows
      continue;
    }
    if (cls == level_) {
      // The zeros skipped before this sample count too: one 0 and four high samples make 5, a
      // whole symbol.
      runSamples_ += pendingZeros_ + 1;
    } else {
      if (level_ != Level::None) finishRun(level_, runSamples_);
      level_ = cls;
      runSamples_ = pendingZeros_ + 1;
      runClosedSegment_ = false;
    }
    pendingZeros_ = 0;
    // The tail of a command never ends while the wave plays: close it as soon as the low run is long enough.
    if (level_ == Level::Low && inSegment_ && !runClosedSegment_ && runSamples_ >= kEndRunSymbols * kSamplesPerSymbol) {
      closeSegment();
      runClosedSegment_ = true;
    }
  }
}

void RezIdoCommandDemodulator::finishRun(Level level, int samples) {
  // Rounding absorbs small timing errors: 12 samples give 2 symbols, 13 give 3, and a run of 2
  // samples still counts as 1.
  const int count = std::max(1, static_cast<int>(std::lround(static_cast<double>(samples) / kSamplesPerSymbol)));
  if (level == Level::Low) {
    // Stored before the early return, because the next segment needs the length of this gap even
    // when the run has already closed the last one.
    lastLowSymbols_ = count;
    if (runClosedSegment_ || !inSegment_) return;
    if (count >= kEndRunSymbols) {
      closeSegment();
    } else {
      for (int i = 0; i < count; ++i) feedSymbol('0');
    }
    return;
  }
  if (!inSegment_) {
    // The reset comes first, since it also clears inSegment_ and gapBefore_.
    resetSegment();
    inSegment_ = true;
    gapBefore_ = lastLowSymbols_;
  }
  for (int i = 0; i < count; ++i) feedSymbol('1');
}

void RezIdoCommandDemodulator::feedSymbol(char s) {
  if (!inSegment_) return;
  nibble_.push_back(s);
  if (nibble_.size() < kNibbleSymbols) return;
  int v = 0;
  // The ten symbols 1 10 01 10 01 0 give the digit 5. A wrong start, stop or bit pair spoils the
  // whole segment, so a command is never delivered with a digit left out.
  bool ok = nibble_[0] == '1' && nibble_[9] == '0';
  for (int bit = 0; bit < 4 && ok; ++bit) {
    const char first = nibble_[static_cast<std::size_t>(1 + 2 * bit)];
    const char second = nibble_[static_cast<std::size_t>(2 + 2 * bit)];
    if (first == second) ok = false;
    if (first == '1') v |= 1 << bit;
  }
  nibble_.clear();
  if (!ok) {
    segmentBroken_ = true;
    return;
  }
  hex_.push_back(hexDigit(v));
}

void RezIdoCommandDemodulator::closeSegment() {
  // The closing low run holds the last nibble's trailing zeros (its stop symbol, and a 0 bit's second half).
  const std::size_t missing = kNibbleSymbols - nibble_.size();
  if (!nibble_.empty() && missing <= 2) {
    for (std::size_t i = 0; i < missing; ++i) feedSymbol('0');
  }
  const bool isCommand = !segmentBroken_ && nibble_.empty() && !hex_.empty() && gapBefore_ >= kCommandGapSymbols &&
                         hex_.find_first_not_of('0') != std::string::npos;
  // Copied because resetSegment() clears hex_; the handler then runs with the segment state
  // already reset.
  const std::string hex = hex_;
  resetSegment();
  if (isCommand && onCommand_) onCommand_(hex);
}

void RezIdoCommandDemodulator::resetSegment() {
  inSegment_ = false;
  segmentBroken_ = false;
  nibble_.clear();
  hex_.clear();
  gapBefore_ = 0;
}

std::vector<std::string> RezIdoCommandDemodulator::decodeAll(std::span<const int16_t> samples, int threshold) {
  std::vector<std::string> commands;
  RezIdoCommandDemodulator d([&](const std::string& hex) { commands.push_back(hex); }, threshold);
  // Nothing is flushed at the end: a last command without its closing low run is not reported.
  d.feed(samples);
  return commands;
}

}  // namespace corvane_sim
