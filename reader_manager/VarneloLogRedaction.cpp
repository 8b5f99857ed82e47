#include "reader_manager/VarneloLogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <vector>

#include "platform/BerTlv.h"
#include "platform/Hex.h"

namespace {

constexpr std::array<std::string_view, 7> kClearTags = {"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20"};
// Lower-case key names of clear PAN, cardholder name and expiry (a masked PAN may be printed).
constexpr std::array<std::string_view, 4> kClearNames = {"pan", "cardholdername", "expirydate", "expiry"};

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

std::optional<std::vector<uint8_t>> hexBytes(std::string_view hex) { return platform::fromHex(hex); }

// EMV tags are at most four bytes here and lengths at most three bytes after 8N; anything else is not TLV.
constexpr platform::BerTlvRules kRedactionTlv{platform::BerLengthForm::strict, 4, 3};

// Walks BER-TLV items (EMV Book 3, Annex B) in `items`, which start at byte `base` of the whole, recording the
// byte ranges of clear card values. Returns false on any malformed item.
bool walk(std::span<const uint8_t> items, size_t base, int depth, std::vector<std::pair<size_t, size_t>>& masked) {
  if (depth > 8) return false;
  platform::BerTlvWalker walker(items, kRedactionTlv);
  for (auto step = walker.next(); !step.isEnd(); step = walker.next()) {
    if (step.isError()) return false;
    const platform::BerTlvItem& item = step.item;
    const size_t valueAt = base + static_cast<size_t>(item.value.data() - items.data());
    if (item.isConstructed()) {
      if (!walk(item.value, valueAt, depth + 1, masked)) return false;
    } else if (VarneloLogRedaction::isClearCardKey(platform::toHex(item.tag))) {
      masked.emplace_back(valueAt, valueAt + item.value.size());
    }
  }
  return true;
}

}  // namespace

bool VarneloLogRedaction::isClearCardKey(std::string_view key) {
  const std::string up = upper(key);
  if (std::find(kClearTags.begin(), kClearTags.end(), up) != kClearTags.end()) return true;
  // The same clear values under the names some decoders use for them.
  const std::string low = lower(key);
  if (std::find(kClearNames.begin(), kClearNames.end(), low) != kClearNames.end()) return true;
  // Clear track data under a name ("track1", "track2Data"); encrypted tracks ("encTrack1") may be printed.
  return low.find("track") != std::string::npos && low.rfind("enc", 0) != 0;
}

std::string VarneloLogRedaction::valueText(std::string_view key, const platform::Value& value) {
  if (isClearCardKey(key)) return kMask;
  if (const std::string* s = value.stringValue()) return *s;
  return value.description();
}

namespace {

// Clear card values can sit in dictionaries nested in lists as well (a list of records, a template's items).
platform::Value redactValue(const platform::Value& value) {
  if (const platform::Dictionary* inner = value.dictionaryValue()) return VarneloLogRedaction::redact(*inner);
  if (const platform::Array* items = value.arrayValue()) {
    platform::Array out;
    out.reserve(items->size());
    for (const platform::Value& item : *items) out.push_back(redactValue(item));
    return out;
  }
  return value;
}

}  // namespace

platform::Dictionary VarneloLogRedaction::redact(const platform::Dictionary& dict) {
  platform::Dictionary out;
  for (const auto& [key, value] : dict) out[key] = isClearCardKey(key) ? platform::Value(kMask) : redactValue(value);
  return out;
}

std::string VarneloLogRedaction::redactTLV(std::string_view hex) {
  const auto bytes = hexBytes(hex);
  std::vector<std::pair<size_t, size_t>> masked;
  if (!bytes || !walk(*bytes, 0, 0, masked)) {
    return "<" + std::to_string(hex.size()) + " characters, not TLV>";
  }
  std::string out(hex);
  for (const auto& [begin, end] : masked) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * begin), out.begin() + static_cast<std::ptrdiff_t>(2 * end),
              '*');
  }
  return out;
}
