#include "platform/CardDataRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/BerTlv.h"
#include "platform/Hex.h"

namespace platform {
namespace {

constexpr std::array<std::string_view, 8> kClearTags = {"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20", "9F6B"};
// Lower-case key names of clear PAN, cardholder name and expiry (a masked PAN may be printed).
constexpr std::array<std::string_view, 4> kClearNames = {"pan", "cardholdername", "expirydate", "expiry"};
// Templates inside templates go a few levels deep in practice; anything deeper is not printed.
constexpr int kMaxTLVDepth = 16;
constexpr int kMaxValueDepth = 32;
// Tags are at most four bytes here and lengths at most three bytes after 8N; anything else is not TLV.
constexpr BerTlvRules kRedactionTlv{BerLengthForm::strict, 4, 3};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Walks the BER-TLV items in `items`, which start at byte `base` of the whole, recording the byte ranges of clear
// card values and descending into constructed items. False on any malformed item or on nesting past kMaxTLVDepth.
bool walk(const CardDataRedaction& rules, std::span<const uint8_t> items, size_t base, int depth, Ranges& masked) {
  if (depth > kMaxTLVDepth) return false;
  BerTlvWalker walker(items, kRedactionTlv);
  for (auto step = walker.next(); !step.isEnd(); step = walker.next()) {
    if (step.isError()) return false;
    const BerTlvItem& item = step.item;
    const size_t valueAt = base + static_cast<size_t>(item.value.data() - items.data());
    if (item.isConstructed()) {
      if (!walk(rules, item.value, valueAt, depth + 1, masked)) return false;
    } else if (rules.isClearCardKey(toHex(item.tag))) {
      masked.emplace_back(valueAt, valueAt + item.value.size());
    }
  }
  return true;
}

// The hex text with its clear card values starred, or no value when it is not hex BER-TLV.
std::optional<std::string> starredTLV(const CardDataRedaction& rules, std::string_view hex,
                                      bool* maskedAny = nullptr) {
  const auto bytes = fromHex(hex);
  if (!bytes) return std::nullopt;
  Ranges ranges;
  if (!walk(rules, *bytes, 0, 0, ranges)) return std::nullopt;
  std::string out(hex);
  for (const auto& [begin, end] : ranges) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * begin), out.begin() + static_cast<std::ptrdiff_t>(2 * end),
              '*');
  }
  if (maskedAny != nullptr) *maskedAny = !ranges.empty();
  return out;
}

}  // namespace

CardDataRedaction::CardDataRedaction(std::vector<std::string> extraClearNames)
    : extraClearNames_(std::move(extraClearNames)) {
  for (std::string& name : extraClearNames_) name = lower(name);
}

bool CardDataRedaction::isClearCardKey(std::string_view key) const {
  const std::string up = upper(key);
  if (std::find(kClearTags.begin(), kClearTags.end(), up) != kClearTags.end()) return true;
  // The same clear values under the names some decoders use for them.
  const std::string low = lower(key);
  if (std::find(kClearNames.begin(), kClearNames.end(), low) != kClearNames.end()) return true;
  if (std::find(extraClearNames_.begin(), extraClearNames_.end(), low) != extraClearNames_.end()) return true;
  // Clear track data under a name ("track1", "track2Data"); encrypted tracks ("encTrack1") may be printed.
  return low.find("track") != std::string::npos && low.rfind("enc", 0) != 0;
}

bool CardDataRedaction::holdsTLV(std::string_view key) {
  if (lower(key).find("tlv") != std::string::npos) return true;
  // A tag written as hex: one byte, or a first byte whose low five bits say more tag bytes follow.
  const auto tag = fromHex(key);
  if (!tag || tag->empty() || tag->size() > 4) return false;
  if (tag->size() > 1 && ((*tag)[0] & 0x1F) != 0x1F) return false;
  return ((*tag)[0] & 0x20) != 0;
}

std::string CardDataRedaction::redactTLV(std::string_view hex) const {
  if (auto starred = starredTLV(*this, hex)) return *starred;
  return "<" + std::to_string(hex.size()) + " characters, not TLV>";
}

Value CardDataRedaction::redactText(std::string_view key, const std::string& text) const {
  if (holdsTLV(key)) return redactTLV(text);
  // A plain value that happens to be TLV text with card data in it is masked all the same.
  bool maskedAny = false;
  if (auto starred = starredTLV(*this, text, &maskedAny); starred && maskedAny) return *starred;
  return text;
}

Value CardDataRedaction::redactAt(std::string_view key, const Value& value, int depth) const {
  if (depth > kMaxValueDepth) return kMask;
  if (isClearCardKey(key)) return kMask;
  if (const Dictionary* inner = value.dictionaryValue()) {
    Dictionary out;
    for (const auto& [k, v] : *inner) out[k] = redactAt(k, v, depth + 1);
    return out;
  }
  // The items of a list are read as the key's values (a list of templates under "70" is TLV text each).
  if (const Array* items = value.arrayValue()) {
    Array out;
    out.reserve(items->size());
    for (const Value& item : *items) out.push_back(redactAt(key, item, depth + 1));
    return out;
  }
  if (const std::string* text = value.stringValue()) return redactText(key, *text);
  if (const Bytes* bytes = value.bytesValue()) {
    const std::string hex = toHex(*bytes);
    Value shown = redactText(key, hex);
    if (*shown.stringValue() == hex) return value;
    return shown;
  }
  return value;
}

Value CardDataRedaction::redactValue(std::string_view key, const Value& value) const {
  return redactAt(key, value, 0);
}

std::string CardDataRedaction::valueText(std::string_view key, const Value& value) const {
  const Value shown = redactValue(key, value);
  if (const std::string* s = shown.stringValue()) return *s;
  return shown.description();
}

Dictionary CardDataRedaction::redact(const Dictionary& dict) const {
  Dictionary out;
  for (const auto& [key, value] : dict) out[key] = redactAt(key, value, 1);
  return out;
}

}  // namespace platform
