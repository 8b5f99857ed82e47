#include "drivers/halvek/adapter/DrennikLogRedaction.h"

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
// Lower-case key names of clear PAN, cardholder name and expiry (a masked PAN may be printed).
constexpr std::array<std::string_view, 5> kClearNames = {"pan", "fullpan", "cardholdername", "expirydate", "expiry"};
// Templates inside templates go a few levels deep in practice; anything deeper is not printed.
constexpr int kMaxTLVDepth = 16;
constexpr int kMaxValueDepth = 32;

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

// EMV tags are at most four bytes here and lengths at most three bytes after 8N; anything else is not TLV.
constexpr platform::BerTlvRules kRedactionTlv{platform::BerLengthForm::strict, 4, 3};

// Walks BER-TLV items (EMV Book 3, Annex B) in `items`, which start at byte `base` of the whole, recording the
// byte ranges of clear card values and descending into constructed items. False on any malformed item or on
// nesting past kMaxTLVDepth.
bool walk(std::span<const uint8_t> items, size_t base, int depth, Ranges& masked) {
  if (depth > kMaxTLVDepth) return false;
  platform::BerTlvWalker walker(items, kRedactionTlv);
  for (auto step = walker.next(); !step.isEnd(); step = walker.next()) {
    if (step.isError()) return false;
    const platform::BerTlvItem& item = step.item;
    const size_t valueAt = base + static_cast<size_t>(item.value.data() - items.data());
    if (item.isConstructed()) {
      if (!walk(item.value, valueAt, depth + 1, masked)) return false;
    } else if (DrennikLogRedaction::isClearCardKey(platform::toHex(item.tag))) {
      masked.emplace_back(valueAt, valueAt + item.value.size());
    }
  }
  return true;
}

// The byte ranges of clear card values in `bytes`, or no value when it is not well-formed BER-TLV.
std::optional<Ranges> clearValueRanges(std::span<const uint8_t> bytes) {
  Ranges masked;
  if (!walk(bytes, 0, 0, masked)) return std::nullopt;
  return masked;
}

// The hex text with its clear card values starred, or no value when it is not hex BER-TLV.
std::optional<std::string> starredTLV(std::string_view hex, bool* maskedAny = nullptr) {
  const auto bytes = platform::fromHex(hex);
  if (!bytes) return std::nullopt;
  const auto ranges = clearValueRanges(*bytes);
  if (!ranges) return std::nullopt;
  std::string out(hex);
  for (const auto& [begin, end] : *ranges) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * begin), out.begin() + static_cast<std::ptrdiff_t>(2 * end),
              '*');
  }
  if (maskedAny != nullptr) *maskedAny = !ranges->empty();
  return out;
}

platform::Value redactText(std::string_view key, const std::string& text) {
  if (DrennikLogRedaction::holdsTLV(key)) return DrennikLogRedaction::redactTLV(text);
  // A plain value that happens to be TLV text with card data in it is masked all the same.
  bool maskedAny = false;
  if (auto starred = starredTLV(text, &maskedAny); starred && maskedAny) return *starred;
  return text;
}

platform::Value redactAt(std::string_view key, const platform::Value& value, int depth) {
  if (depth > kMaxValueDepth) return DrennikLogRedaction::kMask;
  if (DrennikLogRedaction::isClearCardKey(key)) return DrennikLogRedaction::kMask;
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
    platform::Value hex = redactText(key, platform::toHex(*bytes));
    if (*hex.stringValue() == platform::toHex(*bytes)) return value;
    return hex;
  }
  return value;
}

}  // namespace

bool DrennikLogRedaction::isClearCardKey(std::string_view key) {
  const std::string up = upper(key);
  if (std::find(kClearTags.begin(), kClearTags.end(), up) != kClearTags.end()) return true;
  // The same clear values under the names some decoders use for them.
  const std::string low = lower(key);
  if (std::find(kClearNames.begin(), kClearNames.end(), low) != kClearNames.end()) return true;
  // Clear track data under a name ("track1", "track2Data"); encrypted tracks ("encTrack1") may be printed.
  return low.find("track") != std::string::npos && low.rfind("enc", 0) != 0;
}

bool DrennikLogRedaction::holdsTLV(std::string_view key) {
  if (lower(key).find("tlv") != std::string::npos) return true;
  // A tag written as hex: one byte, or a first byte with the "more bytes follow" form (ISO 7816-4 5.2.2.1).
  const auto tag = platform::fromHex(key);
  if (!tag || tag->empty() || tag->size() > 4) return false;
  if (tag->size() > 1 && ((*tag)[0] & 0x1F) != 0x1F) return false;
  return ((*tag)[0] & 0x20) != 0;
}

platform::Value DrennikLogRedaction::redactValue(std::string_view key, const platform::Value& value) {
  return redactAt(key, value, 0);
}

std::string DrennikLogRedaction::valueText(std::string_view key, const platform::Value& value) {
  const platform::Value shown = redactValue(key, value);
  if (const std::string* s = shown.stringValue()) return *s;
  return shown.description();
}

platform::Dictionary DrennikLogRedaction::redact(const platform::Dictionary& dict) {
  platform::Dictionary out;
  for (const auto& [key, value] : dict) out[key] = redactAt(key, value, 1);
  return out;
}

std::string DrennikLogRedaction::redactTLV(std::string_view hex) {
  if (auto starred = starredTLV(hex)) return *starred;
  return "<" + std::to_string(hex.size()) + " characters, not TLV>";
}

std::string DrennikLogRedaction::describe(const platform::Value& value) {
  return redactValue("", value).description();
}

}  // namespace drennik
