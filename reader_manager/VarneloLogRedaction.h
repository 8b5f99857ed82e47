#pragma once
// Keeps clear card data out of console lines: the values of the clear card tags (PAN 5A, track 2 equivalent 57,
// track 1 56, cardholder name 5F20, expiry 5F24, track discretionary data 9F1F and 9F20, contactless track 2 9F6B)
// and of clear track data are masked wherever they sit: under a dictionary key, inside nested lists and
// dictionaries, and inside TLV text held as a value (a 70 or 77 template, say). Encrypted values and key serial
// numbers are left as they are. The rules themselves are the platform's (platform::CardDataRedaction), shared with
// the drivers' console lines.
#include <string>
#include <string_view>

#include "platform/Value.h"

class VarneloLogRedaction {
 public:
  // True for a dictionary key or TLV tag whose value is clear card data (tags compared case-insensitively).
  static bool isClearCardKey(std::string_view key);
  // True for a key whose value is TLV text: the tag of a constructed data object (bit 6 of its first byte, as 70,
  // 77 or BF0C) or a name that says TLV.
  static bool holdsTLV(std::string_view key);
  // The value's text for a console line, masked for clear card data at any depth.
  static std::string valueText(std::string_view key, const platform::Value& value);
  // A copy of the value held under `key` with every clear card value in it masked.
  static platform::Value redactValue(std::string_view key, const platform::Value& value);
  // A copy with every clear card value replaced by a mask.
  static platform::Dictionary redact(const platform::Dictionary& dict);
  // The TLV hex text with the value digits of clear card tags replaced by '*' (nested templates included). Text
  // that is not well-formed BER-TLV is not printed at all, only its length.
  static std::string redactTLV(std::string_view hex);

  static constexpr const char* kMask = "<redacted>";
};
