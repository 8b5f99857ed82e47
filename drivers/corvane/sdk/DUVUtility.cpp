// Conversions between hexadecimal text, bytes and strings.
#include "drivers/corvane/sdk/DUVUtility.h"

#include <limits>

#include "platform/Hex.h"

namespace morvask {

namespace {

// The characters of `text` from `start`, `length` of them; "" when the range runs off the text.
std::string cut(std::string_view text, int start, int length) {
  // Negatives are refused before the casts, which would turn them into huge values. The sum is
  // formed in size_t because two large ints could overflow an int.
  if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > text.size()) return {};
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
}

// With length 3, "7" becomes "007" or "700" and "12345" is cut to "123"; a length of zero or less
// gives "".
std::string padZeros(std::string_view text, int length, bool left) {
  if (length <= 0) return {};
  const size_t wanted = static_cast<size_t>(length);
  if (text.size() >= wanted) return std::string(text.substr(0, wanted));
  const std::string zeros(wanted - text.size(), '0');
  return left ? zeros + std::string(text) : std::string(text) + zeros;
}

}  // namespace

std::optional<DUVUtility::Bytes> DUVUtility::hexToData(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  Bytes out;
  out.reserve((hex.size() + 1) / 2);
  uint8_t accumulator = 0;
  for (size_t i = 0; i < hex.size(); ++i) {
    // Modulo-256 arithmetic on purpose: a stray character counts as -1 instead of being refused.
    accumulator = static_cast<uint8_t>(accumulator * 16 + char2hex(hex[i]));
    // Every second character completes a byte. In "1G" the stray G counts as -1, so 16 - 1 gives
    // the byte 0F.
    if (i % 2 == 1) {
      out.push_back(accumulator);
      // The reset matters for an odd last character: without it "abc" would end in BC instead of
      // 0C. In a full pair the old bits are shifted out anyway.
      accumulator = 0;
    }
  }
  if (hex.size() % 2 == 1) out.push_back(accumulator);
  return out;
}

std::string DUVUtility::dataToHexString(std::span<const uint8_t> data) {
  return platform::toHex(data, platform::HexCase::lower);
}

std::string DUVUtility::hexToString(std::string_view hex) {
  const auto data = hexToData(hex);
  return data ? dataToString(*data) : std::string();
}

// Despite its name, startByte counts hex characters, two to a byte: for the bytes 12 34, start 2
// and length 2 give "34".
std::string DUVUtility::hexToString(std::span<const uint8_t> data, int startByte, int length) {
  return cut(dataToHexString(data), startByte, length);
}

// Copies by range, so zero bytes are kept and do not end the string.
std::string DUVUtility::dataToString(std::span<const uint8_t> data) {
  return std::string(data.begin(), data.end());
}

std::string DUVUtility::dataToString(std::span<const uint8_t> data, int startByte, int length) {
  return cut(dataToString(data), startByte, length);
}

// Dropped bytes leave no gap: 41 00 42 gives "AB".
std::string DUVUtility::dataToPrintableString(std::span<const uint8_t> data) {
  std::string out;
  for (uint8_t b : data)
    if (b >= 0x1A && b <= 0x7E) out.push_back(static_cast<char>(b));
  return out;
}

std::optional<DUVUtility::Bytes> DUVUtility::stringToData(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return Bytes(text.begin(), text.end());
}

// The bytes 34 31 are the text "41" and so give the single byte 41.
std::optional<DUVUtility::Bytes> DUVUtility::extendedHextoHex(std::span<const uint8_t> data) {
  return hexToData(dataToString(data));
}

unsigned DUVUtility::char2hex(char c) {
  return static_cast<unsigned>(platform::hexDigitValue(c));  // -1 becomes all bits set
}

unsigned DUVUtility::hex2int(std::string_view hex) {
  // Wider than the result, so one more digit cannot overflow it before the range check below.
  uint64_t value = 0;
  for (char c : hex) {
    const int digit = platform::hexDigitValue(c);
    // Stops at the first character that is no digit, unlike hexToData: "1Fz9" gives 31.
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > std::numeric_limits<unsigned>::max()) return std::numeric_limits<unsigned>::max();
  }
  return static_cast<unsigned>(value);
}

std::string DUVUtility::getSubString(std::string_view text, int startPosition, int length) {
  return cut(text, startPosition, length);
}

std::string DUVUtility::padLeftZeros(std::string_view text, int Length) { return padZeros(text, Length, true); }

std::string DUVUtility::padRightZeros(std::string_view text, int Length) { return padZeros(text, Length, false); }

std::string DUVUtility::stringByPaddingTheLeftToLength(std::string_view text, unsigned newLen,
                                                       std::string_view withString) {
  // The length test keeps the subtraction below from wrapping, and the test for an empty pad text
  // keeps the fill loop from running for ever.
  if (text.size() >= newLen || withString.empty()) return std::string(text);
  std::string out;
  // The last repeat is cut to fit: "7" padded to 6 with "ab" has a fill of 5 and gives "ababa7".
  const size_t fill = newLen - text.size();
  out.reserve(newLen);
  while (out.size() < fill) out.append(withString.substr(0, fill - out.size()));
  out.append(text);
  return out;
}

DUVUtility::Bytes DUVUtility::byteToData(uint8_t value) { return Bytes{value}; }

DUVUtility::Bytes DUVUtility::shortToData(int16_t value) {
  // Made unsigned first, so that the shift works on the plain bit pattern: -2 is FFFE and gives FF
  // FE.
  const auto v = static_cast<uint16_t>(value);
  return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

DUVUtility::Bytes DUVUtility::shortToDataReverse(int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

DUVUtility::Bytes DUVUtility::longToData(int64_t value) {
  // The upper half is discarded without notice: 0x100000002 gives 00 00 00 02.
  const auto v = static_cast<uint32_t>(value);
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// Appends the low eight bits alone: 0x1234 adds the byte 34.
void DUVUtility::addByte(Bytes& data, int16_t value) { data.push_back(static_cast<uint8_t>(value)); }

// Appends in the same order as shortToData, behind what the buffer already holds: 0x1234 adds 12
// 34.
void DUVUtility::addShort(Bytes& data, int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  data.push_back(static_cast<uint8_t>(v >> 8));
  data.push_back(static_cast<uint8_t>(v));
}

}  // namespace morvask
