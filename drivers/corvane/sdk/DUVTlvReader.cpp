/*
 * Turns a byte span into one TLV item per call, the cursor carrying the position from call to
 * call. Tag, length and value are read in that order, and a shortfall in any of them returns
 * nothing. The spans in an item point into the caller's buffer, which must outlive both the reader
 * and its items.
 */
#include "drivers/corvane/sdk/DUVTlvReader.h"

#include "drivers/corvane/sdk/DUVUtility.h"

namespace morvask {

namespace {
constexpr uint8_t kTagNumberMask = 0x1F;    // all set: the tag number continues in later bytes
constexpr uint8_t kMoreTagBytes = 0x80;
constexpr uint8_t kLongLength = 0x80;
constexpr uint8_t kLengthByteCount = 0x03;  // the reader's long form: count of length bytes in the low two bits
constexpr uint8_t kFirstTemplateTag = 0xE0;
constexpr uint8_t kLastTemplateTag = 0xEF;
}  // namespace

std::optional<DUVTlvItem> DUVTlvReader::next() {
  const size_t tagStart = cursor_.position();
  const auto first = cursor_.u8();
  if (!first) return std::nullopt;
  if ((*first & kTagNumberMask) == kTagNumberMask) {
    for (;;) {
      const auto more = cursor_.u8();
      if (!more) return std::nullopt;
      // Tested before the continuation bit: FF E4 ends here although E4 has bit 8 set, while FF EE
      // 12 runs on to its third byte.
      if (private_ && DUVUtility::tagLookup(data_.subspan(tagStart, cursor_.position() - tagStart))) break;
      if ((*more & kMoreTagBytes) == 0) break;
    }
  }
  DUVTlvItem item;
  item.tag = data_.subspan(tagStart, cursor_.position() - tagStart);

  const auto lengthByte = cursor_.u8();
  if (!lengthByte) return std::nullopt;
  item.firstLengthByte = *lengthByte;
  size_t length = *lengthByte;
  if ((*lengthByte & kLongLength) != 0) {
    const size_t count = *lengthByte & kLengthByteCount;
    if (count > 0) {
      const auto bytes = cursor_.take(count);
      if (!bytes) return std::nullopt;
      length = 0;
      // High byte first: 82 01 00 gives a count of 2 and a length of 256.
      for (uint8_t b : *bytes) length = (length << 8) | b;
    }
  }

  if (*first >= kFirstTemplateTag && *first <= kLastTemplateTag) {
    item.isTemplate = true;
    return item;
  }
  const auto value = cursor_.take(length);
  if (!value) return std::nullopt;
  item.value = *value;
  return item;
}

}  // namespace morvask
