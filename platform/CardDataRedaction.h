#pragma once
// Keeps clear card data out of console lines, for every library that prints card data: the values of the clear
// card tags (PAN 5A, track 2 equivalent 57, track 1 56, cardholder name 5F20, expiry 5F24, track discretionary
// data 9F1F and 9F20, contactless track 2 9F6B) and of clear track data are masked wherever they sit: under a
// dictionary key, inside nested lists and dictionaries, and inside TLV text held as a value (a 70 or 77 template,
// say). Encrypted values, masked PANs and key serial numbers are left as they are.
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/Value.h"

namespace platform {

class PLATFORM_EXPORT CardDataRedaction {
 public:
  static constexpr const char* kMask = "<redacted>";

  // `extraClearNames`: further key names (compared case-insensitively) whose values are clear card data, on top
  // of the names every caller masks ("pan", "cardholderName", "expiryDate", "expiry" and clear track names).
  explicit CardDataRedaction(std::vector<std::string> extraClearNames = {});

  // True for a dictionary key or TLV tag whose value is clear card data (tags compared case-insensitively).
  [[nodiscard]] bool isClearCardKey(std::string_view key) const;
  // True for a key whose value is TLV text: the tag of a constructed data object (bit 6 of its first byte, as 70,
  // 77 or BF0C) or a name that says TLV.
  [[nodiscard]] static bool holdsTLV(std::string_view key);
  // The TLV hex text with the value digits of clear card tags replaced by '*' (nested templates included). Text
  // that is not well-formed BER-TLV is not printed at all, only its length.
  [[nodiscard]] std::string redactTLV(std::string_view hex) const;
  // A copy of the value held under `key` with every clear card value in it masked.
  [[nodiscard]] Value redactValue(std::string_view key, const Value& value) const;
  // The value's text for a console line, masked: a string as it is, anything else as its description.
  [[nodiscard]] std::string valueText(std::string_view key, const Value& value) const;
  // A copy of the dictionary with every clear card value replaced by a mask.
  [[nodiscard]] Dictionary redact(const Dictionary& dict) const;

 private:
  [[nodiscard]] Value redactAt(std::string_view key, const Value& value, int depth) const;
  [[nodiscard]] Value redactText(std::string_view key, const std::string& text) const;

  std::vector<std::string> extraClearNames_;  // lower case
};

}  // namespace platform
