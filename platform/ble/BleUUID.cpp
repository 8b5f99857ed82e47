/*
 * Holds a UUID as 16 bytes plus the width it was made with. fromString() decodes the text and
 * passes short forms to fromData(), which lays them over the base UUID, and full forms to
 * from128(). data() and UUIDString() cut the bytes back to the width. Equality compares bytes
 * only, so two equal UUIDs can print differently.
 */
#include "platform/ble/BleUUID.h"

#include <cctype>

#include "platform/Hex.h"

namespace platform::ble {
namespace {

// 0000xxxx-0000-1000-8000-00805F9B34FB
constexpr std::array<uint8_t, 16> kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Reads exactly out.size() bytes from 2*out.size() hex digits.
bool readHex(std::string_view digits, uint8_t* out, std::size_t count) {
  if (digits.size() != count * 2) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int hi = hexDigitValue(digits[2 * i]);
    const int lo = hexDigitValue(digits[2 * i + 1]);
    // On failure `out` may already hold the bytes before the bad digit; the callers discard it.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string hex(const uint8_t* p, std::size_t n) { return toHex(std::span<const uint8_t>(p, n)); }

}  // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    // Without this check, "0x" in front of a hyphenated UUID would be accepted.
    if (text.size() != 4 && text.size() != 8) return std::nullopt;
  }
  if (text.size() == 4 || text.size() == 8) {
    std::size_t n = text.size() / 2;
    uint8_t b[4] = {};
    if (!readHex(text, b, n)) return std::nullopt;
    return fromData(Bytes(b, b + n));
  }
  if (text.size() != 36) return std::nullopt;
  // Start and digit count of each group; the positions skipped, 8, 13, 18 and 23, are the hyphens.
  // The 32 digits fill the 16 bytes.
  static constexpr std::size_t groups[5][2] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::size_t at = 0;
  for (const auto& g : groups) {
    if (!readHex(text.substr(g[0], g[1]), bytes.data() + at, g[1] / 2)) return std::nullopt;
    at += g[1] / 2;
  }
  return from128(bytes);
}

std::optional<UUID> UUID::fromData(const Bytes& data) {
  UUID u;
  if (data.size() == 2 || data.size() == 4) {
    u.bytes_ = kBase;
    // Right-aligns the value in the first four bytes: FFA0 goes to offset 2 and gives 0000FFA0,
    // while four bytes start at 0.
    std::size_t offset = 4 - data.size();
    for (std::size_t i = 0; i < data.size(); ++i) u.bytes_[offset + i] = data[i];
    u.width_ = static_cast<int>(data.size() * 8);
    return u;
  }
  if (data.size() == 16) {
    std::array<uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = data[i];
    return from128(b);
  }
  return std::nullopt;
}

UUID UUID::from16(uint16_t value) {
  // Two bytes always yield a value, so the dereference holds.
  return *fromData(Bytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

UUID UUID::from128(const std::array<uint8_t, 16>& bytes) {
  UUID u;
  u.bytes_ = bytes;
  // Stays 128 even if the bytes match the base UUID, so such a UUID prints in full.
  u.width_ = 128;
  return u;
}

Bytes UUID::data() const {
  switch (width_) {
    case 16:
      return Bytes(bytes_.begin() + 2, bytes_.begin() + 4);
    case 32:
      return Bytes(bytes_.begin(), bytes_.begin() + 4);
    default:
      return Bytes(bytes_.begin(), bytes_.end());
  }
}

std::string UUID::UUIDString() const {
  if (width_ == 16) return hex(bytes_.data() + 2, 2);
  if (width_ == 32) return hex(bytes_.data(), 4);
  return fullString();
}

std::string UUID::fullString() const {
  const uint8_t* b = bytes_.data();
  return hex(b, 4) + "-" + hex(b + 4, 2) + "-" + hex(b + 6, 2) + "-" + hex(b + 8, 2) + "-" + hex(b + 10, 6);
}

UUID uuid(std::string_view text) { return UUID::fromString(text).value_or(UUID()); }

std::string describe(const std::vector<UUID>& uuids) {
  // An empty list gives "()".
  std::string s = "(";
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (i > 0) s += ", ";
    s += uuids[i].UUIDString();
  }
  return s + ")";
}

}  // namespace platform::ble
