#include "platform/Hex.h"

namespace platform {
namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHexText(std::string_view text) noexcept {
  for (char c : text) {
    if (hexDigitValue(c) < 0) return false;
  }
  return true;
}

std::string toHex(std::span<const uint8_t> bytes, HexCase letters) {
  const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return s;
}

std::optional<std::vector<uint8_t>> fromHex(std::string_view text, HexReadOptions options) {
  if (options.trimWhitespace) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  }
  const bool odd = text.size() % 2 != 0;
  if (odd && !options.oddLeadingZero) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve((text.size() + 1) / 2);
  size_t i = 0;
  if (odd) {
    const int lo = hexDigitValue(text[0]);
    if (lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(lo));
    i = 1;
  }
  for (; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]);
    const int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace platform
