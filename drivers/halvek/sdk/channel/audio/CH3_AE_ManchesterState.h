#pragma once
// Bit collector of the Manchester receiver: assembles bits (most significant first) into bytes and decides when a
// reader frame is complete, either from the length in its header or when the signal falls silent. Runs on the
// audio render thread; fixed buffers only.
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <cstdint>

namespace drennik {

enum class CH3_AE_ManchesterStateEnum : int32_t { Idle = 0, Preamble = 1, Data = 2 };
enum class CH3_AE_ManchesterStateEndDetectingMethod : int32_t { BySilence = 0, ByLength = 1 };

class DRENNIK_EXPORT CH3_AE_ManchesterState {
 public:
  static constexpr int kBufferSize = 2048;
  static constexpr double kSampleRate = 44100.0;
  static constexpr uint32_t kDefaultDataRate = 4000;
  // Longest length field a header may announce.
  static constexpr int kMaxLengthField = 2000;

  CH3_AE_ManchesterState();

  void ReceiveBit(int bit);
  void CheckPacketComplete();
  void ChangeState(CH3_AE_ManchesterStateEnum state);
  // Copies at most `capacity` bytes of the finished packet; clears the packet-ready flag.
  int GetPacket(uint8_t* destination, int capacity);
  void SetDataRate(uint32_t rate);
  void SetEndDetectingMethod(CH3_AE_ManchesterStateEndDetectingMethod method) { endDetectingMethod_ = method; }
  void Reset();

  CH3_AE_ManchesterStateEnum state() const { return state_; }
  bool isPacketReady() const { return packetReady_; }
  CH3_AE_ManchesterStateEndDetectingMethod endDetectingMethod() const { return endDetectingMethod_; }
  uint32_t dataRate() const { return dataRate_; }
  int byteIndex() const { return byteIndex_; }
  int packetLength() const { return packetLength_; }

  // Bit time in samples and the multiples the receiver compares intervals with.
  double T = 0, T025 = 0, T04 = 0, T06 = 0, T075 = 0, T125 = 0, T175 = 0, T6 = 0;

 private:
  void finishPacket(int length);

  CH3_AE_ManchesterStateEnum state_ = CH3_AE_ManchesterStateEnum::Idle;
  bool packetReady_ = false;
  uint32_t dataRate_ = kDefaultDataRate;
  CH3_AE_ManchesterStateEndDetectingMethod endDetectingMethod_ = CH3_AE_ManchesterStateEndDetectingMethod::ByLength;
  std::array<std::array<uint8_t, kBufferSize>, 2> buffers_{};
  int writing_ = 0;  // index of the buffer being written; the other holds the finished packet
  int byteIndex_ = 0;
  uint8_t bitMask_ = 0x80;
  int packetLength_ = 0;
  uint8_t firstByte_ = 0;
  uint8_t headerLength_ = 0;
  int lengthField_ = 0;
};

}  // namespace drennik
