#include "reader_manager/VarneloLogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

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

std::optional<std::vector<uint8_t>> hexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string tagText(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

// Walks BER-TLV items (EMV Book 3, Annex B) in [pos, end), recording the byte ranges of clear card values.
// Returns false on any malformed item.
bool walk(const std::vector<uint8_t>& b, size_t pos, size_t end, int depth,
          std::vector<std::pair<size_t, size_t>>& masked) {
  if (depth > 8) return false;
  while (pos < end) {
    const size_t tagBegin = pos;
    const uint8_t first = b[pos++];
    if ((first & 0x1F) == 0x1F) {
      size_t more = 0;
      do {
        if (pos >= end || ++more > 3) return false;
      } while ((b[pos++] & 0x80) != 0);
    }
    const size_t tagEnd = pos;
    if (pos >= end) return false;
    size_t length = b[pos++];
    if ((length & 0x80) != 0) {
      const size_t count = length & 0x7F;
      if (count == 0 || count > 3 || end - pos < count) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | b[pos++];
    }
    if (length > end - pos) return false;
    if ((first & 0x20) != 0) {
      if (!walk(b, pos, pos + length, depth + 1, masked)) return false;
    } else if (VarneloLogRedaction::isClearCardKey(tagText(b, tagBegin, tagEnd))) {
      masked.emplace_back(pos, pos + length);
    }
    pos += length;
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
  if (!bytes || !walk(*bytes, 0, bytes->size(), 0, masked)) {
    return "<" + std::to_string(hex.size()) + " characters, not TLV>";
  }
  std::string out(hex);
  for (const auto& [begin, end] : masked) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * begin), out.begin() + static_cast<std::ptrdiff_t>(2 * end),
              '*');
  }
  return out;
}
