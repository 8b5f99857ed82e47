#pragma once
// A ZodEzire reader on the old firmware behind the simulated headphone jack. It hears the phone's command wave at
// 3000 bit/s (Manchester; the 11025 symbol code is tried second) and answers at 4000 bit/s, or at 7350 bit/s when
// set so (a fast reader, which the phone then addresses on its fast carrier). Frames are the old one-byte-ID frames
// (command, status, length (2), data, CRC-8; the acknowledgement F1, ID, status, CRC-8). For every command it
// acknowledges with 0xF1 [ID, status] (0x00 by default, or silence) and then sends the frames scripted for that
// command. It also builds the reader's data: numbered frames, FID 61 blocks, swiped-card packets, APDU replies.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder.h"

namespace halvek_sim {

class ZodEzire0LegacyResponder {
 public:
  using Frame = DadiDar0LegacyResponder::Frame;
  using Answer = DadiDar0LegacyResponder::Answer;
  static constexpr double kSlowCommandRate = 3000;
  static constexpr double kFastCommandRate = 11025;
  static constexpr double kFastReplyRate = 7350;
  static constexpr double kSlowReplyRate = 4000;

  // Attaches `reader` to the jack and takes over its script.
  ZodEzire0LegacyResponder(SimHalvekReader& reader, platform::sim::HeadphoneJack& jack);

  void setAnswer(uint8_t commandId, Answer answer) { old_->setAnswer(commandId, std::move(answer)); }
  void queueAnswer(uint8_t commandId, Answer answer) { old_->queueAnswer(commandId, std::move(answer)); }
  void send(const std::vector<Frame>& frames) { old_->send(frames); }
  [[nodiscard]] std::vector<ReaderCommand> commands() const { return old_->commands(); }
  [[nodiscard]] std::vector<platform::Bytes> hostAcks() const { return old_->hostAcks(); }
  [[nodiscard]] std::size_t countOf(uint8_t commandId) const { return old_->countOf(commandId); }
  // The payload of the last command with this ID (empty when none came).
  [[nodiscard]] platform::Bytes lastPayload(uint8_t commandId) const;
  void clear() { old_->clear(); }
  // Bit rate of the later replies (kSlowReplyRate by default, or kFastReplyRate).
  void setReplyRate(double rate) { reader_.setJackReplyRate(rate); }

  // A reply cut into numbered frames: [count, number, data...] of at most `perFrame` data bytes each.
  [[nodiscard]] static std::vector<Frame> numbered(uint8_t id, const platform::Bytes& data, std::size_t perFrame) {
    return DadiDar0LegacyResponder::blocks(id, data, perFrame);
  }
  // An FID 61 block: FF 61, the value length (2), the value, a CRC-8 over 61..value.
  [[nodiscard]] static platform::Bytes fid61(const platform::Bytes& value);
  // A swiped card's track-data packet (format 65 under the card-data key) for PAN 1234567890, expiry 1225.
  [[nodiscard]] static platform::Bytes swipePacket();
  // An APDU reply body: the head word, the response, the special check byte.
  [[nodiscard]] static platform::Bytes apduReply(uint16_t headWord, const platform::Bytes& response);

 private:
  SimHalvekReader& reader_;
  std::unique_ptr<DadiDar0LegacyResponder> old_;
};

}  // namespace halvek_sim
