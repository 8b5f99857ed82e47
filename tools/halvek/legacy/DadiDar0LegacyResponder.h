#pragma once
// A DadiDar reader on the old firmware, on the far side of a simulated link: it speaks one-byte-ID old frames
// (command, status, length (2), data, CRC-8; the acknowledgement in its short form F1, ID, status, CRC-8),
// AABB-stuffed over the accessory and Bluetooth LE, plain on the jack. For every command it receives it
// acknowledges with 0xF1 [ID, status] (a status chosen per command, 0x00 by default) and then sends the frames
// scripted for that command. It also sends its start-up message on link-up, answers the current protocol's init
// in the old frames, answers Init 0x50 with 0x51 and its version bytes, enciphers its frames under a test session
// token (status bit 0x40), and records the host's acknowledgements apart from its commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "tools/halvek/SimHalvekReader.h"

namespace halvek_sim {

class DadiDar0LegacyResponder {
 public:
  struct Frame {
    uint8_t id = 0;
    platform::Bytes payload;
    uint8_t status = 0x00;  // 0x01 and up: marked as a resend
  };
  // What the reader does with one command: the acknowledgement status (std::nullopt: silence) and the frames that
  // follow it.
  struct Answer {
    std::optional<uint8_t> ackStatus = 0x00;
    std::vector<Frame> frames;
  };

  static constexpr uint8_t kAckId = 0xF1;
  static constexpr uint8_t kStartUpId = 0x66;
  static constexpr uint8_t kInitId = 0x50;
  static constexpr uint8_t kInitReplyId = 0x51;
  static constexpr uint8_t kEncryptedBit = 0x40;

  // Takes over the reader's script; `link` is where its unsolicited frames go.
  DadiDar0LegacyResponder(SimHalvekReader& reader, ReaderLink link);

  // The answer to every later command with this ID (replaces an earlier one); queued answers go first.
  void setAnswer(uint8_t commandId, Answer answer);
  // One answer for the next command with this ID only.
  void queueAnswer(uint8_t commandId, Answer answer);
  // Firmware version sent in bytes 6 and 7 of the Init 0x51 reply.
  void setFirmwareVersion(uint8_t major, uint8_t minor);
  // Frames (not acknowledgements) are enciphered under this 8-byte token; empty turns it off.
  void setSessionToken(const platform::Bytes& token);

  // Sends frames that answer no command.
  void send(const std::vector<Frame>& frames);
  void sendStartUp();
  // A reply cut into numbered blocks: [count, number, data...] of at most `perBlock` data bytes each.
  [[nodiscard]] static std::vector<Frame> blocks(uint8_t id, const platform::Bytes& data, std::size_t perBlock);
  // The wire form of a frame on this responder's link (stuffed except on the jack), enciphered when a token is set.
  // A 0x27 or 0x43 payload ends in its check byte (see dadidar0_replies::withCheckByte); enciphered, the data before
  // it are enciphered and the check byte is recomputed over the cipher text and sent after it in the clear.
  [[nodiscard]] platform::Bytes wire(const Frame& frame) const;

  // Commands the host sent (acknowledgements excluded), with deciphered payloads.
  [[nodiscard]] std::vector<ReaderCommand> commands() const;
  // The host's acknowledgements: [ID, status] each.
  [[nodiscard]] std::vector<platform::Bytes> hostAcks() const;
  [[nodiscard]] std::size_t countOf(uint8_t commandId) const;
  void clear();

 private:
  std::optional<platform::Bytes> onCommand(const ReaderCommand& command);
  [[nodiscard]] platform::Bytes encipher(const platform::Bytes& payload) const;
  [[nodiscard]] std::optional<platform::Bytes> decipher(const platform::Bytes& payload) const;

  SimHalvekReader& reader_;
  ReaderLink link_;
  mutable platform::Mutex mutex_;
  std::map<uint8_t, Answer> answers_;
  std::map<uint8_t, std::vector<Answer>> queued_;
  platform::Bytes sessionToken_;
  uint8_t major_ = 3;
  uint8_t minor_ = 58;
  std::vector<ReaderCommand> commands_;
  std::vector<platform::Bytes> hostAcks_;
};

}  // namespace halvek_sim
