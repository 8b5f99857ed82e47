#pragma once
// A noisy stream of a reader's frames, for the stream fuzz targets and the rates tests of each framing: genuine
// frames (numbered, made by the caller with the reader's own encoder) with noise between them (random bytes,
// low-entropy runs, cut heads of frames, stray bytes, a frame sent twice), cut into writes of random sizes as a
// link hands them over. The choices come from a byte source: the fuzz input (then zeros), or a seeded
// std::mt19937 (whose output the standard fixes), so a finding replays.
//
// What the framing reports is then read back, in order, as a genuine frame (its number), a refusal, or a false
// frame; `tally` counts false frames, refusals, and the genuine frames lost with and without a refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "platform/Value.h"

namespace noisy_stream {

using platform::Bytes;

class Source {
 public:
  Source(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit Source(uint32_t seed) : rng_(seed), seeded_(true) {}

  uint8_t byte() {
    if (seeded_) return static_cast<uint8_t>(rng_());
    return at_ < size_ ? data_[at_++] : 0;
  }
  // A number in [0, n), n > 0.
  std::size_t below(std::size_t n) {
    if (seeded_) return rng_() % n;
    const std::size_t wide = static_cast<std::size_t>(byte()) << 8 | byte();
    return wide % n;
  }
  bool exhausted() const { return !seeded_ && at_ >= size_; }

 private:
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::mt19937 rng_;
  bool seeded_ = false;
};

// One write as the link hands it over.
struct Stream {
  std::vector<Bytes> writes;
  // After each write, whether the reader then waits for the host (its frame is out), as it does between answers.
  std::vector<bool> quietAfter;
  // The number of the frame each write goes with (the noise around it, a second copy of it included).
  std::vector<int> frameOfWrite;
  int frames = 0;
  std::size_t bytes = 0;
  // The random and low-entropy noise as it was made, each piece whole.
  std::vector<Bytes> noise;
};

enum class Noise { None, Random, LowEntropy, CutHead, Stray, Doubled, kCount };

inline Bytes lowEntropy(Source& s, std::size_t n) {
  Bytes noise;
  switch (s.below(4)) {
    case 0: noise.assign(n, s.below(2) ? 0x00 : 0xFF); break;  // a run
    case 1: {                                                   // a short pattern repeated
      const Bytes pattern = s.below(2) ? Bytes{0x00, 0xFF} : Bytes{0x01, 0x00, 0x00, 0x02};
      for (std::size_t i = 0; i < n; ++i) noise.push_back(pattern[i % pattern.size()]);
      break;
    }
    case 2:  // zeros with a small byte now and then
      for (std::size_t i = 0; i < n; ++i) noise.push_back(s.below(6) == 0 ? static_cast<uint8_t>(s.below(4)) : 0x00);
      break;
    default: {
      constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0x02, 0xFF};
      for (std::size_t i = 0; i < n; ++i) noise.push_back(kAlphabet[s.below(4)]);
    }
  }
  return noise;
}

// `frameOf(n)`: the reader's frame number n. `strays`: bytes a framing treats specially (frame starts, escapes),
// the stray bytes are drawn from them. `maxFrames`: the stream ends there or when the source is spent.
// `noiseInWrites`: whether noise may share a write with a frame (a byte stream), or comes in writes of its own (a
// link that hands over whole bursts).
inline Stream makeStream(Source& s, const std::function<Bytes(unsigned)>& frameOf, const Bytes& strays,
                         int maxFrames, bool noiseInWrites = true) {
  Stream out;
  const auto put = [&out](Bytes bytes, bool quiet) {
    if (bytes.empty()) return;
    out.bytes += bytes.size();
    out.writes.push_back(std::move(bytes));
    out.quietAfter.push_back(quiet);
    out.frameOfWrite.push_back(out.frames);
  };
  // A frame in writes of random sizes (most often whole); `ahead` joins the first write, `behind` the last.
  const auto putFrame = [&](const Bytes& frame, Bytes ahead, const Bytes& behind) {
    const std::size_t piece = s.below(3) == 0 ? 1 + s.below(frame.size()) : frame.size();
    for (std::size_t at = 0; at < frame.size(); at += piece) {
      Bytes w = at == 0 ? std::move(ahead) : Bytes{};
      w.insert(w.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
               frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), at + piece)));
      const bool last = at + piece >= frame.size();
      if (last) w.insert(w.end(), behind.begin(), behind.end());
      put(std::move(w), last);
    }
  };
  for (int i = 0; i < maxFrames && !s.exhausted(); ++i) {
    const Bytes frame = frameOf(static_cast<unsigned>(i));
    Bytes noise;
    const auto kind = static_cast<Noise>(s.below(static_cast<std::size_t>(Noise::kCount)));
    switch (kind) {
      case Noise::None: break;
      case Noise::Random:
        for (std::size_t k = 0, n = 1 + s.below(48); k < n; ++k) noise.push_back(s.byte());
        break;
      case Noise::LowEntropy: noise = lowEntropy(s, 1 + s.below(48)); break;
      case Noise::CutHead:  // the reader began the frame, broke off, and sends it again whole
        noise.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(1 + s.below(frame.size() - 1)));
        break;
      case Noise::Stray:
        noise.push_back(strays.empty() ? s.byte() : strays[s.below(strays.size())]);
        break;
      case Noise::Doubled: break;
      case Noise::kCount: break;
    }
    if (kind == Noise::Random || kind == Noise::LowEntropy) out.noise.push_back(noise);
    switch (noise.empty() || !noiseInWrites ? 0 : s.below(3)) {
      case 0:  // noise a write of its own, ahead of the frame
        put(noise, false);
        putFrame(frame, {}, {});
        break;
      case 1: putFrame(frame, noise, {}); break;  // noise ahead of the frame in its first write
      default: putFrame(frame, {}, noise);         // noise behind the frame in its last write
    }
    if (kind == Noise::Doubled) putFrame(frame, {}, {});
    ++out.frames;
  }
  return out;
}

// What a framing reported, in order.
struct Report {
  enum Kind { Frame, Refusal, False };
  Kind kind;
  int number = -1;  // Frame: the genuine frame's number
  bool inNoise = false;  // the noise held these bytes whole
};

// Whether a piece of noise holds `frame` whole. Such a frame passes every check its framing has (the fuzzer writes
// a right check value as easily as a wrong one), so no framing can tell it from the reader's own: only the order
// of the commands waiting can refuse it, and it counts as neither false nor genuine.
inline bool heldByNoise(const Stream& stream, const Bytes& frame) {
  return std::any_of(stream.noise.begin(), stream.noise.end(), [&frame](const Bytes& piece) {
    return std::search(piece.begin(), piece.end(), frame.begin(), frame.end()) != piece.end();
  });
}

struct Rates {
  std::size_t bytes = 0;
  int frames = 0;
  int falseFrames = 0;
  int refusals = 0;
  int lost = 0;
  int lostSilently = 0;
  int heldByNoise = 0;

  Rates& operator+=(const Rates& r) {
    bytes += r.bytes;
    frames += r.frames;
    falseFrames += r.falseFrames;
    refusals += r.refusals;
    lost += r.lost;
    lostSilently += r.lostSilently;
    heldByNoise += r.heldByNoise;
    return *this;
  }
  double perMillion(int count) const { return bytes == 0 ? 0.0 : 1e6 * count / static_cast<double>(bytes); }
};

// Genuine frames must come in order (a frame sent twice may come twice); one out of order or never sent is false,
// unless the noise held it whole (a copy of a later frame among them). The frames lost between two taken ones are
// lost silently beyond the refusals reported among them.
inline Rates tally(const std::vector<Report>& reports, const Stream& stream) {
  Rates r;
  r.bytes = stream.bytes;
  r.frames = stream.frames;
  int next = 0;
  int refusalsSince = 0;
  const auto closeStretch = [&](int upTo) {
    const int lost = upTo - next;
    r.lost += lost;
    r.lostSilently += std::max(0, lost - refusalsSince);
    refusalsSince = 0;
  };
  for (const Report& report : reports) {
    if (report.kind == Report::Refusal) {
      ++r.refusals;
      ++refusalsSince;
      continue;
    }
    const bool inOrder = report.kind == Report::Frame && (report.number == next || report.number == next - 1);
    if (report.inNoise && !inOrder) {
      ++r.heldByNoise;
      continue;
    }
    if (report.kind == Report::False || report.number >= stream.frames || report.number < next - 1) {
      ++r.falseFrames;
      continue;
    }
    if (report.number == next - 1) continue;  // the same frame again: sent twice
    closeStretch(report.number);
    next = report.number + 1;
  }
  closeStretch(stream.frames);
  return r;
}

}  // namespace noisy_stream
