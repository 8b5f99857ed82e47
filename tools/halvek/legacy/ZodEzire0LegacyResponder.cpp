/*
 * Puts a simulated reader on the headphone jack and lets a DadiDar0LegacyResponder, created on
 * that same reader, do the scripting, logging and answering. The static builders produce payloads
 * for those scripts and touch no reader state.
 */
#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

#include <algorithm>
#include <span>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "platform/Hex.h"

namespace halvek_sim {

ZodEzire0LegacyResponder::ZodEzire0LegacyResponder(SimHalvekReader& reader, platform::sim::HeadphoneJack& jack)
    : reader_(reader) {
  ReaderJackOptions options;
  options.framing = ReaderFraming::C05;
  options.commandRate = kSlowCommandRate;
  options.alternateCommandRate = kFastCommandRate;
  options.replyRate = kSlowReplyRate;
  reader.attachJack(jack, options);
  // Built with the Jack link, so its frames go out unstuffed and in one piece. Its constructor
  // installs the script on the reader.
  old_ = std::make_unique<DadiDar0LegacyResponder>(reader, ReaderLink::Jack);
}

platform::Bytes ZodEzire0LegacyResponder::lastPayload(uint8_t commandId) const {
  // commands() returns a copy, which must be held in a variable for the iterators below to stay
  // valid. Searching from the back finds the newest match first.
  const auto all = commands();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->commandId == commandId) return it->payload;
  }
  return {};
}

platform::Bytes ZodEzire0LegacyResponder::fid61(const platform::Bytes& value) {
  // The five extra bytes are FF, 61, two length bytes and the CRC-8.
  platform::Bytes out(value.size() + 5, 0x00);
  out[0] = 0xFF;
  out[1] = 0x61;
  out[2] = static_cast<uint8_t>(value.size() >> 8);
  out[3] = static_cast<uint8_t>(value.size() & 0xFF);
  std::copy(value.begin(), value.end(), out.begin() + 4);
  // The span skips the leading FF and stops before the CRC slot. For the value AA BB it covers
  // five bytes: 61 00 02 AA BB.
  out.back() = drennik::CH3_crc8(std::span<const uint8_t>(out).subspan(1, value.size() + 3));
  return out;
}

platform::Bytes ZodEzire0LegacyResponder::swipePacket() {
  // Records: KSN (08), PAN (01), expiry (05), encrypted track 2 (0A); a filler record brings them to whole cipher
  // blocks with the CRC-8, then the lot is enciphered.
  platform::Bytes plain = *platform::fromHex("080AFFFF9876543210E00001" "0106101234567890" "05022512" "0A03ABCDEF");
  // The 3 stands for the filler's tag, its length byte and the CRC-8. The records take 29 bytes,
  // and 29 + 3 = 32 is already whole blocks, so n is 0; the outer % 8 turns what would be 8 into
  // that 0.
  const std::size_t n = (8 - (plain.size() + 3) % 8) % 8;
  plain.push_back(0x00);
  plain.push_back(static_cast<uint8_t>(n));
  plain.insert(plain.end(), n, 0x00);
  plain.push_back(drennik::CH3_crc8(plain));
  const platform::Bytes encrypted = drennik::CH3_TrackDataDecoder::getTempData3(plain);
  platform::Bytes p{0x65, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(encrypted.size() >> 8),
                    static_cast<uint8_t>(encrypted.size() & 0xFF)};
  p.insert(p.end(), encrypted.begin(), encrypted.end());
  // This second CRC-8 covers the header and the cipher text, while the earlier one is enciphered
  // with the records.
  p.push_back(drennik::CH3_crc8(p));
  return p;
}

platform::Bytes ZodEzire0LegacyResponder::apduReply(uint16_t headWord, const platform::Bytes& response) {
  platform::Bytes out{static_cast<uint8_t>(headWord >> 8), static_cast<uint8_t>(headWord & 0xFF)};
  out.insert(out.end(), response.begin(), response.end());
  // The check byte is computed over the head word and the response together.
  out.push_back(drennik::CH3_specialCrcCheckByte(out));
  return out;
}

}  // namespace halvek_sim
