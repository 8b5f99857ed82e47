#pragma once
// Conversions between hexadecimal text, bytes and strings; BER-TLV reading and writing with the reader's masked and
// encrypted flag bits and its two-byte private tags; the 12-digit amount of EMV tags 9F02/9F03; a wait that keeps
// the calling thread's run loop turning; SHA-1; and the SDK's resource bundle. Stateless apart from the bundle
// location and the waits in progress; every member may be called from any thread.
//
// Tag dictionaries map the upper-case hex text of a tag ("9F02", "DFEF37") to its value bytes. A split tag set is
// a dictionary with exactly the keys "tags", "masked" and "encrypted", each a tag dictionary.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

inline constexpr const char* kSplitTagsKey = "tags";
inline constexpr const char* kSplitMaskedKey = "masked";
inline constexpr const char* kSplitEncryptedKey = "encrypted";

class MORVASK_EXPORT DUVUtility {
 public:
  using Bytes = platform::Bytes;
  using Dictionary = platform::Dictionary;

  // --- Conversions. None reports an error: empty input gives nothing ("" or no value).

  // Two characters a byte; an odd last character becomes a byte of its own value ("abc" gives AB 0C); a character
  // that is no hex digit counts as -1 (modulo 256). No value for empty text.
  [[nodiscard]] static std::optional<Bytes> hexToData(std::string_view hex);
  // Lower-case hex of every byte; "" for empty data.
  [[nodiscard]] static std::string dataToHexString(std::span<const uint8_t> data);
  // hexToData then dataToString; "" for empty text.
  [[nodiscard]] static std::string hexToString(std::string_view hex);
  // The hex text of the data cut to `length` characters from character `start`; "" when that runs off the text.
  [[nodiscard]] static std::string hexToString(std::span<const uint8_t> data, int startByte, int length);
  // The bytes as ASCII characters; "" for empty data.
  [[nodiscard]] static std::string dataToString(std::span<const uint8_t> data);
  // The bytes as ASCII cut to `length` characters from `start`; "" when that runs off the data.
  [[nodiscard]] static std::string dataToString(std::span<const uint8_t> data, int startByte, int length);
  // Only the bytes 0x1A to 0x7E, as ASCII.
  [[nodiscard]] static std::string dataToPrintableString(std::span<const uint8_t> data);
  // The UTF-8 bytes; no value for an empty string.
  [[nodiscard]] static std::optional<Bytes> stringToData(std::string_view text);
  // Bytes that hold hex text, decoded (dataToString then hexToData).
  [[nodiscard]] static std::optional<Bytes> extendedHextoHex(std::span<const uint8_t> data);
  // 0-15 for a hex digit of either case, all bits set for anything else.
  [[nodiscard]] static unsigned char2hex(char c);
  // The leading hex digits as a number (saturating at the maximum); 0 when there are none.
  [[nodiscard]] static unsigned hex2int(std::string_view hex);
  // "" when start plus length runs off the string (or either is negative).
  [[nodiscard]] static std::string getSubString(std::string_view text, int startPosition, int length);
  // Zeros put in front (behind) up to `length`; a longer string is cut to its first `length` characters.
  [[nodiscard]] static std::string padLeftZeros(std::string_view text, int Length);
  [[nodiscard]] static std::string padRightZeros(std::string_view text, int Length);
  // The pad text repeated to fill up to newLen, then the string; a longer string is returned whole.
  [[nodiscard]] static std::string stringByPaddingTheLeftToLength(std::string_view text, unsigned newLen,
                                                                  std::string_view withString);
  [[nodiscard]] static Bytes byteToData(uint8_t value);
  // Two bytes, high byte first.
  [[nodiscard]] static Bytes shortToData(int16_t value);
  // Two bytes, low byte first.
  [[nodiscard]] static Bytes shortToDataReverse(int16_t value);
  // The low 32 bits, most significant byte first.
  [[nodiscard]] static Bytes longToData(int64_t value);
  static void addByte(Bytes& data, int16_t value);
  static void addShort(Bytes& data, int16_t value);

  // --- TLV. Readers never read past the data: an item cut short ends the reading and is dropped. Templates (tags
  // E0-EF) are entered, their items read at the same level; a later item replaces an earlier one of the same tag.

  // Tag dictionary of value bytes; C2 is left out.
  [[nodiscard]] static Dictionary TLVtoDICT(std::span<const uint8_t> tlv);
  // Tag dictionary of upper-case hex text values; C2 is left out.
  [[nodiscard]] static Dictionary TLVtoDICT_HEX_ASCII(std::span<const uint8_t> tlv);
  // Tag dictionary of value bytes with the reader's private tags; C2 kept.
  [[nodiscard]] static Dictionary processTLVUnencrypted(std::span<const uint8_t> tlv);
  // Split tag set: an item goes to "masked" when its first length byte has bits A0 set, else to "encrypted" when
  // it has bits C0 set, else to "tags". C2 is left out. Always holds the three keys.
  [[nodiscard]] static Dictionary processTLV(std::span<const uint8_t> tlv);
  // The reader's two-byte private tags FFE0-FFEA and FFF0-FFFF, which end after their second byte.
  [[nodiscard]] static bool tagLookup(std::span<const uint8_t> tag);
  // Items in the dictionary's key order: tag bytes from the key, the value from hex text or bytes (entries of any
  // other type are skipped), length in BER form. No value for an empty dictionary or a value of 16 MiB or more.
  [[nodiscard]] static std::optional<Bytes> DICTotTLV(const Dictionary& tags);
  [[nodiscard]] static std::optional<Bytes> encodeTags(const Dictionary& tags);
  // The source's entries set into the destination (only where it has none, unless overwrite); an empty source
  // gives the destination, an empty destination the source.
  static Dictionary combineDictionaries(const Dictionary& source, Dictionary& dest, bool overwrite);
  // 12 digits of minor units ("%.2f" without the point, zeros in front); no value for an integer part of 11 or
  // more digits and for negative, infinite or NaN amounts. Independent of the process locale.
  [[nodiscard]] static std::optional<std::string> dtv(double amount);

  // --- Other.

  [[nodiscard]] static Bytes computeSHA1(std::span<const uint8_t> data);
  // Waits `seconds` on the platform clock while running the calling thread's run loop, so its timers and sources
  // keep firing. Each call waits its own time.
  static void pause(float seconds);
  // Ends every pause in progress.
  static void doneWaiting();
  // The directory of the resource bundle "Corvane.bundle" under the resource directory, looked up once after each
  // change of that directory; no value when it is absent.
  [[nodiscard]] static std::optional<std::string> frameworkBundle();
  // Where the application keeps its resources; by default the directory of the running program.
  static void setResourceDirectory(std::string directory);
};

}  // namespace morvask
