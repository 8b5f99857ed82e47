#pragma once
// The reader's BER-TLV codec (EMV Book 3, Annex B, with the reader's own length forms): TLV bytes or hexadecimal
// text to tag dictionaries ({tag hex: value hex}, upper case), friendly keys for the reader's proprietary tags, the
// custom tag table, TLV text from a dictionary, filtering by tag and data-object-list joins. Stateless.
//
// Length field by its first byte L: bit 7 clear -> L; L & 0x82 == 0x82 -> next two bytes; bits 7 and 0 set ->
// next byte; otherwise L itself (so 80 reads as 128). A tag 00 ends the data. Constructed tags are not descended.
// A truncated item ends the parse (the dictionary forms drop it). Odd-length text is refused: empty result, logged.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_TlvCodec {
 public:
  // Tag dictionary plus friendly keys ("onlineMessageKsn", "encOnlineMessage", "maskedPAN", ...).
  [[nodiscard]] static platform::Dictionary decodeTlv(const std::string& tlv);
  // Only the AID settings, under friendly keys ("aid", "appVersion", ...).
  [[nodiscard]] static platform::Dictionary decodeTlv_AID(const std::string& tlv);
  [[nodiscard]] static platform::Dictionary convertTlvHexStringToDict(const std::string& tlv);
  [[nodiscard]] static platform::Dictionary convertTlvDataToDict(std::span<const uint8_t> tlv);
  // Reads the bytes under "tlvData"; missing or empty gives an empty dictionary.
  [[nodiscard]] static platform::Dictionary convertTlvToDict(const platform::Dictionary& dict);
  [[nodiscard]] static platform::Dictionary convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length);
  // Format 0: {tag: value hex}; 1: {tag: whole item hex}; other formats: empty.
  [[nodiscard]] static platform::Dictionary convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length,
                                                               int returnDictFormat);
  // Ordered items [{tag: value}], repeated tags kept; a truncated last item is kept with what is there.
  [[nodiscard]] static platform::Array convertTlvHexStringToArrayOfDict(const std::string& tlv);
  // Whole items of the listed tags (exact text match), in tag order.
  [[nodiscard]] static std::string filterTlv(const std::string& tlv, const std::vector<std::string>& includeTags);
  // {tag: value hex} to TLV text in key order; "" (and "GALog_TlvErr_2") when a value is 131072 characters or
  // more, odd-length, or not text.
  [[nodiscard]] static std::string convertTlvDictToHexString(const platform::Dictionary& tagsAndValues);
  // {"dolString": tags joined, "invalidTag": unknown tags, comma-separated (only with validation)}.
  [[nodiscard]] static platform::Dictionary convertTagArrayToDolData(const std::vector<std::string>& tags,
                                                       bool isRequireTagValidation);
  // Name -> tag hex. DF47, DF4A and DF4B carry no name; the one empty name stands for DF47.
  [[nodiscard]] static platform::Dictionary getCustomTagDict();
  // The first name, in name order, whose tag equals `tag`; empty when none.
  [[nodiscard]] static std::string getCustomTagName(const std::string& tag);
  [[nodiscard]] static std::string convertUnsignedCharArrayToString(const uint8_t* data, int32_t length);
  // Consecutive blocks of splitSize bytes, the last one shorter; empty for empty data or a size under 1.
  [[nodiscard]] static std::vector<platform::Bytes> splitNSDataIntoXbyteArray(std::span<const uint8_t> data, int splitSize);
};

}  // namespace drennik
