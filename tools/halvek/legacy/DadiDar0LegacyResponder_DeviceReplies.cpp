/*
 * Builds reply payloads byte by byte for use in the legacy responder's scripts. The functions keep
 * no state; all return bare payload bytes except printAnswer, which returns a complete Answer.
 */
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace halvek_sim::dadidar0_replies {

using platform::Bytes;

Bytes deviceInfo(const DeviceInfo& info) {
  Bytes out{0x00,
            info.trackCode,
            info.hardware[0],
            info.hardware[1],
            info.bootloader[0],
            info.bootloader[1],
            info.mainProcessor[0],
            info.mainProcessor[1],
            static_cast<uint8_t>(info.usb ? 1 : 0),
            static_cast<uint8_t>(info.charging ? 1 : 0),
            static_cast<uint8_t>(info.battery >> 8),
            static_cast<uint8_t>(info.battery & 0xFF)};
  // Optional parts are appended without a marker, so leaving one out moves everything after it
  // forward.
  if (info.productID) out.insert(out.end(), info.productID->begin(), info.productID->end());
  if (info.coprocessor) out.insert(out.end(), info.coprocessor->begin(), info.coprocessor->end());
  for (const Bytes& field : info.lengthPrefixed) {
    // The length is a single byte, so a field may hold at most 255 bytes. An empty field writes 00
    // and so keeps its place in the sequence.
    out.push_back(static_cast<uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

Bytes withCheckByte(const Bytes& data) {
  Bytes out = data;
  out.push_back(drennik::CH3_specialCrcCheckByte(data));
  return out;
}

Bytes apduReply(uint16_t lengthField, const Bytes& apdu) {
  // The length field is written as given, not derived from the APDU, and the check byte covers it
  // too.
  Bytes out{static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField & 0xFF)};
  out.insert(out.end(), apdu.begin(), apdu.end());
  out.push_back(drennik::CH3_specialCrcCheckByte(out));
  return out;
}

Answer printAnswer(uint8_t total, uint8_t number, uint8_t status) {
  // The first 0x00 is the acknowledgement status; the printer's own status travels in the frame
  // that follows.
  return Answer{0x00, {Frame{kPrintAnswerId, {total, number, status}}}};
}

Bytes mappingByteReply(const std::vector<MappingField>& fields, bool requireAck) {
  // One bit per field, rounded up: 9 fields need 2 bytes. The header keeps this count in its low
  // four bits, which limits it to 15 bytes or 120 fields; with requireAck, 9 fields give 0x12.
  const std::size_t bitmapBytes = (fields.size() + 7) / 8;
  Bytes out{static_cast<uint8_t>((bitmapBytes & 0x0F) | (requireAck ? 0x10 : 0x00))};
  Bytes bitmap(bitmapBytes, 0x00);
  Bytes values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    if (!f.value) continue;
    // Bits run from the highest down, so field 0 is 0x80 of the first byte and field 9 is 0x40 of
    // the second. A fixed AA BB, an absent field and a variable 01 give 01 A0 AA BB 01 01.
    bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (0x80 >> (i % 8)));
    if (f.variable) values.push_back(static_cast<uint8_t>(f.value->size()));
    values.insert(values.end(), f.value->begin(), f.value->end());
  }
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

}  // namespace halvek_sim::dadidar0_replies
