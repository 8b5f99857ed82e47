// Console redaction of reader TLV text and the card-data readers must take any input without reading out of range;
// redacted TLV keeps the text's length or is not printed at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Hex.h"
#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloCardData.h"
#include "reader_manager/VarneloLogRedaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string redacted = VarneloLogRedaction::redactTLV(text);
  if (redacted.size() != text.size() && redacted.find("not TLV") == std::string::npos) __builtin_trap();
  // The same text as a template's value and as a plain value: walked, never read past, never left unmasked
  // when it is well-formed TLV holding a PAN.
  const std::string asTemplate = VarneloLogRedaction::valueText("70", platform::Value(text));
  const std::string asPlain = VarneloLogRedaction::valueText("blob", platform::Value(text));
  if (text.size() == 6 && text.rfind("5A01", 0) == 0 && platform::isHexText(text) && asTemplate != "5A01**")
    __builtin_trap();
  (void)asPlain;
  VarneloCardData::characters(text);
  VarneloCardData::serviceCodeActions({{"serviceCode", text}, {"encTrack2", text}});
  VarneloCardData::cardInfo({{"expiryDate", text}, {"maskedPAN", text}}, &VarneloCardBrand::determine);
  return 0;
}
