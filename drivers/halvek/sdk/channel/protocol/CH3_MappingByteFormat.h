#pragma once
// The mapping-byte command format of the older command generation: a count byte, up to five mapping bytes whose
// bits (field i = mapping byte i / 8, bit 7 - i % 8) say which fields of a known ordered list are present, then the
// present fields back to back.
#include "drivers/halvek/DrennikExport.h"
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace drennik {

// A field of the decoder's list: its name and its length in bytes; kVariableLength means one length byte, then
// that many bytes.
struct DRENNIK_EXPORT CH3_MappingField {
  std::string name;
  int length;
};
inline constexpr int kCH3_MappingVariableLength = -1;

class DRENNIK_EXPORT CH3_MappingByteFormat {
 public:
  // 10, count byte (k = max(1, ceil(n / 8)) | 0x10 for an ack), mapping byte 0, non-zero mapping bytes 1..4, then
  // the present values. A value is bytes (taken as they are), hexadecimal text (decoded), or anything else with a
  // length (arrays, dictionaries: marks presence, adds no bytes). Empty or null values are absent fields. Numbers
  // and booleans mark presence and add no bytes. Values past the fortieth get no mapping bit.
  [[nodiscard]] static platform::Bytes buildMappingByteCommandFormat(const platform::Array& values, bool isRequireAck);

  // Input starts at the count byte. {"isRequireAck": bool, <field>: hex of its bytes ...}; std::nullopt for input
  // under 2 bytes. A field running past the input is logged ("Error - %d%d invalid length") and not stored; the
  // rest of that mapping byte's bits are skipped and the next mapping byte starts at its own field.
  [[nodiscard]] static std::optional<platform::Dictionary> decodeMappingByteCommandFormat(
      std::span<const uint8_t> data, const std::vector<CH3_MappingField>& dataKeyAndLengthArray);
  // The same with the field list as the protocol controllers keep it: an array of one-entry dictionaries
  // {name: length}. An entry of another shape stands for a field that can never be read (a set bit for it is
  // logged as an invalid length).
  [[nodiscard]] static std::optional<platform::Dictionary> decodeMappingByteCommandFormat_dataKeyAndLengthArray(
      std::span<const uint8_t> data, const platform::Array& dataKeyAndLengthArray);
};

}  // namespace drennik
