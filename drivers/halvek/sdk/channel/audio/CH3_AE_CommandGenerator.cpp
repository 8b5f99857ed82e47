/*
 * Turns command bytes into 16-bit stereo sample arrays and plays them, or computed tones, into
 * big-endian output buffers. GenerateTone_Command writes a whole wave through the bit and symbol
 * writers, puts it in the slot not being played, then swaps the slots with one store to playWord_.
 * render reads that word once a buffer, restarts its played count when the generation has changed,
 * and shapes the samples by format. Atomic flags choose between silence, tones and the stored
 * wave, with isPlayZero_ tested first. Replaced waves wait in retired_ until a later worker call
 * finds that the render cycles which could hold them have ended.
 */
#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "platform/Console.h"

namespace drennik {
namespace {

// Symbols of the 11025 family, one value a frame (both samples of the frame hold it).
constexpr std::array<std::array<int16_t, 4>, 4> kRounded11025 = {{
    {0, -32768, 0, 32767},         // node01_11025: symbol 0
    {0, 32767, 0, -32768},         // node10_11025: symbol 1
    {0, -23170, -32768, -23170},   // node00_11025: symbol 2
    {0, 23170, 32767, 23170},      // node11_11025: symbol 3
}};
// Same symbol numbering as the rounded table, so WriteSymbol_11025 can swap one for the other.
// Symbols 0 and 3 end high, 1 and 2 end low, and WriteBit_11025 relies on this to keep the phase
// running.
constexpr std::array<std::array<int16_t, 4>, 4> kSquare11025 = {{
    {-32768, -32768, 32767, 32767},
    {32767, 32767, -32768, -32768},
    {-32768, -32768, -32768, -32768},
    {32767, 32767, 32767, 32767},
}};

// Each FSK table is one full cycle, low half first, and its length sets the frequency: 44100 / 4 =
// 11025, 44100 / 6 = 7350, 44100 / 8 = 5512.5. Changing a table's length also changes the samples
// a byte needs in GenerateTone_Command.
constexpr std::array<int16_t, 4> kFsk11025 = {0, -32768, 0, 32767};
constexpr std::array<int16_t, 6> kFsk7350 = {0, -28416, -28416, 0, 28160, 28160};
constexpr std::array<int16_t, 8> kFsk5512 = {0, -23296, -32768, -23296, 0, 23040, 32767, 23048};

// One cycle of 24 frames, 44100 / 24 = 1837.5 Hz, with a zero at the start of each half: entries 0
// and 12.
constexpr std::array<int16_t, 24> makeFsk1837() {
  std::array<int16_t, 24> t{};
  for (size_t i = 1; i < 12; ++i) t[i] = -32768;
  t[12] = 0;
  for (size_t i = 13; i < 24; ++i) t[i] = 32767;
  return t;
}
// One cycle of 36 frames, 44100 / 36 = 1225 Hz. Only entry 0 is zero here; the high half starts at
// full level at entry 18.
constexpr std::array<int16_t, 36> makeFsk1225() {
  std::array<int16_t, 36> t{};
  for (size_t i = 1; i < 18; ++i) t[i] = -32768;
  for (size_t i = 18; i < 36; ++i) t[i] = 32767;
  return t;
}
constexpr auto kFsk1837 = makeFsk1837();
constexpr auto kFsk1225 = makeFsk1225();

// Mode 0/1 waves larger than this (about 12 minutes of audio) are refused rather than allocated.
constexpr int64_t kMaxWavLength = int64_t{1} << 26;
// The played count wraps before 2(p + i) + 1 can overflow a signed 32-bit index.
constexpr int64_t kPlayedIndexWrap = 1000000001;
constexpr int16_t kSquareHigh = 32760;
constexpr int16_t kSquareLow = -32760;

// Zero maps to the low level, so silence has to be written as a literal 0 and not passed through
// here.
inline int16_t square(int32_t v) { return v >= 1 ? kSquareHigh : kSquareLow; }

// The peak of 32760 keeps the result inside int16_t, which lets callers narrow it without a clamp.
// The cast drops the fraction, so sine values between -1 and 1 become 0.
inline int32_t toneValue(double frequency, int64_t frame) {
  const double v = std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) /
                            CH3_AE_CommandGenerator::kSampleRate) *
                   32760.0;
  return std::isfinite(v) ? static_cast<int32_t>(v) : 0;  // a tone of no finite frequency is silence
}

// Does no bounds check: the caller must keep frame below output.size() / kBytesPerFrame, as render
// does. Going through uint16_t keeps the two's complement bits, so -32760 (0x8008) is written as
// the bytes 80 08.
inline void putFrame(std::span<uint8_t> out, size_t frame, int16_t left, int16_t right) {
  uint8_t* p = out.data() + frame * CH3_AE_CommandGenerator::kBytesPerFrame;
  const auto l = static_cast<uint16_t>(left);
  const auto r = static_cast<uint16_t>(right);
  p[0] = static_cast<uint8_t>(l >> 8);
  p[1] = static_cast<uint8_t>(l & 0xFF);
  p[2] = static_cast<uint8_t>(r >> 8);
  p[3] = static_cast<uint8_t>(r & 0xFF);
}

// Here current is a sample index, two per frame. A frame that does not fit is skipped, but the
// returned position still moves by the whole table, so later symbols keep their place.
template <size_t N>
int32_t writeFrames(std::span<int16_t> wav, int32_t current, const std::array<int16_t, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    const int64_t at = int64_t{current} + 2 * static_cast<int64_t>(i);
    if (at >= 0 && at + 1 < static_cast<int64_t>(wav.size())) {
      wav[static_cast<size_t>(at)] = table[i];
      wav[static_cast<size_t>(at) + 1] = table[i];
    }
  }
  return current + static_cast<int32_t>(2 * N);
}

}  // namespace

CH3_AE_CommandGenerator::CH3_AE_CommandGenerator() = default;

CH3_AE_CommandGenerator::~CH3_AE_CommandGenerator() {
  // The owner has stopped the render side before destroying the generator.
  Clear();
  // Clear takes workerMutex_ itself, so the lock is taken after it returns. Passing true frees
  // waves without looking at the cycle counts, which is why the render side must have stopped.
  std::lock_guard lock(workerMutex_);
  reclaimRetired(true);
}

int32_t CH3_AE_CommandGenerator::wavLengthForBytes(double frequency, size_t byteCount) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(frequency > 0) || !std::isfinite(frequency)) return 0;
  // At 3000 bit/s one byte takes 44100 / 3000 * 8 = 117.6, cut to 117 frames, so the result is 234
  // samples. A rate so high that no whole frame is left gives 0, which the caller treats as not
  // playable.
  const double frames = std::trunc(kSampleRate / frequency * 8.0 * static_cast<double>(byteCount));
  if (!(frames * 2.0 <= static_cast<double>(kMaxWavLength))) return 0;
  return static_cast<int32_t>(2.0 * frames);
}

void CH3_AE_CommandGenerator::GenerateTone_Command(const platform::Bytes* frame, int32_t wavLength, int32_t Mode) {
  std::lock_guard lock(workerMutex_);
  reclaimRetired(false);
  // Leaves tone mode on the refusing paths too. The prefix flag is not touched, so a prefix set by
  // GenerateTone_FreqAndCommand survives this call.
  isPlayFrequencyAndNonCmd_.store(false);
  if (frame == nullptr || wavLength == 0 || frame->empty()) {
    isPlayZero_.store(true);
    return;
  }
  // The FSK sizes assume that all eight bits are ones, the longer symbol: in mode 2 that is 8 * 6
  // frames * 2 = 96 samples. Zeros take less room, so a byte such as 0xF0 fills 80 and the
  // remaining 16 samples are silence at the end of the wave.
  int64_t length = 0;
  if (Mode >= 4) {
    length = 576 * static_cast<int64_t>(frame->size());
  } else if (Mode == 3) {
    length = 128 * static_cast<int64_t>(frame->size());
  } else if (Mode == 2) {
    length = 96 * static_cast<int64_t>(frame->size());
  } else {
    // Sized from our own bit rate, so that the writer can never run past the wave whatever the caller computed.
    const double f = cmdOutputFrequency_.load();
    if (!(f > 0) || !std::isfinite(f)) {
      platform::Console::logf("AELog_Audio: output frequency %g, command not played", f);
      isPlayZero_.store(true);
      return;
    }
    length = wavLengthForBytes(f, frame->size());
    if (length == 0) {
      platform::Console::logf("AELog_Audio: command of %zu bytes cannot be played at %g bit/s", frame->size(), f);
      isPlayZero_.store(true);
      return;
    }
  }
  // Also keeps length within int32_t for the Wave below; the FSK sizes have not been checked
  // against a limit before this point.
  if (length > kMaxWavLength) {
    platform::Console::logf("AELog_Audio: command of %zu bytes too long to play", frame->size());
    isPlayZero_.store(true);
    return;
  }

  // Zero filled, so whatever the writers do not reach plays as silence. The ten extra samples are
  // working room and are not copied into the wave.
  std::vector<int16_t> work(static_cast<size_t>(length) + 10, 0);
  // The 11025 code depends on the preceding bit and symbol. Resetting them makes the same command
  // give the same wave, whatever was built before.
  prevState_ = {0, 0};
  int32_t position = 0;
  // The position is handed from byte to byte without being interpreted: WriteBit counts it in
  // frames, the 11025 and FSK writers in samples. One wave must therefore stay with one kind of
  // writer.
  for (uint8_t byte : *frame) position = WriteByte(work, position, byte, Mode);

  auto wave = new Wave{std::make_unique<int16_t[]>(static_cast<size_t>(length)), static_cast<int32_t>(length)};
  std::copy_n(work.begin(), length, wave->samples.get());
  // Fill the buffer not in use completely, then switch to it and restart the played count in one store.
  const uint64_t word = playWord_.load();
  // Bit 0 set means that slot 1 is playing, so slot 2 is filled. From the initial word 1 the new
  // word is (1 << 1) | 0 = 2: generation 1, slot 2 in use.
  const bool useFirst = (word & 1U) != 0;
  std::atomic<Wave*>& target = useFirst ? wavResult2_ : wavResult1_;
  retire(target.exchange(wave));
  const uint64_t generation = (word >> 1) + 1;
  // The word was loaded above and is stored here as a separate step, so a change made by another
  // thread in between would be lost. Code that changes playWord_ has to stay on the worker thread.
  playWord_.store((generation << 1) | (useFirst ? 0U : 1U));
  // Silence ends only after the wave is published, so the first audible buffer already finds it.
  isPlayZero_.store(false);
}

// Of the formats, C04 is the one that plays the prefix tone before the stored command; the others
// go straight to the wave. If GenerateTone_Command refuses the command it sets isPlayZero_, and
// the prefix is not heard either.
void CH3_AE_CommandGenerator::GenerateTone_FreqAndCommand(double freqRate, double freqPlayTimeInSecond,
                                                          const platform::Bytes& wholeCmdData, int32_t wavLength,
                                                          int32_t Mode) {
  isPlayZero_.store(false);
  isPlayPrefixFreq_.store(true);
  isPlayFrequencyAndNonCmd_.store(false);
  freqRate_Prefix_.store(freqRate);
  freqPlayTimeInSecond_Prefix_.store(freqPlayTimeInSecond);
  freqRate2_.store(0);
  freqPlayTimeInSecond2_.store(0);
  // The generation rises here and again when the wave is published, so a prefix still running at
  // that moment starts over together with the wave.
  setIsNeedToResetPacket(true);
  GenerateTone_Command(&wholeCmdData, wavLength, Mode);
}

// Heard in C04, C05 and C06; C01 and C03 do not look at the tone flag. After the play time render
// writes zeros, while isPlayZero_ stays false.
void CH3_AE_CommandGenerator::GenerateTone_Frequency(double frequency, double playTimeInSecond) {
  isPlayZero_.store(false);
  isPlayPrefixFreq_.store(false);
  freqRate_Prefix_.store(0);
  freqPlayTimeInSecond_Prefix_.store(0);
  freqRate2_.store(frequency);
  freqPlayTimeInSecond2_.store(playTimeInSecond);
  isPlayFrequencyAndNonCmd_.store(true);
  setIsNeedToResetPacket(true);
}

// Plays the first tone as the prefix and then the second. The flag that selects tone mode is set
// after the frequencies and times, so a render cycle that sees it newly set finds the new values.
void CH3_AE_CommandGenerator::GenerateTone_Frequency(double frequency1, double playTimeInSecond1, double frequency2,
                                                     double playTimeInSecond2) {
  isPlayZero_.store(false);
  freqRate_Prefix_.store(frequency1);
  freqPlayTimeInSecond_Prefix_.store(playTimeInSecond1);
  freqRate2_.store(frequency2);
  freqPlayTimeInSecond2_.store(playTimeInSecond2);
  isPlayPrefixFreq_.store(true);
  isPlayFrequencyAndNonCmd_.store(true);
  setIsNeedToResetPacket(true);
}

void CH3_AE_CommandGenerator::GenerateTone_PlayZero() {
  // Silence comes first, so that buffers started from here on do not depend on the waves that
  // Clear removes below.
  isPlayZero_.store(true);
  isPlayFrequencyAndNonCmd_.store(false);
  isPlayNonStopPowerFreq_.store(false);
  isPlayPrefixFreq_.store(false);
  freqRate_Prefix_.store(0);
  freqRate2_.store(0);
  freqPlayTimeInSecond_Prefix_.store(0);
  freqPlayTimeInSecond2_.store(0);
  Clear();
}

// Leaves the stored wave and the played count alone, because C01 carries the power tone on the
// right channel beside the wave on the left. The flag outlasts later commands, until
// GenerateTone_PlayZero or its setter clears it.
void CH3_AE_CommandGenerator::GenerateTone_PlayNonStopPowerFreq() {
  isPlayZero_.store(false);
  isPlayFrequencyAndNonCmd_.store(false);
  isPlayNonStopPowerFreq_.store(true);
}

void CH3_AE_CommandGenerator::setIsNeedToResetPacket(bool v) {
  if (v) {
    // Adding 2 raises the generation and leaves the slot choice in bit 0 as it is: 5 becomes 7,
    // generation 2 becomes 3, slot 1 stays in use.
    playWord_.fetch_add(2);
  } else {
    // Marks the present generation as already handled, which cancels a restart that render has not
    // yet done.
    seenGeneration_.store(playWord_.load() >> 1);
  }
}

// Puts a silent wave into the slot that is not playing and does not switch to it, so the output
// does not change. A negative length counts as 0, and the next command replaces this wave.
void CH3_AE_CommandGenerator::resetWavResultWithNewLength(int32_t length) {
  std::lock_guard lock(workerMutex_);
  reclaimRetired(false);
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  auto wave = new Wave{std::make_unique<int16_t[]>(count), static_cast<int32_t>(count)};
  std::atomic<Wave*>& target = (playWord_.load() & 1U) != 0 ? wavResult2_ : wavResult1_;
  retire(target.exchange(wave));
}

// Empties both slots, goes back to slot 1 and marks the generation as seen, so no restart is
// pending afterwards. The play flags keep their values, and render treats an empty slot as a wave
// that has ended.
void CH3_AE_CommandGenerator::Clear() {
  std::lock_guard lock(workerMutex_);
  retire(wavResult1_.exchange(nullptr));
  retire(wavResult2_.exchange(nullptr));
  const uint64_t generation = playWord_.load() >> 1;
  playWord_.store((generation << 1) | 1U);
  seenGeneration_.store(generation);
  reclaimRetired(false);
}

// Call it with workerMutex_ held and after the pointer has been exchanged out of its slot. Reading
// the cycle count before the exchange would miss a cycle that starts in between and picks up the
// old wave.
void CH3_AE_CommandGenerator::retire(Wave* wave) {
  if (wave == nullptr) return;
  // Render cycles numbered up to this count may have picked the wave up before it was replaced.
  retired_.push_back({wave, cyclesStarted_.load()});
}

// A wave retired at cycle 8 is kept while cyclesEnded_ is 7 and freed once it reaches 8. There is
// no timer: waiting waves are looked at again on the next worker call that comes through here.
void CH3_AE_CommandGenerator::reclaimRetired(bool all) {
  const uint64_t ended = cyclesEnded_.load();
  std::erase_if(retired_, [&](const Retired& r) {
    if (!all && ended < r.cycle) return false;
    delete r.wave;
    return true;
  });
}

// Waves are deleted under workerMutex_, so holding it keeps this one alive during the copy. An
// empty slot and a wave of length 0 both give an empty vector.
std::vector<int16_t> CH3_AE_CommandGenerator::copyOf(const std::atomic<Wave*>& slot) const {
  std::lock_guard lock(workerMutex_);
  const Wave* w = slot.load();
  if (w == nullptr || w->length < 1) return {};
  return std::vector<int16_t>(w->samples.get(), w->samples.get() + w->length);
}

std::vector<int16_t> CH3_AE_CommandGenerator::wavResult1() const { return copyOf(wavResult1_); }
std::vector<int16_t> CH3_AE_CommandGenerator::wavResult2() const { return copyOf(wavResult2_); }
std::vector<int16_t> CH3_AE_CommandGenerator::currentWave() const {
  return copyOf((playWord_.load() & 1U) != 0 ? wavResult1_ : wavResult2_);
}

// The lock keeps the wave from being freed between loading the pointer and reading its length.
int32_t CH3_AE_CommandGenerator::wavResultLen1() const {
  std::lock_guard lock(workerMutex_);
  const Wave* w = wavResult1_.load();
  return w == nullptr ? 0 : w->length;
}

int32_t CH3_AE_CommandGenerator::wavResultLen2() const {
  std::lock_guard lock(workerMutex_);
  const Wave* w = wavResult2_.load();
  return w == nullptr ? 0 : w->length;
}

// --- Writers ---

int32_t CH3_AE_CommandGenerator::WriteByte(std::span<int16_t> wav, int32_t current, uint8_t data, int32_t Mode) {
  const double f = cmdOutputFrequency_.load();
  // Bits go out most significant first.
  for (int bit = 7; bit >= 0; --bit) {
    const bool one = ((data >> bit) & 1U) != 0;
    if (Mode >= 2) {
      current = WriteBit_FSK(wav, current, one, Mode);
    } else if (f > 11024 && f < 11026) {
      current = WriteBit_11025(wav, current, one, Mode);
    } else {
      current = WriteBit(wav, current, one);
    }
  }
  return current;
}

int32_t CH3_AE_CommandGenerator::WriteBit(std::span<int16_t> wav, int32_t current, bool bOne) {
  const double f = cmdOutputFrequency_.load();
  // An unusable rate or position leaves the position unchanged, so the bit takes no room.
  if (!(f > 0) || !std::isfinite(f) || current < 0) return current;
  // The bit ends on the first frame boundary past the next multiple of the bit time; the single-precision step
  // keeps the boundaries where readers expect them.
  const double k = std::ceil(f * static_cast<double>(current) / kSampleRate);
  const float endNumerator = static_cast<float>(k + 1) * 44100.0f;
  // Boundaries come from multiples of the bit time, so rounding does not add up. At 3000 bit/s a
  // bit lasts 14.7 frames and the first three end at 14, 29 and 44, making them 14, 15 and 15
  // frames long.
  const double endFrame = std::trunc(static_cast<double>(endNumerator) / f);
  if (!(endFrame <= static_cast<double>(INT32_MAX))) return current;
  const auto end = static_cast<int32_t>(endFrame);
  // Above 44100 bit/s a bit can be shorter than a frame: at 88200 the first one would end at 0.5,
  // cut to 0, and is skipped.
  if (end <= current) return current;
  const int32_t middle = current + (end - current) / 2;
  const auto frames = static_cast<int64_t>(wav.size() / 2);
  for (int64_t c = current; c < end && c < frames; ++c) {
    // The first sample is high then low for either bit value; the second carries the data, low
    // then high for a one and high then low for a zero. render plays the second sample, at the odd
    // index.
    const bool firstHalf = c < middle;
    int16_t first = 0;
    int16_t second = 0;
    if (firstHalf) {
      first = 32767;
      second = bOne ? int16_t{-32768} : int16_t{32767};
    } else {
      first = -32768;
      second = bOne ? int16_t{32767} : int16_t{-32768};
    }
    wav[static_cast<size_t>(2 * c)] = first;
    wav[static_cast<size_t>(2 * c + 1)] = second;
  }
  return end;
}

// Depends on prevState_, so bits must be written in order. phaseA means that the last symbol ended
// high. After a reset the bits 1, 1, 0 give symbols 2, 1, 3: a low half wave, a high-low cycle,
// then a high half wave.
int32_t CH3_AE_CommandGenerator::WriteBit_11025(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode) {
  const uint8_t bit = bOne ? 1 : 0;
  const uint8_t previousBit = prevState_[0];
  const uint8_t previousSymbol = prevState_[1];
  const bool phaseA = previousSymbol == 0 || previousSymbol == 3;
  // An equal bit is a full cycle continuing the phase; a change is a half wave.
  const uint8_t symbol = bit == previousBit ? (phaseA ? 0 : 1) : (phaseA ? 2 : 3);
  WriteSymbol_11025(wav, current, symbol, Mode);
  prevState_ = {bit, symbol};
  return current + 8;
}

int32_t CH3_AE_CommandGenerator::WriteSymbol_11025(std::span<int16_t> wav, int32_t current, int symbolType,
                                                   int32_t Mode) {
  // An unknown symbol still takes its four frames, so the timing of what follows is kept.
  if (symbolType < 0 || symbolType > 3) return current + 8;
  const auto& table = Mode == 0 ? kRounded11025 : kSquare11025;
  return writeFrames(wav, current, table[static_cast<size_t>(symbolType)]);
}

int32_t CH3_AE_CommandGenerator::WriteBit_FSK(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode) {
  return WriteSymbol_FSK(wav, current, bOne, Mode);
}

// Ones and zeros differ in length as well as frequency: 36 against 24 frames in mode 4 and above,
// 8 against 4 in mode 3, otherwise 6 against 4. The returned position therefore depends on the
// data.
int32_t CH3_AE_CommandGenerator::WriteSymbol_FSK(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode) {
  if (Mode >= 4) return bOne ? writeFrames(wav, current, kFsk1225) : writeFrames(wav, current, kFsk1837);
  if (Mode == 3) return bOne ? writeFrames(wav, current, kFsk5512) : writeFrames(wav, current, kFsk11025);
  return bOne ? writeFrames(wav, current, kFsk7350) : writeFrames(wav, current, kFsk11025);
}

// Gives no leading zeros, so 5 becomes "101"; zero and negative values give an empty string.
std::string CH3_AE_CommandGenerator::decimalToBinary(long long value) {
  std::string digits;
  for (; value > 0; value >>= 1) digits.insert(digits.begin(), (value & 1) != 0 ? '1' : '0');
  return digits;
}

// --- Render side ---

void CH3_AE_CommandGenerator::playerCallbackHandler(uint32_t inNumberFrames, std::span<uint8_t> output) {
  switch (audioCallbackCode_.load(std::memory_order_relaxed)) {
    case 1: render(Format::C01, inNumberFrames, output); break;
    case 3: render(Format::C03, inNumberFrames, output); break;
    case 4: render(Format::C04, inNumberFrames, output); break;
    case 5: render(Format::C05, inNumberFrames, output); break;
    case 6: render(Format::C06, inNumberFrames, output); break;
    default: break;  // no handler: the buffer is left as it came
  }
}

// The named handlers fix the format themselves and do not look at audioCallbackCode_.
void CH3_AE_CommandGenerator::playerCallbackHandler_C01(uint32_t n, std::span<uint8_t> out) {
  render(Format::C01, n, out);
}
void CH3_AE_CommandGenerator::playerCallbackHandler_C03(uint32_t n, std::span<uint8_t> out) {
  render(Format::C03, n, out);
}
void CH3_AE_CommandGenerator::playerCallbackHandler_C04(uint32_t n, std::span<uint8_t> out) {
  render(Format::C04, n, out);
}
void CH3_AE_CommandGenerator::playerCallbackHandler_C05(uint32_t n, std::span<uint8_t> out) {
  render(Format::C05, n, out);
}
void CH3_AE_CommandGenerator::playerCallbackHandler_C06(uint32_t n, std::span<uint8_t> out) {
  render(Format::C06, n, out);
}

void CH3_AE_CommandGenerator::render(Format format, uint32_t inNumberFrames, std::span<uint8_t> output) {
  // Returns before the cycle is counted in, so the started and ended counts stay paired.
  if (inNumberFrames < 1) return;
  const size_t frames = std::min<size_t>(inNumberFrames, output.size() / kBytesPerFrame);
  // Must come before the wave pointer is loaded. Otherwise the worker could replace the wave, see
  // no cycle that might hold it, and free it while it is being played.
  cyclesStarted_.fetch_add(1);
  // Take the wave in use and its length together, once for the whole buffer.
  const uint64_t word = playWord_.load();
  const Wave* wave = ((word & 1U) != 0 ? wavResult1_ : wavResult2_).load();
  const int16_t* samples = wave != nullptr ? wave->samples.get() : nullptr;
  const int64_t length = wave != nullptr ? wave->length : 0;
  int64_t p = totalPlayedPackage_.load(std::memory_order_relaxed);

  // Every exit after counting in has to go through here, or retired waves would stay in the list.
  // The wave must not be read after the count goes up, since the worker may then free it.
  auto finish = [&](bool advance) {
    if (advance) p += inNumberFrames;
    totalPlayedPackage_.store(static_cast<int32_t>(p), std::memory_order_relaxed);
    cyclesEnded_.fetch_add(1);
  };

  if (isPlayZero_.load(std::memory_order_relaxed)) {
    for (size_t i = 0; i < frames; ++i) putFrame(output, i, 0, 0);
    // Keeps the count small during long silence. This branch returns before the generation check,
    // so a restart requested meanwhile still waits for the first buffer that is not silent.
    if (p > 10000) p = 0;
    finish(true);
    return;
  }
  const uint64_t generation = word >> 1;
  if (generation != seenGeneration_.load(std::memory_order_relaxed)) {
    seenGeneration_.store(generation, std::memory_order_relaxed);
    p = 0;
  }

  const bool tones = format != Format::C01 && format != Format::C03 &&
                     isPlayFrequencyAndNonCmd_.load(std::memory_order_relaxed);
  const bool power = format == Format::C01 && isPlayNonStopPowerFreq_.load(std::memory_order_relaxed);

  for (size_t i = 0; i < frames; ++i) {
    const auto fi = static_cast<int64_t>(i);
    if (2 * (p + fi) + 1 >= kPlayedIndexWrap) p = 0;
    const int64_t source = p + fi;
    // Each frame has two stored samples and the second is used: frame 0 reads sample 1, frame 1
    // reads sample 3.
    const int64_t index = 2 * source + 1;
    const bool inWave = samples != nullptr && length >= 1 && index < length;
    const int32_t stored = inWave ? samples[index] : 0;

    if (tones) {
      // C04 and C06 play the prefix tone before the second tone; C05 plays only the second tone.
      const bool prefix = format != Format::C05 && isPlayPrefixFreq_.load(std::memory_order_relaxed);
      const double seconds = prefix ? freqPlayTimeInSecond_Prefix_.load(std::memory_order_relaxed)
                                    : freqPlayTimeInSecond2_.load(std::memory_order_relaxed);
      const double frequency =
          prefix ? freqRate_Prefix_.load(std::memory_order_relaxed) : freqRate2_.load(std::memory_order_relaxed);
      // Both sides count samples, two per frame. For 0.01 s the limit is 882, so frames 0 to 440
      // pass (2 * 440 + 1 = 881), which makes 441 frames.
      if (2.0 * seconds * kSampleRate > static_cast<double>(index)) {
        const int32_t v = toneValue(frequency, source);
        if (format == Format::C06) {
          putFrame(output, i, 0, static_cast<int16_t>(v));
        } else {
          putFrame(output, i, square(v), square(v));
        }
      } else {
        // Clearing the flag makes the prefix play once. The frame that notices the end is silent,
        // and the next one takes the second tone.
        if (prefix) {
          isPlayPrefixFreq_.store(false, std::memory_order_relaxed);
          p = 0;  // what follows is entered at its frame i + 1
        }
        putFrame(output, i, 0, 0);
      }
      continue;
    }

    switch (format) {
      case Format::C01: {
        if (isPlayZero_.load(std::memory_order_relaxed)) {
          putFrame(output, i, 0, 0);
          break;
        }
        int16_t right = 0;  // the right channel stays silent while the power tone is off
        if (power) {
          // The phase counts from the start of this buffer and not from p, so restarting the wave
          // does not shift the power tone.
          right = square(toneValue(5000.0, fi));
        }
        // Past the end of the wave a literal 0 is needed, because square(0) would hold the channel
        // at the low level.
        putFrame(output, i, inWave ? square(stored) : int16_t{0}, right);
        break;
      }
      case Format::C03:
        // Plays the stored levels unchanged on both channels. isPlayZero_ is not tested again
        // here, so a request for silence takes effect with the next buffer.
        putFrame(output, i, static_cast<int16_t>(stored), static_cast<int16_t>(stored));
        break;
      case Format::C04:
      case Format::C05: {
        if (isPlayZero_.load(std::memory_order_relaxed)) {
          // Silence requested in the middle of a buffer blanks the rest of it, and the played
          // count is not advanced for this buffer.
          for (size_t j = i; j < frames; ++j) putFrame(output, j, 0, 0);
          finish(false);
          return;
        }
        if (format == Format::C04 && isPlayPrefixFreq_.load(std::memory_order_relaxed)) {
          const double seconds = freqPlayTimeInSecond_Prefix_.load(std::memory_order_relaxed);
          if (2.0 * seconds * kSampleRate > static_cast<double>(index)) {
            const int32_t v = toneValue(freqRate_Prefix_.load(std::memory_order_relaxed), source);
            putFrame(output, i, square(v), square(v));
          } else {
            isPlayPrefixFreq_.store(false, std::memory_order_relaxed);
            p = 0;
            putFrame(output, i, 0, 0);
          }
          break;
        }
        if (!inWave) {
          putFrame(output, i, 0, 0);
        } else if (format == Format::C04) {
          putFrame(output, i, static_cast<int16_t>(stored), static_cast<int16_t>(stored));
        } else {
          putFrame(output, i, square(stored), square(stored));
        }
        break;
      }
      case Format::C06:
        if (isPlayZero_.load(std::memory_order_relaxed) || !inWave) {
          putFrame(output, i, 0, 0);
        } else {
          // Commands go out on the left channel in C06, while its tones use the right one.
          putFrame(output, i, square(stored), 0);
        }
        break;
    }
  }
  finish(true);
}

}  // namespace drennik
