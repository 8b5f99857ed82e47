/*
 * Packs received bits into bytes and hands over finished frames through two buffers, one being
 * written while the other holds the last packet. ReceiveBit fills the current buffer; the frame
 * ends either in CheckPacketComplete, from the header's length, or in ChangeState, when the
 * receiver falls back to Idle. Both ways go through finishPacket, which swaps the buffers and
 * raises the flag that GetPacket clears.
 */
#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterState.h"

#include <algorithm>
#include <cstring>

namespace drennik {

CH3_AE_ManchesterState::CH3_AE_ManchesterState() {
  SetDataRate(kDefaultDataRate);
  Reset();
}

// Takes effect at once, even within a frame. At 4000 bit/s T is 44100 / 4000 = 11.025 samples.
void CH3_AE_ManchesterState::SetDataRate(uint32_t rate) {
  if (rate == 0) return;
  dataRate_ = rate;
  T = kSampleRate / static_cast<double>(rate);
  T025 = 0.25 * T;
  T04 = 0.4 * T;
  T06 = 0.6 * T;
  T075 = 0.75 * T;
  T125 = 1.25 * T;
  T175 = 1.75 * T;
  T6 = 6.0 * T;
}

void CH3_AE_ManchesterState::Reset() {
  state_ = CH3_AE_ManchesterStateEnum::Idle;
  packetReady_ = false;
  for (auto& b : buffers_) b.fill(0);
  writing_ = 0;
  byteIndex_ = 0;
  bitMask_ = 0x80;
  packetLength_ = 0;
  firstByte_ = 0;
  headerLength_ = 0;
  lengthField_ = 0;
}

// Zeros are written as explicitly as ones, because the buffers keep old bytes between packets.
void CH3_AE_ManchesterState::ReceiveBit(int bit) {
  uint8_t& current = buffers_[writing_][byteIndex_];
  if (bit != 0) {
    current = static_cast<uint8_t>(current | bitMask_);
  } else {
    current = static_cast<uint8_t>(current & ~bitMask_);
  }
  bitMask_ = static_cast<uint8_t>(bitMask_ >> 1);
  if (bitMask_ != 0) return;
  bitMask_ = 0x80;
  // An over-long frame keeps overwriting its last byte rather than running off the buffer.
  if (byteIndex_ < kBufferSize - 1) ++byteIndex_;
  if (endDetectingMethod_ == CH3_AE_ManchesterStateEndDetectingMethod::ByLength) CheckPacketComplete();
}

void CH3_AE_ManchesterState::CheckPacketComplete() {
  const int k = byteIndex_;
  const auto& bytes = buffers_[writing_];
  if (k == 1) {
    firstByte_ = bytes[0];
    if ((firstByte_ >= 0x15 && firstByte_ <= 0x19) || firstByte_ == 0x20) {
      headerLength_ = 4;
    } else if (firstByte_ == 0x55) {
      headerLength_ = 6;
    } else if (firstByte_ == 0xF1) {
      headerLength_ = 3;
    } else if (firstByte_ == 0xF2) {
      headerLength_ = 4;
    } else {
      ChangeState(CH3_AE_ManchesterStateEnum::Idle);  // not a reader frame: drop it
      return;
    }
  }
  // The length is little-endian where it has two bytes: 0x15, 0x10, 0x00 announces 16 bytes after
  // a 4-byte header, so the frame ends at 20.
  if (k == 4) {
    if (firstByte_ == 0x55) {
      lengthField_ = bytes[2] | (bytes[3] << 8);
    } else if (firstByte_ == 0xF1 || firstByte_ == 0xF2) {
      lengthField_ = bytes[1];
    } else {
      lengthField_ = bytes[1] | (bytes[2] << 8);
    }
    lengthField_ = std::min(lengthField_, kMaxLengthField);
  }
  // The capped length plus the longest header is 2006, within the buffer, so this point can always
  // be reached. A frame of fewer than five bytes closes at the fifth but keeps its own length.
  if (k >= 5 && k >= lengthField_ + headerLength_) {
    const int length = lengthField_ + headerLength_;
    const bool waiting = packetReady_;
    ChangeState(CH3_AE_ManchesterStateEnum::Idle);
    if (!waiting) finishPacket(length);
  }
}

void CH3_AE_ManchesterState::finishPacket(int length) {
  writing_ ^= 1;
  packetLength_ = length;
  packetReady_ = true;
  byteIndex_ = 0;
  bitMask_ = 0x80;
}

void CH3_AE_ManchesterState::ChangeState(CH3_AE_ManchesterStateEnum state) {
  if (state == state_) return;
  const CH3_AE_ManchesterStateEnum previous = state_;
  state_ = state;
  if (state == CH3_AE_ManchesterStateEnum::Preamble) {
    // A new preamble gives up a packet that was not fetched.
    packetReady_ = false;
    byteIndex_ = 0;
    headerLength_ = 0;
    lengthField_ = 0;
    // One decision can deliver a second bit after the frame has ended, so the bit position must be
    // set back here too.
    bitMask_ = 0x80;
  } else if (state == CH3_AE_ManchesterStateEnum::Idle) {
    // By silence, what arrived is the packet, whole bytes only (possibly none: an empty packet).
    if (previous == CH3_AE_ManchesterStateEnum::Data &&
        endDetectingMethod_ == CH3_AE_ManchesterStateEndDetectingMethod::BySilence && !packetReady_) {
      finishPacket(byteIndex_);
    }
    byteIndex_ = 0;
    bitMask_ = 0x80;
  }
}

int CH3_AE_ManchesterState::GetPacket(uint8_t* destination, int capacity) {
  // Cleared even when nothing is copied, so an empty packet does not stay ready.
  packetReady_ = false;
  if (destination == nullptr || packetLength_ < 1 || capacity < 1) return 0;
  const int count = std::min({packetLength_, capacity, kBufferSize});
  std::memcpy(destination, buffers_[writing_ ^ 1].data(), static_cast<size_t>(count));
  return count;
}

}  // namespace drennik
