#pragma once
// The one BER-TLV walker behind the Corvane SDK's TLV readers. It reads tag, length and value through a bounded
// cursor and stops at the end of the data; an item whose tag, length or value runs off the end is dropped.
//   Tag: one byte unless its low five bits are all set; then more bytes while the last one has bit 8 set
//        (ISO 7816-4 5.2.2.1), or, with the reader's private-tag rule, until FFE0-FFEA / FFF0-FFFF is recognised.
//   Length: below 0x80 the byte itself; else the low two bits of the first byte give 1-3 following bytes, and 0
//        means the byte's own value. The reader sets bits A0 / C0 of that first byte for masked / encrypted values.
//   Templates (tags E0-EF) are entered: the walker yields them with no value and goes on with their contents.
#include "drivers/corvane/MorvaskExport.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/sdk/DUVByteReader.h"

namespace morvask {

struct MORVASK_EXPORT DUVTlvItem {
  std::span<const uint8_t> tag;
  uint8_t firstLengthByte = 0;
  bool isTemplate = false;
  std::span<const uint8_t> value;  // empty for a template
};

class MORVASK_EXPORT DUVTlvReader {
 public:
  DUVTlvReader(std::span<const uint8_t> data, bool privateTags) : data_(data), cursor_(data), private_(privateTags) {}

  // The next item, or nothing at the end of the data (or of its last complete item).
  std::optional<DUVTlvItem> next();

 private:
  std::span<const uint8_t> data_;
  DUVByteReader cursor_;
  bool private_;
};

}  // namespace morvask
