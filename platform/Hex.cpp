/*
 * Converts bytes to hex digits and back. Encoding goes through writeHex, which fills a caller's
 * buffer: SSE2 handles whole blocks of sixteen bytes where it is available, and a table of digit
 * pairs handles the rest. Decoding trims and checks the length first, then reads the digits in
 * pairs, and a single bad digit discards the whole result.
 */
#include "platform/Hex.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Empty text passes, and so does an odd count of digits, so a true result does not mean that
// fromHex accepts the text.
bool isHexText(std::string_view text) noexcept {
  for (char c : text) {
    if (hexDigitValue(c) < 0) return false;
  }
  return true;
}

namespace {
// Both digits of every byte value, so encoding is one look-up and one two-byte copy per byte: every received frame
// is logged as hex.
struct DigitPairs {
  char upper[512];
  char lower[512];
  // Byte b has its digits at 2b and 2b + 1: 0x3A puts '3' at 116 and 'A' at 117.
  constexpr DigitPairs() : upper(), lower() {
    for (int b = 0; b < 256; ++b) {
      upper[2 * b] = "0123456789ABCDEF"[b >> 4];
      upper[2 * b + 1] = "0123456789ABCDEF"[b & 0x0F];
      lower[2 * b] = "0123456789abcdef"[b >> 4];
      lower[2 * b + 1] = "0123456789abcdef"[b & 0x0F];
    }
  }
};
constexpr DigitPairs kDigitPairs;
}  // namespace

void writeHex(std::span<const uint8_t> bytes, char* out, HexCase letters) noexcept {
  const char* pairs = letters == HexCase::upper ? kDigitPairs.upper : kDigitPairs.lower;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: split into nibbles, interleave high and low, and map 0-9 / 10-15 to their digits.
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  // What a nibble above 9 needs on top of '0': 7 for upper case, 39 for lower. Nibble 10 becomes
  // 10 + 48 + 7 = 65, which is 'A'.
  const __m128i letterGap = _mm_set1_epi8(letters == HexCase::upper ? 'A' - '0' - 10 : 'a' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    const __m128i isLetter = _mm_cmpgt_epi8(nibbles, nine);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero), _mm_and_si128(isLetter, letterGap));
  };
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    // SSE2 has no per-byte shift, so 16-bit lanes are shifted and the mask clears the bits that
    // come in from the neighbouring byte.
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), lowNibbles);
    const __m128i lo = _mm_and_si128(b, lowNibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(hi, lo)));
    out += 32;
  }
#endif
  for (const uint8_t b : bytes.subspan(i)) {
    std::memcpy(out, pairs + 2 * b, 2);
    out += 2;
  }
}

std::string toHex(std::span<const uint8_t> bytes, HexCase letters) {
  std::string s(bytes.size() * 2, '0');
  writeHex(bytes, s.data(), letters);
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
  // The first digit stands alone, so "ABC" reads as 0x0A, 0xBC. An even count is left, which keeps
  // text[i + 1] in range below.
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
