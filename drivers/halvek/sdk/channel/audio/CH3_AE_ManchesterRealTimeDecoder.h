#pragma once
// Per-sample Manchester receiver for the reader's microphone-line signal (16-bit mono at 44.1 kHz): low-pass
// filter, hysteresis slicer, edge timing, preamble and synchronisation detection and bit decisions, feeding the
// bit collector. Everything is fixed-size; InputSample allocates nothing.
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <cstdint>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterState.h"

namespace drennik {

enum class CH3_AE_ManchesterRealTimeDecoderEdgeType : int32_t { None = 0, Rising = 1, Falling = 2 };

// Coefficients of the receive low-pass: y[n] = g * sum(binom(8,k) x[n-k]) - sum(a[k] y[n-k]), k = 1..8.
struct DRENNIK_EXPORT CH3_AE_ButterworthCoefficients {
  double cutoffHz;
  double g;
  std::array<double, 8> a;  // a1..a8
};

class DRENNIK_EXPORT CH3_AE_ManchesterRealTimeDecoder {
 public:
  static constexpr int kRing = 64;  // a power of two: ring indices wrap by masking
  static constexpr int kEdgeDelay = 10;
  static constexpr int kPeakRing = 24;
  static constexpr int kPreambleRing = 48;
  static constexpr int kIntervalRing = 20;
  static constexpr int kFilterHoldSamples = 150;
  static constexpr int32_t kUpperReset = 300;
  static constexpr int32_t kLowerReset = -300;
  static constexpr double kHigh = 32767;
  static constexpr double kLow = -32768;

  // The filter the receiver uses at a data rate: 8 kHz cut-off below 6000 bit/s, 12 kHz from 6000 up.
  static const CH3_AE_ButterworthCoefficients& filterForDataRate(uint32_t dataRate);

  CH3_AE_ManchesterRealTimeDecoder();

  // Feeds one sample; true when a packet has become ready.
  bool InputSample(int16_t sample);
  int GetPacket(uint8_t* destination, int capacity) { return state_.GetPacket(destination, capacity); }
  CH3_AE_ManchesterStateEnum GetState() const { return state_.state(); }
  // Values other than 0 (by silence) and 1 (by length) are ignored.
  void SetEndDetectingMethod(int method);
  // Rates of 0 are ignored.
  void SetDataRate(uint32_t rate);
  void startBatchMode(int count);
  void Reset();
  static const char* getVersion() { return "133"; }

  uint32_t dataRate() const { return state_.dataRate(); }
  int32_t upperThreshold() const { return upper_; }
  int32_t lowerThreshold() const { return lower_; }
  int batchFlag() const { return batchFlag_; }
  int batchCount() const { return batchCount_; }
  const CH3_AE_ManchesterState& collector() const { return state_; }

 private:
  void resetThresholds() {
    upper_ = kUpperReset;
    lower_ = kLowerReset;
  }
  void goIdle() {
    state_.ChangeState(CH3_AE_ManchesterStateEnum::Idle);
    resetThresholds();
  }
  void stateStep(double p, double q);
  void decideBits();
  void recordPeak(CH3_AE_ManchesterRealTimeDecoderEdgeType edge);
  void recalculateThresholds();
  void addPreambleInterval(double p);
  // Ring index of i modulo 64 (negative offsets included).
  static int wrap(int i) { return i & (kRing - 1); }

  CH3_AE_ManchesterState state_;
  std::array<double, kRing> x_{};
  std::array<double, kRing> y_{};
  std::array<double, kRing> s_{};
  int n_ = 0;
  int m_ = kRing - kEdgeDelay;
  uint64_t sampleCounter_ = 0;
  uint64_t lastEdgeCounter_ = 0;
  CH3_AE_ManchesterRealTimeDecoderEdgeType lastEdgeType_ = CH3_AE_ManchesterRealTimeDecoderEdgeType::None;
  double previousInterval_ = 99999;
  CH3_AE_ManchesterRealTimeDecoderEdgeType edgeType_ = CH3_AE_ManchesterRealTimeDecoderEdgeType::None;
  int32_t upper_ = kUpperReset;
  int32_t lower_ = kLowerReset;
  std::array<double, kPeakRing> maxima_{};
  std::array<double, kPeakRing> minima_{};
  int maximaIndex_ = 0;
  int minimaIndex_ = 0;
  int preambleCounter_ = 0;
  std::array<double, kPreambleRing> preambleIntervals_{};
  int preambleIndex_ = 0;
  double preambleSum_ = 0;
  double preambleMean_ = 0;
  std::array<double, kIntervalRing> intervals_{};
  int intervalWrite_ = 0;
  int intervalRead_ = 0;
  int currentBit_ = 0;
  uint64_t silenceCounter_ = 0;
  int filterCountdown_ = 0;
  int batchFlag_ = 0;  // 0 off, 1 armed, 2 running
  int batchCount_ = 0;
};

}  // namespace drennik
