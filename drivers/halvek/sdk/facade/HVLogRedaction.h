#pragma once
// Keeps clear card data out of the HALVEK SDK's console lines (the facade's debug lines, the driver adapter's TLV
// listings): the values of the clear card tags (PAN 5A, track 2 equivalent 57, track 1 56, cardholder name 5F20,
// expiry 5F24, track discretionary data 9F1F and 9F20, contactless track 2 9F6B) and of clear track data and card
// numbers are masked wherever they sit: under a dictionary key, inside nested lists and dictionaries, and inside
// TLV text (a 70 or 77 template, say). Encrypted values, masked PANs and key serial numbers stay readable.
// The rules are the platform's (platform::CardDataRedaction), which the reader manager applies to its own lines;
// the SDK adds card numbers to them.
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT HVLogRedaction {
 public:
  static constexpr const char* kMask = "<redacted>";

  // True for a dictionary key or TLV tag whose value is clear card data (tags compared case-insensitively).
  [[nodiscard]] static bool isClearCardKey(std::string_view key);
  // True for a key whose value is TLV text: a constructed tag (70, 77, BF0C) or a name that says TLV.
  [[nodiscard]] static bool holdsTLV(std::string_view key);
  // The TLV hex text with the value digits of clear card tags replaced by '*' (nested templates included). Text
  // that is not well-formed BER-TLV is not printed, only its length.
  [[nodiscard]] static std::string redactTLV(std::string_view hex);
  // A copy of `value` (held under `key`) with every clear card value in it masked.
  [[nodiscard]] static platform::Value redactValue(std::string_view key, const platform::Value& value);
  // The value's text for a console line, masked: a string as it is, anything else as its description.
  [[nodiscard]] static std::string valueText(std::string_view key, const platform::Value& value);
};

}  // namespace drennik
