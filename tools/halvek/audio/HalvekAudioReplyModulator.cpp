#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace halvek_sim {

std::vector<int> HalvekAudioReplyModulator::lineBits(const platform::Bytes& frame,
                                                     const ReplyModulatorOptions& options) {
  std::vector<int> bits(static_cast<size_t>(std::max(options.preambleBits, 0)), 0);
  bits.push_back(1);  // the synchronising change
  for (uint8_t byte : frame) {
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
  }
  const int last = bits.back();
  for (int i = 0; i < options.tailBits; ++i) bits.push_back(last);
  return bits;
}

std::vector<int16_t> HalvekAudioReplyModulator::modulate(const platform::Bytes& frame,
                                                         const ReplyModulatorOptions& options) {
  const std::vector<int> bits = lineBits(frame, options);
  const double bitTime = options.dataRate > 0 ? kSampleRate / options.dataRate : 0;
  if (bitTime <= 0) return {};
  const size_t lead = static_cast<size_t>(std::max(options.leadSilenceSamples, 0));
  const auto body = static_cast<size_t>(std::llround(static_cast<double>(bits.size()) * bitTime));
  std::vector<int16_t> out(lead + body + static_cast<size_t>(std::max(options.trailSilenceSamples, 0)), 0);
  const int16_t high = options.invert ? static_cast<int16_t>(-options.amplitude) : options.amplitude;
  const int16_t low = static_cast<int16_t>(-high);
  for (size_t k = 0; k < bits.size(); ++k) {
    const auto begin = static_cast<size_t>(std::llround(static_cast<double>(k) * bitTime));
    const auto middle = static_cast<size_t>(std::llround((static_cast<double>(k) + 0.5) * bitTime));
    const auto end = static_cast<size_t>(std::llround(static_cast<double>(k + 1) * bitTime));
    const bool one = bits[k] != 0;
    for (size_t i = begin; i < middle; ++i) out[lead + i] = one ? low : high;
    for (size_t i = middle; i < end && lead + i < out.size(); ++i) out[lead + i] = one ? high : low;
  }
  return out;
}

namespace {

size_t firstLoud(std::span<const int16_t> s, int threshold) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(static_cast<int>(s[i])) >= threshold) return i;
  }
  return s.size();
}

double meanOver(std::span<const int16_t> s, double from, double to) {
  const auto a = static_cast<size_t>(std::max(0.0, std::ceil(from)));
  const auto b = std::min(s.size(), static_cast<size_t>(std::max(0.0, std::floor(to))) + 1);
  if (a >= b) return 0;
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += s[i];
  return sum / static_cast<double>(b - a);
}

}  // namespace

std::vector<int> HalvekAudioCommandReceiver::demodulateBits(std::span<const int16_t> samples, CommandLineCode code,
                                                            double bitRate, int threshold, int fskMode,
                                                            std::size_t* end) {
  std::vector<int> bits;
  const size_t loud = firstLoud(samples, threshold);
  size_t stop = samples.size();
  // The wave ends past its first loud sample, so a caller walking a burst always moves on.
  const auto finish = [&]() -> std::vector<int> {
    if (end != nullptr) *end = std::max(stop, std::min(loud + 1, samples.size()));
    return std::move(bits);
  };
  if (loud >= samples.size()) return finish();

  if (code == CommandLineCode::Manchester) {
    if (!(bitRate > 0)) return finish();
    const double bitTime = 44100.0 / bitRate;
    const auto start = static_cast<double>(loud);
    for (size_t k = 0;; ++k) {
      const double a = start + static_cast<double>(k) * bitTime;
      if (a + bitTime > static_cast<double>(samples.size())) break;
      const double first = meanOver(samples, a + 0.1 * bitTime, a + 0.42 * bitTime);
      const double second = meanOver(samples, a + 0.58 * bitTime, a + 0.9 * bitTime);
      if (std::abs(first) < threshold / 2.0 && std::abs(second) < threshold / 2.0) {
        // Past the quiet bit: a last loud sample rounded into it is not the start of another wave.
        stop = std::min(samples.size(), static_cast<size_t>(std::ceil(a + bitTime)));
        break;
      }
      bits.push_back(second > first ? 1 : 0);
    }
    // The preamble is made of 0 bits: a line that starts with ones is inverted.
    if (!bits.empty() && bits.front() == 1) {
      for (int& b : bits) b ^= 1;
    }
    return finish();
  }

  if (code == CommandLineCode::Symbols11025) {
    // Every symbol is four samples; a full cycle repeats the previous bit, a half wave changes it. Rounded
    // symbols open with a zero sample, so the first loud sample is the second of the first symbol.
    size_t pos = loud >= 1 ? loud - 1 : 0;
    int previous = 0;
    for (; pos + 4 <= samples.size(); pos += 4) {
      const int v1 = samples[pos + 1];
      const int v3 = samples[pos + 3];
      if (std::abs(v1) < threshold && std::abs(v3) < threshold) {
        stop = pos + 4;
        break;
      }
      const bool fullCycle = (v1 > 0) != (v3 > 0);
      previous = fullCycle ? previous : previous ^ 1;
      bits.push_back(previous);
    }
    return finish();
  }

  // FSK: a 0 bit is one period of the higher tone, a 1 bit one of the lower; each period opens with a zero
  // sample, and half-way through the shorter period only the longer one is still away from zero.
  const int mode = std::clamp(fskMode, 2, 4);
  const size_t zeroFrames = mode == 4 ? 24 : 4;
  const size_t oneFrames = mode == 4 ? 36 : (mode == 3 ? 8 : 6);
  size_t pos = loud >= 1 ? loud - 1 : 0;
  while (pos + zeroFrames <= samples.size()) {
    if (std::abs(static_cast<int>(samples[pos + 1])) < threshold) {
      stop = pos + 2;
      break;
    }
    const int probe = samples[pos + zeroFrames / 2];
    const int bit = std::abs(probe) < threshold ? 0 : 1;
    bits.push_back(bit);
    pos += bit != 0 ? oneFrames : zeroFrames;
  }
  return finish();
}

std::optional<platform::Bytes> HalvekAudioCommandReceiver::frameAfterSync(const std::vector<int>& bits) {
  size_t i = 0;
  while (i < bits.size() && bits[i] == 0) ++i;
  if (i == 0 || i >= bits.size()) return std::nullopt;
  return bytesFromBits(std::vector<int>(bits.begin() + static_cast<std::ptrdiff_t>(i) + 1, bits.end()));
}

platform::Bytes HalvekAudioCommandReceiver::bytesFromBits(const std::vector<int>& bits) {
  platform::Bytes out;
  for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>((byte << 1) | (bits[i + b] & 1));
    out.push_back(byte);
  }
  return out;
}

std::vector<int16_t> HalvekAudioCommandReceiver::channelOfBigEndianStereo(std::span<const uint8_t> pcm,
                                                                          int channel) {
  std::vector<int16_t> out;
  const size_t offset = channel == 0 ? 0 : 2;
  for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>((pcm[i + offset] << 8) | pcm[i + offset + 1])));
  }
  return out;
}

}  // namespace halvek_sim
