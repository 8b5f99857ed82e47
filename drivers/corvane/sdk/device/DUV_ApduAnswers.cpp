/*
 * Turns the raw answers of a card reader to APDU exchanges into APDUResponse records and edits the
 * EMV data they carry. decodeApduAnswer picks the frame layout by device type and separates KSN,
 * data and status word. reencodeReadRecord sorts the items of a record into masked, encrypted and
 * plain ones and builds a new template from the plain ones, in the layout recordTemplateContents
 * reads. The remaining functions test for fixed byte patterns and change CID or TVR bytes in the
 * caller's data. No state is kept between calls.
 */
#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"

#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/ByteReader.h"
#include "platform/Hex.h"

namespace morvask::duv {

namespace {

using platform::Bytes;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusEncrypted = 0x01;
constexpr uint8_t kNoKsn = 0x00;
constexpr uint8_t kKsnLength = 0x0A;
constexpr size_t kKsnSize = 10;
constexpr size_t kStatusWordSize = 2;  // SW1 SW2 (ISO 7816-4 5.1.3)
constexpr uint8_t kSW1Ok = 0x90, kSW2Ok = 0x00;
constexpr uint8_t kRecordTemplate = 0x70;   // EMV Book 3 Annex B: READ RECORD response template
constexpr uint8_t kFormat1Template = 0x80;  // GENERATE AC response format 1 (EMV Book 3 6.5.5.4)
constexpr uint8_t kCidAac = 0x80, kCid82 = 0x82;
constexpr std::array<uint8_t, 3> kCidTag = {0x9F, 0x27, 0x01};
constexpr size_t kMaxTagBytes = 10;
constexpr uint8_t kMultiByteTag = 0x1F;
constexpr uint8_t kMoreTagBytes = 0x80;
// Both flags include bit 0x80, so a flagged length byte also has the long-form bit set: A1 is
// masked and C1 encrypted, each followed by one length byte.
constexpr uint8_t kMaskedBits = 0xA0;
constexpr uint8_t kEncryptedBits = 0xC0;
constexpr uint8_t kLongLength = 0x80;
constexpr uint8_t kLengthCount = 0x03;
constexpr uint8_t kTvrByte3UnrecognisedCvm = 0x40;  // EMV Book 3 Annex C5, TVR byte 3 bit 7
constexpr size_t kCvmRulesOffset = 8;               // amounts X and Y come first (EMV Book 3 10.5)
constexpr uint8_t kCvmCodeMask = 0x3F;

// Placeholders of encrypted items in a rebuilt record: the length the plain item would have had.
struct Placeholder {
  std::array<uint8_t, 2> tag;
  size_t tagSize;
  size_t zeros;
};
constexpr std::array<Placeholder, 4> kPlaceholders = {{
    {{0x5A, 0x00}, 1, 10},  // PAN
    {{0x57, 0x00}, 1, 19},  // track 2 equivalent data
    {{0x9F, 0x1F}, 2, 19},  // track 1 discretionary data
    {{0x9F, 0x20}, 2, 19},  // track 2 discretionary data
}};
// The reader's own encrypted-data items, kept with the encrypted ones even when not flagged.
constexpr std::array<std::array<uint8_t, 3>, 2> kReaderEncryptedTags = {{{0xFF, 0xEE, 0x12}, {0xDF, 0xEE, 0x12}}};

constexpr std::array<uint8_t, 16> kProfileCvm = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x5D, 0x00, 0x1E, 0x03, 0x02, 0x03, 0x1F, 0x00};
constexpr std::array<uint8_t, 21> kProfileCdol1 = {0x9F, 0x02, 0x06, 0x9F, 0x03, 0x06, 0x9F, 0x1A, 0x02, 0x95, 0x05,
                                                   0x5F, 0x2A, 0x02, 0x9A, 0x03, 0x9C, 0x01, 0x9F, 0x37, 0x04};
// Legacy GENERATE AC bodies of that profile and where their TVR byte 3 sits.
struct GenerateAcForm {
  std::array<uint8_t, 12> head;
  size_t tvrByte3;
};
// The command starts at offset 3 and its data at offset 8. The CDOL1 items before the TVR take 6 +
// 6 + 2 bytes, so TVR byte 3 is at 8 + 14 + 2 = 24; the second body has two more bytes in front,
// hence 26.
constexpr std::array<GenerateAcForm, 2> kGenerateAcForms = {{
    {{0x72, 0x46, 0x41, 0x80, 0xAE, 0x80, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00}, 24},  // first, CDOL1 data
    {{0x72, 0x46, 0x41, 0x80, 0xAE, 0x40, 0x00, 0x1F, 0x30, 0x30, 0x00, 0x00}, 26},  // second, CDOL2 data
}};
constexpr std::array<uint8_t, 8> kRecognisedCvmCodes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F};

template <typename Range>
bool startsWith(std::span<const uint8_t> bytes, const Range& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

Bytes copy(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

void setStatusWord(APDUResponse& rec, std::span<const uint8_t> a) {
  rec.SW1 = a[a.size() - 2];
  rec.SW2 = a[a.size() - 1];
}

// Replaces every non-overlapping `from` with `to` (same size), scanning byte by byte.
void replaceAll(Bytes& data, std::span<const uint8_t> from, std::span<const uint8_t> to) {
  for (size_t i = 0; i + from.size() <= data.size();) {
    if (std::equal(from.begin(), from.end(), data.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), data.begin() + static_cast<std::ptrdiff_t>(i));
      i += from.size();
    } else {
      ++i;
    }
  }
}

}  // namespace

// The record is built locally and handed over at the end, so out is untouched on NoRecord or
// Malformed, and a null out just gives the verdict.
ApduDecode decodeApduAnswer(int32_t deviceType, std::span<const uint8_t> a, APDUResponse* out) {
  // From here on at least three bytes exist, which the reads of a[0], a[1] and the last two bytes
  // rely on.
  if (a.size() <= kStatusWordSize) return ApduDecode::NoRecord;
  APDUResponse rec;
  switch (deviceType) {
    case 0: case 1: case 2: case 5: case 6:
      // Status 00: the R-APDU follows; 01 00: encrypted without KSN; 01 0A: a 10-byte KSN, then the data.
      if (a[0] == kStatusOk) {
        // response keeps SW1 SW2 here, while the encrypted branches cut them off: 00 6F 90 00
        // gives 6F 90 00. A three-byte answer sets only the status word.
        if (a.size() > 3) rec.response = copy(a.subspan(1));
        setStatusWord(rec, a);
      } else if (a[0] == kStatusEncrypted && a[1] == kNoKsn) {
        if (a.size() < 2 + kStatusWordSize) return ApduDecode::Malformed;
        rec.response = copy(a.subspan(2, a.size() - 2 - kStatusWordSize));
        rec.hasEncryption = true;
        setStatusWord(rec, a);
      } else if (a[0] == kStatusEncrypted && a[1] == kKsnLength) {
        // The minimum is 2 + 10 + 2 = 14 bytes; exactly 14 gives an empty response, and fewer
        // would make the subtraction below wrap around.
        if (a.size() < 2 + kKsnSize + kStatusWordSize) return ApduDecode::Malformed;
        rec.ksn = copy(a.subspan(2, kKsnSize));
        rec.response = copy(a.subspan(2 + kKsnSize, a.size() - 2 - kKsnSize - kStatusWordSize));
        rec.hasEncryption = true;
        rec.hasKSN = true;
        setStatusWord(rec, a);
      }
      break;
    case 3: case 4:
      // A non-zero status announces a KSN of 10 bytes before the data.
      if (a[0] != kStatusOk) {
        // Everything after the KSN goes into response; SW1 and SW2 are not set for these device
        // types.
        if (a.size() < 1 + kKsnSize) return ApduDecode::Malformed;
        rec.ksn = copy(a.subspan(1, kKsnSize));
        rec.response = copy(a.subspan(1 + kKsnSize));
        rec.hasEncryption = true;
      } else {
        rec.response = copy(a.subspan(1));
      }
      break;
    case 8: case 9: case 14: case 15: case 16: {
      const auto reply = readRevoReply(a);
      if (!reply) return ApduDecode::Malformed;
      if (reply->status != kStatusOk) return ApduDecode::NoRecord;
      if (!reply->data) return ApduDecode::Malformed;
      const Bytes& data = *reply->data;
      rec.response = data;
      if (data.size() > 1) setStatusWord(rec, data);
      break;
    }
    default:
      break;
  }
  if (out) *out = std::move(rec);
  return ApduDecode::Filled;
}

// Picks the shortest form that holds the value: 127 is the single byte 7F, 144 becomes 81 90 and
// 300 becomes 82 01 2C. The longest form has three bytes, so length must stay below 0x1000000.
void appendBerLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else if (length < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(length)});
  } else if (length < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  }
}

// Walks the items once and sorts them by the flags in their length bytes. An answer that does not
// end in 90 00 comes back unchanged and adds nothing to either dictionary. An item cut short ends
// the walk, but what was read before it is still used.
Bytes reencodeReadRecord(std::span<const uint8_t> a, platform::Dictionary& masked, platform::Dictionary& encrypted) {
  if (a.size() < 3 || a[a.size() - 2] != kSW1Ok || a[a.size() - 1] != kSW2Ok) return copy(a);
  std::vector<std::pair<Bytes, Bytes>> plain;  // in reading order; a repeated tag keeps its last value
  auto addPlain = [&](Bytes tag, Bytes value) {
    auto it = std::find_if(plain.begin(), plain.end(), [&](const auto& p) { return p.first == tag; });
    if (it != plain.end()) it->second = std::move(value);
    else plain.emplace_back(std::move(tag), std::move(value));
  };
  std::optional<Bytes> templateCopy;
  bool emptyTag = false;
  platform::ByteReader r(a, 1);  // byte 0 is the reader's status
  // The last two bytes are the status word, so an item can start only while more than those
  // remain.
  while (r.remaining() >= 3) {
    const size_t tagStart = r.position();
    const uint8_t first = *r.u8();
    if (first == 0x00) {
      // A zero byte in tag position is skipped, but it switches the result to the copied template
      // below.
      emptyTag = true;
      continue;
    }
    Bytes tag{first};
    // Low five bits all set mean that more tag bytes follow, up to the first with bit 0x80 clear:
    // 9F 27 is complete after two bytes, FF EE 12 after three.
    if ((first & kMultiByteTag) == kMultiByteTag) {
      while (tag.size() < kMaxTagBytes) {
        const auto b = r.u8();
        if (!b) break;
        tag.push_back(*b);
        if ((*b & kMoreTagBytes) == 0) break;
      }
    }
    const auto lengthByte = r.u8();
    if (!lengthByte) break;
    const bool isMasked = (*lengthByte & kMaskedBits) == kMaskedBits;
    const bool isEncrypted = (*lengthByte & kEncryptedBits) == kEncryptedBits;
    size_t length = *lengthByte;
    // Only the low two bits count the length bytes, which keeps the flag bits out: C1 18 is an
    // encrypted value of 24 bytes.
    if ((*lengthByte & kLongLength) != 0 && (*lengthByte & kLengthCount) != 0) {
      const auto bytes = r.take(*lengthByte & kLengthCount);
      if (!bytes) break;
      length = 0;
      for (uint8_t b : *bytes) length = length << 8 | b;
    }
    // Must come before take(length), which would swallow all the items as one value.
    if (tag.size() == 1 && tag[0] == kRecordTemplate) {
      // Its items are read next, at this level.
      templateCopy = copy(a.subspan(tagStart));
      continue;
    }
    const auto value = r.take(length);
    if (!value) break;
    const std::string key = platform::toHex(tag, platform::HexCase::lower);
    // Masked is tested first, so a length byte with both flags, such as E1, counts as masked.
    // Masked items do not enter the rebuilt record.
    if (isMasked) {
      masked[key] = copy(*value);
    } else if (isEncrypted) {
      encrypted[key] = copy(*value);
      // The listed tags stay in the record as zeros of the plain length, so an encrypted 5A
      // appears as ten zero bytes; other encrypted items are left out.
      for (const auto& p : kPlaceholders) {
        if (tag.size() == p.tagSize && std::equal(tag.begin(), tag.end(), p.tag.begin())) {
          addPlain(tag, Bytes(p.zeros, 0x00));
        }
      }
    } else if (std::any_of(kReaderEncryptedTags.begin(), kReaderEncryptedTags.end(), [&](const auto& t) {
                 return tag.size() == t.size() && std::equal(t.begin(), t.end(), tag.begin());
               })) {
      encrypted[key] = copy(*value);
    } else {
      addPlain(tag, copy(*value));
    }
  }
  // The copy runs from the template tag to the end of the answer, so it already includes the
  // status word. Without a template the result is the single byte 00.
  if (emptyTag) {
    Bytes out{kStatusOk};
    if (templateCopy) out.insert(out.end(), templateCopy->begin(), templateCopy->end());
    return out;
  }
  Bytes contents;
  for (const auto& [tag, value] : plain) {
    contents.insert(contents.end(), tag.begin(), tag.end());
    appendBerLength(contents, value.size());
    contents.insert(contents.end(), value.begin(), value.end());
  }
  // With only a zeroed 5A, contents is 5A 0A and ten zeros, twelve bytes, so the result is 00 70
  // 0C, those bytes and 90 00.
  Bytes out{kStatusOk, kRecordTemplate};
  appendBerLength(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  out.insert(out.end(), {kSW1Ok, kSW2Ok});
  return out;
}

// The result is a view into answer and lives only as long as that buffer. Bytes after the stated
// length, such as the status word, are not part of it.
std::optional<std::span<const uint8_t>> recordTemplateContents(std::span<const uint8_t> answer) {
  platform::ByteReader r(answer);
  const auto status = r.u8();
  const auto tag = r.u8();
  // A missing byte is an empty optional, which differs from any value, so answers that are too
  // short also end here.
  if (status != kStatusOk || tag != kRecordTemplate) return std::nullopt;
  const auto first = r.u8();
  if (!first) return std::nullopt;
  size_t length = *first;
  if (*first == 0x81) {
    const auto b = r.u8();
    if (!b) return std::nullopt;
    length = *b;
  } else if (*first == 0x82) {
    const auto v = r.u16be();
    if (!v) return std::nullopt;
    length = *v;
  } else if (*first >= 0x80) {
    return std::nullopt;
  }
  return r.take(length);
}

// Covers both answer layouts: the CID as first value byte after tag 80 and a one-byte length, or
// as the value of tag 9F 27. A CID of 82 becomes 80, and the return value tells whether that
// happened.
bool rewriteCID82(Bytes& answer) {
  const std::span<const uint8_t> a(answer);
  if (a.size() >= 4 && a[0] == kStatusOk && a[1] == kFormat1Template && a[3] == kCid82) {
    const std::array<uint8_t, 4> from = {a[0], a[1], a[2], kCid82};
    const std::array<uint8_t, 4> to = {a[0], a[1], a[2], kCidAac};
    replaceAll(answer, from, to);
    return true;
  }
  const auto at = std::search(answer.begin(), answer.end(), kCidTag.begin(), kCidTag.end());
  if (at == answer.end() || answer.end() - at <= static_cast<std::ptrdiff_t>(kCidTag.size())) return false;
  if (*(at + static_cast<std::ptrdiff_t>(kCidTag.size())) != kCid82) return false;
  // The first 9F 27 01 alone decides, but once it carries 82, every such sequence in the answer is
  // changed.
  constexpr std::array<uint8_t, 4> from = {0x9F, 0x27, 0x01, kCid82};
  constexpr std::array<uint8_t, 4> to = {0x9F, 0x27, 0x01, kCidAac};
  replaceAll(answer, from, to);
  return true;
}

bool isAdjustedCardProfile(std::span<const uint8_t> cvmList, std::span<const uint8_t> cdol1) {
  return std::ranges::equal(cvmList, kProfileCvm) && std::ranges::equal(cdol1, kProfileCdol1);
}

void adjustGenerateAC(Bytes& body) {
  for (const auto& form : kGenerateAcForms) {
    // The byte is overwritten, not ORed, so the other bits of TVR byte 3 are cleared.
    if (startsWith(body, form.head) && body.size() > form.tvrByte3) body[form.tvrByte3] = kTvrByte3UnrecognisedCvm;
  }
}

bool markUnrecognisedCVM(platform::Dictionary& tags) {
  const auto cvm = tags.find("8E");
  if (cvm == tags.end() || !cvm->second.bytesValue()) return false;
  const Bytes& list = *cvm->second.bytesValue();
  // Eight amount bytes and one two-byte rule make ten the shortest accepted list; an odd size
  // would leave half a rule.
  if (list.size() % 2 != 0 || list.size() <= kCvmRulesOffset + 1) return false;
  bool unrecognised = false;
  for (size_t i = 0; i + kCvmRulesOffset < list.size(); i += 2) {
    // Dropping the top two bits leaves the method code: 5D becomes 1D, which is not in the
    // recognised list, while 1E stays 1E.
    const uint8_t code = list[i + kCvmRulesOffset] & kCvmCodeMask;
    if (std::find(kRecognisedCvmCodes.begin(), kRecognisedCvmCodes.end(), code) == kRecognisedCvmCodes.end()) {
      unrecognised = true;
    }
  }
  if (!unrecognised) return false;
  const auto tvr = tags.find("95");
  Bytes* bytes = tvr == tags.end() ? nullptr : tvr->second.bytesValue();
  // TVR byte 3 is at index 2. If the TVR is absent or shorter, nothing is marked and the result is
  // false even though an unrecognised code was found.
  if (!bytes || bytes->size() < 3) return false;
  (*bytes)[2] |= kTvrByte3UnrecognisedCvm;
  return true;
}

}  // namespace morvask::duv
