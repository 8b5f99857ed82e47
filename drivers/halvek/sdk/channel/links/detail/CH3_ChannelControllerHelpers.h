#pragma once
// The stateless helpers the channel facade offers on its shared instance (CH3_GenericChannelController derives
// from this): each forwards to the protocol class that holds the code and reads no transport state. Hexadecimal
// text is two upper-case digits per byte, as everywhere in the channel layer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik::detail {

struct DRENNIK_EXPORT CH3_ChannelControllerHelpers {
  // --- Substring, checksum and padding ---
  // True when length > fromIdx and fromIdx + subLength <= length.
  [[nodiscard]] static bool isValidSubstringRange(int length, int fromIdx, int subLength);
  // True when `containString` occurs in `text` with a non-empty range.
  [[nodiscard]] static bool isContainString(const std::string& text, const std::string& containString);
  // Non-overlapping occurrences of `searchString`; 0 for an empty search string.
  [[nodiscard]] static int countOccurencesOfString(const std::string& text, const std::string& searchString);
  // A byte from the first eight characters, most significant bit first; "1" sets a bit, anything else clears it.
  [[nodiscard]] static uint8_t convertBitStringToUnsignedChar(const std::string& bits);
  // True when the CRC-8 of `data` is `cChecksum`.
  [[nodiscard]] static bool isChecksumValid_Crc8(std::span<const uint8_t> data, uint8_t cChecksum);
  // CRC-8 of `data`.
  [[nodiscard]] static uint8_t CalculateCrc8(std::span<const uint8_t> data);
  // True for empty data or a last byte equal to the special check byte of the rest; logs "GALog_CHSF" otherwise.
  [[nodiscard]] static bool validateSpCrc(std::span<const uint8_t> data);
  // The distinct elements, first occurrence kept.
  [[nodiscard]] static platform::Array getNoDuplicatedValueArray(const platform::Array& values);
  // 1 to 8 bytes of "00" up to the next multiple of 8 bytes (8 when already a multiple).
  [[nodiscard]] static std::string appendZeroPadding(const std::string& hex);
  // The same count p of pad bytes, each written "0p".
  [[nodiscard]] static std::string appendPKCS7Padding(const std::string& hex);

  // --- Mapping-byte command payloads ---
  // The payload for one-entry dictionaries {name: length} (-1: the field carries its own length byte).
  [[nodiscard]] static platform::Bytes buildMappingByteCommandFormat(const platform::Array& values,
                                                                     bool isRequireAck);
  // The fields by name; nullopt for input shorter than 2 bytes.
  [[nodiscard]] static std::optional<platform::Dictionary> decodeMappingByteCommandFormat(
      std::span<const uint8_t> data, const platform::Array& dataKeyAndLengthArray);

  // --- BER-TLV codec (CH3_TlvCodec): tag dictionaries of upper-case hexadecimal text ---
  // Tag dictionary plus the reader's friendly keys; empty for odd-length text.
  [[nodiscard]] static platform::Dictionary decodeTlv(const std::string& tlv);
  // The AID settings under friendly keys.
  [[nodiscard]] static platform::Dictionary decodeTlv_AID(const std::string& tlv);
  // {tag: value} of hexadecimal text; empty for empty or odd-length text.
  [[nodiscard]] static platform::Dictionary convertTlvHexStringToDict(const std::string& tlv);
  // {tag: value} of bytes, up to padding or the first truncated item.
  [[nodiscard]] static platform::Dictionary convertTlvDataToDict(std::span<const uint8_t> tlv);
  // {tag: value} of the bytes under "tlvData"; empty when missing.
  [[nodiscard]] static platform::Dictionary convertTlvToDict(const platform::Dictionary& dict);
  // {tag: value} of `length` bytes at `data`; empty for null data or a length under 1.
  [[nodiscard]] static platform::Dictionary convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length);
  // Format 0: {tag: value}; 1: {tag: whole item}; other formats: empty.
  [[nodiscard]] static platform::Dictionary convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length,
                                                                             int returnDictFormat);
  // [{tag: value}] in order, repeated tags kept, a truncated last item kept with what is there.
  [[nodiscard]] static platform::Array convertTlvHexStringToArrayOfDict(const std::string& tlv);
  // The whole items of the listed tags, in tag order.
  [[nodiscard]] static std::string filterTlv(const std::string& tlv, const std::vector<std::string>& includeTags);
  // TLV text in key order; "" when a value is not even-length hexadecimal text under 131072 characters.
  [[nodiscard]] static std::string convertTlvDictToHexString(const platform::Dictionary& tagsAndValues);
  // {"dolString": tags joined, "invalidTag": unknown tags, comma-separated (only with validation)}.
  [[nodiscard]] static platform::Dictionary convertTagArrayToDolData(const std::vector<std::string>& tags,
                                                                     bool isRequireTagValidation);
  // Name -> tag of the reader's proprietary tags.
  [[nodiscard]] static platform::Dictionary getCustomTagDict();
  // Hexadecimal text of `length` bytes; "" for null data or a length under 1.
  [[nodiscard]] static std::string convertUnsignedCharArrayToString(const uint8_t* data, int32_t length);
  // Blocks of splitSize bytes, the last shorter; empty for empty data or a size under 1.
  [[nodiscard]] static std::vector<platform::Bytes> splitNSDataIntoXbyteArray(std::span<const uint8_t> data,
                                                                              int splitSize);

  // --- Hexadecimal and number text (CH3_UtilityController) ---
  // The first byte of the text read as hexadecimal.
  [[nodiscard]] static uint8_t hexStringToUnsignedChar(std::string_view hex);
  // The bytes of the text (whitespace trimmed, an odd count read with a leading 0).
  [[nodiscard]] static platform::Bytes hexStringToUnsignedCharArray(std::string_view hex);
  // Unsigned 32-bit hexadecimal scan; 0 when nothing scans.
  [[nodiscard]] static uint32_t hexStringToInt(std::string_view hex);
  // Hexadecimal text of the UTF-8 bytes.
  [[nodiscard]] static std::string asciiStringToHexString(const std::string& text);
  // The characters of the hexadecimal text's bytes.
  [[nodiscard]] static std::string hexStringToAscii(const std::string& hex);
  // Position of `find` in `original`; -1 when absent or `find` is empty.
  [[nodiscard]] static int indexOf(const std::string& find, const std::string& original);
  // Two bytes, high first.
  [[nodiscard]] static platform::Bytes convertIntTo2ByteData(int64_t value);
  // Two bytes, high first, as hexadecimal text.
  [[nodiscard]] static std::string convertIntTo2ByteString(int64_t value);
  // One byte per decimal digit (0 for any other character), as hexadecimal text.
  [[nodiscard]] static std::string convertIntToByteString_OneDigitToOneByte(const std::string& digits);
  // Pieces of 2 x splitSize characters, the last shorter; empty for a size under 1.
  [[nodiscard]] static std::vector<std::string> splitHexStringIntoXbyteArray(const std::string& hex, int splitSize);

  // --- Track data (CH3_TrackDataDecoder) ---
  // A format-0x65 packet to its fields; {"Error": ...} when it does not decode.
  [[nodiscard]] static platform::Dictionary decodeTrackDataPacketFormat_0x65(std::span<const uint8_t> packet);
  // The TLV records of a FID65 swipe.
  [[nodiscard]] static platform::Dictionary decodeTlv_FID65_CSwiper(std::span<const uint8_t> records);
  // The card-data cipher steps (two-key triple DES, CBC, zero vector); misaligned input gives empty bytes.
  [[nodiscard]] static platform::Bytes getTempData1(const std::string& hex);
  [[nodiscard]] static platform::Bytes getTempData2(const platform::Bytes& data);
  [[nodiscard]] static platform::Bytes getTempData3(const platform::Bytes& data);
};

}  // namespace drennik::detail
