/*
 * Turns microphone samples into packet bits, one InputSample call per sample. Each sample is
 * filtered (or passed raw while idle), sliced to two levels and stored in rings that share one
 * index; edges are then read ten samples behind the newest. The time between opposite edges drives
 * stateStep, which goes from Idle through Preamble to Data, where decideBits turns intervals into
 * bits for state_. That collector also owns the receive state and the bit-time limits, so a rate
 * change there moves every timing window here. Silence or an interval that fits nothing leads back
 * to Idle.
 */
#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterRealTimeDecoder.h"

#include <algorithm>
#include <cmath>

namespace drennik {
namespace {

using Edge = CH3_AE_ManchesterRealTimeDecoderEdgeType;
using State = CH3_AE_ManchesterStateEnum;

// 8th-order Butterworth low-passes at fs = 44100 Hz (bilinear transform), numerator (1 + z^-1)^8.
const CH3_AE_ButterworthCoefficients kLowPass8k = {
    8000.0,
    0.00122130219055,
    {-2.18280371723522, 2.990304913083172, -2.530910169286827, 1.500195796490402, -0.60090342497911,
     0.160374894400523, -0.02545031672786, 0.001845385035817}};
const CH3_AE_ButterworthCoefficients kLowPass12k = {
    12000.0,
    0.015790482894183,
    {0.703089537654633, 1.260523059873258, 0.553059169732008, 0.392799319753115, 0.09882634346948,
     0.030423827492119, 0.003366207326548, 0.000276155609659}};

inline bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

const CH3_AE_ButterworthCoefficients& CH3_AE_ManchesterRealTimeDecoder::filterForDataRate(uint32_t dataRate) {
  return dataRate < 6000 ? kLowPass8k : kLowPass12k;
}

CH3_AE_ManchesterRealTimeDecoder::CH3_AE_ManchesterRealTimeDecoder() { Reset(); }

// Discards an unfetched packet and any batch in progress, but keeps the data rate and the
// end-detecting method. previousInterval_ starts at 99999 so that the first measured interval
// cannot pair up into a preamble.
void CH3_AE_ManchesterRealTimeDecoder::Reset() {
  state_.Reset();
  x_.fill(0);
  y_.fill(0);
  s_.fill(0);
  n_ = 0;
  m_ = kRing - kEdgeDelay;
  sampleCounter_ = 0;
  lastEdgeCounter_ = 0;
  lastEdgeType_ = Edge::None;
  previousInterval_ = 99999;
  edgeType_ = Edge::None;
  resetThresholds();
  maxima_.fill(0);
  minima_.fill(0);
  maximaIndex_ = 0;
  minimaIndex_ = 0;
  preambleCounter_ = 0;
  preambleIntervals_.fill(0);
  preambleIndex_ = 0;
  preambleSum_ = 0;
  preambleMean_ = 0;
  intervals_.fill(0);
  intervalWrite_ = 0;
  intervalRead_ = 0;
  currentBit_ = 0;
  silenceCounter_ = 0;
  filterCountdown_ = 0;
  batchFlag_ = 0;
  batchCount_ = 0;
}

void CH3_AE_ManchesterRealTimeDecoder::SetEndDetectingMethod(int method) {
  if (method == 0) state_.SetEndDetectingMethod(CH3_AE_ManchesterStateEndDetectingMethod::BySilence);
  if (method == 1) state_.SetEndDetectingMethod(CH3_AE_ManchesterStateEndDetectingMethod::ByLength);
}

void CH3_AE_ManchesterRealTimeDecoder::SetDataRate(uint32_t rate) { state_.SetDataRate(rate); }

// Batch mode lets packets follow each other without a full preamble. With a count of 3, the first
// synchronisation still needs one and leaves 2; the next two may come after a short preamble and
// bring the count to 0; the one after that needs a full preamble again and switches the mode off.
void CH3_AE_ManchesterRealTimeDecoder::startBatchMode(int count) {
  if (count > 0) {
    batchCount_ = count;
    batchFlag_ = 1;
  } else {
    batchCount_ = 0;
    batchFlag_ = 0;
  }
}

bool CH3_AE_ManchesterRealTimeDecoder::InputSample(int16_t sample) {
  const int n = n_;
  // Stored even while idle, so the filter finds eight real samples of history when it starts.
  x_[n] = sample;

  // The low-pass runs from the preamble on (and a while after it, and all through batch mode); an idle receiver
  // slices the raw line so that a quiet line costs nothing.
  if (state_.state() == State::Idle && filterCountdown_ == 0 && batchFlag_ == 0) {
    y_[n] = x_[n];
  } else {
    const CH3_AE_ButterworthCoefficients& c = filterForDataRate(state_.dataRate());
    auto X = [&](int k) { return x_[wrap(n - k)]; };
    auto Y = [&](int k) { return y_[wrap(n - k)]; };
    // The binomial numerator is symmetric; the sums are grouped so that the terms can be worked out side by side.
    const double feedForward =
        ((X(0) + X(8)) + 8.0 * (X(1) + X(7))) + (28.0 * (X(2) + X(6)) + (56.0 * (X(3) + X(5)) + 70.0 * X(4)));
    const double feedBack = ((c.a[0] * Y(1) + c.a[2] * Y(3)) + (c.a[1] * Y(2) + c.a[3] * Y(4))) +
                            ((c.a[4] * Y(5) + c.a[6] * Y(7)) + (c.a[5] * Y(6) + c.a[7] * Y(8)));
    y_[n] = c.g * feedForward - feedBack;
    if (filterCountdown_ > 0) --filterCountdown_;
  }

  // Hysteresis slicer.
  if (y_[n] >= upper_) {
    s_[n] = kHigh;
  } else if (y_[n] <= lower_) {
    s_[n] = kLow;
  } else {
    // Between the thresholds the last level holds: at +-300, a sample of 120 after one of 500
    // stays high, so small noise makes no edge.
    s_[n] = s_[wrap(n - 1)];
  }

  // One- and two-sample glitches at the slower rates.
  const uint32_t rate = state_.dataRate();
  // A run of one sample (below 6000 bit/s) or two (below 5000) between equal levels is flattened.
  // At 4000 bit/s half a bit lasts about 5.5 samples, so real half bits survive; at higher rates
  // they come too close to the length of a glitch.
  if (rate < 6000) {
    double& s1 = s_[wrap(n - 1)];
    const double s0 = s_[n];
    const double s2 = s_[wrap(n - 2)];
    if (s2 == kLow && s0 == kLow && s1 == kHigh) s1 = kLow;
    if (s2 == kHigh && s0 == kHigh && s1 == kLow) s1 = kHigh;
    if (rate < 5000) {
      double& t1 = s_[wrap(n - 1)];
      double& t2 = s_[wrap(n - 2)];
      const double t3 = s_[wrap(n - 3)];
      if (t3 == kLow && s0 == kLow && t2 == kHigh && t1 == kHigh) t1 = t2 = kLow;
      if (t3 == kHigh && s0 == kHigh && t2 == kLow && t1 == kLow) t1 = t2 = kHigh;
    }
  }

  // Edges are taken a few samples back, where the glitch removal has settled.
  const int m = m_;
  const double sm = s_[m];
  const double sm1 = s_[wrap(m - 1)];
  edgeType_ = sm > sm1 ? Edge::Rising : (sm < sm1 ? Edge::Falling : Edge::None);
  if (edgeType_ != Edge::None) {
    // The first edge has nothing to be measured from, so it only sets the starting point.
    if (lastEdgeType_ == Edge::None) {
      lastEdgeCounter_ = sampleCounter_;
      lastEdgeType_ = edgeType_;
      goIdle();
    } else if (edgeType_ != lastEdgeType_) {
      // Every edge is seen with the same ten-sample delay, so the delay cancels out of the
      // difference.
      const auto p = static_cast<double>(sampleCounter_ - lastEdgeCounter_);
      silenceCounter_ = 0;
      stateStep(p, previousInterval_);
      lastEdgeCounter_ = sampleCounter_;
      lastEdgeType_ = edgeType_;
      previousInterval_ = p;
    }
  }

  ++silenceCounter_;
  // Six bit times without an edge end the signal: at 4000 bit/s T6 is 66.15, so the count of 67
  // triggers. In by-silence mode this is what normally completes a packet, which the return value
  // below then reports.
  if (static_cast<double>(silenceCounter_) > state_.T6) {
    silenceCounter_ = 0;
    goIdle();
  }

  n_ = (n_ + 1) % kRing;
  m_ = (m_ + 1) % kRing;
  ++sampleCounter_;
  return state_.isPacketReady();
}

void CH3_AE_ManchesterRealTimeDecoder::stateStep(double p, double q) {
  switch (state_.state()) {
    case State::Idle:
      // Two neighbouring half-bit intervals open the preamble; at 4000 bit/s each lasts 2.8 to 8.3
      // samples and both together 8.3 to 13.8.
      if (within(p + q, state_.T075, state_.T125) && within(p, state_.T025, state_.T075) &&
          within(q, state_.T025, state_.T075)) {
        state_.ChangeState(State::Preamble);
        preambleCounter_ = 0;
        resetThresholds();
        maxima_.fill(0);
        minima_.fill(0);
        maximaIndex_ = 0;
        minimaIndex_ = 0;
        preambleIntervals_.fill(0);
        preambleIndex_ = 0;
        preambleSum_ = 0;
        preambleMean_ = 0;
        filterCountdown_ = kFilterHoldSamples;
      } else {
        resetThresholds();
      }
      break;

    case State::Preamble: {
      const bool syncShape = within(p + q, state_.T125, state_.T175) && within(p, state_.T075, state_.T125) &&
                             within(q, state_.T025, state_.T075);
      // The count alone is not enough: the mean over the last 48 intervals must also be near half
      // a bit, 4.4 to 6.6 samples at 4000 bit/s.
      const bool preambleHeard = preambleCounter_ >= kPreambleRing && within(preambleMean_, state_.T04, state_.T06);
      const bool batchRunning = batchFlag_ == 2 && batchCount_ > 0;
      if (syncShape && (preambleHeard || batchRunning)) {
        // The synchronising change: the preamble's equal bits end with a one.
        currentBit_ = 1;
        // The one itself is not collected. It is the reference for the first decision, so a full
        // interval right after it gives a 0.
        state_.ChangeState(State::Data);
        recalculateThresholds();
        intervals_.fill(0);
        intervalWrite_ = 0;
        intervalRead_ = 0;
        if (batchFlag_ != 0) {
          if (batchFlag_ == 1) batchFlag_ = 2;
          if (batchCount_ == 0) {
            batchFlag_ = 0;
          } else {
            --batchCount_;
          }
        }
      } else if (within(p + q, state_.T075, state_.T125)) {
        ++preambleCounter_;
        recordPeak(edgeType_);
        if (maximaIndex_ == 21) recalculateThresholds();
        addPreambleInterval(p);
      } else {
        goIdle();
      }
      break;
    }

    case State::Data:
      intervals_[static_cast<size_t>(intervalWrite_)] = p;
      // Waits until six intervals are held, counting the one just stored, so the four that
      // decideBits looks at are present. Each decision uses up at least one interval or leaves
      // Data, so the backlog cannot outgrow the ring.
      if ((intervalWrite_ - intervalRead_ + kIntervalRing) % kIntervalRing >= 5) decideBits();
      intervalWrite_ = (intervalWrite_ + 1) % kIntervalRing;
      recordPeak(edgeType_);
      if (maximaIndex_ == 21) recalculateThresholds();
      break;
  }
}

// Decodes relative to the previous bit: a full-bit interval flips currentBit_, two half-bit
// intervals repeat it.
void CH3_AE_ManchesterRealTimeDecoder::decideBits() {
  const double T = state_.T;
  auto at = [&](int k) { return intervals_[static_cast<size_t>((intervalRead_ + k) % kIntervalRing)]; };
  const double a = at(0);
  const double b = at(1);
  const double c = at(2);
  const double d = at(3);
  auto same = [&] { state_.ReceiveBit(currentBit_); };
  auto change = [&] {
    currentBit_ ^= 1;
    state_.ReceiveBit(currentBit_);
  };
  auto consume = [&](int k) { intervalRead_ = (intervalRead_ + k) % kIntervalRing; };

  const double lo2 = 1.75 * T;
  const double hi2 = 2.25 * T;
  auto half = [&](double v) { return within(v, 0.2 * T, 0.8 * T); };
  auto full = [&](double v) { return within(v, 0.7 * T, 1.3 * T); };
  auto one = [&](double v) { return within(v, 0.75 * T, 1.25 * T); };

  // Two bits are judged together first, because an edge shifted between them leaves their sum
  // unchanged. With T = 11.025 the sum may be 19.3 to 24.8: 5, 6, 5, 6 repeats twice, 5, 6, 11
  // repeats and then flips, and 8, 14 flips twice although 8 alone is below 0.75 T.
  if (within(a + b + c + d, lo2, hi2)) {
    same();
    same();
    consume(4);
  } else if (within(a + b + c, lo2, hi2) && half(a) && half(b) && full(c)) {
    same();
    change();
    consume(3);
  } else if (within(a + b + c, lo2, hi2) && full(a) && half(b) && half(c)) {
    change();
    same();
    consume(3);
  } else if (within(a + b, lo2, hi2) && full(a) && full(b)) {
    change();
    change();
    consume(2);
  } else if (one(a + b)) {
    same();
    consume(2);
  } else if (within(a, 0.75 * T, 2.0 * T)) {
    change();
    consume(1);
  } else if (one(b + c)) {
    // The first interval fits nothing, but the next two make a bit, so it is taken as a distorted
    // full one: 7, 7, 5, 11 gives a flip and a repeat.
    change();
    same();
    consume(3);
  } else if (within(b, 0.75 * T, 2.0 * T)) {
    // Likewise 7, 11, 11 gives two flips and uses up two intervals.
    change();
    change();
    consume(2);
  } else {
    goIdle();
  }
}

// A falling edge closes a high stretch and a rising edge a low one, so the peak is sought over one
// bit time back from the edge. The cap keeps very low rates from going round the ring twice.
void CH3_AE_ManchesterRealTimeDecoder::recordPeak(Edge edge) {
  const int window = std::min(static_cast<int>(state_.T), kRing);
  if (edge == Edge::Falling) {
    double best = kLow;
    for (int j = 0; j < window; ++j) best = std::max(best, y_[wrap(m_ - j)]);
    maxima_[static_cast<size_t>(maximaIndex_)] = best;
    maximaIndex_ = (maximaIndex_ + 1) % kPeakRing;
  } else if (edge == Edge::Rising) {
    double best = kHigh;
    for (int j = 0; j < window; ++j) best = std::min(best, y_[wrap(m_ - j)]);
    minima_[static_cast<size_t>(minimaIndex_)] = best;
    minimaIndex_ = (minimaIndex_ + 1) % kPeakRing;
  }
}

// By length, the slicer stays at the fixed thresholds. By silence they follow the signal: 24 peaks
// of 9600 give 230400 / 48 = 4800. Slots not yet filled count as zero, so 21 such peaks give 4200.
void CH3_AE_ManchesterRealTimeDecoder::recalculateThresholds() {
  if (state_.endDetectingMethod() != CH3_AE_ManchesterStateEndDetectingMethod::BySilence) {
    resetThresholds();
    return;
  }
  // Half the mean peak on each side.
  int64_t upperSum = 0;
  int64_t lowerSum = 0;
  for (double v : maxima_) upperSum += static_cast<int64_t>(v);
  for (double v : minima_) lowerSum += static_cast<int64_t>(v);
  upper_ = static_cast<int32_t>(upperSum / (2 * kPeakRing));
  lower_ = static_cast<int32_t>(lowerSum / (2 * kPeakRing));
}

void CH3_AE_ManchesterRealTimeDecoder::addPreambleInterval(double p) {
  const double T = state_.T;
  const int t = static_cast<int>(T);
  const double hi = std::max(t + 2, static_cast<int>(0.65 * T));
  const double lo = std::min(t - 2, static_cast<int>(0.35 * T));
  // One outlier entered as 9999 lifts the mean by about 208, which blocks synchronisation until 48
  // further intervals have pushed it out of the ring.
  const double v = (p > hi || p < lo) ? 9999 : p;
  double& slot = preambleIntervals_[static_cast<size_t>(preambleIndex_)];
  preambleSum_ += v - slot;
  slot = v;
  preambleIndex_ = (preambleIndex_ + 1) % kPreambleRing;
  preambleMean_ = preambleSum_ / kPreambleRing;
}

}  // namespace drennik
