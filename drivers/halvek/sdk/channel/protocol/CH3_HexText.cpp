/*
 * Converts between bytes and hexadecimal text and scans hexadecimal numbers without ever reporting
 * an error. Decoding tries the platform parser first and, when that refuses the text, reads it
 * pair by pair, so unreadable characters turn into low or zero bytes and the byte count still
 * follows the text length.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"

#include "platform/Hex.h"

namespace drennik {
namespace {
int digit(char c) { return platform::hexDigitValue(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string CH3_bytesToHex(std::span<const uint8_t> bytes) { return platform::toHex(bytes); }

std::string CH3_trimWhitespace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

uint8_t CH3_hexPairValue(char high, char low) {
  const int hi = digit(high);
  const int lo = digit(low);
  if (hi < 0) return 0;
  if (lo < 0) return static_cast<uint8_t>(hi);
  return static_cast<uint8_t>(hi * 16 + lo);
}

platform::Bytes CH3_hexToBytes(std::string_view hex) {
  if (auto bytes = platform::fromHex(hex, {.trimWhitespace = true, .oddLeadingZero = true})) return std::move(*bytes);
  // Text with other characters: each pair is read the way a two-digit hex scan reads it.
  std::string t = CH3_trimWhitespace(hex);
  // The loop below reads two characters at a time, so an even count keeps t[i + 1] in range. For
  // example "1G2" becomes "01G2" and decodes to 01 00.
  if (t.size() % 2 != 0) t.insert(t.begin(), '0');
  platform::Bytes out;
  out.reserve(t.size() / 2);
  for (size_t i = 0; i < t.size(); i += 2) out.push_back(CH3_hexPairValue(t[i], t[i + 1]));
  return out;
}

uint32_t CH3_scanHexInt(std::string_view hex) {
  std::string_view t = hex;
  while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
  // A bare "0x" leaves nothing to scan and gives 0.
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  uint64_t v = 0;
  for (char c : t) {
    const int d = digit(c);
    if (d < 0) break;
    v = v * 16 + static_cast<uint64_t>(d);
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value can't overflow.
    if (v > 0xFFFFFFFFULL) return 0xFFFFFFFFU;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace drennik
