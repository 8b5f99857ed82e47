// The stateless helpers that protocol controllers reach through the channel facade: substring, checksum and
// padding helpers, mapping-byte payloads, the TLV codec, hexadecimal text helpers and track-data decoding. Each
// forwards to the helper class that holds the code; none touches the facade's transport state.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/links/detail/CH3_ChannelControllerHelpers.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"

namespace drennik {

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using Self = detail::CH3_ChannelControllerHelpers;

namespace {
// Gives the hexadecimal and number helpers below the one shared utility object, because they are
// instance methods; the checksum, mapping-byte, TLV and track helpers are static calls. The const
// reference avoids a copy and limits these helpers to const methods.
const CH3_UtilityController& util() { return CH3_UtilityController::sharedController(); }
}  // namespace

// --- Substring, checksum and padding helpers -------------------------------------------------------------------

bool Self::isValidSubstringRange(int length, int fromIdx, int subLength) {
  // The start must lie strictly inside the text: for length 10, start 8 with 2 characters passes
  // (8 + 2 <= 10), but start 10 with 0 characters fails because 10 > 10 is false.
  return CH3_ChannelUtility::isValidSubstringRange(length, fromIdx, subLength);
}
bool Self::isContainString(const std::string& text, const std::string& containString) {
  // An empty search string gives false, since a match needs a non-empty range.
  return CH3_ChannelUtility::isContainString(text, containString);
}
int Self::countOccurencesOfString(const std::string& text, const std::string& searchString) {
  // Matches do not overlap, so "aa" is counted twice in "aaaa", not three times.
  return CH3_ChannelUtility::countOccurencesOfString(text, searchString);
}
uint8_t Self::convertBitStringToUnsignedChar(const std::string& bits) {
  // The first character is bit 7, so "10000001" gives 0x81.
  return CH3_ChannelUtility::convertBitStringToUnsignedChar(bits);
}
bool Self::isChecksumValid_Crc8(std::span<const uint8_t> data, uint8_t cChecksum) {
  return CH3_ChannelUtility::isChecksumValid_Crc8(data, cChecksum);
}
uint8_t Self::CalculateCrc8(std::span<const uint8_t> data) { return CH3_ChannelUtility::CalculateCrc8(data); }
// Empty data passes, so a caller that needs a payload must check the length itself.
bool Self::validateSpCrc(std::span<const uint8_t> data) { return CH3_ChannelUtility::validateSpCrc(data); }
Array Self::getNoDuplicatedValueArray(const Array& values) {
  return CH3_ChannelUtility::getNoDuplicatedValueArray(values);
}
// Padding is added even to aligned input: 7 bytes gain one "00", while 8 bytes gain eight and
// become 16.
std::string Self::appendZeroPadding(const std::string& hex) { return CH3_ChannelUtility::appendZeroPadding(hex); }
// Five bytes gain "030303"; eight bytes gain eight times "08", so the last byte tells how many to
// strip.
std::string Self::appendPKCS7Padding(const std::string& hex) { return CH3_ChannelUtility::appendPKCS7Padding(hex); }

// --- Mapping-byte payloads -------------------------------------------------------------------------------------

Bytes Self::buildMappingByteCommandFormat(const Array& values, bool isRequireAck) {
  return CH3_MappingByteFormat::buildMappingByteCommandFormat(values, isRequireAck);
}
std::optional<Dictionary> Self::decodeMappingByteCommandFormat(std::span<const uint8_t> data,
                                                               const Array& dataKeyAndLengthArray) {
  // Nullopt marks input under 2 bytes, so callers must test the result before reading fields.
  return CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(data, dataKeyAndLengthArray);
}

// --- TLV codec -------------------------------------------------------------------------------------------------

Dictionary Self::decodeTlv(const std::string& tlv) { return CH3_TlvCodec::decodeTlv(tlv); }
Dictionary Self::decodeTlv_AID(const std::string& tlv) { return CH3_TlvCodec::decodeTlv_AID(tlv); }
Dictionary Self::convertTlvHexStringToDict(const std::string& tlv) { return CH3_TlvCodec::convertTlvHexStringToDict(tlv); }
Dictionary Self::convertTlvDataToDict(std::span<const uint8_t> tlv) { return CH3_TlvCodec::convertTlvDataToDict(tlv); }
Dictionary Self::convertTlvToDict(const Dictionary& dict) { return CH3_TlvCodec::convertTlvToDict(dict); }
Dictionary Self::convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length) {
  // The pointer carries no size, so the caller must guarantee that `length` bytes are readable;
  // only null and lengths under 1 are caught.
  return CH3_TlvCodec::convertTlvUnsignedCharDataToDict(data, length);
}
Dictionary Self::convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length, int returnDictFormat) {
  // Format 1 keeps tag, length and value together under each tag, for callers that need the whole
  // item; a format other than 0 or 1 looks the same as empty input.
  return CH3_TlvCodec::convertTlvUnsignedCharDataToDict(data, length, returnDictFormat);
}
Array Self::convertTlvHexStringToArrayOfDict(const std::string& tlv) {
  // Use this form when a tag may repeat, since a dictionary has only one entry per key.
  return CH3_TlvCodec::convertTlvHexStringToArrayOfDict(tlv);
}
std::string Self::filterTlv(const std::string& tlv, const std::vector<std::string>& includeTags) {
  return CH3_TlvCodec::filterTlv(tlv, includeTags);
}
std::string Self::convertTlvDictToHexString(const Dictionary& tagsAndValues) {
  // An even count under 131072 characters means at most 131070, or 65535 bytes, the largest length
  // two bytes can express. One bad value empties the whole result.
  return CH3_TlvCodec::convertTlvDictToHexString(tagsAndValues);
}
Dictionary Self::convertTagArrayToDolData(const std::vector<std::string>& tags, bool isRequireTagValidation) {
  // Without validation there is no "invalidTag" entry to rely on.
  return CH3_TlvCodec::convertTagArrayToDolData(tags, isRequireTagValidation);
}
Dictionary Self::getCustomTagDict() { return CH3_TlvCodec::getCustomTagDict(); }
std::string Self::convertUnsignedCharArrayToString(const uint8_t* data, int32_t length) {
  return CH3_TlvCodec::convertUnsignedCharArrayToString(data, length);
}
std::vector<Bytes> Self::splitNSDataIntoXbyteArray(std::span<const uint8_t> data, int splitSize) {
  // Ten bytes with a split size of 4 give blocks of 4, 4 and 2.
  return CH3_TlvCodec::splitNSDataIntoXbyteArray(data, splitSize);
}

// --- Hexadecimal and number text -------------------------------------------------------------------------------

uint8_t Self::hexStringToUnsignedChar(std::string_view hex) { return util().hexStringToUnsignedChar(hex); }
// "ABC" is read as "0ABC" and gives the bytes 0A BC.
Bytes Self::hexStringToUnsignedCharArray(std::string_view hex) { return util().hexStringToUnsignedCharArray(hex); }
// A result of 0 can mean either a real zero or text that does not scan.
uint32_t Self::hexStringToInt(std::string_view hex) { return util().hexStringToInt(hex); }
std::string Self::asciiStringToHexString(const std::string& text) { return util().asciiStringToHexString(text); }
std::string Self::hexStringToAscii(const std::string& hex) { return util().hexStringToAscii(hex); }
// The text to look for comes first, the text to search second; both are strings, so swapped
// arguments still compile.
int Self::indexOf(const std::string& find, const std::string& original) { return util().indexOf(find, original); }
Bytes Self::convertIntTo2ByteData(int64_t value) { return util().convertIntTo2ByteData(value); }
// 258 is 0x0102 and gives "0102".
std::string Self::convertIntTo2ByteString(int64_t value) { return util().convertIntTo2ByteString(value); }
std::string Self::convertIntToByteString_OneDigitToOneByte(const std::string& digits) {
  // Each digit becomes its own byte, so "105" gives "010005", not the binary value 69.
  return util().convertIntToByteString_OneDigitToOneByte(digits);
}
std::vector<std::string> Self::splitHexStringIntoXbyteArray(const std::string& hex, int splitSize) {
  // The size counts bytes, not characters: "AABBCC" with size 2 gives "AABB" and "CC".
  return util().splitHexStringIntoXbyteArray(hex, splitSize);
}

// --- Track data ------------------------------------------------------------------------------------------------

std::optional<Dictionary> CH3_GenericChannelController::decodeTrackDataPacketFormat(
    std::span<const uint8_t> packet) const {
  // Needs an instance, unlike the static helpers around it, because the decoder also takes this
  // controller's project code.
  return CH3_TrackDataDecoder::decodeTrackDataPacketFormat(packet, objHVProjectCode());
}
Dictionary Self::decodeTrackDataPacketFormat_0x65(std::span<const uint8_t> packet) {
  // Failure arrives as an "Error" key in an ordinary dictionary, not as nullopt, so callers must
  // look for that key.
  return CH3_TrackDataDecoder::decodeTrackDataPacketFormat_0x65(packet);
}
Dictionary Self::decodeTlv_FID65_CSwiper(std::span<const uint8_t> records) {
  return CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(records);
}
// Takes hexadecimal text, while the next two steps take raw bytes. DES works on 8-byte blocks, so
// 12 bytes of input give an empty result.
Bytes Self::getTempData1(const std::string& hex) { return CH3_TrackDataDecoder::getTempData1(hex); }
// Each call starts again from the zero vector, so data split over two calls does not chain as it
// would in one.
Bytes Self::getTempData2(const Bytes& data) { return CH3_TrackDataDecoder::getTempData2(data); }
// Empty output can mean misaligned input, so check it before using the result.
Bytes Self::getTempData3(const Bytes& data) { return CH3_TrackDataDecoder::getTempData3(data); }

}  // namespace drennik
