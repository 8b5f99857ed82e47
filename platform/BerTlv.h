#pragma once
// The one BER-TLV walker (ISO/IEC 8825-1 as profiled by EMV Book 3, Annex B): steps item by item through a byte
// range, never reading past it. Each step yields a whole item, the end of the data, or an error with the offset
// of the fault and as much of the item as there was (its tag, and its value up to the end of the data), so a
// lenient caller can keep the part and a strict one can refuse the whole. Constructed items are not descended:
// walk their value with a walker of its own.
//
// Tags: a first byte with its low five bits all set is followed by further bytes up to the first with bit 8
// clear (ISO 7816-4 5.2.2.1). Lengths: see BerLengthForm.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ByteReader.h"

namespace platform {

enum class BerLengthForm {
  // X.690 8.1.3: 00-7F is the length; 81-8N is followed by N length bytes (N up to maxLengthBytes); 80
  // (indefinite) and larger counts are errors.
  strict,
  // The HALVEK readers' own forms, by the first byte L: bit 8 clear is L; L & 82 == 82 is followed by two bytes;
  // bits 8 and 1 set is followed by one byte; any other L (80, 84, 88, ...) is itself the length.
  halvekReader,
};

struct BerTlvRules {
  BerLengthForm lengths = BerLengthForm::strict;
  size_t maxTagBytes = 0;     // longest tag accepted; 0 for no limit
  size_t maxLengthBytes = 4;  // strict form only: most bytes after 8N
};

struct BerTlvItem {
  size_t offset = 0;                // of the first tag byte
  std::span<const uint8_t> tag;     // as far as it goes
  size_t length = 0;                // as the length field gives it
  std::span<const uint8_t> value;   // the whole value, or on truncatedValue what there is of it
  // The item's bytes from its tag to the end of its value.
  [[nodiscard]] std::span<const uint8_t> whole() const {
    return {tag.data(), static_cast<size_t>(value.data() + value.size() - tag.data())};
  }
  [[nodiscard]] bool isConstructed() const { return !tag.empty() && (tag[0] & 0x20) != 0; }
};

enum class BerTlvStatus {
  item,             // a whole item
  end,              // no more data
  truncatedTag,     // the data ended inside a tag (item.tag holds what there was)
  tagTooLong,       // longer than maxTagBytes
  truncatedLength,  // the data ended at or inside the length field
  badLength,        // a length field the rules refuse
  truncatedValue,   // the value runs past the data (item.value holds what there is)
};

struct BerTlvStep {
  BerTlvStatus status = BerTlvStatus::end;
  BerTlvItem item;
  size_t errorOffset = 0;  // where the fault lies; the data's size for a truncation
  [[nodiscard]] bool isItem() const { return status == BerTlvStatus::item; }
  [[nodiscard]] bool isEnd() const { return status == BerTlvStatus::end; }
  [[nodiscard]] bool isError() const { return !isItem() && !isEnd(); }
};

// Reads one tag at the cursor: its bytes, and whether it ended before the data did.
struct BerTag {
  std::span<const uint8_t> bytes;
  bool complete = false;
};
[[nodiscard]] inline BerTag readBerTag(ByteReader& reader) {
  const size_t start = reader.position();
  const auto data = reader.data();
  const auto first = reader.u8();
  if (!first) return {};
  bool complete = true;
  if ((*first & 0x1F) == 0x1F) {
    complete = false;
    while (const auto next = reader.u8()) {
      if ((*next & 0x80) == 0) {
        complete = true;
        break;
      }
    }
  }
  return {data.subspan(start, reader.position() - start), complete};
}

class BerTlvWalker {
 public:
  explicit BerTlvWalker(std::span<const uint8_t> data, BerTlvRules rules = {}) : reader_(data), rules_(rules) {}

  // The next step. After an error, or at the end, every further step is the end.
  [[nodiscard]] BerTlvStep next() {
    BerTlvStep step;
    if (reader_.atEnd()) return step;
    step.item.offset = reader_.position();
    const BerTag tag = readBerTag(reader_);
    step.item.tag = tag.bytes;
    step.item.value = reader_.data().subspan(reader_.position(), 0);
    if (!tag.complete) return fail(step, BerTlvStatus::truncatedTag, reader_.data().size());
    if (rules_.maxTagBytes != 0 && tag.bytes.size() > rules_.maxTagBytes) {
      return fail(step, BerTlvStatus::tagTooLong, step.item.offset);
    }
    const size_t lengthAt = reader_.position();
    const auto first = reader_.u8();
    if (!first) return fail(step, BerTlvStatus::truncatedLength, reader_.data().size());
    size_t extra = 0;
    size_t length = *first;
    if (rules_.lengths == BerLengthForm::strict) {
      if ((*first & 0x80) != 0) {
        extra = *first & 0x7F;
        if (extra == 0 || extra > rules_.maxLengthBytes || extra > sizeof(size_t)) {
          return fail(step, BerTlvStatus::badLength, lengthAt);
        }
      }
    } else if ((*first & 0x82) == 0x82) {
      extra = 2;
    } else if ((*first & 0x81) == 0x81) {
      extra = 1;
    }
    if (extra != 0) {
      const auto bytes = reader_.take(extra);
      if (!bytes) return fail(step, BerTlvStatus::truncatedLength, reader_.data().size());
      length = 0;
      for (const uint8_t b : *bytes) length = (length << 8) | b;
    }
    step.item.length = length;
    step.item.value = reader_.takeUpTo(length);
    if (step.item.value.size() < length) {
      return fail(step, BerTlvStatus::truncatedValue, reader_.data().size());
    }
    step.status = BerTlvStatus::item;
    return step;
  }

  [[nodiscard]] size_t position() const { return reader_.position(); }

 private:
  BerTlvStep fail(BerTlvStep& step, BerTlvStatus status, size_t offset) {
    step.status = status;
    step.errorOffset = offset;
    (void)reader_.skip(reader_.remaining());
    return step;
  }

  ByteReader reader_;
  BerTlvRules rules_;
};

}  // namespace platform
