#pragma once
// The command-protocol side of the simulated HALVEK reader (current protocol). It reads the host's command
// payloads (identifier, status, length, TLV data, CRC-8) and answers from a script: a reply with the request's
// identifier (top bit cleared, plus one), a negative acknowledgement, a reply split into blocks (with repeated or
// skipped blocks on demand), unsolicited reader events, or silence. Its output is C11 channel frames (status,
// block byte, length, payload, CRC-8) and, for tests that sit right above the channel layer, the dictionaries
// the channel layer hands its delegate for those frames.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace halvek_sim {

// One command as the reader sees it.
struct ZazEvezovRequest {
  std::string commandId;        // "8200"; "50" for the init command
  uint8_t status = 0;
  platform::Bytes data;         // the TLV data
  platform::Dictionary tlv;     // tag -> value, upper-case hexadecimal
  bool crcOk = false;
  bool isChannelAck = false;    // an empty frame: the host's acknowledgement of a block
  int channelStatus = 0;
  int currentBlockIndex = 0;
  int maxBlockIndex = 0;
};

// What the reader does about one command.
struct ZazEvezovAction {
  enum class Kind { Reply, Nack, Silence, Blocks };
  Kind kind = Kind::Reply;
  platform::Bytes tlv;            // Reply/Blocks: the reply's TLV data
  uint8_t replyStatus = 0;        // Reply/Blocks: status byte of the reply payload (low nibble status, battery bits)
  std::string replyId;            // empty: derived from the request
  int nackStatus = 2;             // Nack
  std::size_t blockSize = 16;     // Blocks: bytes of payload per block
  std::vector<int> blockOrder;    // Blocks: the order blocks go out (default 0..n-1); repeats and gaps allowed

  static ZazEvezovAction reply(platform::Bytes tlv = {}, uint8_t status = 0);
  static ZazEvezovAction nack(int status);
  static ZazEvezovAction silence();
  static ZazEvezovAction blocks(platform::Bytes tlv, std::size_t blockSize, std::vector<int> order = {});
};

class ZazEvezovReaderResponder {
 public:
  static constexpr uint8_t kInitCommand = 0x50, kInitMarker = 0x80;

  // --- Payloads and frames ---
  // The reply identifier of a host request: top bit cleared, one added to the second byte ("8200" -> "0201").
  static std::string replyIdFor(const std::string& requestId);
  // Identifier, status, length (two bytes), data, CRC-8.
  static platform::Bytes payload(const std::string& commandId, const platform::Bytes& tlv, uint8_t status = 0);
  // status, block byte (max << 4 | current), length (two bytes), payload, CRC-8.
  static platform::Bytes c11Frame(uint8_t channelStatus, int currentBlockIndex, int maxBlockIndex,
                                  const platform::Bytes& payload);
  // The dictionary the channel layer hands its delegate for a valid C11 frame.
  static platform::Dictionary channelDict(const platform::Bytes& frame);
  // A channel-level acknowledgement (empty payload) with a status.
  static platform::Bytes channelAck(int status, int currentBlockIndex, int maxBlockIndex);
  // Whether a host command is the acknowledgement of a reader reply or event ("830B" for "030A"), which the
  // reader does not answer.
  static bool isHostAcknowledgement(const std::string& commandId);
  // Reads a host command payload (not a frame); std::nullopt when shorter than an identifier.
  static std::optional<ZazEvezovRequest> parseCommandPayload(const platform::Bytes& payload);
  // Reads the host's init command (50, 80, length, data, CRC-8), which travels outside the C11 framing; its
  // request identifier is "50" and its reply's "5001". std::nullopt for any other frame.
  static std::optional<ZazEvezovRequest> parseInitFrame(const platform::Bytes& frame);
  // Reads a host C11 frame (status, block, length, payload, CRC).
  static std::optional<ZazEvezovRequest> parseFrame(const platform::Bytes& frame);
  // Builds one TLV item (one-byte length up to 127, 81 xx up to 255, 82 xx xx beyond).
  static platform::Bytes tlv(const std::string& tagHex, const platform::Bytes& value);
  static platform::Bytes tlvHex(const std::string& tagHex, const std::string& valueHex);

  // --- Script ---
  // Actions for commands with this identifier, used in order; the last one repeats. Commands without a script
  // get a reply holding the success byte (DE 00).
  void script(const std::string& commandId, std::vector<ZazEvezovAction> actions);
  // A custom answer for every command (overrides the per-identifier script when it returns a value).
  void setHandler(std::function<std::optional<ZazEvezovAction>(const ZazEvezovRequest&)> handler);
  // What the reader answers to a device-information request ("8000") for a tag of its list (DF0A); tags it has
  // no value for are left out of the reply. Used when no script or handler answers the request.
  void setDeviceInfoTag(const std::string& tagHex, const platform::Bytes& value);

  // Answers one host frame: the frames the reader sends back (none for silence or for a host acknowledgement).
  std::vector<platform::Bytes> respond(const ZazEvezovRequest& request);
  // Answers one host C11 frame: blocks of a split command are acknowledged one by one and the whole command is
  // answered after its last block.
  std::vector<platform::Bytes> respondToFrame(const platform::Bytes& frame);
  std::vector<ZazEvezovRequest> received() const { return received_; }
  void clearReceived() { received_.clear(); }

 private:
  std::map<std::string, std::deque<ZazEvezovAction>> scripts_;
  std::function<std::optional<ZazEvezovAction>(const ZazEvezovRequest&)> handler_;
  std::vector<ZazEvezovRequest> received_;
  std::map<int, platform::Bytes> commandBlocks_;
  std::map<std::string, platform::Bytes> deviceInfo_;
};

}  // namespace halvek_sim
