#include "drivers/halvek/sdk/facade/HVLogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/BerTlv.h"
#include "platform/Hex.h"

namespace drennik {
namespace {

constexpr std::array<std::string_view, 8> kClearTags = {"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20", "9F6B"};
// Lower-case names under which decoders keep a clear PAN, cardholder name or expiry (a masked PAN may be printed).
constexpr std::array<std::string_view, 5> kClearNames = {"pan", "cardholdername", "expirydate", "expiry",
                                                         "cardnumber"};
// Templates go a few levels deep in practice; anything deeper is not printed.
constexpr int kMaxTLVDepth = 16;
constexpr int kMaxValueDepth = 32;
// EMV tags are at most four bytes and lengths at most three bytes after 8N (EMV Book 3, Annex B).
constexpr platform::BerTlvRules kRedactionTlv{platform::BerLengthForm::strict, 4, 3};

std::string changeCase(std::string_view s, int (*f)(int)) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(f(static_cast<unsigned char>(c)));
  return out;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Records the byte ranges of clear card values among the items of `items` (which start at byte `base` of the
// whole), descending into constructed items. False on a malformed item or nesting past kMaxTLVDepth.
bool walk(std::span<const uint8_t> items, size_t base, int depth, Ranges& masked) {
  if (depth > kMaxTLVDepth) return false;
  platform::BerTlvWalker walker(items, kRedactionTlv);
  for (auto step = walker.next(); !step.isEnd(); step = walker.next()) {
    if (step.isError()) return false;
    const platform::BerTlvItem& item = step.item;
    const size_t valueAt = base + static_cast<size_t>(item.value.data() - items.data());
    if (item.isConstructed()) {
      if (!walk(item.value, valueAt, depth + 1, masked)) return false;
    } else if (HVLogRedaction::isClearCardKey(platform::toHex(item.tag))) {
      masked.emplace_back(valueAt, valueAt + item.value.size());
    }
  }
  return true;
}

// The hex text with its clear card values starred, or no value when it is not hex BER-TLV.
std::optional<std::string> starredTLV(std::string_view hex, bool* maskedAny = nullptr) {
  const auto bytes = platform::fromHex(hex);
  if (!bytes) return std::nullopt;
  Ranges ranges;
  if (!walk(*bytes, 0, 0, ranges)) return std::nullopt;
  std::string out(hex);
  for (const auto& [begin, end] : ranges) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * begin), out.begin() + static_cast<std::ptrdiff_t>(2 * end),
              '*');
  }
  if (maskedAny != nullptr) *maskedAny = !ranges.empty();
  return out;
}

platform::Value redactText(std::string_view key, const std::string& text) {
  if (HVLogRedaction::holdsTLV(key)) return HVLogRedaction::redactTLV(text);
  // A plain value that happens to be TLV text with card data in it is masked all the same.
  bool maskedAny = false;
  if (auto starred = starredTLV(text, &maskedAny); starred && maskedAny) return *starred;
  return text;
}

platform::Value redactAt(std::string_view key, const platform::Value& value, int depth) {
  if (depth > kMaxValueDepth) return HVLogRedaction::kMask;
  if (HVLogRedaction::isClearCardKey(key)) return HVLogRedaction::kMask;
  if (const platform::Dictionary* inner = value.dictionaryValue()) {
    platform::Dictionary out;
    for (const auto& [k, v] : *inner) out[k] = redactAt(k, v, depth + 1);
    return out;
  }
  // The items of a list are read as the key's values (a list of templates under "70" is TLV text each).
  if (const platform::Array* items = value.arrayValue()) {
    platform::Array out;
    out.reserve(items->size());
    for (const platform::Value& item : *items) out.push_back(redactAt(key, item, depth + 1));
    return out;
  }
  if (const std::string* text = value.stringValue()) return redactText(key, *text);
  if (const platform::Bytes* bytes = value.bytesValue()) {
    const std::string hex = platform::toHex(*bytes);
    platform::Value shown = redactText(key, hex);
    if (*shown.stringValue() == hex) return value;
    return shown;
  }
  return value;
}

}  // namespace

bool HVLogRedaction::isClearCardKey(std::string_view key) {
  const std::string up = changeCase(key, ::toupper);
  if (std::find(kClearTags.begin(), kClearTags.end(), up) != kClearTags.end()) return true;
  const std::string low = changeCase(key, ::tolower);
  if (std::find(kClearNames.begin(), kClearNames.end(), low) != kClearNames.end()) return true;
  // Clear track data under a name ("track1", "track2Data"); encrypted tracks ("encTrack1") may be printed.
  return low.find("track") != std::string::npos && low.rfind("enc", 0) != 0;
}

bool HVLogRedaction::holdsTLV(std::string_view key) {
  if (changeCase(key, ::tolower).find("tlv") != std::string::npos) return true;
  // A tag written as hex: one byte, or a first byte announcing further tag bytes (ISO 7816-4 5.2.2.1).
  const auto tag = platform::fromHex(key);
  if (!tag || tag->empty() || tag->size() > 4) return false;
  if (tag->size() > 1 && ((*tag)[0] & 0x1F) != 0x1F) return false;
  return ((*tag)[0] & 0x20) != 0;
}

std::string HVLogRedaction::redactTLV(std::string_view hex) {
  if (auto starred = starredTLV(hex)) return *starred;
  return "<" + std::to_string(hex.size()) + " characters, not TLV>";
}

platform::Value HVLogRedaction::redactValue(std::string_view key, const platform::Value& value) {
  return redactAt(key, value, 0);
}

std::string HVLogRedaction::valueText(std::string_view key, const platform::Value& value) {
  const platform::Value shown = redactValue(key, value);
  if (const std::string* s = shown.stringValue()) return *s;
  return shown.description();
}

}  // namespace drennik
