/*
 * Turns bytes into Base64 text and back, keeping no state between calls. Both directions use one
 * alphabet string: the encoder indexes it by 6-bit value, and the decoder looks characters up in a
 * reverse table built from it at compile time. The decoder works in whole groups of four, checks a
 * group before writing its bytes, and reports failure as -1.
 */
#include "drivers/corvane/sdk/crypto/Base64.h"

#include <array>

namespace morvask {

namespace {

constexpr char base64digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr char kCarriageReturn = '\r';

constexpr std::array<int8_t, 256> makeReverse() {
  std::array<int8_t, 256> table{};
  // Zero is the value of 'A', so entries must start at -1 for characters outside the alphabet to
  // be recognised.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(base64digits[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> base64val = makeReverse();

// The cast keeps characters above 0x7F from becoming negative indexes where char is signed.
int decode(char c) { return base64val[static_cast<uint8_t>(c)]; }

}  // namespace

size_t getEncodedLength(size_t n) { return (n + 2) / 3 * 4; }

std::string to64frombits(std::span<const uint8_t> in) {
  std::string out;
  out.reserve(getEncodedLength(in.size()));
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(base64digits[(group >> shift) & 0x3F]);
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte 4D gives the group 4D0000, digits 19 and
    // 16, and so "TQ==".
    const uint32_t group = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out.push_back(base64digits[(group >> 18) & 0x3F]);
    out.push_back(base64digits[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? base64digits[(group >> 6) & 0x3F] : kPad);
    out.push_back(kPad);
  }
  return out;
}

int from64tobits(std::span<uint8_t> out, std::string_view in, size_t limit) {
  if (in.size() >= 2 && in[0] == '+' && in[1] == ' ') in.remove_prefix(2);
  if (!in.empty() && in[0] == kCarriageReturn) return 0;
  // A limit of zero means no limit, and one larger than the buffer is cut to the buffer's size.
  const size_t room = limit != 0 && limit < out.size() ? limit : out.size();
  size_t written = 0;
  const auto put = [&](uint8_t byte) {
    if (written >= room) return false;
    out[written++] = byte;
    return true;
  };
  size_t pos = 0;
  for (;;) {
    // A group reaching past the text reads as the terminating NUL, which is no alphabet character.
    if (in.size() - pos < 4) return -1;
    const char c1 = in[pos], c2 = in[pos + 1], c3 = in[pos + 2], c4 = in[pos + 3];
    const int d1 = decode(c1), d2 = decode(c2), d3 = decode(c3), d4 = decode(c4);
    // '=' also decodes to -1, so it fails in the first two places and is let through only in the
    // last two.
    if (d1 < 0 || d2 < 0 || (c3 != kPad && d3 < 0) || (c4 != kPad && d4 < 0)) return -1;
    if (!put(static_cast<uint8_t>((d1 << 2) | (d2 >> 4)))) return -1;
    if (c3 != kPad) {
      // For "TWE=" the digits 19, 22 and 4 give 4D and then 61; the '=' in fourth place suppresses
      // the third byte.
      if (!put(static_cast<uint8_t>(((d2 & 0x0F) << 4) | (d3 >> 2)))) return -1;
      if (c4 != kPad && !put(static_cast<uint8_t>(((d3 & 0x03) << 6) | d4))) return -1;
    }
    pos += 4;
    // The end test comes first so that in[pos] is read only inside the text.
    if (pos >= in.size() || in[pos] == '\0' || in[pos] == kCarriageReturn || c4 == kPad) break;
  }
  return static_cast<int>(written);
}

}  // namespace morvask
