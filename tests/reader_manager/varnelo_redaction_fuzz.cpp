// Console redaction of reader TLV text and the card-data readers must take any input without reading out of range;
// redacted TLV keeps the text's length or is not printed at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloCardData.h"
#include "reader_manager/VarneloLogRedaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string redacted = VarneloLogRedaction::redactTLV(text);
  if (redacted.size() != text.size() && redacted.find("not TLV") == std::string::npos) __builtin_trap();
  VarneloCardData::characters(text);
  VarneloCardData::serviceCodeActions({{"serviceCode", text}, {"encTrack2", text}});
  VarneloCardData::cardInfo({{"expiryDate", text}, {"maskedPAN", text}}, &VarneloCardBrand::determine);
  return 0;
}
