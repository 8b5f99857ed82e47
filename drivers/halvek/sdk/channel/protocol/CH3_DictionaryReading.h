#pragma once
// Lenient reads of command dictionaries: a missing or mistyped number counts as the fallback (0), a missing
// string or data as empty; data given as hexadecimal text is decoded.
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Value.h"

namespace drennik {

inline int64_t CH3_dictNumber(const platform::Dictionary& d, std::string_view key, int64_t fallback = 0) {
  const platform::Value* v = platform::lookup(d, key);
  return v == nullptr ? fallback : v->asInteger().value_or(fallback);
}
inline bool CH3_dictBool(const platform::Dictionary& d, std::string_view key, bool fallback = false) {
  const platform::Value* v = platform::lookup(d, key);
  return v == nullptr ? fallback : v->asBool().value_or(fallback);
}
inline std::string CH3_dictString(const platform::Dictionary& d, std::string_view key) {
  return platform::stringFor(d, key).value_or(std::string());
}
inline platform::Bytes CH3_dictBytes(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return {};
  if (const platform::Bytes* b = v->bytesValue()) return *b;
  if (const std::string* s = v->stringValue()) return CH3_hexToBytes(*s);
  return {};
}

}  // namespace drennik
