#pragma once
// The three framings of Corvane readers and their checksums:
//   ReVOdank2: "ReVOdank2" 00, command, sub-command (reply: status), length (2, high byte first), data,
//              CRC-16/CCITT-FALSE of everything before it, low byte first;
//   legacy:    02, length (2, low byte first), data, LRC, SUM (of the data only), 03;
//   uKel:      02, data, 03, LRC of all three parts (a reply: LRC of the data only, optionally after one 06).
// Builders never fail; checks and readers take any bytes and never read past them.
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr size_t kRevoHeaderSize = 10;   // "ReVOdank2" 00
inline constexpr size_t kRevoMinFrame = 16;     // header, command, status, length, CRC
inline constexpr size_t kRevoDataOffset = 14;
inline constexpr size_t kRevoStatusOffset = 11;
inline constexpr size_t kLegacyEnvelope = 6;    // STX, length (2), LRC, SUM, ETX
inline constexpr uint8_t kRevoFrameTypeCommand = 0x43;  // "C"
// The command that cancels the transaction under way (05-01).
inline constexpr uint8_t kCmdCancel = 0x05;
inline constexpr uint8_t kRevoFrameTypeSpecial = 0x53;  // "S"

// "ReVOdank2" 00 and the protocol-1 header "ReVOdank" 00.
MORVASK_EXPORT std::span<const uint8_t> revoHeader();
MORVASK_EXPORT std::span<const uint8_t> revo1Header();

// CRC-16/CCITT-FALSE (polynomial 1021, initial FFFF, no reflection, no final XOR); "123456789" gives 29B1.
MORVASK_EXPORT uint16_t crc16(std::span<const uint8_t> bytes);
MORVASK_EXPORT uint8_t lrc(std::span<const uint8_t> bytes);
MORVASK_EXPORT uint8_t sum8(std::span<const uint8_t> bytes);

MORVASK_EXPORT platform::Bytes revoFrame(uint8_t command, uint8_t subCommand, std::span<const uint8_t> data);
MORVASK_EXPORT platform::Bytes revo1CommandFrame(uint8_t command, uint8_t subCommand, uint8_t data1, uint8_t data2);
MORVASK_EXPORT platform::Bytes revo1SpecialFrame(uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4);
MORVASK_EXPORT platform::Bytes legacyFrame(std::span<const uint8_t> body);
MORVASK_EXPORT platform::Bytes uKelFrame(std::span<const uint8_t> body);

// A legacy reply that is complete and correct: length = declared + 6, closing 03 (unless it opens with 06 or
// 15), LRC and SUM of the data right.
[[nodiscard]] MORVASK_EXPORT bool legacyFrameIsValid(std::span<const uint8_t> frame);
// An uKel reply with a right LRC (optionally after one 06); too short for that is refused.
[[nodiscard]] MORVASK_EXPORT bool uKelFrameIsValid(std::span<const uint8_t> frame);
// The data of an accepted legacy reply (offsets 3 ... length - 4), or nothing when too short.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> legacyData(std::span<const uint8_t> frame);
// The body of an accepted uKel reply, or nothing when too short.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> uKelBody(std::span<const uint8_t> frame);

// A ReVOdank2 reply read field by field: status always (12 bytes at least), the data field only when the whole
// field and the CRC are inside the reply (14 + L + 2 bytes at least).
struct MORVASK_EXPORT RevoReply {
  uint8_t command = 0;
  uint8_t status = 0;
  uint16_t length = 0;               // the declared data length (0 when the reply ends before it)
  std::optional<platform::Bytes> data;  // the data field when it lies whole inside the reply
  // The reader code of the reply: 0 for status 00, else EE00 + status.
  uint32_t readerCode() const;
};
// Nothing for a reply shorter than 12 bytes.
[[nodiscard]] MORVASK_EXPORT std::optional<RevoReply> readRevoReply(std::span<const uint8_t> reply);

}  // namespace morvask::duv
