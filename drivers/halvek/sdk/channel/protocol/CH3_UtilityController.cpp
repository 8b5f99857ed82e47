/*
 * Converts between hexadecimal text, raw bytes and integers, and builds padding, DES/TDES/AES and
 * SHA-1 wrappers, TLV encoding, EMV bit descriptions and logging helpers on those conversions.
 * Text overloads mostly decode hex to bytes, hand the work to a byte-level routine and encode the
 * result as hex again. The functions use no member fields; what outlives a call sits in the
 * platform's current-device record, which setDeviceInfo fills and the model checks read back, and
 * in the user-defaults store. Bad input is answered with an empty, zero, unchanged or nullopt
 * result, in some cases with a log line.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_AES.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/BerTlv.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/app/Device.h"
#include "platform/core/Time.h"
#include "platform/dates/DateFormatter.h"
#include "platform/crypto/Crypto.h"

namespace drennik {

using platform::Bytes;

namespace {

// This only writes the log line; nothing is thrown, so each caller must still return its own empty
// or nullopt result.
void logException(const char* method, const std::string& what) {
  platform::Console::logf("❌Error at %s - exception: %s", method, what.c_str());
}

bool startsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative arguments other than EOF, so each char goes through
    // unsigned char before the comparison.
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Leading-number reading in the way a text's intValue answers: optional sign, digits, stops at the first other
// character; nothing readable is 0.
long long leadingInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  // A sign is consumed only here, once, so a second sign stops the reading and the answer is 0.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    // Once v reaches 100000000000, further digits are consumed but ignored. The largest value that
    // still gets multiplied is 99999999999, so v stays below 10^12 and cannot overflow.
    if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

// TLV length field of the SDK's items: 1 byte up to 126, 81 LL for 128..255, 82 HH LL for 127 and above 255.
void appendTlvLength(Bytes& out, size_t len) {
  // Three forms: 5 gives 05, 200 gives 81 C8, 300 gives 82 01 2C. A length of 127 falls through
  // both tests into the last form and gives 82 00 7F.
  if (len <= 126) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len >= 128 && len <= 255) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0x82);
    // Only two length bytes are written, so a length above 65535 would lose its high bits without
    // notice. getTlvData refuses such values before calling.
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len & 0xFF));
  }
}

// The largest length that the two bytes after 82 can express.
constexpr size_t kMaxTlvValue = 0xFFFF;

// Rows follow the byte order of tag 95 and columns run from bit 8 down to bit 1. bitTexts relies
// on that layout, so an entry may be reworded but not moved.
const char* const kTvrTexts[5][8] = {
    {"Offline data authentication was not performed", "SDA failed", "ICC data missing",
     "Card appears on terminal exception file", "DDA failed", "CDA failed", "SDA Selected", "RFU"},
    {"ICC and terminal have different application versions", "Expired application", "Application not yet effective",
     "Requested service not allowed for card product", "New card", "RFU", "RFU", "RFU"},
    {"Cardholder verification was not successful", "Unrecognised CVM", "PIN Try Limit exceeded",
     "PIN entry required and PIN pad not present or not working",
     "PIN entry required, PIN pad present, but PIN was not entered", "Online PIN entered", "RFU", "RFU"},
    {"Transaction exceeds floor limit", "Lower consecutive offline limit exceeded",
     "Upper consecutive offline limit exceeded", "Transaction selected randomly for online processing",
     "Merchant forced transaction online", "RFU", "RFU", "RFU"},
    {"Default TDOL used", "Issuer authentication failed", "Script processing failed before final GENERATE AC",
     "Script processing failed after final GENERATE AC", "RFU", "RFU", "RFU", "RFU"},
};
// Same layout as the table for tag 95, with two rows for the two bytes of tag 9B.
const char* const kTsiTexts[2][8] = {
    {"Offline data authentication was performed", "Cardholder verification was performed",
     "Card risk management was performed", "Issuer authentication was performed",
     "Terminal risk management was performed", "Script processing was performed", "RFU", "RFU"},
    {"\xEF\xBF\xBCRFU", "RFU", "RFU", "RFU", "RFU", "RFU", "RFU", "RFU"},
};

// EMV bit texts (EMV Book 3, Annex C): bytes in order, bit 8 first; only the bytes present are read.
std::vector<std::string> bitTexts(const Bytes& bytes, size_t maxBytes, const char* const (*texts)[8]) {
  std::vector<std::string> out;
  // maxBytes must not exceed the number of rows in texts, because this minimum is what keeps the
  // row index inside the table. Longer input is cut, shorter input simply yields fewer texts.
  const size_t n = std::min(bytes.size(), maxBytes);
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 8; bit >= 1; --bit) {
      if (bytes[i] & (1u << (bit - 1))) {
        char buf[160];
        // Column 8 - bit turns bit 8 into column 0. For tag 95 with first byte 80, the line reads
        // "Byte 1 Bit 8 Offline data authentication was not performed".
        std::snprintf(buf, sizeof buf, "Byte %d Bit %d %s", static_cast<int>(i + 1), bit, texts[i][8 - bit]);
        out.emplace_back(buf);
      }
    }
  }
  return out;
}

}  // namespace

CH3_UtilityController& CH3_UtilityController::sharedController() {
  // A function-local static is built on the first call, and the language makes that construction
  // thread-safe. It lives until the program ends, so callers may keep the reference.
  static CH3_UtilityController instance;
  return instance;
}

// ---------------------------------------------------------------- class methods

Bytes CH3_UtilityController::hexStringToNSData(std::string_view hex) { return CH3_hexToBytes(hex); }

std::string CH3_UtilityController::NSDataToHexString(const Bytes& data) { return CH3_bytesToHex(data); }
std::string CH3_UtilityController::NSDataToHexString(const uint8_t* data, size_t length) {
  // A null pointer gives empty text whatever the length says, so no span is formed over it.
  if (data == nullptr) return {};
  return CH3_bytesToHex(std::span<const uint8_t>(data, length));
}

// Accepts digits and dots only, with no sign. Empty text passes, because all_of is true for an
// empty range; callers that need a number must check its value as well, as isValidMonth does.
bool CH3_UtilityController::isNumeric(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

std::string CH3_UtilityController::replaceStringWithOriginalString(const std::string& original,
                                                                   const std::string& find,
                                                                   const std::string& replace) {
  // An empty search text would be found at pos again and again without moving forward, so the loop
  // would not end.
  if (find.empty()) return original;
  std::string out;
  size_t pos = 0;
  // The search resumes after the matched text in the original, so inserted replacements are not
  // searched again and matches do not overlap: "aaa" with "aa" replaced by "b" becomes "ba".
  for (size_t hit; (hit = original.find(find, pos)) != std::string::npos; pos = hit + find.size()) {
    out.append(original, pos, hit - pos);
    out += replace;
  }
  out.append(original, pos, std::string::npos);
  return out;
}

std::string CH3_UtilityController::substringLastCharacter(const std::string& text) {
  return text.empty() ? text : text.substr(0, text.size() - 1);
}

bool CH3_UtilityController::isValidClass(const platform::Dictionary& dict, const std::string& key,
                                         platform::Value::Type type) {
  const platform::Value* v = platform::lookup(dict, key);
  // A missing key counts as valid; only a value that is present with a different type fails. A
  // caller that requires the key must test for it separately.
  return v == nullptr || v->type() == type;
}

std::string CH3_UtilityController::getMultipleLineLog(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n " + l;
  return out;
}

// Collects the values of consecutive items made of a one-byte tag, a one-byte length and a value,
// and leaves out the tags. "4F02AABB5001CC" gives "AABB" and "CC": the first item takes 4 + 4
// characters, so the second starts at position 8.
std::vector<std::string> CH3_UtilityController::decodeTlv_TemplateTag61(const std::string& hex) {
  std::vector<std::string> out;
  size_t pos = 0;
  // pos never passes hex.size(), since each step below is covered by a length check. The unsigned
  // subtraction therefore cannot wrap, and fewer than four remaining characters end the loop.
  while (hex.size() - pos >= 4) {
    const size_t len = CH3_hexPairValue(hex[pos + 2], hex[pos + 3]);
    // The length counts bytes while positions count hex characters, hence the factor of two.
    const size_t valueChars = 2 * len;
    if (hex.size() - pos - 4 >= valueChars) {
      out.push_back(hex.substr(pos + 4, valueChars));
      pos += 4 + valueChars;
    } else {
      pos += 4;  // header without its value: drop it and read on
    }
  }
  return out;
}

// Overwrites the process-wide device record. getIPhoneInternalModelNumber,
// getVolumeByteByIPhoneModelNumber, isIpad and isIosVersionLargerOrEqual answer from that record,
// so their results change with this call.
void CH3_UtilityController::setDeviceInfo(const DeviceInfo& info) {
  auto& device = platform::app::Device::current();
  device.setMachine(info.machineIdentifier);
  device.setModel(info.model);
  device.setSystemVersion(info.systemVersion);
}

CH3_UtilityController::DeviceInfo CH3_UtilityController::deviceInfo() {
  const auto& device = platform::app::Device::current();
  return {device.machine(), device.model(), device.systemVersion()};
}

// Turns the machine identifier into a decimal number: "iPhone10,3" loses its six-letter prefix,
// "10,3" becomes "10.3" and is read as 10.3. Anything without a comma or the iPhone prefix gives
// 0. The part after the dot is a decimal fraction, so a minor number of 10 reads the same as 1.
double CH3_UtilityController::getIPhoneInternalModelNumber() {
  const std::string machine = platform::app::Device::current().machine();
  if (machine.find(',') == std::string::npos || !startsWithNoCase(machine, "iphone")) return 0;
  std::string rest = machine.substr(6);
  std::replace(rest.begin(), rest.end(), ',', '.');
  return std::strtod(rest.c_str(), nullptr);
}

uint8_t CH3_UtilityController::getVolumeByteByIPhoneModelNumber() {
  // Devices that are not iPhones report 0 and so take the 0x10 branch together with iPhones below
  // 10.
  return getIPhoneInternalModelNumber() >= 10 ? 0x00 : 0x10;
}

// ---------------------------------------------------------------- conversions

std::string CH3_UtilityController::convertUnsignedCharArrayToString(const uint8_t* data, int length) const {
  // length is signed, so zero and negative values are stopped here before the cast could turn them
  // into a huge size.
  if (data == nullptr || length < 1) return {};
  return CH3_bytesToHex(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

uint8_t CH3_UtilityController::hexStringToUnsignedChar(std::string_view hex) const {
  const Bytes b = CH3_hexToBytes(hex);
  // Only the first byte counts. Text that yields no bytes gives 0, which the caller cannot tell
  // from a real 00.
  return b.empty() ? 0 : b.front();
}

Bytes CH3_UtilityController::hexStringToUnsignedCharArray(std::string_view hex) const { return CH3_hexToBytes(hex); }

Bytes CH3_UtilityController::getUnsignedCharArray(int n) const { return n > 0 ? Bytes(static_cast<size_t>(n), 0) : Bytes{}; }

uint32_t CH3_UtilityController::hexStringToInt(std::string_view hex) const { return CH3_scanHexInt(hex); }

std::string CH3_UtilityController::littleEndianHexStringToBigEndianHexString(const std::string& hex) const {
  // Reversal works on whole two-character bytes, so an odd length has no meaningful answer and
  // gives empty text.
  if (hex.size() % 2 != 0) {
    logException("littleEndianHexStringToBigEndianHexString:", "odd-length hexadecimal string");
    return {};
  }
  std::string out;
  out.reserve(hex.size());
  // Copies pairs from the end to the front: "12345678" becomes "78563412". The loop stops at i ==
  // 0, so i - 2 never wraps.
  for (size_t i = hex.size(); i >= 2; i -= 2) out.append(hex, i - 2, 2);
  return out;
}

uint32_t CH3_UtilityController::littleEndianHexStringToInt(const std::string& hex) const {
  return hexStringToInt(littleEndianHexStringToBigEndianHexString(hex));
}

std::string CH3_UtilityController::asciiStringToHexString(const std::string& text) const {
  return CH3_bytesToHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string CH3_UtilityController::hexStringToAscii(const std::string& hex) const {
  std::string out;
  // Reads whole pairs only, so a trailing single digit is ignored: "414" gives "A". Bytes are
  // copied as they are, including 00 and values above 7F.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(CH3_hexPairValue(hex[i], hex[i + 1])));
  }
  return out;
}

Bytes CH3_UtilityController::convertIntTo1ByteData(int64_t value) const { return {static_cast<uint8_t>(value & 0xFF)}; }

Bytes CH3_UtilityController::convertIntTo2ByteData(int64_t value) const {
  // High byte first, keeping only the low 16 bits: 300 gives 01 2C, and 70000 (hex 11170) gives 11
  // 70.
  return {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
}

std::string CH3_UtilityController::convertIntTo2ByteString(int64_t value) const {
  return CH3_bytesToHex(convertIntTo2ByteData(value));
}

std::string CH3_UtilityController::convertIntTo4ByteString(int64_t value) const {
  // The cast keeps the low 32 bits, so negative values come out in two's complement: -1 gives four
  // FF bytes.
  const auto v = static_cast<uint32_t>(value);
  return CH3_bytesToHex(Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

std::string CH3_UtilityController::convertIntTo4ByteString_LittleEndian(int64_t value) const {
  const auto v = static_cast<uint32_t>(value);
  // Low byte first: 300 gives 2C 01 00 00.
  return CH3_bytesToHex(Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)});
}

std::string CH3_UtilityController::convertIntToHexString(uint64_t value) const {
  Bytes b;
  // The body runs once even for 0, which therefore gives one 00 byte instead of empty text. Each
  // lower byte is taken first and higher ones are inserted before it, so 300 becomes 01 2C with no
  // leading zero bytes.
  do {
    b.insert(b.begin(), static_cast<uint8_t>(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  return CH3_bytesToHex(b);
}

std::string CH3_UtilityController::convertIntToByteString_OneDigitToOneByte(const std::string& digits) const {
  Bytes b;
  // Each character becomes a byte of its own, so "12" gives 01 02, not 12. A character that is not
  // a digit becomes 00 and keeps its place.
  for (char c : digits) b.push_back(static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : 0));
  return CH3_bytesToHex(b);
}

uint8_t CH3_UtilityController::convertBitStringToUnsignedChar(const std::string& bits) const {
  uint8_t v = 0;
  for (size_t i = 0; i < 8 && i < bits.size(); ++i) {
    // The first character is the highest bit, and missing characters count as 0: "101" gives A0.
    // Characters after the eighth are ignored.
    if (bits[i] == '1') v = static_cast<uint8_t>(v | (0x80u >> i));
  }
  return v;
}

std::vector<std::string> CH3_UtilityController::splitHexStringIntoXbyteArray(const std::string& hex,
                                                                            int splitSize) const {
  std::vector<std::string> out;
  if (splitSize <= 0) return out;
  // splitSize counts bytes, two characters each. The last piece may be shorter: "AABBCC" split by
  // 2 gives "AABB" and "CC".
  const size_t step = 2 * static_cast<size_t>(splitSize);
  for (size_t i = 0; i < hex.size(); i += step) out.push_back(hex.substr(i, step));
  return out;
}

std::string CH3_UtilityController::getRandomHexString(int n) const {
  if (n <= 0) return {};
  // n counts bytes, so the text has 2 * n characters.
  return CH3_bytesToHex(platform::crypto::randomBytes(static_cast<size_t>(n)));
}

// Draws from min up to but not including max. With min 5 and max 8 the range is 3, so a drawn v of
// 10 leaves remainder 1 and gives 6.
int64_t CH3_UtilityController::getRandomNumberWithRange(int64_t min, int64_t max) const {
  if (max <= min) return min;
  const Bytes r = platform::crypto::randomBytes(8);
  uint64_t v = 0;
  for (uint8_t b : r) v = (v << 8) | b;
  // The difference is taken in unsigned arithmetic because max - min can overflow int64_t, for
  // example when min is the lowest value and max is positive.
  const auto range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  return static_cast<int64_t>(static_cast<uint64_t>(min) + v % range);
}

Bytes CH3_UtilityController::XOR(const Bytes& data1, const Bytes& data2) const {
  // data1 sets the result length. A shorter data2 would be read past its end, so it gives an empty
  // result; extra bytes of a longer data2 are ignored.
  if (data2.size() < data1.size()) return {};
  Bytes out(data1.size());
  for (size_t i = 0; i < data1.size(); ++i) out[i] = static_cast<uint8_t>(data1[i] ^ data2[i]);
  return out;
}

std::string CH3_UtilityController::XOR(const std::string& dataString1, const std::string& dataString2) const {
  return CH3_bytesToHex(XOR(CH3_hexToBytes(dataString1), CH3_hexToBytes(dataString2)));
}

std::optional<Bytes> CH3_UtilityController::replaceByteAtIndex(const Bytes& data, int index, uint8_t byteValue) const {
  if (index < 0 || static_cast<size_t>(index) >= data.size()) {
    logException("replaceByteAtIndex:index:byteValue:", "index out of range");
    return std::nullopt;
  }
  // The change is made on a copy, so the caller's data stays as it was.
  Bytes out = data;
  out[static_cast<size_t>(index)] = byteValue;
  return out;
}

// ---------------------------------------------------------------- strings

bool CH3_UtilityController::isInteger(const std::string& text) const {
  // Like isNumeric, this accepts empty text and rejects signs.
  return text.find('.') == std::string::npos && isNumeric(text);
}

bool CH3_UtilityController::isValidHexString(const std::string& text) const {
  return text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool CH3_UtilityController::isContainString(const std::string& text, const std::string& containString) const {
  // std::string::find reports an empty search text as found at position 0; the first test turns
  // that into a "no".
  return !containString.empty() && text.find(containString) != std::string::npos;
}

int CH3_UtilityController::indexOf(const std::string& find, const std::string& original) const {
  if (find.empty()) return -1;
  const size_t pos = original.find(find);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CH3_UtilityController::countOccurencesOfString(const std::string& text, const std::string& searchString) const {
  // An empty search text would match without advancing and keep the loop running. Otherwise
  // matches do not overlap: "aaaa" contains "aa" twice.
  if (searchString.empty()) return 0;
  int count = 0;
  for (size_t pos = text.find(searchString); pos != std::string::npos;
       pos = text.find(searchString, pos + searchString.size())) {
    ++count;
  }
  return count;
}

std::string CH3_UtilityController::insertStringAtPosition(const std::string& text, const std::string& insert,
                                                          int index) const {
  // An index equal to the size is allowed and appends. Empty text comes back empty even for index
  // 0, so nothing can be inserted into it.
  if (text.empty() || index < 0 || static_cast<size_t>(index) > text.size()) return text;
  std::string out = text;
  out.insert(static_cast<size_t>(index), insert);
  return out;
}

std::string CH3_UtilityController::addLeadingZeroWithTotalNumberOfDigit(int total, const std::string& text) const {
  // Text that is already long enough is returned whole, never cut: total 4 turns "12" into "0012"
  // and leaves "12345" alone.
  if (total <= 0 || text.size() >= static_cast<size_t>(total)) return text;
  return std::string(static_cast<size_t>(total) - text.size(), '0') + text;
}

bool CH3_UtilityController::isValidMonth(const std::string& text) const {
  if (!isNumeric(text)) return false;
  const long long v = leadingInt(text);
  // Empty text passes isNumeric but reads as 0, so the lower bound is what rejects it. A leading
  // zero is fine: "07" reads as 7.
  return v >= 1 && v <= 12;
}

bool CH3_UtilityController::isValidDay(const std::string& text) const {
  if (!isNumeric(text)) return false;
  const long long v = leadingInt(text);
  return v >= 1 && v <= 31;
}

bool CH3_UtilityController::isValidSubstringRange(int length, int fromIdx, int subLength) const {
  // The sum is formed in 64 bits so that two large int values cannot overflow. The start must lie
  // strictly before the end, so an empty range at position length is refused.
  return static_cast<int64_t>(length) > fromIdx &&
         static_cast<int64_t>(fromIdx) + static_cast<int64_t>(subLength) <= static_cast<int64_t>(length);
}

// ---------------------------------------------------------------- padding

std::string CH3_UtilityController::appendPKCS7Padding(const std::string& hex) const {
  // p lies between 1 and 8. Input that already fills its blocks gets a whole extra block of 08, so
  // removePKCS7Padding has a count to read; three bytes get five times 05.
  const size_t p = 8 - (hex.size() / 2) % 8;
  std::string out = hex;
  // p is a single digit, so "0" plus its decimal form is also the correct hex byte.
  for (size_t i = 0; i < p; ++i) out += "0" + std::to_string(p);
  return out;
}

std::string CH3_UtilityController::removePKCS7Padding(const std::string& hex) const {
  if (hex.size() < 2) return hex;
  // The pad count is read as two decimal digits, as it was written; only 1..8 is a pad of an 8-byte block.
  const long long p = leadingInt(hex.substr(hex.size() - 2));
  // The pad must also fit into the text, which keeps the subtraction below from wrapping. When no
  // pad is recognised the input comes back unchanged, so the caller gets no failure signal.
  if (p < 1 || p > 8 || hex.size() < static_cast<size_t>(2 * p)) return hex;
  return hex.substr(0, hex.size() - static_cast<size_t>(2 * p));
}

std::string CH3_UtilityController::appendZeroPadding(const std::string& hex) const {
  // As in appendPKCS7Padding, p is never 0, so aligned and empty input gain eight 00 bytes. There
  // is no matching removal, as zero padding carries no count.
  const size_t p = 8 - (hex.size() / 2) % 8;
  std::string out = hex;
  for (size_t i = 0; i < p; ++i) out += "00";
  return out;
}

std::string CH3_UtilityController::appendPadding(const std::string& hex, const std::string& paddingString) const {
  if (hex.size() % 8 == 0) return hex;
  const size_t p = 8 - (hex.size() / 2) % 8;
  std::string out = hex;
  for (size_t i = 0; i < p; ++i) out += paddingString;
  return out;
}

// targetLength counts bytes, not characters: "AABB" with target 4 becomes "AABB0000". Longer text
// is left alone, and the sign test in the loop comes first so that a negative target is not cast
// to a huge size.
std::string CH3_UtilityController::appendUsbZeroPadding(const std::string& hex, int targetLength) const {
  std::string out = hex;
  while (targetLength > 0 && out.size() / 2 < static_cast<size_t>(targetLength)) out += "00";
  return out;
}

Bytes CH3_UtilityController::appendPKCS7PaddingWithData(const Bytes& data) const {
  // Goes through hex text so that the byte and text versions share one padding rule.
  return CH3_hexToBytes(appendPKCS7Padding(CH3_bytesToHex(data)));
}
Bytes CH3_UtilityController::removePKCS7PaddingWithData(const Bytes& data) const {
  return CH3_hexToBytes(removePKCS7Padding(CH3_bytesToHex(data)));
}
Bytes CH3_UtilityController::appendZeroPaddingWithData(const Bytes& data) const {
  return CH3_hexToBytes(appendZeroPadding(CH3_bytesToHex(data)));
}

// ---------------------------------------------------------------- ciphers

Bytes CH3_UtilityController::encrypt_DES(const Bytes& data, const Bytes& keyData, bool isCBC) const {
  // isCBC picks between the two modes of the cipher class; keys and data are passed on without a
  // length check here. The text overload below ends up in this one.
  return isCBC ? CH3_Encryption_DES_SC::encrypt_CBC(data, keyData) : CH3_Encryption_DES_SC::encrypt(data, keyData);
}
Bytes CH3_UtilityController::decrypt_DES(const Bytes& data, const Bytes& keyData, bool isCBC) const {
  return isCBC ? CH3_Encryption_DES_SC::decrypt_CBC(data, keyData) : CH3_Encryption_DES_SC::decrypt(data, keyData);
}
std::string CH3_UtilityController::encrypt_DES(const std::string& data, const std::string& keyString,
                                               bool isCBC) const {
  return CH3_bytesToHex(encrypt_DES(CH3_hexToBytes(data), CH3_hexToBytes(keyString), isCBC));
}
std::string CH3_UtilityController::decrypt_DES(const std::string& data, const std::string& keyString,
                                               bool isCBC) const {
  return CH3_bytesToHex(decrypt_DES(CH3_hexToBytes(data), CH3_hexToBytes(keyString), isCBC));
}
std::string CH3_UtilityController::encrypt_TDES(const std::string& data, const std::string& keyString,
                                                bool isCBC) const {
  const Bytes d = CH3_hexToBytes(data), k = CH3_hexToBytes(keyString);
  return CH3_bytesToHex(isCBC ? CH3_Encryption_TripleDES_SC::encrypt_CBC(d, k)
                              : CH3_Encryption_TripleDES_SC::encrypt(d, k));
}
std::string CH3_UtilityController::decrypt_TDES(const std::string& data, const std::string& keyString,
                                                bool isCBC) const {
  const Bytes d = CH3_hexToBytes(data), k = CH3_hexToBytes(keyString);
  return CH3_bytesToHex(isCBC ? CH3_Encryption_TripleDES_SC::decrypt_CBC(d, k)
                              : CH3_Encryption_TripleDES_SC::decrypt(d, k));
}
std::string CH3_UtilityController::encrypt_AES(const std::string& data, const std::string& keyString,
                                               bool isCBC) const {
  const Bytes d = CH3_hexToBytes(data), k = CH3_hexToBytes(keyString);
  return CH3_bytesToHex(isCBC ? CH3_Encryption_AES::encrypt_CBC(d, k) : CH3_Encryption_AES::encrypt(d, k));
}
std::string CH3_UtilityController::decrypt_AES(const std::string& data, const std::string& keyString,
                                               bool isCBC) const {
  const Bytes d = CH3_hexToBytes(data), k = CH3_hexToBytes(keyString);
  return CH3_bytesToHex(isCBC ? CH3_Encryption_AES::decrypt_CBC(d, k) : CH3_Encryption_AES::decrypt(d, k));
}

std::string CH3_UtilityController::sha1(const std::string& text, bool isAsciiInput) const {
  // The flag decides what gets hashed: "31" as ASCII is the two bytes 33 31, but as hex it is the
  // single byte 31.
  const Bytes input = isAsciiInput ? Bytes(text.begin(), text.end()) : CH3_hexToBytes(text);
  return CH3_bytesToHex(platform::crypto::sha1(input));
}

// ---------------------------------------------------------------- TLV and tags

std::optional<Bytes> CH3_UtilityController::getTlvData(const std::string& tag, const std::string& value) const {
  // Whitespace is trimmed before the length test, so a value with a line end attached still counts
  // as whole bytes.
  const std::string v = CH3_trimWhitespace(value);
  if (v.size() % 2 != 0 || tag.size() % 2 != 0) {
    logException("getTlvData:value:", "odd-length hexadecimal tag or value");
    return std::nullopt;
  }
  return getTlvData(tag, CH3_hexToBytes(v));
}

// The text, C-string and Value overloads all end here, where the item is put together. Tag "9F02"
// with the bytes 01 02 gives 9F 02 02 01 02, and an empty value gives the tag followed by length
// 00.
std::optional<Bytes> CH3_UtilityController::getTlvData(const std::string& tag, const Bytes& value) const {
  if (tag.size() % 2 != 0) {
    logException("getTlvData:value:", "odd-length hexadecimal tag");
    return std::nullopt;
  }
  if (value.size() > kMaxTlvValue) {
    logException("getTlvData:value:", "value longer than 65535 bytes");
    return std::nullopt;
  }
  Bytes out = CH3_hexToBytes(tag);
  appendTlvLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::optional<Bytes> CH3_UtilityController::getTlvData(const std::string& tag, const char* value) const {
  // Null is replaced first, because building a std::string from a null pointer is undefined. It is
  // then encoded as an empty value.
  return getTlvData(tag, std::string(value == nullptr ? "" : value));
}

std::optional<Bytes> CH3_UtilityController::getTlvData(const std::string& tag, const platform::Value& value) const {
  // A null value still produces an item, with length 00; nullopt is kept for types that cannot be
  // encoded and for failed checks.
  if (value.isNull()) return getTlvData(tag, std::string());
  if (const auto* s = value.stringValue()) return getTlvData(tag, *s);
  if (const auto* b = value.bytesValue()) return getTlvData(tag, *b);
  platform::Console::logf("❌Error - getTlvData - Unknown data class: %s", value.description().c_str());
  return std::nullopt;
}

std::string CH3_UtilityController::encodeTlv(const platform::Dictionary& tagsAndValues) const {
  Bytes out;
  // Items follow the dictionary's iteration order. Unlike getTlvData, this accepts only text
  // values, and a single unusable entry drops the whole result, so a partial list is never
  // returned.
  for (const auto& [tag, value] : tagsAndValues) {
    const std::string* v = value.stringValue();
    if (v == nullptr || v->size() % 2 != 0 || tag.size() % 2 != 0) {
      logException("encodeTlv:", "tag or value is not hexadecimal text of whole bytes");
      return {};
    }
    auto item = getTlvData(tag, *v);
    if (!item) return {};
    out.insert(out.end(), item->begin(), item->end());
  }
  return CH3_bytesToHex(out);
}

std::vector<std::string> CH3_UtilityController::decodeTagsString(const std::string& hex) const {
  std::vector<std::string> tags;
  const Bytes b = CH3_hexToBytes(hex);
  platform::ByteReader reader(b);
  // A tag cut short by the end of the list is kept as it stands; a 00 byte ends the list.
  while (!reader.atEnd()) {
    const platform::BerTag tag = platform::readBerTag(reader);
    // Only a lone 00 byte ends the list; a 00 inside a longer tag does not. "9F029500" therefore
    // gives "9F02" and "95".
    if (tag.bytes.size() == 1 && tag.bytes[0] == 0x00) break;
    tags.push_back(CH3_bytesToHex(tag.bytes));
  }
  return tags;
}

// The sense is inverted compared with a usual flag: the text "00" means true, and any other text,
// including empty, means false.
bool CH3_UtilityController::getBoolTagValue_DF35_DE(const std::string& value) const { return value == "00"; }

std::vector<std::string> CH3_UtilityController::decodeTag95(const std::string& hex) const {
  return bitTexts(CH3_hexToBytes(hex), 5, kTvrTexts);
}

std::vector<std::string> CH3_UtilityController::decodeTag9B(const std::string& hex) const {
  return bitTexts(CH3_hexToBytes(hex), 2, kTsiTexts);
}

std::string CH3_UtilityController::getChannelStatusDesc(int status) const {
  static const char* const kTexts[] = {"Success", "CrcError", "LengthError", "DecryptionError",
                                       "Timeout", "ChannelBufferFull", "BlockIndexError", "ChannelAckError"};
  // The upper bound must match the last index of kTexts. A new status text needs both changed
  // together.
  if (status < 0 || status > 7) return "Unknown";
  return kTexts[status];
}

// ---------------------------------------------------------------- logging and time

std::string CH3_UtilityController::convertDictToString(const platform::Dictionary& dict) const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : dict) keys.push_back(k);
  // Sorting ignores case, and the stable sort leaves keys that differ only in case in the
  // dictionary's own order, so equal dictionaries log alike.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  });
  std::string out;
  for (const auto& k : keys) {
    // The lookup always succeeds because the keys were copied from this same dictionary. Values
    // that are not text are not printed, only marked by the fixed words.
    const auto* s = dict.find(k)->second.stringValue();
    out += "\n" + k + ": " + (s != nullptr ? *s : std::string("Unhandle class"));
  }
  return out;
}

std::string CH3_UtilityController::getDateString(std::time_t date) const {
  return getDateString(std::chrono::system_clock::from_time_t(date));
}

std::string CH3_UtilityController::getDateString(platform::WallTime date) const {
  // hh is the 12-hour clock, so the trailing a (AM/PM) is needed to make the time unambiguous.
  return platform::dates::format(date, "yyyy-MM-dd EEE hh:mm:ss a");
}

std::string CH3_UtilityController::getCurrentTimeString(const std::string& dateFormat) const {
  return platform::dates::format(platform::wallNow(), dateFormat.empty() ? "mm:ss.SSS" : dateFormat);
}

void CH3_UtilityController::setNSUserDefaultsObject(const platform::Value& object, const std::string& key) const {
  // Storing nothing removes the key; the store writes itself through to its file on every change.
  auto& defaults = platform::UserDefaults::standard();
  if (object.isNull()) {
    defaults.remove(key);
  } else {
    defaults.setValue(key, object);
  }
}

std::optional<platform::Value> CH3_UtilityController::getNSUserDefaultsObject(const std::string& key) const {
  return platform::UserDefaults::standard().valueForKey(key);
}

// ---------------------------------------------------------------- device checks

bool CH3_UtilityController::isIpad() const {
  // rfind with position 0 can match only at the start, which makes this a case-sensitive prefix
  // test without scanning the rest.
  return platform::app::Device::current().model().rfind("iPad", 0) == 0;
}

bool CH3_UtilityController::isIpadPro() const {
  const std::string m = platform::app::Device::current().machine();
  return m.rfind("iPad", 0) == 0 && m.size() >= 5 && std::isdigit(static_cast<unsigned char>(m[4])) && m[4] > '5';
}

bool CH3_UtilityController::isIosVersionLargerOrEqual(const std::string& version) const {
  return platform::app::Device::current().isSystemVersionAtLeast(version);
}

}  // namespace drennik
