/*
 * Builds and checks the byte frames exchanged with a card reader in four layouts: two that start
 * with a fixed text header and end in a CRC-16, and two that are wrapped in STX and ETX with XOR
 * or sum checks. The builders put the payload into a new buffer and compute the checks from bytes
 * already known, so the check bytes come after what they cover. On the receiving side, validation
 * and extraction are separate calls: the extractors look only at sizes. The functions share
 * nothing but constant tables and headers.
 */
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

#include <array>

#include "platform/ByteReader.h"

namespace morvask::duv {

namespace {

constexpr std::array<uint8_t, kRevoHeaderSize> kRevoHeader{'R', 'e', 'V', 'O', 'd', 'a', 'n', 'k', '2', 0x00};
constexpr std::array<uint8_t, 9> kRevo1Header{'R', 'e', 'V', 'O', 'd', 'a', 'n', 'k', 0x00};
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr uint16_t kCrcInitial = 0xFFFF;

// The byte-wise table of polynomial 1021 (entry 1 = 1021).
constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t v = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // The top bit leaving the register decides whether the polynomial is folded in. Entry 2
      // starts as 0x0200, reaches 0x8000 after six shifts, becomes 0x1021 on the seventh and
      // 0x2042 on the eighth.
      v = static_cast<uint16_t>((v & 0x8000) ? (v << 1) ^ kCrcPolynomial : (v << 1));
    }
    table[i] = v;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

// The CRC is taken before either byte is pushed, so it covers all that the frame holds so far,
// header included. Call it last. A CRC of 0x1234 goes out as 34 12, the reverse of the length
// order in revoFrame.
void appendCrcLowFirst(platform::Bytes& frame) {
  const uint16_t crc = crc16(frame);
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

}  // namespace

std::span<const uint8_t> revoHeader() { return kRevoHeader; }
std::span<const uint8_t> revo1Header() { return kRevo1Header; }

uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = kCrcInitial;
  // The high byte of the running CRC, mixed with the input byte, picks the table entry. A single
  // 0x00 byte gives 0xE1F0, and empty input returns the initial 0xFFFF.
  for (uint8_t b : bytes) crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
  return crc;
}

uint8_t lrc(std::span<const uint8_t> bytes) {
  uint8_t v = 0;
  for (uint8_t b : bytes) v ^= b;
  return v;
}

// Wraps modulo 256, so FF and 02 add up to 01. Unlike the XOR in lrc, equal bytes do not cancel
// out.
uint8_t sum8(std::span<const uint8_t> bytes) {
  uint8_t v = 0;
  for (uint8_t b : bytes) v = static_cast<uint8_t>(v + b);
  return v;
}

platform::Bytes revoFrame(uint8_t command, uint8_t subCommand, std::span<const uint8_t> data) {
  // The length field has 16 bits: longer data cannot be framed, so it is cut there.
  const size_t n = data.size() > 0xFFFF ? 0xFFFF : data.size();
  platform::Bytes frame(kRevoHeader.begin(), kRevoHeader.end());
  frame.reserve(kRevoMinFrame + n);
  frame.push_back(command);
  frame.push_back(subCommand);
  // High byte first: 300 data bytes are written as 01 2C. The count is the one after cutting, so
  // it matches the bytes that follow.
  frame.push_back(static_cast<uint8_t>(n >> 8));
  frame.push_back(static_cast<uint8_t>(n & 0xFF));
  frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  appendCrcLowFirst(frame);
  return frame;
}

// This layout has no length field, as the type byte is followed by exactly four bytes.
platform::Bytes revo1CommandFrame(uint8_t command, uint8_t subCommand, uint8_t data1, uint8_t data2) {
  platform::Bytes frame(kRevo1Header.begin(), kRevo1Header.end());
  frame.insert(frame.end(), {kRevoFrameTypeCommand, command, subCommand, data1, data2});
  appendCrcLowFirst(frame);
  return frame;
}

platform::Bytes revo1SpecialFrame(uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4) {
  platform::Bytes frame(kRevo1Header.begin(), kRevo1Header.end());
  frame.insert(frame.end(), {kRevoFrameTypeSpecial, d1, d2, d3, d4});
  appendCrcLowFirst(frame);
  return frame;
}

// Both checks cover only the data, not STX or the length, which goes low byte first. Body 01 03
// becomes STX 02 00 01 03 02 04 ETX. A body over 65535 bytes is cut to fit the length field.
platform::Bytes legacyFrame(std::span<const uint8_t> body) {
  const size_t n = body.size() > 0xFFFF ? 0xFFFF : body.size();
  const auto data = body.first(n);
  platform::Bytes frame;
  frame.reserve(n + kLegacyEnvelope);
  frame.push_back(kStx);
  frame.push_back(static_cast<uint8_t>(n & 0xFF));
  frame.push_back(static_cast<uint8_t>(n >> 8));
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(lrc(data));
  frame.push_back(sum8(data));
  frame.push_back(kEtx);
  return frame;
}

platform::Bytes uKelFrame(std::span<const uint8_t> body) {
  platform::Bytes frame;
  frame.reserve(body.size() + 3);
  frame.push_back(kStx);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(kEtx);
  // Runs over STX, body and ETX, since all three are already in the buffer.
  frame.push_back(lrc(frame));
  return frame;
}

bool legacyFrameIsValid(std::span<const uint8_t> frame) {
  platform::ByteReader r(frame);
  const auto first = r.u8();
  const auto lo = r.u8();
  const auto hi = r.u8();
  if (!first || !lo || !hi) return false;
  const size_t declared = static_cast<size_t>(*lo) | (static_cast<size_t>(*hi) << 8);
  // Demands an exact match, so both truncated frames and trailing bytes are rejected before the
  // checks are read.
  if (frame.size() != declared + kLegacyEnvelope) return false;
  // The ETX test applies only when the first byte is neither ACK nor NAK.
  if (*first != kAck && *first != kNak && frame.back() != kEtx) return false;
  const auto data = r.take(declared);
  const auto checkLrc = r.u8();
  const auto checkSum = r.u8();
  return data && checkLrc && checkSum && *checkLrc == lrc(*data) && *checkSum == sum8(*data);
}

bool uKelFrameIsValid(std::span<const uint8_t> frame) {
  // Smallest reply: STX, ETX, LRC (after an optional ACK).
  const size_t skip = !frame.empty() && frame[0] == kAck ? 1 : 0;
  // Must precede the indexing below, which reads the first and the second-last byte.
  if (frame.size() < skip + 3) return false;
  if (frame[0] != kAck && frame[0] != kNak && frame[frame.size() - 2] != kEtx) return false;
  const auto body = frame.subspan(skip + 1, frame.size() - skip - 3);
  return lrc(body) == frame.back();
}

// Takes the data by position and does not consult the declared length or the checks;
// legacyFrameIsValid does that.
std::optional<platform::Bytes> legacyData(std::span<const uint8_t> frame) {
  if (frame.size() < kLegacyEnvelope) return std::nullopt;
  const auto data = frame.subspan(3, frame.size() - kLegacyEnvelope);
  return platform::Bytes(data.begin(), data.end());
}

std::optional<platform::Bytes> uKelBody(std::span<const uint8_t> frame) {
  const size_t skip = !frame.empty() && frame[0] == kAck ? 1 : 0;
  if (frame.size() < skip + 3) return std::nullopt;
  // With a leading ACK, a five-byte frame gives offset 2 and length 1, which leaves just the byte
  // between STX and ETX.
  const auto body = frame.subspan(skip + 1, frame.size() - skip - 3);
  return platform::Bytes(body.begin(), body.end());
}

// A nonzero status lands in the low byte of 0xEE00, so status 0x12 gives 0xEE12.
uint32_t RevoReply::readerCode() const { return status == 0 ? 0 : 0xEE00u + status; }

// Only a missing command or status yields nullopt. A reply that ends later still returns those
// two, so the status of a short reply is not lost.
std::optional<RevoReply> readRevoReply(std::span<const uint8_t> reply) {
  platform::ByteReader r(reply, kRevoHeaderSize);
  RevoReply out;
  const auto command = r.u8();
  const auto status = r.u8();
  if (!command || !status) return std::nullopt;
  out.command = *command;
  out.status = *status;
  const auto length = r.u16be();
  if (!length) return out;
  // Set before the size test, so a cut-off reply keeps its declared length while data stays
  // unfilled. Length 5 needs seven more bytes, two of them for the CRC.
  out.length = *length;
  // The data field counts only when it and the CRC behind it are all inside the reply.
  if (!r.has(static_cast<size_t>(*length) + 2)) return out;
  const auto data = r.take(*length);
  out.data = platform::Bytes(data->begin(), data->end());
  return out;
}

}  // namespace morvask::duv
