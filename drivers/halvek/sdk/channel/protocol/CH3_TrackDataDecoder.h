#pragma once
// Track-data packets of a magnetic-stripe read: the first byte names the format (02, 16, 1C, 36, 46, 54, 55, 60,
// 61, 64, 65); the result is the track-data card dictionary ("formatID", "maskedPAN", "expiryDate", "ksn",
// "encTrack1".., "PANLength" as a number, ...), or {"Error": "CRCError"} / {"Error": "CardDataLengthNotMatch 1|2"}.
// Every field is bounds-checked: a field running past the packet (or the decrypted payload) is a length error.
#include "drivers/halvek/DrennikExport.h"
#include <optional>
#include <span>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_TrackDataDecoder {
 public:
  // std::nullopt (and "Card format is not support, please update API.") for an unknown or missing format id.
  // `projectCode` is the reader family's code, which decides the layout and decoding of format 61.
  [[nodiscard]] static std::optional<platform::Dictionary> decodeTrackDataPacketFormat(std::span<const uint8_t> packet,
                                                                         int projectCode);
  [[nodiscard]] static platform::Dictionary decodeTrackDataPacketFormat_0x65(std::span<const uint8_t> packet);
  // Records tag (1), length (1), value: {"0A": value hex, ...}; a record running past the end ends the parse.
  [[nodiscard]] static platform::Dictionary decodeTlv_FID65_CSwiper(std::span<const uint8_t> records);

  // The card-data cipher: two-key triple DES, CBC, zero vector, no padding. Misaligned input gives empty bytes.
  [[nodiscard]] static platform::Bytes getTempData1(const std::string& hex);
  [[nodiscard]] static platform::Bytes getTempData2(const platform::Bytes& data);
  [[nodiscard]] static platform::Bytes getTempData3(const platform::Bytes& data);
};

}  // namespace drennik
