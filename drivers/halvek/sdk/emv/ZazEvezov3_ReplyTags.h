#pragma once
// Reading a reply's tag dictionary ({tag hex: value hex}) for the reply decoders: every read tolerates an absent
// tag and a value that is not text.
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "platform/Value.h"

namespace drennik::zaz_reply {

// The value of a tag; nullptr when absent or not text.
inline const std::string* tagValue(const platform::Dictionary& tlv, std::string_view tag) {
  const platform::Value* v = platform::lookup(tlv, tag);
  return v == nullptr ? nullptr : v->stringValue();
}
inline bool has(const platform::Dictionary& tlv, std::string_view tag) { return tagValue(tlv, tag) != nullptr; }
// The value, "" when absent.
inline std::string text(const platform::Dictionary& tlv, std::string_view tag) {
  const std::string* v = tagValue(tlv, tag);
  return v == nullptr ? std::string() : *v;
}
// The value read as a hexadecimal integer (0 when absent or unreadable).
inline uint32_t hexInt(const platform::Dictionary& tlv, std::string_view tag) {
  return CH3_UtilityController::sharedController().hexStringToInt(text(tlv, tag));
}
// The value's bytes as text.
inline std::string ascii(const platform::Dictionary& tlv, std::string_view tag) {
  return CH3_UtilityController::sharedController().hexStringToAscii(text(tlv, tag));
}
// The reader's success byte: true only for "00".
inline bool boolTag(const platform::Dictionary& tlv, std::string_view tag) {
  return ZazEvezov3_ReplyStatus::getBoolTagValue_DF35_DE(tagValue(tlv, tag));
}
// A scheduled error 57 for a status value the decoder does not know.
inline ZazEvezov3_ReplyAction unknownStatus(const std::string& tag, const std::string& value) {
  return scheduleError(57, ZazEvezov3_MainController::getErrorMessage_UnknownStatus(tag, value));
}
// A scheduled error 62 for a tag the reply must carry.
inline ZazEvezov3_ReplyAction missingTag(const std::string& tag) {
  return scheduleError(62, ZazEvezov3_MainController::getErrorMessage_MissingMandatoryTag(tag));
}

}  // namespace drennik::zaz_reply
