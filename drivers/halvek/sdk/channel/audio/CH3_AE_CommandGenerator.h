#pragma once
// Transmit half of the audio-jack modem: turns a framed command into a stored wave (Manchester, the 11025 symbol
// code or FSK) and fills every output buffer of the play-and-record unit from that wave, from a tone, from the
// power tone or with silence.
//
// Threads: the Generate*/Clear calls run on the channel controller's worker thread, the playerCallbackHandler
// family on the audio render thread. The render side never allocates, locks or logs; the flags it shares with the
// worker are atomics; a wave buffer that a render cycle may still be playing is reclaimed only after that cycle
// has ended (see Wave retirement below).
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Mutex.h"

namespace drennik {

class DRENNIK_EXPORT CH3_AE_CommandGenerator {
 public:
  static constexpr double kSampleRate = 44100.0;
  // Output frames are two big-endian 16-bit samples (left, right).
  static constexpr size_t kBytesPerFrame = 4;

  CH3_AE_CommandGenerator();
  ~CH3_AE_CommandGenerator();
  CH3_AE_CommandGenerator(const CH3_AE_CommandGenerator&) = delete;
  CH3_AE_CommandGenerator& operator=(const CH3_AE_CommandGenerator&) = delete;

  // --- Building waves (worker thread) ---
  // Builds the wave of a framed command. For modes 0 and 1 the length is derived from the generator's own output
  // frequency (2 x trunc(44100 / f x 8 x bytes) samples); wavLength only has to be non-zero. Modes 2..4 size the
  // wave from the frame (96, 128, 576 samples a byte). An empty frame or a length of 0 switches to silence.
  void GenerateTone_Command(const platform::Bytes* frame, int32_t wavLength, int32_t Mode = 0);
  void GenerateTone_Command(const platform::Bytes& frame, int32_t wavLength, int32_t Mode = 0) {
    GenerateTone_Command(&frame, wavLength, Mode);
  }
  void GenerateTone_FreqAndCommand(double freqRate, double freqPlayTimeInSecond, const platform::Bytes& wholeCmdData,
                                   int32_t wavLength, int32_t Mode = 0);
  void GenerateTone_Frequency(double frequency, double playTimeInSecond);
  void GenerateTone_Frequency(double frequency1, double playTimeInSecond1, double frequency2,
                              double playTimeInSecond2);
  void GenerateTone_PlayZero();
  void GenerateTone_PlayNonStopPowerFreq();
  void resetWavResultWithNewLength(int32_t length);
  void Clear();

  // Samples a mode 0/1 wave of `byteCount` bytes takes at `frequency` bits per second; 0 when the frequency is
  // not positive or the result does not fit.
  static int32_t wavLengthForBytes(double frequency, size_t byteCount);

  // --- Writers: each takes the sample array and a write position and returns the new position. Writes that
  // would land outside the array are dropped. ---
  int32_t WriteByte(std::span<int16_t> wav, int32_t current, uint8_t data, int32_t Mode);
  int32_t WriteBit(std::span<int16_t> wav, int32_t current, bool bOne);
  int32_t WriteBit_11025(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode);
  int32_t WriteSymbol_11025(std::span<int16_t> wav, int32_t current, int symbolType, int32_t Mode);
  int32_t WriteBit_FSK(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode);
  int32_t WriteSymbol_FSK(std::span<int16_t> wav, int32_t current, bool bOne, int32_t Mode);

  // --- Render thread ---
  // Fills `output` (kBytesPerFrame bytes a frame, at most inNumberFrames frames) by the handler of
  // audioCallbackCode; codes without a handler leave the buffer untouched.
  void playerCallbackHandler(uint32_t inNumberFrames, std::span<uint8_t> output);
  void playerCallbackHandler_C01(uint32_t inNumberFrames, std::span<uint8_t> output);
  void playerCallbackHandler_C03(uint32_t inNumberFrames, std::span<uint8_t> output);
  void playerCallbackHandler_C04(uint32_t inNumberFrames, std::span<uint8_t> output);
  void playerCallbackHandler_C05(uint32_t inNumberFrames, std::span<uint8_t> output);
  void playerCallbackHandler_C06(uint32_t inNumberFrames, std::span<uint8_t> output);

  static double getSampleRate() { return kSampleRate; }
  static std::string decimalToBinary(long long value);

  // --- Accessors ---
  double cmdOutputFrequency() const { return cmdOutputFrequency_.load(); }
  void setCmdOutputFrequency(double v) { cmdOutputFrequency_.store(v); }
  uint32_t audioCallbackCode() const { return audioCallbackCode_.load(); }
  void setAudioCallbackCode(uint32_t v) { audioCallbackCode_.store(v); }
  bool isUseWavResult1() const { return (playWord_.load() & 1U) != 0; }
  // True from a new wave or tone request until the next buffer handler has restarted the played count.
  bool isNeedToResetPacket() const { return (playWord_.load() >> 1) != seenGeneration_.load(); }
  void setIsNeedToResetPacket(bool v);
  bool isPlayZero() const { return isPlayZero_.load(); }
  void setIsPlayZero(bool v) { isPlayZero_.store(v); }
  bool isPlayFrequencyAndNonCmd() const { return isPlayFrequencyAndNonCmd_.load(); }
  void setIsPlayFrequencyAndNonCmd(bool v) { isPlayFrequencyAndNonCmd_.store(v); }
  bool isPlayPrefixFreq() const { return isPlayPrefixFreq_.load(); }
  void setIsPlayPrefixFreq(bool v) { isPlayPrefixFreq_.store(v); }
  bool isPlayNonStopPowerFreq() const { return isPlayNonStopPowerFreq_.load(); }
  void setIsPlayNonStopPowerFreq(bool v) { isPlayNonStopPowerFreq_.store(v); }
  double freqRate_Prefix() const { return freqRate_Prefix_.load(); }
  double freqRate2() const { return freqRate2_.load(); }
  double freqPlayTimeInSecond_Prefix() const { return freqPlayTimeInSecond_Prefix_.load(); }
  double freqPlayTimeInSecond2() const { return freqPlayTimeInSecond2_.load(); }
  int32_t totalPlayedPackage() const { return totalPlayedPackage_.load(); }
  void setTotalPlayedPackage(int32_t v) { totalPlayedPackage_.store(v); }
  // Copies of the stored waves (worker side; for diagnostics and tests).
  std::vector<int16_t> wavResult1() const;
  std::vector<int16_t> wavResult2() const;
  int32_t wavResultLen1() const;
  int32_t wavResultLen2() const;
  // The wave the handlers currently play.
  std::vector<int16_t> currentWave() const;

 private:
  struct Wave {
    std::unique_ptr<int16_t[]> samples;
    int32_t length = 0;
  };
  struct Retired {
    Wave* wave;
    uint64_t cycle;  // render cycles numbered up to this one may still hold it
  };
  enum class Format { C01, C03, C04, C05, C06 };

  void retire(Wave* wave);
  void reclaimRetired(bool all);
  std::vector<int16_t> copyOf(const std::atomic<Wave*>& slot) const;
  void render(Format format, uint32_t inNumberFrames, std::span<uint8_t> output);

  std::atomic<double> cmdOutputFrequency_{3000.0};
  std::atomic<uint32_t> audioCallbackCode_{0};
  // prevState of the 11025 writer: previous bit, previous symbol (worker only).
  std::array<uint8_t, 2> prevState_{0, 0};
  std::atomic<Wave*> wavResult1_{nullptr};
  std::atomic<Wave*> wavResult2_{nullptr};
  // Bit 0: isUseWavResult1. Bits 1..: generation, bumped by every wave or tone request. Publishing the buffer
  // choice and the restart in one word keeps a render cycle from pairing a new wave with an old played count.
  std::atomic<uint64_t> playWord_{1};
  std::atomic<uint64_t> seenGeneration_{0};  // generation whose restart a handler has done
  std::atomic<bool> isPlayZero_{true};
  std::atomic<bool> isPlayFrequencyAndNonCmd_{false};
  std::atomic<bool> isPlayPrefixFreq_{false};
  std::atomic<bool> isPlayNonStopPowerFreq_{false};
  std::atomic<double> freqRate_Prefix_{0};
  std::atomic<double> freqRate2_{0};
  std::atomic<double> freqPlayTimeInSecond_Prefix_{0};
  std::atomic<double> freqPlayTimeInSecond2_{0};
  std::atomic<int32_t> totalPlayedPackage_{0};

  // Wave retirement: a render cycle counts itself in at entry and out at exit; a wave replaced while cycle k may
  // have picked it up is freed once cycles up to k have ended.
  std::atomic<uint64_t> cyclesStarted_{0};
  std::atomic<uint64_t> cyclesEnded_{0};
  mutable platform::Mutex workerMutex_;  // worker-side only: serialises Generate*/Clear and the retired list
  std::vector<Retired> retired_;
};

}  // namespace drennik
