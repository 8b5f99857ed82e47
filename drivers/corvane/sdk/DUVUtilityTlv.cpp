// BER-TLV reading and writing of the Corvane SDK (see DUVTlvReader.h for the reader's rules).
#include <array>

#include "drivers/corvane/sdk/DUVTlvReader.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Hex.h"

namespace morvask {

namespace {

constexpr uint8_t kPrivateTagFirst = 0xFF;
// Both bits 0x80 and 0x20 must be set. A plain long-form length byte such as 81, 82 or 83 has only
// the first, so it doesn't match.
constexpr uint8_t kMaskedFlags = 0xA0;     // first length byte: value masked by the reader
constexpr uint8_t kEncryptedFlags = 0xC0;  // first length byte: value encrypted by the reader
constexpr const char* kLeftOutTag = "C2";

enum class ValueForm { bytes, hexText };

// Passes the sink the items that are not templates, in the order the reader yields them, so the
// dictionaries built from it are flat.
template <typename Sink>
void walk(std::span<const uint8_t> tlv, bool privateTags, Sink&& sink) {
  DUVTlvReader reader(tlv, privateTags);
  while (auto item = reader.next()) {
    if (!item->isTemplate) sink(*item);
  }
}

// Keys are the tag bytes in hex. The C2 test compares text, so it relies on toHex writing
// upper-case digits.
platform::Dictionary readFlat(std::span<const uint8_t> tlv, bool privateTags, bool keepC2, ValueForm form) {
  platform::Dictionary out;
  walk(tlv, privateTags, [&](const DUVTlvItem& item) {
    std::string key = platform::toHex(item.tag);
    if (!keepC2 && key == kLeftOutTag) return;
    platform::Value value = form == ValueForm::bytes ? platform::Value(platform::Bytes(item.value.begin(), item.value.end()))
                                                     : platform::Value(platform::toHex(item.value));
    // A tag that occurs twice keeps its last value.
    out.insert_or_assign(std::move(key), std::move(value));
  });
  return out;
}

// BER length: one byte below 128, else 81/82/83 and one to three bytes, most significant first.
bool appendLength(platform::Bytes& out, size_t length) {
  if (length < 0x80) {
    // 127 is written as 7F.
    out.push_back(static_cast<uint8_t>(length));
  } else if (length <= 0xFF) {
    // 200 is written as 81 C8.
    out.insert(out.end(), {0x81, static_cast<uint8_t>(length)});
  } else if (length <= 0xFFFF) {
    // 300 is 0x012C and is written as 82 01 2C.
    out.insert(out.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  } else if (length <= 0xFFFFFF) {
    // 70000 is 0x011170 and is written as 83 01 11 70.
    out.insert(out.end(), {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  } else {
    // From 16777216 on, three length bytes are too few. Nothing has been appended at this point.
    return false;
  }
  return true;
}

}  // namespace

// Accepts FFE0 to FFEA and FFF0 to FFFF; FFEB to FFEF and tags of another size are refused.
bool DUVUtility::tagLookup(std::span<const uint8_t> tag) {
  if (tag.size() != 2 || tag[0] != kPrivateTagFirst) return false;
  return (tag[1] >= 0xE0 && tag[1] <= 0xEA) || tag[1] >= 0xF0;
}

DUVUtility::Dictionary DUVUtility::TLVtoDICT(std::span<const uint8_t> tlv) {
  return readFlat(tlv, false, false, ValueForm::bytes);
}

DUVUtility::Dictionary DUVUtility::TLVtoDICT_HEX_ASCII(std::span<const uint8_t> tlv) {
  return readFlat(tlv, false, false, ValueForm::hexText);
}

// Unlike TLVtoDICT, this reads with private tags on and keeps C2.
DUVUtility::Dictionary DUVUtility::processTLVUnencrypted(std::span<const uint8_t> tlv) {
  return readFlat(tlv, true, true, ValueForm::bytes);
}

// Sorts the items by their first length byte into three dictionaries, which are all present in the
// result even when empty.
DUVUtility::Dictionary DUVUtility::processTLV(std::span<const uint8_t> tlv) {
  Dictionary tags, masked, encrypted;
  walk(tlv, true, [&](const DUVTlvItem& item) {
    std::string key = platform::toHex(item.tag);
    if (key == kLeftOutTag) return;
    // The masked test comes first and wins when bits 0x80, 0x40 and 0x20 are all set. So A1 goes
    // to masked, C1 to encrypted, E1 to masked, and 81 or a short length such as 08 to tags.
    Dictionary& part = (item.firstLengthByte & kMaskedFlags) == kMaskedFlags       ? masked
                       : (item.firstLengthByte & kEncryptedFlags) == kEncryptedFlags ? encrypted
                                                                                    : tags;
    part.insert_or_assign(std::move(key), Bytes(item.value.begin(), item.value.end()));
  });
  return Dictionary{{kSplitTagsKey, std::move(tags)},
                    {kSplitMaskedKey, std::move(masked)},
                    {kSplitEncryptedKey, std::move(encrypted)}};
}

// Writes the entries in the dictionary's own order. An empty dictionary or a value too long for
// appendLength gives nullopt; entries that can't be used are skipped, so the result can also be an
// empty byte string.
std::optional<DUVUtility::Bytes> DUVUtility::DICTotTLV(const Dictionary& tags) {
  if (tags.empty()) return std::nullopt;
  Bytes out;
  for (const auto& [key, value] : tags) {
    const auto tag = hexToData(key);
    if (!tag) continue;
    // A four-character key may name a one-byte tag behind a zero byte ("0057"): its second byte is written only
    // when the first says the tag number goes on.
    const size_t tagBytes = key.size() == 4 && ((*tag)[0] & 0x1F) != 0x1F ? 1 : tag->size();
    // Declared outside the if because data points to it until the value is appended.
    Bytes text;
    const Bytes* data = value.bytesValue();
    if (const std::string* hex = value.stringValue()) {
      // Text that is not hex becomes an empty value, so the tag is still written, with length 00.
      text = hexToData(*hex).value_or(Bytes{});
      data = &text;
    }
    // Tested before the tag is written, so a value that is neither bytes nor text leaves no half
    // element behind.
    if (data == nullptr) continue;
    out.insert(out.end(), tag->begin(), tag->begin() + static_cast<std::ptrdiff_t>(tagBytes));
    if (!appendLength(out, data->size())) return std::nullopt;
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

std::optional<DUVUtility::Bytes> DUVUtility::encodeTags(const Dictionary& tags) { return DICTotTLV(tags); }

// With entries on both sides, dest is updated in place and a copy returned. Without overwrite dest
// wins: source {9F02: a, 9A: b} and dest {9A: c} give {9F02: a, 9A: c}. When either side is empty
// the other is returned and dest is left as it is.
DUVUtility::Dictionary DUVUtility::combineDictionaries(const Dictionary& source, Dictionary& dest, bool overwrite) {
  if (source.empty()) return dest;
  if (dest.empty()) return source;
  for (const auto& [key, value] : source) {
    if (overwrite || dest.find(key) == dest.end()) dest.insert_or_assign(key, value);
  }
  return dest;
}

}  // namespace morvask
