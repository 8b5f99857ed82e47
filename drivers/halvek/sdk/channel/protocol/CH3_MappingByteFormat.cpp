/*
 * Builds and reads commands in which a bitmap says which fields of an ordered list follow. The
 * builder marks each present value in the bitmap and then appends the bytes of the values in the
 * same order. The decoder walks the bits from the highest down and uses the caller's field list to
 * learn how many bytes each set bit takes from the input. Since nothing in the data names a field,
 * both sides depend on the same list order.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"

#include <algorithm>
#include <array>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Value;

namespace {

constexpr size_t kMaxMappingBytes = 5;

// Length of a build value as presence is judged, and the bytes it contributes.
size_t presenceLength(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::String: return v.stringValue()->size();
    case Value::Type::Bytes: return v.bytesValue()->size();
    case Value::Type::Array: return v.arrayValue()->size();
    case Value::Type::Dictionary: return v.dictionaryValue()->size();
    case Value::Type::ExchangeDictionary: return v.exchangeDictionaryValue()->size();
    default: return 1;
  }
}
// Kinds other than bytes and text add nothing, even though presenceLength counts them as present.
Bytes contribution(const Value& v) {
  if (const auto* b = v.bytesValue()) return *b;
  if (const auto* s = v.stringValue()) return CH3_hexToBytes(*s);
  return {};
}

}  // namespace

Bytes CH3_MappingByteFormat::buildMappingByteCommandFormat(const platform::Array& values, bool isRequireAck) {
  const size_t n = values.size();
  // With 9 values this is (9 + 7) / 8 = 2; with none it is still 1, as mapping byte 0 is written
  // in any case.
  const size_t k = std::max<size_t>(1, (n + 7) / 8);
  std::array<uint8_t, kMaxMappingBytes> mapping{};
  // The second bound stops at 40 values and keeps i / 8 inside the five-byte array.
  for (size_t i = 0; i < n && i < 8 * kMaxMappingBytes; ++i) {
    // Value 10 sets 0x80 >> 2 = 0x20 in mapping byte 1.
    if (presenceLength(values[i]) >= 1) mapping[i / 8] = static_cast<uint8_t>(mapping[i / 8] | (0x80u >> (i % 8)));
  }
  // Nine values with an ack give 0x02 | 0x10 = 0x12 as the count byte.
  Bytes out{0x10, static_cast<uint8_t>((k & 0x0F) | (isRequireAck ? 0x10 : 0x00))};
  out.push_back(mapping[0]);
  for (size_t m = 1; m < kMaxMappingBytes; ++m) {
    if (mapping[m] != 0) out.push_back(mapping[m]);
  }
  for (const Value& v : values) {
    if (presenceLength(v) == 0) continue;
    const Bytes b = contribution(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::optional<platform::Dictionary> CH3_MappingByteFormat::decodeMappingByteCommandFormat(
    std::span<const uint8_t> data, const std::vector<CH3_MappingField>& dataKeyAndLengthArray) {
  if (data.size() < 2) return std::nullopt;
  CH3_ByteReader reader(data);
  // The size check above guarantees a first byte, so the result can be dereferenced at once.
  const uint8_t count = *reader.u8();
  // Any bit in the high half counts as an ack request, not just 0x10.
  platform::Dictionary result{{"isRequireAck", count > 0x0F}};

  // Only the mapping bytes that are both announced and present are read.
  std::array<uint8_t, kMaxMappingBytes> mapping{};
  size_t mappingCount = 0;
  // The low half can announce up to 15 mapping bytes, but no more than the five that fit the array
  // are read.
  while (mappingCount < std::min<size_t>(count & 0x0F, kMaxMappingBytes)) {
    const auto b = reader.u8();
    if (!b) break;
    mapping[mappingCount++] = *b;
  }

  const size_t fields = dataKeyAndLengthArray.size();
  for (size_t mi = 0; mi < mappingCount; ++mi) {
    for (int bit = 7; bit >= 0; --bit) {
      // The inverse of the builder's placement: mapping byte 1, bit 5 gives 8 + 2 = field 10.
      const size_t f = mi * 8 + static_cast<size_t>(7 - bit);
      // Fields are numbered in the order they are visited, so once one lies past the list all
      // later ones do too.
      if (f >= fields) return result;
      if ((mapping[mi] & (1u << bit)) == 0) continue;
      const CH3_MappingField& field = dataKeyAndLengthArray[f];
      std::optional<size_t> length;
      if (field.length == kCH3_MappingVariableLength) {
        // With no length byte left, length stays unset and the field is handled as an invalid
        // length below.
        if (auto l = reader.u8()) length = *l;
      } else if (field.length >= 0) {
        length = static_cast<size_t>(field.length);
      }
      const auto bytes = length ? reader.take(*length) : std::nullopt;
      if (!bytes) {
        platform::Console::logf("Error - %d%d invalid length", static_cast<int>(mi), bit);
        break;
      }
      result[field.name] = CH3_bytesToHex(*bytes);
    }
  }
  return result;
}

std::optional<platform::Dictionary> CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(
    std::span<const uint8_t> data, const platform::Array& dataKeyAndLengthArray) {
  // Any length outside what a field can have (-1 or 0..255 in practice) is refused when its bit is met.
  constexpr int kUnreadable = -2;
  std::vector<CH3_MappingField> fields;
  fields.reserve(dataKeyAndLengthArray.size());
  for (const Value& entry : dataKeyAndLengthArray) {
    const platform::Dictionary* d = entry.dictionaryValue();
    if (d == nullptr || d->size() != 1) {
      // The placeholder keeps later entries at their own index; leaving it out would shift each of
      // them to the wrong mapping bit.
      fields.push_back({std::string(), kUnreadable});
      continue;
    }
    const auto& [name, length] = *d->begin();
    const auto n = length.asInteger();
    // The range test comes before the narrowing to int. A length that is no integer or falls
    // outside the range becomes -2, which the decoder treats as neither variable nor fixed.
    fields.push_back({name, n && *n >= kCH3_MappingVariableLength && *n <= 0xFFFF ? static_cast<int>(*n) : kUnreadable});
  }
  return decodeMappingByteCommandFormat(data, fields);
}

}  // namespace drennik
